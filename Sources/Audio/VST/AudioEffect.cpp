#include "Audio/VST/AudioEffect.h"

#include "Audio/VST/HostText.h"
#include "Platform/MessageQueue.h"

#include <cmath>
#include <cstring>

namespace tmb {

namespace {

// Channel pointers handed to the processing overrides when the host passes no
// channel array at all: every channel is then a null buffer.
constexpr int32_t kMaxNullChannels = 256;
void* const gNullChannels[kMaxNullChannels] = {};

template <typename Sample>
Sample** channelsOrNulls(Sample** channels, int32_t count)
{
    if (channels)
        return channels;
    if (count > kMaxNullChannels)
        return nullptr;
    return reinterpret_cast<Sample**>(const_cast<void**>(gNullChannels));
}

inline AudioEffect* effectOf(AEffect* e)
{
    return e ? static_cast<AudioEffect*>(e->object) : nullptr;
}

// The objects calling their host on this thread, innermost first. Entries
// live on the stack of the calls they stand for (no allocation: the audio
// thread calls its host too).
struct HostCall {
    const AudioEffect* effect;
    const HostCall* outer;
};
thread_local const HostCall* threadHostCalls = nullptr;

class HostCallScope {
public:
    explicit HostCallScope(const AudioEffect* effect) : call{effect, threadHostCalls} { threadHostCalls = &call; }
    ~HostCallScope() { threadHostCalls = call.outer; }
    HostCallScope(const HostCallScope&) = delete;
    HostCallScope& operator=(const HostCallScope&) = delete;

private:
    HostCall call;
};

intptr_t dispatchEffectClass(AEffect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    AudioEffect* effect = effectOf(e);
    return effect ? effect->dispatchFromHost(opcode, index, value, ptr, opt) : 0;
}

template <typename Sample, typename Run>
void processClass(AEffect* e, Sample** inputs, Sample** outputs, int32_t frames, Run run)
{
    AudioEffect* effect = effectOf(e);
    if (!effect || frames < 0)
        return;
    inputs = channelsOrNulls(inputs, e->numInputs);
    outputs = channelsOrNulls(outputs, e->numOutputs);
    if (inputs && outputs)
        run(effect, inputs, outputs, frames);
}

void processClassReplacing(AEffect* e, float** inputs, float** outputs, int32_t frames)
{
    processClass(e, inputs, outputs, frames,
                 [](AudioEffect* fx, float** in, float** out, int32_t n) { fx->processReplacing(in, out, n); });
}

void processClassDoubleReplacing(AEffect* e, double** inputs, double** outputs, int32_t frames)
{
    processClass(e, inputs, outputs, frames, [](AudioEffect* fx, double** in, double** out, int32_t n) {
        fx->processDoubleReplacing(in, out, n);
    });
}

// Accumulating processing is not offered: hosts of this interface version use
// the replacing entry points, which the record's flags announce.
void processClassAccumulating(AEffect*, float**, float**, int32_t) {}

void setParameterClass(AEffect* e, int32_t index, float value)
{
    AudioEffect* effect = effectOf(e);
    if (!effect || !effect->isParamIndex(index) || std::isnan(value))
        return;
    effect->setParameter(index, value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value);
}

float getParameterClass(AEffect* e, int32_t index)
{
    AudioEffect* effect = effectOf(e);
    if (!effect || !effect->isParamIndex(index))
        return 0.0f;
    float value = effect->getParameter(index);
    if (!(value >= 0.0f))
        return 0.0f; // negative or NaN
    return value > 1.0f ? 1.0f : value;
}

} // namespace

AudioEffect::AudioEffect(audioMasterCallback audioMaster, int32_t numPrograms, int32_t numParams)
    : audioMaster(audioMaster), numPrograms(numPrograms), numParams(numParams)
{
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = dispatchEffectClass;
    cEffect.process = processClassAccumulating;
    cEffect.setParameter = setParameterClass;
    cEffect.getParameter = getParameterClass;
    cEffect.numPrograms = numPrograms;
    cEffect.numParams = numParams;
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    cEffect.ioRatio = 1.0f;
    cEffect.object = this;
    cEffect.uniqueID = vstFourCC("NoEf");
    cEffect.version = 1;
    cEffect.processReplacing = processClassReplacing;
    cEffect.processDoubleReplacing = processClassDoubleReplacing;
}

AudioEffect::~AudioEffect()
{
    delete editor;
}

void AudioEffect::setEditor(AEffEditor* newEditor)
{
    if (editor != newEditor)
        delete editor;
    editor = newEditor;
    setFlag(effFlagsHasEditor, editor != nullptr);
}

void AudioEffect::setFlag(int32_t flag, bool state)
{
    if (state)
        cEffect.flags |= flag;
    else
        cEffect.flags &= ~flag;
}

intptr_t AudioEffect::callHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    // Nothing reaches the host while this thread holds another out of its
    // procedures (a close does): the host may wait in the call for a lock
    // that the held thread holds around its own call into the plug-in.
    if (!audioMaster || hostDetached.load(std::memory_order_acquire) || platformThreadHoldsTaken() > 0)
        return 0;
    HostCallScope call(this);
    PlatformCallOut out;
    return audioMaster(&cEffect, opcode, index, value, ptr, opt);
}

