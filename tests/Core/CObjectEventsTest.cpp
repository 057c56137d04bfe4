#include "Core/ObjectTestSupport.h"
#include "Platform/MessageQueue.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tmb;
using namespace tmb::objtest;

namespace {

class CObjectEventsTest : public UITreeTest {
protected:
    void buildTree() override
    {
        sender = probe(ui, "sender");
        listener = probe(ui, "listener");
        ASSERT_TRUE(sender && listener);
    }

    // Sends "tick" from the sender n times on a thread of its own, with the
    // parameter "n" counting up, and waits for it.
    void sendFromWorker(int n)
    {
        std::vector<std::string> errors;
        std::thread worker([&] {
            for (int i = 0; i < n; ++i) {
                CEventParams params;
                params.at(CString("n")).setInt(i);
                if (CError* err = sender->sendEvent(CString("tick"), params, false))
                    errors.push_back(takeLines(err).front());
            }
        });
        worker.join();
        EXPECT_TRUE(errors.empty());
    }

    CProbe* sender = nullptr;
    CProbe* listener = nullptr;
};

} // namespace

TEST_F(CObjectEventsTest, ListenAndUnlistenKeepTheListenMapAndServerInStep)
{
    // An unknown handler: one log line, nothing registered anywhere.
    listener->listenObject(CString("ui.sender"), CString("tick"), CString("nope"));
    EXPECT_EQ(log.take(), (std::vector<std::string>{"Event handler 'nope' not found in listenObject(). // ui.listener"}));
    EXPECT_TRUE(listener->listens.isEmpty());
    EXPECT_EQ(root->notifyServer->events.find(CString("tick")), nullptr);

    listener->listenObject(CString("ui.sender"), CString("tick"), CString("on-event"));
    listener->listenObject(CString("ui.sender"), CString("tock"), CString("on-plain"));
    ASSERT_EQ(listener->listens.getCount(), 1);
    EXPECT_EQ(listener->listens.find(CString("ui.sender"))->value.getCount(), 2);

    listener->unlistenObject(CString("ui.sender"), CString("tick"));
    listener->unlistenObject(CString("ui.other"), CString("tick")); // not registered: nothing
    EXPECT_EQ(listener->listens.find(CString("ui.sender"))->value.getCount(), 1);
    EXPECT_EQ(sender->sendEvent(CString("tick"), false), nullptr);
    EXPECT_EQ(sender->sendEvent(CString("tock"), false), nullptr);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command, "on-plain");

    listener->unlistenObject(CString("ui.sender"), CString("tock"));
    EXPECT_TRUE(listener->listens.isEmpty());

    // A released listener has withdrawn its registrations.
    calls.clear();
    listener->listenObject(CString("ui.sender"), CString("tick"), CString("on-event"));
    CObject::release(listener);
    listener = nullptr;
    EXPECT_EQ(sender->sendEvent(CString("tick"), false), nullptr);
    EXPECT_TRUE(calls.empty());

    // An object of a tree without a notify server sends nothing.
    CObject* loose = new CObject();
    loose->resetLinks();
    EXPECT_EQ(loose->sendEvent(CString("tick"), false), nullptr);
    CObject::release(loose);
}

TEST_F(CObjectEventsTest, SendFromWorkerRunsLaterOnTheUserInterfaceThreadInOrder)
{
    listener->listenObject(CString("ui.sender"), CString("tick"), CString("on-event"));
    sendFromWorker(50);
    // Nothing ran on the worker.
    EXPECT_TRUE(calls.empty());
    // Unlistening does not recall posted events: the listener still exists
    // with the same id.
    listener->unlistenObject(CString("ui.sender"), CString("tick"));

    EXPECT_EQ(pumpPlatformMessages(), 50);
    ASSERT_EQ(calls.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        const ProbeCall& c = calls[(size_t)i];
        EXPECT_EQ(c.thread, getCurrentThreadId());
        EXPECT_EQ(c.params, (std::map<std::string, std::string>{{"event-name", "tick"},
                                                               {"listener", "ui.listener"},
                                                               {"listener-id", std::to_string(listener->objectId)},
                                                               {"listener-proc", "on-event"},
                                                               {"n", std::to_string(i)},
                                                               {"sender", "ui.sender"}}));
    }
}

