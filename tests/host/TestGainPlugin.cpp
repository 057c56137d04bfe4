// A small VST 2.4 module built only for the tests of the plug-in bases and of
// the command-line host: an 8-in / 8-out gain with a balance, a fixed latency
// of 64 frames, two programs, bank and program chunks and a window-less editor.
// Its texts are deliberately longer than the interface's limits, so that the
// tests see the bases cut them. Test-only queries answer through
// vendorSpecific with the index 'PTst'.

#include "Audio/VST/AudioEffectX.h"
#include "Platform/CFPGuard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace tmb;

namespace {

// Sizes the gain and delay arrays and caps the speaker arrangements. The initialiser of delay
// lists eight vectors by hand, so a larger count needs more entries there, or run() would index
// empty lines.
constexpr int32_t kChannels = 8;
// Both the length of every delay line and the delay announced to the host; the two must stay
// equal.
constexpr int32_t kLatency = 64;
constexpr int32_t kParamCount = 2;
constexpr int32_t kProgramCount = 2;
// Each frame closes 1/64 of the remaining gap, so about 37 % of a gain change is still to come
// after 64 frames.
constexpr double kSmoothing = 1.0 / 64.0; // per-frame step of the gain follower

// These values are the host's parameter numbers, the indexes into Program::values and the order of
// the values in a chunk, so reordering them breaks saved chunks.
enum : int32_t { kGain, kBalance };

// Names are kept longer than the host may see them, so that the bases cut them.
constexpr int32_t kNameBytes = 64;

// Plain data, copied whole when a display text is made and when a chunk is taken. The values are
// normalised to 0..1 and the name must hold a zero, because the getters use strcpy.
struct Program {
    char name[kNameBytes];
    double values[kParamCount];
};

// Chunk layout, little-endian: magic, version, then for a bank the current
// program, the program count and every program; for a program chunk one program.
// A program is its name (64 bytes, zero-terminated) and two float64 values.
constexpr int32_t kBankMagic = vstFourCC("PTGb");
// Differs from the bank's magic, so one kind of chunk is not taken for the other.
constexpr int32_t kPresetMagic = vstFourCC("PTGp");
constexpr int32_t kChunkVersion = 1;
// 64 + 8 * 2 = 80 bytes, which makes a program chunk 8 + 80 = 88 bytes and a bank 16 + 2 * 80 =
// 176.
constexpr size_t kProgramBytes = kNameBytes + 8 * kParamCount;

// Maps 0..1 linearly to -48..+12 dB and then to a factor: 0.8 gives 0 dB and 1.0, 0.5 gives -18 dB
// and about 0.126. The lowest setting is still about 0.004, not silence.
double gainOf(double normalised)
{
    return std::pow(10.0, (-48.0 + 60.0 * normalised) / 20.0);
}

// Keeps the window handle and a rectangle but draws nothing. onWheel is defined after TestGain
// because it needs that complete type.
class TestGainEditor : public AEffEditor {
public:
    explicit TestGainEditor(AudioEffect* effect) : AEffEditor(effect) {}

    // Hands out the address of the member, so a caller that kept the pointer sees later size
    // changes; it stays valid as long as the editor lives.
    bool getRect(ERect** out) override
    {
        *out = &rect;
        return true;
    }
    bool open(void* window) override
    {
        systemWindow = window;
        return true;
    }
    void idle() override { ++idles; }
    bool onWheel(float distance) override;

    // Top, left, bottom, right: 240 high and 480 wide.
    ERect rect{0, 0, 240, 480};
    int32_t idles = 0;
};

class TestGain : public AudioEffectX {
public:
    explicit TestGain(audioMasterCallback host) : AudioEffectX(host, kProgramCount, kParamCount)
    {
        setUniqueID(vstFourCC("PTgn"));
        setNumInputs(kChannels);
        setNumOutputs(kChannels);
        canProcessReplacing();
        canDoubleReplacing();
        programsAreChunks();
        setInitialDelay(kLatency);
        std::snprintf(programs[0].name, sizeof programs[0].name, "Unity");
        programs[0].values[kGain] = 0.8; // 0 dB
        programs[0].values[kBalance] = 0.5;
        std::snprintf(programs[1].name, sizeof programs[1].name, "Quiet and leaning to the right");
        programs[1].values[kGain] = 0.5; // -18 dB
        programs[1].values[kBalance] = 0.75;
        setEditor(new TestGainEditor(this));
        // Must follow the filling of the programs, whose values it reads. Without it the followers
        // would start at zero and fade in if processing came before the first resume.
        snapGains();
    }

    intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override
    {
        CFPGuard guard;
        return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
    }

    // The host's texts, asked for once at open.
    void open() override
    {
        // Both texts are only stored here; vendorSpecific reports their lengths through 'hven' and
        // 'hpro'.
        getHostVendorString(hostVendor);
        getHostProductString(hostProduct);
    }

    // --- processing

    void resume() override
    {
        // Clears what was left in the lines, so the first 64 frames after a resume are silent.
        for (auto& line : delay)
            std::fill(line.begin(), line.end(), 0.0);
        delayPos = 0;
        // checkTime compares this with the host's position, so the host has to count from 0 again
        // after each resume.
        framesSinceResume = 0;
        // An accepted arrangement takes effect here and not at once: after a stereo one, run()
        // goes on with the old count until the next resume.
        activeChannels = keptIn ? keptIn->numChannels : kChannels;
        // Jumps to the current targets, so no glide from the gains of the previous run is heard.
        snapGains();
        setInitialDelay(kLatency);
    }

    void processReplacing(float** inputs, float** outputs, int32_t frames) override { run(inputs, outputs, frames); }
    // Shares delay lines and gains with the float version; both keep their state in double.
    void processDoubleReplacing(double** inputs, double** outputs, int32_t frames) override
    {
        run(inputs, outputs, frames);
    }

    // --- parameters

    void setParameter(int32_t index, float value) override { current().values[index] = value; }
    float getParameter(int32_t index) override { return (float)current().values[index]; }
    void getParameterName(int32_t index, char* text) override
    {
        // Copies without a bound, so text has to be a scratch buffer: "Balancer" takes nine bytes
        // with its zero, more than the seven characters and a zero the host gets.
        std::strcpy(text, index == kGain ? "Gain" : "Balancer"); // the second is cut to "Balance"
    }
    void getParameterLabel(int32_t index, char* text) override { std::strcpy(text, index == kGain ? "dB" : ""); }
    void getParameterDisplay(int32_t index, char* text) override
    {
        // Gain 0.5 reads "-18.00". Balance 0.75 reads "50.0% right of centre" and 0.25 gives
        // -50.0%, as the wording does not change for the left side.
        double v = current().values[index];
        if (index == kGain)
            std::snprintf(text, kScratchTextLen, "%.2f", -48.0 + 60.0 * v);
        else
            std::snprintf(text, kScratchTextLen, "%.1f%% right of centre", 100.0 * (v - 0.5) * 2.0);
    }

    // --- programs

    void setProgram(int32_t program) override
    {
        // Takes the index unchecked, so it must be in range on arrival. The gains are not snapped:
        // run() glides to the new program's targets.
        curProgram = program;
        updateDisplay();
    }
    // Cuts at 63 characters and always writes a zero, which keeps the name fit for strcpy and for
    // getProgram.
    void setProgramName(char* name) override { std::snprintf(current().name, sizeof current().name, "%s", name); }
    void getProgramName(char* name) override { std::strcpy(name, current().name); }
    bool getProgramNameIndexed(int32_t, int32_t index, char* text) override
    {
        std::strcpy(text, programs[index].name);
        return true;
    }

    // --- chunks

    int32_t getChunk(void** data, bool isPreset) override
    {
        // The bytes live in a member so that the pointer handed out outlives this call; the next
        // request overwrites them.
        chunk.clear();
        if (isPreset) {
            putInt(kPresetMagic);
            putInt(kChunkVersion);
            putProgram(current());
        } else {
            putInt(kBankMagic);
            putInt(kChunkVersion);
            putInt(curProgram);
            putInt(kProgramCount);
            for (const Program& p : programs)
                putProgram(p);
        }
        *data = chunk.data();
        return (int32_t)chunk.size();
    }

