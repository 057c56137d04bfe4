#pragma once

// The base of a VST 2.4 plug-in object. It owns the effect record the host
// sees, turns the host's dispatcher opcodes into virtual calls and keeps the
// bookkeeping every plug-in needs (sample rate, block size, program and
// parameter counts, current program, editor).
//
// What the dispatcher guarantees to the overrides, whatever the host sends:
// - text getters write UTF-8 into a zeroed scratch buffer of kScratchTextLen
//   bytes; the host's buffer receives at most the opcode's length limit of
//   bytes, cut at a character boundary, followed by a terminating zero (and
//   zeros up to the limit), never more;
// - host texts (program names, canDo, text to parameter) reach the overrides
//   as terminated copies read with a length bound (the room of the host's
//   buffer), cut at a character boundary;
// - parameter and program indexes are inside the declared counts (an invalid
//   one gives an empty text, 0 or no call at all); parameter values are finite
//   and clamped to 0..1;
// - null pointers, negative frame counts and non-positive sample rates or block
//   sizes never reach the overrides;
// - a chunk handed out stays the plug-in's: getChunk must keep its memory alive
//   until the next getChunk or the end of the object; a result of 0 always
//   reaches the host as size 0 with no data.
//
// Calls under way: the host's calls into the object through the effect
// record (effClose aside) are counted, on every thread, so that a release
// can wait for their end (leaveToCallsUnderWay); each thread knows the
// object's calls of the host it is making (callsHostOnThisThread). A call of
// the host made inside a window procedure is marked as a call out
// (PlatformCallOut), so that a thread holding this one does not wait for
// it. Once an object has let go of its host (detachHost), and while the
// calling thread holds another thread out of its procedures (a close), its
// calls of the host end before they reach it.

#include "Audio/VST/AEffect.h"
#include "Audio/VST/AEffEditor.h"

#include <atomic>

namespace tmb {

class AudioEffect {
public:
    // Scratch room for the text an override writes (far above every limit).
    static constexpr int32_t kScratchTextLen = 256;

    AudioEffect(audioMasterCallback audioMaster, int32_t numPrograms, int32_t numParams);
    virtual ~AudioEffect(); // deletes the editor
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    // The host's opcodes. effClose deletes the object.
    virtual intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

    // State.
    virtual void open() {}
    virtual void close() {}
    virtual void suspend() {}
    virtual void resume() {}

    // Processing. Each entry point has its own sample type; a channel buffer
    // may be null (silence in, nothing stored out).
    virtual void processReplacing(float** inputs, float** outputs, int32_t sampleFrames) = 0;
    virtual void processDoubleReplacing(double** /*inputs*/, double** /*outputs*/, int32_t /*sampleFrames*/) {}

    // Parameters: normalised values 0..1.
    virtual void setParameter(int32_t /*index*/, float /*value*/) {}
    virtual float getParameter(int32_t /*index*/) { return 0; }
    // Sets the parameter and reports it to the host as automation.
    virtual void setParameterAutomated(int32_t index, float value);

    // Programs and texts.
    virtual int32_t getProgram() { return curProgram; }
    virtual void setProgram(int32_t program) { curProgram = program; }
    virtual void setProgramName(char* /*name*/) {}
    virtual void getProgramName(char* name) { *name = 0; }
    virtual void getParameterLabel(int32_t /*index*/, char* label) { *label = 0; }
    virtual void getParameterDisplay(int32_t /*index*/, char* text) { *text = 0; }
    virtual void getParameterName(int32_t /*index*/, char* text) { *text = 0; }

    // State chunks: the memory handed out stays the plug-in's (see above).
    virtual int32_t getChunk(void** /*data*/, bool /*isPreset*/ = false) { return 0; }
    virtual int32_t setChunk(void* /*data*/, int32_t /*byteSize*/, bool /*isPreset*/ = false) { return 0; }

    virtual void setSampleRate(float rate) { sampleRate = rate; }
    virtual void setBlockSize(int32_t size) { blockSize = size; }
    float getSampleRate() const { return sampleRate; }
    int32_t getBlockSize() const { return blockSize; }

    // Requests to the host; each answers 0 (or its default) without a host.
    virtual int32_t getMasterVersion();  // 1 when the host answers 0
    virtual int32_t getCurrentUniqueId();
    virtual void masterIdle();

