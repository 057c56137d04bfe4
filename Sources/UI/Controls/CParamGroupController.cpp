// CParamGroupController: copy and reset of a set of parameters per channel
// group.

#include "UI/Controls/CParamGroupController.h"

#include "Core/CObjectFactory.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"

namespace tmb {

namespace {

constexpr const char* kFile = "/libtmb/Sources/UI/Controls/CParamGroupController";
constexpr CErrorLocation kLocInitChilds{kFile, 18};
constexpr CErrorLocation kLocRegGroupChange{kFile, 52};
constexpr CErrorLocation kLocRegCopyGroup{kFile, 62};
constexpr CErrorLocation kLocRegResetGroup{kFile, 70};

} // namespace

CParamGroupController::~CParamGroupController()
{
    bridges.release();
}

CObject* CParamGroupController::create(CClassInfo* info)
{
    return createObjectOf<CParamGroupController>(info);
}

void CParamGroupController::registerAttrs(CClassInfo& info)
{
    CObject::registerAttrs(info);
    TMB_COMMAND(info, CParamGroupController, "group-change", onGroupChange, kLocRegGroupChange);
    TMB_COMMAND(info, CParamGroupController, "copy-group", onCopyGroup, kLocRegCopyGroup);
    TMB_COMMAND(info, CParamGroupController, "reset-group", onResetGroup, kLocRegResetGroup);
}

// Sets up the two references, takes the starting group, then collects one target per parameter
// bridge in child order. Bridges named through another controller are read from its list as it
// stands now, so that controller must have filled its list before this runs; an empty one adds
// nothing.
CError* CParamGroupController::initChilds()
{
    if (CError* e = CObject::initChilds())
        return passError(e, kLocInitChilds, getFullName());
    interfaceClient.setup(this, emptyString, emptyString, this, CString("interface-client"));
    interfaceClient.isRequired = true;
    groupSelector.setup(this, emptyString, emptyString, this, CString("group-selector"));
    groupSelector.isRequired = true;
    groupSelector.bindEvent(CString("group-change"), CString("group-change"));
    // A missing selector (logged by the reference) leaves group 0 selected.
    CParamGroupSelector* selector = groupSelector.resolve();
    currentGroup = selector ? selector->selectedGroup : 0;

    for (int32_t i = 0; i < getChildCount(); ++i) {
        CObject* child = getChild(i);
        const CString& bridgePath = child->getAttrString(CString("bridge"));
        if (!bridgePath.isEmpty()) {
            auto* target = newPooled<CTarget<CParamBridge*>>();
            target->setup(child, bridgePath, emptyString, nullptr, emptyString);
            bridges.append(target);
            continue;
        }
        const CString& objectPath = child->getAttrString(CString("object"));
        if (objectPath.isEmpty())
            continue;
        // The cast gives null for an object of another kind, and such a child is passed over. This
        // controller itself must be left out too, as the loop below would then append to the array
        // it is walking.
        auto* other = dynamic_cast<CParamGroupController*>(findObject(objectPath));
        if (!other || other == this)
            continue;
        // New targets are made because each controller's array owns its own entries. The copy
        // keeps the source's owner, so a relative path still starts from the other controller's
        // child.
        for (CTarget<CParamBridge*>* source : other->bridges) {
            auto* copy = newPooled<CTarget<CParamBridge*>>();
            copy->setup(source->owner, source->path, emptyString, nullptr, source->attrName);
            copy->isRequired = source->isRequired;
            bridges.append(copy);
        }
    }
    return nullptr;
}

void CParamGroupController::done()
{
    bridges.release();
    CObject::done();
}

CError* CParamGroupController::onGroupChange(CEventParams& params)
{
    currentGroup = params.at(CString("index")).getString().toInt(0);
    return nullptr;
}

CError* CParamGroupController::onCopyGroup(CEventParams& params)
{
    CString text = params.at(CString("text")).getString();
    int32_t target = CParamGroupSelector::parseItemValueSuffix(text);
    // Text without a ";" is read as a plain number and overrides the parsed suffix: "3" gives
    // group 2, and "abc" gives -1, which ends the command below.
    if (text.findChar(';', 0) < 0) {
        bool ok = false;
        int32_t number = text.toInt(0, &ok);
        target = ok ? number - 1 : -1;
    }
    CAudioInterfaceClient* client = interfaceClient.resolve();
    // Leaving here, before createUndoData(), means that a negative target or a copy onto the same
    // group opens no undo step.
    if (target < 0 || target == currentGroup || !client)
        return nullptr;
    CString from;
    CString to;
    // With groups named A and B and the set titled Filter, this builds "Group A to B copy
    // (Filter)"; without a title the bracketed part is left out.
    CString title("Group ");
    title.append(client->getGroupName(from, currentGroup));
    title.append(CString(" to "));
    title.append(client->getGroupName(to, target));
    title.append(CString(" copy"));
    const CString& setName = getAttrString(CString("title"));
    if (!setName.isEmpty()) {
        title.append(CString(" ("));
        title.append(setName);
        title.append(CString(")"));
    }
    // One id is handed to each bridge so that the changes gather in one undo step, submitted after
    // the last of them. With -1 the values are still copied and just the submission is skipped.
    int32_t undoId = client->createUndoData(title, false, -1);
    for (CTarget<CParamBridge*>* reference : bridges)
        if (CParamBridge* bridge = reference->resolve())
            bridge->copyGroupValues(currentGroup, target, undoId);
    if (undoId != -1)
        client->submitUndoData(undoId, emptyString);
    return nullptr;
}

CError* CParamGroupController::onResetGroup()
{
    CAudioInterfaceClient* client = interfaceClient.resolve();
    if (!client)
        return nullptr;
    CString name;
    client->getGroupName(name, currentGroup);
    const CString& setName = getAttrString(CString("title"));
    CString title;
    // Here the set name leads when there is one: group A gives "Group A reset" without a title and
    // "Filter (A) reset" with the title Filter.
    if (setName.isEmpty()) {
        title = CString("Group ");
        title.append(name);
        title.append(CString(" reset"));
    } else {
        title = setName;
        title.append(CString(" ("));
        title.append(name);
        title.append(CString(") reset"));
    }
    int32_t undoId = client->createUndoData(title, false, -1);
    for (CTarget<CParamBridge*>* reference : bridges)
        if (CParamBridge* bridge = reference->resolve())
            bridge->resetParam(currentGroup, -1, undoId, false, false);
    if (undoId != -1)
        client->submitUndoData(undoId, emptyString);
    return nullptr;
}

} // namespace tmb
