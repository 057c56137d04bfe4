/*
 * Turns a command line into one run of a plug-in module: printing its details, showing its editor,
 * rendering audio through it and saving its state. parse checks the arguments and fills Options;
 * Session then loads the module, and openPlugin builds an instance in the requested state for run
 * or runEachProgram to use. Each render opens its source afresh, so every program hears the same
 * input. Errors travel as thrown Failure objects up to runHost, which prints the message and
 * returns the code.
 */
#include "HostCli.h"

#include "AudioFile.h"
#include "EditorLook.h"
#include "EditorWindow.h"
#include "Automation.h"
#include "Render.h"
#include "VstHost.h"

#include "Core/NumberText.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace pelmorahost {

namespace {

// The audio a host plays while its editor is open: blocks of the source
// (silence after its end) through the module, the output discarded.
class EditorAudio {
public:
    // Sizes the buffers for the largest block and resumes the module, so play must not come
    // earlier and stop has to follow. The target is borrowed and must outlive the playing; the
    // source is taken over. A module without inputs or outputs still gets one buffer of each.
    void start(VstPlugin& target, std::unique_ptr<AudioSource> from, double sampleRate, int32_t block)
    {
        plugin = &target;
        source = std::move(from);
        rate = sampleRate;
        blockSize = std::max(1, block);
        int32_t inputs = std::max(1, plugin->numInputs());
        int32_t outputs = std::max(1, plugin->numOutputs());
        // Enough channels for whichever is wider, the source or the module, because the source
        // writes all of its own channels even when the module takes fewer.
        read.assign((size_t)std::max(inputs, source->channels()), std::vector<double>((size_t)blockSize));
        in.assign((size_t)inputs, std::vector<float>((size_t)blockSize));
        outBuffers.assign((size_t)outputs, std::vector<float>((size_t)blockSize));
        plugin->resume();
    }
    void play(double seconds)
    {
        if (!plugin)
            return;
        // Whole frames are played and the fraction is kept, so the audio does not drift from the
        // idle calls. At 32000 Hz a call for 1/30 s owes 1066.67 frames: 1066 are played, in
        // blocks of 512, 512 and 42, and 0.67 is left, so the next call plays 1067.
        owed += seconds * rate;
        std::vector<double*> readPointers;
        for (auto& c : read)
            readPointers.push_back(c.data());
        std::vector<float*> inPointers, outPointers;
        for (auto& c : in)
            inPointers.push_back(c.data());
        for (auto& c : outBuffers)
            outPointers.push_back(c.data());
        while (owed >= 1.0) {
            int32_t n = (int32_t)std::min<double>(blockSize, std::floor(owed));
            std::string error;
            // Cleared before each read, so that whatever the source leaves unwritten is heard as
            // silence and not as the previous block.
            for (auto& c : read)
                std::fill(c.begin(), c.end(), 0.0);
            // A source that fails is replaced by silence and the editor keeps running; the message
            // is dropped. The channel count is taken from the old source before reset destroys it.
            if (!source->read(readPointers.data(), n, error))
                source.reset(new SilenceSource(source->channels(), rate));
            // Source channels are repeated over the module's inputs: a mono source feeds both
            // inputs of a stereo module, and a stereo source feeds four inputs as 0, 1, 0, 1.
            // Source channels beyond the inputs are left out.
            for (size_t c = 0; c < in.size(); ++c)
                for (int32_t i = 0; i < n; ++i)
                    in[c][(size_t)i] = (float)read[c % (size_t)std::max(1, source->channels())][(size_t)i];
            plugin->process(inPointers.data(), outPointers.data(), n);
            owed -= n;
        }
    }
    // Does nothing when start was not called, so run can call it whether or not --editor-plays was
    // given. Clearing the pointer turns later calls of play into no-ops.
    void stop()
    {
        if (plugin)
            plugin->suspend();
        plugin = nullptr;
    }

private:
    // Stands in for a source that has failed: it keeps the channel count, so the buffers still
    // fit, and its read cannot fail in turn.
    class SilenceSource : public AudioSource {
    public:
        SilenceSource(int32_t c, double r) : count(c), sampleRateValue(r) {}
        int32_t channels() const override { return count; }
        double sampleRate() const override { return sampleRateValue; }
        int64_t frames() const override { return 0; }
        bool read(double* const* channels, int32_t n, std::string&) override
        {
            for (int32_t c = 0; c < count; ++c)
                std::fill(channels[c], channels[c] + n, 0.0);
            return true;
        }

