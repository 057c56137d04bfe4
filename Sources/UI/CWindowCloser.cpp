/*
 * Collects the answers of several views before a window may close. A caller makes a queue with
 * newQueue, names the views with addToQueue and then calls startClose, which sends each view the
 * queue's id and this object's name. The answers come back as commands, possibly while startClose
 * is still asking, and each one ends in another attempt at performClose. The queue list is the
 * only shared state: a queue that is no longer in it is finished, so the methods look it up by id
 * instead of keeping a pointer across events.
 */
#include "UI/CWindowCloser.h"

#include "Core/CClassInfo.h"
#include "Core/CObjectFactory.h"
#include "UI/CView.h"

namespace tmb {

namespace {

const char* const kPath = "/libtmb/Sources/UI/CWindowCloser";
constexpr CErrorLocation kLocConfirm{"/libtmb/Sources/UI/CWindowCloser", 36};
constexpr CErrorLocation kLocDeny{"/libtmb/Sources/UI/CWindowCloser", 37};

} // namespace

CObject* CWindowCloser::create(CClassInfo* info)
{
    return createObjectOf<CWindowCloser>(info);
}

void CWindowCloser::registerAttrs(CClassInfo& info)
{
    CObject::registerAttrs(info);
    TMB_COMMAND(info, CWindowCloser, "confirm-close-window", onConfirmCloseWindow, kLocConfirm);
    TMB_COMMAND(info, CWindowCloser, "deny-close-window", onDenyCloseWindow, kLocDeny);
}

CWindowCloser::~CWindowCloser()
{
    for (int32_t i = queues.getCount() - 1; i >= 0; --i)
        delete queues[i];
    queues.resize(0);
}

CWindowCloser::CloseQueue* CWindowCloser::findQueue(int32_t id)
{
    for (CloseQueue* q : queues)
        if (q->id == id)
            return q;
    return nullptr;
}

CWindowCloser::CloseQueue* CWindowCloser::findOrCreate(int32_t id)
{
    if (CloseQueue* q = findQueue(id))
        return q;
    auto* q = new CloseQueue();
    q->id = id;
    // Finds the insertion point from the end, so that ids stay ascending. With ids 1, 2, 5 and a
    // new 3, at becomes 2; the append below only makes room, 5 moves up one place and 3 takes
    // index 2.
    int32_t at = queues.getCount();
    while (at > 0 && queues[at - 1]->id > id)
        --at;
    queues.append(q);
    for (int32_t i = queues.getCount() - 1; i > at; --i)
        queues[i] = queues[i - 1];
    queues[at] = q;
    return q;
}

void CWindowCloser::removeQueue(int32_t id)
{
    for (int32_t i = 0; i < queues.getCount(); ++i)
        if (queues[i]->id == id) {
            delete queues[i];
            queues.remove(i);
            return;
        }
}

int32_t CWindowCloser::newQueue(const CString& windowName)
{
    int32_t id = nextQueueId++;
    findOrCreate(id)->windowName = windowName;
    return id;
}

void CWindowCloser::addToQueue(int32_t id, const CString& viewName)
{
    CloseQueue* q = findOrCreate(id);
    // The three arrays run in parallel: index i is the same view in each, so they must grow
    // together.
    q->views.append(viewName);
    q->answered.append(false);
    q->confirmed.append(false);
}

CError* CWindowCloser::startClose(int32_t id)
{
    findOrCreate(id);
    CEventParams p;
    for (int32_t i = 0;; ++i) {
        // Looked up anew on each round, because the event sent below can run an answer that
        // deletes the queue; a pointer kept from the round before would dangle.
        CloseQueue* q = findQueue(id);
        if (!q)
            return nullptr; // completed or refused by an answer
        if (i >= q->views.getCount())
            break;
        CString name = q->views.get(i);
        CView* view = nullptr;
        if (CError* err = findObjectChecked(&view, name))
            return makeError(err, kPath, 41, fullName, emptyString);
        p.clear();
        p.at("queue-id").setInt(id);
        p.at("window-closer").setText(fullName);
        if (CError* err = view->runEvent("pre-close-window", p)) {
            // A view that fails abandons the close without a word.
            err->destroyAndDelete();
            removeQueue(id);
            return nullptr;
        }
    }
    // A queue without views has nobody to ask and closes here. With an answer still outstanding
    // the call changes nothing, and the last confirmation closes the window later.
    if (CError* err = performClose(id))
        return makeError(err, kPath, 69, fullName, emptyString);
    return nullptr;
}

CError* CWindowCloser::performClose(int32_t id)
{
    CloseQueue* q = findQueue(id);
    if (!q)
        return nullptr;
    for (int32_t i = 0; i < q->views.getCount(); ++i)
        if (!q->answered[i] || !q->confirmed[i])
            return nullptr;
    CObject* window = nullptr;
    if (CError* err = findObjectChecked(&window, q->windowName))
        return makeError(err, kPath, 156, fullName, emptyString);
    // The queue goes before the event is sent, so an answer that arrives while the window is
    // closing finds no queue and cannot start a second close. From here on q is dangling.
    removeQueue(id);
    if (CError* err = window->runEvent("perform-close-window"))
        return makeError(err, kPath, 160, fullName, emptyString);
    return nullptr;
}

void CWindowCloser::setAnswer(int32_t id, const CString& viewName, bool confirmedAnswer)
{
    // An answer for a finished queue, or from a view that is not in it, is ignored. A second
    // answer from the same view replaces its first.
    CloseQueue* q = findQueue(id);
    if (!q)
        return;
    for (int32_t i = 0; i < q->views.getCount(); ++i)
        if (q->views.get(i) == viewName) {
            q->answered[i] = true;
            q->confirmed[i] = confirmedAnswer;
            return;
        }
}

bool CWindowCloser::isDenied(int32_t id)
{
    CloseQueue* q = findQueue(id);
    if (!q)
        return false;
    for (int32_t i = 0; i < q->views.getCount(); ++i) {
        if (!q->answered[i])
            return false;
        if (!q->confirmed[i])
            return true;
    }
    return false;
}

CError* CWindowCloser::onConfirmCloseWindow(CEventParams& params)
{
    int32_t id = params.at("queue-id").getInt(0);
    CString window = params.at("window").getString();
    // The answer has to be stored first, since performClose decides from the stored answers alone.
    setAnswer(id, window, true);
    if (CError* err = performClose(id))
        return makeError(err, kPath, 83, fullName, emptyString);
    return nullptr;
}

CError* CWindowCloser::onDenyCloseWindow(CEventParams& params)
{
    int32_t id = params.at("queue-id").getInt(0);
    CString window = params.at("window").getString();
    setAnswer(id, window, false);
    if (isDenied(id)) {
        removeQueue(id);
        return nullptr;
    }
    if (CError* err = performClose(id))
        return makeError(err, kPath, 104, fullName, emptyString);
    return nullptr;
}

} // namespace tmb
