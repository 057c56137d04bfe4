#include "Core/CTarget.h"

#include "Core/ObjectTestSupport.h"
#include "Platform/MessageQueue.h"
#include "UI/CStdEventBridge.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace tmb;
using namespace tmb::objtest;

namespace {

// What the commands of the test classes did, in order: "changed <full name>",
// "ping <full name>", "pong <full name>", "request <full name>".
std::vector<std::string> calls;
// Runs inside the "changed" command when set.
std::function<void()> changedHook;

constexpr CErrorLocation kLocOwnerChanged{"Sources/Test/CTOwner", 1};
constexpr CErrorLocation kLocOwnerPing{"Sources/Test/CTOwner", 2};
constexpr CErrorLocation kLocOwnerPong{"Sources/Test/CTOwner", 3};
constexpr CErrorLocation kLocViewRequest{"Sources/Test/CTView", 1};
constexpr CErrorLocation kLocDynRequest{"Sources/Test/CTDyn", 1};

class CTOwner : public CObject {
public:
    CError* onChanged()
    {
        calls.push_back("changed " + text(fullName));
        if (changedHook)
            changedHook();
        return nullptr;
    }
    CError* onPing(CEventParams&)
    {
        calls.push_back("ping " + text(fullName));
        return nullptr;
    }
    CError* onPong()
    {
        calls.push_back("pong " + text(fullName));
        return nullptr;
    }
    static void registerAttrs(CClassInfo& info)
    {
        CObject::registerAttrs(info);
        TMB_COMMAND(info, CTOwner, "changed", onChanged, kLocOwnerChanged);
        TMB_COMMAND(info, CTOwner, "on-ping", onPing, kLocOwnerPing);
        TMB_COMMAND(info, CTOwner, "on-pong", onPong, kLocOwnerPong);
    }
};

class CTView : public CObject {
public:
    CError* onRequest()
    {
        calls.push_back("request " + text(fullName));
        return nullptr;
    }
    static void registerAttrs(CClassInfo& info)
    {
        CObject::registerAttrs(info);
        TMB_COMMAND(info, CTView, "request-view-area-updates", onRequest, kLocViewRequest);
    }
};

class CTOther : public CObject {};

// An interface implemented beside the CObject base.
class ITDyn {
public:
    virtual ~ITDyn() = default;
    virtual int kind() const = 0;
};

class CTDyn : public CObject, public ITDyn {
public:
    int kind() const override { return 7; }
    CError* onRequest()
    {
        calls.push_back("request " + text(fullName));
        return nullptr;
    }
    static void registerAttrs(CClassInfo& info)
    {
        CObject::registerAttrs(info);
        TMB_COMMAND(info, CTDyn, "request-view-area-updates", onRequest, kLocDynRequest);
    }
};

const ObjectFactoryEntry kTargetTestTable[] = {
    {"core:object", &CObject::create, &CObject::registerAttrs},
    {"ui:ui-event-bridge", &CStdEventBridge::create, &CObject::registerAttrs},
    {"test:towner", &createObjectOf<CTOwner>, &CTOwner::registerAttrs},
    {"test:tview", &createObjectOf<CTView>, &CTView::registerAttrs},
    {"test:tother", &createObjectOf<CTOther>, &CObject::registerAttrs},
    {"test:tdyn", &createObjectOf<CTDyn>, &CTDyn::registerAttrs},
    {nullptr, nullptr, nullptr},
};

using Lines = std::vector<std::string>;

// root -> "win" (the event-bridge owner, made on this thread, so events are
// delivered at once) -> "panel" (owner), "v1", "v2" (views), "x" (another
// class), "d" (implements the interface).
class CTargetTest : public ObjectTreeTest {
protected:
    CTargetTest() : ObjectTreeTest(kTargetTestTable) {}

    void SetUp() override
    {
        ObjectTreeTest::SetUp();
        calls.clear();
        changedHook = nullptr;
        CError* err = root->createChild(&win, CString("ui:ui-event-bridge"), CString("win"), false, nullptr, nullptr);
        ASSERT_EQ(err, nullptr) << linesOf(err)[0];
        panel = dynamic_cast<CTOwner*>(add(win, "test:towner", "panel"));
        v1 = dynamic_cast<CTView*>(add(win, "test:tview", "v1"));
        v2 = dynamic_cast<CTView*>(add(win, "test:tview", "v2"));
        x = add(win, "test:tother", "x");
        d = dynamic_cast<CTDyn*>(add(win, "test:tdyn", "d"));
        ASSERT_TRUE(win && panel && v1 && v2 && x && d);
        log.take();
    }
    void TearDown() override
    {
        changedHook = nullptr;
        pumpPlatformMessages();
        ObjectTreeTest::TearDown();
    }

