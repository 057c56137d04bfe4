#include "UI/CWindowSharedData.h"

#include "Core/CObjectFactory.h"
#include "UI/CDragInfo.h"
#include "UI/CSectorMap.h"
#include "UI/CView.h"

namespace tmb {

CObject* CWindowSharedData::create(CClassInfo* info)
{
    return createObjectOf<CWindowSharedData>(info);
}

CWindowSharedData::~CWindowSharedData()
{
    // Drags still listed forget this list, so they never reach back into it.
    for (int32_t i = 0; i < hidHandlers.getCount(); ++i)
        if (auto* drag = dynamic_cast<CDragInfo*>(hidHandlers[i]))
            if (drag->registeredIn == this)
                drag->registeredIn = nullptr;
    hidHandlers.resize(0);
    for (int32_t i = popupRequests.getCount() - 1; i >= 0; --i)
        delete popupRequests[i];
    popupRequests.resize(0);
}

void CWindowSharedData::registerWindow(const CString& rendererFullName)
{
    for (int32_t i = 0; i < registeredWindows.getCount(); ++i)
        if (registeredWindows.get(i) == rendererFullName)
            return;
    registeredWindows.append(rendererFullName);
}

void CWindowSharedData::unregisterWindow(const CString& rendererFullName)
{
    for (int32_t i = 0; i < registeredWindows.getCount(); ++i)
        if (registeredWindows.get(i) == rendererFullName) {
            registeredWindows[i]->destroyAndDelete();
            registeredWindows.remove(i);
            return;
        }
}

CView* CWindowSharedData::findViewAt(double x, double y, int32_t flags)
{
    // The windows registered last lie above the earlier ones.
    for (int32_t i = registeredWindows.getCount() - 1; i >= 0; --i) {
        CObject* renderer = findObject(registeredWindows.get(i));
        auto* rootView = renderer ? dynamic_cast<CView*>(renderer->getParent()) : nullptr;
        if (!rootView || !rootView->sectorMap)
            continue;
        double wx = x - renderer->getAttrDouble("actual-x");
        double wy = y - renderer->getAttrDouble("actual-y");
        if (CView* view = rootView->sectorMap->viewAt(wx, wy, flags != 0))
            return view;
    }
    return nullptr;
}

CError* CWindowSharedData::updateHover(CView* view)
{
    CString newName = view ? view->getFullName() : CString();
    if (newName == hoverViewName)
        return nullptr;
    CString oldName = hoverViewName;
    hoverViewName = newName;
    if (CObject* old = oldName.isEmpty() ? nullptr : findObject(oldName))
        if (CError* err = old->runEvent("mouse-exit"))
            return makeError(err, "/libtmb/Sources/UI/CWindowSharedData", 380, fullName, emptyString);
    // The exit handlers may have released the new view: look it up again.
    if (CObject* now = newName.isEmpty() ? nullptr : findObject(newName))
        if (CError* err = now->runEvent("mouse-enter"))
            return makeError(err, "/libtmb/Sources/UI/CWindowSharedData", 386, fullName, emptyString);
    return nullptr;
}

CError* CWindowSharedData::requestPopup(const CString& opener, const CString& templateName,
                                        const CString& objectName, const CEventParams& params,
                                        const CString& replacedWindow, bool showError)
{
    CPopupRequest* request = nullptr;
    for (CPopupRequest* r : popupRequests)
        if (r->openerName == opener && r->templateName == templateName)
            request = r;
    if (!request) {
        request = new CPopupRequest();
        popupRequests.append(request);
    }
    request->openerName = opener;
    request->templateName = templateName;
    request->objectName = objectName;
    request->params.clear();
    request->params.assign(params);
    request->replacedWindow = replacedWindow;
    request->showError = showError;
    return nullptr;
}

void CWindowSharedData::notifyHIDInfoUpdate()
{
    for (int32_t i = 0; i < hidHandlers.getCount(); ++i)
        hidHandlers[i]->onHIDInfoUpdate();
}

void CWindowSharedData::addHIDHandler(CHIDInfoUpdateHandler* handler)
{
    for (int32_t i = 0; i < hidHandlers.getCount(); ++i)
        if (hidHandlers[i] == handler)
            return;
    hidHandlers.append(handler);
}

void CWindowSharedData::removeHIDHandler(CHIDInfoUpdateHandler* handler)
{
    for (int32_t i = 0; i < hidHandlers.getCount(); ++i)
        if (hidHandlers[i] == handler) {
            hidHandlers.remove(i);
            return;
        }
}

} // namespace tmb
