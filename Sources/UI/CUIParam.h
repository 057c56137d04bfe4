#pragma once

// "ui:ui-param": the binding of one control to one value.
//
// A CUIParam is a direct child of the control it serves; the control derives
// from CUIParamUpdateHandler and is told when the binding becomes usable or
// unusable and when values change (see CUIParamUpdateHandler.h for how a
// control binds). Three binding modes, fixed by init:
//   - bridge mode: one element (counted from "element") of an audio
//     parameter seen through the CParamBridge named by "bridge", in the
//     channel group of the CParamGroupSelector named by "group-selector";
//   - shared-attribute mode ("shared-attribute" names a CSharedAttribute):
//     the value is the setting's text;
//   - simple-attribute mode ("is-simple-attr"): the value is held in the
//     param's own "shared-attribute-value", with "simple-min-value",
//     "simple-max-value" and "simple-def-value".
//
// Element numbers given to the value operations are relative to "element";
// element numbers reported to the handler are the parameter's own (count 0:
// all elements). A negative group means the current group.
//
// Edit gestures: a control brackets each user gesture with beginChange and
// endChange; the first write of the gesture opens the bridge's undo step
// (titled by the bridge) and the outermost endChange submits it, so the
// gesture is one undo step. A gesture that wrote nothing leaves no step.
//
// User-interface thread only; no locks. The param does not own the bridge,
// the selector, the shared attribute or the handler.

#include "Core/CObject.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

#include <cstdint>

namespace tmb {

class CParamBridge;
class CParamGroupSelector;
class CSharedAttribute;
class CUIParamUpdateHandler;

// The values of one parameter element: value 0 to value 3 (places beyond the
// parameter's values per element are 0).
struct UIParamValues {
    double value[4] = {0.0, 0.0, 0.0, 0.0};
    double& operator[](int32_t i) { return value[i]; }
    double operator[](int32_t i) const { return value[i]; }
};

// The nearest integer to a value, halves away from zero (2.5 gives 3, -0.5
// gives -1), limited to the 32-bit range; NaN gives 0.
int32_t roundToInt(double value);

class CUIParam : public CObject {
public:
    using GroupList = CSmallArray<int32_t, 8>;

    // ---- fields, in order ------------------------------------------------------
    CParamBridge* bridge = nullptr;
    int32_t elementOffset = 0;
    int32_t group = 0;                        // current channel group
    CParamGroupSelector* groupSelector = nullptr;
    CTreeMap<int32_t, bool> pendingElements;  // parameter elements; -1: all
    bool isActiveFlag = false;
    bool isUndoGroupOpen = false;             // this gesture opened the bridge's step
    bool isNotificationPending = false;       // deferring notifications
    bool isSimpleAttr = false;
    bool isUpdateOnAnyGroup = false;
    bool isChangePending = false;             // armed: the next write opens a step
    bool undoMergeable = false;
    int32_t undoMergeId = -1;
    GroupList undoGroups;
    CUIParamUpdateHandler* updateHandler = nullptr;
    CSharedAttribute* sharedAttribute = nullptr;
    CString sharedAttributeValue;             // the value text of the attribute modes
    int32_t changeDepth = 0;
    // Not in the record above: the full names the param listens to (the
    // objects may be gone when it stops) and the bridge step it opened.
    CString listenedBridgeName;
    int32_t openedUndoId = -1;

    CUIParam() = default;
    ~CUIParam() override;

    // ---- CObject ---------------------------------------------------------------
    CError* init() override;
    CError* initChilds() override;
    virtual CError* attrBridge(CAttrValue& value);
    virtual CError* attrElement(CAttrValue& value);
    virtual CError* attrSharedAttributeValue(CAttrValue& value);
    virtual CError* onGroupChange(CEventParams& params);
    virtual CError* onParamChange(CEventParams& params);

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    // ---- reading -------------------------------------------------------------
    // Re-evaluates whether the binding is usable; tells the handler on a change.
    bool isActive();
    // Normalised values of an element (attribute modes: value 0 from the text).
    UIParamValues getValueInfo(int32_t element, int32_t group = -1);
    // Plain (stored) values of an element.
    UIParamValues getValue(int32_t element, int32_t group = -1);
    CString& getText(int32_t element, CString& out, int32_t mode = 0, int32_t group = -1, int32_t vi = 0);
    // The number the display text of normalised x shows ("2.5k" gives 2500).
    double getDisplayNumber(double x, int32_t vi = 0);
    // Default value of an element: normalised (0.5 before the description
    // arrives, 0 without a bridge) or plain.
    double getNormalized(int32_t element, int32_t vi = 0);
    double getPlain(int32_t element, int32_t vi = 0);
    int32_t getRowCount(int32_t group = -1);
    int32_t getValueCount();
    double getMinValue(int32_t vi = 0);
    double getMaxValue(int32_t vi = 0);
    CParamBridge* getBridge() const { return bridge; }
    int32_t getGroup() const { return group; }
    bool isBridgeMode() const { return !sharedAttribute && !isSimpleAttr; }

    // ---- writing ---------------------------------------------------------------
    void setNormalizedValues(int32_t element, const UIParamValues& values, int32_t group = -1);
    // count records of normalised values from element on.
    void setValues(int32_t element, int32_t count, const UIParamValues* records, bool replacing,
                   int32_t group = -1);
    // Plain values.
    void setValue(int32_t element, const UIParamValues& values, int32_t group = -1);
    // False when the text was not taken (refused by the parameter's
    // converter, or the binding inactive).
    bool setText(int32_t element, const CString& text, int32_t vi = 0);
    void resetToDefault(int32_t element, bool createUndo, bool useFirstElement, int32_t group = -1,
                        int32_t undoId = -1);
    CError* setSharedAttributeValue(const CString& text, bool applyNow);

    // ---- gestures and notifications -------------------------------------------
    void beginChange(bool mergeable = false, int32_t mergeId = -1, const GroupList* groups = nullptr);
    void endChange();
    void copyToGroup(int32_t targetGroup);
    void deferNotifications();
    CError* flushNotifications();

private:
    bool computeActive() const;
    void setActive(bool active, bool always);
    int32_t groupFor(int32_t requested) const { return requested < 0 ? group : requested; }
    // The first write of an armed gesture opens its undo step.
    void openPendingChange();
    void disarm();
    CError* reportAll();
    void addPending(int32_t first, int32_t count);
    void listenBridge();
    void unlistenBridge();
    double attrNumber() const;
    UIParamValues readValues(int32_t element, int32_t requestedGroup, bool normalized);
    void writeAttrValue(double value);
};

} // namespace tmb
