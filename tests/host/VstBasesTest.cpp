// The plug-in bases seen from outside: the test module is driven through
// VSTPluginMain and its effect record only, as a host drives a plug-in.

#include "HostTestSupport.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <random>
#include <set>

using namespace hosttest;

namespace {

// A separate copy of the module's figure, so a change of the latency there fails here until it is
// made on purpose.
constexpr int32_t kLatency = 64;
// Fills buffers before a call. It is neither zero nor part of an expected text, so every byte a
// getter touched can be told from one it left alone.
constexpr uint8_t kCanary = 0x7F;

// The array reference takes exactly four letters and a zero, so a code of another length does not
// compile.
intptr_t vendorTest(VstPlugin& p, const char (&what)[5])
{
    return p.dispatch(effVendorSpecific, vstFourCC("PTst"), vstFourCC(what));
}

TEST(VstEntry, EffectRecordAnnouncesTheModule)
{
    auto p = makePlugin();
    AEffect* e = p->effect();
    EXPECT_EQ(e->magic, kEffectMagic);
    // 0x1000 + 0x20 + 0x10 + 0x1: double replacing, program chunks, replacing and the editor.
    EXPECT_EQ(e->flags, 0x1031); // editor, replacing, program chunks, double replacing
    EXPECT_EQ(e->numParams, 2);
    EXPECT_EQ(e->numPrograms, 2);
    EXPECT_EQ(e->numInputs, 8);
    EXPECT_EQ(e->numOutputs, 8);
    EXPECT_EQ(e->uniqueID, vstFourCC("PTgn"));
    EXPECT_EQ(e->initialDelay, kLatency);
    EXPECT_EQ(e->version, 1);
    EXPECT_NE(e->object, nullptr);
    EXPECT_TRUE(e->processReplacing && e->processDoubleReplacing && e->setParameter && e->getParameter);
    EXPECT_EQ(p->dispatch(effGetVstVersion), kVstVersion);
    EXPECT_EQ(p->dispatch(effGetVendorVersion), 0x10A00);
    EXPECT_EQ(p->dispatch(effGetPlugCategory), kPlugCategEffect);
    EXPECT_EQ(p->dispatch(effIdentify), vstFourCC("NvEf"));
}

// Answers 0 to the version question too, which is what makes the entry point refuse it.
intptr_t silentHost(AEffect*, int32_t, int32_t, intptr_t, void*, float)
{
    return 0;
}

// A host whose texts are longer than the interface allows.
intptr_t wordyHost(AEffect*, int32_t opcode, int32_t, intptr_t, void* ptr, float)
{
    // Without a version the module would not be created and the long texts never asked for.
    if (opcode == audioMasterVersion)
        return kVstVersion;
    if (opcode == audioMasterGetVendorString || opcode == audioMasterGetProductString) {
        // Writes 201 bytes with the zero, so whoever asks must pass a buffer of at least that
        // size.
        std::memset(ptr, 'v', 200);
        static_cast<char*>(ptr)[200] = 0;
        return 1;
    }
    return 0;
}

TEST(VstEntry, HostTextsAreCutToTheirLimits)
{
    // Uses the bare effect record instead of makePlugin, because the callback has to be wordyHost.
    AEffect* e = testModule().entryPoint()(wordyHost);
    ASSERT_TRUE(e);
    // The module asks for both texts in its open(); the lengths queried below would be 0 before
    // this call.
    e->dispatcher(e, effOpen, 0, 0, nullptr, 0);
    EXPECT_EQ(e->dispatcher(e, effVendorSpecific, vstFourCC("PTst"), vstFourCC("hven"), nullptr, 0), 64);
    EXPECT_EQ(e->dispatcher(e, effVendorSpecific, vstFourCC("PTst"), vstFourCC("hpro"), nullptr, 0), 64);
    e->dispatcher(e, effClose, 0, 0, nullptr, 0);
    // The same queries against the project's own host, whose short texts must arrive uncut: 7 and
    // 12 characters.
    auto p = makePlugin();
    EXPECT_EQ(vendorTest(*p, "hven"), (intptr_t)std::strlen("Pelmora"));
    EXPECT_EQ(vendorTest(*p, "hpro"), (intptr_t)std::strlen("pelmora-host"));
}

TEST(VstEntry, RefusesAHostThatDoesNotAnswerItsVersionAndExportsOnlyItsEntryPoints)
{
    void* handle = dlopen(TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(handle);
    // Looked up by name, so the test also proves that both symbols are exported.
    auto entry = reinterpret_cast<VstModule::EntryPoint>(dlsym(handle, "VSTPluginMain"));
    auto alias = reinterpret_cast<VstModule::EntryPoint>(dlsym(handle, "main"));
    ASSERT_TRUE(entry && alias);
    EXPECT_EQ(entry(silentHost), nullptr);
    EXPECT_EQ(alias(silentHost), nullptr);
    // A null callback must be caught before it is called to ask for the version.
    EXPECT_EQ(entry(nullptr), nullptr);
    dlclose(handle);

    // Hidden visibility: the dynamic symbol table defines nothing but the two
    // entry points (and the linker's own markers).
    std::string command = "nm -D --defined-only '" + std::string(TEST_MODULE) + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        char type = 0, name[400] = {};
        // A line of nm reads address, type, name. The address is skipped without being counted, so
        // a full match is 2; absolute symbols (type A) are left out.
        if (std::sscanf(line, "%*s %c %399s", &type, name) == 2 && type != 'A')
            names.insert(name);
    }
    // A failed nm would leave the set empty; checking its status reports the real cause.
    ASSERT_EQ(pclose(pipe), 0);
    names.erase("_init");
    names.erase("_fini");
    EXPECT_EQ(names, (std::set<std::string>{"VSTPluginMain", "main"}));
}

// Every text getter writes at most its limit of characters and a zero, and
// nothing past it, whatever the module's own text is.
TEST(VstTexts, GettersStopAtTheirLimitsAndTerminate)
{
    // limit is the number of characters allowed, so the terminating zero belongs at buffer[limit]
    // at the latest.
    struct Case {
        int32_t opcode, index, limit;
        const char* text;
    };
    // Where the module's text is longer, the expected one is exactly limit characters: "Quiet and
    // leaning to th" has 23.
    const Case cases[] = {
        {effGetEffectName, 0, 31, "Pelmora Test Gain, a fixture mo"},
        {effGetVendorString, 0, 63, "Pelmora test fixtures: built only for the end-to-end tests of t"},
        {effGetProductString, 0, 63, "Pelmora test fixtures Pelmora Test Gain, a fixture module for t"},
        {effGetProgramName, 0, 23, "Unity"},
        {effGetProgramNameIndexed, 1, 23, "Quiet and leaning to th"},
        {effGetParamName, 0, 7, "Gain"},
        {effGetParamName, 1, 7, "Balance"},
        {effGetParamLabel, 0, 7, "dB"},
        {effGetParamDisplay, 0, 7, "0.00"},
        {effGetParamDisplay, 1, 7, "0.0% ri"},
        // Host indexes outside the ranges give empty texts.
        {effGetParamName, 2, 7, ""},
        {effGetParamName, -1, 7, ""},
        {effGetParamDisplay, INT32_MAX, 7, ""},
        {effGetParamLabel, INT32_MIN, 7, ""},
        {effGetProgramNameIndexed, 2, 23, ""},
        {effGetProgramNameIndexed, -1, 23, ""},
    };
    auto p = makePlugin();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.opcode) + " / " + std::to_string(c.index));
        uint8_t buffer[300];
        std::memset(buffer, kCanary, sizeof buffer);
        intptr_t result = p->dispatch(c.opcode, c.index, 0, buffer);
        EXPECT_STREQ(reinterpret_cast<char*>(buffer), c.text);
        EXPECT_EQ(buffer[c.limit], 0);
        // Stricter than termination: the rest of the field must be zeros as well. For "Unity" with
        // limit 23 that is bytes 5 to 23.
        for (int32_t i = (int32_t)std::strlen(c.text); i <= c.limit; ++i)
            EXPECT_EQ(buffer[i], 0) << "padding at " << i;
        // From here on the canary must survive, which shows that the module's longer text went to
        // a buffer other than the host's.
        for (size_t i = (size_t)c.limit + 1; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], kCanary) << "written past the limit at " << i;
        if (c.opcode == effGetProgramNameIndexed) {
            // Only this getter's result tells a valid index from an invalid one, so the others'
            // results are not compared.
            EXPECT_EQ(result, c.text[0] ? 1 : 0);
        }
        // No buffer at all is no crash.
        EXPECT_EQ(p->dispatch(c.opcode, c.index, 0, nullptr), 0);
    }
}

