#pragma once

// The state layer of every view: the command entries bound to its events,
// its named states composed from base values and all active states, and the
// time-based half of a state change (attribute animations and cross-fades
// of two painted looks on the render clock).

#include "UI/CViewBasePlacement.h"

namespace tmb {

class CViewCommand;

// One look of a view in a state cross-fade.
struct ViewMorphLayer {
    CString stateNames;
    CString colorState;
    CString imageSetRange;
};

// One animated attribute.
struct ViewAttrAnimation {
    CString attrName;
    double value = 0.0;
    bool isDone = true;
    bool isPercent = false;
    bool isTargetPercent = false;
    double fromValue = 0.0;
    double toValue = 0.0;
    double startTime = 0.0;
    double endTime = 0.0;
};

using ViewCommandList = CSmallArray<CObject*, 4>;

class CViewBaseState : public CViewBasePlacement {
public:
    // ---- members, in order ---------------------------------------------------
    CNameMap<ViewCommandList*> commands; // lists owned
    CNameMap<bool> activeStates;
    CString initialStateNames;
    CString colorState;
    CString imageSetRange;
    CAttrValueMap baseValues;
    bool isMorphing = false;
    bool isAnimating = false;
    ViewMorphLayer morphCurrent;
    double morphProgress = 0.0;
    ViewMorphLayer morphNext;
    ViewMorphLayer morphAfter;
    double morphDuration = 0.0;
    double morphStart = 0.0;
    double morphEnd = 0.0;
    ViewAttrAnimation opacityAnimation;
    ViewAttrAnimation widthAnimation;
    ViewAttrAnimation heightAnimation;
    CNameMap<CObject*> states;
    bool isListeningForRender = false;

    CViewBaseState() = default;
    ~CViewBaseState() override;

    CError* init() override;
    CError* initChilds() override;

    // ---- commands ----------------------------------------------------------------
    virtual CError* onSetState(CEventParams& params);
    virtual CError* onTimer();
    virtual CError* onUnsetState(CEventParams& params);
    static void registerAttrs(CClassInfo& info);

    // ---- command entries ----------------------------------------------------------
    void addCommand(const CString& eventName, CObject* command);
    void removeCommand(const CString& eventName, CObject* command);
    CError* runCommand(const CString& eventName, CEventParams* incoming);

    // ---- named states ---------------------------------------------------------------
    CError* registerViewState(const CString& name, CObject* state);
    void unregisterViewState(const CString& name);
    CError* addViewState(CObject* state, CAttrValueMap& out);
    CError* setState(const CString& names, bool immediate);
    CError* unsetState(const CString& names, bool immediate);
    CError* toggleState(const CString& name, bool immediate);
    CError* applyStates(bool immediate);
    bool isStateSet(const CString& name) const { return activeStates.find(name) != nullptr; }

    // ---- animations and cross-fades ----------------------------------------------------
    CError* animateAttr(ViewAttrAnimation& record, const CString& attrName, const CString& target, double duration);
    CError* stepAnimations();
    CError* stepAnimation(ViewAttrAnimation& record, bool& running);
    CError* startMorph(const ViewMorphLayer& layer, double duration);
    void stepMorph();
    // The eased progress of a span at a time (1 when the span is empty).
    static double ease(double now, double start, double end);

private:
    CError* runEntry(CObject* entry, const CString& eventName, CEventParams* incoming, bool& viewAlive);
    CError* runStateReady(bool& viewAlive);
    void listenForRender();
    void stopListeningForRender();
    CError* changeStates(const CString& names, bool set, bool immediate, int32_t line);
};

} // namespace tmb
