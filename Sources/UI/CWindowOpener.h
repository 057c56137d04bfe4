#pragma once

// "ui:window-opener" ("ui.window-shared-data.window-opener"): creates the
// popups of an editor tree from run-time templates, as children of the views
// that ask for them, in order of request. A request that names an object
// that must be gone first (the popup it replaces, still being closed) waits
// for it on the opener's update timer, at most "wait-timeout" seconds.

#include "Core/CObject.h"

namespace tmb {

class CTimer;

class CWindowOpener : public CObject {
public:
    struct PopupRequest {
        CString requester;
        CString templateName;
        CString childName;
        CEventParams attributes;
        bool showErrors = false;
        CString waitFor;
        double requestTime = 0.0;
        double waitTimeout = 0.0;
    };

    CSmallArray<PopupRequest*, 4> requests; // owned, in order of arrival
    CTimer* updateTimer = nullptr;          // the child "update-timer" while requests wait

    ~CWindowOpener() override;

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    virtual CError* onUpdateTimer();

    CError* queueOpenRequest(const CString& requester, const CString& templateName, const CString& childName,
                             const CEventParams& attributes, const CString& waitFor, bool showErrors);
    CError* openPopup(PopupRequest* request);
    CError* initUpdateTimer();

private:
    bool isUpdating = false;
};

} // namespace tmb
