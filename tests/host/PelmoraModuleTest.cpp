// End-to-end tests of the plug-in module Pelmora.so, driven only through
// VSTPluginMain and the effect record, as a host drives it.

#include "HostTestSupport.h"

#include "../LocaleTestSupport.h"

#include "Audio/CAudioPreset.h"
#include "Audio/VST/AEffect.h"
#include "Core/CGlobalData.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"

#include <algorithm>
#include <cstddef>
#include <atomic>
#include <barrier>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using namespace hosttest;

// The bytes zlib puts out while a test counts them. The module's calls of
// inflate reach this definition first (the test executable exports it, see
// CMakeLists.txt), which hands each call on to zlib and counts what it wrote.
namespace {
std::atomic<bool> countingInflate{false};
std::atomic<uint64_t> inflatedBytes{0};
} // namespace

extern "C" int inflate(z_streamp stream, int flush)
{
    using Inflate = int (*)(z_streamp, int);
    static const auto zlibInflate = reinterpret_cast<Inflate>(dlsym(RTLD_NEXT, "inflate"));
    const uInt room = stream ? stream->avail_out : 0;
    const int result = zlibInflate(stream, flush);
    if (stream && countingInflate.load())
        inflatedBytes.fetch_add(room - stream->avail_out);
    return result;
}

namespace {

// The module keeps its settings below a folder of the build tree, never the
// user's. Anti-denormal noise (a shared setting, on by default) is switched
// off there, so that these tests compare the signal path alone.
class ModuleSettings : public ::testing::Environment {
public:
    // Absolute: the store takes a relative XDG folder as unset (and would
    // fall back to the user's own).
    static std::string folder() { return std::filesystem::absolute(std::string(TEST_WORK_DIR) + "/module-config"); }

    void SetUp() override
    {
        const std::string folder = ModuleSettings::folder();
        ::setenv("XDG_CONFIG_HOME", (folder + "/user").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (folder + "/common").c_str(), 1);
        tmb::globalData.forgetPaths();
        tmb::CMemoryWriteBuffer buffer;
        ASSERT_EQ(buffer.writeString(tmb::CString("0")), nullptr);
        tmb::CByteBlock bytes;
        buffer.takeData(bytes, true);
        tmb::globalData.setData(tmb::CString("denorm-enable"), bytes, nullptr, tmb::kAppDataString);
    }
};
const ::testing::Environment* const moduleSettings = ::testing::AddGlobalTestEnvironment(new ModuleSettings);

const VstModule& pelmora() { return pelmoraModule(); }


// A host text buffer with a canary after the room the opcode may use.
struct TextBuffer {
    char bytes[300];
    TextBuffer() { std::memset(bytes, 0x5A, sizeof bytes); }
    // Whether nothing was written after limit + 1 bytes.
    bool untouchedAfter(int32_t used) const
    {
        for (size_t i = (size_t)used; i < sizeof bytes; ++i)
            if (bytes[i] != 0x5A)
                return false;
        return true;
    }
    std::string text() const { return std::string(bytes, strnlen(bytes, sizeof bytes)); }
};

// Two renders compared here agree up to a tolerance far below any audible or
// 24-bit level, which in single precision may still turn the last bit of a
// sample (sample accuracy itself is checked exactly in the graph's own
// tests).
constexpr double kNoiseTolerance = 1e-8;
constexpr double kFloatSteps = 2.0 / 8388608.0;

void expectSameUpToNoise(const AudioData& a, const AudioData& b, const std::string& what)
{
    ASSERT_EQ(a.channels.size(), b.channels.size()) << what;
    for (size_t c = 0; c < a.channels.size(); ++c) {
        ASSERT_EQ(a.channels[c].size(), b.channels[c].size()) << what;
        for (size_t i = 0; i < a.channels[c].size(); ++i)
            ASSERT_NEAR(a.channels[c][i], b.channels[c][i], kNoiseTolerance + kFloatSteps * std::fabs(b.channels[c][i]))
                << what << " channel " << c << " frame " << i;
    }
}

AudioData renderThrough(VstPlugin& plugin, const AudioData& input, const std::vector<AutomationEvent>& automation)
{
    AudioData output;
    auto source = memorySource(input);
    auto sink = memorySink(output, (int32_t)input.channels.size());
    RenderOptions options;
    options.automation = automation;
    RenderResult result;
    std::string error;
    EXPECT_TRUE(render(plugin, *source, *sink, (int32_t)input.channels.size(), options, result, error)) << error;
    return output;
}

// An arrangement record of n speakers (room for at least eight), named
// "S1", "S2", ...
std::vector<VstSpeakerProperties> arrangement(int32_t n)
{
    const size_t entries = (size_t)std::max(n, 8) + 1; // the header takes less than one entry
    std::vector<VstSpeakerProperties> storage(entries);
    std::memset(storage.data(), 0, entries * sizeof(VstSpeakerProperties));
    auto* a = reinterpret_cast<VstSpeakerArrangement*>(storage.data());
    a->type = kSpeakerArrUserDefined;
    a->numChannels = n;
    for (int32_t i = 0; i < n; ++i)
        std::snprintf(a->speakers[i].name, sizeof a->speakers[i].name, "S%d", i + 1);
    return storage;
}

} // namespace

TEST(PelmoraModule, EffectRecordAndTexts)
{
    auto p = makePelmora();
    ASSERT_TRUE(p);
    AEffect* fx = p->effect();
    EXPECT_EQ(fx->magic, kEffectMagic);
    EXPECT_EQ(fx->flags, 0x1031);
    EXPECT_EQ(fx->numParams, 21);
    EXPECT_EQ(fx->numInputs, 8);
    EXPECT_EQ(fx->numOutputs, 8);
    EXPECT_EQ(fx->numPrograms, 15);
    EXPECT_EQ(fx->uniqueID, vstFourCC("TbPm"));
    EXPECT_EQ(p->dispatch(effGetVendorVersion), 0x10A00);
    EXPECT_EQ(p->dispatch(effGetVstVersion), 2400);
    EXPECT_EQ(p->dispatch(effGetPlugCategory), kPlugCategEffect);

    struct TextCase {
        int32_t opcode;
        int32_t index;
        int32_t limit; // characters; a zero follows
        std::string expected;
    };
    const TextCase cases[] = {
        {effGetEffectName, 0, 31, "Pelmora"},
        {effGetVendorString, 0, 63, "Tembric"},
        {effGetProductString, 0, 63, "Tembric Pelmora"},
        {effGetParamName, 3, 7, "XGain"},
        {effGetParamName, 21, 7, ""},
        {effGetParamName, -1, 7, ""},
        {effGetParamLabel, 3, 7, "dB"},
        {effGetParamDisplay, 3, 7, "0.0"},
        {effGetParamDisplay, 99, 7, ""},
        {effGetProgramName, 0, 23, "Default"},
    };
    for (const auto& c : cases) {
        TextBuffer b;
        p->dispatch(c.opcode, c.index, 0, b.bytes);
        EXPECT_EQ(b.text(), c.expected) << c.opcode << " " << c.index;
        EXPECT_TRUE(b.untouchedAfter(c.limit + 1)) << c.opcode;
    }
    TextBuffer indexed;
    EXPECT_EQ(p->dispatch(effGetProgramNameIndexed, 0, 0, indexed.bytes), 1);
    EXPECT_EQ(indexed.text(), "Default");
    EXPECT_TRUE(indexed.untouchedAfter(24));
    // Program indexes name a program only inside the program count.
    const struct {
        int32_t index;
        intptr_t answer;
        const char* name;
    } programs[] = {{14, 1, "Smooth Inflation"}, {15, 0, ""}, {-1, 0, ""}, {1000, 0, ""}};
    ASSERT_EQ(p->numPrograms(), 15);
    for (const auto& c : programs) {
        TextBuffer b;
        EXPECT_EQ(p->dispatch(effGetProgramNameIndexed, c.index, 0, b.bytes), c.answer) << c.index;
        EXPECT_EQ(b.text(), c.name) << c.index;
        EXPECT_TRUE(b.untouchedAfter(24)) << c.index;
    }
}

