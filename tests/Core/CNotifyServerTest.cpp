/*
 * Checks how events travel from a sending object through the notify server to its listeners. The
 * fixture puts one sending probe and four listening probes into the tree; a test registers
 * listeners with listenObject, raises an event through the sender or the server, and then compares
 * the shared calls list with the expected sequence. Unforced events are delivered before the send
 * returns, in order of listener address, while forced ones arrive when the platform messages are
 * pumped. The calls list keeps growing over several sends, so expectations cover the whole
 * sequence unless it is cleared in between.
 */
#include "Core/CNotifyServer.h"

#include "Core/ObjectTestSupport.h"
#include "Platform/MessageQueue.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tmb;
using namespace tmb::objtest;

namespace {

class CNotifyServerTest : public UITreeTest {
protected:
    void buildTree() override
    {
        sender = probe(ui, "sender");
        for (const char* name : {"a", "b", "c", "d"})
            listeners.push_back(probe(ui, name));
        sorted = listeners;
        // The probes are separate allocations, for which a plain pointer comparison gives no
        // specified order. Comparing the addresses as integers gives the total order that the
        // delivery expectations rely on.
        std::sort(sorted.begin(), sorted.end(), [](CProbe* x, CProbe* y) { return (uintptr_t)x < (uintptr_t)y; });
    }

    std::vector<std::string> calledObjects() const
    {
        std::vector<std::string> out;
        for (const ProbeCall& c : calls)
            out.push_back(c.object);
        return out;
    }
    static std::vector<std::string> namesOf(const std::vector<CProbe*>& probes)
    {
        std::vector<std::string> out;
        for (CProbe* p : probes)
            out.push_back(p->fullName.toUtf8());
        return out;
    }
    // Looks the event up by name in the server's own table and gives null when the name has no
    // entry. The tests dereference the result directly, so they ask only for an event that
    // listeners were registered for.
    CNotifyServer::CEventEntry* eventEntry(const char* name)
    {
        auto* node = root->notifyServer->events.find(CString(name));
        return node ? node->value : nullptr;
    }
    CError* send(const char* event, CEventParams& params) { return sender->sendEvent(CString(event), params, false); }

    CProbe* sender = nullptr;
    std::vector<CProbe*> listeners;
    std::vector<CProbe*> sorted; // by address
};

} // namespace

TEST_F(CNotifyServerTest, ServersTakeConsecutiveIdsAndLeaveTheRegistry)
{
    CNotifyServer* first = new CNotifyServer();
    CNotifyServer* second = new CNotifyServer();
    EXPECT_EQ(second->getId(), first->getId() + 1);
    EXPECT_TRUE(CNotifyServer::isServerRegistered(first->getId()));
    // The id is copied now because the server object is gone after destroyAndDelete, while the
    // checks below still need its number.
    int32_t id = first->getId();
    EXPECT_EQ(first->takeObjectId(), 0);
    EXPECT_EQ(first->takeObjectId(), 1);
    first->destroyAndDelete();
    EXPECT_FALSE(CNotifyServer::isServerRegistered(id));
    CEventParams params;
    // Sending to the id of a destroyed server is not an error: the call returns null and leaves
    // the parameters without the sender and event name a served send would add.
    EXPECT_EQ(CNotifyServer::sendEventToServer(id, CString("x"), CString("tick"), params), nullptr);
    EXPECT_TRUE(params.isEmpty());
    second->destroyAndDelete();
}

TEST_F(CNotifyServerTest, SendsWithoutListenersTouchOnlySenderAndEventName)
{
    CEventParams params;
    EXPECT_EQ(send("tick", params), nullptr);
    EXPECT_TRUE(params.isEmpty());

    // A registration for the same event name but another sender is enough to make the send fill in
    // its two parameters, although no handler runs. Without any registration, as above, the
    // parameters stay empty.
    listeners[0]->listenObject(CString("ui.other"), CString("tick"), CString("on-event"));
    EXPECT_EQ(send("tick", params), nullptr);
    EXPECT_EQ(params.getCount(), 2);
    EXPECT_EQ(params.at(CString("sender")).getString().toUtf8(), "ui.sender");
    EXPECT_EQ(params.at(CString("event-name")).getString().toUtf8(), "tick");
    EXPECT_TRUE(calls.empty());
}