    private:
        int32_t count;
        double sampleRateValue;
    };
    // Not owned; null means that nothing is playing.
    VstPlugin* plugin = nullptr;
    std::unique_ptr<AudioSource> source;
    double rate = 48000.0;
    int32_t blockSize = 512;
    // Frames due but not yet played; below one between two calls of play.
    double owed = 0.0;
    std::vector<std::vector<double>> read;
    std::vector<std::vector<float>> in;
    std::vector<std::vector<float>> outBuffers;
};

} // namespace


using namespace tmb;

namespace {

// The ranges and defaults in this text are written by hand. They repeat the limits in parse and
// the initial values in Options, so a change there needs one here too.
const char kUsage[] =
    "usage: pelmora-host MODULE [options]\n"
    "Loads a VST 2.4 module and drives it as a host does.\n"
    "  -i, --input FILE          audio to process (WAV, FLAC or AIFF, up to 8 channels)\n"
    "  -o, --output FILE         where the processed audio goes (.wav, .flac, .aif, .aiff)\n"
    "  -g, --generate KIND       test signal when there is no input: sweep (default),\n"
    "                            sine, impulse, noise, silence\n"
    "      --seconds S           length of the test signal (default 5)\n"
    "      --channels N          channels of the test signal, 1 to 8 (default 2)\n"
    "  -r, --rate HZ             sample rate of the test signal (default 48000)\n"
    "  -b, --block N             host block size (default 512)\n"
    "      --double              64-bit processing (processDoubleReplacing)\n"
    "  -p, --program N           select program N\n"
    "      --each-program DIR    render the same input through every program, each in\n"
    "                            a fresh instance, into DIR/NN-Name.wav (N the program)\n"
    "      --chunk FILE          restore the module's state from a bank chunk\n"
    "      --preset-chunk FILE   restore the current program from a program chunk\n"
    "      --save-chunk FILE     write the module's bank chunk at the end\n"
    "      --save-preset-chunk FILE  write the current program's chunk at the end\n"
    "  -a, --automation FILE     parameter automation script: lines of\n"
    "                            <time> <parameter> <value>, time in frames, \"1.5s\"\n"
    "                            or \"250ms\", parameter a name or an index, value 0..1\n"
    "      --set PARAM=VALUE     set a parameter (name or index, 0..1) before processing\n"
    "      --bits FORMAT         output samples: 16, 24, 32, float, double\n"
    "                            (default float; 24 for FLAC)\n"
    "      --compensate          remove the module's latency from the output\n"
    "      --realtime            report the real-time process level instead of offline\n"
    "      --tempo BPM           tempo reported to the module (default 120)\n"
    "      --editor SECONDS      open the module's editor in a window of the host\n"
    "                            (on $DISPLAY) for that long, with idle calls\n"
    "      --editor-idles N      the same, closing after N idle calls\n"
    "      --screenshot FILE     save the editor window as a PNG image before closing\n"
    "      --ui-scale S          the editor's interface scale (0.5 to 4; the editor\n"
    "                            offers 0.8, 1 and 1.25)\n"
    "      --color-scheme NAME   the editor's colour scheme (Military, Default, Red,\n"
    "                            Blue, Green); with either option the module runs\n"
    "                            with default settings from a folder of this run,\n"
    "                            and the user's own settings stay untouched\n"
    "      --editor-plays        while the editor is open, play the input (or test\n"
    "                            signal) through the module, 1/30 s before each idle\n"
    "                            call, then silence; the output is discarded\n"
    "  -l, --list                print the module's parameters, programs and texts\n"
    "  -q, --quiet               no progress line\n"
    "  -h, --help                this text\n";

// The initial values are the defaults, and some of them mean "not given": rate 0 lets Session
// choose 48000 Hz or the input's rate, program -1 leaves the module's own choice, and an empty
// path or text leaves its feature off.
struct Options {
    std::string module, input, output, generate = "sweep";
    double seconds = 5.0, rate = 0.0, tempo = 120.0;
    int32_t channels = 2, block = 512, program = -1;
    bool useDouble = false, compensate = false, realtime = false, list = false, quiet = false, help = false;
    std::string chunk, presetChunk, saveChunk, savePresetChunk, automation, eachProgram;
    std::vector<std::string> sets;
    SampleFormat format = SampleFormat::Default;
    bool editor = false;
    EditorRun editorRun;
    bool editorPlays = false;
    std::string uiScale, colorScheme;
};

// Thrown for every error found in this code. The code becomes the result of runHost: 2 when the
// arguments are at fault, 1 when a file, the module or the render fails.
struct Failure {
    int code;
    std::string message;
};

// Only finite numbers pass. The finite test matters to the range check in parse: a NaN is neither
// below the low limit nor above the high one and would get through it.
bool toNumber(const std::string& text, double& value)
{
    return tmb::parseNumber(text, value) && std::isfinite(value);
}

// The whole text must be a number that fits 32 bits: "12x", "+5" and "3000000000" all fail, the
// first because characters are left over, the second because from_chars takes no plus sign, the
// third because of its size.
bool toInt(const std::string& text, int32_t& value)
{
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

// Reads the arguments from left to right; a repeated option replaces its earlier value, except
// --set, which collects. Rules that join several options are checked after the loop, since options
// may come in any order. --help skips those rules, but a malformed option beside it is still an
// error.
Options parse(const std::vector<std::string>& args)
{
    Options o;
    auto bad = [](const std::string& why) { return Failure{2, why + " (see --help)"}; };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves i on to the option's value, so the loop does not see that value as an argument of
        // its own. The reference a stays on the option, which is why messages can still name it. A
        // value may begin with '-'.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                throw bad("option " + a + " needs a value");
            return args[++i];
        };
        auto number = [&](double low, double high) {
            const std::string& v = value();
            double d;
            if (!toNumber(v, d) || d < low || d > high) {
                throw bad("option " + a + ": '" + v + "' is not a number from " + tmb::formatNumber("%g", low) + " to " +
                          tmb::formatNumber("%g", high));
            }
            return d;
        };
        auto integer = [&](int32_t low, int32_t high) {
            const std::string& v = value();
            int32_t n;
            if (!toInt(v, n) || n < low || n > high)
                throw bad("option " + a + ": '" + v + "' is not a whole number from " + std::to_string(low) + " to " +
                          std::to_string(high));
            return n;
        };
        if (a == "-h" || a == "--help")
            o.help = true;
        else if (a == "-i" || a == "--input")
            o.input = value();
        else if (a == "-o" || a == "--output")
            o.output = value();
        else if (a == "-g" || a == "--generate") {
            o.generate = value();
            if (!isSignalKind(o.generate))
                throw bad("unknown test signal '" + o.generate + "'");
        } else if (a == "--seconds")
            o.seconds = number(0.001, 86400);
        else if (a == "--channels")
            o.channels = integer(1, kMaxFileChannels);
        else if (a == "-r" || a == "--rate")
            o.rate = number(1000, 768000);
        else if (a == "-b" || a == "--block")
            o.block = integer(1, 1 << 20);
        else if (a == "--double")
            o.useDouble = true;
        else if (a == "-p" || a == "--program")
            o.program = integer(0, INT32_MAX);
        else if (a == "--each-program")
            o.eachProgram = value();
        else if (a == "--chunk")
            o.chunk = value();
        else if (a == "--preset-chunk")
            o.presetChunk = value();
        else if (a == "--save-chunk")
            o.saveChunk = value();
        else if (a == "--save-preset-chunk")
            o.savePresetChunk = value();
        else if (a == "-a" || a == "--automation")
            o.automation = value();
        else if (a == "--set")
            o.sets.push_back(value());
        else if (a == "--bits") {
            const std::string& v = value();
            if (!parseSampleFormat(v, o.format))
                throw bad("option --bits: '" + v + "' is not 16, 24, 32, float or double");
        } else if (a == "--compensate")
            o.compensate = true;
        else if (a == "--realtime")
            o.realtime = true;
        else if (a == "--tempo")
            o.tempo = number(1, 999);
        else if (a == "--editor") {
            o.editor = true;
            o.editorRun.seconds = number(0, 86400);
        } else if (a == "--editor-idles") {
            o.editor = true;
            o.editorRun.idles = integer(1, 1000000);
        } else if (a == "--screenshot")
            o.editorRun.screenshot = value();
        else if (a == "--editor-plays")
            o.editorPlays = true;
        else if (a == "--ui-scale") {
            // number has moved i to the value, so args[i] is now the text just checked. For
            // "--ui-scale 1.25" the text "1.25" is kept, as EditorLook::apply stores text.
            number(0.5, 4.0); // checked here, stored as the text given
            o.uiScale = args[i];
        } else if (a == "--color-scheme") {
            // An empty name is refused because further on an empty text means that the option was
            // not given.
            o.colorScheme = value();
            if (o.colorScheme.empty() || o.colorScheme.find_first_of("/\\") != std::string::npos)
                throw bad("--color-scheme takes the name of a scheme, not '" + o.colorScheme + "'");
        }
        else if (a == "-l" || a == "--list")
            o.list = true;
        else if (a == "-q" || a == "--quiet")
            o.quiet = true;
        else if (!a.empty() && a[0] == '-')
            throw bad("unknown option '" + a + "'");
        else if (o.module.empty())
            o.module = a;
        else
            throw bad("unexpected argument '" + a + "'");
    }
    if (o.help)
        return o;
    if (o.module.empty())
        throw bad("no module named");
    if (o.editorPlays && !o.editor)
        throw bad("--editor-plays needs --editor or --editor-idles");
    if (!o.editorRun.screenshot.empty() && !o.editor)
        throw bad("--screenshot needs --editor or --editor-idles");
    if ((!o.uiScale.empty() || !o.colorScheme.empty()) && !o.editor)
        throw bad("--ui-scale and --color-scheme need --editor or --editor-idles");
    // With --each-program the folder takes the place of -o, so an input is accepted without one.
    // The options refused here concern a single chosen program or a single result.
    if (!o.eachProgram.empty()) {
        if (!o.output.empty() || o.program >= 0 || !o.saveChunk.empty() || !o.savePresetChunk.empty())
            throw bad("--each-program takes no -o, --program, --save-chunk or --save-preset-chunk");
    } else if (!o.input.empty() && o.output.empty()) {
        throw bad("an input needs an output (-o)");
    }
    return o;
}

