// CUIUndoGroup: one undo step over several parameters, titled from what
// really changed.

#include "UI/CUIUndoGroup.h"

#include "Audio/CAudioInterfaceClient.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"

namespace tmb {

CUIUndoGroup::~CUIUndoGroup() = default;

void CUIUndoGroup::begin(CAudioInterfaceClient* client)
{
    interfaceClient = client;
    open(false);
}

void CUIUndoGroup::end()
{
    // The step is removed while the client is still known, which is why interfaceClient is cleared
    // last.
    if (interfaceClient && openStepId != -1)
        interfaceClient->removeUndoData(openStepId);
    openStepId = -1;
    forgetParams();
    labelTable.clear();
    interfaceClient = nullptr;
}

void CUIUndoGroup::open(bool mergeable)
{
    // Without a client the id is -1, the value the other methods read as no open step.
    openStepId = interfaceClient ? interfaceClient->createUndoData(emptyString, mergeable, -1) : -1;
}

void CUIUndoGroup::addParam(CUIParam* param)
{
    CParamBridge* bridge = param ? param->getBridge() : nullptr;
    if (!bridge)
        return;
    // A gesture may add the same param many times. Listing it once keeps the later passes from
    // handling it twice.
    for (CUIParam* listed : params)
        if (listed == param)
            return;
    params.append(param);
    // One param whose bridge is not single-group is enough to put group labels in the title. The
    // flag holds until forgetParams resets it.
    if (!bridge->isSingleGroup())
        allSingleGroup = false;
    bridge->setUndoId(openStepId);
}

void CUIUndoGroup::forgetParams()
{
    // Each bridge is taken off the step, so that later changes are not sent under an id that has
    // been closed.
    for (CUIParam* param : params)
        if (CParamBridge* bridge = param->getBridge())
            bridge->setUndoId(-1);
    params.resize(0);
    allSingleGroup = true;
}

void CUIUndoGroup::close(const CString& defaultTitle)
{
    labelTable.clear();
    if (openStepId != -1) {
        for (CUIParam* param : params) {
            CParamBridge* bridge = param->getBridge();
            // Only params that really changed reach the label table, so an empty table afterwards
            // means that the step can be removed instead of submitted.
            if (!bridge || !bridge->hasUndoChanges)
                continue;
            CString label;
            if (interfaceClient)
                interfaceClient->getGroupName(label, param->getGroup());
            else
                label = CString::fromInt(param->getGroup() + 1);
            CStringArray& names = labelTable.findOrInsert(label)->value;
            bool known = false;
            for (int32_t i = 0; i < names.getCount() && !known; ++i)
                known = names.get(i) == bridge->getVisualName();
            if (!known)
                names.append(bridge->getVisualName());
        }
        if (interfaceClient) {
            if (labelTable.isEmpty())
                interfaceClient->removeUndoData(openStepId);
            else
                interfaceClient->submitUndoData(openStepId, buildTitle(defaultTitle));
        }
        openStepId = -1;
    }
    // Must come last: the loop above walks params, and buildTitle reads allSingleGroup, which this
    // call resets.
    forgetParams();
}

void CUIUndoGroup::submit(const CString& defaultTitle)
{
    close(defaultTitle);
    open(false);
}

void CUIUndoGroup::submitAndReopen()
{
    close(emptyString);
    open(true);
}

void CUIUndoGroup::restart()
{
    labelTable.clear();
    if (openStepId != -1 && interfaceClient)
        interfaceClient->removeUndoData(openStepId);
    openStepId = -1;
    forgetParams();
    open(false);
}

CString CUIUndoGroup::buildTitle(const CString& defaultTitle) const
{
    CString title = defaultTitle;
    auto* first = labelTable.firstNode();
    // Only the first label's names are examined. With the default "Reset", one name "Gain" there
    // gives "Gain change", while two names keep "Reset". An empty default takes the first name in
    // either case. Labels "A" and "B" then extend it to "Gain change (A) (B)" unless all params
    // are single-group.
    if (first && first->value.getCount() > 0 && (defaultTitle.isEmpty() || first->value.getCount() == 1)) {
        title = first->value.get(0);
        title.append(CString(" change"));
    }
    if (!allSingleGroup) {
        for (auto* node = labelTable.firstNode(); node; node = labelTable.next(node)) {
            title.append(CString(" ("));
            title.append(node->key);
            title.append(CString(")"));
        }
    }
    return title;
}

} // namespace tmb