int32_t AudioEffect::callsHostOnThisThread() const
{
    int32_t n = 0;
    for (const HostCall* c = threadHostCalls; c; c = c->outer)
        n += c->effect == this;
    return n;
}

intptr_t AudioEffect::dispatchFromHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    // The close is no call that outlasts the object.
    if (opcode == effClose)
        return dispatcher(opcode, index, value, ptr, opt);
    callsUnderWay.fetch_add(1, std::memory_order_acq_rel);
    const intptr_t result = dispatcher(opcode, index, value, ptr, opt);
    // The last call to end after a close that waits for it releases the
    // object: nothing of it is touched here after that.
    if (callsUnderWay.fetch_sub(1, std::memory_order_acq_rel) == (kReleaseWaits | 1)) {
        callsUnderWay.fetch_and(~kReleaseWaits, std::memory_order_acq_rel);
        releaseAfterCalls();
    }
    return result;
}

bool AudioEffect::leaveToCallsUnderWay()
{
    // The mark is set only beside a call counted, in one step: the last of
    // them releases the object, and the caller leaves it. With none under
    // way (all ended meanwhile) nothing is marked and the caller goes on, so
    // that a call starting after that never finds a mark of this release.
    uint32_t now = callsUnderWay.load(std::memory_order_acquire);
    do {
        if ((now & ~kReleaseWaits) == 0)
            return false;
    } while (!callsUnderWay.compare_exchange_weak(now, now | kReleaseWaits, std::memory_order_acq_rel,
                                                  std::memory_order_acquire));
    if (auto hook = afterReleaseLeft.load(std::memory_order_acquire))
        hook();
    return true;
}

void AudioEffect::setParameterAutomated(int32_t index, float value)
{
    setParameter(index, value);
    callHost(audioMasterAutomate, index, 0, nullptr, value);
}

int32_t AudioEffect::getMasterVersion()
{
    int32_t version = (int32_t)callHost(audioMasterVersion);
    return version ? version : 1;
}

int32_t AudioEffect::getCurrentUniqueId()
{
    return (int32_t)callHost(audioMasterCurrentId);
}

void AudioEffect::masterIdle()
{
    callHost(audioMasterIdle);
}

void AudioEffect::copyHostText(char* dst, const char* text, int32_t maxChars)
{
    const int32_t n = text ? hostTextFit(text, maxChars) : 0;
    if (n)
        std::memcpy(dst, text, (size_t)n);
    std::memset(dst + n, 0, (size_t)(maxChars - n) + 1);
}

void AudioEffect::readHostText(char* dst, const char* text, int32_t maxChars)
{
    const int32_t n = text ? hostTextTake(text, maxChars) : 0;
    if (n)
        std::memcpy(dst, text, (size_t)n);
    dst[n] = 0;
}

intptr_t AudioEffect::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    switch (opcode) {
    case effOpen:
        open();
        return 0;
    case effClose:
        close();
        delete this;
        return 1;

    case effSetProgram:
        if (isProgramIndex(value))
            setProgram((int32_t)value);
        return 0;
    case effGetProgram:
        return getProgram();
    case effSetProgramName:
        if (ptr) {
            char name[kVstMaxProgNameLen];
            readHostText(name, static_cast<const char*>(ptr), kVstMaxProgNameLen - 1);
            setProgramName(name);
        }
        return 0;
    case effGetProgramName:
        getHostText(ptr, kVstMaxProgNameLen - 1, [&](char* text) { getProgramName(text); });
        return 0;

    case effGetParamLabel:
    case effGetParamDisplay:
    case effGetParamName:
        getHostText(ptr, kVstMaxParamStrLen - 1, [&](char* text) {
            if (!isParamIndex(index))
                return;
            if (opcode == effGetParamLabel)
                getParameterLabel(index, text);
            else if (opcode == effGetParamDisplay)
                getParameterDisplay(index, text);
            else
                getParameterName(index, text);
        });
        return 0;

    case effSetSampleRate:
        if (std::isfinite(opt) && opt > 0.0f)
            setSampleRate(opt);
        return 0;
    case effSetBlockSize:
        if (value > 0 && value <= INT32_MAX)
            setBlockSize((int32_t)value);
        return 0;
    case effMainsChanged:
        if (value)
            resume();
        else
            suspend();
        return 0;

    case effEditGetRect:
        if (!ptr)
            return 0;
        *static_cast<ERect**>(ptr) = nullptr;
        return editor && editor->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
    case effEditOpen:
        return editor && editor->open(ptr) ? 1 : 0;
    case effEditClose:
        if (editor)
            editor->close();
        return 0;
    case effEditIdle:
        if (editor)
            editor->idle();
        return 0;

    case effIdentify:
        return vstFourCC("NvEf");

    case effGetChunk: {
        if (!ptr)
            return 0;
        void** data = static_cast<void**>(ptr);
        *data = nullptr;
        int32_t size = getChunk(data, index != 0);
        if (size <= 0 || !*data) {
            *data = nullptr;
            return 0;
        }
        return size;
    }
    case effSetChunk:
        // An empty chunk holds no state: it is accepted and changes nothing,
        // as chunks too short to hold a section are.
        if (value == 0)
            return setChunk(ptr, 0, index != 0);
        if (!ptr || value < 0 || value > INT32_MAX)
            return 0;
        return setChunk(ptr, (int32_t)value, index != 0);

    default:
        return 0;
    }
}

} // namespace tmb