TEST(PelmoraModule, CanDoAndVendorSpecific)
{
    auto p = makePelmora();
    ASSERT_TRUE(p);
    const std::pair<const char*, intptr_t> canDo[] = {
        {"hasCockosExtensions", (int32_t)0xBEEF0000},
        {"receiveVstMidiEvent", 1},
        {"receiveVstTimeInfo", 1},
        {"receiveVstEvents", 0},
        {"HASCOCKOSEXTENSIONS", 0},
    };
    for (const auto& [text, answer] : canDo)
        EXPECT_EQ(p->dispatch(effCanDo, 0, 0, const_cast<char*>(text)), answer) << text;
    EXPECT_EQ(p->dispatch(effCanDo, 0, 0, nullptr), 0);

    // 27: a display text to a normalised value, six decimals, bounded. The
    // crossover frequency runs logarithmically from 40 Hz to 8 kHz: 2000 Hz
    // is ln(50) / ln(200) and 1000 Hz ln(25) / ln(200) of the way.
    const std::pair<const char*, const char*> texts[] = {{"2000", "0.738352"}, {"1000", "0.607528"}};
    for (const auto& [text, normalised] : texts) {
        TextBuffer freq;
        std::strcpy(freq.bytes, text);
        EXPECT_EQ(p->dispatch(effVendorSpecific, 27, 2, freq.bytes), 0xBEEF) << text;
        EXPECT_EQ(freq.text(), normalised) << text;
        EXPECT_TRUE(freq.untouchedAfter(9)) << text;
    }
    // An unterminated host text is read only up to the bound.
    TextBuffer longText;
    std::memset(longText.bytes, '9', sizeof longText.bytes);
    EXPECT_EQ(p->dispatch(effVendorSpecific, 27, 2, longText.bytes), 0xBEEF);
    EXPECT_EQ(longText.text().substr(0, 2), "1.");
    EXPECT_EQ(p->dispatch(effVendorSpecific, 27, 2, nullptr), 0);
    TextBuffer invalid;
    EXPECT_EQ(p->dispatch(effVendorSpecific, 27, 21, invalid.bytes), 0xBEEF);
    EXPECT_EQ(invalid.text(), "");
    // 7: the text of a normalised value.
    TextBuffer seven;
    EXPECT_EQ(p->dispatch(effVendorSpecific, 7, 3, seven.bytes, 0.5f), 0xBEEF);
    EXPECT_EQ(seven.text(), "0.0");
    EXPECT_TRUE(seven.untouchedAfter(8));
    // Values outside 0..1 (and not a number) are clamped before conversion.
    const std::pair<float, float> clamped[] = {{INFINITY, 1.0f}, {7.0f, 1.0f}, {-INFINITY, 0.0f}, {NAN, 0.0f}};
    for (const auto& [given, edge] : clamped) {
        TextBuffer wild, expected;
        EXPECT_EQ(p->dispatch(effVendorSpecific, 7, 3, wild.bytes, given), 0xBEEF);
        p->dispatch(effVendorSpecific, 7, 3, expected.bytes, edge);
        EXPECT_EQ(wild.text(), expected.text()) << given;
        EXPECT_TRUE(wild.untouchedAfter(8));
    }
    // The unique-id request without "plugin-uuid": 16 zero bytes, answer 0.
    uint8_t uuid[16];
    std::memset(uuid, 0xFF, sizeof uuid);
    EXPECT_EQ(p->dispatch(effVendorSpecific, vstFourCC("stCA"), vstFourCC("FUID"), uuid), 0);
    for (uint8_t b : uuid)
        EXPECT_EQ(b, 0);
    EXPECT_EQ(p->dispatch(effVendorSpecific, vstFourCC("stCA"), vstFourCC("Whee"), nullptr, -1.5f), 0);
    EXPECT_EQ(p->dispatch(effVendorSpecific, 1234, 0, nullptr), 0);
}

// A host that runs in a comma-decimal locale gets the texts of the C locale:
// every parameter's display text (effGetParamDisplay and the text of a
// normalised value) and the normalised value of a text, six decimals.
TEST(PelmoraModule, HostTextsAreTheSameInEveryLocale)
{
    auto texts = [] {
        auto p = makePelmora();
        std::vector<std::string> out;
        EXPECT_TRUE(p);
        if (!p)
            return out;
        for (int32_t i = 0; i < p->numParams(); ++i)
            for (float v : {0.0f, 0.3f, 0.5f, 0.77f, 1.0f}) {
                p->setParameter(i, v);
                out.push_back(p->paramDisplay(i));
                TextBuffer display;
                p->dispatch(effVendorSpecific, 7, i, display.bytes, v);
                out.push_back(display.text());
                TextBuffer normalised;
                std::strcpy(normalised.bytes, display.text().c_str());
                p->dispatch(effVendorSpecific, 27, i, normalised.bytes);
                out.push_back(normalised.text());
            }
        TextBuffer freq;
        std::strcpy(freq.bytes, "2000");
        p->dispatch(effVendorSpecific, 27, 2, freq.bytes);
        out.push_back(freq.text());
        return out;
    };
    const std::vector<std::string> inC = texts();
    ASSERT_EQ(inC.back(), "0.738352");
    tmbtest::ScopedCommaLocale comma;
    ASSERT_TRUE(comma.active);
    const std::vector<std::string> inComma = texts();
    ASSERT_EQ(inComma.size(), inC.size());
    for (size_t i = 0; i < inC.size(); ++i)
        EXPECT_EQ(inComma[i], inC[i]) << i;
}

// Program names pass between host and module as UTF-8: set with
// effSetProgramName, read back with effGetProgramName and
// effGetProgramNameIndexed as at most 23 bytes and a zero, cut only between
// characters. Ill-formed bytes from the host become U+FFFD (EF BF BD), one
// per bad sequence, which may make the name handed back longer than the one
// given; but a character that a host cut its name inside (one that cuts at
// 23 bytes) is left out: the name is kept up to it.
TEST(PelmoraModule, ProgramNamesPassAsUtf8)
{
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string emoji = "\xF0\x9F\x8E\xB8"; // U+1F3B8, a surrogate pair in the module
    const auto a = [](size_t n) { return std::string(n, 'a'); };
    struct Case {
        const char* what;
        std::string given, expected;
    };
    const Case cases[] = {
        {"ASCII", "Night Drive", "Night Drive"},
        {"Latin letter", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"euro sign", "\xE2\x82\xAC" "5", "\xE2\x82\xAC" "5"},
        {"CJK", "\xE5\xA4\x9C\xE3\x81\xAE\xE9\x9F\xB3", "\xE5\xA4\x9C\xE3\x81\xAE\xE9\x9F\xB3"},
        {"emoji", "x" + emoji, "x" + emoji},
        {"exactly the room", a(19) + emoji, a(19) + emoji},
        // More than a host may give: read up to the room, whole characters.
        {"given too long, room ends inside a 2-byte sequence", a(22) + "\xC3\xA9", a(22)},
        {"given too long, room ends inside a 4-byte sequence", a(20) + emoji, a(20)},
        // Ill-formed bytes.
        {"Latin-1 byte", "caf\xE9 noir", "caf" + fffd + " noir"},
        {"sequence cut short", "\xE2\x82x", fffd + "x"},
        {"overlong form", "\xC0\xAF", fffd + fffd},
        {"encoded surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"lone continuation bytes", "\x80\xBFok", fffd + fffd + "ok"},
        // Cut by the host inside a character: the character goes.
        {"cut after the lead of a 2-byte sequence", "caf\xC3", "caf"},
        {"cut after the lead of a 3-byte sequence", "5 \xE2", "5 "},
        {"cut inside a 3-byte sequence", "5 \xE2\x82", "5 "},
        {"cut after the lead of a 4-byte sequence", "x\xF0", "x"},
        {"cut inside a 4-byte sequence", "x\xF0\x9F\x8E", "x"},
        {"cut at 23 bytes inside a 4-byte sequence", a(20) + "\xF0\x9F\x8E", a(20)},
        {"cut after an ill-formed sequence", "\xE2\x82x\xE2\x82", fffd + "x"},
        // (So is a Latin-1 letter that ends a name: its byte leads a
        // sequence of UTF-8.)
        {"Latin-1 byte at the end", "caf\xE9", "caf"},
        // Ill-formed at the end all the same: no lead of a sequence cut short.
        {"lone continuation byte at the end", "ab\x80", "ab" + fffd},
        {"byte that leads nothing at the end", "ab\xFF", "ab" + fffd},
        {"overlong lead at the end", "ab\xC1", "ab" + fffd},
        {"lead and a byte that does not continue it at the end", "ab\xE0\x80", "ab" + fffd + fffd},
        {"encoded surrogate cut at the end", "ab\xED\xA0", "ab" + fffd + fffd},
        // The name handed back outgrows the room: cut before the character
        // that does not fit whole.
        {"room ends inside a 2-byte sequence", "\xFF" + a(19) + "\xC3\xA9", fffd + a(19)},
        {"room ends inside a 3-byte sequence", "\xFF" + a(18) + "\xE2\x82\xAC", fffd + a(18)},
        {"room ends inside a surrogate pair", "\xFF" + a(17) + emoji, fffd + a(17)},
    };
    auto p = makePelmora();
    ASSERT_TRUE(p);
    const auto current = (int32_t)p->dispatch(effGetProgram);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_LE(c.expected.size(), 23u);
        std::string given = c.given;
        p->dispatch(effSetProgramName, 0, 0, given.data());
        for (const bool indexed : {false, true}) {
            TextBuffer b;
            if (indexed)
                EXPECT_EQ(p->dispatch(effGetProgramNameIndexed, current, 0, b.bytes), 1);
            else
                p->dispatch(effGetProgramName, 0, 0, b.bytes);
            EXPECT_EQ(b.text(), c.expected) << (indexed ? "indexed" : "current");
            for (size_t i = c.expected.size(); i < 24; ++i)
                EXPECT_EQ(b.bytes[i], 0) << "padding at " << i;
            EXPECT_TRUE(b.untouchedAfter(24));
        }
    }
}