TEST_F(CObjectEventsTest, PostedEventsForAReplacedListenerAreDropped)
{
    listener->listenObject(CString("ui.sender"), CString("tick"), CString("on-event"));
    sendFromWorker(1);
    int32_t oldId = listener->objectId;
    CObject::release(listener);
    listener = probe(ui, "listener");
    ASSERT_EQ(listener->fullName.toUtf8(), "ui.listener");
    EXPECT_NE(listener->objectId, oldId);
    listener->listenObject(CString("ui.sender"), CString("tick"), CString("on-event"));

    EXPECT_EQ(pumpPlatformMessages(), 1);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(log.take().empty());
}

TEST_F(CObjectEventsTest, BridgedRunsWaitForTheNextPumpAlsoOnTheBridgeThread)
{
    CEventParams params;
    params.at(CString("k")).setString(CString("v"));
    listener->runEventBridged(CString("me"), CString("on-event"), params);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(pumpPlatformMessages(), 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].params.at("sender"), "me");
    EXPECT_EQ(calls[0].params.at("k"), "v");

    // An unknown command reaches the log with the dispatch, bridge-owner and
    // bridge lines.
    CEventParams other;
    CObject::notifyListeners(listener, CString("me"), CString("nope"), other);
    EXPECT_EQ(pumpPlatformMessages(), 1);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"Unknown event 'nope'.", "/libtmb/Sources/Core/CObject( 501 ) // ui.listener",
                                                    "/libtmb/Sources/Core/CObject( 1854 ) // ui",
                                                    "/libtmb/Sources/UI/CUIEventBridge( 188 )"}));

    // A target without an event-bridge owner: nothing is posted.
    CObject* audioRoot = newRoot();
    CProbe* audio = probe(audioRoot, "p");
    CObject::notifyListeners(audio, CString("me"), CString("on-event"), other);
    EXPECT_EQ(pendingPlatformMessageCount(), 0);
    CObject::release(audioRoot);
}

TEST_F(CObjectEventsTest, ReleaseChildBridgedReleasesAfterTheCurrentMessage)
{
    CProbe* x = probe(ui, "x");
    // Asked from inside its own command: it survives the call.
    x->action = [](CProbe* self, CEventParams*) { self->sendReleaseChildBridged(); };
    EXPECT_EQ(x->runEvent(CString("on-plain")), nullptr);
    x->sendReleaseChildBridged(); // a second request
    EXPECT_EQ(ui->findChild(CString("x")), x);
    EXPECT_EQ(pumpPlatformMessages(), 2);
    EXPECT_EQ(ui->findChild(CString("x")), nullptr);

    // Without an event-bridge owner above it the object stays.
    CObject* audioRoot = newRoot();
    CProbe* audio = probe(audioRoot, "p");
    audio->sendReleaseChildBridged();
    EXPECT_EQ(pendingPlatformMessageCount(), 0);
    EXPECT_EQ(audioRoot->findChild(CString("p")), audio);
    CObject::release(audioRoot);
}

TEST_F(CObjectEventsTest, ReleaseChildBridgedSparesANewerObjectOfTheSameName)
{
    CProbe* x = probe(ui, "x");
    x->sendReleaseChildBridged();
    CObject::release(x);
    CProbe* newer = probe(ui, "x");
    ASSERT_EQ(newer->fullName.toUtf8(), "ui.x");

    EXPECT_EQ(pumpPlatformMessages(), 1);
    EXPECT_EQ(ui->findChild(CString("x")), newer);

    // A request that names no id (an older caller) still works by name; the
    // receiving object never releases itself or an ancestor.
    CEventParams byName;
    byName.at(CString("sender")).setString(CString("ui.x"));
    EXPECT_EQ(ui->runEvent(CString("release-child-bridged"), byName), nullptr);
    EXPECT_EQ(ui->findChild(CString("x")), nullptr);
    CEventParams self;
    self.at(CString("sender")).setString(CString("ui"));
    EXPECT_EQ(ui->runEvent(CString("release-child-bridged"), self), nullptr);
    EXPECT_EQ(root->findChild(CString("ui")), ui);
}
