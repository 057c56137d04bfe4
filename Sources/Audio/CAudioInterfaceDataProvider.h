#pragma once

#include <cstdint>

namespace tmb {

class CAudioParam;

// What the audio interface base needs of the host side: the channel layout
// and sample rate, and where client edit gestures and the import of host
// channel labels go. The plug-in wrapper implements it. Every operation may
// be called from any thread.
class CAudioInterfaceDataProvider {
public:
    virtual ~CAudioInterfaceDataProvider() = default;
    virtual int32_t getInternalChannelCount() = 0;
    virtual int32_t getGroupCount() = 0;
    virtual int32_t getInputChannelCount() = 0;
    virtual int32_t getOutputChannelCount() = 0;
    virtual int32_t getSidechainChannelCount() = 0;
    virtual double getSampleRate() = 0;
    virtual void beginParamGesture(CAudioParam* param, int32_t group, int32_t element) = 0;
    virtual void endParamGesture(CAudioParam* param, int32_t group, int32_t element) = 0;
    // A client's edit (one client message run on the base, on the thread
    // that sent it) begins and ends; edits nest. What the edit changes
    // reaches the host inside gestures.
    virtual void beginClientEdit() {}
    virtual void endClientEdit() {}
    virtual void importChannelLabels() = 0;
};

} // namespace tmb
