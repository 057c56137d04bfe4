/*
 * Splits the input into frequency bands with filters, runs one copy of the definition's process
 * per band and links the copies to the output. init looks up the filter prototypes and listens to
 * the count and frequency parameters. update turns parameter or port changes into a new graph: it
 * syncs the ports of existing bands, adjusts the number of bands and rebuilds the run lists.
 * process then works from those lists, which hold plain pointers into the bands and so must be
 * rebuilt after each change.
 */
#include "Audio/Processes/CAudioProcessMB.h"

#include "Audio/CAudioGraphAudit.h"
#include "Audio/CAudioParamEvent.h"
#include "Audio/Converters/ConverterNumbers.h"
#include "Audio/Processes/CAudioProcessDefBase.h"

#include <algorithm>

namespace tmb {

namespace {
constexpr const char* kFile = "/libtmb/Sources/Audio/CAudioProcessMB";
constexpr CErrorLocation kLocNoFreqParam{kFile, 13};
constexpr CErrorLocation kLocNoCountParam{kFile, 19};
constexpr CErrorLocation kLocLowPass{kFile, 36};
// The source the prototype look-ups name the object header from: their
// location lines read "/libtmb/Sources/Audio/../Core/CObject".
constexpr const char* kLookUpSource = "Sources/Audio/CAudioProcessMB.cpp";

// The first element values a storage holds for a group, else its default
// row; the count of them in *count.
const double* valuesOf(const CAudioParamStorage& s, int32_t group, int32_t* count)
{
    // The default row is flat, so its length is divided by the element size: 6 values of size 2
    // are 3 elements. The lower limit of 1 avoids dividing by zero.
    const int32_t size = std::max<int32_t>(1, s.format.elementSize);
    if (s.getElementCount(group) > 0 && s.getGroupValues(group)) {
        *count = s.getElementCount(group);
        return s.getGroupValues(group);
    }
    *count = s.defaultRow.getCount() / size;
    return s.defaultRow.getCount() ? s.defaultRow.at(0) : nullptr;
}

// Disconnects first so that no neighbour keeps a link to freed memory, and clears the caller's
// pointer because slots are tested for null later.
void deleteProcess(CAudioProcessBase*& p)
{
    if (!p)
        return;
    p->disconnectAll();
    delete p;
    p = nullptr;
}

// Gives null both for a port beyond the array and for an empty slot, so callers need a single
// test.
CAudioProcessBase* slotAt(const CSmallArray<CAudioProcessBase*, 2>& slots, int32_t i)
{
    return i >= 0 && i < slots.getCount() ? slots[i] : nullptr;
}
} // namespace

MBBand::~MBBand()
{
    // Owners disconnect the processes before a band goes.
    delete bandProcess;
    bandProcess = nullptr;
    for (CSmallArray<CAudioProcessBase*, 2>* a : {&highPass, &lowPass, &pre}) {
        for (int32_t i = a->getCount() - 1; i >= 0; --i)
            delete (*a)[i];
        a->releaseStorage();
    }
    ports.releaseStorage();
}

// Deleting a band does not unlink its processes, so disconnectAll must have run. The bands are
// deleted in the body, while the name strings their processes point to still exist.
CAudioProcessMB::~CAudioProcessMB()
{
    for (int32_t i = bands.getCount() - 1; i >= 0; --i)
        delete bands[i];
    bands.releaseStorage();
    runList.releaseStorage();
    filterList.releaseStorage();
    filterBeside.releaseStorage();
    bandList.releaseStorage();
    portMap.releaseStorage();
}

CError* CAudioProcessMB::init()
{
    if (def->multibandFreqParam.isEmpty())
        return makeError(nullptr, kLocNoFreqParam, emptyString,
                         CString("@tmbstr_CAudioProcessMB_init_NoMBFreqParamDefined No 'multiband-freq-param' "
                                 "attribute defined."));
    if (def->multibandCountParam.isEmpty())
        return makeError(nullptr, kLocNoCountParam, emptyString,
                         CString("@tmbstr_CAudioProcessMB_init_NoMBCountParamDefined No 'multiband-count-param' "
                                 "attribute defined."));
    listenParam(CAudioProcessDefBase::resolveName(def->multibandFreqParam, *name), freqValues, false, false);
    listenParam(CAudioProcessDefBase::resolveName(def->multibandCountParam, *name), countValues, false, false);
    runList.resize(0);
    // The pre and high-pass prototypes are optional: an error from their look-up is discarded and
    // the pointer cleared. An error from the low-pass look-up makes init fail.
    CError* ignored = def->findObjectByAttr(&preDef, CString("multiband-pre"), false, kLookUpSource);
    if (ignored) {
        preDef = nullptr;
        ignored->destroyAndDelete();
    }
    if (CError* err = def->findObjectByAttr(&lpDef, CString("multiband-lp"), true, kLookUpSource)) {
        lpDef = nullptr;
        return makeError(err, kLocLowPass, emptyString, emptyString);
    }
    ignored = def->findObjectByAttr(&hpDef, CString("multiband-hp"), false, kLookUpSource);
    if (ignored) {
        hpDef = nullptr;
        ignored->destroyAndDelete();
    }
    const struct {
        CString* out;
        const char* suffix;
    } names[] = {{&lpName, ".lp"}, {&hpName, ".hp"}, {&preName, ".pre"}, {&modName, ".mod"}};
    // For a process named "eq" these become "eq.lp", "eq.hp", "eq.pre" and "eq.mod". All bands
    // share them and differ in their element index. The children keep pointers to these strings,
    // so they must not be replaced by temporaries.
    for (const auto& n : names) {
        *n.out = *name;
        n.out->append(CString(n.suffix));
    }
    return nullptr;
}

void CAudioProcessMB::reset()
{
    CAudioProcessBase::reset();
    for (CAudioProcessBase* p : runList)
        p->reset();
}

void CAudioProcessMB::disconnectAll()
{
    for (CAudioProcessBase* p : runList)
        p->disconnectAll();
    CAudioProcessBase::disconnectAll();
}

void CAudioProcessMB::auditOwned(CSlotAudit& audit) const
{
    for (const MBBand* b : bands) {
        for (const auto* a : {&b->lowPass, &b->pre, &b->highPass})
            for (const CAudioProcessBase* p : *a)
                audit.addProcess(p);
        audit.addProcess(b->bandProcess);
    }
}

// Starts at one band and adds one per usable frequency until the count parameter is reached. With
// a count of 4, frequencies 200, 2000 and 1000 and a sample rate of 44100, the first two are taken
// and 1000 ends the loop because it is lower than 2000, so the result is 3.
int32_t CAudioProcessMB::wantedBandCount() const
{
    const int32_t g = def->isGroup0 ? 0 : group;
    const double countValue = countValues.values.hasValues ? countValues.valueAt(g, 0, 1.0) : 1.0;
    const int32_t n = roundToInt32(countValue);
    // Without a low-pass prototype no band can be split off.
    if (!lpDef)
        return 1;
    int32_t frequencyCount = 0;
    const double* f = freqValues.values.hasValues ? valuesOf(freqValues.values, g, &frequencyCount) : nullptr;
    // Frequencies are read from the first value of each element, hence the stride.
    const int32_t stride = std::max<int32_t>(1, freqValues.values.format.elementSize);
    int32_t count = 1;
    double previous = 0.0;
    for (int32_t i = 0; f && i < frequencyCount && count < n; ++i) {
        // Equal neighbours pass, and the upper limit is half the sample rate. The tests are
        // negated because a comparison with NaN is false.
        const double v = f[(size_t)i * stride];
        // A frequency that is not a number stops the list as well.
        if (!(v < 0.5 * sampleRate) || !(v >= previous))
            break;
        previous = v;
        ++count;
    }
    return count;
}

void CAudioProcessMB::update()
{
    bool changed = false;
    if (!pendingEvents.isEmpty())
        takeDueEvents([this, &changed](CAudioParamEvent* e) {
            if (freqValues.key && e->param == freqValues.key) {
                freqValues.values.setValues(e->change);
                changed = true;
            }
            if (countValues.key && e->param == countValues.key) {
                countValues.values.setValues(e->change);
                changed = true;
            }
        });
    if (!changed && !realigned)
        return;
    const int32_t count = wantedBandCount();
    int32_t highest = 0;
    for (const InputPort* p : ports)
        highest = std::max(highest, p->index);
    // highest starts at 0, so the map has at least one entry. Ports 0 and 2 give the map 1, 0, 1.
    portMap.resize(highest + 1);
    for (uint8_t& m : portMap)
        m = 0;
    for (const InputPort* p : ports)
        if (p->index >= 0)
            portMap[p->index] = 1;
    // Ports that went are taken out from the top band down (a band's links
    // from the band below go before that band's high-pass does); ports that
    // came are built from band 0 up (a band links from the band below).
    const int32_t n = bands.getCount();
    for (int32_t k = n - 1; k >= 0; --k) {
        MBBand* b = bands[k];
        // Holds the ports that the band has and that still exist, so this pass can only remove. A
        // band with ports 1, 1, 0 and a map of 1, 0, 1 is first cut to 1, 0, 0; the second pass
        // then adds port 2.
        CSmallArray<uint8_t, 4> kept;
        kept.resize(std::max(b->ports.getCount(), portMap.getCount()));
        for (int32_t i = 0; i < kept.getCount(); ++i)
            kept[i] = (i < portMap.getCount() && portMap[i] && i < b->ports.getCount() && b->ports[i]) ? 1 : 0;
        syncBand(b, k == n - 1, kept);
    }
    for (int32_t k = 0; k < n; ++k)
        syncBand(bands[k], k == n - 1, portMap);
    // The ports come first: bands that stay already match portMap, and new ones are built from it.
    // Until the rebuild that follows, the run lists may point to deleted processes.
    setBandCount(count);
    rebuildRunList();
}

// Fills runList with all children, for reset and disconnectAll, and filterList and bandList in the
// order process needs. Bands are visited from the bottom up because a band's filters read the
// high-pass of the band below.
void CAudioProcessMB::rebuildRunList()
{
    runList.resize(0);
    filterList.resize(0);
    filterBeside.resize(0);
    bandList.resize(0);
    const auto addFilter = [this](CAudioProcessBase* p, uint8_t beside) {
        filterList.append(p);
        filterBeside.append(beside);
    };
    for (MBBand* b : bands) {
        for (const auto* a : {&b->lowPass, &b->pre, &b->highPass})
            for (CAudioProcessBase* p : *a)
                if (p)
                    runList.append(p);
        const int32_t ports = b->lowPass.getCount() > b->highPass.getCount() ? b->lowPass.getCount()
                                                                              : b->highPass.getCount();
        // The low-pass and high-pass of one port read the same source and do not feed each other,
        // so they can run side by side. The mark 1 on the low-pass says that the next entry is its
        // partner; the two must stay adjacent.
        const auto paired = [b](int32_t g) {
            return g < b->lowPass.getCount() && g < b->highPass.getCount() && b->lowPass[g] && b->highPass[g];
        };
        for (int32_t g = 0; g < ports; ++g)
            if (paired(g)) {
                addFilter(b->lowPass[g], 1);
                addFilter(b->highPass[g], 0);
            }
        for (int32_t g = 0; g < b->lowPass.getCount(); ++g)
            if (b->lowPass[g] && !paired(g))
                addFilter(b->lowPass[g], 0);
        // Added after the low-passes, whose output these processes read.
        for (CAudioProcessBase* p : b->pre)
            if (p)
                addFilter(p, 0);
        for (int32_t g = 0; g < b->highPass.getCount(); ++g)
            if (b->highPass[g] && !paired(g))
                addFilter(b->highPass[g], 0);
        if (b->bandProcess) {
            runList.append(b->bandProcess);
            bandList.append(b->bandProcess);
        }
    }
}

// Repeats the step until consumeInputs reports that the inputs are used up or no further step can
// be gathered. The filters finish before the bands start, since the bands read their output.
void CAudioProcessMB::process()
{
    if (!gatherInputs())
        return;
    for (;;) {
        streamTime += stepFrames / sampleRate;
        const bool allUsed = consumeInputs();
        const int32_t filters = filterList.getCount();
        for (int32_t k = 0; k < filters; ++k) {
            if (filterBeside[k] && k + 1 < filters) {
                filterList[k]->processBeside(filterList[k + 1]);
                ++k;
            } else {
                filterList[k]->process();
            }
        }
        const int32_t n = bandList.getCount();
        // Bands do not feed one another, so they run in pairs; with 5 bands these are 0 and 1, 2
        // and 3, and band 4 alone.
        for (int32_t k = 0; k + 1 < n; k += 2)
            bandList[k]->processBeside(bandList[k + 1]);
        if (n % 2)
            bandList[n - 1]->process();
        if (allUsed || !gatherInputs())
            return;
    }
}

// ---- bands -----------------------------------------------------------------------------

void CAudioProcessMB::removeTopBands(int32_t downTo)
{
    CSmallArray<uint8_t, 4> none;
    // n stays fixed while bands are unlinked. The empty map makes syncBand remove each port the
    // band has.
    const int32_t n = bands.getCount();
    for (int32_t k = n - 1; k >= downTo && k >= 0; --k) {
        MBBand* b = bands[k];
        syncBand(b, k == n - 1, none);
        if (b->bandProcess) {
            unlinkChildFromOutput(b->bandProcess);
            b->bandProcess->disconnectAll();
        }
    }
    // Deletion waits for a second pass because removeBandPort recognises the top band by the
    // length of bands. Shrinking the array earlier would make the next band look like the top one
    // and be unlinked by the wrong rules.
    for (int32_t k = n - 1; k >= downTo && k >= 0; --k) {
        delete bands[k];
        bands.removeLast();
    }
}

// Bands are made on the audio thread, inside the step, and only when the band
// count or the ports change. Making a process registers its parameter
// listeners, which takes the collector's and the parameters' locks for the
// moment of each registration; nothing else here locks.
void CAudioProcessMB::appendBand(bool isTop)
{
    MBBand* b = new MBBand();
    b->index = bands.getCount();
    // The band must be in the array before its ports are synced, because its index is checked
    // against the number of bands.
    bands.append(b);
    // Both flags are true to get the plain process instead of another container. An error is
    // logged and not passed on, and the process may then be null, which the wiring code tests for.
    if (CError* err = def->createProcess(&b->bandProcess, modName, env, streamTime, group, b->index, true,
                                         isGroupBound, true)) {
        logError(err);
        err->destroyAndDelete();
    }
    syncBand(b, isTop, portMap);
    if (b->bandProcess)
        linkChildToOutput(b->bandProcess);
}

// Keeps the lower bands and rebuilds just those whose wiring depends on being the top one.
void CAudioProcessMB::setBandCount(int32_t a)
{
    a = std::max(a, 1);
    const int32_t b = bands.getCount();
    if (a == b)
        return;
    if (a < b) {
        // With a high-pass the top band has no filters of its own, so the new top is rebuilt:
        // going from 5 bands to 3 removes bands 4, 3 and 2 and appends band 2 again. Without one
        // the remaining bands are wired as before, except that a single band takes the input
        // directly.
        const int32_t c = (hpDef || a < 2) ? a - 1 : a;
        removeTopBands(c);
        if (hpDef || a == 1)
            appendBand(true);
        return;
    }
    // The old top band is about to become an inner band and needs filters, so it is taken out and
    // made again. This holds for a single band even without a high-pass.
    if (b == 1 || (hpDef && b > 0))
        removeTopBands(b - 1);
    while (bands.getCount() < a)
        appendBand(bands.getCount() == a - 1);
}

// Brings the band's ports in line with the map; ports beyond the map's end count as absent. The
// port mark is set before the wiring is changed, and unchanged ports keep their processes.
void CAudioProcessMB::syncBand(MBBand* band, bool isTop, const CSmallArray<uint8_t, 4>& map)
{
    const int32_t n = std::max(band->ports.getCount(), map.getCount());
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t want = i < map.getCount() ? map[i] : 0;
        if (i >= band->ports.getCount()) {
            band->ports.append(want);
            if (want)
                addBandPort(band, i, isTop);
        } else if (band->ports[i] != want) {
            band->ports[i] = want;
            if (want)
                addBandPort(band, i, isTop);
            else
                removeBandPort(band, i);
        }
    }
    // Trailing absent ports are cut off, so 1, 0, 0 becomes 1, while a gap such as 1, 0, 1 stays
    // because positions are port numbers. Filter slots beyond the new length go with them.
    int32_t length = band->ports.getCount();
    while (length > 0 && !band->ports[length - 1])
        --length;
    band->ports.resize(length);
    for (CSmallArray<CAudioProcessBase*, 2>* a : {&band->pre, &band->lowPass, &band->highPass}) {
        if (a->getCount() == 0)
            continue;
        for (int32_t i = a->getCount() - 1; i >= length; --i)
            deleteProcess((*a)[i]);
        if (a->getCount() > length)
            a->resize(length);
    }
}