namespace {

// Whether bytes are well-formed UTF-8 (the table of well-formed byte
// sequences: no overlong forms, no surrogates, nothing above U+10FFFF).
bool isUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const auto b = [&](size_t k) { return i + k < text.size() ? (uint8_t)text[i + k] : 0; };
        const uint8_t lead = b(0);
        size_t more = 0;
        uint8_t low = 0x80, high = 0xBF;
        if (lead < 0x80)
            more = 0;
        else if (lead >= 0xC2 && lead <= 0xDF)
            more = 1;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else
            return false;
        for (size_t k = 1; k <= more; ++k) {
            if (b(k) < low || b(k) > high)
                return false;
            low = 0x80;
            high = 0xBF;
        }
        i += 1 + more;
    }
    return true;
}

} // namespace

// Every text the module writes into a host buffer is well-formed UTF-8
// within its room: names, labels and display texts of every parameter
// (also through the text of a normalised value), every program name and
// the effect, vendor and product names. The product's own texts are ASCII,
// so two programs are renamed with characters beyond it first (one of them
// seven 3-byte characters and two ill-formed bytes, which grows past the
// room as they become U+FFFD): a text narrowed to 8 bits, or cut inside a
// character, is no UTF-8.
TEST(PelmoraModule, EveryTextHandedOutIsUtf8WithinItsRoom)
{
    auto p = makePelmora();
    ASSERT_TRUE(p);
    ASSERT_GE(p->numPrograms(), 2);
    const std::string euro = "\xE2\x82\xAC";
    std::string euros;
    for (int32_t k = 0; k < 7; ++k)
        euros += euro;
    const std::string renamed[] = {"Caf\xC3\xA9 " + euro, euros + "\xFF\xFF"};
    for (int32_t i : {1, 0}) {
        std::string name = renamed[i];
        p->dispatch(effSetProgram, 0, i);
        p->dispatch(effSetProgramName, 0, 0, name.data());
    }
    const auto check = [](const TextBuffer& b, int32_t room, const std::string& what) {
        EXPECT_TRUE(isUtf8(b.text())) << what << ": " << b.text();
        EXPECT_LT(b.text().size(), (size_t)room) << what;
        EXPECT_TRUE(b.untouchedAfter(room)) << what;
    };
    const std::pair<int32_t, int32_t> names[] = {
        {effGetEffectName, 32}, {effGetVendorString, 64}, {effGetProductString, 64}, {effGetProgramName, 24}};
    for (const auto& [opcode, room] : names) {
        TextBuffer b;
        p->dispatch(opcode, 0, 0, b.bytes);
        check(b, room, std::to_string(opcode));
    }
    for (int32_t i = 0; i < p->numPrograms(); ++i) {
        TextBuffer b;
        EXPECT_EQ(p->dispatch(effGetProgramNameIndexed, i, 0, b.bytes), 1);
        check(b, 24, "program " + std::to_string(i));
    }
    for (int32_t i = 0; i < p->numParams(); ++i)
        for (float v : {0.0f, 0.1f, 0.5f, 0.93f, 1.0f}) {
            const std::string what = "parameter " + std::to_string(i) + " at " + std::to_string(v);
            p->setParameter(i, v);
            for (int32_t opcode : {effGetParamName, effGetParamLabel, effGetParamDisplay}) {
                TextBuffer b;
                p->dispatch(opcode, i, 0, b.bytes);
                check(b, 8, what + " opcode " + std::to_string(opcode));
            }
            TextBuffer b;
            p->dispatch(effVendorSpecific, 7, i, b.bytes, v);
            check(b, 8, what + " value text");
        }
}

TEST(PelmoraModule, SpeakerArrangementsAndPrecision)
{
    auto p = makePelmora();
    ASSERT_TRUE(p);
    struct Case {
        int32_t in, out;
        bool accepted;
    };
    for (const Case& c : {Case{8, 8, true}, Case{8, 2, true}, Case{8, 1, true}, Case{8, 4, false},
                          Case{9, 9, false}, Case{2, 2, true}}) {
        auto in = arrangement(c.in);
        auto out = arrangement(c.out);
        EXPECT_EQ(p->dispatch(effSetSpeakerArrangement, 0, (intptr_t)in.data(), out.data()) != 0, c.accepted)
            << c.in << "/" << c.out;
    }
    VstSpeakerArrangement* in = nullptr;
    VstSpeakerArrangement* out = nullptr;
    EXPECT_EQ(p->dispatch(effGetSpeakerArrangement, 0, (intptr_t)&in, &out), 1);
    ASSERT_TRUE(in && out);
    EXPECT_EQ(in->numChannels, 2);
    EXPECT_EQ(out->numChannels, 2);
    EXPECT_EQ(p->dispatch(effSetProcessPrecision, 0, 2), 0);
    EXPECT_EQ(p->dispatch(effSetProcessPrecision, 0, 1), 1);
    EXPECT_EQ(p->dispatch(effSetProcessPrecision, 0, 0), 1);
}

TEST(PelmoraModule, TheArrangementChangesOnlyWhileSuspended)
{
    // The host channels of a running graph are rebuilt only by a resume
    // after a suspend: a host that offers another arrangement while the
    // instance is resumed is refused and keeps the one it has, also when it
    // then resumes again without a suspend; after a suspend the same offer
    // is taken.
    auto p = makePelmora();
    ASSERT_TRUE(p);
    auto offer = [&](int32_t in, int32_t out) {
        auto a = arrangement(in);
        auto b = arrangement(out);
        return p->dispatch(effSetSpeakerArrangement, 0, (intptr_t)a.data(), b.data());
    };
    auto kept = [&] {
        VstSpeakerArrangement* in = nullptr;
        VstSpeakerArrangement* out = nullptr;
        if (p->dispatch(effGetSpeakerArrangement, 0, (intptr_t)&in, &out) != 1 || !in || !out)
            return std::pair<int32_t, int32_t>(-1, -1);
        return std::pair<int32_t, int32_t>(in->numChannels, out->numChannels);
    };
    const std::pair<int32_t, int32_t> stereo(2, 2), eightToMono(8, 1);
    EXPECT_EQ(offer(2, 2), 1);
    p->resume();
    EXPECT_EQ(offer(8, 1), 0);
    EXPECT_EQ(kept(), stereo);
    EXPECT_EQ(p->dispatch(effMainsChanged, 0, 1), 0);
    EXPECT_EQ(kept(), stereo);
    p->suspend();
    EXPECT_EQ(offer(8, 1), 1);
    EXPECT_EQ(kept(), eightToMono);
}

TEST(PelmoraModule, ASecondResumeWithoutASuspendChangesNothing)
{
    // A host that sets another rate while the instance runs and resumes it
    // again without a suspend: the running graph keeps the rate it was
    // built for (a new rate takes effect at a resume after a suspend), and
    // so does what depends on the rate, such as the oversampling mode chosen
    // when the host then switches to offline rendering (at 48 kHz another
    // mode than at 96 or 192 kHz, heard with the oversampling set to "Auto").
    // The output is that of the same session without the two calls, bit for
    // bit.
    constexpr int32_t n = 512;
    constexpr int32_t kBlocks = 12;
    constexpr int32_t kStrayBlock = 4; // the calls come before it, offline rendering from it on
    auto render = [&](float strayRate) {
        auto p = makePelmora(48000.0, n);
        EXPECT_TRUE(p);
        if (!p)
            return std::vector<float>();
        HostBlocks blocks(*p, n);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        p->settings().offline = false;
        const int32_t oversampling = p->findParameter("Oversmp");
        EXPECT_GE(oversampling, 0);
        p->setParameter(oversampling, 0.0f); // "Auto"
        p->resume();
        std::vector<float> rendered;
        for (int32_t block = 0; block < kBlocks; ++block) {
            if (block == kStrayBlock) {
                if (strayRate > 0.0f) {
                    p->dispatch(effSetSampleRate, 0, 0, nullptr, strayRate);
                    p->dispatch(effMainsChanged, 0, 1);
                }
                p->settings().offline = true;
            }
            for (auto& channel : blocks.in)
                for (float& v : channel)
                    v = noise(random);
            p->process(blocks.inPointers.data(), blocks.outPointers.data(), n);
            for (const auto& channel : blocks.out)
                rendered.insert(rendered.end(), channel.begin(), channel.end());
        }
        return rendered;
    };
    const std::vector<float> plain = render(0.0f);
    ASSERT_EQ(plain.size(), (size_t)kBlocks * 8 * n);
    for (const float rate : {96000.0f, 192000.0f}) {
        const std::vector<float> stray = render(rate);
        ASSERT_EQ(stray.size(), plain.size()) << rate;
        EXPECT_EQ(std::memcmp(stray.data(), plain.data(), plain.size() * sizeof(float)), 0) << rate;
    }
}