    void setTarget(CObject* o, const char* value) { ASSERT_EQ(o->setAttr(CString("target"), CString(value), true), nullptr); }

    // The owner's registrations as "sender:event", in order.
    static Lines registrations(const CObject* o)
    {
        Lines out;
        for (auto* s = o->listens.firstNode(); s; s = o->listens.next(s))
            for (auto* e = s->value.firstNode(); e; e = s->value.next(e))
                out.push_back(text(s->key) + ":" + text(e->key));
        return out;
    }
    static void send(CObject* sender, const char* event) { ASSERT_EQ(sender->sendEvent(CString(event), false), nullptr); }
    static Lines takeCalls()
    {
        Lines out;
        out.swap(calls);
        return out;
    }

    CObject* win = nullptr;
    CTOwner* panel = nullptr;
    CTView* v1 = nullptr;
    CTView* v2 = nullptr;
    CObject* x = nullptr;
    CTDyn* d = nullptr;
};

const CString kNone;
const CString kChanged("changed");
const CString kTarget("target");

} // namespace

TEST_F(CTargetTest, UnconfiguredAndEmptyReferencesFindNothing)
{
    CTarget<CObject*> t;
    EXPECT_EQ(t.resolve(), nullptr);
    EXPECT_TRUE(log.take().empty());

    // Without an owner: no "Owner" line, the path as the name.
    t.path = CString("win.v1");
    EXPECT_EQ(t.get(), nullptr);
    EXPECT_EQ(log.take(), (Lines{"NULL pointer usage detected!", "ObjectName: win.v1"}));
    t.isRequired = true;
    EXPECT_EQ(t.resolve(), nullptr);
    EXPECT_EQ(log.take(), (Lines{"Target object not found: win.v1 (attr: )"}));

    // Empty path and attribute: stays empty, registers nothing.
    t.bindEvent(CString("ping"), CString("on-ping"));
    t.setup(panel, kNone, kNone, nullptr, kNone);
    EXPECT_FALSE(t.isRequired);
    EXPECT_EQ(t.resolve(), nullptr);
    EXPECT_TRUE(t.resolvedName.isEmpty());
    EXPECT_TRUE(registrations(panel).empty());
    EXPECT_TRUE(log.take().empty());
}

TEST_F(CTargetTest, FixedPathsAndNameAttributesNameTheTarget)
{
    struct Case {
        const char* path;
        const char* attr; // value of "target"; null: named by path
        const char* found; // full name of the object found, "-" for none
        const char* resolved;
    };
    const Case cases[] = {
        {"win.v1", nullptr, "win.v1", "win.v1"},
        {"^.v2", nullptr, "win.v2", "win.v2"},
        {"^", nullptr, "win", "win"},
        {"win.nope", nullptr, "-", "win.nope"},
        {"", "win.v2", "win.v2", "win.v2"},
        {"win.v1", "^.v2", "win.v2", "win.v2"}, // the attribute wins over the path
        {"", "", "-", ""},
    };
    for (const Case& k : cases) {
        CTarget<CObject*> t;
        if (k.attr)
            setTarget(panel, k.attr);
        t.setup(panel, CString(k.path), kNone, nullptr, k.attr ? kTarget : kNone);
        CObject* found = t.resolve();
        EXPECT_EQ(found ? text(found->getFullName()) : "-", k.found) << k.path << " / " << (k.attr ? k.attr : "-");
        EXPECT_EQ(text(t.resolvedName), k.resolved) << k.path;
    }

    // A changed attribute takes effect at the next access: one change
    // command, then none; the registrations stay where they are.
    CTarget<CTView*> t;
    setTarget(panel, "win.v1");
    t.setup(panel, kNone, kChanged, nullptr, kTarget);
    t.bindEvent(CString("ping"), CString("on-ping"));
    EXPECT_EQ(takeCalls(), (Lines{"changed win.panel"}));
    EXPECT_EQ(t.resolve(), v1);
    EXPECT_EQ(takeCalls(), (Lines{"changed win.panel"}));
    setTarget(panel, "win.v2");
    EXPECT_EQ(t.resolve(), v2);
    EXPECT_EQ(t.get(), v2);
    EXPECT_EQ(takeCalls(), (Lines{"changed win.panel"}));
    EXPECT_EQ(registrations(panel), (Lines{"win.v1:ping"}));
    EXPECT_TRUE(log.take().empty());
}

