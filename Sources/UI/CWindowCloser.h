#pragma once

// "ui:window-closer" ("ui.window-shared-data.window-closer"): the
// confirm-before-close queues of an editor tree. A request to close a window
// asks the root view of the window and of every window inside it
// ("pre-close-window"); the window closes ("perform-close-window") only when
// every one of them has confirmed. The views answer with the commands
// "confirm-close-window" and "deny-close-window", at once or later.

#include "Core/CObject.h"
#include "Core/CStringArray.h"

namespace tmb {

class CWindowCloser : public CObject {
public:
    struct CloseQueue {
        int32_t id = 0;
        CStringArray views;
        CSmallArray<bool, 8> answered;
        CSmallArray<bool, 8> confirmed;
        CString windowName;
    };

    int32_t nextQueueId = 1;
    CSmallArray<CloseQueue*, 4> queues; // owned, ascending ids

    ~CWindowCloser() override;

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    virtual CError* onConfirmCloseWindow(CEventParams& params);
    virtual CError* onDenyCloseWindow(CEventParams& params);

    int32_t newQueue(const CString& windowName);
    void addToQueue(int32_t id, const CString& viewName);
    CError* startClose(int32_t id);
    CError* performClose(int32_t id);
    void setAnswer(int32_t id, const CString& viewName, bool confirmedAnswer);
    bool isDenied(int32_t id);
    CloseQueue* findQueue(int32_t id);

private:
    CloseQueue* findOrCreate(int32_t id);
    void removeQueue(int32_t id);
};

} // namespace tmb