TEST(PelmoraModule, ArrangementOffersAndRepeatedResumesAmongBlocksLeaveTheOutputSound)
{
    // A host that breaks the order of calls: between blocks of 1 to 4096
    // frames it offers arrangements, resumes without a suspend, and now and
    // then suspends (blocks go on while suspended). Every output sample stays
    // finite and within a level no output of the plug-in reaches from an
    // input at -6 dBFS (its peak here is below 0 dBFS), and nothing breaks.
    constexpr int32_t kMaxBlock = 4096;
    constexpr float kBound = 4.0f;
    auto p = makePelmora(48000.0, kMaxBlock);
    ASSERT_TRUE(p);
    AEffect* fx = p->effect();
    HostBlocks blocks(*p, kMaxBlock);
    ASSERT_EQ(blocks.outPointers.size(), 8u);
    std::mt19937 random(2024);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (auto& channel : blocks.in)
        for (float& v : channel)
            v = noise(random);
    const std::pair<int32_t, int32_t> offers[] = {{8, 8}, {2, 2}, {1, 1}, {8, 2}, {8, 1}, {2, 1}, {6, 6}, {4, 2}};
    p->resume();
    int32_t taken = 0;
    for (int32_t block = 0; block < 400; ++block) {
        const uint32_t action = random() % 16;
        if (action < 3) {
            const auto& o = offers[random() % std::size(offers)];
            auto in = arrangement(o.first);
            auto out = arrangement(o.second);
            taken += fx->dispatcher(fx, effSetSpeakerArrangement, 0, (intptr_t)in.data(), out.data(), 0.0f) != 0;
        } else if (action < 6) {
            fx->dispatcher(fx, effMainsChanged, 0, 1, nullptr, 0.0f);
        } else if (action == 6) {
            fx->dispatcher(fx, effMainsChanged, 0, 0, nullptr, 0.0f);
        }
        const int32_t n = 1 + (int32_t)(random() % kMaxBlock);
        fx->processReplacing(fx, blocks.inPointers.data(), blocks.outPointers.data(), n);
        for (size_t c = 0; c < blocks.out.size(); ++c)
            for (int32_t i = 0; i < n; ++i) {
                const float v = blocks.out[c][(size_t)i];
                ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= kBound)
                    << v << " in block " << block << ", channel " << c << ", frame " << i;
            }
    }
    EXPECT_GT(taken, 0); // the offers made while suspended
}

TEST(PelmoraModule, HostValuesAreClampedAndIndexesChecked)
{
    auto p = makePelmora();
    ASSERT_TRUE(p);
    const float values[] = {NAN, INFINITY, -INFINITY, 7.0f, -3.0f};
    for (float v : values) {
        const float before = p->getParameter(3);
        p->setParameter(3, v);
        const float after = p->getParameter(3);
        EXPECT_TRUE(after >= 0.0f && after <= 1.0f) << v;
        if (std::isnan(v)) {
            EXPECT_EQ(after, before);
        }
        const std::string display = p->paramDisplay(3);
        EXPECT_EQ(display.find("inf"), std::string::npos) << v;
        EXPECT_EQ(display.find("nan"), std::string::npos) << v;
    }
    p->setParameter(3, 7.0f);
    EXPECT_EQ(p->getParameter(3), 1.0f);
    EXPECT_EQ(p->paramDisplay(3), "6.0"); // the top of the pre-filter gain
    p->setParameter(21, 0.5f);
    p->setParameter(-1, 0.5f);
    EXPECT_EQ(p->getParameter(21), 0.0f);
    EXPECT_EQ(p->getParameter(-5), 0.0f);
    p->dispatch(effSetProgram, 0, 15); // past the 15 factory programs: ignored
    EXPECT_EQ(p->dispatch(effGetProgram), 0);
    p->dispatch(effSetProgram, 0, -1);
    EXPECT_EQ(p->dispatch(effGetProgram), 0);
    // Events with null entries and a negative count.
    std::vector<uint8_t> storage(sizeof(VstEvents) + 8 * sizeof(VstEvent*));
    auto* events = reinterpret_cast<VstEvents*>(storage.data());
    events->numEvents = 3;
    VstMidiEvent note{};
    note.type = kVstMidiType;
    note.byteSize = sizeof note;
    note.midiData[0] = (char)0x90;
    // The list runs on past the two entries the structure declares, as hosts
    // lay it out: its slots are reached through the storage.
    auto** slots = reinterpret_cast<VstEvent**>(storage.data() + offsetof(VstEvents, events));
    slots[0] = nullptr;
    slots[1] = reinterpret_cast<VstEvent*>(&note);
    slots[2] = nullptr;
    EXPECT_EQ(p->dispatch(effProcessEvents, 0, 0, events), 1);
    events->numEvents = -4;
    EXPECT_EQ(p->dispatch(effProcessEvents, 0, 0, events), 0);
    // The host's own changes are never reported back as automation.
    EXPECT_TRUE(p->record().automation.empty());
}