TEST_F(CNotifyServerTest, ListenersAreCalledInAddressOrderOncePerRegistration)
{
    // Registered newest address first; each listener once, the last
    // registration of a pair wins.
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it)
        (*it)->listenObject(CString("ui.sender"), CString("tick"), CString("on-plain"));
    // This is the fifth registration but the second for this listener, sender and event. It
    // replaces the command instead of adding a call, so four calls are expected and the second one
    // runs on-event.
    sorted[1]->listenObject(CString("ui.sender"), CString("tick"), CString("on-event"));

    CEventParams params;
    params.at(CString("value")).setInt(5);
    ASSERT_EQ(send("tick", params), nullptr);
    EXPECT_EQ(calledObjects(), namesOf(sorted));
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].command, "on-plain");
    EXPECT_EQ(calls[1].command, "on-event");
    EXPECT_EQ(calls[1].params, (std::map<std::string, std::string>{
                                   {"event-name", "tick"}, {"sender", "ui.sender"}, {"value", "5"}}));
    EXPECT_EQ(calls[1].thread, getCurrentThreadId());
}

TEST_F(CNotifyServerTest, ChangesDuringDeliveryFollowTheDispatchRules)
{
    for (CProbe* p : listeners)
        p->listenObject(CString("ui.sender"), CString("tick"), CString("on-event"));
    CProbe* first = sorted[0];
    CProbe* second = sorted[1];
    CProbe* third = sorted[2];
    CProbe* fourth = sorted[3];
    CProbe* late = probe(ui, "late");

    // The first unlistens the third (later in this delivery: not called),
    // the second unlistens itself (it finishes), the fourth registers "late"
    // (called from the next send on) and sends the event once more (a whole
    // nested delivery before the outer one goes on).
    first->action = [&](CProbe*, CEventParams*) {
        third->unlistenObject(CString("ui.sender"), CString("tick"));
    };
    second->action = [&](CProbe* self, CEventParams*) {
        self->unlistenObject(CString("ui.sender"), CString("tick"));
    };
    // The nested delivery calls the fourth probe again. Without this flag its action would send
    // once more at each level and the recursion would not end.
    bool nested = false;
    fourth->action = [&](CProbe*, CEventParams*) {
        late->listenObject(CString("ui.sender"), CString("tick"), CString("on-plain"));
        if (!nested) {
            nested = true;
            CEventParams inner;
            EXPECT_EQ(send("tick", inner), nullptr);
        }
    };

    CEventParams params;
    ASSERT_EQ(send("tick", params), nullptr);
    // The outer sequence comes first as a whole because the fourth probe's call is recorded before
    // its action starts the nested send. The third is missing, having been unlistened by the first
    // before its turn.
    std::vector<std::string> expected = namesOf({first, second, fourth});
    // The nested send: "late" is registered now; second and third are gone.
    std::vector<CProbe*> inner = {first, fourth, late};
    // The late probe may have been allocated at any address, so its place among the nested calls
    // has to be worked out by sorting rather than assumed to be last.
    std::sort(inner.begin(), inner.end(), [](CProbe* x, CProbe* y) { return (uintptr_t)x < (uintptr_t)y; });
    for (const std::string& name : namesOf(inner))
        expected.push_back(name);
    EXPECT_EQ(calledObjects(), expected);
    // Both the outer and the nested delivery must have left the event's dispatch stack by now.
    EXPECT_EQ(eventEntry("tick")->dispatchStack.getCount(), 0);
}

