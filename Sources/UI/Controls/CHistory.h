#pragma once

// "ui:history": the undo/redo panel. Shows the undo history the instance
// keeps for the current program, as the editor's interface client last
// received it: an undo button, a redo button and a select button whose
// popup lists every step title from the history's start to the newest step
// ("selected-item" on the select button is the current position). Undo,
// redo and a chosen entry ask the instance to move to another position; the
// instance answers with the new history, and the panel refreshes from that
// answer only, never assuming that a move succeeded.
//
// User-interface thread only; no locks. The buttons and the list are
// children found by path; the panel owns only its client reference.

#include "Core/CTarget.h"
#include "UI/CView.h"

namespace tmb {

class CParamInterfaceClient;
class CValueList;

class CHistory : public CView {
public:
    CObject* undoButton = nullptr;
    CObject* selectButton = nullptr;
    CObject* redoButton = nullptr;
    CValueList* historyList = nullptr;
    CTarget<CParamInterfaceClient*> interfaceClient;

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    CError* initChilds() override;
    CError* onPopupResult(CEventParams& params) override;
    virtual CError* onHistoryChange();
    virtual CError* onRedoClicked();
    virtual CError* onUndoClicked();

    // Disables redo at the newest step and undo at the start (both without
    // a history or a position).
    CError* updateButtons();

private:
    int32_t selectedPosition();
    void requestPosition(int32_t position);
};

} // namespace tmb