// Spells the id from its highest byte down, so 0x41424344 gives "ABCD". Bytes outside printable
// ASCII become '?', which keeps control characters out of the terminal.
std::string fourCC(int32_t id)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = (char)((uint32_t)id >> shift);
        s += (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

std::vector<uint8_t> readChunkFile(const std::string& path)
{
    std::string data, error;
    if (!readFile(path, data, error))
        throw Failure{1, error};
    if (data.empty())
        throw Failure{1, "chunk file '" + path + "' is empty"};
    return std::vector<uint8_t>(data.begin(), data.end());
}

void writeChunkFile(VstPlugin& plugin, const std::string& path, bool isPreset)
{
    // The chunk is fetched before the file is opened: opening truncates, and a module that gives
    // no chunk must not cost the user an existing file.
    std::vector<uint8_t> chunk = plugin.getChunk(isPreset);
    if (chunk.empty())
        throw Failure{1, "the module gave no " + std::string(isPreset ? "program" : "bank") + " chunk"};
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(chunk.data()), (std::streamsize)chunk.size());
    // Closed before the test so that an error in flushing the last bytes is seen. A file that did
    // not open fails the same test, as the stream stays in its failed state.
    file.close();
    if (!file)
        throw Failure{1, "cannot write '" + path + "'"};
}