// The high-pass of the band below is the source for this band's port; there is none for band 0.
CAudioProcessBase* CAudioProcessMB::previousHighPass(const MBBand* band, int32_t port) const
{
    if (band->index < 1 || band->index > bands.getCount())
        return nullptr;
    return slotAt(bands[band->index - 1]->highPass, port);
}

void CAudioProcessMB::makeFilter(CAudioProcessDefBase* proto, CSmallArray<CAudioProcessBase*, 2>& slots,
                                 int32_t port, const CString& filterName, int32_t bandIndex)
{
    // Fills gaps with null so that the slot position equals the port number. createProcess then
    // replaces whatever the slot holds.
    while (slots.getCount() <= port)
        slots.append(nullptr);
    if (CError* err = proto->createProcess(slots.at(port), filterName, env, streamTime, group, bandIndex, true,
                                           isGroupBound, true)) {
        logError(err);
        err->destroyAndDelete();
    }
}

// Wires one port of a band. With a high-pass the bands form a chain: of three bands, band 0 gets
// the low-pass of the input, band 1 the low-pass of band 0's high-pass, and band 2 the output of
// band 1's high-pass directly. Without one, each band of several filters the input with its own
// low-pass.
void CAudioProcessMB::addBandPort(MBBand* band, int32_t g, bool isTop)
{
    const int32_t k = band->index;
    CAudioProcessBase* bp = band->bandProcess;
    if (isTop && hpDef && k > 0) {
        CAudioProcessBase* below = previousHighPass(band, g);
        if (below && bp)
            below->connectTo(bp, g, 0);
        return;
    }
    // A single band gets the unfiltered input, port by port.
    if (isTop && k == 0) {
        if (bp)
            linkInputToChild(g, bp, g);
        return;
    }
    if (!lpDef)
        return;
    makeFilter(lpDef, band->lowPass, g, lpName, k);
    CAudioProcessBase* lp = slotAt(band->lowPass, g);
    if (!hpDef) {
        if (lp) {
            linkInputToChild(g, lp, 0);
            if (bp)
                lp->connectTo(bp, g, 0);
        }
        return;
    }
    makeFilter(hpDef, band->highPass, g, hpName, k);
    CAudioProcessBase* hp = slotAt(band->highPass, g);
    // Filters handle one port each and use their port 0, while the band process takes port g.
    if (k == 0) {
        if (lp)
            linkInputToChild(g, lp, 0);
        if (hp)
            linkInputToChild(g, hp, 0);
    } else if (CAudioProcessBase* below = previousHighPass(band, g)) {
        if (lp)
            below->connectTo(lp, 0, 0);
        if (hp)
            below->connectTo(hp, 0, 0);
    }
    // An optional process between the low-pass and the band; it is used only when there is also a
    // high-pass.
    CAudioProcessBase* pre = nullptr;
    if (preDef) {
        makeFilter(preDef, band->pre, g, preName, k);
        pre = slotAt(band->pre, g);
    }
    if (pre) {
        if (lp)
            lp->connectTo(pre, 0, 0);
        if (bp)
            pre->connectTo(bp, g, 0);
    } else if (lp && bp) {
        lp->connectTo(bp, g, 0);
    }
}

