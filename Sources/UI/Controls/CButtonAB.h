#pragma once

// "ui:button-ab": the A/B switch. The plug-in keeps two complete states, the
// live one and a shadow preset; a click writes the A/B parameter (child
// "ui-param-ab-state": 0 A, 1 B) and asks the plug-in control ("on-ab") to
// swap them. The side shows as the view state "b-state" on the button and on
// its copy button ("copy-button-path") and as bold text on the label of the
// current side (".labels.a", ".labels.b"). A change of the parameter from
// elsewhere moves the display only.
//
// User-interface thread only; no locks. The labels, the copy button and the
// plug-in control are other objects of the tree.

#include "UI/Controls/CButton.h"

namespace tmb {

class CPluginControl;

class CButtonAB : public CButton {
public:
    CTarget<CButton*> copyButton;
    bool isA = true;
    CView* labelsView = nullptr;
    CView* labelA = nullptr;
    CView* labelB = nullptr;
    CPluginControl* pluginControl = nullptr;
    int32_t abStateParamId = -1;

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    CError* init() override;
    CError* initChilds() override;
    CError* onMouseRelease(CEventParams& params) override;
    CError* onPushChanged(bool pushed) override;
    CError* onUIParamIdChanged(const UIParamChangeInfo& info) override;
    virtual CError* onCopyButtonReady();

    // Makes side A (true) or B current and shows it; with write, also writes
    // the A/B parameter and runs "on-ab" on the plug-in control.
    CError* setABState(bool sideA, bool write);
};

} // namespace tmb