TEST(VstTexts, HostTextsAreReadWithABound)
{
    auto p = makePlugin();
    // A program name longer than the interface allows keeps its first 23 characters.
    std::string longName(500, 'n');
    // Replaces five letters by five, so the length stays 500 and the kept name is "Long " with 18
    // times n.
    longName.replace(0, 5, "Long ");
    p->dispatch(effSetProgramName, 0, 0, longName.data());
    EXPECT_EQ(p->programName(), longName.substr(0, 23));
    // A null name is ignored: the name set before must still be there.
    p->dispatch(effSetProgramName, 0, 0, nullptr);
    EXPECT_EQ(p->programName(), longName.substr(0, 23));

    struct CanDo {
        std::string text;
        intptr_t answer;
    };
    // The zeros are near misses: one letter short, another case, and a known text with 600 letters
    // behind it, which a comparison of the beginning alone would accept.
    const CanDo canDos[] = {{"hasCockosExtensions", (int32_t)0xBEEF0000},
                            {"receiveVstMidiEvent", 1},
                            {"receiveVstTimeInfo", 1},
                            {"receiveVstEvents", 0},
                            {"receiveVstTimeInf", 0},
                            {"ReceiveVstTimeInfo", 0},
                            {std::string("receiveVstTimeInfo") + std::string(600, 'x'), 0},
                            {"", 0}};
    for (const CanDo& c : canDos) {
        // A copy, because the dispatcher takes a writable pointer and the table is const.
        std::string text = c.text;
        EXPECT_EQ(p->dispatch(effCanDo, 0, 0, text.data()), c.answer) << c.text;
    }
    EXPECT_EQ(p->dispatch(effCanDo, 0, 0, nullptr), 0);
}