TEST(PelmoraModule, ChunksRoundTripBitExactAndHostRestoresAreNoAutomation)
{
    auto p = makePelmora();
    ASSERT_TRUE(p);
    const std::vector<uint8_t> bank = p->getChunk(false);
    const std::vector<uint8_t> preset = p->getChunk(true);
    ASSERT_GT(bank.size(), 28u);
    ASSERT_GT(preset.size(), 28u);
    EXPECT_EQ(std::vector<uint8_t>(bank.begin(), bank.begin() + 16), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(std::string(bank.begin() + 16, bank.begin() + 20), "abnk");
    EXPECT_EQ(std::string(preset.begin() + 16, preset.begin() + 20), "aprs");

    p->setParameter(3, 0.9f);
    p->setParameter(2, 0.1f);
    EXPECT_NE(p->getChunk(false), bank);
    const int32_t updatesBefore = p->record().displayUpdates;
    ASSERT_TRUE(p->setChunk(bank, false));
    EXPECT_EQ(p->getChunk(false), bank);
    EXPECT_EQ(p->getParameter(3), 0.5f);
    ASSERT_TRUE(p->setChunk(preset, true));
    EXPECT_EQ(p->getChunk(true), preset);
    // The host's own restores come back as display updates, never automation.
    EXPECT_TRUE(p->record().automation.empty());
    EXPECT_GT(p->record().displayUpdates, updatesBefore);

    // The wrong kind fails and changes nothing; up to 16 bytes is empty.
    EXPECT_FALSE(p->setChunk(preset, false));
    EXPECT_FALSE(p->setChunk(bank, true));
    EXPECT_TRUE(p->setChunk(std::vector<uint8_t>(16, 0), false));
    EXPECT_TRUE(p->setChunk(std::vector<uint8_t>(1, 0), true));
    // An empty chunk, with or without bytes behind its pointer, is empty too.
    uint8_t none = 0;
    EXPECT_EQ(p->dispatch(effSetChunk, 0, 0, &none), 1);
    EXPECT_EQ(p->dispatch(effSetChunk, 1, 0, nullptr), 1);
    EXPECT_EQ(p->dispatch(effSetChunk, 0, -1, &none), 0);
    EXPECT_EQ(p->getChunk(false), bank);
}

TEST(PelmoraModule, DamagedChunksFailAndChangeNothing)
{
    auto p = makePelmora();
    ASSERT_TRUE(p);
    p->setParameter(4, 0.7f);
    const std::vector<uint8_t> bank = p->getChunk(false);
    const std::vector<uint8_t> preset = p->getChunk(true);
    std::mt19937 random(1234);
    for (int32_t round = 0; round < 400; ++round) {
        const bool asPreset = round % 2 == 1;
        std::vector<uint8_t> damaged = asPreset ? preset : bank;
        switch (round % 4) {
        case 0: // truncated
            damaged.resize(17 + random() % (damaged.size() - 17));
            break;
        case 1: { // bit flips after the prefix
            const int32_t flips = 1 + (int32_t)(random() % 4);
            for (int32_t i = 0; i < flips; ++i) {
                const size_t at = 16 + random() % (damaged.size() - 16);
                damaged[at] ^= (uint8_t)(1u << (random() % 8));
            }
            break;
        }
        case 2: { // forged length
            const uint32_t length = (uint32_t)random();
            std::memcpy(&damaged[20], &length, 4);
            break;
        }
        default: // random bytes behind a valid id
            for (size_t i = 20; i < damaged.size(); ++i)
                damaged[i] = (uint8_t)random();
            break;
        }
        EXPECT_FALSE(p->setChunk(damaged, asPreset)) << "round " << round;
    }
    EXPECT_EQ(p->getChunk(false), bank);
    EXPECT_EQ(p->getChunk(true), preset);
    EXPECT_TRUE(p->record().automation.empty());
}

TEST(PelmoraModule, AChunkThatInflatesPastItsDeclaredSizeIsRefusedAtThatSize)
{
    // A chunk of 16 KB whose section declares a few bytes but whose stream,
    // whole and with its checksums right, inflates to 16 MiB of zeros: it
    // is refused, nothing changes, and no more than the declared size and
    // the one byte that shows the excess is ever inflated.
    constexpr size_t kZeros = 16 << 20;
    std::vector<uint8_t> stream(compressBound(kZeros));
    {
        const std::vector<uint8_t> zeros(kZeros, 0);
        uLongf length = (uLongf)stream.size();
        ASSERT_EQ(compress2(stream.data(), &length, zeros.data(), (uLong)kZeros, 9), Z_OK);
        stream.resize(length);
    }
    auto p = makePelmora();
    ASSERT_TRUE(p);
    p->setParameter(4, 0.7f);
    const std::vector<uint8_t> bank = p->getChunk(false);
    const std::vector<uint8_t> preset = p->getChunk(true);
    for (const bool asPreset : {false, true})
        for (const uint32_t declared : {0u, 10u, 4096u}) {
            SCOPED_TRACE((asPreset ? "preset, declaring " : "bank, declaring ") + std::to_string(declared));
            std::vector<uint8_t> chunk(16, 0);
            auto append32 = [&chunk](uint32_t v) {
                for (int32_t i = 0; i < 4; ++i)
                    chunk.push_back((uint8_t)(v >> (8 * i)));
            };
            append32((uint32_t)(asPreset ? tmb::kSectionPreset : tmb::kSectionBank));
            append32(declared);
            const uint8_t sizeBytes[4] = {(uint8_t)declared, (uint8_t)(declared >> 8), (uint8_t)(declared >> 16),
                                          (uint8_t)(declared >> 24)};
            append32((uint32_t)adler32(1, sizeBytes, 4));
            chunk.insert(chunk.end(), stream.begin(), stream.end());

            inflatedBytes.store(0);
            countingInflate.store(true);
            const bool taken = p->setChunk(chunk, asPreset);
            countingInflate.store(false);
            EXPECT_FALSE(taken);
            EXPECT_LE(inflatedBytes.load(), (uint64_t)declared + 1);
            EXPECT_EQ(p->getChunk(false), bank);
            EXPECT_EQ(p->getChunk(true), preset);
        }
    // The count sees the module's own reading: a whole chunk inflates to
    // exactly the size its section declares.
    uint32_t bankSize = 0;
    std::memcpy(&bankSize, &bank[20], 4);
    inflatedBytes.store(0);
    countingInflate.store(true);
    const bool taken = p->setChunk(bank, false);
    countingInflate.store(false);
    EXPECT_TRUE(taken);
    EXPECT_EQ(inflatedBytes.load(), (uint64_t)bankSize);
}

TEST(PelmoraModule, EachEntryPointHasItsOwnSampleTypeAndBlocksOfAnySizeAgree)
{
    const AudioData input = signal("noise", 2, 5000);
    std::vector<AutomationEvent> automation(2);
    automation[0].frame = 0;
    automation[0].param = 3;
    automation[0].value = 0.8;
    automation[1].frame = 3001;
    automation[1].param = 3;
    automation[1].value = 0.3;

    for (bool useDouble : {false, true}) {
        auto reference = makePelmora(48000.0, 512);
        ASSERT_TRUE(reference);
        ASSERT_TRUE(reference->setDoublePrecision(useDouble));
        const AudioData expected = renderThrough(*reference, input, automation);
        for (int32_t block : {1, 37, 511, 1300, 4096}) {
            auto p = makePelmora(48000.0, block);
            ASSERT_TRUE(p);
            ASSERT_TRUE(p->setDoublePrecision(useDouble));
            const AudioData out = renderThrough(*p, input, automation);
            expectSameUpToNoise(out, expected, "block " + std::to_string(block) + " double " +
                                                   std::to_string(useDouble));
        }
    }

    // Announcing 64-bit precision does not change what processReplacing reads
    // and writes: float buffers of exactly the frames asked for.
    auto p = makePelmora();
    ASSERT_TRUE(p);
    ASSERT_EQ(p->dispatch(effSetProcessPrecision, 0, 1), 1);
    p->resume();
    constexpr int32_t n = 300;
    std::vector<std::vector<float>> in(8, std::vector<float>(n + 16, 0.25f));
    std::vector<std::vector<float>> out(8, std::vector<float>(n + 16, 7.0f));
    std::vector<float*> inPtr, outPtr;
    for (int32_t c = 0; c < 8; ++c) {
        inPtr.push_back(c == 1 ? nullptr : in[(size_t)c].data());
        outPtr.push_back(c == 2 ? nullptr : out[(size_t)c].data());
    }
    p->effect()->processReplacing(p->effect(), inPtr.data(), outPtr.data(), n);
    p->effect()->processReplacing(p->effect(), inPtr.data(), outPtr.data(), 1);
    p->effect()->processReplacing(p->effect(), inPtr.data(), outPtr.data(), 0);
    p->effect()->processReplacing(p->effect(), nullptr, nullptr, 64);
    for (int32_t c = 0; c < 8; ++c) {
        if (c == 2)
            continue;
        for (int32_t i = n; i < n + 16; ++i)
            EXPECT_EQ(out[(size_t)c][(size_t)i], 7.0f) << "channel " << c << " frame " << i;
        for (int32_t i = 0; i < n; ++i)
            ASSERT_TRUE(std::isfinite(out[(size_t)c][(size_t)i]));
    }
}

// Room for n pointers that ends where an inaccessible page begins: reading
// or writing one entry past them faults.
class GuardedPointers {
public:
    explicit GuardedPointers(int32_t n)
    {
        page = (size_t)::sysconf(_SC_PAGESIZE);
        base = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(base, MAP_FAILED);
        EXPECT_EQ(::mprotect(static_cast<uint8_t*>(base) + page, page, PROT_NONE), 0);
        entries = reinterpret_cast<void**>(static_cast<uint8_t*>(base) + page) - n;
    }
    ~GuardedPointers() { ::munmap(base, 2 * page); }
    GuardedPointers(const GuardedPointers&) = delete;
    GuardedPointers& operator=(const GuardedPointers&) = delete;
    template <typename T>
    T** as() const
    {
        return reinterpret_cast<T**>(entries);
    }

private:
    size_t page = 0;
    void* base = nullptr;
    void** entries = nullptr;
};

TEST(PelmoraModule, OnlyTheChannelsOfTheHostArrangementAreTouched)
{
    // A host that set a stereo arrangement passes exactly two buffer
    // pointers, with nothing readable behind them, in either precision.
    for (bool useDouble : {false, true}) {
        SCOPED_TRACE(useDouble ? "double" : "float");
        auto p = makePelmora();
        ASSERT_TRUE(p);
        ASSERT_TRUE(p->offerChannels(2));
        ASSERT_TRUE(p->setDoublePrecision(useDouble));
        p->resume();
        constexpr int32_t n = 700;
        std::vector<std::vector<double>> in(2, std::vector<double>(n, 0.25)), out(2, std::vector<double>(n, 7.0));
        std::vector<std::vector<float>> inF(2, std::vector<float>(n, 0.25f)), outF(2, std::vector<float>(n, 7.0f));
        GuardedPointers inputs(2), outputs(2);
        for (int32_t c = 0; c < 2; ++c) {
            inputs.as<double>()[c] = in[(size_t)c].data();
            outputs.as<double>()[c] = out[(size_t)c].data();
            if (!useDouble) {
                inputs.as<float>()[c] = inF[(size_t)c].data();
                outputs.as<float>()[c] = outF[(size_t)c].data();
            }
        }
        for (int32_t block = 0; block < 3; ++block) {
            if (useDouble)
                p->effect()->processDoubleReplacing(p->effect(), inputs.as<double>(), outputs.as<double>(), n);
            else
                p->effect()->processReplacing(p->effect(), inputs.as<float>(), outputs.as<float>(), n);
        }
        for (int32_t c = 0; c < 2; ++c) {
            if (useDouble)
                EXPECT_NE(out[(size_t)c], std::vector<double>(n, 7.0)) << "channel " << c;
            else
                EXPECT_NE(outF[(size_t)c], std::vector<float>(n, 7.0f)) << "channel " << c;
        }
    }

    // Given more pointers than the arrangement has, the module leaves the
    // buffers beyond it as the host filled them.
    auto p = makePelmora();
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->offerChannels(2));
    p->resume();
    constexpr int32_t n = 300;
    std::vector<std::vector<double>> in(8, std::vector<double>(n, 0.25)), out(8, std::vector<double>(n, 7.0));
    std::vector<double*> inPtr, outPtr;
    for (int32_t c = 0; c < 8; ++c) {
        inPtr.push_back(in[(size_t)c].data());
        outPtr.push_back(out[(size_t)c].data());
    }
    p->effect()->processDoubleReplacing(p->effect(), inPtr.data(), outPtr.data(), n);
    for (int32_t c = 2; c < 8; ++c)
        EXPECT_EQ(out[(size_t)c], std::vector<double>(n, 7.0)) << "channel " << c;
    EXPECT_NE(out[0], std::vector<double>(n, 7.0));
}

TEST(PelmoraModule, ReportedLatencyIsTheMeasuredImpulseDelay)
{
    for (int32_t oversampling : {0, 1, 2, 3, 4}) {
        auto p = makePelmora();
        ASSERT_TRUE(p);
        p->setParameter(1, (float)oversampling / 4.0f);
        const AudioData impulse = signal("impulse", 1, 8192);
        const AudioData out = renderThrough(*p, impulse, {});
        int64_t peak = 0;
        for (int64_t i = 1; i < out.frames(); ++i)
            if (std::fabs(out.channels[0][(size_t)i]) > std::fabs(out.channels[0][(size_t)peak]))
                peak = i;
        int64_t first = 0;
        while (first < impulse.frames() && impulse.channels[0][(size_t)first] == 0.0)
            ++first;
        ASSERT_GT(std::fabs(out.channels[0][(size_t)peak]), 0.0);
        // The default oversampling filters are minimum-phase: no latency is
        // reported, and their peak comes a few samples late (linear-phase
        // latencies are measured in the graph's own tests).
        if (oversampling == 1)
            EXPECT_EQ(p->latency(), peak - first) << "oversampling " << oversampling;
        else
            EXPECT_EQ(p->latency(), 0) << "oversampling " << oversampling;
        EXPECT_GE(peak - first, p->latency()) << "oversampling " << oversampling;
        EXPECT_LT(peak - first, p->latency() + 16) << "oversampling " << oversampling;
    }
}

