#pragma once

// "ui:level-meter-listener": the object through which a level-meter view
// receives the records of one meter source ("viz-name", the full name of a
// meter module of the audio tree). It registers with the visualisation
// exchange ("ui.viz-exchange"), keeps each record's level (its first value)
// and peak (its second) per display channel and band, remembers which band
// and channel cells are receiving data (cells older than "inactive-timeout"
// seconds go inactive on the update timer's ticks), and combines the stored
// values per display channel (over its active bands) and per band (over its
// fully active channels) by its owner's combo mode. Per-channel results are
// in dB (20 x log10(|v| + 1e-20), so silence shows -400) unless the owner
// asks for raw data.
//
// Records are filtered by channel group (the "group-selector"'s selection,
// unless the owner shows all channels), by the owner's accepted single band,
// and through the owner's channel-routing list (value i is the letter of
// the internal channel shown in display channel i). Channel and band numbers
// outside 0..kMaxChannels-1 and 0..kMaxBands-1 are dropped.
//
// The parent must be a CLevelMeterListenerOwner (the level-meter views).
// User-interface thread only; no locks.

#include "Core/CObject.h"
#include "Core/CSmallArray.h"
#include "Core/CTarget.h"
#include "Core/CTreeMap.h"
#include "UI/CVizExchange.h"

#include <cstdint>

namespace tmb {

class CLevelMeterListenerOwner;
class CParamGroupSelector;
class CValueList;

struct ActivityCell {
    bool active = false;
    double time = 0.0;
};

// One level as the meter views use it.
struct ChannelResult {
    bool nonNegative = true;
    double value = -400.0;
};

// The dB rule of the level meters, with its non-negative flag.
ChannelResult levelToDb(double plain);

class CLevelMeterListener : public CObject, public CVizListener {
public:
    static constexpr int32_t kMaxChannels = 256;
    static constexpr int32_t kMaxBands = 64;

    using CellMap = CTreeMap<int32_t, ActivityCell>;
    using ActivityMap = CTreeMap<int32_t, CellMap>;
    using BandValues = CSmallArray<double, 4>;

    // ---- members, in declared order -------------------------------------------------
    CValueList* audioChannelList = nullptr;
    ActivityMap bandActivity;
    CSmallArray<double, 4> bandPeaks;
    CSmallArray<double, 4> bandLevels;
    ActivityMap channelActivity;
    CSmallArray<BandValues*, 4> channelBandPeaks;  // owned
    CSmallArray<BandValues*, 4> channelBandLevels; // owned
    double floorLevel = 0.0;
    CSmallArray<int32_t, 8> groupPerChannel;
    CTarget<CValueList*> groupPerChannelList;
    double inactiveTimeout = 0.0;
    int32_t configuredBandCount = 0;
    CSmallArray<bool, 32> bandChanged;
    bool frozen = false;
    bool bandCountFixed = false;
    int32_t ownerIndex = -1;
    CLevelMeterListenerOwner* owner = nullptr;
    CTarget<CParamGroupSelector*> groupSelector;
    CSmallArray<ChannelResult, 2> channelPeaks;
    CObject* updateTimer = nullptr;
    CSmallArray<ChannelResult, 2> channelLevels;
    CTarget<CVizExchange*> exchange;
    CString sourceName;

    CLevelMeterListener() = default;
    ~CLevelMeterListener() override;

    CError* init() override;
    CError* initChilds() override;
    void detach() override;
    virtual CError* onAudioChannelsListUpdate();
    virtual CError* onGroupPerChannelListUpdate();
    virtual CError* onUpdateTimer();

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    // ---- CVizListener -----------------------------------------------------------------
    void onVizTimeout() override;
    void onVizData(const CString& source, CAudioVizData* record) override;

    // ---- for the owner view -----------------------------------------------------------
    void attachToOwner(int32_t index, CValueList* list);
    void setFrozen(bool flag);
    void setBandCount(int32_t count, bool fixed);
    bool setChannelCount(int32_t count, int32_t slotsPerChannel);
    void resetBandValues();
    bool getChannelLevel(int32_t channel, bool peak, ChannelResult& out);
    bool computeChannelValue(int32_t channel, bool peak, double& out);
    bool computeBandValue(int32_t band, bool peak, double& out);
    int32_t getChannelCount() const { return channelPeaks.getCount(); }
    int32_t getBandCount() const { return bandLevels.getCount(); }

    // Whether at least one cell of key in map is counted (its own key passing
    // the same test in other, when given) and every counted cell is active.
    // Inserts absent keys.
    static bool isAllActive(ActivityMap& map, int32_t key, ActivityMap* other);

private:
    bool combineValues(const CSmallArray<double, 4>& values, double& out) const;
    void markBandChanged(int32_t band);
    void resetBandCells(int32_t band);
    void setCell(int32_t band, int32_t channel);
    static void growBandValues(BandValues& values, int32_t count, double fill);
};

} // namespace tmb
