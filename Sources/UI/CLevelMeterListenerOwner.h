#pragma once

// The base through which a level-meter view owns its level-meter listeners
// (its CLevelMeterListener children): it holds what every listener of the
// view obeys (the accepted single band, the show-all-channels switch, the
// combo mode that combines several values into one, the channel-routing
// list), numbers the listeners by child order, and is the interface on which
// they report what changed. The view reads the results from the listeners.
//
// User-interface thread only; the listeners are the view's children and are
// not owned here.

#include "Core/CError.h"
#include "Core/CSmallArray.h"

#include <cstdint>

namespace tmb {

class CObject;
class CLevelMeterListener;

class CLevelMeterListenerOwner {
public:
    enum ComboMode : int32_t { ComboSum = 0, ComboMax = 1, ComboMin = 2, ComboAvg = 3, ComboRms = 4 };

    // ---- members, in order -------------------------------------------------------
    int32_t acceptedSingleBand = -1;
    bool showAllChannels = false;
    CSmallArray<CLevelMeterListener*, 4> listeners;
    bool changed = true;
    int32_t comboMode = ComboSum;

    CLevelMeterListenerOwner() = default;
    CLevelMeterListenerOwner(const CLevelMeterListenerOwner&) = delete;
    CLevelMeterListenerOwner& operator=(const CLevelMeterListenerOwner&) = delete;

    // ---- virtual operations, in slot order --------------------------------------
    virtual ~CLevelMeterListenerOwner();
    virtual CError* onValuesUpdated() { return nullptr; }
    virtual void onBandUpdate(int32_t listenerIndex, int32_t band, double time);
    virtual void onChannelUpdate(int32_t listenerIndex, int32_t channel, double time);
    virtual bool isInverted() { return false; }
    virtual bool isMultibandDisplay() { return false; }
    virtual bool isRawData() { return false; }
    virtual bool isShowAllChannels() { return showAllChannels; }
    virtual bool isZeroBase() { return false; }
    virtual void onChannelCountChanged(int32_t listenerIndex);
    virtual void onChannelSetupChanged() {}

    // Reads "combo-mode", "use-channel-routing" and "audio-channels-list" of
    // the view and attaches its listener children.
    CError* init(CObject* view);

    // The combo mode of a name ("sum", "max", "min", "avg", "rms"); -1 for
    // any other text.
    static int32_t parseComboMode(const CString& text);
};

} // namespace tmb