TEST_F(CNotifyServerTest, ForcedSendsPostAndTreesWithoutBridgeAreNeverServed)
{
    // A second tree without any event bridge, on the same server id space.
    CObject* audioRoot = newRoot();
    CProbe* audio = probe(audioRoot, "p");
    audio->listenObject(CString("s"), CString("tick"), CString("on-event"));
    CEventParams params;
    // The same event is tried unforced, forced and through the server id. All three return null,
    // and the pump below shows that nothing was left waiting as a post either.
    EXPECT_EQ(audioRoot->notifyServer->sendEvent(CString("s"), CString("tick"), params, false), nullptr);
    EXPECT_EQ(audioRoot->notifyServer->sendEvent(CString("s"), CString("tick"), params, true), nullptr);
    EXPECT_EQ(CNotifyServer::sendEventToServer(audioRoot->getNotifyServerId(), CString("s"), CString("tick"), params),
              nullptr);
    pumpPlatformMessages();
    EXPECT_TRUE(calls.empty());
    CObject::release(audioRoot);

    // Forced, a listener on the sending thread receives a post.
    listeners[0]->listenObject(CString("ui.sender"), CString("tick"), CString("on-event"));
    CEventParams forced;
    forced.at(CString("n")).setInt(1);
    EXPECT_EQ(CNotifyServer::sendEventToServer(root->getNotifyServerId(), CString("ui.sender"), CString("tick"), forced),
              nullptr);
    EXPECT_TRUE(calls.empty());
    // The list was still empty before this call, so the handler runs from the message pump and not
    // inside the send. One listener gives exactly one message.
    EXPECT_EQ(pumpPlatformMessages(), 1);
    ASSERT_EQ(calls.size(), 1u);
    // A posted event carries more than a direct one: besides the sender and event name, the
    // listener's name, id and command travel as parameters next to the caller's own n.
    EXPECT_EQ(calls[0].params, (std::map<std::string, std::string>{
                                   {"event-name", "tick"},
                                   {"listener", listeners[0]->fullName.toUtf8()},
                                   {"listener-id", std::to_string(listeners[0]->objectId)},
                                   {"listener-proc", "on-event"},
                                   {"n", "1"},
                                   {"sender", "ui.sender"}}));
}

TEST_F(CNotifyServerTest, HandlerErrorEndsTheDelivery)
{
    for (CProbe* p : sorted) {
        p->listenObject(CString("ui.sender"), CString("tick"), CString("on-event"));
        p->listenObject(CString("ui.sender"), CString("tock"), CString("on-plain"));
    }
    // The second probe in delivery order fails, so one listener runs before the error and two
    // remain that must not be reached.
    sorted[1]->failWith = "@tmbstr_Test_failed failed";

    CEventParams params;
    // The trace runs from the innermost level outwards: message, handler, probe, server, sending
    // object. The tock send below passes no parameters and reaches on-plain handlers, which shows
    // in different location numbers.
    EXPECT_EQ(takeLines(send("tick", params)),
              (std::vector<std::string>{"failed", "Sources/Test/Handler( 9 )", "Sources/Test/CProbe( 31 )",
                                        "/libtmb/Sources/Core/CNotifyServer( 220 )", "/libtmb/Sources/Core/CObject( 876 ) // ui.sender"}));
    EXPECT_EQ(takeLines(sender->sendEvent(CString("tock"), false)),
              (std::vector<std::string>{"failed", "Sources/Test/Handler( 9 )", "Sources/Test/CProbe( 32 )",
                                        "/libtmb/Sources/Core/CNotifyServer( 224 )", "/libtmb/Sources/Core/CObject( 894 ) // ui.sender"}));
    // Two calls per send: the first probe succeeds, the second fails, and the third and fourth are
    // skipped both times.
    EXPECT_EQ(calledObjects(), namesOf({sorted[0], sorted[1], sorted[0], sorted[1]}));
    // The dispatch stack has to be emptied on the error path as well, or later sends of this event
    // would start from a leftover entry.
    EXPECT_EQ(eventEntry("tick")->dispatchStack.getCount(), 0);

    // After the failed send everything works as before.
    sorted[1]->unlistenObject(CString("ui.sender"), CString("tick"));
    // Removes the records of the two failed sends, so that the next comparison sees the three
    // remaining listeners alone.
    calls.clear();
    EXPECT_EQ(send("tick", params), nullptr);
    EXPECT_EQ(calledObjects(), namesOf({sorted[0], sorted[2], sorted[3]}));
}
