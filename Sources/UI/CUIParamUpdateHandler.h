#pragma once

// The interface of every object whose behaviour depends on parameters: the
// second base (after CObject or CView) of controls, value lists, the
// channel-group selector, state switches, converters and ranges.
//
// How a control binds to a parameter:
//   1. Derive from CView (or CObject) and CUIParamUpdateHandler.
//   2. Give the control one "ui:ui-param" child per parameter it uses, in the
//      document or from a run-time template (CObject::createChild). Each child
//      names a "bridge" (a CParamBridge, by full name), optionally an
//      "element" offset and a "group-selector"; it registers with its direct
//      parent in its init.
//   3. Either take the notifications directly (direct mode): override
//      performRegisterUIParam to keep the child by its "name",
//      onUIParamActivated / onUIParamDeactivated and onUIParamChanged;
//   4. or declare the child names first, in the control's own init, with
//      registerUIParamName (name-table mode): the handler then keeps the
//      children by id, disables the control's view while a required one is
//      missing or inactive, and reports changes through onUIParamIdChanged.
//   5. Read and write values through the CUIParam (getValueInfo, getText,
//      setNormalizedValues, ...), bracketing each user gesture with
//      beginChange / endChange so that it becomes one undo step.
//
// User-interface thread only; no locks. The handler does not own the params
// (they are children of the object); it owns its table of declared names.

#include "Core/CError.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

#include <cstdint>

namespace tmb {

class CUIParam;

// What a name-table control is told of a value change: the parameter's own
// element numbers (count 0: all elements), the param and the id under which
// its name was declared.
struct UIParamChangeInfo {
    int32_t firstElement = 0;
    int32_t elementCount = 0;
    CUIParam* param = nullptr;
    int32_t id = -1;
};

class CUIParamUpdateHandler {
public:
    // One declared name.
    struct NameEntry {
        int32_t id = 0;
        bool required = true;
        CString name;             // path relative to the control
        CUIParam* param = nullptr; // not owned; none until it registers
    };

    CUIParamUpdateHandler() = default;
    CUIParamUpdateHandler(const CUIParamUpdateHandler&) = delete;
    CUIParamUpdateHandler& operator=(const CUIParamUpdateHandler&) = delete;

    // ---- virtual operations, in order --------------------------------------
    virtual ~CUIParamUpdateHandler();
    // A child param registers (direct mode).
    virtual void performRegisterUIParam(CUIParam* param);
    virtual void onUIParamActivated(CUIParam* param);
    virtual void onUIParamDeactivated(CUIParam* param);
    // Elements first .. first + count - 1 changed (count 0: all).
    virtual CError* onUIParamChanged(CUIParam* param, int32_t firstElement, int32_t elementCount);
    // The same in name-table mode.
    virtual CError* onUIParamIdChanged(const UIParamChangeInfo& info);

    // ---- operations ----------------------------------------------------------
    // Declares a child name and returns its id (0, 1, ...); switches the
    // handler to name-table mode for good.
    int32_t registerUIParamName(const CString& name, bool required);
    // Called by each child param from its init.
    CError* registerUIParam(CUIParam* param);
    // Called by a param whenever its activity changes.
    CError* notifyActive(CUIParam* param);
    CError* notifyInactive(CUIParam* param);
    // Called by a param for each run of changed elements.
    CError* handleUIParam(CUIParam* param, int32_t firstElement, int32_t elementCount);
    // Name-table mode: recomputes whether every required param is present and
    // active, and the view's disabled state.
    CError* checkUIParamActivity();

    // The param registered under a declared id, or none.
    CUIParam* getUIParamById(int32_t id) const;
    bool isNameTableMode() const { return nameTableMode; }
    bool isUIParamsActive() const { return uiParamsActive; }

    // ---- fields ----------------------------------------------------------------
    bool uiParamsActive = false;      // last activity check (name-table mode)
    bool traceUIParams = false;       // writes the trace lines to the log
    bool disableWhenMissing = true;   // a missing required param disables the view
    bool disableWhenInactive = true;  // an inactive required param disables the view
    bool tolerateMissing = false;     // missing required params are ignored
    bool nameTableMode = false;
    int32_t nextUIParamId = 0;
    CTreeMap<int32_t, NameEntry*> uiParamNames; // owning the entries
};

} // namespace tmb
