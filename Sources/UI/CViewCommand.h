#pragma once

// "ui:view-command": binds a list of view commands to one event of its
// parent view. It registers with the view at init and withdraws at detach;
// the view runs it (CViewBaseState::runCommand).

#include "Core/CObject.h"

namespace tmb {

class CView;

class CViewCommand : public CObject {
public:
    CView* parentView = nullptr;
    CString registeredEvent;

    static CObject* create(CClassInfo* info);
    CError* init() override;
    void detach() override;
};

// "ui:view-state": one named state of its parent view; registered at
// initChilds, withdrawn at detach.
class CViewState : public CObject {
public:
    CString stateName;
    CView* parentView = nullptr;

    static CObject* create(CClassInfo* info);
    CError* initChilds() override;
    void detach() override;
};

} // namespace tmb
