// The command-line host: its automation scripts, its command line run
// in-process, and the files it reads and writes.

#include "HostCli.h"
#include "HostTestSupport.h"

#include <cstdio>
#include <fstream>

using namespace hosttest;

namespace {

// Parses a script that must be accepted, at 48000 Hz, so 1 ms is 48 frames. The resolver knows
// "Gain" as 0 and "Out Sat" as 3, the last index that four parameters allow, and gives -1 for any
// other name. A refused script fails the test but still returns, so callers check the event count
// before indexing.
std::vector<AutomationEvent> parseOk(const std::string& script, int32_t paramCount = 4)
{
    std::vector<AutomationEvent> events;
    std::string error;
    auto resolve = [](const std::string& name) { return name == "Gain" ? 0 : name == "Out Sat" ? 3 : -1; };
    EXPECT_TRUE(parseAutomation(script, "a.txt", 48000.0, paramCount, resolve, events, error)) << error;
    return events;
}

// Parses a script that must be refused and hands back the message. With two parameters, index 2 is
// the first one out of range.
std::string parseError(const std::string& script)
{
    std::vector<AutomationEvent> events;
    std::string error;
    auto resolve = [](const std::string& name) { return name == "Gain" ? 0 : -1; };
    EXPECT_FALSE(parseAutomation(script, "a.txt", 48000.0, 2, resolve, events, error)) << script;
    return error;
}

TEST(HostAutomation, ScriptsGiveTimedEventsInOrder)
{
    // Seven lines give five events: the comment and the blank line give none. The rest mix
    // seconds, milliseconds and bare frame counts, a parameter by name, by quoted name and by
    // number, stray spaces, a trailing comment and a CRLF ending.
    auto events = parseOk("# drive up\n"
                          "\n"
                          "1.5s  Gain  0.25   # seconds\n"
                          "250ms 1 1\n"
                          "  100  \"Out Sat\" 0   \n"
                          "100 Gain 0.5\n"
                          "0 2 0.125\r\n");
    ASSERT_EQ(events.size(), 5u);
    // Exact float comparison works here because 0.125, 0.25, 0.5 and 1 have exact binary values.
    auto is = [](const AutomationEvent& e, int64_t frame, int32_t param, float value) {
        return e.frame == frame && e.param == param && e.value == value;
    };
    EXPECT_TRUE(is(events[0], 0, 2, 0.125f));
    EXPECT_TRUE(is(events[1], 100, 3, 0.0f)); // one frame: the order of the script
    EXPECT_TRUE(is(events[2], 100, 0, 0.5f));
    // 250 ms * 48 = 12000 frames, and 1.5 s * 48000 = 72000 below. Both stand earlier in the
    // script than the events at frames 0 and 100, so the result has to be sorted by time.
    EXPECT_TRUE(is(events[3], 12000, 1, 1.0f));
    EXPECT_TRUE(is(events[4], 72000, 0, 0.25f));
    EXPECT_TRUE(parseOk("").empty());
}

TEST(HostAutomation, BadLinesAreNamedWithTheirLineNumber)
{
    struct Case {
        const char* script;
        const char* error;
    };
    // Each expected text is the start of the message, so an entry may stop after the quoted field.
    // The first script has its bad line second, which shows that lines count from 1 and that good
    // lines count too. NaN needs its own case because it compares false with both ends of a range,
    // and the last time exceeds what 64 bits can hold.
    const Case cases[] = {
        {"0 Gain 0.5\n1.5 Gain 0.5", "a.txt:2: time '1.5' is not whole frames"},
        {"-3 Gain 0.5", "a.txt:1: time '-3'"},
        {"-1s Gain 0.5", "a.txt:1: time '-1s'"},
        {"xs Gain 0.5", "a.txt:1: time 'xs'"},
        {"0 Volume 0.5", "a.txt:1: the module has no parameter named 'Volume'"},
        {"0 2 0.5", "a.txt:1: parameter 2 is out of range (the module has 2)"},
        {"0 Gain 1.01", "a.txt:1: value '1.01' is not a normalised value"},
        {"0 Gain -0.1", "a.txt:1: value '-0.1'"},
        {"0 Gain nan", "a.txt:1: value 'nan'"},
        {"0 Gain", "a.txt:1: expected <time> <parameter> <value>, found 2 fields"},
        {"0 Gain 0.5 9", "a.txt:1: expected <time> <parameter> <value>, found 4 fields"},
        {"0 \"Gain 0.5", "a.txt:1: a quoted name has no closing quote"},
        {"99999999999999999999 Gain 0.5", "a.txt:1: time '99999999999999999999'"},
    };
    for (const Case& c : cases) {
        std::string error = parseError(c.script);
        // rfind with position 0 can match only at the very start, which makes it a prefix test.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.script << " gave: " << error;
    }
}

struct CliRun {
    int code;
    std::string out, err;
};

// Takes over the stream: it rewinds, since the position is at the end after writing, reads
// everything and closes it. A stream can therefore be passed here only once.
std::string readAll(std::FILE* f)
{
    std::rewind(f);
    std::string s;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        s.append(buffer, n);
    std::fclose(f);
    return s;
}

CliRun runCli(std::vector<std::string> args)
{
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    int code = runHost(args, out, err);
    // The braces fill code, out and err in their declared order, and closing the temporary files
    // also removes them.
    return {code, readAll(out), readAll(err)};
}

// One error line, naming the tool, and a non-zero exit.
void expectError(const CliRun& run, int code, const std::string& part)
{
    EXPECT_EQ(run.code, code) << run.err;
    EXPECT_EQ(run.err.rfind("pelmora-host: ", 0), 0u) << run.err;
    // Exactly one newline, so a usage text or a second message after the error would fail here.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
}

TEST(HostCli, BadArgumentsAndUnreadableFilesGiveOneErrorLine)
{
    std::filesystem::path dir = workDir("cli-errors");
    std::string module = TEST_MODULE, out = (dir / "out.wav").string();
    std::string script = (dir / "bad.txt").string();
    std::ofstream(script) << "0 Gain 0.5\n3 Volume 1\n";
    std::string notAudio = (dir / "text.wav").string();
    std::ofstream(notAudio) << "not audio at all";
    std::string badChunk = (dir / "chunk.bin").string();
    std::ofstream(badChunk) << "forged chunk";

    // Exit code 2 goes with a wrong option, value or combination of options. Code 1 goes with a
    // module, script, chunk or audio file that cannot be loaded, read or written, including an
    // output type or bit depth the format does not take.
    expectError(runCli({}), 2, "no module named");
    expectError(runCli({module, "--frobnicate"}), 2, "unknown option '--frobnicate'");
    expectError(runCli({module, "-b"}), 2, "option -b needs a value");
    expectError(runCli({module, "-b", "0"}), 2, "'0' is not a whole number from 1");
    expectError(runCli({module, "--channels", "9", "-o", out}), 2, "from 1 to 8");
    expectError(runCli({module, "-g", "pink", "-o", out}), 2, "unknown test signal 'pink'");
    expectError(runCli({module, "--bits", "12", "-o", out}), 2, "is not 16, 24, 32, float or double");
    // The missing output is reported before the content of the input matters: the same file with
    // an output given fails further down with code 1.
    expectError(runCli({module, "-i", notAudio}), 2, "an input needs an output");
    // Programs count from 0, so with two of them 2 is the first number out of range.
    expectError(runCli({module, "-p", "2"}), 2, "program 2 is out of range (the module has 2)");
    expectError(runCli({(dir / "missing.so").string()}), 1, "cannot load module");
    expectError(runCli({module, "-i", (dir / "missing.wav").string(), "-o", out}), 1, "cannot read");
    expectError(runCli({module, "-i", notAudio, "-o", out}), 1, "cannot read '" + notAudio + "'");
    expectError(runCli({module, "-a", script, "-o", out}), 1, "bad.txt:2: the module has no parameter named");
    expectError(runCli({module, "-a", (dir / "none.txt").string(), "-o", out}), 1, "cannot read");
    // On Linux a directory can be opened for reading and only the read fails, so this takes
    // another path than a missing file.
    expectError(runCli({module, "-a", dir.string(), "-o", out}), 1, "cannot read");
    expectError(runCli({module, "--chunk", badChunk}), 1, "the module refused the chunk");
    expectError(runCli({module, "--chunk", (dir / "none.bin").string()}), 1, "cannot read");
    expectError(runCli({module, "--set", "Gain"}), 2, "--set takes PARAM=VALUE");
    // The message has the shape of a script error, with --set in place of the file name and 1 as
    // the line.
    expectError(runCli({module, "--set", "Gain=2"}), 2, "--set:1: value '2'");
    expectError(runCli({module, "-o", (dir / "out.mp3").string()}), 1, "must end in .wav, .flac, .aif or .aiff");
    expectError(runCli({module, "--bits", "32", "-o", (dir / "out.flac").string()}), 1, "FLAC takes 16 or 24");
    expectError(runCli({module, "-o", (dir / "no-such-dir" / "x.wav").string()}), 1, "cannot write");
    // Many of the runs above name this output, and none of them may leave a file behind.
    EXPECT_FALSE(std::filesystem::exists(out));

    CliRun help = runCli({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("usage: pelmora-host MODULE"), std::string::npos);
}

TEST(HostCli, ListsParametersProgramsAndTexts)
{
    CliRun run = runCli({TEST_MODULE, "-p", "1", "--set", "Balance=0.5", "-r", "44100"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The cut-off texts are 31, 23 and 7 characters long, one less than the VST 2 limits of 32, 24
    // and 8 for effect names, program names and parameter texts. The id's bytes 50 54 67 6E spell
    // PTgn, the Cockos answer would be negative if printed as signed 32 bits, and 64 / 44100 s is
    // 1.451 ms.
    for (const char* line : {"effect: Pelmora Test Gain, a fixture mo\n",
                             "vendor version: 0x10A00, VST version 2400, category 1\n",
                             "unique id: 'PTgn' (0x5054676E), flags 0x1031, 8 in / 8 out, 2 parameters, 2 programs\n",
                             "    0  Gain     0.500000  \"-18.00\" dB\n", "    1  Balance  0.500000  \"0.0% ri\" \n",
                             "programs (2), current 1 \"Quiet and leaning to th\":\n", "    0  Unity\n",
                             "hasCockosExtensions=3203334144 ", "latency: 64 frames (1.451 ms)\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin:\n" << run.out;
}

// The host writes each file type, reads it back, and restores saved chunks.
TEST(HostCli, RendersFilesAndRestoresChunks)
{
    std::filesystem::path dir = workDir("cli-render");
    std::string module = TEST_MODULE;
    std::string wav = (dir / "sweep.wav").string(), flac = (dir / "out.flac").string();
    std::string aiff = (dir / "out.aiff").string(), chunk = (dir / "state.bin").string();
    std::string script = (dir / "auto.txt").string();
    // The render lasts 1.5 s, so the event at 99 s is never reached and must be counted as
    // ignored.
    std::ofstream(script) << "0 Gain 0.8\n0.5s Balance 1\n99s Gain 0\n";

    CliRun gen = runCli({module, "-g", "sweep", "--seconds", "1.5", "--channels", "3", "-r", "44100", "-o", wav,
                         "-p", "1", "--save-chunk", chunk, "-a", script, "--compensate"});
    ASSERT_EQ(gen.code, 0) << gen.err;
    // 1.5 s * 44100 Hz = 66150 frames, which is 129 blocks of 512 and a last one of 102.
    EXPECT_NE(gen.out.find("rendered 66150 frames (1.500 s, 3 channels, 44100 Hz, 32-bit precision, block 512)"),
              std::string::npos)
        << gen.out;
    EXPECT_NE(gen.out.find("automation: 2 events applied, 1 after the end ignored"), std::string::npos);
    EXPECT_NE(gen.out.find("latency: 64 frames"), std::string::npos);
    EXPECT_NE(gen.out.find("1 display updates"), std::string::npos);

    std::string error;
    auto back = openAudioFile(wav, error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->channels(), 3);
    EXPECT_EQ(back->frames(), 66150);
    EXPECT_EQ(back->sampleRate(), 44100.0);

    // The first render becomes the input, and channel count and length must follow from it since
    // no option sets them. Blocks of 1000 leave a last one of 150 frames. 24 bits suits both
    // targets, as FLAC takes only 16 or 24.
    for (const std::string& target : {flac, aiff}) {
        CliRun run = runCli({module, "-i", wav, "-o", target, "--chunk", chunk, "--double", "-b", "1000",
                             "--bits", "24", "-q"});
        ASSERT_EQ(run.code, 0) << run.err;
        // -q does not silence the report on standard output.
        EXPECT_NE(run.out.find("64-bit precision, block 1000"), std::string::npos) << run.out;
        auto file = openAudioFile(target, error);
        ASSERT_TRUE(file) << error;
        EXPECT_EQ(file->channels(), 3);
        EXPECT_EQ(file->frames(), 66150);
    }

    // A restored chunk comes back byte for byte.
    std::string again = (dir / "again.bin").string();
    CliRun restore = runCli({module, "--chunk", chunk, "--save-chunk", again});
    ASSERT_EQ(restore.code, 0) << restore.err;
    std::string a, b;
    ASSERT_TRUE(readFile(chunk, a, error));
    ASSERT_TRUE(readFile(again, b, error));
    EXPECT_EQ(a, b);
    // This run passes no -p, so program 1 is expected to come from the chunk, which was saved by a
    // run with -p 1.
    EXPECT_NE(restore.out.find("current 1"), std::string::npos);
}

TEST(HostCli, LongRendersShowProgress)
{
    std::filesystem::path dir = workDir("cli-progress");
    // Mono silence at 8000 Hz keeps 40 s down to 320000 frames, long enough for progress lines yet
    // cheap to render.
    CliRun run = runCli({TEST_MODULE, "-g", "silence", "--seconds", "40", "--channels", "1", "-r", "8000", "-o",
                         (dir / "long.wav").string()});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("processing  50% (20.0 of 40.0 s)"), std::string::npos) << run.err;
    // Progress goes to the error stream, and the line for 100% ends with a newline so that later
    // output starts on a line of its own.
    EXPECT_NE(run.err.find("processing 100% (40.0 of 40.0 s)\n"), std::string::npos) << run.err;
    CliRun quiet = runCli({TEST_MODULE, "-g", "silence", "--seconds", "40", "--channels", "1", "-r", "8000", "-q",
                           "-o", (dir / "long.wav").string()});
    EXPECT_EQ(quiet.err, "");
}

} // namespace
