// CUIParamUpdateHandler: registration of child params in direct and
// name-table mode, the activity check that enables or disables the control's
// view, and the routing of value changes to the control.

#include "UI/CUIParamUpdateHandler.h"

#include "Core/CObject.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CView.h"

namespace tmb {

namespace {

constexpr const char* kFile = "/libtmb/Sources/UI/CUIParamUpdateHandler";
constexpr CErrorLocation kLocNotObject{kFile, 41};
constexpr CErrorLocation kLocRegisterCheck{kFile, 62};
constexpr CErrorLocation kLocActiveCheck{kFile, 86};
constexpr CErrorLocation kLocInactiveCheck{kFile, 100};
constexpr CErrorLocation kLocChanged{kFile, 111};
constexpr CErrorLocation kLocHandleCheck{kFile, 115};
constexpr CErrorLocation kLocIdChanged{kFile, 138};
constexpr CErrorLocation kLocSetDisabled{kFile, 231};

} // namespace

// The table owns its entries, so they are deleted before the map is cleared. The params they point
// to belong to the object tree and are left alone.
CUIParamUpdateHandler::~CUIParamUpdateHandler()
{
    for (auto* node = uiParamNames.firstNode(); node; node = uiParamNames.next(node))
        delete node->value;
    uiParamNames.clear();
}

void CUIParamUpdateHandler::performRegisterUIParam(CUIParam*) {}
void CUIParamUpdateHandler::onUIParamActivated(CUIParam*) {}
void CUIParamUpdateHandler::onUIParamDeactivated(CUIParam*) {}

CError* CUIParamUpdateHandler::onUIParamChanged(CUIParam*, int32_t, int32_t)
{
    return nullptr;
}

CError* CUIParamUpdateHandler::onUIParamIdChanged(const UIParamChangeInfo&)
{
    return nullptr;
}

// Must run before the child params register. The first call switches the mode, and a param that
// registered earlier went to performRegisterUIParam and has no entry in the table.
int32_t CUIParamUpdateHandler::registerUIParamName(const CString& name, bool required)
{
    nameTableMode = true;
    NameEntry* entry = new NameEntry();
    entry->id = nextUIParamId;
    entry->required = required;
    entry->name = name;
    uiParamNames.findOrInsert(entry->id)->value = entry;
    if (traceUIParams)
        logMessage(emptyString, "registerUIParam %i %s", entry->id, logArg(name));
    return nextUIParamId++;
}

CError* CUIParamUpdateHandler::registerUIParam(CUIParam* param)
{
    if (!nameTableMode) {
        performRegisterUIParam(param);
        return nullptr;
    }
    // The handler is only a second base, so the cast crosses to the CObject side of the same
    // object, which is needed to resolve paths.
    CObject* control = dynamic_cast<CObject*>(this);
    if (!control)
        return makeError(nullptr, kLocNotObject, emptyString,
                         "@tmbstr_CUIParamUpdateHandler_registerUIParam_NotObject Not an object.");
    for (auto* node = uiParamNames.firstNode(); node; node = uiParamNames.next(node)) {
        NameEntry* entry = node->value;
        // Declared names are relative to the control while the param knows its full name, so the
        // path is resolved before comparing. The search stops at the first match: of two entries
        // with the same name, only one receives the param.
        if (control->getFullPath(entry->name) != param->getFullName())
            continue;
        entry->param = param;
        if (traceUIParams)
            logMessage(emptyString, "performRegisterUIParam %i %s %p", entry->id, logArg(entry->name),
                       static_cast<void*>(param));
        // This param may have been the last one required, so the check runs at once and can enable
        // the view.
        return passError(checkUIParamActivity(), kLocRegisterCheck);
    }
    if (traceUIParams)
        logMessage(emptyString, "performRegisterUIParam NOT HANDLED %s", logArg(param->getFullName()));
    // A child whose name was not declared is no error. It stays out of the table, and its later
    // changes find no entry in handleUIParam.
    return nullptr;
}

CError* CUIParamUpdateHandler::notifyActive(CUIParam* param)
{
    if (!nameTableMode) {
        onUIParamActivated(param);
        return nullptr;
    }
    // The param itself is not used here: one change of activity can alter the result for the whole
    // control, so the full table is evaluated again.
    return passError(checkUIParamActivity(), kLocActiveCheck);
}

CError* CUIParamUpdateHandler::notifyInactive(CUIParam* param)
{
    if (!nameTableMode) {
        onUIParamDeactivated(param);
        return nullptr;
    }
    return passError(checkUIParamActivity(), kLocInactiveCheck);
}

CError* CUIParamUpdateHandler::handleUIParam(CUIParam* param, int32_t firstElement, int32_t elementCount)
{
    if (!nameTableMode)
        return passError(onUIParamChanged(param, firstElement, elementCount), kLocChanged);
    // The state is recomputed before it is read, so a change is judged by the present activity and
    // not by the last notification.
    if (CError* e = checkUIParamActivity())
        return passError(e, kLocHandleCheck);
    if (traceUIParams)
        logMessage(emptyString, "handleUIParam active=%i", uiParamsActive ? 1 : 0);
    // Changes that arrive while a required param is missing or inactive are dropped, not queued
    // for later delivery.
    if (!uiParamsActive)
        return nullptr;
    for (auto* node = uiParamNames.firstNode(); node; node = uiParamNames.next(node)) {
        if (node->value->param != param)
            continue;
        UIParamChangeInfo info;
        info.firstElement = firstElement;
        info.elementCount = elementCount;
        info.param = param;
        info.id = node->value->id;
        return passError(onUIParamIdChanged(info), kLocIdChanged);
    }
    return nullptr;
}

CError* CUIParamUpdateHandler::checkUIParamActivity()
{
    // Starts from true, so a table with no required names counts as active. The first required
    // entry that fails ends the loop.
    uiParamsActive = true;
    for (auto* node = uiParamNames.firstNode(); node; node = uiParamNames.next(node)) {
        NameEntry* entry = node->value;
        if (!entry->required)
            continue;
        if (entry->param) {
            if (!entry->param->isActive()) {
                uiParamsActive = false;
                break;
            }
        } else if (!tolerateMissing) {
            uiParamsActive = false;
            break;
        }
    }
    // With both flags off, setDisabled is not called and the view keeps the state it has, but
    // uiParamsActive has already been updated.
    if (!disableWhenMissing && !disableWhenInactive)
        return nullptr;

    CView* view = dynamic_cast<CView*>(this);
    bool disable = false;
    if (view) {
        // A declared "is-disabled" that reads true wins: the loop below is then skipped and the
        // view stays disabled even when every param is active.
        if (CAttrValue* declared = view->findAttr(CString("is-disabled")))
            disable = declared->getBool(false);
    }
    // A second pass is needed because the flags separate the two results. With disableWhenMissing
    // off, a missing required param makes uiParamsActive false and yet leaves the view enabled.
    for (auto* node = uiParamNames.firstNode(); node && !disable; node = uiParamNames.next(node)) {
        NameEntry* entry = node->value;
        if (!entry->required)
            continue;
        if (!entry->param) {
            if (tolerateMissing)
                continue;
            if (disableWhenMissing)
                disable = true;
            continue;
        }
        if (disableWhenInactive && !entry->param->isActive()) {
            if (traceUIParams) {
                CParamBridge* bridge = entry->param->getBridge();
                logMessage(emptyString, "param %s is inactive",
                           logArg(bridge ? bridge->getFullName() : emptyString));
            }
            disable = true;
        }
    }
    if (traceUIParams)
        logMessage(emptyString, "checkUIParamActivity active=%i disable=%i", uiParamsActive ? 1 : 0,
                   disable ? 1 : 0);
    // An object that is not a view has nothing to disable, so only uiParamsActive changes for it.
    if (view)
        return passError(view->setDisabled(disable), kLocSetDisabled);
    return nullptr;
}

CUIParam* CUIParamUpdateHandler::getUIParamById(int32_t id) const
{
    // Gives null both for an id that was not declared and for a declared one whose param has not
    // registered yet, so callers must test the result.
    auto* node = uiParamNames.find(id);
    return node ? node->value->param : nullptr;
}

} // namespace tmb
