/*
 * Places temporary points on a surface for the length of a sweep, one for each parameter group,
 * and takes them away again. init must come first, since it stores the surface that the other
 * methods work through. start fills a map from group to point, marks the point of the layer's own
 * group as the main one and changes the unit titles. finish undoes this from the saved state, and
 * in between isTempPoint tells these points from ordinary ones.
 */
#include "UI/Controls/CControlSurfaceSweep.h"

#include "UI/CValueList.h"
#include "UI/Controls/CControlSurfaceBase.h"

#include <algorithm>

namespace tmb {

namespace {

constexpr const char* kPath = "/libtmb/Sources/UI/Controls/CControlSurfaceSweep";

} // namespace

bool CControlSurfaceSweep::isTempPoint(const ControlPointRef& ref) const
{
    // Outside a sweep the main point is none, so without the second test an empty reference would
    // count as temporary.
    if (ref == mainPoint && !ref.isNone())
        return true;
    for (const auto& [group, point] : tempPoints)
        if (point == ref)
            return true;
    return false;
}

// Reads the number after the last semicolon and makes it zero-based: "a;b;3" gives group 2. Text
// without a semicolon returns false and leaves group alone, while an unreadable number returns
// true with group -1.
bool CControlSurfaceSweep::groupOfText(const CString& text, int32_t& group)
{
    int32_t cut = -1;
    for (int32_t i = text.getLength() - 1; i >= 0; --i)
        if (text.charAt(i) == ';') {
            cut = i;
            break;
        }
    if (cut < 0)
        return false;
    int32_t number = 0;
    group = CControlSurfaceBase::parseListInteger(text.substring(cut + 1, text.getLength() - cut - 1), number) ? number - 1 : -1;
    return true;
}

CError* CControlSurfaceSweep::init(CControlSurfaceBase* surface)
{
    owner = surface;
    const CString& mode = owner->getAttrString(CString("temp-point-filter-mode"));
    int32_t value = 0;
    // Text that is not a number counts as mode 0. Mode -1 is the one value that leaves the group
    // list without its setup.
    tempFilterMode = CControlSurfaceBase::parseListInteger(mode.trim(), value) ? value : 0;
    if (tempFilterMode != -1) {
        audioGroupsList.setup(owner, emptyString, emptyString, nullptr, CString("temp-point-audio-groups"));
        audioGroupsList.isRequired = true;
    }
    const int32_t layer = owner->findLayerByName(owner->getAttrString(CString("temp-point-layer-name")));
    // An unknown layer name keeps the index already held.
    if (layer >= 0)
        tempLayerIndex = layer;
    return nullptr;
}

// Gathers the groups in order of first appearance and drops duplicates. The count parameter's
// group of the current layer is added last, so the current layer must be settled before the call.
void CControlSurfaceSweep::collectGroups()
{
    groups.clear();
    auto add = [this](int32_t g) {
        if (std::find(groups.begin(), groups.end(), g) == groups.end())
            groups.push_back(g);
    };
    CValueList* list = audioGroupsList.resolve();
    if (!list)
        return;
    for (int32_t i = 0; i < list->getCount(); ++i) {
        int32_t g = -1;
        if (groupOfText(list->getValue(i), g))
            add(g);
    }
    if (auto* d = owner->layerAt(owner->currentLayer))
        if (d->paramCount)
            add(d->paramCount->getGroup());
}

CError* CControlSurfaceSweep::findUnitLabels(CObject*& labelX, CObject*& labelY, int32_t lineX, int32_t lineY)
{
    if (CError* e = owner->findObjectByAttr(&labelX, CString("label-units-x"), true))
        return makeError(e, kPath, lineX, owner->getFullName(), emptyString);
    if (CError* e = owner->findObjectByAttr(&labelY, CString("label-units-y"), true))
        return makeError(e, kPath, lineY, owner->getFullName(), emptyString);
    return nullptr;
}

CError* CControlSurfaceSweep::restoreUnitTitles()
{
    CObject* labelX = nullptr;
    CObject* labelY = nullptr;
    if (CError* e = findUnitLabels(labelX, labelY, 170, 173))
        return e;
    if (CError* e = labelX->setAttr(CString("title"), savedTitleX, true))
        return makeError(e, kPath, 176, owner->getFullName(), emptyString);
    if (CError* e = labelY->setAttr(CString("title"), savedTitleY, true))
        return makeError(e, kPath, 177, owner->getFullName(), emptyString);
    return nullptr;
}

CError* CControlSurfaceSweep::start(double x, double y)
{
    // The layer is switched before the groups are collected, because both the groups and the
    // layer's own group are read from the current layer.
    if (owner->isSimpleXYParamMode) {
        savedCurrentLayer = owner->currentLayer;
        owner->currentLayer = tempLayerIndex;
    }
    tempPoints.clear();
    mainPoint = ControlPointRef{};
    collectGroups();
    const int32_t own = owner->getLayerGroup(owner->currentLayer);
    // The other groups go first and the layer's own group last. With groups 0, 2, 1 and own group
    // 2, points are added for 0, 1 and then 2.
    for (int32_t g : groups) {
        if (g == own)
            continue;
        if (CError* e = owner->addPoint(owner->currentLayer, x, y, true, g))
            return makeError(e, kPath, 76, owner->getFullName(), emptyString);
        if (!owner->lastAddedPoint.isNone())
            tempPoints[g] = owner->lastAddedPoint;
    }
    for (int32_t g : groups) {
        if (g != own)
            continue;
        if (CError* e = owner->addPoint(owner->currentLayer, x, y, true, g))
            return makeError(e, kPath, 98, owner->getFullName(), emptyString);
        // addPoint can succeed without leaving a point, so the result is tested apart from the
        // error.
        if (!owner->lastAddedPoint.isNone()) {
            tempPoints[g] = owner->lastAddedPoint;
            mainPoint = owner->lastAddedPoint;
            owner->clearSelection(true);
            owner->addToSelection(mainPoint, false);
        }
    }
    // The labels are switched only for a sweep that placed points, so that
    // a list that names no group leaves the titles alone.
    if (tempPoints.empty())
        return nullptr;
    CObject* labelX = nullptr;
    CObject* labelY = nullptr;
    if (CError* e = findUnitLabels(labelX, labelY, 118, 121))
        return e;
    // Both titles are saved before either is overwritten, since restoreUnitTitles writes these
    // copies back.
    savedTitleX = labelX->getAttrString(CString("title"));
    savedTitleY = labelY->getAttrString(CString("title"));
    if (CError* e = labelX->setAttr(CString("title"), CString("Hz"), true))
        return makeError(e, kPath, 127, owner->getFullName(), emptyString);
    if (CError* e = labelY->setAttr(CString("title"), CString("dB"), true))
        return makeError(e, kPath, 128, owner->getFullName(), emptyString);
    return nullptr;
}

CError* CControlSurfaceSweep::finish()
{
    // Noted now because the loop empties the map, and the titles were changed only for a sweep
    // that had points.
    const bool hadPoints = !tempPoints.empty();
    for (auto it = tempPoints.begin(); it != tempPoints.end();) {
        const auto [g, ref] = *it;
        auto* d = owner->layerAt(ref.layer);
        if (d) {
            // The bandwidth is read before the point is removed, while its index still refers to
            // it.
            if (ref == mainPoint && d->paramBw)
                savedBandwidth = d->paramBw->getValue(ref.point, -1)[0];
            // On failure this entry and those after it stay in the map, so a further call
            // continues where this one stopped.
            if (CError* e = owner->removePoint(ref, true, g))
                return makeError(e, kPath, 159, owner->getFullName(), emptyString);
        }
        it = tempPoints.erase(it);
    }
    tempPoints.clear();
    mainPoint = ControlPointRef{};
    if (hadPoints)
        if (CError* e = restoreUnitTitles())
            return e;
    // A saved layer of -1 means that no switch is pending. Resetting it stops a second call from
    // moving the current layer again.
    if (owner->isSimpleXYParamMode && savedCurrentLayer >= 0) {
        owner->currentLayer = savedCurrentLayer;
        savedCurrentLayer = -1;
    }
    return nullptr;
}

} // namespace tmb