TEST(VstTexts, VendorSpecificDisplayTextAndEditorWheel)
{
    auto p = makePlugin();
    char text[64];
    std::memset(text, kCanary, sizeof text);
    // Index 7 asks for the text of a value: -48 + 60 * 0.5 = -18 dB.
    EXPECT_EQ(p->dispatch(effVendorSpecific, 7, 0, text, 0.5f), 0xBEEF);
    EXPECT_STREQ(text, "-18.00");
    // Seven characters and a zero fill bytes 0 to 7, so byte 8 is the first that must not change.
    EXPECT_EQ((uint8_t)text[8], kCanary);
    EXPECT_EQ(p->paramDisplay(0), "0.00"); // the parameter itself is unchanged
    std::memset(text, kCanary, sizeof text);
    // Parameter 5 does not exist; the call still counts as handled but gives an empty text.
    EXPECT_EQ(p->dispatch(effVendorSpecific, 7, 5, text, 0.5f), 0xBEEF);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(p->dispatch(effVendorSpecific, 7, 0, nullptr, 0.5f), 0);
    EXPECT_EQ(p->dispatch(effVendorSpecific, 12345, 0, text, 0.5f), 0);

    // The editor's wheel turns the gain as one edit gesture, reported to the
    // host as automation.
    float before = p->getParameter(0);
    // Any negative distance is one step of 0.125 down, here from 0.8 to 0.675.
    EXPECT_EQ(p->dispatch(effVendorSpecific, vstFourCC("stCA"), vstFourCC("Whee"), nullptr, -1.0f), 1);
    EXPECT_FLOAT_EQ(p->getParameter(0), before - 0.125f);
    const HostRecord& calls = p->record();
    ASSERT_EQ(calls.automation.size(), 1u);
    EXPECT_EQ(calls.automation[0].index, 0);
    EXPECT_FLOAT_EQ(calls.automation[0].value, before - 0.125f);
    // The start and the end of the gesture, in this order; without the pair a host could not tell
    // where the edit ends.
    EXPECT_EQ(calls.edits, (std::vector<std::pair<int32_t, bool>>{{0, true}, {0, false}}));

    // The editor rectangle follows a window-size request.
    ERect* rect = nullptr;
    EXPECT_EQ(p->dispatch(effEditGetRect, 0, 0, &rect), 1);
    ASSERT_TRUE(rect);
    EXPECT_EQ(rect->bottom, 240);
    EXPECT_EQ(rect->right, 480);
    // Makes the module change its rectangle and ask the host for a window of 600 by 300. The
    // result 1 is the host's consent passed on.
    EXPECT_EQ(vendorTest(*p, "size"), 1);
    EXPECT_EQ(calls.windowSizes, (std::vector<std::pair<int32_t, int32_t>>{{600, 300}}));
    EXPECT_EQ(p->dispatch(effEditGetRect, 0, 0, &rect), 1);
    EXPECT_EQ(rect->top, 0);
    EXPECT_EQ(rect->left, 0);
    EXPECT_EQ(rect->bottom, 300);
    EXPECT_EQ(rect->right, 600);
    // With no place for the pointer the call must fail instead of writing.
    EXPECT_EQ(p->dispatch(effEditGetRect, 0, 0, nullptr), 0);
}