    // Checks and decodes everything into locals before it assigns, so a refused chunk leaves
    // programs, selection and display alone.
    int32_t setChunk(void* data, int32_t size, bool isPreset) override
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        size_t expected = isPreset ? 8 + kProgramBytes : 16 + kProgramCount * kProgramBytes;
        // The exact size is tested first, so the header is not read from a chunk that is too
        // short. A negative size becomes a huge size_t and fails here too.
        if ((size_t)size != expected || getInt(bytes) != (isPreset ? kPresetMagic : kBankMagic) ||
            getInt(bytes + 4) != kChunkVersion)
            return 0;
        if (isPreset) {
            Program p;
            if (!getProgram(bytes + 8, p))
                return 0;
            current() = p;
        } else {
            int32_t program = getInt(bytes + 8);
            if (program < 0 || program >= kProgramCount || getInt(bytes + 12) != kProgramCount)
                return 0;
            // Both programs are read before either is copied; a bad second one must not leave the
            // first replaced.
            Program read[kProgramCount];
            for (int32_t i = 0; i < kProgramCount; ++i)
                if (!getProgram(bytes + 16 + i * kProgramBytes, read[i]))
                    return 0;
            std::copy(read, read + kProgramCount, programs);
            curProgram = program;
        }
        updateDisplay();
        return 1;
    }

    // --- names, host extensions

    bool getEffectName(char* name) override
    {
        std::strcpy(name, "Pelmora Test Gain, a fixture module for the host tests");
        return true;
    }
    bool getVendorString(char* text) override
    {
        std::strcpy(text, "Pelmora test fixtures: built only for the end-to-end tests of the plug-in bases");
        return true;
    }
    bool getProductString(char* text) override
    {
        std::strcpy(text, "Pelmora test fixtures Pelmora Test Gain, a fixture module for the host tests");
        return true;
    }
    int32_t getVendorVersion() override { return 0x10A00; }
    int32_t getPlugCategory() override { return kPlugCategEffect; }

    int32_t canDo(char* text) override
    {
        // The constant does not fit a signed 32-bit integer, so the cast yields a negative number,
        // which callers see sign-extended in the wider result.
        if (!std::strcmp(text, "hasCockosExtensions"))
            return (int32_t)0xBEEF0000;
        if (!std::strcmp(text, "receiveVstMidiEvent") || !std::strcmp(text, "receiveVstTimeInfo"))
            return 1;
        return 0;
    }

    // Serves the display text for a value, the mouse wheel and the test queries; 0 is the answer
    // to anything else.
    intptr_t vendorSpecific(int32_t index, intptr_t value, void* ptr, float opt) override
    {
        if (index == 7) { // display text for a value, without changing the parameter
            if (!ptr)
                return 0;
            char text[kScratchTextLen] = {};
            // For an index that is no parameter the text stays empty, but the call still counts as
            // handled.
            if (isParamIndex(value)) {
                // getParameterDisplay reads the stored value, so the wanted one is put in place
                // for the call and the program is then restored: 0.5 for the gain gives "-18.00"
                // while the parameter stays at 0.8.
                Program saved = current();
                current().values[value] = std::clamp((double)opt, 0.0, 1.0);
                getParameterDisplay((int32_t)value, text);
                current() = saved;
            }
            copyHostText(static_cast<char*>(ptr), text, kVstMaxParamStrLen - 1);
            return 0xBEEF;
        }
        if ((index == vstFourCC("stCA") || index == vstFourCC("stCa")) && value == vstFourCC("Whee"))
            return editor && editor->onWheel(opt) ? 1 : 0;
        if (index == vstFourCC("PTst")) {
            if (value == vstFourCC("time"))
                return timeMismatches;
            if (value == vstFourCC("midi"))
                return midiEvents;
            if (value == vstFourCC("hven"))
                return (intptr_t)std::strlen(hostVendor);
            if (value == vstFourCC("hpro"))
                return (intptr_t)std::strlen(hostProduct);
            if (value == vstFourCC("prec"))
                return doublePrecision ? 1 : 0;
            // The rectangle changes before the host is asked, so a host that reads it from within
            // the request already finds 600 by 300. It keeps that size even if the host declines.
            if (value == vstFourCC("size")) { // the editor asks the host for a new size
                auto* rect = &static_cast<TestGainEditor*>(editor)->rect;
                rect->right = 600;
                rect->bottom = 300;
                return sizeWindow(600, 300) ? 1 : 0;
            }
        }
        return 0;
    }