void printSummary(VstPlugin& plugin, std::FILE* out)
{
    AEffect* e = plugin.effect();
    std::fprintf(out, "effect: %s\n", plugin.effectName().c_str());
    std::fprintf(out, "vendor: %s\nproduct: %s\n", plugin.vendorString().c_str(), plugin.productString().c_str());
    std::fprintf(out, "vendor version: 0x%X, VST version %d, category %d\n",
                 (unsigned)plugin.dispatch(effGetVendorVersion), (int)plugin.dispatch(effGetVstVersion),
                 (int)plugin.dispatch(effGetPlugCategory));
    std::fprintf(out, "unique id: '%s' (0x%08X), flags 0x%X, %d in / %d out, %d parameters, %d programs\n",
                 fourCC(e->uniqueID).c_str(), (unsigned)e->uniqueID, (unsigned)e->flags, e->numInputs, e->numOutputs,
                 e->numParams, e->numPrograms);
}

void printList(VstPlugin& plugin, std::FILE* out)
{
    std::fprintf(out, "parameters (%d):\n", plugin.numParams());
    for (int32_t i = 0; i < plugin.numParams(); ++i)
        std::fprintf(out, "  %3d  %-8s %.6f  \"%s\" %s\n", i, plugin.paramName(i).c_str(),
                     (double)plugin.getParameter(i), plugin.paramDisplay(i).c_str(), plugin.paramLabel(i).c_str());
    std::fprintf(out, "programs (%d), current %d \"%s\":\n", plugin.numPrograms(),
                 (int)plugin.dispatch(effGetProgram), plugin.programName().c_str());
    for (int32_t i = 0; i < plugin.numPrograms(); ++i)
        std::fprintf(out, "  %3d  %s\n", i, plugin.programNameIndexed(i).c_str());
    static const char* const kCanDo[] = {"receiveVstEvents", "receiveVstMidiEvent", "receiveVstTimeInfo",
                                         "hasCockosExtensions", "bypass", "offline"};
    std::fprintf(out, "canDo:");
    for (const char* what : kCanDo) {
        // dispatch takes a pointer to writable memory, so each question is copied out of its
        // constant string; the longest has 19 characters and fits. Answers are printed unsigned,
        // so a "no" given as -1 shows as 4294967295.
        char text[64];
        std::snprintf(text, sizeof text, "%s", what);
        // The answer is a 32-bit value; 0xBEEF0000 is a positive one.
        std::fprintf(out, " %s=%u", what, (unsigned)(uint32_t)plugin.dispatch(effCanDo, 0, 0, text));
    }
    std::fprintf(out, "\n");
}

