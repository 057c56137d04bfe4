/*
 * Builds one layer of a surface from attributes and children and keeps it in step with its
 * parameters. The surface owns the layer record; this object holds only an index into the surface,
 * a template point and two layout flags. Template handlers go through storeAndRebuild, which
 * regenerates the points, while the other handlers write straight to the surface or the record.
 * init must run first, because until it has found the surface there is no record to write to. Once
 * the children exist, initChilds builds the points for the first time, and a change of the count
 * parameter later builds them again.
 */
#include "UI/Controls/CControlSurfaceLayer.h"

#include "Core/CObjectFactory.h"
#include "UI/CMinMax.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CControlSurfaceBase.h"

#include <algorithm>

namespace tmb {

namespace {

constexpr const char* kPath = "/libtmb/Sources/UI/Controls/CControlSurfaceLayer";
constexpr const char* kHeader = "/libtmb/Sources/UI/Controls/CControlSurfaceLayer";
constexpr CErrorLocation kLocBasePointNum{kHeader, 78};
constexpr CErrorLocation kLocColor{kHeader, 87};
constexpr CErrorLocation kLocColorSwatch{kHeader, 97};
constexpr CErrorLocation kLocFreeformDistance{kHeader, 106};
constexpr CErrorLocation kLocFreeformCount{kHeader, 114};
constexpr CErrorLocation kLocIsBalanced{kHeader, 126};
constexpr CErrorLocation kLocIsDragSegments{kHeader, 137};
constexpr CErrorLocation kLocIsEditable{kHeader, 147};
constexpr CErrorLocation kLocIsFixedX{kHeader, 157};
constexpr CErrorLocation kLocIsFixedY{kHeader, 167};
constexpr CErrorLocation kLocIsHidden{kHeader, 197};
constexpr CErrorLocation kLocIsSorted{kHeader, 177};
constexpr CErrorLocation kLocIsVertical{kHeader, 188};
constexpr CErrorLocation kLocLinkedLayer{kHeader, 207};
constexpr CErrorLocation kLocKind{kHeader, 219};
constexpr CErrorLocation kLocMinDistance{kHeader, 231};
constexpr CErrorLocation kLocMinMaxX{kHeader, 239};
constexpr CErrorLocation kLocMinMaxY{kHeader, 247};
constexpr CErrorLocation kLocMinMaxYAlt{kHeader, 255};

// "anchor" 3, "point" 0, anything else: none (-1).
int32_t kindOf(const CString& text)
{
    if (text.equals("anchor"))
        return CControlSurfaceStructs::kKindAnchor;
    if (text.equals("point"))
        return CControlSurfaceStructs::kKindPoint;
    // A negative result tells callers that the text names no kind, and they then keep the kind
    // already set.
    return -1;
}

} // namespace

CObject* CControlSurfaceLayer::create(CClassInfo* info)
{
    return createObjectOf<CControlSurfaceLayer>(info);
}

void CControlSurfaceLayer::registerAttrs(CClassInfo& info)
{
    CObject::registerAttrs(info);
    TMB_ATTR(info, CControlSurfaceLayer, "base-point-num", attrBasePointNum, kLocBasePointNum);
    TMB_ATTR(info, CControlSurfaceLayer, "color", attrColor, kLocColor);
    TMB_ATTR(info, CControlSurfaceLayer, "color-swatch", attrColorSwatch, kLocColorSwatch);
    TMB_ATTR(info, CControlSurfaceLayer, "freeform-drawing-distance-threshold", attrFreeformDrawingDistanceThreshold,
             kLocFreeformDistance);
    TMB_ATTR(info, CControlSurfaceLayer, "freeform-drawing-point-count", attrFreeformDrawingPointCount,
             kLocFreeformCount);
    TMB_ATTR(info, CControlSurfaceLayer, "is-balanced", attrIsBalanced, kLocIsBalanced);
    TMB_ATTR(info, CControlSurfaceLayer, "is-drag-segments", attrIsDragSegments, kLocIsDragSegments);
    TMB_ATTR(info, CControlSurfaceLayer, "is-editable", attrIsEditable, kLocIsEditable);
    TMB_ATTR(info, CControlSurfaceLayer, "is-fixed-x", attrIsFixedX, kLocIsFixedX);
    TMB_ATTR(info, CControlSurfaceLayer, "is-fixed-y", attrIsFixedY, kLocIsFixedY);
    TMB_ATTR(info, CControlSurfaceLayer, "is-hidden", attrIsHidden, kLocIsHidden);
    TMB_ATTR(info, CControlSurfaceLayer, "is-sorted", attrIsSorted, kLocIsSorted);
    TMB_ATTR(info, CControlSurfaceLayer, "is-vertical", attrIsVertical, kLocIsVertical);
    TMB_ATTR(info, CControlSurfaceLayer, "linked-layer", attrLinkedLayer, kLocLinkedLayer);
    TMB_ATTR(info, CControlSurfaceLayer, "kind", attrKind, kLocKind);
    TMB_ATTR(info, CControlSurfaceLayer, "min-distance", attrMinDistance, kLocMinDistance);
    TMB_ATTR(info, CControlSurfaceLayer, "min-max-x", attrMinMaxX, kLocMinMaxX);
    TMB_ATTR(info, CControlSurfaceLayer, "min-max-y", attrMinMaxY, kLocMinMaxY);
    TMB_ATTR(info, CControlSurfaceLayer, "min-max-y-alt", attrMinMaxYAlt, kLocMinMaxYAlt);
}

// Null until init has found the surface, so callers also use it to test whether the layer exists
// yet. The record is looked up by index on each call, and no pointer to it is kept in this object.
CControlSurfaceStructs::ControlSurfaceLayerData* CControlSurfaceLayer::record() const
{
    return surface ? surface->layerAt(layerIndex) : nullptr;
}

CError* CControlSurfaceLayer::init()
{
    if (CError* e = CObject::init())
        return makeError(e, kPath, 11, fullName, emptyString);
    // The surface is used below without a null test, so this step relies on the checked lookup
    // reporting an error when it finds none.
    CControlSurfaceBase* parentSurface = nullptr;
    if (CError* e = findObjectChecked(&parentSurface, CString("^")))
        return makeError(e, kPath, 13, fullName, emptyString);
    surface = parentSurface;
    // The index returned here is the key for every later call on the surface, so nothing can reach
    // the record before this line.
    layerIndex = surface->addLayer(getAttrString(CString("name")));
    const CString& list = getAttrString(CString("filter-mode-value-list"));
    if (!list.isEmpty())
        record()->filterModeValueList = getFullPath(list);
    return nullptr;
}

CError* CControlSurfaceLayer::initChilds()
{
    // The base call comes first because rebuildPoints reads attributes of the children when no
    // point count is given.
    if (CError* e = CObject::initChilds())
        return makeError(e, kPath, 27, fullName, emptyString);
    return passError(rebuildPoints(), CErrorLocation{kPath, 29}, fullName);
}

// Builds the whole point list from scratch without reading the points already in the layer. A
// positive "point-count" gives that many copies of the template; zero or a negative number falls
// back to one point per matching child. Without a record it does nothing and reports success, so
// handlers may run early.
CError* CControlSurfaceLayer::rebuildPoints()
{
    if (!record())
        return nullptr;
    // A count from the document or the count parameter is bounded like
    // every other point count.
    int32_t n = std::clamp(getAttrInt(CString("point-count")), 0, CControlSurfaceBase::kMaxLayerPoints);
    std::vector<CObject*> pointChilds;
    // Children are gathered only when no count is set. Either the tag or the type may mark a point
    // child, other children are skipped, and gathering stops at the same limit that bounds an
    // explicit count.
    if (n == 0)
        for (int32_t i = 0; i < getChildCount() && (int32_t)pointChilds.size() < CControlSurfaceBase::kMaxLayerPoints;
             ++i)
            if (getChild(i)->getAttrString(CString("tag")).equals("ui:cs-point") ||
                getChild(i)->getAttrString(CString("type")).equals("ui:cs-point"))
                pointChilds.push_back(getChild(i));
    const int32_t count = n > 0 ? n : (int32_t)pointChilds.size();
    // Positions run from 0 to 1 with both ends included: 5 points give a step of 0.25 and
    // positions 0, 0.25, 0.5, 0.75 and 1. A single point sits at 0.5, which also avoids dividing
    // by count - 1 = 0.
    double position = count < 2 ? 0.5 : 0.0;
    const double step = count < 2 ? 0.0 : 1.0 / (double)(count - 1);
    // At most one factor is 1, so points are spread along one axis and stay at 0 on the other.
    // Three points on a balanced layer that is not vertical get y = 0, 0.5 and 1 with x = 0.
    // Unbalanced layers start with both coordinates at 0.
    const double balancedX = isVertical && isBalanced ? 1.0 : 0.0;
    const double balancedY = !isVertical && isBalanced ? 1.0 : 0.0;
    CControlSurfaceStructs::PointArray points;
    for (int32_t i = 0; i < count; ++i, position += step) {
        // Starting from the template carries over the base number, the fixed flags and the kind;
        // only the position is replaced at once.
        CControlSurfaceStructs::ControlPoint p = templatePoint;
        p.x = balancedX * position;
        p.y = balancedY * position;
        if (n == 0) {
            CObject* c = pointChilds[(size_t)i];
            // A colour of -1 asks for the template's colour, while a child without the attribute
            // gets index 0 and not the template's.
            if (c->hasAttr(CString("color"))) {
                int32_t color = c->getAttrInt(CString("color"));
                p.colorIndex = color == -1 ? templatePoint.colorIndex : color;
            } else {
                p.colorIndex = 0;
            }
            // The fixed flags differ from the colour here: a child that leaves one out inherits it
            // from the template.
            if (c->hasAttr(CString("is-fixed-x")))
                p.isFixedX = c->getAttrBool(CString("is-fixed-x"));
            if (c->hasAttr(CString("is-fixed-y")))
                p.isFixedY = c->getAttrBool(CString("is-fixed-y"));
            if (c->hasAttr(CString("x")))
                p.x = c->getAttrDouble(CString("x"));
            // A y that is present but empty keeps the position worked out above instead of being
            // read as a number.
            if (c->hasAttr(CString("y")) && !c->getAttrString(CString("y")).isEmpty())
                p.y = c->getAttrDouble(CString("y"));
            // Missing or unknown kind text yields -1 and leaves the template's kind in place.
            int32_t kind = kindOf(c->getAttrString(CString("kind")));
            if (kind >= 0)
                p.kind = kind;
        }
        points.push_back(p);
    }
    record()->templatePoint = templatePoint;
    // The count is set before the points are handed over, and if that fails the new points are
    // never stored.
    if (CError* e = surface->setLayerPointCount(layerIndex, count))
        return makeError(e, kPath, 526, fullName, emptyString);
    surface->setLayerPoints(layerIndex, points);
    return nullptr;
}

// Common path of the template and balance handlers. An unchanged value returns early and spares a
// rebuild. Before init the value is still stored, so the first rebuild from initChilds picks it
// up. The line argument only serves the error location.
template <class T>
CError* CControlSurfaceLayer::storeAndRebuild(T& field, T value, int32_t line)
{
    if (field == value)
        return nullptr;
    field = value;
    if (!record())
        return nullptr;
    return passError(rebuildPoints(), CErrorLocation{kPath, line}, fullName);
}

// Stores the character code of the first character and ignores the rest, so "1" is kept as 49 and
// "A" as 65. Empty text leaves the current value alone. The cast gives storeAndRebuild the same
// type for both arguments, which its template needs.
CError* CControlSurfaceLayer::attrBasePointNum(CAttrValue& value)
{
    const CString& text = value.getString();
    if (text.isEmpty())
        return nullptr;
    return storeAndRebuild(templatePoint.baseNumber, (int32_t)text.charAt(0), 154);
}

// With points made from children, a new template colour reaches only those whose own colour is -1.
CError* CControlSurfaceLayer::attrColor(CAttrValue& value)
{
    return storeAndRebuild(templatePoint.colorIndex, value.getInt(0), 170);
}

CError* CControlSurfaceLayer::attrColorSwatch(CAttrValue& value)
{
    // The text is tested only for being present; the swatch itself is looked up through the
    // attribute's name.
    if (value.getString().isEmpty() || !surface)
        return nullptr;
    CObject* swatch = nullptr;
    if (CError* e = findObjectByAttr(&swatch, CString("color-swatch"), true))
        return makeError(e, kPath, 182, fullName, emptyString);
    surface->setLayerColorSwatch(layerIndex, swatch);
    return nullptr;
}

// Unlike the template fields, this value is not kept in the object, so a call made before init has
// no effect. The same holds for the other handlers that only forward to the surface.
CError* CControlSurfaceLayer::attrFreeformDrawingDistanceThreshold(CAttrValue& value)
{
    if (surface)
        surface->setLayerFreeformDistance(layerIndex, value.getDouble(0.0));
    return nullptr;
}

CError* CControlSurfaceLayer::attrFreeformDrawingPointCount(CAttrValue& value)
{
    // Held to the same upper limit as the layer's own points, with negative numbers raised to 0.
    if (surface)
        surface->setLayerFreeformPointCount(layerIndex,
                                            std::clamp(value.getInt(0), 0, CControlSurfaceBase::kMaxLayerPoints));
    return nullptr;
}

// The rebuild works out all positions anew. Switching balance off puts points back to 0 on the
// spread axis, except where a child gives its own coordinate.
CError* CControlSurfaceLayer::attrIsBalanced(CAttrValue& value)
{
    return storeAndRebuild(isBalanced, value.getBool(false), 221);
}

CError* CControlSurfaceLayer::attrIsDragSegments(CAttrValue& value)
{
    if (surface)
        surface->setLayerDragSegments(layerIndex, value.getBool(false));
    return nullptr;
}

CError* CControlSurfaceLayer::attrIsEditable(CAttrValue& value)
{
    if (surface)
        surface->setLayerEditable(layerIndex, value.getBool(false));
    return nullptr;
}

// For points made from children, the template flag applies only to those without an "is-fixed-x"
// of their own.
CError* CControlSurfaceLayer::attrIsFixedX(CAttrValue& value)
{
    return storeAndRebuild(templatePoint.isFixedX, value.getBool(false), 256);
}

CError* CControlSurfaceLayer::attrIsFixedY(CAttrValue& value)
{
    return storeAndRebuild(templatePoint.isFixedY, value.getBool(false), 272);
}

CError* CControlSurfaceLayer::attrIsSorted(CAttrValue& value)
{
    if (surface)
        surface->setLayerSorted(layerIndex, value.getBool(false));
    return nullptr;
}

CError* CControlSurfaceLayer::attrIsVertical(CAttrValue& value)
{
    // Kept here as well as in the surface, because rebuildPoints reads it to choose the axis for
    // balanced points.
    isVertical = value.getBool(false);
    if (surface)
        surface->setLayerVertical(layerIndex, isVertical);
    return nullptr;
}

CError* CControlSurfaceLayer::attrIsHidden(CAttrValue& value)
{
    // The surface stores visibility, the opposite of this attribute, hence the negation.
    if (surface)
        surface->setLayerVisible(layerIndex, !value.getBool(false));
    return nullptr;
}

CError* CControlSurfaceLayer::attrLinkedLayer(CAttrValue& value)
{
    if (auto* d = record())
        d->linkedLayer = value.getString();
    return nullptr;
}

CError* CControlSurfaceLayer::attrKind(CAttrValue& value)
{
    // Text other than "anchor" or "point" is ignored, so the previous kind stays and no rebuild
    // takes place.
    int32_t kind = kindOf(value.getString());
    if (kind < 0)
        return nullptr;
    return storeAndRebuild(templatePoint.kind, kind, 329);
}

CError* CControlSurfaceLayer::attrMinDistance(CAttrValue& value)
{
    if (auto* d = record())
        d->minDistance = value.getDouble(0.0);
    return nullptr;
}

// Shared by the three range handlers. The argument which must be 0, 1 or 2, since it indexes the
// name table without a check and also picks the target. Empty text leaves the existing binding
// untouched.
CError* CControlSurfaceLayer::attrMinMax(CAttrValue& value, int32_t which, int32_t line)
{
    auto* d = record();
    if (!d || value.getString().isEmpty())
        return nullptr;
    // The order here has to match the choice of target below, or a range would be bound to the
    // wrong axis.
    static const char* names[] = {"min-max-x", "min-max-y", "min-max-y-alt"};
    CMinMax* range = nullptr;
    if (CError* e = findObjectByAttr(&range, CString(names[which]), true))
        return makeError(e, kPath, line, fullName, emptyString);
    CTarget<CMinMax*>& target = which == 0 ? d->minMaxX : (which == 1 ? d->minMaxY : d->minMaxYAlt);
    // The target is set up with the surface, not this layer, and with the full name of the range
    // just found. Binding the update event comes after setup has named the object.
    target.setup(surface, range->getFullName(), emptyString, nullptr, emptyString);
    target.bindEvent(CString("min-max-update"), CString("min-max-update"));
    return nullptr;
}

CError* CControlSurfaceLayer::attrMinMaxX(CAttrValue& value)
{
    return attrMinMax(value, 0, 351);
}

CError* CControlSurfaceLayer::attrMinMaxY(CAttrValue& value)
{
    return attrMinMax(value, 1, 364);
}

CError* CControlSurfaceLayer::attrMinMaxYAlt(CAttrValue& value)
{
    return attrMinMax(value, 2, 377);
}

void CControlSurfaceLayer::performRegisterUIParam(CUIParam* param)
{
    auto* d = record();
    if (!d || !param)
        return;
    // The parameter's name decides which slot of the record it fills. Names without a slot are
    // ignored, and a second parameter with the same name replaces the first.
    const CString& name = param->getAttrString(CString("name"));
    if (CUIParam** slot = d->paramSlot(name)) {
        *slot = param;
        // The pointer is kept so that onUIParamChanged can recognise the count parameter by
        // identity, without comparing names on each change.
        if (name.equals("ui-param-count"))
            countParam = param;
    }
}

// Which parameter became active is not passed on; the surface works from the layer index alone.
void CControlSurfaceLayer::onUIParamActivated(CUIParam*)
{
    if (surface)
        surface->checkLayerActivity(layerIndex);
}

void CControlSurfaceLayer::onUIParamDeactivated(CUIParam*)
{
    if (surface)
        surface->markLayerInactive(layerIndex);
}

// A change of the count parameter first rebuilds the points, then goes to the surface like any
// other parameter change.
CError* CControlSurfaceLayer::onUIParamChanged(CUIParam* param, int32_t first, int32_t count)
{
    if (!surface || !record())
        return nullptr;
    if (param && param == countParam) {
        // Rounded, then limited: a value of 5.6 gives 6 points, and a negative one gives 0. Zero
        // makes rebuildPoints fall back to the point children.
        int32_t n = std::clamp(roundToInt(param->getValue(0, -1)[0]), 0, CControlSurfaceBase::kMaxLayerPoints);
        // The attribute has to be written before the rebuild, which reads its count from there.
        if (CError* e = setAttrInt(CString("point-count"), n, false))
            return makeError(e, kPath, 470, fullName, emptyString);
        if (CError* e = rebuildPoints())
            return makeError(e, kPath, 471, fullName, emptyString);
    }
    // Forwarded last, so that the surface handles the change with the new set of points already in
    // place.
    return passError(surface->handleLayerUIParam(layerIndex, param, first, count), CErrorLocation{kPath, 476},
                     fullName);
}

} // namespace tmb
