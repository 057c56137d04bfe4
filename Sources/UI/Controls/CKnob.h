#pragma once

// "ui:knob": the rotary control. Shows one element of one parameter as a
// frame of a film-strip image and edits it with the mouse: a linear drag from
// the inner zone (or the outer ring), a radial drag that follows the pointer's
// angle in the outer ring (global setting "radial-knob-mode"), the wheel and
// a double-click reset. It changes nothing itself: its child engine
// ".ui-param-controller" does, and its child "ui-param" gives the value shown.
// Where the image set has a range "Arc" (one piece of the value arc per frame
// step), the knob lays the arc from its parameter's zero to the value over the
// frame, so that a bipolar knob at 0 shows no arc and one turned below zero
// shows the arc running back from zero.
//
// Linked knobs ("linked-knob", blank-separated names of sibling containers
// holding a "knob-base") follow this knob's gesture while Ctrl is held or the
// right button drags; with Alt at the press the gesture changes every active
// channel group and the multichange panel ("knob-multichange") lists the
// knob's value in each of them.
//
// User-interface thread only; no locks. The knob owns its references; the
// param, the engine, the labels, the panel and the linked knobs are other
// objects of the tree.

#include "Core/CSmallArray.h"
#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"

namespace tmb {

class CGlobalSettings;
class CUIParam;
class CUIParamController;

// What a knob asks of the object named by its "color-swatch": the palette
// colour name of a colour index (false when it has none).
class CColorNameSource {
public:
    virtual ~CColorNameSource() = default;
    virtual bool getColorName(int32_t index, CString& name) = 0;
};

class CKnob : public CView, public CUIParamUpdateHandler {
public:
    double centerXFraction = 0.0;
    double centerYFraction = 0.0;
    int32_t dragMode = 0;
    CTarget<CObject*> colorSwatch;
    int32_t colorIndex = 0;
    double shownValue = 0.0;
    int32_t imageX = 0;
    int32_t imageY = 0;
    double centerX = 0.0;
    double centerY = 0.0;
    double innerRadius = 0.0;
    double outerRadius = 0.0;
    int32_t firstFrame = 0;
    int32_t lastFrame = -1;
    int32_t element = 0;
    CTarget<CGlobalSettings*> globalSettings;
    double innerRadiusFraction = 0.0;
    bool isLinkInversed = false;
    bool isMultichangeShown = false;
    bool linkInversion = false;
    bool isLinkedDrag = false;
    CTarget<CView*> labels;
    CTarget<CView*> multichangePanel;
    CSmallArray<CTarget<CKnob*>*, 3> linkedKnobs; // owned
    double outerRadiusFraction = 0.0;
    CUIParam* param = nullptr;
    CUIParamController* engine = nullptr;
    double zoneStart = 0.0;
    double zoneEnd = 0.0;
    double arcOriginValue = -1.0; // arcOrigin() once known, else -1

    CKnob() = default;
    ~CKnob() override;

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    CError* init() override;
    CError* initChilds() override;
    CError* onMouseEnter() override;
    CError* onMouseExit() override;
    CError* onMouseMove(CEventParams& params) override;
    CError* onMousePress(CEventParams& params) override;
    CError* onMousePressR(CEventParams& params) override;
    CError* onMouseRelease(CEventParams& params) override;
    CError* onMouseReleaseR(CEventParams& params) override;
    CError* onMouseWheel(CEventParams& params) override;
    void paint() override;
    virtual CError* attrElement(CAttrValue& value);

    CError* handleViewAreaUpdate(const ViewRect& total, const ViewRect& clip) override;

    void performRegisterUIParam(CUIParam* uiParam) override;
    void onUIParamActivated(CUIParam* uiParam) override;
    void onUIParamDeactivated(CUIParam* uiParam) override;
    CError* onUIParamChanged(CUIParam* uiParam, int32_t firstElement, int32_t elementCount) override;

    // The normalised value the zone gives a point of the view (radial mode).
    double zoneValue(double x, double y) const;
    // The film-strip frame of a value, or -1 when the strip has no frame.
    int32_t frameIndex(double value) const;
    // The normalised value the value arc starts from: the parameter's zero
    // where its range holds one inside (a gain of -16 to +16 dB starts in
    // the middle), else the start of the range.
    double arcOrigin();

    // ---- linked knobs and the multichange panel -------------------------------------
    void updateLinkedKnobs();
    void startLinkedDrag(bool on, double x, double y, bool reset);
    void stopDrag();
    CError* showMultichange(bool on);
    CError* updateMultichangeItems();
    CError* collectMultichangeTexts(CStringArray& names, CStringArray& texts);

private:
    CError* press(CEventParams& params, bool alwaysLinked);
    CError* release();
    CError* updateDisabled();
    void refreshShownValue();
    CError* setLinkedPanel(CKnob* linked, bool shown);
    bool radialMode();
    bool showLabels();
};

} // namespace tmb