TEST(VstParameters, IndexesAndValuesFromTheHostAreChecked)
{
    auto p = makePlugin();
    p->setParameter(0, 0.25f);
    EXPECT_FLOAT_EQ(p->getParameter(0), 0.25f);
    // A NaN has no nearest valid value, so it is dropped and 0.25 stays, while values beyond the
    // range, infinity included, are clamped to its ends.
    p->setParameter(0, std::nanf(""));
    EXPECT_FLOAT_EQ(p->getParameter(0), 0.25f);
    p->setParameter(0, 1.5f);
    EXPECT_FLOAT_EQ(p->getParameter(0), 1.0f);
    EXPECT_EQ(p->paramDisplay(0), "12.00");
    p->setParameter(0, -INFINITY);
    EXPECT_FLOAT_EQ(p->getParameter(0), 0.0f);
    // The first two are the nearest indexes outside 0..1, the others the extremes of the type.
    for (int32_t bad : {-1, 2, INT32_MAX, INT32_MIN}) {
        p->setParameter(bad, 0.5f);
        EXPECT_EQ(p->getParameter(bad), 0.0f);
        EXPECT_EQ(p->dispatch(effCanBeAutomated, bad), 0);
        EXPECT_EQ(p->dispatch(effString2Parameter, bad, 0, nullptr), 0);
    }
    EXPECT_EQ(p->dispatch(effCanBeAutomated, 1), 1);
    // The second parameter still has its default, so no write with a bad index landed on a
    // neighbour.
    EXPECT_FLOAT_EQ(p->getParameter(1), 0.5f);
}

TEST(VstPrograms, HostIndexesOutsideTheBankChangeNothing)
{
    auto p = makePlugin();
    p->dispatch(effSetProgram, 0, 1);
    EXPECT_EQ(p->dispatch(effGetProgram), 1);
    EXPECT_EQ(p->programName(), "Quiet and leaning to th");
    EXPECT_FLOAT_EQ(p->getParameter(0), 0.5f);
    EXPECT_EQ(p->record().displayUpdates, 1); // the host is asked to re-read, not sent automation
    EXPECT_TRUE(p->record().automation.empty());
    // The low 32 bits of 1 << 40 are zero: an index narrowed before the check would pass as
    // program 0 and switch the bank.
    for (intptr_t bad : {(intptr_t)-1, (intptr_t)2, (intptr_t)1 << 40, (intptr_t)INT32_MIN}) {
        p->dispatch(effSetProgram, 0, bad);
        EXPECT_EQ(p->dispatch(effGetProgram), 1);
    }
    // Still the one update from the valid change; a refused index must not make the host re-read.
    EXPECT_EQ(p->record().displayUpdates, 1);
}

TEST(VstChunks, BankAndProgramChunksRoundTripBitExact)
{
    auto a = makePlugin();
    // Works on the second program so that the bank chunk has a current program other than the
    // default to carry over.
    a->dispatch(effSetProgram, 0, 1);
    a->setParameter(0, 0.3f);
    a->setParameter(1, 0.9f);
    std::string name = "Renamed";
    a->dispatch(effSetProgramName, 0, 0, name.data());
    for (bool isPreset : {false, true}) {
        SCOPED_TRACE(isPreset ? "program chunk" : "bank chunk");
        std::vector<uint8_t> chunk = a->getChunk(isPreset);
        ASSERT_FALSE(chunk.empty());
        auto b = makePlugin();
        // A bank chunk brings its own selection, but a program chunk goes into whichever program
        // is current, so the matching one is chosen first.
        if (isPreset)
            b->dispatch(effSetProgram, 0, 1);
        ASSERT_TRUE(b->setChunk(chunk, isPreset));
        // Compares all bytes, so the names, the float64 values and for a bank the selection must
        // come back exactly.
        EXPECT_EQ(b->getChunk(isPreset), chunk);
        EXPECT_EQ(b->programName(), "Renamed");
        EXPECT_FLOAT_EQ(b->getParameter(0), 0.3f);
        EXPECT_FLOAT_EQ(b->getParameter(1), 0.9f);
    }
}

