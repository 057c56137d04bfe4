#pragma once

// The control surface's temporary band: a ctrl press on empty space of a
// surface outside slider mode adds one temporary point per audio group of
// the sweep's list under the pointer, the drag moves them together and the
// release removes them all. Meanwhile the surface's unit labels read "Hz"
// and "dB". The main point's bandwidth at the end of a sweep is given to the
// points of the next one.
//
// A plain member of the surface; user-interface thread only.

#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/Controls/ControlSurfaceStructs.h"

#include <map>
#include <vector>

namespace tmb {

class CControlSurfaceBase;
class CError;
class CObject;
class CValueList;

class CControlSurfaceSweep {
public:
    using ControlPointRef = CControlSurfaceStructs::ControlPointRef;

    double savedBandwidth = 0.5;
    int32_t tempFilterMode = -1;
    int32_t tempLayerIndex = 0;
    std::map<int32_t, ControlPointRef> tempPoints; // by audio group
    ControlPointRef mainPoint;
    std::vector<int32_t> groups;
    CTarget<CValueList*> audioGroupsList;
    int32_t savedCurrentLayer = -1;
    CString savedTitleX;
    CString savedTitleY;
    CControlSurfaceBase* owner = nullptr;

    bool isRunning() const { return !tempPoints.empty() || !mainPoint.isNone(); }
    bool isTempPoint(const ControlPointRef& ref) const;

    CError* init(CControlSurfaceBase* surface);
    CError* start(double x, double y);
    CError* finish();
    void collectGroups();

    // The audio group a value text names: the number after its last ";"
    // minus 1; -1 when the number does not read; false without a ";".
    static bool groupOfText(const CString& text, int32_t& group);

private:
    CError* findUnitLabels(CObject*& labelX, CObject*& labelY, int32_t lineX, int32_t lineY);
    CError* restoreUnitTitles();
};

} // namespace tmb
