/*
 * Mirrors an undo history in a list, a select button and two arrow buttons, and turns clicks into
 * requests for another position. Requests go out through the interface client; its change event
 * comes back into one handler that refills the list, sets the position and then enables or
 * disables the buttons. The current position is kept in the select button's "selected-item"
 * attribute, not in a field here.
 */
#include "UI/Controls/CHistory.h"

#include "Core/CObjectFactory.h"
#include "Other/CParamInterfaceClient.h"
#include "UI/CValueList.h"

namespace tmb {

namespace {

constexpr const char* kPath = "/libtmb/Sources/UI/Controls/CHistory";
constexpr CErrorLocation kLocHistoryChange{"/libtmb/Sources/UI/Controls/CHistory", 42};
constexpr CErrorLocation kLocRedoClicked{"/libtmb/Sources/UI/Controls/CHistory", 50};
constexpr CErrorLocation kLocUndoClicked{"/libtmb/Sources/UI/Controls/CHistory", 58};

} // namespace

CObject* CHistory::create(CClassInfo* info)
{
    return createObjectOf<CHistory>(info);
}

void CHistory::registerAttrs(CClassInfo& info)
{
    CView::registerAttrs(info);
    TMB_COMMAND(info, CHistory, "history-change", onHistoryChange, kLocHistoryChange);
    TMB_COMMAND(info, CHistory, "redo-clicked", onRedoClicked, kLocRedoClicked);
    TMB_COMMAND(info, CHistory, "undo-clicked", onUndoClicked, kLocUndoClicked);
}

CError* CHistory::initChilds()
{
    if (CError* err = CView::initChilds())
        return makeError(err, kPath, 11, fullName, emptyString);
    // The four children are looked up before the client target is set up, because that setup
    // already runs the handler that fills them.
    if (CError* err = findObjectChecked(&redoButton, CString(".button-redo")))
        return makeError(err, kPath, 13, fullName, emptyString);
    if (CError* err = findObjectChecked(&selectButton, CString(".button-select")))
        return makeError(err, kPath, 14, fullName, emptyString);
    if (CError* err = findObjectChecked(&undoButton, CString(".button-undo")))
        return makeError(err, kPath, 15, fullName, emptyString);
    if (CError* err = findObjectChecked(&historyList, CString(".history-list")))
        return makeError(err, kPath, 16, fullName, emptyString);
    // Setting the target up runs "history-change" once.
    interfaceClient.setup(this, emptyString, CString("history-change"), this, CString("interface-client"));
    interfaceClient.isRequired = true;
    interfaceClient.bindEvent(CString("undo-history-changed"), CString("history-change"));
    return nullptr;
}

CError* CHistory::onHistoryChange()
{
    CParamInterfaceClient* client = interfaceClient.resolve();
    if (!client || !historyList || !selectButton)
        return nullptr;
    // The order matters: updateButtons reads back the list's count and the select button's
    // position, so both must be new before it runs.
    if (CError* err = historyList->setValues(client->getUndoHistoryTitles()))
        return makeError(err, kPath, 32, fullName, emptyString);
    if (CError* err = selectButton->setAttrInt(CString("selected-item"), client->getUndoHistoryPosition(), true))
        return makeError(err, kPath, 35, fullName, emptyString);
    if (CError* err = updateButtons())
        return makeError(err, kPath, 37, fullName, emptyString);
    return nullptr;
}

int32_t CHistory::selectedPosition()
{
    return selectButton ? selectButton->getAttrInt(CString("selected-item")) : 0;
}

CError* CHistory::updateButtons()
{
    if (!historyList || !undoButton || !redoButton)
        return nullptr;
    int32_t n = historyList->getCount();
    int32_t s = selectedPosition();
    // With 5 titles, position 4 disables redo and position 0 disables undo; a single title at
    // position 0 disables both. A position of -1 means none is selected and falls through to the
    // lines that disable both.
    if (n > 0 && s != -1) {
        if (CError* err = redoButton->setAttrInt(CString("is-disabled"), s == n - 1 ? 1 : 0, true))
            return makeError(err, kPath, 95, fullName, emptyString);
        if (CError* err = undoButton->setAttrInt(CString("is-disabled"), s == 0 ? 1 : 0, true))
            return makeError(err, kPath, 98, fullName, emptyString);
        return nullptr;
    }
    if (CError* err = redoButton->setAttrInt(CString("is-disabled"), 1, true))
        return makeError(err, kPath, 90, fullName, emptyString);
    if (CError* err = undoButton->setAttrInt(CString("is-disabled"), 1, true))
        return makeError(err, kPath, 91, fullName, emptyString);
    return nullptr;
}

// The moves are requests: the instance ignores a position outside its
// history, and an accepted one comes back as "undo-history-changed".
void CHistory::requestPosition(int32_t position)
{
    if (CParamInterfaceClient* client = interfaceClient.resolve())
        client->setUndoHistoryPos(position);
}

CError* CHistory::onUndoClicked()
{
    // The position is read from the button and not changed here, so a second click before the
    // answer arrives asks for the same step: from 3, both ask for 2.
    requestPosition(selectedPosition() - 1);
    return nullptr;
}

CError* CHistory::onRedoClicked()
{
    requestPosition(selectedPosition() + 1);
    return nullptr;
}

CError* CHistory::onPopupResult(CEventParams& params)
{
    // The popup's index is passed on unchanged, so its rows must stand in the same order as the
    // history positions.
    requestPosition(params.at(CString("index")).getInt(0));
    return nullptr;
}

} // namespace tmb