TEST_F(CTargetTest, EveryAccessChecksTheClass)
{
    setTarget(panel, "win.v1");
    CTarget<CTView*> view;
    CTarget<CObject*> any;
    CTarget<ITDyn*> dyn;
    view.setup(panel, kNone, kChanged, nullptr, kTarget);
    any.setup(panel, kNone, kNone, nullptr, kTarget);
    dyn.setup(panel, kNone, kNone, nullptr, kTarget);
    EXPECT_EQ(view.resolve(), v1);
    EXPECT_EQ(dyn.resolve(), nullptr);
    takeCalls();

    setTarget(panel, "win.x");
    EXPECT_EQ(view.resolve(), nullptr); // another class counts as missing
    EXPECT_EQ(takeCalls(), (Lines{"changed win.panel"}));
    EXPECT_EQ(any.resolve(), x); // no check for CObject

    setTarget(panel, "win.d");
    ASSERT_NE(dyn.resolve(), nullptr);
    EXPECT_EQ(dyn.resolve()->kind(), 7);
    EXPECT_EQ(dyn.resolve(), static_cast<ITDyn*>(d));
    EXPECT_EQ(view.resolve(), nullptr);
    EXPECT_TRUE(log.take().empty());
}

TEST_F(CTargetTest, MissingRequiredTargetsAreLogged)
{
    CTarget<CTView*> t;
    setTarget(panel, "win.x");
    t.setup(panel, kNone, kNone, nullptr, kTarget);
    t.isRequired = true;
    EXPECT_EQ(t.resolve(), nullptr);
    EXPECT_EQ(log.take(), (Lines{"Target object not found: win.x (attr: target)", "Owner: win.panel"}));

    // get adds its own three lines after those of resolve; the object name is
    // the target name as written, not its full name.
    setTarget(panel, "^.gone");
    EXPECT_EQ(t.get(), nullptr);
    EXPECT_EQ(log.take(), (Lines{"Target object not found: ^.gone (attr: target)", "Owner: win.panel",
                                 "NULL pointer usage detected!", "Owner: win.panel", "ObjectName: ^.gone"}));

    // A missing name attribute reads as the empty name.
    auto* cell = panel->attrs.find(kTarget);
    ASSERT_NE(cell, nullptr);
    panel->attrs.erase(cell);
    EXPECT_EQ(t.resolve(), nullptr);
    EXPECT_EQ(log.take(), (Lines{"Target object not found:  (attr: target)", "Owner: win.panel"}));

    // Not required: get still reports the null use.
    t.setup(panel, CString("win.nope"), kNone, nullptr, kNone);
    EXPECT_EQ(t.get(), nullptr);
    EXPECT_EQ(log.take(), (Lines{"NULL pointer usage detected!", "Owner: win.panel", "ObjectName: win.nope"}));
}

TEST_F(CTargetTest, BoundEventsReachTheOwnersCommands)
{
    CTarget<CTView*> t;
    t.bindEvent(CString("ping"), CString("on-ping")); // before the set-up: registered by it
    EXPECT_TRUE(registrations(panel).empty());
    t.setup(panel, CString("win.v1"), kNone, nullptr, kNone);
    t.bindEvent(CString("pong"), CString("on-pong")); // after: registered at once
    EXPECT_EQ(registrations(panel), (Lines{"win.v1:ping", "win.v1:pong"}));

    send(v1, "ping");
    send(v1, "pong");
    send(v2, "ping");
    EXPECT_EQ(takeCalls(), (Lines{"ping win.panel", "pong win.panel"}));

    // Binding an event again replaces its handler.
    t.bindEvent(CString("ping"), CString("on-pong"));
    send(v1, "ping");
    EXPECT_EQ(takeCalls(), (Lines{"pong win.panel"}));

    // A handler the owner lacks: listenObject's own line, the binding stays
    // and is tried again at the next set-up.
    t.bindEvent(CString("tick"), CString("nope"));
    EXPECT_EQ(log.take(), (Lines{"Event handler 'nope' not found in listenObject(). // win.panel"}));
    EXPECT_NE(t.events.find(CString("tick")), nullptr);
    t.setup(panel, CString("win.v2"), kNone, nullptr, kNone);
    EXPECT_EQ(log.take(), (Lines{"Event handler 'nope' not found in listenObject(). // win.panel"}));
    EXPECT_EQ(registrations(panel), (Lines{"win.v2:ping", "win.v2:pong"}));
}

