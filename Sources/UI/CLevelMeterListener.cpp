// CLevelMeterListener: record intake, activity cells, combination of levels
// per channel and per band, resets and ageing.

#include "UI/CLevelMeterListener.h"

#include "Audio/CAudioVizData.h"
#include "Core/CObjectFactory.h"
#include "UI/CLevelMeterListenerOwner.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CValueList.h"
#include "UI/UIClock.h"

#include <algorithm>
#include <cmath>

namespace tmb {

namespace {

constexpr const char* kFile = "/libtmb/Sources/UI/CLevelMeterListener";
constexpr CErrorLocation kLocInit{kFile, 11};
constexpr CErrorLocation kLocOwner{kFile, 13};
constexpr CErrorLocation kLocNoName{kFile, 36};
constexpr CErrorLocation kLocTimer{kFile, 51};
constexpr CErrorLocation kLocInitChilds{kFile, 64};
constexpr CErrorLocation kLocAgeing{kFile, 833};
constexpr CErrorLocation kLocRegAudioList{kFile, 452};
constexpr CErrorLocation kLocRegGroupList{kFile, 461};
constexpr CErrorLocation kLocRegTimer{kFile, 471};

} // namespace

// The added 1e-20 keeps the logarithm finite: 0 gives -400, 0.5 about -6.02 and 1 gives 0. The
// sign is reported apart from the value, and the -1e-9 tolerance keeps rounding noise around zero
// from counting as negative.
ChannelResult levelToDb(double plain)
{
    return ChannelResult{plain > -1e-9, 20.0 * std::log(std::fabs(plain) + 1e-20) / std::log(10.0)};
}

CObject* CLevelMeterListener::create(CClassInfo* info)
{
    return createObjectOf<CLevelMeterListener>(info);
}

void CLevelMeterListener::registerAttrs(CClassInfo& info)
{
    CObject::registerAttrs(info);
    TMB_COMMAND(info, CLevelMeterListener, "audio-channels-list-update", onAudioChannelsListUpdate, kLocRegAudioList);
    TMB_COMMAND(info, CLevelMeterListener, "group-per-channel-list-update", onGroupPerChannelListUpdate,
                kLocRegGroupList);
    TMB_COMMAND(info, CLevelMeterListener, "update-timer", onUpdateTimer, kLocRegTimer);
}

// The two outer arrays hold raw pointers to band arrays that this object allocates in
// setChannelCount, so they are freed here.
CLevelMeterListener::~CLevelMeterListener()
{
    for (int32_t i = channelBandPeaks.getCount() - 1; i >= 0; --i)
        delete channelBandPeaks[i];
    for (int32_t i = channelBandLevels.getCount() - 1; i >= 0; --i)
        delete channelBandLevels[i];
}

// Finds the owner, reads the settings, subscribes to the exchange and, if a timeout is configured,
// starts the ageing timer. A missing owner or an empty "viz-name" ends it with an error.
CError* CLevelMeterListener::init()
{
    if (CError* e = CObject::init())
        return passError(e, kLocInit, getFullName());
    if (CError* e = findObjectChecked<CLevelMeterListenerOwner>(&owner, CString("^")))
        return passError(e, kLocOwner, getFullName());
    groupSelector.setup(this, emptyString, emptyString, this, CString("group-selector"));
    groupSelector.isRequired = true;
    floorLevel = 0.0;
    bandCountFixed = false;
    configuredBandCount = std::clamp(getAttrInt(CString("init-band-count")), 0, kMaxBands);
    sourceName = getAttrString(CString("viz-name"));
    if (sourceName.isEmpty())
        return makeError(nullptr, kLocNoName, getFullName(),
                         CString("@tmbstr_CLevelMeterListener_init_NoVizName Visual object name is not defined."));
    exchange.setup(this, CString("ui.viz-exchange"), emptyString, this, emptyString);
    exchange.isRequired = true;
    // Subscribing comes after sourceName is set, because onVizData compares each record's source
    // with it and detach leaves under the same name.
    if (CVizExchange* viz = exchange.resolve())
        viz->addListener(this, sourceName, -1, -1, -1);
    inactiveTimeout = getAttrDouble(CString("inactive-timeout"));
    // Written as a negation so that a NaN also counts as no timeout. Without a timer, cells do not
    // age and levels stay until something else resets them.
    if (!(inactiveTimeout > 0.01))
        return nullptr;
    CEventParams attrs;
    // The same number serves as the tick interval and as the age limit that onUpdateTimer applies
    // to a cell.
    attrs.at(CString("interval")).setDouble(inactiveTimeout);
    if (CError* e = createChild<CObject>(&updateTimer, getAttrString(CString("timer-tag")), CString("update-timer"),
                                         true, nullptr, &attrs))
        return passError(e, kLocTimer, getFullName());
    listenObject(updateTimer->getFullName(), CString("tick"), CString("update-timer"));
    return nullptr;
}

CError* CLevelMeterListener::initChilds()
{
    if (CError* e = CObject::initChilds())
        return passError(e, kLocInitChilds, getFullName());
    groupPerChannelList.setup(this, CString(".group-per-channel-values"), CString("group-per-channel-list-update"),
                              this, emptyString);
    groupPerChannelList.bindEvent(CString("values-changed"), CString("group-per-channel-list-update"));
    return nullptr;
}

// Leaves the exchange before the base detaches, so that the exchange does not keep a pointer to a
// detached listener.
void CLevelMeterListener::detach()
{
    if (CVizExchange* viz = exchange.resolve())
        viz->removeListener(this, sourceName);
    CObject::detach();
}

// Called with the listener's position at the owner. The index is stored first, because
// onVizTimeout reports to the owner only when it is not negative. A null list leaves an earlier
// one in place.
void CLevelMeterListener::attachToOwner(int32_t index, CValueList* list)
{
    ownerIndex = index;
    if (list) {
        audioChannelList = list;
        listenObject(list->getFullName(), CString("values-changed"), CString("audio-channels-list-update"));
    }
    // With a channel list or a configured band count the layout is known now and is built at once;
    // otherwise it grows with the incoming records.
    if (audioChannelList || configuredBandCount > 0)
        onVizTimeout();
}

void CLevelMeterListener::setFrozen(bool flag)
{
    // The flag must be stored before the restart, since onVizTimeout returns at once while frozen.
    // Unfreezing therefore starts from empty values, not from those held during the freeze.
    frozen = flag;
    if (!flag)
        onVizTimeout();
}

// ---- activity ---------------------------------------------------------------------------

bool CLevelMeterListener::isAllActive(ActivityMap& map, int32_t key, ActivityMap* other)
{
    // True when the key has at least one counted cell and the counted cells are all active. With a
    // second map, cells whose counterpart there is not fully active are skipped: if channel 1 has
    // timed out on band 1, that band is left out for channel 0 too, which stays active through
    // band 0. The lookup inserts a missing key, and an empty entry gives false.
    CellMap& cells = map.findOrInsert(key)->value;
    int32_t counted = 0;
    int32_t active = 0;
    for (auto* cell = cells.firstNode(); cell; cell = cells.next(cell)) {
        // The inner call passes no second map, so the recursion ends after one level.
        if (other && !isAllActive(*other, cell->key, nullptr))
            continue;
        ++counted;
        if (cell->value.active)
            ++active;
    }
    return counted > 0 && counted == active;
}

// Writes the pair into both maps, so activity can be looked up by band and by channel. Both sides
// must be set together, because isAllActive checks one map against the other.
void CLevelMeterListener::setCell(int32_t band, int32_t channel)
{
    bandActivity.findOrInsert(band)->value.findOrInsert(channel)->value = ActivityCell{true, UIClock};
    channelActivity.findOrInsert(channel)->value.findOrInsert(band)->value = ActivityCell{true, UIClock};
}

// Cells stay in the map but become inactive. The band side alone is changed; that is enough for
// lookups that pass both maps, as they skip a band that is not fully active.
void CLevelMeterListener::resetBandCells(int32_t band)
{
    CellMap& cells = bandActivity.findOrInsert(band)->value;
    for (auto* cell = cells.firstNode(); cell; cell = cells.next(cell))
        cell->value = ActivityCell{false, 0.0};
}

void CLevelMeterListener::markBandChanged(int32_t band)
{
    // Marks may be fewer than the bands: marking band 3 with two marks present appends entries 2
    // and 3.
    while (bandChanged.getCount() <= band)
        bandChanged.append(true);
    bandChanged[band] = true;
}

void CLevelMeterListener::growBandValues(BandValues& values, int32_t count, double fill)
{
    // Grows and never shrinks, so values already stored for lower bands are kept.
    while (values.getCount() < count)
        values.append(fill);
}

// ---- counts --------------------------------------------------------------------------------

bool CLevelMeterListener::setChannelCount(int32_t n, int32_t slots)
{
    // Levels are laid out channel by channel: slot k of channel u sits at u * slots + k. An
    // unchanged layout returns false at once, which lets onVizData call this for each record.
    n = std::clamp(n, 0, kMaxChannels);
    slots = std::max(1, slots);
    if (channelPeaks.getCount() == n && channelLevels.getCount() == n * slots)
        return false;
    int32_t oldCount = channelPeaks.getCount();
    channelPeaks.resize(n);
    channelLevels.resize(n * slots);
    // Frees the surplus arrays before the resize drops their pointers, and allocates one for each
    // added entry, so no entry is left null for code that dereferences it.
    auto resizeOwned = [](CSmallArray<BandValues*, 4>& arrays, int32_t count) {
        for (int32_t i = arrays.getCount() - 1; i >= count; --i)
            delete arrays[i];
        int32_t old = arrays.getCount();
        arrays.resize(count);
        for (int32_t i = old; i < count; ++i)
            arrays[i] = new BandValues();
    };
    resizeOwned(channelBandPeaks, n);
    resizeOwned(channelBandLevels, n * slots);
    // New channels start at the floor, in every display mode (the multiband
    // display reads its bands, not these).
    for (int32_t u = oldCount; u < n; ++u) {
        channelPeaks[u] = ChannelResult{};
        for (int32_t k = 0; k < slots; ++k)
            channelLevels[u * slots + k] = ChannelResult{};
    }
    // In multiband display the stored band values are zeroed and their bands marked, so that they
    // are reported to the owner again.
    if (owner && owner->isMultibandDisplay()) {
        for (CSmallArray<BandValues*, 4>* arrays : {&channelBandPeaks, &channelBandLevels})
            for (int32_t u = 0; u < arrays->getCount(); ++u)
                for (int32_t k = 0; k < (*arrays)[u]->getCount(); ++k) {
                    (*(*arrays)[u])[k] = 0.0;
                    markBandChanged(k);
                }
    }
    if (owner) {
        owner->changed = true;
        owner->onChannelCountChanged(ownerIndex);
    }
    return true;
}

// Resizes the band arrays and starts added bands at the floor with inactive cells; bands already
// present keep their values unless the count is fixed.
void CLevelMeterListener::setBandCount(int32_t count, bool fixed)
{
    count = std::clamp(count, 0, kMaxBands);
    int32_t old = bandLevels.getCount();
    bandLevels.resize(count);
    bandPeaks.resize(count);
    for (int32_t k = old; k < count; ++k) {
        bandLevels[k] = floorLevel;
        bandPeaks[k] = floorLevel;
        resetBandCells(k);
    }
    int32_t oldMarks = bandChanged.getCount();
    bandChanged.resize(count);
    for (int32_t k = oldMarks; k < count; ++k)
        bandChanged[k] = true;
    if (owner)
        owner->changed = true;
    // A fixed count makes onVizData drop records of higher bands. It is also kept as the
    // configured count, from which onVizTimeout rebuilds the layout after it has cleared the flag.
    if (fixed) {
        configuredBandCount = count;
        resetBandValues();
        bandCountFixed = true;
    }
}

void CLevelMeterListener::resetBandValues()
{
    for (int32_t k = 0; k < bandLevels.getCount(); ++k) {
        bandLevels[k] = floorLevel;
        bandPeaks[k] = floorLevel;
        if (k < bandChanged.getCount())
            bandChanged[k] = false;
        resetBandCells(k);
    }
    // The per-channel arrays are emptied but not deleted; growBandValues fills them again when the
    // next record arrives.
    for (BandValues* values : channelBandPeaks)
        values->resize(0);
    for (BandValues* values : channelBandLevels)
        values->resize(0);
}

// ---- combination ---------------------------------------------------------------------------

bool CLevelMeterListener::combineValues(const CSmallArray<double, 4>& values, double& out) const
{
    // Joins the gathered values by the owner's mode. For 0.3 and 0.4 the maximum is 0.4, the
    // minimum 0.3, the RMS about 0.354, the average 0.35 and the plain sum 0.7. An empty input
    // gives the floor and false, which also keeps n = 0 out of the divisions.
    int32_t n = values.getCount();
    if (n == 0) {
        out = floorLevel;
        return false;
    }
    int32_t mode = owner ? owner->comboMode : 0;
    double sum = 0.0;
    switch (mode) {
    case CLevelMeterListenerOwner::ComboMax:
        out = -1e8;
        for (double v : values)
            out = std::max(out, v);
        return true;
    case CLevelMeterListenerOwner::ComboMin:
        out = 1e8;
        for (double v : values)
            out = std::min(out, v);
        return true;
    case CLevelMeterListenerOwner::ComboRms:
        for (double v : values)
            sum += v * v;
        out = std::sqrt(sum / n);
        return true;
    // Serves both the average and the plain sum, which is also the result for a mode not listed
    // above.
    default:
        for (double v : values)
            sum += v;
        out = mode == CLevelMeterListenerOwner::ComboAvg ? sum / n : sum;
        return true;
    }
}

// Joins the bands of one channel into a value as the records deliver it, without decibel
// conversion. Bands that are not active in each channel holding a cell for them are left out, so
// channels are compared over the same bands.
bool CLevelMeterListener::computeChannelValue(int32_t d, bool peak, double& out)
{
    if (!isAllActive(channelActivity, d, &bandActivity) || d < 0 || d >= channelBandPeaks.getCount()) {
        out = floorLevel;
        return false;
    }
    const BandValues& values = peak ? *channelBandPeaks[d] : *channelBandLevels[d];
    CSmallArray<double, 4> gathered;
    for (int32_t k = 0; k < values.getCount(); ++k)
        if (isAllActive(bandActivity, k, nullptr))
            gathered.append(values[k]);
    return combineValues(gathered, out);
}

// The counterpart of computeChannelValue: it joins one band across the channels.
bool CLevelMeterListener::computeBandValue(int32_t b, bool peak, double& out)
{
    if (!isAllActive(bandActivity, b, &channelActivity)) {
        out = floorLevel;
        return false;
    }
    const CSmallArray<BandValues*, 4>& arrays = peak ? channelBandPeaks : channelBandLevels;
    CSmallArray<double, 4> gathered;
    // Channel arrays grow on demand and may be shorter than the band count; a channel without this
    // band is skipped.
    for (int32_t k = 0; k < arrays.getCount(); ++k)
        if (isAllActive(channelActivity, k, nullptr) && b < arrays[k]->getCount())
            gathered.append((*arrays[k])[b]);
    return combineValues(gathered, out);
}

// Reads the stored result and returns whether the channel is active. For an inactive channel, out
// still holds its last level, so a caller must check the return value.
bool CLevelMeterListener::getChannelLevel(int32_t d, bool peak, ChannelResult& out)
{
    int32_t n = getChannelCount();
    if (n == 0 || d < 0 || d >= n) {
        out = ChannelResult{true, -400.0};
        return false;
    }
    if (peak) {
        out = channelPeaks[d];
    } else {
        // The slot count follows from the sizes: 4 levels for 2 channels make 2 slots, and channel
        // 1 averages entries 2 and 3. The sign is taken from the last slot.
        int32_t slots = channelLevels.getCount() / n;
        double sum = 0.0;
        for (int32_t k = 0; k < slots; ++k)
            sum += channelLevels[d * slots + k].value;
        out.value = slots > 0 ? sum / slots : -400.0;
        out.nonNegative = slots > 0 ? channelLevels[d * slots + slots - 1].nonNegative : true;
    }
    return isAllActive(channelActivity, d, &bandActivity);
}

// ---- records --------------------------------------------------------------------------------

void CLevelMeterListener::onVizData(const CString& source, CAudioVizData* record)
{
    // The type test must precede the cast below, which does no check of its own. While frozen,
    // records are dropped and not queued.
    if (frozen || !owner || source != sourceName || record->type != CAudioVizData::TypeMeter)
        return;
    auto* meter = static_cast<CAudioVizDataMeter*>(record);
    if (!owner->isShowAllChannels()) {
        CParamGroupSelector* selector = groupSelector.resolve();
        // If the selector does not resolve, records of every group pass.
        if (selector && record->group != selector->getSelectedGroup())
            return;
    }
    // Numbers from the audio side index arrays here: out-of-range ones are
    // dropped rather than trusted.
    if (record->channel < 0 || record->channel >= kMaxChannels || record->band < 0 || record->band >= kMaxBands)
        return;
    int32_t b = record->band;
    // A single accepted band is stored as band 0: with band 3 accepted, a record of band 3 lands
    // in index 0 and the others are dropped.
    if (owner->acceptedSingleBand >= 0) {
        if (b != owner->acceptedSingleBand)
            return;
        b = 0;
    }
    int32_t n = 0;
    // Channel 0 becomes "A" and channel 2 becomes "C", the form in which the channel list names
    // them. With a list of "A", "C", a record of channel 2 goes to display channel 1.
    char letter[2] = {(char)('A' + record->channel), 0};
    CString channelLetter(letter);
    if (audioChannelList)
        n = audioChannelList->getCount();
    else
        n = std::max(record->channel + 1, getChannelCount());
    setChannelCount(n, 1);
    int32_t d = -1;
    if (audioChannelList) {
        for (int32_t i = 0; i < std::min(n, audioChannelList->getCount()); ++i)
            if (audioChannelList->getValue(i) == channelLetter) {
                d = i;
                break;
            }
    } else {
        d = record->channel;
    }
    // Drops a channel that the list does not name, before its index is used on the arrays.
    if (d < 0 || d >= getChannelCount())
        return;
    if (b >= getBandCount()) {
        if (bandCountFixed)
            return;
        setBandCount(b + 1, false);
    }
    // Both arrays must reach index b before the writes below; skipped lower bands are filled with
    // the floor.
    growBandValues(*channelBandPeaks[d], b + 1, floorLevel);
    growBandValues(*channelBandLevels[d], b + 1, floorLevel);
    (*channelBandPeaks[d])[b] = meter->value2;
    (*channelBandLevels[d])[b] = meter->value1;
    // The mark and the activity cell are set before the values are joined, because the channel and
    // band computations read the cells and the loop below looks only at marked bands.
    markBandChanged(b);
    setCell(b, d);
    double p = 0.0;
    double l = 0.0;
    bool hasPeak = computeChannelValue(d, true, p);
    bool hasLevel = computeChannelValue(d, false, l);
    // If either value is missing, the channel keeps its earlier levels and the owner hears nothing
    // about it.
    if (hasPeak && hasLevel) {
        if (owner->isRawData()) {
            channelPeaks[d] = ChannelResult{true, p};
            channelLevels[d] = ChannelResult{true, l};
        } else {
            channelPeaks[d] = levelToDb(p);
            channelLevels[d] = levelToDb(l);
        }
        if (ownerIndex >= 0)
            owner->onChannelUpdate(ownerIndex, d, record->time);
    }
    // Before attachToOwner has given an index, the values are stored but not reported.
    if (ownerIndex < 0)
        return;
    for (int32_t k = 0; k < getBandCount() && k < bandChanged.getCount(); ++k) {
        if (!bandChanged[k])
            continue;
        double value = 0.0;
        // The mark is cleared only once the band yields a level, so a band that is not fully
        // active is tried again with the next record.
        if (computeBandValue(k, false, value)) {
            bandLevels[k] = value;
            bandChanged[k] = false;
            owner->onBandUpdate(ownerIndex, k, record->time);
        }
        if (computeBandValue(k, true, value))
            bandPeaks[k] = value;
    }
    logAndDropError(owner->onValuesUpdated());
}

void CLevelMeterListener::onVizTimeout()
{
    // Returns the listener to its empty state: activity is cleared, the layout is rebuilt from the
    // channel list and the configured band count, and the owner is told. Stored channel levels are
    // not cleared, but getChannelLevel now reports those channels as inactive.
    if (frozen)
        return;
    bandCountFixed = false;
    bandActivity.clear();
    channelActivity.clear();
    if (audioChannelList)
        setChannelCount(audioChannelList->getCount(), 1);
    setBandCount(configuredBandCount, false);
    // Covers each band, since setBandCount initialises only the added ones. The empty activity
    // entries made here count as inactive.
    for (int32_t k = 0; k < getBandCount(); ++k) {
        bandLevels[k] = floorLevel;
        bandPeaks[k] = floorLevel;
        if (k < bandChanged.getCount())
            bandChanged[k] = false;
        bandActivity.findOrInsert(k);
    }
    for (BandValues* values : channelBandPeaks)
        values->resize(0);
    for (BandValues* values : channelBandLevels)
        values->resize(0);
    for (int32_t d = 0; d < getChannelCount(); ++d)
        channelActivity.findOrInsert(d);
    if (owner && ownerIndex >= 0) {
        owner->onChannelUpdate(ownerIndex, -1, 0.0);
        owner->onBandUpdate(ownerIndex, -1, -1.0);
        // No channel is active at this point, so CLevelMeterBase exports an empty text list.
        logAndDropError(owner->onValuesUpdated());
    }
}

CError* CLevelMeterListener::onUpdateTimer()
{
    CVizExchange* viz = exchange.resolve();
    // Nothing ages while the exchange is inactive, so the last levels remain.
    if (inactiveTimeout < 0.01 || !viz || !viz->isVizActive())
        return nullptr;
    // Returns whether a cell went inactive, so that a tick without changes costs no update. With a
    // timeout of 2, a cell written at clock 10 is still active at 12 and is switched off by the
    // first tick after that.
    auto age = [this](ActivityMap& map) {
        bool changedCell = false;
        for (auto* outer = map.firstNode(); outer; outer = map.next(outer))
            for (auto* cell = outer->value.firstNode(); cell; cell = outer->value.next(cell))
                if (cell->value.active && UIClock - cell->value.time > inactiveTimeout) {
                    cell->value.active = false;
                    changedCell = true;
                }
        return changedCell;
    };
    if (!age(channelActivity) && !age(bandActivity))
        return nullptr;
    int32_t activeChannels = 0;
    for (auto* node = channelActivity.firstNode(); node; node = channelActivity.next(node))
        if (isAllActive(channelActivity, node->key, &bandActivity))
            ++activeChannels;
    // While some channel is still active, the owner is just asked to refresh without the aged
    // cells. Once none is left, onVizTimeout does a full restart, except while frozen, when it
    // returns and the values stay.
    if (activeChannels > 0) {
        if (owner && ownerIndex >= 0) {
            owner->onBandUpdate(ownerIndex, -1, -1.0);
            if (CError* e = owner->onValuesUpdated())
                return passError(e, kLocAgeing, getFullName());
        }
        return nullptr;
    }
    onVizTimeout();
    return nullptr;
}

CError* CLevelMeterListener::onGroupPerChannelListUpdate()
{
    CValueList* list = groupPerChannelList.resolve();
    if (!list)
        return nullptr;
    groupPerChannel.resize(list->getCount());
    for (int32_t i = 0; i < list->getCount(); ++i) {
        bool ok = false;
        int32_t group = list->getValue(i).toInt(0, &ok);
        // Text that is not a number becomes -1, the mark for a channel without a group, which the
        // threshold code of CLevelMeterBase skips: "2", "x" gives 2, -1.
        groupPerChannel[i] = ok ? group : -1;
    }
    // The owner is told after the whole array is filled, because it walks through it to read the
    // thresholds again.
    if (owner)
        owner->onChannelSetupChanged();
    return nullptr;
}

// A new list can move channels to other display positions, so old values would appear under the
// wrong channel; hence the full restart. While frozen it has no effect, and unfreezing makes up
// for it.
CError* CLevelMeterListener::onAudioChannelsListUpdate()
{
    onVizTimeout();
    return nullptr;
}

} // namespace tmb
