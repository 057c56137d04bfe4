#pragma once

// The multiband process: splits each input port into frequency bands with a
// cascade of crossover processes made from prototype definitions, runs one
// band process (a plain composite of its own definition) per band at element
// k, and hands every band's output to its own output, where the reader sums
// them. The band count and the crossover frequencies come from two listened
// parameters; bands are rebuilt inside the processing step when they change.

#include "Audio/Processes/CAudioProcessBase.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"

#include <cstdint>

namespace tmb {

class CAudioProcessDefBase;

struct MBBand : CCheckedObject {
    int32_t index = 0;
    // 1 where the band holds the sub-processes of that input port.
    CSmallArray<uint8_t, 4> ports;
    // Owned, indexed by input port (none where the band has no process).
    CSmallArray<CAudioProcessBase*, 2> pre;
    CSmallArray<CAudioProcessBase*, 2> lowPass;
    CSmallArray<CAudioProcessBase*, 2> highPass;
    CAudioProcessBase* bandProcess = nullptr; // owned

    ~MBBand();
};

class CAudioProcessMB : public CAudioProcessBase {
public:
    CString lpName;
    CString hpName;
    CString preName;
    CString modName;
    ParamBinding freqValues;
    ParamBinding countValues;
    // Every sub-process in run order (not owning).
    CSmallArray<CAudioProcessBase*, 8> runList;
    // The step's order: the band filters, band by band, then the band
    // processes, which depend on filters only and run two by two side by
    // side (not owning). A band's low-pass and high-pass of a port, fed by
    // the same source, run side by side too: filterBeside is 1 at the first
    // of them.
    CSmallArray<CAudioProcessBase*, 8> filterList;
    CSmallArray<uint8_t, 8> filterBeside;
    CSmallArray<CAudioProcessBase*, 4> bandList;
    // 1 where the process has an input port of that index.
    CSmallArray<uint8_t, 4> portMap;
    CSmallArray<MBBand*, 4> bands; // owned, band 0 first
    CAudioProcessDefBase* preDef = nullptr;
    CAudioProcessDefBase* lpDef = nullptr;
    CAudioProcessDefBase* hpDef = nullptr;

    CAudioProcessMB() { isLeaf = false; }
    ~CAudioProcessMB() override;
    CError* init() override;
    void reset() override;
    void update() override;
    void process() override;
    void disconnectAll() override;
    void auditOwned(CSlotAudit& audit) const override;

    void setBandCount(int32_t count);
    void syncBand(MBBand* band, bool isTop, const CSmallArray<uint8_t, 4>& map);
    void addBandPort(MBBand* band, int32_t port, bool isTop);
    void removeBandPort(MBBand* band, int32_t port);

    // The band count the listened values ask for at the process's rate.
    int32_t wantedBandCount() const;

private:
    void appendBand(bool isTop);
    void removeTopBands(int32_t downTo);
    void makeFilter(CAudioProcessDefBase* proto, CSmallArray<CAudioProcessBase*, 2>& slots, int32_t port,
                    const CString& filterName, int32_t bandIndex);
    CAudioProcessBase* previousHighPass(const MBBand* band, int32_t port) const;
    void rebuildRunList();
};

} // namespace tmb