    // The effect record.
    AEffect* getAeffect() { return &cEffect; }
    virtual void setUniqueID(int32_t id) { cEffect.uniqueID = id; }
    virtual void setNumInputs(int32_t inputs) { cEffect.numInputs = inputs; }
    virtual void setNumOutputs(int32_t outputs) { cEffect.numOutputs = outputs; }
    virtual void canProcessReplacing(bool state = true) { setFlag(effFlagsCanReplacing, state); }
    virtual void canDoubleReplacing(bool state = true) { setFlag(effFlagsCanDoubleReplacing, state); }
    virtual void programsAreChunks(bool state = true) { setFlag(effFlagsProgramChunks, state); }
    virtual void setInitialDelay(int32_t delay) { cEffect.initialDelay = delay; }

    // The editor is the effect's from here on; setting one replaces (and
    // deletes) the one before and sets the record's has-editor flag.
    void setEditor(AEffEditor* newEditor);
    AEffEditor* getEditor() { return editor; }

    // Copies at most maxChars bytes of UTF-8 text into dst, cut at a character
    // boundary (hostTextFit), and writes a zero at dst[maxChars], padding with
    // zeros: exactly maxChars + 1 bytes are written.
    static void copyHostText(char* dst, const char* text, int32_t maxChars);
    // A terminated copy of at most maxChars bytes of a host text, cut at a
    // character boundary, without a character the host's own cut left
    // incomplete at its end (hostTextTake; null gives an empty text); reads
    // at most maxChars + 1 bytes of text; dst has maxChars + 1 bytes.
    static void readHostText(char* dst, const char* text, int32_t maxChars);

    // A host call through the effect record: the dispatcher, counted as a
    // call under way (see leaveToCallsUnderWay).
    intptr_t dispatchFromHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
    // How many calls of the host by the object are under way on the calling
    // thread (its code is on the thread's stack below them).
    int32_t callsHostOnThisThread() const;
    // The host has let go of the object (its close returned while the object
    // waits for its release): from here on its calls of the host answer 0
    // without reaching the host. Any thread.
    void detachHost() { hostDetached.store(true, std::memory_order_release); }

    // Tests only: run on the thread that left a release to the calls under
    // way, right after it did (the object may be gone by then), so that a
    // test lets such a call end there. None in the module.
    static inline std::atomic<void (*)()> afterReleaseLeft{nullptr};

    // Indexes the host may use: inside both the object's counts and the ones
    // the effect record announces.
    bool isParamIndex(intptr_t index) const
    {
        return index >= 0 && index < numParams && index < cEffect.numParams;
    }
    bool isProgramIndex(intptr_t index) const
    {
        return index >= 0 && index < numPrograms && index < cEffect.numPrograms;
    }

protected:
    // Leaves the object's release to the host calls into it under way (on
    // any thread), if there are any: the last of them to end calls
    // releaseAfterCalls on its thread, once it has left the object's
    // dispatcher, and may have deleted the object before this returns: the
    // caller reads nothing of it after true. False, and nothing left, when
    // no call is under way.
    bool leaveToCallsUnderWay();
    bool hostCallsUnderWay() const { return (callsUnderWay.load(std::memory_order_acquire) & ~kReleaseWaits) > 0; }
    virtual void releaseAfterCalls() {}

    void setFlag(int32_t flag, bool state);
    intptr_t callHost(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0);

    float sampleRate = 44100.0f;
    AEffEditor* editor = nullptr;
    audioMasterCallback audioMaster = nullptr;
    int32_t numPrograms = 0;
    int32_t numParams = 0;
    int32_t curProgram = 0;
    int32_t blockSize = 1024;
    AEffect cEffect{};
    std::atomic<bool> hostDetached{false};

    // Fills the host's text buffer through a scratch buffer (see above).
    template <typename Fill>
    static void getHostText(void* ptr, int32_t maxChars, Fill&& fill)
    {
        if (!ptr)
            return;
        char scratch[kScratchTextLen] = {};
        fill(scratch);
        scratch[kScratchTextLen - 1] = 0;
        copyHostText(static_cast<char*>(ptr), scratch, maxChars);
    }

private:
    // The host's calls under way (the low bits) and whether the release
    // waits for their end.
    static constexpr uint32_t kReleaseWaits = 1u << 31;
    std::atomic<uint32_t> callsUnderWay{0};
};

} // namespace tmb