TEST(PelmoraModule, ManyInstancesAndAThousandOpenings)
{
    std::vector<std::unique_ptr<VstPlugin>> track;
    for (int32_t i = 0; i < 16; ++i) {
        track.push_back(makePelmora());
        ASSERT_TRUE(track.back());
    }
    const AudioData input = signal("noise", 2, 2048);
    const AudioData first = renderThrough(*track[0], input, {});
    for (size_t i = 1; i < track.size(); ++i)
        expectSameUpToNoise(renderThrough(*track[i], input, {}), first, "instance " + std::to_string(i));
    track.clear();
    for (int32_t i = 0; i < 1000; ++i) {
        auto p = makePelmora();
        ASSERT_TRUE(p);
    }
}

// A "default-preset" item that is a pipe (or a folder) is passed over at
// once: the instance comes up with the factory values, the same as with no
// item at all, and never waits for a writer.
TEST(PelmoraModule, ADefaultPresetItemThatIsNoFileGivesTheFactoryValuesAtOnce)
{
    const std::string folder = ModuleSettings::folder() + "/user/Tembric/Audio Plug-Ins/Pelmora";
    const std::string item = folder + "/default-preset";
    std::filesystem::create_directories(folder);
    std::filesystem::remove_all(item);
    std::vector<uint8_t> factory;
    {
        auto plain = makePelmora();
        ASSERT_TRUE(plain);
        factory = plain->getChunk(true);
    }
    for (const char* kind : {"pipe", "folder"}) {
        if (std::string(kind) == "pipe")
            ASSERT_EQ(::mkfifo(item.c_str(), 0600), 0);
        else
            std::filesystem::create_directory(item);
        {
            auto p = makePelmora();
            ASSERT_TRUE(p) << kind;
            EXPECT_EQ(p->getChunk(true), factory) << kind;
        }
        std::filesystem::remove_all(item);
    }
}

TEST(PelmoraModule, AHostWithoutAVersionGetsNoInstance)
{
    auto silentHost = [](AEffect*, int32_t, int32_t, intptr_t, void*, float) -> intptr_t { return 0; };
    EXPECT_EQ(pelmora().entryPoint()(silentHost), nullptr);
    EXPECT_EQ(pelmora().entryPoint()(nullptr), nullptr);
}

// Among the calls the host opens, idles and closes the editor with a parent
// window, a handle that is no window, or none.
TEST(PelmoraModuleWithEditor, RandomHostCallsLeaveAWorkingInstance)
{
    auto p = makePelmora();
    ASSERT_TRUE(p);
    std::mt19937 random(99);
    // Host memory the calls point into: a text or record buffer and a
    // speaker arrangement of a few channels, as hosts pass them.
    alignas(16) uint8_t buffer[4096];
    std::vector<VstSpeakerProperties> arrangementStore = arrangement(2);
    const float opts[] = {0.0f, 0.5f, 1.0f, -1.0f, 2.0f, NAN, INFINITY, 48000.0f, -0.0f};
    for (int32_t call = 0; call < 20000; ++call) {
        int32_t opcode = (int32_t)(random() % 80);
        if (opcode == effClose)
            continue;
        std::memset(buffer, 0, sizeof buffer);
        const uint32_t small = (uint32_t)(random() % 100);
        std::memcpy(buffer, &small, 4); // an event count, a channel count, a text
        if (random() % 2)
            std::snprintf(reinterpret_cast<char*>(buffer) + 8, 32, "%d", (int)(random() % 2000));
        const int32_t index = (int32_t)(random() % 64) - 8;
        intptr_t value = (intptr_t)(random() % 5000) - 100;
        void* ptr = random() % 8 ? buffer : nullptr;
        auto* arr = reinterpret_cast<VstSpeakerArrangement*>(arrangementStore.data());
        arr->numChannels = 1 + (int32_t)(random() % 9);
        if (opcode == effSetSpeakerArrangement) {
            value = (intptr_t)arr;
            ptr = arr;
        } else if (opcode == effGetSpeakerArrangement) {
            value = (intptr_t)buffer;
            ptr = buffer + 64;
        } else if (opcode == effSetChunk) {
            value = (intptr_t)(random() % sizeof buffer);
        } else if (opcode == effMainsChanged || opcode == effSetBlockSize) {
            value = (intptr_t)(random() % 4096);
        }
        p->dispatch(opcode, index, value, ptr, opts[random() % (sizeof opts / sizeof opts[0])]);
        if (call % 97 == 0)
            p->setParameter((int32_t)(random() % 30) - 4, opts[random() % (sizeof opts / sizeof opts[0])]);
    }
    // Still a working instance.
    p->dispatch(effMainsChanged, 0, 0);
    p->dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    p->dispatch(effSetBlockSize, 0, 512);
    const std::vector<uint8_t> bank = p->getChunk(false);
    EXPECT_FALSE(bank.empty());
    EXPECT_TRUE(p->setChunk(bank, false));
    const AudioData out = renderThrough(*p, signal("noise", 2, 4096), {});
    for (const auto& channel : out.channels)
        for (double s : channel)
            ASSERT_TRUE(std::isfinite(s));
}

TEST(PelmoraModule, InstancesProcessOnTheirOwnThreadsAtOnce)
{
    // A host with many tracks runs each instance's blocks on a worker of its
    // own; the instances share only the module's process-wide state.
    const AudioData input = signal("noise", 2, 48000);
    auto reference = makePelmora();
    ASSERT_TRUE(reference);
    const AudioData expected = renderThrough(*reference, input, {});
    constexpr int32_t kTracks = 6;
    std::vector<std::unique_ptr<VstPlugin>> tracks;
    for (int32_t i = 0; i < kTracks; ++i) {
        tracks.push_back(makePelmora());
        ASSERT_TRUE(tracks.back());
    }
    std::vector<AudioData> results(kTracks);
    std::vector<std::thread> workers;
    for (int32_t i = 0; i < kTracks; ++i)
        workers.emplace_back([&, i] { results[(size_t)i] = renderThrough(*tracks[(size_t)i], input, {}); });
    for (auto& w : workers)
        w.join();
    for (const AudioData& r : results)
        EXPECT_EQ(r.channels, expected.channels);
}

namespace {

// Two tones with a little noise, a different mix in each channel, peaking
// near -6 dBFS.
AudioData tonesAndNoise(int64_t frames)
{
    AudioData data;
    data.channels.assign(2, std::vector<double>((size_t)frames));
    std::mt19937 random(21);
    std::uniform_real_distribution<double> noise(-0.05, 0.05);
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < (size_t)frames; ++i) {
            const double t = (double)i / data.sampleRate;
            data.channels[c][i] = 0.3 * std::sin(2.0 * M_PI * (c ? 330.0 : 220.0) * t) +
                                  0.15 * std::sin(2.0 * M_PI * (c ? 2500.0 : 1700.0) * t) + noise(random);
        }
    return data;
}

double rms(const std::vector<double>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += x[i] * x[i];
    return std::sqrt(sum / (double)(to - from));
}

} // namespace

TEST(PelmoraModule, ANonFiniteInputSampleDoesNotOutliveItself)
{
    // A NaN or an infinity from the host (an upstream plug-in's fault, a
    // glitching interface) is heard as one sample of silence: in every
    // factory program, at 1x and 8x, in both precisions, each channel's
    // output is finite throughout and, once the filters have forgotten the
    // gap, the signal again. Each channel gets a NaN and an infinity of its
    // own, 0.1 to 0.25 s in; the last 0.1 s of 0.6 s is compared.
    constexpr int64_t kFrames = 28800;
    constexpr size_t kTail = 24000;
    const double inf = std::numeric_limits<double>::infinity();
    const AudioData clean = tonesAndNoise(kFrames);
    AudioData bad = clean;
    bad.channels[0][4800] = std::numeric_limits<double>::quiet_NaN();
    bad.channels[0][9600] = inf;
    bad.channels[1][7200] = -inf;
    bad.channels[1][12000] = -std::numeric_limits<double>::quiet_NaN();

    auto probe = makePelmora();
    ASSERT_TRUE(probe);
    const int32_t programs = probe->numPrograms();
    ASSERT_EQ(programs, 15);
    for (int32_t program = 0; program < programs; ++program)
        for (int32_t factor : {1, 8})
            for (bool useDouble : {false, true}) {
                const std::string what = "program " + std::to_string(program) + " at " + std::to_string(factor) +
                                         "x, " + (useDouble ? "double" : "float");
                auto renderOf = [&](const AudioData& input) {
                    auto p = makePelmora();
                    EXPECT_TRUE(p->setDoublePrecision(useDouble));
                    p->dispatch(effSetProgram, 0, program);
                    p->setParameter(1, factor == 8 ? 1.0f : 0.25f);
                    return renderThrough(*p, input, {});
                };
                const AudioData expected = renderOf(clean);
                const AudioData out = renderOf(bad);
                ASSERT_EQ(out.channels.size(), 2u) << what;
                for (size_t c = 0; c < 2; ++c) {
                    const auto& y = out.channels[c];
                    ASSERT_EQ(y.size(), (size_t)kFrames) << what;
                    for (size_t i = 0; i < y.size(); ++i)
                        ASSERT_TRUE(std::isfinite(y[i])) << what << ", channel " << c << ", frame " << i;
                    std::vector<double> difference(y.size());
                    for (size_t i = 0; i < y.size(); ++i)
                        difference[i] = y[i] - expected.channels[c][i];
                    const double level = rms(expected.channels[c], kTail, y.size());
                    EXPECT_GT(level, 0.01) << what << ", channel " << c;
                    EXPECT_LT(rms(difference, kTail, y.size()), 1e-3 * level) << what << ", channel " << c;
                }
            }
}