// Prints the progress of a long render. On a terminal one line is rewritten in place; in a log or
// a pipe each step gets a line of its own.
class Progress {
public:
    Progress(std::FILE* err, double rate, bool enabled) : err(err), rate(rate), enabled(enabled), tty(isatty(fileno(err)))
    {
    }
    void operator()(int64_t done, int64_t total)
    {
        // Short jobs print nothing: at 48000 Hz the limit of 30 s is 1440000 frames.
        if (!enabled || (double)total < kLongFileSeconds * rate)
            return;
        int step = (int)(100 * done / std::max<int64_t>(1, total));
        // Away from a terminal the percentage is rounded down to tens, 47 to 40, so a log gets at
        // most eleven lines if the render moves steadily forward.
        if (!tty)
            step -= step % 10;
        if (step == last)
            return;
        last = step;
        std::fprintf(err, "%sprocessing %3d%% (%.1f of %.1f s)%s", tty ? "\r" : "", step, (double)done / rate,
                     (double)total / rate, tty && done < total ? "" : "\n");
        std::fflush(err);
    }

private:
    static constexpr double kLongFileSeconds = 30.0;
    std::FILE* err;
    double rate;
    bool enabled, tty;
    // No percentage equals -1, so the first call prints even at 0%.
    int last = -1;
};