TEST(VstChunks, TheChunkStaysTheModulesUntilTheNextRequest)
{
    auto p = makePlugin();
    void* data = nullptr;
    intptr_t size = p->dispatch(effGetChunk, 0, 0, &data);
    ASSERT_GT(size, 0);
    // The reference has to be a copy, since data points into the module's own memory.
    std::vector<uint8_t> copy(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    // Other calls leave the handed-out memory alone.
    p->setParameter(0, 0.1f);
    // The temporary vector lives until the end of the statement, long enough for the call to write
    // into it.
    p->dispatch(effGetProgramName, 0, 0, std::vector<char>(64).data());
    EXPECT_EQ(std::memcmp(data, copy.data(), copy.size()), 0);
    // No place to put the pointer: nothing is handed out.
    EXPECT_EQ(p->dispatch(effGetChunk, 0, 0, nullptr), 0);
}

TEST(VstChunks, BadChunksAreRefusedAndChangeNothing)
{
    auto p = makePlugin();
    // Leaves the start state: with another program selected and a changed value, a partly applied
    // chunk would show in the final comparison.
    p->dispatch(effSetProgram, 0, 1);
    p->setParameter(0, 0.42f);
    const std::vector<uint8_t> good = p->getChunk(false);
    const std::vector<uint8_t> goodPreset = p->getChunk(true);

    std::vector<std::vector<uint8_t>> bad;
    bad.push_back(std::vector<uint8_t>(good.begin(), good.end() - 1)); // truncated
    // Only the magic and the version, so the size test has to stop it before the other fields are
    // read.
    bad.push_back(std::vector<uint8_t>(good.begin(), good.begin() + 8));
    auto longer = good;
    longer.push_back(0);
    bad.push_back(longer);
    auto flipped = good;
    flipped[0] ^= 0x01; // magic
    bad.push_back(flipped);
    auto program = good;
    // Byte 8 starts the bank's current program; 7 lies outside 0..1.
    program[8] = 7; // current program out of range
    bad.push_back(program);
    auto nan = good;
    double v = std::nan("");
    // The header takes 16 bytes and the name 64, so byte 80 starts the first program's gain.
    std::memcpy(&nan[16 + 64], &v, 8); // a value that is not a number
    bad.push_back(nan);
    auto unterminated = good;
    std::memset(&unterminated[16], 'x', 64); // a name without its zero
    bad.push_back(unterminated);
    for (const auto& chunk : bad) {
        // Each bad bank is also offered as a program chunk, which fails on the size alone: that
        // form has 88 bytes.
        EXPECT_FALSE(p->setChunk(chunk, false));
        EXPECT_FALSE(p->setChunk(chunk, true));
    }
    // A forged length larger than the bytes behind the pointer's valid part:
    // the host hands more bytes than the chunk has (still inside its buffer).
    std::vector<uint8_t> padded = good;
    padded.resize(good.size() + 4096);
    // The first 176 bytes are a valid bank, so only the comparison with the exact size refuses
    // this.
    EXPECT_EQ(p->dispatch(effSetChunk, 0, (intptr_t)padded.size(), padded.data()), 0);
    // Negative sizes never reach the module; an empty chunk is the
    // plug-in's to judge, and this one has no empty state.
    EXPECT_EQ(p->dispatch(effSetChunk, 0, 0, padded.data()), 0);
    EXPECT_EQ(p->dispatch(effSetChunk, 0, -5, padded.data()), 0);
    EXPECT_EQ(p->dispatch(effSetChunk, 0, (intptr_t)1 << 40, padded.data()), 0);
    EXPECT_EQ(p->dispatch(effSetChunk, 0, 100, nullptr), 0);

    // After all refusals both chunks must match byte for byte, which covers the values, the names
    // and the selection.
    EXPECT_EQ(p->getChunk(false), good);
    EXPECT_EQ(p->getChunk(true), goodPreset);
    EXPECT_EQ(p->record().displayUpdates, 1); // only the program change asked for a refresh

    // Random, truncated and bit-flipped chunks: refused or taken whole.
    std::mt19937 random(14);
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> chunk = good;
        switch (round % 3) {
        case 0:
            // A length of 1 to 352 bytes, up to twice that of a bank, filled with random bytes.
            chunk.resize(random() % (good.size() * 2) + 1);
            for (auto& b : chunk)
                b = (uint8_t)random();
            break;
        case 1:
            // Cuts to 1..176 bytes; at 176 nothing is cut and the chunk is a valid bank.
            chunk.resize(random() % good.size() + 1);
            break;
        default:
            // Flips one bit. Some of these chunks are rightly accepted, for example when the
            // lowest bit of a value changes.
            chunk[random() % chunk.size()] ^= (uint8_t)(1u << (random() % 8));
            break;
        }
        bool isPreset = random() % 2;
        // Taken anew in every round, because an accepted chunk changes the state that the next
        // refusal must preserve.
        std::vector<uint8_t> before = p->getChunk(false);
        if (!p->setChunk(chunk, isPreset)) {
            ASSERT_EQ(p->getChunk(false), before);
        }
    }
}