TEST(PelmoraModule, SuspendAndResumeOnAnotherThreadWhileProcessing)
{
    // A host suspends and resumes an instance (around a change of rate,
    // block size or precision) on one thread while its audio thread is still
    // in a process call, blocks of 1 to 4096 frames. Nothing breaks, every
    // output sample is finite (the signal, or silence for a block that met a
    // resume), and the instance then renders what a fresh one renders.
    constexpr int32_t kMaxBlock = 4096;
    auto p = makePelmora(48000.0, kMaxBlock);
    ASSERT_TRUE(p);
    AEffect* fx = p->effect();
    p->resume();
    HostBlocks blocks(*p, kMaxBlock);
    std::mt19937 random(9);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (auto& channel : blocks.in)
        for (float& v : channel)
            v = noise(random);

    std::atomic<bool> done{false};
    std::atomic<int64_t> blocksDone{0};
    int64_t nonFinite = 0;
    std::thread audio([&] {
        std::mt19937 sizes(3);
        while (!done.load()) {
            const int32_t n = 1 + (int32_t)(sizes() % kMaxBlock);
            fx->processReplacing(fx, blocks.inPointers.data(), blocks.outPointers.data(), n);
            for (const auto& channel : blocks.out)
                for (int32_t i = 0; i < n; ++i)
                    nonFinite += std::isfinite(channel[(size_t)i]) ? 0 : 1;
            blocksDone.fetch_add(1);
        }
    });
    while (blocksDone.load() == 0)
        std::this_thread::yield();
    const float rates[] = {44100.0f, 96000.0f, 48000.0f};
    for (int32_t cycle = 0; cycle < 150; ++cycle) {
        fx->dispatcher(fx, effMainsChanged, 0, 0, nullptr, 0.0f);
        if (cycle % 5 == 0) {
            fx->dispatcher(fx, effSetSampleRate, 0, 0, nullptr, rates[(cycle / 5) % 3]);
            fx->dispatcher(fx, effSetBlockSize, 0, 256 + 64 * (cycle % 7), nullptr, 0.0f);
            fx->dispatcher(fx, effSetProcessPrecision, 0, (cycle / 5) % 2, nullptr, 0.0f);
        }
        fx->dispatcher(fx, effMainsChanged, 0, 1, nullptr, 0.0f);
    }
    done.store(true);
    audio.join();
    EXPECT_EQ(nonFinite, 0);
    EXPECT_GT(blocksDone.load(), 1);

    fx->dispatcher(fx, effMainsChanged, 0, 0, nullptr, 0.0f);
    fx->dispatcher(fx, effSetProcessPrecision, 0, 0, nullptr, 0.0f);
    p->configure(48000.0, 512);
    auto fresh = makePelmora();
    ASSERT_TRUE(fresh);
    const AudioData input = signal("noise", 2, 4096);
    EXPECT_EQ(renderThrough(*p, input, {}).channels, renderThrough(*fresh, input, {}).channels);
}

TEST(PelmoraModule, ChunksAskedForOnSeveralThreadsAtOnceAreWhole)
{
    // A session save on one thread, an autosave or a preset capture on
    // another, a restore on a third: each thread's chunk is the state's,
    // byte for byte, until that thread asks again.
    auto p = makePelmora();
    ASSERT_TRUE(p);
    p->setParameter(4, 0.7f);
    const std::vector<uint8_t> bank = p->getChunk(false);
    const std::vector<uint8_t> preset = p->getChunk(true);
    ASSERT_FALSE(bank.empty());
    ASSERT_FALSE(preset.empty());
    AEffect* fx = p->effect();
    std::atomic<int32_t> wrong{0};
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int32_t i = 0; i < 150; ++i) {
                const bool isPreset = (i + t) % 2 == 1;
                void* data = nullptr;
                const intptr_t size = fx->dispatcher(fx, effGetChunk, isPreset ? 1 : 0, 0, &data, 0.0f);
                const auto* bytes = static_cast<const uint8_t*>(data);
                const std::vector<uint8_t>& expected = isPreset ? preset : bank;
                if (size != (intptr_t)expected.size() || !bytes || !std::equal(expected.begin(), expected.end(), bytes))
                    wrong.fetch_add(1);
            }
        });
    threads.emplace_back([&] {
        for (int32_t i = 0; i < 60; ++i)
            if (!p->setChunk(i % 2 ? preset : bank, i % 2 == 1))
                wrong.fetch_add(1);
    });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(p->getChunk(false), bank);
}

