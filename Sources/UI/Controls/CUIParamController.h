#pragma once

// "ui:ui-param-controller": the value-editing engine of knobs and read-outs.
//
// A view that paints nothing, a child of the control it serves. The control
// turns mouse events into calls of the engine (beginDrag / drag / setValue /
// endDrag, wheel, resetToDefault); the engine turns them into normalised
// values (0 to 1) of a range of elements of the CUIParam named by "ui-param"
// and writes them through it. Every gesture is bracketed by the param's
// beginChange / endChange, so that it becomes one undo step (a wheel step is
// a mergeable step of its own). While the owning control sets
// followActiveGroups, each change is applied by the same difference to every
// other channel group of the value list named by "active-audio-groups".
//
// Drag modes: 0 scales the values around an axis, 1 moves them linearly,
// 2 sets them absolutely (a knob's radial mode). A drag may follow another
// engine's drag (linked knobs: the slave moves by the master's distance).
// With "update-fps" of 1 or more, drag values are held back and applied once
// per tick of the child timer "update-timer".
//
// User-interface thread only; no locks. The engine owns its timer child and
// its drag tracker; the param, the count param and the surface are other
// objects of the tree.

#include "Core/CStringArray.h"
#include "Core/CTarget.h"
#include "Core/CTreeMap.h"
#include "UI/CDragInfo.h"
#include "UI/CUIParam.h"
#include "UI/CView.h"

#include <vector>

namespace tmb {

class CGlobalSettings;

// What a scale drag asks of the object named by "control-surface": whether an
// element is among its selected points (a surface without a selection
// selects every point). Objects of another class select every element.
class CElementSelection {
public:
    virtual ~CElementSelection() = default;
    virtual bool isElementSelected(CUIParam* param, int32_t element) = 0;
};

class CUIParamController : public CView {
public:
    enum Mode : int32_t { kModeScale = 0, kModeLinear = 1, kModeAbsolute = 2 };

    CUIParam* uiParam = nullptr;
    CUIParam* countParam = nullptr;
    CObject* controlSurface = nullptr;
    bool editSecondValue = false;
    double sensitivity = 1.0;
    bool isAxisZero = false;
    bool useFirstElementReset = false;
    CTarget<CGlobalSettings*> globalSettings;
    CDragInfo dragTracker;
    int32_t mode = 0;
    double sensitivityFactor = 0.0;
    double axis = 0.5;
    int32_t firstElement = 0;
    std::vector<double> startValues;
    bool isDragging = false;
    bool isChangeOpen = false;
    bool isCursorKeptInView = false;
    CUIParamController* master = nullptr;
    bool followActiveGroups = false;
    CUIParam::GroupList activeGroups;
    CTreeMap<int32_t, double> pendingValues;
    CObject* updateTimer = nullptr;

    CUIParamController() = default;
    ~CUIParamController() override;

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    CError* init() override;

    virtual CError* attrUpdateFps(CAttrValue& value);
    virtual CError* onAdvanceScale(CEventParams& params);
    virtual CError* onFinishScale();
    virtual CError* onScale(CEventParams& params);
    virtual CError* onStartScale(CEventParams& params);
    virtual CError* onUpdateTimer();

    // ---- what the owning control calls ------------------------------------------
    // -1 as first element or count selects the default range.
    void beginDrag(int32_t dragMode, int32_t first, int32_t count, CUIParamController* masterEngine);
    void drag(bool fine, bool invert, bool reanchor);
    void setValue(double value);
    void endDrag();
    void wheel(double delta, int32_t first, int32_t count, bool fine);
    void resetToDefault(int32_t first, int32_t count);

    // The group index a value of an active-groups list names: its text is a
    // label and a group number counted from 1, joined by ';' (empty pieces
    // before a ';' are dropped). false when the value has not exactly two
    // pieces; group -1 when the number does not parse. label gets the label.
    static bool parseGroupValue(const CString& value, CString& label, int32_t& group);

    // Resolves the bindings; false without a ui-param.
    bool resolveParam();
    void collectActiveGroups();

private:
    int32_t valueIndex() const { return editSecondValue ? 1 : 0; }
    bool isDiscrete();
    double roundDiscrete(double v);
    void defaultRange(int32_t& first, int32_t& count);
    double computeAxis();
    void startDrag(int32_t dragMode, int32_t first, int32_t count, CUIParamController* masterEngine,
                   double factor);
    void openChange();
    // Writes v as the edited value of element e and follows the other groups.
    void writeValue(int32_t e, double v);
    void applyValue(int32_t e, double v, bool rounding);
    void queueOrApply(int32_t e, double v, bool rounding);
    void resolveOne(CUIParam*& target, const char* attr);
};

} // namespace tmb