TEST(VstChannels, SpeakerArrangementsAndPrecision)
{
    auto p = makePlugin();
    EXPECT_TRUE(p->offerChannels(2));
    VstSpeakerArrangement* in = nullptr;
    VstSpeakerArrangement* out = nullptr;
    // This opcode carries two pointers: the input's in the value argument, the output's in ptr.
    ASSERT_EQ(p->dispatch(effGetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&in), &out), 1);
    ASSERT_TRUE(in && out);
    EXPECT_EQ(in->numChannels, 2);
    EXPECT_EQ(in->type, kSpeakerArrStereo);
    EXPECT_STREQ(in->speakers[1].name, "2");
    EXPECT_EQ(out->numChannels, 2);
    EXPECT_EQ(p->dispatch(effGetSpeakerArrangement, 0, 0, &out), 0);

    // Arrangements the module refuses, and records no host should send.
    VstSpeakerArrangement eight{}, negative{};
    eight.numChannels = 8;
    negative.numChannels = -3;
    EXPECT_EQ(p->dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&eight), &eight), 1);
    // A count of -3 passes the module's upper limit, but it can never be equal to the 8 on the
    // other side.
    EXPECT_EQ(p->dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&negative), &eight), 0);
    EXPECT_EQ(p->dispatch(effSetSpeakerArrangement, 0, 0, &eight), 0);
    EXPECT_EQ(p->dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&eight), nullptr), 0);
    EXPECT_FALSE(p->offerChannels(9));

    for (intptr_t precision : {(intptr_t)1, (intptr_t)0})
        EXPECT_EQ(p->dispatch(effSetProcessPrecision, 0, precision), 1);
    // Puts the precision at a known 1, so the refused calls below would show if they changed it.
    EXPECT_EQ(p->dispatch(effSetProcessPrecision, 0, 1), 1);
    EXPECT_EQ(vendorTest(*p, "prec"), 1);
    EXPECT_EQ(p->dispatch(effSetProcessPrecision, 0, 2), 0);
    // Narrowed to 32 bits this would be 0, a valid precision; it has to be refused before that.
    EXPECT_EQ(p->dispatch(effSetProcessPrecision, 0, (intptr_t)1 << 32), 0);
    EXPECT_EQ(vendorTest(*p, "prec"), 1);
}

TEST(VstEvents, MidiEventsAreCountedAndBadListsIgnored)
{
    auto p = makePlugin();
    VstMidiEvent notes[2] = {};
    for (auto& n : notes) {
        n.type = kVstMidiType;
        n.byteSize = sizeof n;
        n.midiData[0] = (char)0x90;
    }
    VstMidiSysexEvent sysex{};
    sysex.type = kVstSysExType;
    // Has the leading fields of VstEvents but room for four pointers, so the list can be built on
    // the stack.
    struct {
        int32_t numEvents;
        intptr_t reserved;
        VstEvent* events[4];
    } list{4, 0,
           {reinterpret_cast<VstEvent*>(&notes[0]), reinterpret_cast<VstEvent*>(&sysex), nullptr,
            reinterpret_cast<VstEvent*>(&notes[1])}};
    EXPECT_EQ(p->dispatch(effProcessEvents, 0, 0, &list), 1);
    // Of the note, the sysex event, the null entry and the second note, only the two notes count.
    EXPECT_EQ(vendorTest(*p, "midi"), 2);
    list.numEvents = -1;
    // The module itself would answer 1 for a negative count, as its loop would not run; the 0
    // shows that the bases stop the list first.
    EXPECT_EQ(p->dispatch(effProcessEvents, 0, 0, &list), 0);
    EXPECT_EQ(p->dispatch(effProcessEvents, 0, 0, nullptr), 0);
    EXPECT_EQ(vendorTest(*p, "midi"), 2);
}

