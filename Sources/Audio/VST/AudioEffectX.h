#pragma once

// The extended plug-in base: the opcodes of interface version 2 and later
// (events, names, vendor texts, categories, speaker arrangements, precision,
// host extensions through canDo and vendorSpecific) and the requests a plug-in
// makes of its host (time information, process level, I/O change, window size,
// display update, edit gestures, host texts), with the speaker-arrangement
// utilities. The same guarantees as AudioEffect hold for every opcode added here.

#include "Audio/VST/AudioEffect.h"

namespace tmb {

class AudioEffectX : public AudioEffect {
public:
    // Channel counts above this are refused for speaker arrangements.
    static constexpr int32_t kMaxArrangementChannels = 256;

    AudioEffectX(audioMasterCallback audioMaster, int32_t numPrograms, int32_t numParams);

    intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override;

    // Events and host extensions.
    virtual int32_t processEvents(VstEvents* /*events*/) { return 0; }
    virtual intptr_t vendorSpecific(int32_t /*index*/, intptr_t /*value*/, void* /*ptr*/, float /*opt*/) { return 0; }
    virtual int32_t canDo(char* /*text*/) { return 0; }

    // Names and texts.
    virtual bool getProgramNameIndexed(int32_t /*category*/, int32_t /*index*/, char* /*text*/) { return false; }
    virtual bool getEffectName(char* /*name*/) { return false; }
    virtual bool getVendorString(char* /*text*/) { return false; }
    virtual bool getProductString(char* /*text*/) { return false; }
    virtual int32_t getVendorVersion() { return 0; }
    virtual int32_t getPlugCategory() { return isSynthFlag() ? kPlugCategSynth : kPlugCategUnknown; }
    virtual int32_t getVstVersion() { return kVstVersion; }

    // Parameters.
    virtual bool canParameterBeAutomated(int32_t /*index*/) { return true; }
    virtual bool string2parameter(int32_t /*index*/, char* /*text*/) { return false; }

    // Channels and processing set-up.
    virtual bool getInputProperties(int32_t /*index*/, VstPinProperties* /*properties*/) { return false; }
    virtual bool getOutputProperties(int32_t /*index*/, VstPinProperties* /*properties*/) { return false; }
    virtual bool setSpeakerArrangement(VstSpeakerArrangement* /*input*/, VstSpeakerArrangement* /*output*/)
    {
        return false;
    }
    // Both are null unless the override hands out arrangements it keeps.
    virtual bool getSpeakerArrangement(VstSpeakerArrangement** /*input*/, VstSpeakerArrangement** /*output*/)
    {
        return false;
    }
    virtual bool setProcessPrecision(int32_t /*precision*/) { return false; }
    virtual bool setBypass(bool /*onOff*/) { return false; }
    virtual int32_t getTailSize() { return 0; }
    virtual void setBlockSizeAndSampleRate(int32_t size, float rate)
    {
        blockSize = size;
        sampleRate = rate;
    }
    virtual int32_t startProcess() { return 0; }
    virtual int32_t stopProcess() { return 0; }
    virtual int32_t setTotalSampleToProcess(int32_t value) { return value; }
    virtual bool setPanLaw(int32_t /*type*/, float /*value*/) { return false; }
    virtual bool beginSetProgram() { return false; }
    virtual bool endSetProgram() { return false; }
    virtual int32_t getNumMidiInputChannels() { return 0; }
    virtual int32_t getNumMidiOutputChannels() { return 0; }
    virtual int32_t fxIdle() { return 0; }

    // The effect record.
    virtual void isSynth(bool state = true) { setFlag(effFlagsIsSynth, state); }
    virtual void noTail(bool state = true) { setFlag(effFlagsNoSoundInStop, state); }

    // Requests to the host.
    virtual VstTimeInfo* getTimeInfo(int32_t filter);
    virtual int32_t getCurrentProcessLevel();
    virtual int32_t getAutomationState();
    virtual bool ioChanged();
    virtual bool sizeWindow(int32_t width, int32_t height);
    virtual bool updateDisplay();
    virtual bool beginEdit(int32_t index);
    virtual bool endEdit(int32_t index);
    virtual int32_t getInputLatency();
    virtual int32_t getOutputLatency();
    virtual bool sendVstEventsToHost(VstEvents* events);
    virtual int32_t canHostDo(const char* text);
    virtual int32_t getHostVendorVersion();
    // The host's texts: text has room for kVstMaxVendorStrLen (or
    // kVstMaxProductStrLen) characters and a zero; the host writes into a
    // scratch buffer first, so a long answer is cut, never overflows.
    virtual bool getHostVendorString(char* text);
    virtual bool getHostProductString(char* text);

    // Speaker-arrangement utilities. An arrangement record has room for at
    // least eight speakers and for all of its channels; it comes from the
    // framework allocator, zeroed.
    static bool allocateArrangement(VstSpeakerArrangement** arrangement, int32_t channels);
    static bool deallocateArrangement(VstSpeakerArrangement** arrangement);
    static bool copySpeaker(VstSpeakerProperties* to, const VstSpeakerProperties* from);
    // Makes *to a copy of from (reallocated to its channel count).
    static bool matchArrangement(VstSpeakerArrangement** to, const VstSpeakerArrangement* from);
    // Bytes of an arrangement record of the given channel count.
    static size_t arrangementSize(int32_t channels);
    // Speaker i of an arrangement (i below its channel count).
    static VstSpeakerProperties* speakerAt(VstSpeakerArrangement* arrangement, int32_t i);

protected:
    bool isSynthFlag() const { return (cEffect.flags & effFlagsIsSynth) != 0; }
    bool hostText(int32_t opcode, char* text, int32_t maxChars);
};

} // namespace tmb
