/*
 * Ties command and state objects to the view that is their parent. Each finds the view by casting
 * its parent, registers itself there under a name read from its attributes, and keeps that name so
 * that detach can withdraw the same registration. Commands register in init, while states wait
 * until initChilds.
 */
#include "UI/CViewCommand.h"

#include "Core/CObjectFactory.h"
#include "UI/CView.h"

namespace tmb {

CObject* CViewCommand::create(CClassInfo* info)
{
    return createObjectOf<CViewCommand>(info);
}

CError* CViewCommand::init()
{
    constexpr const char* kPath = "/libtmb/Sources/UI/CViewCommand";
    if (CError* err = CObject::init())
        return makeError(err, kPath, 11, fullName, emptyString);
    parentView = dynamic_cast<CView*>(parent);
    if (!parentView)
        return makeError(nullptr, kPath, 17, fullName,
                         "@tmbstr_CViewCommand_init_InvalidParent Parent object is not a view.");
    // The name is copied into a member because detach needs the one used here, not the current
    // attribute.
    registeredEvent = getAttrString("on-event");
    parentView->addCommand(registeredEvent, this);
    return nullptr;
}

void CViewCommand::detach()
{
    if (parentView) {
        // Withdrawn under the name it was registered with, even when
        // "on-event" changed since: the view must not keep a released entry.
        parentView->removeCommand(registeredEvent, this);
        // Cleared so that a second detach withdraws nothing.
        parentView = nullptr;
    }
    CObject::detach();
}

CObject* CViewState::create(CClassInfo* info)
{
    return createObjectOf<CViewState>(info);
}

CError* CViewState::initChilds()
{
    constexpr const char* kPath = "/libtmb/Sources/UI/CViewState";
    if (CError* err = CObject::initChilds())
        return makeError(err, kPath, 11, fullName, emptyString);
    parentView = dynamic_cast<CView*>(parent);
    if (!parentView)
        return makeError(nullptr, kPath, 17, fullName,
                         "@tmbstr_CViewState_initChilds_InvalidParent Parent object is not a view.");
    stateName = getAttrString("state-name");
    // The name is the key the view files the state under, so an empty one is an error.
    if (stateName.isEmpty())
        return makeError(nullptr, kPath, 25, fullName,
                         "@tmbstr_CViewState_initChilds_NoStateName State name is empty.");
    if (CError* err = parentView->registerViewState(stateName, this))
        return makeError(err, kPath, 29, fullName, emptyString);
    return nullptr;
}

void CViewState::detach()
{
    // parentView is null when initChilds never found a view, and then there is nothing to
    // withdraw.
    if (parentView) {
        parentView->unregisterViewState(stateName);
        parentView = nullptr;
    }
    CObject::detach();
}

} // namespace tmb