TEST_F(CTargetTest, SetupMovesTheRegistrationsThatWereMade)
{
    // Named by attribute; the attribute changes before the next set-up. The
    // registrations under the old name must go, although the name computed
    // now is already the new one.
    CTarget<CTView*> t;
    setTarget(panel, "win.v1");
    t.setup(panel, kNone, kNone, nullptr, kTarget);
    t.bindEvent(CString("ping"), CString("on-ping"));
    setTarget(panel, "win.v2");
    t.setup(panel, kNone, kNone, nullptr, kTarget);
    EXPECT_EQ(registrations(panel), (Lines{"win.v2:ping"}));
    send(v1, "ping");
    send(v2, "ping");
    EXPECT_EQ(takeCalls(), (Lines{"ping win.panel"}));

    // A new owner: the previous owner's registrations go with it.
    CTOwner* second = dynamic_cast<CTOwner*>(add(win, "test:towner", "second"));
    ASSERT_NE(second, nullptr);
    t.setup(second, CString("^.v1"), kNone, nullptr, kNone);
    EXPECT_TRUE(registrations(panel).empty());
    EXPECT_EQ(registrations(second), (Lines{"win.v1:ping"}));
    send(v1, "ping");
    send(v2, "ping");
    EXPECT_EQ(takeCalls(), (Lines{"ping win.second"}));

    // A binding added after the attribute changed keeps every binding under
    // one name, so clearing leaves nothing behind.
    t.setup(panel, kNone, kNone, nullptr, kTarget); // "win.v2"
    setTarget(panel, "win.v1");
    t.bindEvent(CString("pong"), CString("on-pong"));
    EXPECT_EQ(text(t.resolvedName), "win.v1");
    EXPECT_EQ(registrations(panel), (Lines{"win.v1:ping", "win.v1:pong"}));
    t.unbindEvents();
    EXPECT_TRUE(registrations(panel).empty());
    EXPECT_TRUE(registrations(second).empty());
}

TEST_F(CTargetTest, TargetCreatedAfterTheReference)
{
    CTarget<CTView*> t;
    t.setup(panel, CString("win.late"), kChanged, nullptr, kNone);
    t.bindEvent(CString("ping"), CString("on-ping"));
    EXPECT_EQ(t.resolve(), nullptr);
    EXPECT_EQ(registrations(panel), (Lines{"win.late:ping"}));
    EXPECT_EQ(takeCalls(), (Lines{"changed win.panel"})); // the set-up's own run

    CObject* late = add(win, "test:tview", "late");
    EXPECT_EQ(t.resolve(), late);
    send(late, "ping");
    EXPECT_EQ(takeCalls(), (Lines{"changed win.panel", "ping win.panel"}));

    // Released: the next look-up notices once.
    CObject::release(late);
    EXPECT_EQ(t.resolve(), nullptr);
    EXPECT_EQ(t.resolve(), nullptr);
    EXPECT_EQ(takeCalls(), (Lines{"changed win.panel"}));
}

TEST_F(CTargetTest, ChangeCommandAndAreaRequests)
{
    CTOwner* receiver = dynamic_cast<CTOwner*>(add(win, "test:towner", "receiver"));
    ASSERT_NE(receiver, nullptr);
    CTarget<CTView*> t;
    setTarget(panel, "win.v1");

    // Every set-up runs the change command on the receiver, target or not.
    t.setup(panel, CString("win.nope"), kChanged, receiver, kNone);
    t.setup(panel, CString("win.nope"), kChanged, receiver, kNone);
    EXPECT_EQ(takeCalls(), (Lines{"changed win.receiver", "changed win.receiver"}));

    // After "view-area-update" is bound, each new target gets the request
    // after the change command; a change to no target sends none.
    t.bindEvent(CString("view-area-update"), CString("changed"));
    EXPECT_TRUE(t.requestViewAreaUpdates);
    t.setup(panel, kNone, kChanged, nullptr, kTarget);
    EXPECT_TRUE(t.requestViewAreaUpdates);
    takeCalls();
    EXPECT_EQ(t.resolve(), v1);
    EXPECT_EQ(takeCalls(), (Lines{"changed win.panel", "request win.v1"}));
    setTarget(panel, "win.v2");
    EXPECT_EQ(t.resolve(), v2);
    EXPECT_EQ(takeCalls(), (Lines{"changed win.panel", "request win.v2"}));
    setTarget(panel, "win.none");
    EXPECT_EQ(t.resolve(), nullptr);
    EXPECT_EQ(takeCalls(), (Lines{"changed win.panel"}));

    // A change command that resolves the reference during the set-up: the
    // nested look-up sees the change once, and the set-up requests again.
    setTarget(panel, "win.v1");
    changedHook = [&] { t.resolve(); };
    t.setup(panel, kNone, kChanged, nullptr, kTarget);
    EXPECT_EQ(takeCalls(), (Lines{"changed win.panel", "changed win.panel", "request win.v1", "request win.v1"}));
    changedHook = nullptr;

    // An interface target is asked through its object.
    CTarget<ITDyn*> dyn;
    dyn.bindEvent(CString("view-area-update"), CString("changed"));
    dyn.setup(panel, CString("win.d"), kNone, nullptr, kNone);
    EXPECT_EQ(dyn.resolve(), static_cast<ITDyn*>(d));
    EXPECT_EQ(takeCalls(), (Lines{"request win.d"}));
    EXPECT_TRUE(log.take().empty());
}