// Undoes addBandPort and must follow the same cases. It is called from the top band down, so the
// band above has already let go of this band's high-pass when that is deleted.
void CAudioProcessMB::removeBandPort(MBBand* band, int32_t g)
{
    const int32_t k = band->index;
    const bool isTop = k == bands.getCount() - 1;
    CAudioProcessBase* bp = band->bandProcess;
    if (isTop && k == 0) {
        if (bp)
            unlinkInputFromChild(g, bp, g);
        return;
    }
    if (hpDef && isTop) {
        CAudioProcessBase* below = previousHighPass(band, g);
        if (below && bp)
            below->disconnectFrom(bp, g, 0);
        return;
    }
    CAudioProcessBase* lp = slotAt(band->lowPass, g);
    if (!hpDef) {
        if (lp) {
            unlinkInputFromChild(g, lp, 0);
            if (bp)
                lp->disconnectFrom(bp, g, 0);
            deleteProcess(band->lowPass[g]);
        }
        return;
    }
    CAudioProcessBase* hp = slotAt(band->highPass, g);
    if (k > 0) {
        if (CAudioProcessBase* below = previousHighPass(band, g)) {
            if (lp)
                below->disconnectFrom(lp, 0, 0);
            if (hp)
                below->disconnectFrom(hp, 0, 0);
        }
    } else {
        if (lp)
            unlinkInputFromChild(g, lp, 0);
        if (hp)
            unlinkInputFromChild(g, hp, 0);
    }
    // Each link is cut before the process at its end is deleted, and the low-pass goes last
    // because it is still needed to unlink the others.
    if (CAudioProcessBase* pre = slotAt(band->pre, g)) {
        if (lp)
            lp->disconnectFrom(pre, 0, 0);
        if (bp)
            pre->disconnectFrom(bp, g, 0);
        deleteProcess(band->pre[g]);
    } else if (lp && bp) {
        lp->disconnectFrom(bp, g, 0);
    }
    if (hp)
        deleteProcess(band->highPass[g]);
    if (lp)
        deleteProcess(band->lowPass[g]);
}

} // namespace tmb