// A file name for program i: its two-digit number and its name, with every
// character that is not a letter, a digit, '.', '_' or '-' made a '-'.
std::string programFileName(int32_t index, const std::string& name)
{
    char number[16];
    // The number keeps programs of the same name in separate files. Two digits are a minimum: 7
    // gives "07-" and 123 gives "123-".
    std::snprintf(number, sizeof number, "%02d-", index);
    std::string file = number;
    // Program 3 named "Warm Pad/1" becomes "03-Warm-Pad-1.wav". Slashes are replaced too, so the
    // name stays a single path component; a character of several UTF-8 bytes becomes several
    // dashes, and an empty name becomes "program".
    for (char c : name.empty() ? std::string("program") : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        file += plain ? c : '-';
    }
    return file + ".wav";
}

// Holds what all instances of one run share: the loaded module, the host settings and the options
// of the current render. The constructor settles the sample rate, so openSource and openPlugin can
// rely on it.
class Session {
public:
    Session(const Options& o, std::FILE* out, std::FILE* err) : o(o), out(out), err(err)
    {
        std::string error;
        // Must come before the module is loaded, because the module reads the scale when it
        // starts. With both texts empty this changes nothing.
        if (!look.apply(o.uiScale, o.colorScheme, error))
            throw Failure{1, error};
        module = VstModule::load(o.module, error);
        if (!module)
            throw Failure{1, error};
        settings.sampleRate = o.rate > 0 ? o.rate : 48000.0;
        if (!o.input.empty()) {
            // Opened just to learn the rate of the file, which then sets the rate of the whole
            // run; every render opens its own source. An explicit --rate is accepted only if it
            // equals the file's, as nothing here resamples.
            auto probe = openSource();
            if (o.rate > 0 && o.rate != probe->sampleRate())
                throw Failure{2, "'" + o.input + "' is at " + std::to_string((long long)probe->sampleRate()) +
                                     " Hz; --rate applies to test signals only"};
            settings.sampleRate = probe->sampleRate();
        }
        settings.blockSize = o.block;
        settings.tempo = o.tempo;
        settings.offline = !o.realtime;
    }

    // The input file opened again, or the test signal made again: every
    // render reads the same samples.
    std::unique_ptr<AudioSource> openSource() const
    {
        std::string error;
        // The length is rounded to whole frames: 5 s at 48000 Hz make 240000.
        if (o.input.empty())
            return generateSignal(o.generate, o.channels, settings.sampleRate, std::llround(o.seconds * settings.sampleRate));
        std::unique_ptr<AudioSource> source = openAudioFile(o.input, error);
        if (!source)
            throw Failure{1, error};
        return source;
    }

    // A new instance with the options' state: precision, the program (before
    // the chunks with --program, after them with --each-program), chunks and
    // parameter settings.
    std::unique_ptr<VstPlugin> openPlugin(int32_t eachProgram)
    {
        std::string error;
        std::unique_ptr<VstPlugin> plugin = VstPlugin::create(*module, settings, error);
        if (!plugin)
            throw Failure{1, error};
        if (!plugin->setDoublePrecision(o.useDouble))
            throw Failure{1, "the module cannot process 64-bit samples"};
        if (o.program >= 0) {
            if (o.program >= plugin->numPrograms())
                throw Failure{2, "program " + std::to_string(o.program) + " is out of range (the module has " +
                                     std::to_string(plugin->numPrograms()) + ")"};
            // Selected before the chunks, so that a program chunk from --preset-chunk goes into
            // this program and not into the one the module starts with.
            plugin->dispatch(effSetProgram, 0, o.program);
        }
        // Looked up once but tested only when a chunk file was named, so modules without chunk
        // support work as long as none is asked for.
        bool chunks = (plugin->effect()->flags & effFlagsProgramChunks) != 0;
        for (const auto& [path, isPreset] : {std::pair{o.chunk, false}, std::pair{o.presetChunk, true}}) {
            if (path.empty())
                continue;
            if (!chunks)
                throw Failure{1, "the module does not take state chunks"};
            if (!plugin->setChunk(readChunkFile(path), isPreset))
                throw Failure{1, "the module refused the chunk in '" + path + "'"};
        }
        // Selected after the chunks, so that the programs rendered are those of the bank just
        // restored.
        if (eachProgram >= 0)
            plugin->dispatch(effSetProgram, 0, eachProgram);
        auto resolve = [&](const std::string& name) { return plugin->findParameter(name); };
        for (const std::string& set : o.sets) {
            // Each setting is rewritten as a line of an automation script, so names and values
            // follow the same rules there and here: "Out Sat=0.5" becomes 0 "Out Sat" 0.5. The
            // last '=' divides the two, so a name may contain one itself. The frame 0 only fills
            // the line's first field; the value is set at once.
            size_t eq = set.rfind('=');
            std::vector<AutomationEvent> events;
            std::string line = eq == std::string::npos ? set : "0 \"" + set.substr(0, eq) + "\" " + set.substr(eq + 1);
            if (eq == std::string::npos || !parseAutomation(line, "--set", settings.sampleRate, plugin->numParams(),
                                                            resolve, events, error))
                throw Failure{2, eq == std::string::npos ? "--set takes PARAM=VALUE, not '" + set + "'" : error};
            plugin->setParameter(events[0].param, events[0].value);
        }
        // Starts afresh for each instance, so that with --each-program the events of the previous
        // one are not kept. Names are resolved against this instance, so renderTo belongs after
        // the openPlugin of the same instance.
        renderOptions = RenderOptions();
        if (!o.automation.empty()) {
            std::string script;
            if (!readFile(o.automation, script, error) ||
                !parseAutomation(script, o.automation, settings.sampleRate, plugin->numParams(), resolve,
                                 renderOptions.automation, error))
                throw Failure{1, error};
        }
        return plugin;
    }