// Each entry point has its own sample type; any block size, a frame count of
// 0 or 1 and null buffers work.
TEST(VstProcessing, BlockSizesPrecisionAndNullBuffers)
{
    AudioData input = signal("noise", 2, 9000);
    AudioData reference = renderMemory(input, {});
    // One frame at a time, then two sizes that are no multiple of the 64-frame delay line, so its
    // position wraps within a block.
    for (int32_t block : {1, 513, 4097}) {
        RenderSetup setup;
        setup.block = block;
        // Exact equality is possible because the module smooths per frame and not per block.
        EXPECT_EQ(renderMemory(input, setup).channels, reference.channels) << "float, block " << block;
        setup.useDouble = true;
        AudioData doubles = renderMemory(input, setup);
        // Doubles skip the rounding to float, so they are compared with a tolerance, and at every
        // 97th frame only to keep the test quick.
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < doubles.channels[c].size(); i += 97)
                ASSERT_NEAR(doubles.channels[c][i], reference.channels[c][i], 1e-6) << "double, block " << block;
    }
    // The latency is the module's delay line: the output is the input, later.
    for (size_t i = kLatency; i < 9000; i += 101)
        ASSERT_NEAR(reference.channels[0][i], input.channels[0][i - kLatency], 1e-6);

    auto p = makePlugin();
    p->resume();
    // The outputs start at 5, a value the module would not produce from this input, so untouched
    // frames can be recognised.
    std::vector<float> in(600, 1.0f), out0(600, 5.0f), out1(600, 5.0f);
    // No arrangement was offered, so all eight channels are active and both arrays need eight
    // entries, null or not.
    float* ins[8] = {in.data(), nullptr, in.data(), nullptr, nullptr, nullptr, nullptr, nullptr};
    float* outs[8] = {out0.data(), nullptr, out1.data(), nullptr, nullptr, nullptr, nullptr, nullptr};
    p->process(ins, outs, 0);
    EXPECT_EQ(out0[0], 5.0f);
    // A negative frame count must write nothing, just like the 0 before it.
    p->process(ins, outs, -7);
    EXPECT_EQ(out0[0], 5.0f);
    p->process(ins, outs, 600);
    EXPECT_EQ(out0[0], 0.0f); // the delay line starts silent
    EXPECT_NEAR(out0[kLatency + 300], 1.0f, 1e-5);
    EXPECT_NEAR(out1[kLatency + 300], 1.0f, 1e-5);
    // run() indexes both arrays without a test, so the bases have to deal with a missing array
    // before the module sees it.
    p->effect()->processReplacing(p->effect(), nullptr, nullptr, 600);
    p->effect()->processDoubleReplacing(p->effect(), nullptr, nullptr, 1);
    std::vector<double> d(1, 0.5);
    // Input and output share one buffer here, and the seven entries not listed are null.
    double* dins[8] = {d.data()};
    double* douts[8] = {d.data()};
    p->process(dins, douts, 1);
    p->suspend();
}

// Automation is applied at its exact frame: the output does not depend on the
// host block size, and moving an event by one frame changes it.
TEST(VstProcessing, AutomationIsSampleAccurateForAnyBlockSize)
{
    AudioData input = signal("noise", 2, 20000);
    // Frame, parameter, value. Two events share frame 3001 on different parameters, and the last
    // one falls on the final frame of the input.
    std::vector<AutomationEvent> automation = {
        {0, 0, 0.2f}, {777, 0, 0.9f}, {3001, 1, 0.1f}, {3001, 0, 0.6f}, {12345, 1, 0.95f}, {19999, 0, 0.0f}};
    RenderSetup setup;
    setup.automation = automation;
    std::unique_ptr<VstPlugin> plugin;
    // Hands back the plug-in as well, so its mismatch count and the host's record can be read
    // after the render.
    AudioData reference = renderMemory(input, setup, &plugin);
    EXPECT_EQ(vendorTest(*plugin, "time"), 0); // the host's position follows every cut
    EXPECT_GT(plugin->record().timeRequests, 0);
    EXPECT_EQ(plugin->record().lastTimeFilter, kVstTempoValid);
    for (int32_t block : {1, 64, 500, 513, 4097}) {
        // Blocks of one frame, of exactly the delay length and of odd sizes put the events at
        // different places within a block.
        setup.block = block;
        EXPECT_EQ(renderMemory(input, setup, &plugin).channels, reference.channels) << "block " << block;
        EXPECT_EQ(vendorTest(*plugin, "time"), 0);
    }
    setup.block = 512;
    // Moves one event from frame 777 to 778. Block sizes were shown not to matter, so a difference
    // can only come from the event.
    setup.automation[1].frame = 778;
    EXPECT_NE(renderMemory(input, setup).channels, reference.channels);
}

