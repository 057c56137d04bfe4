#pragma once

// "ui:control-surface-layer": one layer of points of a control surface. A
// non-visual child of the surface: at init it adds its layer record to the
// surface, its attributes become the record's template point, flags, colour
// swatch and ranges, it builds the layer's points (a number of evenly spread
// points, or one per "ui:cs-point" child), and it files its "ui:ui-param"
// children into the record's parameter slots and passes their activity and
// value changes on to the surface.
//
// User-interface thread only. The layer record belongs to the surface.

#include "Core/CObject.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/Controls/ControlSurfaceStructs.h"

namespace tmb {

class CControlSurfaceBase;

class CControlSurfaceLayer : public CObject, public CUIParamUpdateHandler {
public:
    CControlSurfaceStructs::ControlPoint templatePoint;
    CControlSurfaceBase* surface = nullptr;
    bool isBalanced = false;
    bool isVertical = false;
    int32_t layerIndex = -1;
    CUIParam* countParam = nullptr;

    CControlSurfaceLayer() = default;
    ~CControlSurfaceLayer() override = default;

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    CError* init() override;
    CError* initChilds() override;

    virtual CError* attrBasePointNum(CAttrValue& value);
    virtual CError* attrColor(CAttrValue& value);
    virtual CError* attrColorSwatch(CAttrValue& value);
    virtual CError* attrFreeformDrawingDistanceThreshold(CAttrValue& value);
    virtual CError* attrFreeformDrawingPointCount(CAttrValue& value);
    virtual CError* attrIsBalanced(CAttrValue& value);
    virtual CError* attrIsDragSegments(CAttrValue& value);
    virtual CError* attrIsEditable(CAttrValue& value);
    virtual CError* attrIsFixedX(CAttrValue& value);
    virtual CError* attrIsFixedY(CAttrValue& value);
    virtual CError* attrIsSorted(CAttrValue& value);
    virtual CError* attrIsVertical(CAttrValue& value);
    virtual CError* attrIsHidden(CAttrValue& value);
    virtual CError* attrLinkedLayer(CAttrValue& value);
    virtual CError* attrKind(CAttrValue& value);
    virtual CError* attrMinDistance(CAttrValue& value);
    virtual CError* attrMinMaxX(CAttrValue& value);
    virtual CError* attrMinMaxY(CAttrValue& value);
    virtual CError* attrMinMaxYAlt(CAttrValue& value);

    void performRegisterUIParam(CUIParam* param) override;
    void onUIParamActivated(CUIParam* param) override;
    void onUIParamDeactivated(CUIParam* param) override;
    CError* onUIParamChanged(CUIParam* param, int32_t firstElement, int32_t elementCount) override;

    // Rebuilds the layer's points from "point-count" or the point children.
    CError* rebuildPoints();

private:
    CControlSurfaceStructs::ControlSurfaceLayerData* record() const;
    // Stores a template field and rebuilds when it changed (after init).
    template <class T>
    CError* storeAndRebuild(T& field, T value, int32_t line);
    CError* attrMinMax(CAttrValue& value, int32_t which, int32_t line);
};

} // namespace tmb