    // Renders the input through the instance into a file; false, with the
    // message in error, when a file or the render fails.
    RenderResult renderTo(VstPlugin& plugin, const std::string& path, int32_t& channels)
    {
        // Errors leave as a thrown Failure. The caller gets the number of channels written through
        // channels, for its report.
        std::string error;
        std::unique_ptr<AudioSource> source = openSource();
        // The file gets the smaller of the two counts: a mono source through a module with two
        // outputs gives a mono file.
        channels = std::min(source->channels(), plugin.numOutputs());
        if (channels < 1)
            throw Failure{1, "the module has no outputs"};
        std::unique_ptr<AudioSink> sink = createAudioFile(path, channels, settings.sampleRate, o.format, error);
        if (!sink)
            throw Failure{1, error};
        renderOptions.compensate = o.compensate;
        Progress progress(err, settings.sampleRate, !o.quiet);
        // The callback refers to the local progress object, so it is valid only until this method
        // returns; the next render installs its own.
        renderOptions.progress = [&](int64_t done, int64_t total) { progress(done, total); };
        RenderResult result;
        if (!render(plugin, *source, *sink, channels, renderOptions, result, error))
            throw Failure{1, error};
        return result;
    }

    // Everything here happens to one instance, in order: print, editor, render, save. What an
    // earlier step changes in the module is therefore present in the later ones.
    int run()
    {
        if (!o.eachProgram.empty())
            return runEachProgram();
        std::unique_ptr<VstPlugin> plugin = openPlugin(-1);
        std::fprintf(out, "module: %s\n", o.module.c_str());
        printSummary(*plugin, out);
        // Without an output file the list is printed even if --list was not given, so naming just
        // a module shows what it offers.
        if (o.list || o.output.empty())
            printList(*plugin, out);
        if (o.editor) {
            std::string error;
            // A copy, because the options are constant and the audio callback has to be added.
            EditorRun run = o.editorRun;
            EditorAudio audio;
            if (o.editorPlays) {
                audio.start(*plugin, openSource(), settings.sampleRate, o.block);
                run.beforeIdle = [&audio] { audio.play(1.0 / 30.0); };
            }
            bool ok = runEditor(*plugin, run, out, error);
            // Comes before the result is tested, so that the module is suspended even when the
            // editor failed.
            audio.stop();
            if (!ok)
                throw Failure{1, error};
        }

        if (!o.output.empty()) {
            int32_t channels = 0;
            RenderResult result = renderTo(*plugin, o.output, channels);
            std::fprintf(out, "latency: %d frames (%.3f ms)%s\n", result.latency,
                         1000.0 * result.latency / settings.sampleRate, o.compensate ? ", removed from the output" : "");
            std::fprintf(out, "rendered %lld frames (%.3f s, %d channels, %g Hz, %s precision, block %d) to %s\n",
                         (long long)result.frames, (double)result.frames / settings.sampleRate, channels,
                         settings.sampleRate, o.useDouble ? "64-bit" : "32-bit", o.block, o.output.c_str());
            if (!renderOptions.automation.empty())
                std::fprintf(out, "automation: %d events applied, %d after the end ignored\n", result.eventsApplied,
                             result.eventsIgnored);
            // The render reports the latency it worked with; a module may change it while
            // processing, for example through automation, and then the figure printed above no
            // longer holds.
            if (plugin->latency() != result.latency)
                std::fprintf(out, "latency changed during processing: now %d frames\n", plugin->latency());
            const HostRecord& calls = plugin->record();
            std::fprintf(out, "module calls: %zu automation reports, %d display updates, %d I/O changes\n",
                         calls.automation.size(), calls.displayUpdates, calls.ioChanges);
        } else {
            // Nothing has been rendered on this path, so the module is resumed just to ask its
            // latency in the running state, then suspended again.
            plugin->resume();
            std::fprintf(out, "latency: %d frames (%.3f ms)\n", plugin->latency(),
                         1000.0 * plugin->latency() / settings.sampleRate);
            plugin->suspend();
        }
        // Saved last, so the chunks hold the state after the editor and the render, with any
        // automation applied.
        if (!o.saveChunk.empty())
            writeChunkFile(*plugin, o.saveChunk, false);
        if (!o.savePresetChunk.empty())
            writeChunkFile(*plugin, o.savePresetChunk, true);
        return 0;
    }