TEST(VstProcessing, ReportedLatencyIsTheMeasuredDelay)
{
    AudioData impulse = signal("impulse", 1, 1000);
    for (bool compensate : {false, true}) {
        RenderSetup setup;
        setup.compensate = compensate;
        AudioData out = renderMemory(impulse, setup);
        const auto& c = out.channels[0];
        // The index of the largest magnitude; the sign is ignored so that an inverted impulse
        // would be found as well.
        size_t peak = (size_t)(std::max_element(c.begin(), c.end(), [](double a, double b) {
                                   return std::fabs(a) < std::fabs(b);
                               }) - c.begin());
        // Without compensation the peak sits 64 frames late; with it the host removes the reported
        // latency and the peak is back at frame 0.
        EXPECT_EQ(peak, compensate ? 0u : (size_t)kLatency);
    }
}

TEST(VstInstances, ManyInstancesOpenAndCloseCleanly)
{
    std::vector<std::unique_ptr<VstPlugin>> open;
    for (int i = 0; i < 16; ++i) {
        open.push_back(makePlugin());
        // Each instance gets its own value, so state shared between them would show in the loop
        // below. Sixteenths are exact in a float.
        open.back()->setParameter(0, (float)i / 16.0f);
    }
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(open[(size_t)i]->getParameter(0), (float)i / 16.0f);
    open.clear();
    // Repeats the whole life of an instance, since what a single open and close leaves behind may
    // go unnoticed.
    for (int i = 0; i < 1000; ++i) {
        auto p = makePlugin();
        p->resume();
        p->suspend();
    }
}

// Random opcodes, indexes and values never crash the bases (pointers always
// point at a zeroed buffer large enough for any record).
TEST(VstDispatcher, RandomCallsAreSafe)
{
    auto p = makePlugin();
    // Modifier keys arrive as a float: values no byte can hold are no modifier.
    for (float opt : {std::nanf(""), 1e10f, -1.0f, INFINITY})
        EXPECT_EQ(p->dispatch(effEditKeyDown, 'a', 65, nullptr, opt), 0);
    std::mt19937_64 random(1414);
    std::vector<uint8_t> buffer(16384);
    for (int i = 0; i < 50000; ++i) {
        int32_t opcode = (int32_t)(random() % 90);
        // Closing would end the instance that the rest of the loop and p itself still use.
        if (opcode == effClose)
            continue;
        // Cleared every round, because an earlier call may have written bytes that the next opcode
        // would read as pointers or counts.
        std::fill(buffer.begin(), buffer.end(), 0);
        // Half the indexes lie in -2..9, close to the valid ranges, where off-by-one errors show;
        // the others are spread over all 32 bits.
        int32_t index = (int32_t)((random() % 2) ? random() % 12 - 2 : (int64_t)random());
        intptr_t value = (random() % 2) ? (intptr_t)(random() % 9000) - 10 : (intptr_t)random();
        // These two opcodes read value as a pointer, so it gets the zeroed second half of the
        // buffer instead of a random number.
        if (opcode == effSetSpeakerArrangement || opcode == effGetSpeakerArrangement)
            value = reinterpret_cast<intptr_t>(buffer.data() + 8192);
        if (opcode == effVendorSpecific && index == vstFourCC("PTst"))
            continue;
        // One call in four passes a NaN, the others 0 to 9.99.
        float opt = (random() % 4) ? (float)(random() % 1000) / 100.0f : std::nanf("");
        void* ptr = (random() % 8) ? buffer.data() : nullptr;
        p->dispatch(opcode, index, value, ptr, opt);
    }
    // Still a working instance.
    EXPECT_EQ(p->effectName(), "Pelmora Test Gain, a fixture mo");
    // Whatever was selected or loaded on the way, the current program must not lie past the second
    // one.
    EXPECT_LE(p->dispatch(effGetProgram), 1);
}

} // namespace