    int32_t processEvents(VstEvents* events) override
    {
        // Null entries and other event types are skipped. The count runs for the life of the
        // instance, as resume does not reset it.
        for (int32_t i = 0; i < events->numEvents; ++i)
            if (events->events[i] && events->events[i]->type == kVstMidiType)
                ++midiEvents;
        return 1;
    }

    bool setProcessPrecision(int32_t precision) override
    {
        // The choice is only recorded for the 'prec' query; which sample type runs depends on the
        // process function the host calls.
        if (precision != kVstProcessPrecision32 && precision != kVstProcessPrecision64)
            return false;
        doublePrecision = precision == kVstProcessPrecision64;
        return true;
    }

    // Needs equal counts on both sides because run() feeds output c from input c, and no more than
    // the eight channels that have a line.
    bool setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output) override
    {
        if (input->numChannels > kChannels || output->numChannels > kChannels ||
            input->numChannels != output->numChannels)
            return false;
        matchArrangement(&keptIn, input);
        matchArrangement(&keptOut, output);
        return true;
    }
    // The records remain the module's. Before the first accepted arrangement both pointers are
    // null and the answer is false.
    bool getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output) override
    {
        *input = keptIn;
        *output = keptOut;
        return keptIn && keptOut;
    }

    ~TestGain() override
    {
        deallocateArrangement(&keptIn);
        deallocateArrangement(&keptOut);
    }

    // Called by the editor: a gesture that the host records as automation.
    void nudgeGain(float distance)
    {
        float value = std::clamp((float)current().values[kGain] + (distance < 0 ? -0.125f : 0.125f), 0.0f, 1.0f);
        beginEdit(kGain);
        setParameterAutomated(kGain, value);
        endEdit(kGain);
    }