    int runEachProgram()
    {
        // This instance serves to count and print the programs. It also brings errors in the
        // options to light before the folder is made.
        std::unique_ptr<VstPlugin> first = openPlugin(-1);
        const int32_t count = first->numPrograms();
        std::fprintf(out, "module: %s\n", o.module.c_str());
        printSummary(*first, out);
        if (o.list)
            printList(*first, out);
        // Released before the loop, so that no more than one instance exists at a time.
        first.reset();
        std::error_code ec;
        std::filesystem::create_directories(o.eachProgram, ec);
        // A folder that is already there is accepted, and files of the same names in it are up to
        // the renders to replace.
        if (ec || !std::filesystem::is_directory(o.eachProgram))
            throw Failure{1, "cannot make the folder '" + o.eachProgram + "'"};
        for (int32_t i = 0; i < count; ++i) {
            // A fresh instance each time, so that no reverb tail or automated value from one
            // program reaches the next.
            std::unique_ptr<VstPlugin> plugin = openPlugin(i);
            // Asked after openPlugin has selected program i, so the name is that program's as the
            // restored bank has it.
            const std::string name = plugin->programName();
            const std::string path = (std::filesystem::path(o.eachProgram) / programFileName(i, name)).string();
            int32_t channels = 0;
            RenderResult result = renderTo(*plugin, path, channels);
            std::fprintf(out, "program %d \"%s\": rendered %lld frames (latency %d) to %s\n", i, name.c_str(),
                         (long long)result.frames, result.latency, path.c_str());
        }
        std::fprintf(out, "rendered %d programs\n", count);
        return 0;
    }

private:
    // Refers to the caller's object, which must outlive the session; runHost keeps it in a local
    // variable.
    const Options& o;
    std::FILE* out;
    std::FILE* err;
    EditorLook look; // before the module, which goes first
    std::unique_ptr<VstModule> module;
    HostSettings settings;
    // Reset by openPlugin and completed by renderTo, so it describes the latest instance only.
    RenderOptions renderOptions;
};

} // namespace

// Returns 0 or the code of a Failure. When one is thrown, the session is destroyed before the
// handler runs, so the module and the temporary settings folder are released before the message is
// printed.
int runHost(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    try {
        Options o = parse(args);
        if (o.help) {
            std::fputs(kUsage, out);
            return 0;
        }
        return Session(o, out, err).run();
    } catch (const Failure& f) {
        std::fprintf(err, "pelmora-host: %s\n", f.message.c_str());
        return f.code;
    }
}

} // namespace pelmorahost