TEST_F(CTargetTest, CommandErrorsAreLoggedAndTheOperationGoesOn)
{
    // The owner lacks the change command, and "x" the area request.
    CTarget<CObject*> t;
    t.bindEvent(CString("view-area-update"), CString("changed"));
    t.setup(panel, CString("win.x"), CString("no-such"), nullptr, kNone);
    const Lines unknown{"Unknown event 'no-such'.", "/libtmb/Sources/Core/CObject( 532 ) // win.panel"};
    EXPECT_EQ(log.take(), unknown);
    EXPECT_EQ(t.resolve(), x);
    Lines expected = unknown;
    expected.push_back("Unknown event 'request-view-area-updates'.");
    expected.push_back("/libtmb/Sources/Core/CObject( 532 ) // win.x");
    EXPECT_EQ(log.take(), expected);
    EXPECT_EQ(t.resolve(), x);
    EXPECT_TRUE(log.take().empty());
}

TEST_F(CTargetTest, ClearingCopiesAndDestruction)
{
    auto* t = new CTarget<CTView*>();
    t->setup(panel, CString("win.v1"), kChanged, nullptr, kNone);
    t->bindEvent(CString("ping"), CString("on-ping"));
    t->bindEvent(CString("view-area-update"), CString("on-pong"));
    t->isRequired = true;
    EXPECT_EQ(t->resolve(), v1);

    // A copy takes the configuration but registers nothing; destroying it
    // leaves the source's registrations in force.
    {
        CTarget<CTView*> copy(*t);
        EXPECT_TRUE(copy.resolvedName.isEmpty());
        EXPECT_EQ(copy.owner, panel);
        EXPECT_EQ(copy.cachedObject, v1);
        EXPECT_TRUE(copy.isRequired && copy.requestViewAreaUpdates);
        EXPECT_EQ(text(copy.path), "win.v1");
        ASSERT_NE(copy.events.find(CString("ping")), nullptr);
        EXPECT_EQ(text(copy.events.find(CString("ping"))->value), "on-ping");
    }
    EXPECT_EQ(registrations(panel), (Lines{"win.v1:ping", "win.v1:view-area-update"}));

    t->unbindEvents();
    EXPECT_TRUE(registrations(panel).empty());
    EXPECT_EQ(t->owner, nullptr);
    EXPECT_EQ(t->changeReceiver, nullptr);
    EXPECT_EQ(t->cachedObject, nullptr);
    EXPECT_TRUE(t->path.isEmpty() && t->attrName.isEmpty() && t->changeEvent.isEmpty() && t->resolvedName.isEmpty());
    EXPECT_TRUE(t->events.isEmpty());
    EXPECT_FALSE(t->isRequired || t->requestViewAreaUpdates);
    t->unbindEvents(); // nothing left to do
    EXPECT_TRUE(t->owner == nullptr && t->events.isEmpty());
    takeCalls();
    send(v1, "ping");
    EXPECT_TRUE(takeCalls().empty());

    // Destruction unregisters like clearing.
    t->setup(panel, CString("win.v2"), kNone, nullptr, kNone);
    t->bindEvent(CString("ping"), CString("on-ping"));
    EXPECT_EQ(registrations(panel), (Lines{"win.v2:ping"}));
    delete t;
    EXPECT_TRUE(registrations(panel).empty());
    send(v2, "ping");
    EXPECT_TRUE(takeCalls().empty());
}