TEST(PelmoraModule, EachThreadKeepsItsChunkWholeUntilItAsksAgain)
{
    // More threads than a host usually has ask in turn, each for the state
    // it has just set, and all hold on to what they were handed until every
    // one has asked: then each finds its bytes as the state was, byte for
    // byte (as a lone thread got them before), and asks again.
    constexpr int32_t kThreads = 8;
    auto p = makePelmora();
    ASSERT_TRUE(p);
    AEffect* fx = p->effect();
    auto valueOf = [](int32_t t) { return 0.05f + 0.1f * (float)t; };
    auto isPresetOf = [](int32_t t) { return t % 2 == 1; };
    std::vector<std::vector<uint8_t>> expected;
    for (int32_t t = 0; t < kThreads; ++t) {
        p->setParameter(4, valueOf(t));
        expected.push_back(p->getChunk(isPresetOf(t)));
        ASSERT_FALSE(expected.back().empty());
    }
    const std::vector<uint8_t> lastBank = p->getChunk(false);
    const std::vector<uint8_t> lastPreset = p->getChunk(true);

    // The bytes and size the host is handed; whether they are a chunk.
    auto handed = [fx](bool isPreset) {
        void* data = nullptr;
        const intptr_t size = fx->dispatcher(fx, effGetChunk, isPreset ? 1 : 0, 0, &data, 0.0f);
        return std::make_pair(static_cast<const uint8_t*>(data), size);
    };
    auto same = [](std::pair<const uint8_t*, intptr_t> got, const std::vector<uint8_t>& chunk) {
        return got.first && got.second == (intptr_t)chunk.size() && std::equal(chunk.begin(), chunk.end(), got.first);
    };
    std::atomic<int32_t> turn{0};
    std::barrier allAsked(kThreads);
    std::atomic<int32_t> wrong{0};
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            while (turn.load() != t)
                std::this_thread::yield();
            fx->setParameter(fx, 4, valueOf(t));
            const auto mine = handed(isPresetOf(t));
            turn.store(t + 1);
            allAsked.arrive_and_wait();
            if (!same(mine, expected[(size_t)t]))
                wrong.fetch_add(1);
            allAsked.arrive_and_wait();
            if (!same(handed(isPresetOf(t)), isPresetOf(t) ? lastPreset : lastBank))
                wrong.fetch_add(1);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(PelmoraModule, ProcessingBeforeTheFirstResumeWritesEveryOutput)
{
    // A host that processes a fresh instance (no resume yet) gets every
    // output it handed over written, in either precision: no channel keeps
    // what its buffer held.
    for (bool useDouble : {false, true}) {
        SCOPED_TRACE(useDouble ? "double" : "float");
        auto p = makePelmora();
        ASSERT_TRUE(p);
        ASSERT_EQ(p->numOutputs(), 8);
        constexpr int32_t n = 4096;
        std::vector<std::vector<double>> in(8, std::vector<double>(n, 0.25)), out(8, std::vector<double>(n, 7.0));
        std::vector<std::vector<float>> inF(8, std::vector<float>(n, 0.25f)), outF(8, std::vector<float>(n, 7.0f));
        std::vector<double*> inPtr, outPtr;
        std::vector<float*> inPtrF, outPtrF;
        for (int32_t c = 0; c < 8; ++c) {
            inPtr.push_back(in[(size_t)c].data());
            outPtr.push_back(out[(size_t)c].data());
            inPtrF.push_back(inF[(size_t)c].data());
            outPtrF.push_back(outF[(size_t)c].data());
        }
        if (useDouble)
            p->effect()->processDoubleReplacing(p->effect(), inPtr.data(), outPtr.data(), n);
        else
            p->effect()->processReplacing(p->effect(), inPtrF.data(), outPtrF.data(), n);
        for (int32_t c = 0; c < 8; ++c)
            for (int32_t i = 0; i < n; ++i) {
                const double v = useDouble ? out[(size_t)c][(size_t)i] : (double)outF[(size_t)c][(size_t)i];
                ASSERT_TRUE(std::isfinite(v) && v != 7.0) << "channel " << c << " frame " << i;
            }
    }
}

namespace {

// A preset chunk taken apart: its record, and where each float64 value of
// each entry's storage record lies (entry key, byte offset in the entry).
struct StoredValues {
    tmb::CAudioPreset preset;
    std::vector<std::pair<tmb::CString, uint64_t>> places;
};

bool readInt32At(const tmb::CByteBlock& block, uint64_t at, int32_t& value)
{
    if (at + 4 > (uint64_t)block.getSize())
        return false;
    std::memcpy(&value, block.getData() + at, 4);
    return true;
}

void takeApart(const std::vector<uint8_t>& chunk, StoredValues& out)
{
    ASSERT_GT(chunk.size(), 16u);
    tmb::CMemoryReader reader(chunk.data() + 16, (int32_t)(chunk.size() - 16));
    tmb::CByteBlock record;
    ASSERT_EQ(reader.readCompressedData(record, tmb::kSectionPreset), nullptr);
    tmb::CMemoryReader recordReader(record.getData(), record.getSize());
    ASSERT_EQ(out.preset.load(recordReader), nullptr);
    for (auto* node = out.preset.entries.firstNode(); node; node = out.preset.entries.next(node)) {
        const tmb::CByteBlock& block = node->value.block;
        tmb::CMemoryReader entry(block.getData(), block.getSize());
        tmb::CString name;
        uint64_t at = 0;
        ASSERT_EQ(entry.readString(name), nullptr);
        ASSERT_EQ(entry.getPosition(at), nullptr);
        // version, element size, data type (0: numbers), group count; per
        // group an element count and its values
        int32_t head[4];
        for (int32_t i = 0; i < 4; ++i, at += 4)
            ASSERT_TRUE(readInt32At(block, at, head[i]));
        if (head[2] != 0)
            continue;
        for (int32_t g = 0; g < head[3]; ++g) {
            int32_t n = 0;
            ASSERT_TRUE(readInt32At(block, at, n));
            at += 4;
            for (int64_t v = 0; v < (int64_t)n * head[1]; ++v, at += 8)
                out.places.emplace_back(node->key, at);
        }
        ASSERT_EQ(at, (uint64_t)block.getSize());
    }
}

// The preset chunk with one stored value replaced.
std::vector<uint8_t> withValue(const StoredValues& stored, const tmb::CString& key, uint64_t at, double value)
{
    tmb::CAudioPreset preset;
    preset.assign(stored.preset);
    tmb::CByteBlock& block = preset.findOrAddEntry(key);
    std::memcpy(block.getData() + at, &value, 8);
    tmb::CMemoryWriteBuffer recordBuffer;
    EXPECT_EQ(preset.save(recordBuffer), nullptr);
    tmb::CByteBlock record;
    recordBuffer.takeData(record, true);
    tmb::CMemoryWriteBuffer chunkBuffer;
    const uint8_t prefix[16] = {};
    EXPECT_EQ(chunkBuffer.write(prefix, 16), nullptr);
    EXPECT_EQ(chunkBuffer.writeCompressedData(record, tmb::kSectionPreset), nullptr);
    tmb::CByteBlock chunk;
    chunkBuffer.takeData(chunk, true);
    return std::vector<uint8_t>(chunk.getData(), chunk.getData() + chunk.getSize());
}

} // namespace

namespace {

// The host parameters a preset chunk stores (entry key, element), with the
// display texts of their default and of the ends of their range as the
// product's data gives them (def-values, min-values and max-values of
// SharedData.xml).
struct StoredHostParameter {
    int32_t index;
    const char* key;
    int32_t element;
    const char* byDefault;
    const char* low;
    const char* high;
};
const StoredHostParameter kStoredHostParameters[] = {
    {1, "oversampling", 0, "1x", "Auto", "8x"},
    {2, "modPelmora.xover-freq", 0, "1.00k", "40.0", "8.00k"},
    {3, "modPelmora.xover-gain", 0, "0.0", "-6.0", "6.0"},
    {4, "modPelmora.valve-pregain", 0, "0.0", "-12.0", "48.0"},
    {5, "modPelmora.valve-pregain", 1, "0.0", "-12.0", "48.0"},
    {6, "modPelmora.valve-fx", 0, "40.0", "0.0", "100.0"},
    {7, "modPelmora.valve-fx", 1, "40.0", "0.0", "100.0"},
    {8, "modPelmora.valve-bypass", 0, "Off", "Off", "On"},
    {9, "modPelmora.dgtl-pregain", 0, "0.0", "-16.0", "16.0"},
    {10, "modPelmora.dgtl-pregain", 1, "0.0", "-16.0", "16.0"},
    {11, "modPelmora.dgtl-fx", 0, "5.0", "0.0", "100.0"},
    {12, "modPelmora.dgtl-fx", 1, "5.0", "0.0", "100.0"},
    {13, "modPelmora.dgtl-bypass", 0, "Off", "Off", "On"},
    {14, "modPelmora.outgain", 0, "0.0", "-16.0", "16.0"},
    {15, "modPelmora.outgain", 1, "0.0", "-16.0", "16.0"},
    {16, "modPelmora.outmute", 0, "Off", "Off", "On"},
    {17, "modPelmora.outmute", 1, "Off", "Off", "On"},
    {18, "modPelmora.drymix", 0, "0.0", "0.0", "100.0"},
    {19, "modPelmora.dgtl-mode", 0, "Hard", "Hard", "Soft"},
    {20, "modPelmora.xover-type", 0, "-12", "-6", "-24"},
};

} // namespace

TEST(PelmoraModule, EveryStoredNumberIsTakenFiniteAndTheSoundStaysFinite)
{
    // Each number a preset chunk stores, in turn a NaN, an infinity of
    // either sign, a huge number or a subnormal one: the chunk is taken with
    // every number finite, a NaN as its parameter's default, an infinity or
    // a huge number as the end of its range, and the sound stays finite.
    // Each is written over a chunk whose host parameters stand at the top of
    // their ranges (at the bottom for an upward number), so that the host
    // sees every value taken as a change.
    auto p = makePelmora();
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->offerChannels(2));
    auto chunkWith = [&](float hostValue) {
        for (const StoredHostParameter& h : kStoredHostParameters)
            p->setParameter(h.index, hostValue);
        return p->getChunk(true);
    };
    const std::vector<uint8_t> top = chunkWith(1.0f);
    const std::vector<uint8_t> bottom = chunkWith(0.0f);
    StoredValues atTop, atBottom;
    takeApart(top, atTop);
    takeApart(bottom, atBottom);
    ASSERT_GT(atTop.places.size(), 20u);
    ASSERT_EQ(atTop.places, atBottom.places);
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e300, -1e300, 4.9e-324};
    p->resume();
    HostBlocks blocks(*p, 512);
    for (auto& channel : blocks.in)
        for (size_t i = 0; i < channel.size(); ++i)
            channel[i] = 0.5f * (float)std::sin(0.05 * (double)i);
    size_t hostPlaces = 0;
    std::map<std::string, int32_t> elements;
    for (const auto& [key, at] : atTop.places) {
        const int32_t element = elements[key.toUtf8()]++;
        const StoredHostParameter* host = nullptr;
        for (const StoredHostParameter& h : kStoredHostParameters)
            if (key.toUtf8() == h.key && element == h.element)
                host = &h;
        hostPlaces += host ? 1 : 0;
        for (double value : values) {
            const std::string what = key.toUtf8() + " at byte " + std::to_string(at) + " = " + std::to_string(value);
            const bool upward = value > 1.0;
            const bool taken = p->setChunk(withValue(upward ? atBottom : atTop, key, at, value), true);
            if (!std::isfinite(value)) {
                ASSERT_TRUE(taken) << what;
                StoredValues now;
                takeApart(p->getChunk(true), now);
                for (const auto& [nowKey, nowAt] : now.places) {
                    double v;
                    std::memcpy(&v, now.preset.findEntry(nowKey)->getData() + nowAt, 8);
                    ASSERT_TRUE(std::isfinite(v)) << what << ": " << nowKey.toUtf8() << " holds " << v;
                }
            }
            if (host && taken && (std::isnan(value) || std::fabs(value) > 1.0)) {
                const char* expected = std::isnan(value) ? host->byDefault : upward ? host->high : host->low;
                EXPECT_EQ(p->paramDisplay(host->index), expected) << what;
                if (!std::isnan(value)) {
                    EXPECT_EQ(p->getParameter(host->index), upward ? 1.0f : 0.0f) << what;
                }
            }
            for (int32_t round = 0; round < 2; ++round) {
                p->process(blocks.inPointers.data(), blocks.outPointers.data(), 512);
                for (const auto& channel : blocks.out)
                    for (float v : channel)
                        ASSERT_TRUE(std::isfinite(v)) << what;
            }
            ASSERT_TRUE(p->setChunk(upward ? bottom : top, true));
        }
    }
    EXPECT_EQ(hostPlaces, std::size(kStoredHostParameters));
}