private:
    // Relies on curProgram being within the bank, which setChunk checks itself and setProgram
    // leaves to its caller.
    Program& current() { return programs[curProgram]; }

    void snapGains()
    {
        for (int32_t c = 0; c < kChannels; ++c)
            gains[c] = targetGain(c);
    }

    double targetGain(int32_t channel)
    {
        double balance = current().values[kBalance];
        // Even channels are the left side, odd ones the right. Balance 0.75 halves the even ones
        // and leaves the odd at 1; at 0.5 both sides are at 1.
        double side = channel % 2 ? std::min(1.0, 2.0 * balance) : std::min(1.0, 2.0 * (1.0 - balance));
        return gainOf(current().values[kGain]) * side;
    }

    // Delays each active channel by 64 frames and then applies the gliding gain. The targets hold
    // for one call while the glide advances per frame, so cutting a stretch into other block sizes
    // gives the same output.
    template <typename Sample>
    void run(Sample** inputs, Sample** outputs, int32_t frames)
    {
        CFPGuard guard;
        checkTime();
        double targets[kChannels];
        for (int32_t c = 0; c < kChannels; ++c)
            targets[c] = targetGain(c);
        for (int32_t c = 0; c < kChannels; ++c) {
            Sample* in = c < activeChannels ? inputs[c] : nullptr;
            Sample* out = outputs[c];
            // Channels beyond the arrangement are silenced, and their lines and gains stay as they
            // are.
            if (c >= activeChannels) {
                if (out)
                    std::fill(out, out + frames, Sample(0));
                continue;
            }
            double g = gains[c];
            // Each channel starts from the same shared position on a local copy; delayPos itself
            // moves once, after the last channel.
            int32_t pos = delayPos;
            std::vector<double>& line = delay[c];
            for (int32_t i = 0; i < frames; ++i) {
                // A null input counts as silence and still goes through the line, which keeps it
                // in step. The input is read before the output is written, so both may be the same
                // buffer.
                double x = in ? (double)in[i] : 0.0;
                // Read before the slot is overwritten, this is the sample stored 64 frames ago.
                double y = line[(size_t)pos];
                line[(size_t)pos] = x;
                pos = (pos + 1) % kLatency;
                g += (targets[c] - g) * kSmoothing;
                if (out)
                    out[i] = (Sample)(y * g);
            }
            gains[c] = g;
        }
        // The sum is taken in 64 bits so that a very large frame count cannot overflow it.
        delayPos = (int32_t)((delayPos + (int64_t)frames) % kLatency);
        framesSinceResume += frames;
    }

    // The host's stream position must follow the frames it handed over.
    void checkTime()
    {
        // Runs before framesSinceResume advances, so it compares the position of the block's first
        // frame. A host that gives no time is not counted as a mismatch.
        VstTimeInfo* time = getTimeInfo(kVstTempoValid);
        if (time && time->samplePos != (double)framesSinceResume)
            ++timeMismatches;
    }

    void putInt(int32_t v)
    {
        uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
        chunk.insert(chunk.end(), b, b + 4);
    }
    static int32_t getInt(const uint8_t* p)
    {
        // The bytes are widened to unsigned first, because a top byte of 0x80 or more would
        // otherwise be shifted into the sign bit.
        return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
    }
    void putProgram(const Program& p)
    {
        chunk.insert(chunk.end(), p.name, p.name + kNameBytes);
        for (double v : p.values) {
            uint8_t b[8];
            std::memcpy(b, &v, 8);
            chunk.insert(chunk.end(), b, b + 8);
        }
    }
    // May leave out half written when it refuses, so callers pass a local and not a live program.
    static bool getProgram(const uint8_t* p, Program& out)
    {
        std::memcpy(out.name, p, kNameBytes);
        if (!std::memchr(out.name, 0, kNameBytes))
            return false;
        for (int32_t i = 0; i < kParamCount; ++i) {
            std::memcpy(&out.values[i], p + kNameBytes + 8 * i, 8);
            // Written as a negated range test so that a NaN, for which both comparisons are false,
            // is refused as well.
            if (!(out.values[i] >= 0.0 && out.values[i] <= 1.0))
                return false;
        }
        return true;
    }

    Program programs[kProgramCount];
    std::vector<uint8_t> chunk;
    std::vector<double> delay[kChannels] = {
        std::vector<double>(kLatency), std::vector<double>(kLatency), std::vector<double>(kLatency),
        std::vector<double>(kLatency), std::vector<double>(kLatency), std::vector<double>(kLatency),
        std::vector<double>(kLatency), std::vector<double>(kLatency)};
    int32_t delayPos = 0;
    double gains[kChannels] = {};
    int32_t activeChannels = kChannels;
    int64_t framesSinceResume = 0;
    int32_t timeMismatches = 0;
    int32_t midiEvents = 0;
    bool doublePrecision = false;
    char hostVendor[kVstMaxVendorStrLen + 1] = {};
    char hostProduct[kVstMaxProductStrLen + 1] = {};
    // Raw pointers owned by this object: matchArrangement fills them and the destructor frees
    // them.
    VstSpeakerArrangement* keptIn = nullptr;
    VstSpeakerArrangement* keptOut = nullptr;
};

bool TestGainEditor::onWheel(float distance)
{
    // The cast holds because TestGain's constructor is what creates this editor and passes itself.
    static_cast<TestGain*>(effect)->nudgeGain(distance);
    return true;
}

} // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host)
{
    // A null host, or one that answers 0 for its version, is refused before an instance exists.
    if (!host || !host(nullptr, audioMasterVersion, 0, 0, nullptr, 0))
        return nullptr;
    CFPGuard guard;
    auto* effect = new TestGain(host);
    return effect->getAeffect();
}

// Older Linux hosts look the entry point up as "main" (left out where the
// module's code is linked into a program of its own, such as a fuzz target).
#ifndef TEST_GAIN_NO_MAIN_ALIAS
extern "C" __attribute__((visibility("default"))) AEffect* vstPluginMainAlias(audioMasterCallback host) __asm__("main");
// The assembler label gives this function the symbol "main" without defining a C++ main.
AEffect* vstPluginMainAlias(audioMasterCallback host)
{
    return VSTPluginMain(host);
}
#endif
