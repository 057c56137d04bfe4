/*
 * Routes the later plug-in opcodes to virtual methods, checking and narrowing the host's arguments
 * first, and sends the plug-in's own requests the other way, to the host. Opcodes not handled here
 * fall through to the base dispatcher. Requests go through callHost, so they read as 0, false or
 * null once the host is detached or cannot be called. The static helpers at the end allocate, copy
 * and free speaker arrangements whose length depends on their channel count.
 */
#include "Audio/VST/AudioEffectX.h"

#include "Core/Memory.h"

#include <cmath>
#include <cstring>

namespace tmb {

namespace {

// Opcode values arrive pointer-wide while the overrides take 32 bits. Checking before the cast
// keeps a large value from being cut to an unrelated small one.
inline bool fitsInt32(intptr_t value)
{
    return value >= INT32_MIN && value <= INT32_MAX;
}

// The modifier keys arrive as a float; anything but a byte value is no modifier.
inline uint8_t modifierOf(float opt)
{
    // NaN fails both comparisons and so gives 0. The range test must precede the cast, because
    // converting an out-of-range float to an integer is undefined. 3.7 becomes 3, 256.0 becomes 0.
    return opt >= 0.0f && opt < 256.0f ? (uint8_t)opt : 0;
}

// Bounds the channel count before it is used as a loop limit or for a size. Zero channels are
// accepted.
inline bool isArrangementUsable(const VstSpeakerArrangement* arrangement)
{
    return arrangement && arrangement->numChannels >= 0 &&
           arrangement->numChannels <= AudioEffectX::kMaxArrangementChannels;
}

} // namespace

AudioEffectX::AudioEffectX(audioMasterCallback audioMaster, int32_t numPrograms, int32_t numParams)
    : AudioEffect(audioMaster, numPrograms, numParams)
{
}

intptr_t AudioEffectX::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    switch (opcode) {
    case effProcessEvents: {
        VstEvents* events = static_cast<VstEvents*>(ptr);
        // A missing list or a negative count answers 0 without calling the override, which can
        // therefore loop up to numEvents directly.
        return events && events->numEvents >= 0 ? processEvents(events) : 0;
    }
    case effCanBeAutomated:
        return isParamIndex(index) && canParameterBeAutomated(index) ? 1 : 0;
    case effString2Parameter: {
        if (!isParamIndex(index))
            return 0;
        // A null text is passed on as null, so an override of string2parameter has to accept it.
        if (!ptr)
            return string2parameter(index, nullptr) ? 1 : 0;
        char text[kScratchTextLen];
        readHostText(text, static_cast<const char*>(ptr), kScratchTextLen - 1);
        return string2parameter(index, text) ? 1 : 0;
    }
    case effGetProgramNameIndexed: {
        // The program is in index and the category in value, the reverse of the override's
        // parameter order. When either is unusable the host's buffer still receives an empty text
        // and the answer is 0; with a null buffer the override is not called at all.
        bool valid = isProgramIndex(index) && fitsInt32(value);
        bool result = false;
        getHostText(ptr, kVstMaxProgNameLen - 1, [&](char* text) {
            if (valid)
                result = getProgramNameIndexed((int32_t)value, index, text);
        });
        return result ? 1 : 0;
    }
    case effGetInputProperties:
    case effGetOutputProperties: {
        int32_t count = opcode == effGetInputProperties ? cEffect.numInputs : cEffect.numOutputs;
        if (!ptr || index < 0 || index >= count)
            return 0;
        // The override fills a zeroed local record, so the host's memory stays untouched when it
        // returns false, and members it leaves unset reach the host as zero.
        VstPinProperties properties{};
        bool result = opcode == effGetInputProperties ? getInputProperties(index, &properties)
                                                      : getOutputProperties(index, &properties);
        if (!result)
            return 0;
        properties.label[kVstMaxLabelLen - 1] = 0;
        properties.shortLabel[kVstMaxShortLabelLen - 1] = 0;
        std::memcpy(ptr, &properties, sizeof properties);
        return 1;
    }
    case effGetPlugCategory:
        return getPlugCategory();
    case effSetSpeakerArrangement: {
        // The two arrangements travel in different arguments: input in value, output in ptr.
        auto* input = reinterpret_cast<VstSpeakerArrangement*>(value);
        auto* output = static_cast<VstSpeakerArrangement*>(ptr);
        if (!isArrangementUsable(input) || !isArrangementUsable(output))
            return 0;
        return setSpeakerArrangement(input, output) ? 1 : 0;
    }
    case effGetSpeakerArrangement: {
        auto** input = reinterpret_cast<VstSpeakerArrangement**>(value);
        auto** output = static_cast<VstSpeakerArrangement**>(ptr);
        if (!input || !output)
            return 0;
        *input = *output = nullptr;
        // Both or neither: if the override fails or supplies just one arrangement, both pointers
        // go back to null so that the host cannot pick up half an answer.
        if (getSpeakerArrangement(input, output) && *input && *output)
            return 1;
        *input = *output = nullptr;
        return 0;
    }
    case effSetBlockSizeAndSampleRate:
        if (value > 0 && value <= INT32_MAX && std::isfinite(opt) && opt > 0.0f)
            setBlockSizeAndSampleRate((int32_t)value, opt);
        return 0;
    case effSetBypass:
        return setBypass(value != 0) ? 1 : 0;
    case effGetEffectName:
    case effGetVendorString:
    case effGetProductString: {
        bool result = false;
        // One less than each length, since copyHostText writes the limit plus a terminating zero.
        int32_t limit = opcode == effGetEffectName ? kVstMaxEffectNameLen - 1
                        : opcode == effGetVendorString ? kVstMaxVendorStrLen - 1
                                                       : kVstMaxProductStrLen - 1;
        getHostText(ptr, limit, [&](char* text) {
            result = opcode == effGetEffectName     ? getEffectName(text)
                     : opcode == effGetVendorString ? getVendorString(text)
                                                    : getProductString(text);
        });
        return result ? 1 : 0;
    }
    case effGetVendorVersion:
        return getVendorVersion();
    case effVendorSpecific:
        // The arguments are forwarded unchecked; an override must test ptr and value itself.
        return vendorSpecific(index, value, ptr, opt);
    case effCanDo: {
        if (!ptr)
            return 0;
        char text[kScratchTextLen];
        readHostText(text, static_cast<const char*>(ptr), kScratchTextLen - 1);
        return canDo(text);
    }
    case effGetTailSize:
        return getTailSize();
    case effIdle:
        return fxIdle();
    case effGetVstVersion:
        return getVstVersion();
    case effEditKeyDown:
    case effEditKeyUp: {
        if (!editor)
            return 0;
        // Only the low byte of value is kept: 0x141 becomes 0x41.
        VstKeyCode key{index, (uint8_t)value, modifierOf(opt)};
        return (opcode == effEditKeyDown ? editor->onKeyDown(key) : editor->onKeyUp(key)) ? 1 : 0;
    }
    case effSetEditKnobMode:
        return editor && fitsInt32(value) && editor->setKnobMode((int32_t)value) ? 1 : 0;
    case effStartProcess:
        return startProcess();
    case effStopProcess:
        return stopProcess();
    case effSetTotalSampleToProcess:
        return fitsInt32(value) ? setTotalSampleToProcess((int32_t)value) : 0;
    case effSetPanLaw:
        return fitsInt32(value) && setPanLaw((int32_t)value, opt) ? 1 : 0;
    case effBeginSetProgram:
        return beginSetProgram() ? 1 : 0;
    case effEndSetProgram:
        return endSetProgram() ? 1 : 0;
    case effSetProcessPrecision:
        return fitsInt32(value) && setProcessPrecision((int32_t)value) ? 1 : 0;
    case effGetNumMidiInputChannels:
        return getNumMidiInputChannels();
    case effGetNumMidiOutputChannels:
        return getNumMidiOutputChannels();
    default:
        // This path includes effClose, which deletes the object, so nothing here may touch a
        // member after the call returns.
        return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

VstTimeInfo* AudioEffectX::getTimeInfo(int32_t filter)
{
    // The record belongs to the host, and the pointer is null when the host gives none or is not
    // reached, so callers must test it.
    return reinterpret_cast<VstTimeInfo*>(callHost(audioMasterGetTime, 0, filter));
}

int32_t AudioEffectX::getCurrentProcessLevel()
{
    return (int32_t)callHost(audioMasterGetCurrentProcessLevel);
}

int32_t AudioEffectX::getAutomationState()
{
    return (int32_t)callHost(audioMasterGetAutomationState);
}

bool AudioEffectX::ioChanged()
{
    return callHost(audioMasterIOChanged) != 0;
}

bool AudioEffectX::sizeWindow(int32_t width, int32_t height)
{
    // The width goes in the index argument and the height in value.
    return callHost(audioMasterSizeWindow, width, height) != 0;
}

bool AudioEffectX::updateDisplay()
{
    return callHost(audioMasterUpdateDisplay) != 0;
}

bool AudioEffectX::beginEdit(int32_t index)
{
    return callHost(audioMasterBeginEdit, index) != 0;
}

bool AudioEffectX::endEdit(int32_t index)
{
    return callHost(audioMasterEndEdit, index) != 0;
}

int32_t AudioEffectX::getInputLatency()
{
    return (int32_t)callHost(audioMasterGetInputLatency);
}

int32_t AudioEffectX::getOutputLatency()
{
    return (int32_t)callHost(audioMasterGetOutputLatency);
}

bool AudioEffectX::sendVstEventsToHost(VstEvents* events)
{
    // Only an answer of exactly 1 counts as success, unlike the other yes-or-no requests, which
    // take any non-zero value.
    return callHost(audioMasterProcessEvents, 0, 0, events) == 1;
}

int32_t AudioEffectX::canHostDo(const char* text)
{
    return (int32_t)callHost(audioMasterCanDo, 0, 0, const_cast<char*>(text));
}

int32_t AudioEffectX::getHostVendorVersion()
{
    return (int32_t)callHost(audioMasterGetVendorVersion);
}

bool AudioEffectX::hostText(int32_t opcode, char* text, int32_t maxChars)
{
    char scratch[kScratchTextLen] = {};
    bool answered = callHost(opcode, 0, 0, scratch) != 0;
    scratch[kScratchTextLen - 1] = 0;
    // Without an answer the scratch content is ignored and text becomes empty. Either way maxChars
    // + 1 bytes of text are written.
    copyHostText(text, answered ? scratch : "", maxChars);
    return answered;
}

bool AudioEffectX::getHostVendorString(char* text)
{
    return hostText(audioMasterGetVendorString, text, kVstMaxVendorStrLen);
}

bool AudioEffectX::getHostProductString(char* text)
{
    return hostText(audioMasterGetProductString, text, kVstMaxProductStrLen);
}

VstSpeakerProperties* AudioEffectX::speakerAt(VstSpeakerArrangement* arrangement, int32_t i)
{
    // Records of more than eight channels extend past the declared array.
    return reinterpret_cast<VstSpeakerProperties*>(reinterpret_cast<char*>(arrangement->speakers) +
                                                   (size_t)i * sizeof(VstSpeakerProperties));
}

size_t AudioEffectX::arrangementSize(int32_t channels)
{
    // The declared record already holds eight speakers: 2 channels add nothing, 10 add room for
    // two more.
    size_t extra = channels > 8 ? (size_t)(channels - 8) : 0;
    return sizeof(VstSpeakerArrangement) + extra * sizeof(VstSpeakerProperties);
}

bool AudioEffectX::allocateArrangement(VstSpeakerArrangement** arrangement, int32_t channels)
{
    // A refused count leaves the existing arrangement in place.
    if (!arrangement || channels < 0 || channels > kMaxArrangementChannels)
        return false;
    // The old record is freed first, so *arrangement must be null or come from this allocator,
    // never uninitialised.
    deallocateArrangement(arrangement);
    size_t size = arrangementSize(channels);
    auto* created = static_cast<VstSpeakerArrangement*>(allocMemory(size));
    std::memset(created, 0, size);
    created->numChannels = channels;
    *arrangement = created;
    return true;
}

bool AudioEffectX::deallocateArrangement(VstSpeakerArrangement** arrangement)
{
    if (!arrangement)
        return false;
    if (*arrangement)
        freeMemory(*arrangement);
    *arrangement = nullptr;
    // Freeing an already null arrangement also succeeds, and the reset pointer makes a repeated
    // call harmless.
    return true;
}

bool AudioEffectX::copySpeaker(VstSpeakerProperties* to, const VstSpeakerProperties* from)
{
    if (!to || !from)
        return false;
    std::memcpy(to, from, sizeof *to);
    // Forces a terminator, as the source name may fill its whole array.
    to->name[kVstMaxNameLen - 1] = 0;
    return true;
}

bool AudioEffectX::matchArrangement(VstSpeakerArrangement** to, const VstSpeakerArrangement* from)
{
    if (!to || !isArrangementUsable(from))
        return false;
    // Copy first: from may be *to itself.
    VstSpeakerArrangement* copy = nullptr;
    // The result needs no check: isArrangementUsable has already applied the same channel limits.
    allocateArrangement(&copy, from->numChannels);
    copy->type = from->type;
    // With 2 channels, speakers 0 and 1 are copied and 2 to 7 stay zeroed from the allocation.
    for (int32_t i = 0; i < from->numChannels; ++i)
        copySpeaker(speakerAt(copy, i), speakerAt(const_cast<VstSpeakerArrangement*>(from), i));
    deallocateArrangement(to);
    *to = copy;
    return true;
}

} // namespace tmb
