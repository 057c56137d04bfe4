/*
 * Checks the life of objects in a tree: unique naming, ids, release order, attribute setters,
 * read-only objects, brace expressions and live links between attributes. The fixture supplies
 * root and shared, and test objects record their calls in a common event list, so a test usually
 * clears that list just before the step it examines. Attribute writes are the main path: the text
 * is expanded, the value stored, its setter run or queued, and the change passed on to linked
 * objects. Errors come back along the same path, and the expected traces show each level they
 * crossed. A failing setter does not undo the stored value.
 */
#include "ObjectTestSupport.h"

#include <atomic>
#include <thread>

using namespace tmb;
using namespace tmb::objtest;
using Lines = std::vector<std::string>;

namespace {

std::vector<std::string> eventsStartingWith(const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& e : events)
        if (e.rfind(prefix, 0) == 0)
            out.push_back(e);
    return out;
}

// Leaves out the entries for adding and initialising, so that what remains can be compared with
// the teardown calls. Events of other kinds would still be included.
std::vector<std::string> lifecycleEvents()
{
    std::vector<std::string> out;
    for (const std::string& e : events)
        if (e.rfind("add ", 0) != 0 && e.rfind("init ", 0) != 0)
            out.push_back(e);
    return out;
}

} // namespace

// ---- names ----------------------------------------------------------------------

TEST_F(ObjectTreeTest, ChildrenGetUniqueNames)
{
    struct Case {
        std::vector<const char*> requested;
        std::vector<const char*> unique;
    };
    // The part after # is read as a number, and missing or unreadable text counts as 0, which
    // gives the bare name. In the first row x#5 raises the counter, the next x finds the bare name
    // free, and the third gets 5 + 1 = 6. Hexadecimal works in both spellings: 0x10 is 16 and $1f
    // is 31. A number already taken moves up, so a second -2 becomes -1.
    const Case cases[] = {
        {{"x#5", "x", "x"}, {"x#5", "x", "x#6"}},
        {{"x#0"}, {"x"}},
        {{"x#"}, {"x"}},
        {{"x#abc"}, {"x"}},
        {{"x#0x10"}, {"x#16"}},
        {{"x#$1f"}, {"x#31"}},
        {{"x#-2", "x#-2"}, {"x#-2", "x#-1"}},
        {{"a", "a", "a#1"}, {"a", "a#1", "a#2"}},
        {{"", ""}, {"", "#1"}}, // the attribute "name" of the second reads "1"
    };
    for (const Case& c : cases) {
        // A new parent starts with fresh name counters, so the rows do not affect one another. It
        // is released at the end of the pass and is called p again each time, which lets substr(2)
        // cut off "p.".
        CObject* parent = add(root, "core:object", "p"); // full names "p.<unique>"
        std::vector<std::string> got;
        for (const char* name : c.requested)
            got.push_back(text(add(parent, "core:object", name)->fullName).substr(2));
        EXPECT_EQ(got, Lines(c.unique.begin(), c.unique.end())) << c.requested[0];
        CObject::release(parent);
    }
}

TEST_F(ObjectTreeTest, ElevenNamesakesAndFullNames)
{
    // Eleven objects take the suffix up to #10, so a name built from a single digit would show.
    // Directly under the root the name and the full name are equal, because the root adds nothing
    // in front.
    for (int i = 0; i < 11; ++i) {
        CObject* w = add(root, "core:object", "whatsnew");
        std::string expected = i == 0 ? "whatsnew" : "whatsnew#" + std::to_string(i);
        EXPECT_EQ(text(w->fullName), expected);
        EXPECT_EQ(text(w->getAttrString(CString("name"))), expected);
        EXPECT_EQ(text(w->getAttrString(CString("full-name"))), expected);
    }
    CObject* a = add(root, "core:object", "a");
    CObject* b = add(a, "core:object", "b");
    EXPECT_EQ(text(b->fullName), "a.b");
    EXPECT_EQ(text(b->getAttrString(CString("full-name"))), "a.b");
    // Names are unique among siblings, not along a branch, so a child may share its parent's name
    // and gets no suffix.
    EXPECT_EQ(text(add(b, "core:object", "b")->fullName), "a.b.b");
}

TEST_F(ObjectTreeTest, RemovedNamesAreReusedButCountersNeverGoDown)
{
    CObject* x = add(root, "core:object", "x");
    add(root, "core:object", "x"); // x#1
    // This frees the bare name while the counter stays at 1. The next x takes the bare name, and
    // the one after it gets 1 + 1, x#2.
    CObject::release(x);
    EXPECT_EQ(text(add(root, "core:object", "x")->fullName), "x");
    EXPECT_EQ(text(add(root, "core:object", "x")->fullName), "x#2");

    // A name that reads back in another form ("007" is stored as the integer
    // 7) still leaves the index cleanly.
    CObject* odd = add(root, "core:object", "007");
    EXPECT_EQ(root->findChild(CString("007")), odd);
    CObject::release(odd);
    EXPECT_EQ(root->findChild(CString("007")), nullptr);
    // The name must leave the index too, and under the text it was entered with. An entry left
    // under "007" would point at the deleted object.
    EXPECT_EQ(root->childsByName.find(CString("007")), nullptr);
    EXPECT_EQ(text(add(root, "core:object", "007")->fullName), "007");
}

TEST_F(ObjectTreeTest, ObjectIdsCountUpPerServer)
{
    EXPECT_EQ(root->objectId, 0);
    CObject* a = add(root, "core:object", "a");
    CObject* b = add(a, "core:object", "b");
    EXPECT_EQ(a->objectId, 1);
    EXPECT_EQ(b->objectId, 2);
    // Ids are not handed out again: the new b gets 3 although the object that held 2 is gone.
    CObject::release(b);
    EXPECT_EQ(add(a, "core:object", "b")->objectId, 3);

    // A root made with false hands out no ids, so its whole tree reads -1. The root pointer is
    // still passed down to its children.
    CObject* plain = newRoot(false);
    EXPECT_EQ(plain->objectId, -1);
    EXPECT_EQ(add(plain, "core:object", "c")->objectId, -1);
    EXPECT_EQ(add(plain, "core:object", "c")->root, plain);
    CObject::release(plain);
}

TEST_F(ObjectTreeTest, UnknownTagsMakePlainObjectsWithALogLine)
{
    CObject* a = add(root, "core:object", "a");
    CObject* unknown = add(a, "no:such-type", "u");
    EXPECT_EQ(typeid(*unknown), typeid(CObject));
    EXPECT_EQ(text(unknown->tag), "no:such-type");
    // An object without a registered class still needs a table of class attributes, and it shares
    // the default one.
    EXPECT_EQ(unknown->classAttributes, &defaultClassInfo().attributes);
    // "template" and "content" make plain objects without a word in the log, while "other:thing"
    // is reported. The line for a child of root has no trailing object name, since the root's full
    // name is empty.
    add(root, "template", "t");
    add(root, "content", "c");
    add(root, "other:thing", "o");
    EXPECT_EQ(log.take(), (Lines{"Creating CObject \"u\" (tag \"no:such-type\") // a",
                                        "Creating CObject \"o\" (tag \"other:thing\")"}));
    CRec* r = rec(root, "r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(text(r->tag), "test:rec");
    EXPECT_TRUE(log.take().empty());
}

// ---- release ---------------------------------------------------------------------------

TEST_F(ObjectTreeTest, ReleaseRunsDoneTopDownAndDeletesYoungestFirst)
{
    CRec* p = rec(root, "p");
    rec(p, "first");
    CRec* second = rec(p, "second");
    rec(second, "inner");
    rec(p, "third");
    events.clear();
    // done runs on a parent before its children, while they still exist. The children then go one
    // at a time, youngest first, each with its whole subtree: third, then second with inner, then
    // first. The parent is detached and deleted when none of them is left.
    CObject::release(p);
    EXPECT_EQ(lifecycleEvents(),
                (Lines{"done p", "done p.third", "detach p.third", "delete p.third", "done p.second",
                            "done p.second.inner", "detach p.second.inner", "delete p.second.inner",
                            "detach p.second", "delete p.second", "done p.first", "detach p.first",
                            "delete p.first", "detach p", "delete p"}));
    EXPECT_EQ(root->getChildCount(), 0);
    EXPECT_EQ(root->findChild(CString("p")), nullptr);
}

TEST_F(ObjectTreeTest, RemoveChildKeepsTheOrderOfTheOthers)
{
    CObject* a = add(root, "core:object", "a");
    CObject* b = add(root, "core:object", "b");
    CObject* c = add(root, "core:object", "c");
    // removeChild takes b out of the parent's list and name index but does not delete it, so the
    // test has to release it itself.
    root->removeChild(b);
    ASSERT_EQ(root->getChildCount(), 2);
    EXPECT_EQ(root->getChild(0), a);
    EXPECT_EQ(root->getChild(1), c);
    EXPECT_EQ(root->findChild(CString("b")), nullptr);
    EXPECT_EQ(b->parent, root); // its own fields stay
    // b still points at the tree it was taken from. Clearing both fields makes it a stand-alone
    // object, so the release has no parent or server to deal with.
    b->parent = nullptr;
    b->notifyServer = nullptr;
    CObject::release(b);
}

TEST_F(ObjectTreeTest, DeletingARootEndsItsNotifyServer)
{
    CObject* r = newRoot();
    // The id is read now because r no longer exists at the last check, which asks by number and
    // not through the object.
    int32_t id = r->getNotifyServerId();
    CObject* child = add(r, "core:object", "c");
    EXPECT_TRUE(CNotifyServer::isServerRegistered(id));
    CObject::release(child);
    // The server belongs to the root, so releasing a child must leave it registered.
    EXPECT_TRUE(CNotifyServer::isServerRegistered(id));
    CObject::release(r);
    EXPECT_FALSE(CNotifyServer::isServerRegistered(id));
}

// ---- prefixes -----------------------------------------------------------------------------

TEST_F(ObjectTreeTest, WithinPathAndFullNamePrefixes)
{
    CObject* a = add(root, "core:object", "a");
    CObject* ab = add(a, "core:object", "b");
    CObject* abc = add(ab, "core:object", "c");
    CObject* other = add(root, "core:object", "ab");
    CObject* otherc = add(other, "core:object", "c");
    struct Case {
        CObject* object;
        const char* prefix;
        bool within;
        bool has;
    };
    // isWithinPath is strict, so a is not within "a", whereas hasFullName accepts the object
    // itself. Both compare whole name parts: ab.c begins with the letter a but lies outside "a".
    // An empty prefix matches even the root.
    const Case cases[] = {
        {ab, "a", true, true},      {abc, "a", true, true},   {a, "a", false, true},
        {otherc, "a", false, false}, {a, "", true, true},      {root, "", true, true},
        {abc, "a.b", true, true},   {ab, "a.b", false, true}, {abc, "a.b.c.d", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.object->isWithinPath(CString(c.prefix)), c.within) << text(c.object->fullName) << " " << c.prefix;
        EXPECT_EQ(c.object->hasFullName(CString(c.prefix)), c.has) << text(c.object->fullName) << " " << c.prefix;
    }
    CString wide("a");
    wide.makeWide();
    EXPECT_TRUE(abc->isWithinPath(wide));
}

// ---- setters and the queue ------------------------------------------------------------------

TEST_F(ObjectTreeTest, QueuedSettersRunNewestFirstWithTheLatestValue)
{
    CRec* r = rec(root, "r");
    events.clear();
    // With false the value is stored at once and the setter waits. The later write to a changes
    // the value but not its place in the queue, so a was queued first, runs last and sees 4.
    ASSERT_EQ(r->setAttr(CString("a"), CString("1"), false), nullptr);
    ASSERT_EQ(r->setAttr(CString("b"), CString("2"), false), nullptr);
    ASSERT_EQ(r->setAttr(CString("c"), CString("3"), false), nullptr);
    ASSERT_EQ(r->setAttr(CString("a"), CString("4"), false), nullptr);
    ASSERT_EQ(r->setAttr(CString("free"), CString("5"), false), nullptr); // no setter: only stored
    EXPECT_TRUE(events.empty());
    ASSERT_EQ(r->initLate(), nullptr);
    EXPECT_EQ(events, (Lines{"set r c=3", "set r b=2", "set r a=4"}));
    EXPECT_EQ(r->pendingSetters, nullptr);
    EXPECT_EQ(r->state, ObjectStateInitLate);
    EXPECT_EQ(r->getAttrInt(CString("free")), 5);

    events.clear();
    ASSERT_EQ(r->setAttr(CString("a"), CString("now"), true), nullptr);
    EXPECT_EQ(events, (Lines{"set r a=now"}));
}

TEST_F(ObjectTreeTest, AFailingQueuedSetterStopsTheRunAndKeepsTheRestQueued)
{
    CRec* r = rec(root, "r");
    failSetter = {"b"};
    for (const char* n : {"a", "b", "c"})
        ASSERT_EQ(r->setAttr(CString(n), CString("v"), false), nullptr);
    events.clear();
    EXPECT_EQ(takeLines(r->initLate()),
                (Lines{"setter failed", "Sources/Test/CRec( 99 )", "Sources/Test/CRec( 12 )",
                            "/libtmb/Sources/Core/CObject( 614 ) // r", "/libtmb/Sources/Core/CObject( 123 ) // r"}));
    // c ran, b failed and a was not reached. b left the queue before its setter ran, so the next
    // run brings a alone and does not repeat the failure.
    EXPECT_EQ(events, (Lines{"set r c=v", "set r b=v"}));
    // The state moves on only when the phase succeeds, so a failed initLate leaves the object
    // where it was.
    EXPECT_EQ(r->state, ObjectStateConstructed);
    // "a" is still queued and runs at the next run of the queue.
    failSetter.clear();
    events.clear();
    ASSERT_EQ(r->setAttrs(CAttrValueMap(), true), nullptr);
    EXPECT_EQ(events, (Lines{"set r a=v"}));
}

TEST_F(ObjectTreeTest, TypedSettersStoreNativeValuesAndRunTheirSetters)
{
    CRec* r = rec(root, "r");
    events.clear();
    ASSERT_EQ(r->setAttr(CString("level"), CString("text"), true), nullptr);
    ASSERT_EQ(r->setAttrInt(CString("level"), 7, true), nullptr);
    EXPECT_EQ(r->findAttr(CString("level"))->getType(), CAttrValueType::Int);
    EXPECT_EQ(text(r->getAttrString(CString("level"))), "7");
    ASSERT_EQ(r->setAttrDouble(CString("level"), 0.5, true), nullptr);
    // 0.5 read as an integer gives 1, so the conversion rounds and does not cut off.
    EXPECT_EQ(r->getAttrInt(CString("level")), 1);
    // A pointer has no text form, which is why the event recorded for this write ends right after
    // the equals sign.
    EXPECT_EQ(r->setAttrPtr(CString("level"), r, true), nullptr);
    EXPECT_EQ(r->findAttr(CString("level"))->getPointer(nullptr), r);
    EXPECT_EQ(events, (Lines{"set r level=text", "set r level=7", "set r level=0.5000", "set r level="}));

    // Queued twice: one run with the second value; on an object past
    // initLate a queued value waits for the next run.
    events.clear();
    ASSERT_EQ(r->setAttrInt(CString("a"), 1, false), nullptr);
    ASSERT_EQ(r->setAttrInt(CString("a"), 2, false), nullptr);
    ASSERT_EQ(r->initLate(), nullptr);
    EXPECT_EQ(events, (Lines{"set r a=2"}));

    // Empty name: ignored. Wide and narrow names reach the same cell.
    EXPECT_EQ(r->setAttrInt(CString(""), 1, true), nullptr);
    EXPECT_EQ(r->attrs.find(CString("")), nullptr);
    CString wide("b");
    wide.makeWide();
    ASSERT_EQ(r->setAttrInt(wide, 3, false), nullptr);
    EXPECT_EQ(r->getAttrInt(CString("b")), 3);
}

TEST_F(ObjectTreeTest, TypedSetterErrorsCarryTheHeaderLines)
{
    CRec* r = rec(root, "r");
    failSetter = {"a"};
    EXPECT_EQ(takeLines(r->setAttrInt(CString("a"), 1, true)),
                (Lines{"setter failed", "Sources/Test/CRec( 99 )", "Sources/Test/CRec( 11 )",
                            "/libtmb/Sources/Core/CObject( 1789 ) // r", "/libtmb/Sources/Core/CObject( 1866 ) // r",
                            "/libtmb/Sources/Core/CObject( 1229 ) // r"}));
    EXPECT_EQ(r->getAttrInt(CString("a")), 1); // the value stays stored
    // The int, double and pointer setters share the inner steps and differ in the last entry, so
    // that entry tells which of them the caller used.
    EXPECT_EQ(takeLines(r->setAttrDouble(CString("a"), 1, true)).back(), "/libtmb/Sources/Core/CObject( 1212 ) // r");
    EXPECT_EQ(takeLines(r->setAttrPtr(CString("a"), r, true)).back(), "/libtmb/Sources/Core/CObject( 1258 ) // r");

    // A failing receiver of a live link.
    CObject* src = add(root, "core:object", "src");
    CRec* dep = rec(root, "dep");
    // The false matters here: the setter for a is still set to fail, and this way it is queued and
    // not run, so the link can be made without an error.
    ASSERT_EQ(dep->setAttr(CString("a"), CString("{*/src level}"), false), nullptr);
    // src is written and dep's setter fails. The entries name dep up to the point where the error
    // crosses the link and src from there on, ending at the typed setter that began the change.
    EXPECT_EQ(takeLines(src->setAttrInt(CString("level"), 4, true)),
                (Lines{"setter failed", "Sources/Test/CRec( 99 )", "Sources/Test/CRec( 11 )",
                            "/libtmb/Sources/Core/CObject( 1789 ) // dep", "/libtmb/Sources/Core/CObject( 1398 ) // dep",
                            "/libtmb/Sources/Core/CObject( 906 ) // dep", "/libtmb/Sources/Core/CObject( 1835 ) // src",
                            "/libtmb/Sources/Core/CObject( 1867 ) // src", "/libtmb/Sources/Core/CObject( 1229 ) // src"}));
}

// ---- read-only objects -------------------------------------------------------------------------

TEST_F(ObjectTreeTest, ObjectsBuiltWithoutASharedRootAreReadOnly)
{
    // initChilds marks an object read-only when there is no shared root at that moment. Both
    // objects must pass that phase before shared is put back.
    sharedRootObject = nullptr;
    CObject* r = newRoot();
    CRec* child = rec(r, "child");
    ASSERT_EQ(r->initChilds(), nullptr);
    ASSERT_EQ(child->initChilds(), nullptr);
    sharedRootObject = shared;
    ASSERT_TRUE(r->isReadOnly);
    ASSERT_TRUE(child->isReadOnly);
    ASSERT_EQ(r->initChilds(), nullptr);
    EXPECT_TRUE(r->isReadOnly); // never cleared

    events.clear();
    // The four ways of writing report success and drop the value, so a caller cannot tell from the
    // result that nothing was stored. Adding a child is different: it returns an error and leaves
    // the out pointer alone.
    EXPECT_EQ(child->setAttr(CString("a"), CString("1"), true), nullptr);
    EXPECT_EQ(child->setAttrInt(CString("b"), 1, true), nullptr);
    CAttrValueMap map;
    map.at(CString("c")).setInt(1);
    EXPECT_EQ(child->setAttrs(map, true), nullptr);
    EXPECT_EQ(child->setAttrCell(CString("c"), map.at(CString("c")), true), nullptr);
    EXPECT_FALSE(child->hasAttr(CString("a")));
    EXPECT_FALSE(child->hasAttr(CString("b")));
    EXPECT_FALSE(child->hasAttr(CString("c")));
    EXPECT_TRUE(events.empty());

    CObject* out = reinterpret_cast<CObject*>(1);
    EXPECT_EQ(takeLines(r->addChild(&out, CString("core:object"), CString("x"), false)),
                (Lines{"Error adding child to read-only object.", "/libtmb/Sources/Core/CObject( 1106 )"}));
    EXPECT_EQ(out, reinterpret_cast<CObject*>(1));
    EXPECT_EQ(r->getChildCount(), 1);
    CObject::release(r);

    // No live link is made to a read-only object.
    CObject* source = add(root, "core:object", "source");
    source->setAttr(CString("color"), CString("red"), true);
    // The flag is set after color has been stored, because a later write would be dropped. dep
    // then receives empty text and not "red": with the link refused, the current value is not
    // delivered either.
    source->isReadOnly = true;
    CObject* dep = add(root, "core:object", "dep");
    ASSERT_EQ(dep->setAttr(CString("color"), CString("{*/source color}"), true), nullptr);
    EXPECT_EQ(text(dep->getAttrString(CString("color"))), "");
    EXPECT_TRUE(source->attrLinks.isEmpty());
}

// ---- expressions ----------------------------------------------------------------------------

class ExpressionTest : public ObjectTreeTest {
protected:
    void SetUp() override
    {
        ObjectTreeTest::SetUp();
        // shared::project (app-name), shared::font.base
        CObject* project = add(shared, "core:object", "project");
        project->setAttr(CString("app-name"), CString("Pelmora"), true);
        add(add(shared, "core:object", "font"), "core:object", "base");
        // root > a (color, x, title, empty) > b (own) ; a > panel (color)
        a = add(root, "core:object", "a");
        makeB();
        a->setAttr(CString("color"), CString("red"), true);
        a->setAttr(CString("title"), CString("A title"), true);
        // Attribute names may look like paths. These two let the table tell an attribute found on
        // an ancestor from the fallback text after the question mark.
        a->setAttr(CString("shared::font.base"), CString("inherited"), true);
        a->setAttr(CString("Panel"), CString("parent panel"), true);
        a->setAttr(CString("empty"), CString(""), true);
    }

    // A fresh b under a, with its own attributes.
    void makeB()
    {
        // Releasing the old object first frees its name, so the new one is a.b again and not
        // a.b#1. Rows that address a.b depend on this.
        if (b)
            CObject::release(b);
        b = add(a, "core:object", "b");
        b->setAttr(CString("own"), CString("mine"), true);
        b->setAttr(CString("target"), CString("^"), true);
        b->setAttrPtr(CString("ptr"), b, true);
        b->setAttr(CString("open"), CString("{c"), true); // stored unchanged
    }

    // Expansion happens when the value is stored, so the helper writes the expression and reads
    // back the resulting text. Without a third argument it works on b.
    std::string eval(const char* attr, const char* expression, CObject* on = nullptr)
    {
        CObject* o = on ? on : b;
        CError* err = o->setAttr(CString(attr), CString(expression), true);
        EXPECT_EQ(err, nullptr) << expression;
        if (err)
            err->destroyAndDelete();
        return text(o->getAttrString(CString(attr)));
    }

    CObject* a = nullptr;
    CObject* b = nullptr;
};

TEST_F(ExpressionTest, BraceExpressionsTable)
{
    struct Case {
        const char* attr;
        const char* expression;
        const char* result;
    };
    // Expansion works from the last opening brace. In "{/{target} title}" the inner part becomes ^
    // first, and {/^ title} then reads from a. In "{own}{open}" the right part becomes "{c", which
    // has no closing brace, so the expansion stops and {own} stays as written. For "Other" the
    // parent has no such attribute, so {/^?Panel} gives the text after the question mark.
    const Case cases[] = {
        {"color", "{?}", "red"},                        // nearest ancestor that has N
        {"own", "{?}", "mine"},                         // the object itself first
        {"nothing", "{?}", ""},
        {"nothing", "{?dflt}", "dflt"},
        {"shared::font.base", "{?shared::font.base}", "inherited"},
        {"other", "{?shared::font.base}", "shared::font.base"},
        {"Panel", "{/^?Panel}", "parent panel"},
        {"Other", "{/^?Panel}", "Panel"},
        {"t", "{/shared::project app-name} Settings", "Pelmora Settings"},
        {"t", "{/{target} title}", "A title"},           // inner expression first
        {"t", "{a} {b", "{a} {b"},                       // last "{" has no "}"
        {"t", "{nosuch}tail", "tail"},
        {"t", "{empty?fallback}", ""},                   // an empty value is not missing
        {"t", "{@color}", ""},                            // own attributes only
        {"t", "{@color?d}", "d"},
        {"t", "{@own}", "mine"},
        {"t", "{/missing.path title?d}", "d"},
        {"t", "{/^ title}-{/^ color}", "A title-red"},
        {"t", "a}b", "a}b"},
        {"t", "x{", "x{"},
        {"t", "{ptr}", ""},                               // no text form
        {"t", "{own}{open}", "{own}{c"},                  // right to left: "{c" stops the expansion
        {"t", "{/. own}", "mine"},
        {"t", "{/a.b own}", "mine"},
    };
    for (const Case& c : cases) {
        // Every row gets a new b because the stored result would otherwise disturb later rows: {?}
        // looks at the object itself before its ancestors.
        makeB();
        EXPECT_EQ(eval(c.attr, c.expression), c.result) << c.expression;
    }
}

TEST_F(ExpressionTest, ExpressionsOfTheSameObjectSeeTheirCurrentValue)
{
    EXPECT_EQ(eval("n", "one"), "one");
    // {} reads the attribute being written, before it is replaced, so "one" grows to "one-two". In
    // the next line both parts still see that value, since nothing is stored until the whole text
    // is ready.
    EXPECT_EQ(eval("n", "{}-two"), "one-two");
    EXPECT_EQ(eval("n", "{?}{?}"), "one-twoone-two");
}

TEST_F(ExpressionTest, ASelfReproducingExpressionStopsWithAnError)
{
    // A text that, once inserted, forms the same expression again.
    b->attrs.at(CString("loop")).setText(CString("{loop}"));
    // loop was put into the map directly because setAttr would have tried to expand it. Here each
    // round replaces {loop} with the same text, so the length stays equal and the round limit is
    // what ends it.
    std::vector<std::string> lines = takeLines(b->setAttr(CString("t"), CString("x{loop}"), true));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Expressions of attribute 't' do not settle after 1024 expansions.");
    EXPECT_EQ(lines[1], "/libtmb/Sources/Core/CObject( 1452 ) // a.b");
    EXPECT_EQ(lines[2], "/libtmb/Sources/Core/CObject( 1497 ) // a.b");
    EXPECT_FALSE(b->hasAttr(CString("t"))); // nothing stored

    // One that grows with every round stops at the length bound.
    std::string big(4000, 'z');
    b->attrs.at(CString("grow")).setText(CString((big + "{grow}").c_str()));
    // Each round adds 4000 characters, so the text passes 65536 at about the 17th (17 x 4000 =
    // 68000), long before the limit on rounds.
    lines = takeLines(b->setAttr(CString("t"), CString("{grow}"), true));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Expressions of attribute 't' grow beyond 65536 characters.");
}

// ---- live links ------------------------------------------------------------------------------------

TEST_F(ExpressionTest, StarLinksFollowTheirSourceAttribute)
{
    CRec* child = rec(b, "child");
    CRec* grandchild = rec(child, "g");
    // From a.b.child, ^^ is a, so child follows a directly. The grandchild follows child, and a
    // change of a therefore needs two steps to reach it.
    EXPECT_EQ(eval("color", "{*/^^ color}", child), "red");
    EXPECT_EQ(eval("color", "{*/^ color}", grandchild), "red");
    events.clear();
    ASSERT_EQ(a->setAttr(CString("color"), CString("blue"), true), nullptr);
    // Depth first: the child's setter, then its own dependent.
    EXPECT_EQ(eventsStartingWith("set"), (Lines{"set a.b.child color=blue", "set a.b.child.g color=blue"}));
    EXPECT_EQ(text(grandchild->getAttrString(CString("color"))), "blue");

    // The link outlives another value of the dependent's attribute.
    ASSERT_EQ(child->setAttr(CString("color"), CString("local"), true), nullptr);
    ASSERT_EQ(a->setAttr(CString("color"), CString("green"), true), nullptr);
    EXPECT_EQ(text(child->getAttrString(CString("color"))), "green");

    // Releasing the dependent removes the link on both sides.
    EXPECT_NE(a->attrLinks.find(child), nullptr);
    CObject::release(child);
    EXPECT_EQ(a->attrLinks.find(child), nullptr);
    ASSERT_EQ(a->setAttr(CString("color"), CString("grey"), true), nullptr);
}

// Hosts build and release instance trees on different threads, and each tree
// can link into the shared tree: the shared object's link maps (and the
// changes that travel along them) must not race (run under TSan).
TEST_F(ObjectTreeTest, StarLinksIntoTheSharedTreeFromTreesOnSeveralThreads)
{
    CObject* source = add(shared, "core:object", "src");
    ASSERT_EQ(source->setAttr(CString("level"), CString("1"), true), nullptr);
    std::atomic<bool> building{true};
    auto build = [&] {
        // Two threads with 20 rounds of 10 dependents make and remove 400 links on one shared
        // object while a third thread keeps changing it.
        for (int round = 0; round < 20; ++round) {
            CObject* tree = newRoot(false);
            for (int i = 0; i < 10; ++i) {
                CObject* dep = nullptr;
                CError* err = tree->addChild(&dep, CString("core:object"), CString("dep"), false);
                ASSERT_EQ(err, nullptr);
                // The path leads from a tree owned by one thread into the shared tree, so making
                // this link writes to a map that the other threads use at the same moment.
                ASSERT_EQ(dep->setAttr(CString("copy"), CString("{*/shared::src level}"), true), nullptr);
                // The follower's own writes meet the changes arriving from
                // the shared object.
                ASSERT_EQ(dep->setAttrInt(CString("own"), i, true), nullptr);
            }
            CObject::release(tree);
        }
    };
    std::thread changer([&] {
        for (int v = 0; building; ++v)
            EXPECT_EQ(source->setAttr(CString("level"), CString::fromInt(v % 100), true), nullptr);
    });
    std::thread a(build);
    std::thread b(build);
    a.join();
    b.join();
    // The flag is cleared after both builders have ended, so changes keep arriving during their
    // whole run. The changer must be joined before the link map is read below.
    building = false;
    changer.join();
    // Every released tree took its links along.
    EXPECT_TRUE(source->attrLinks.isEmpty());
    // A link made now still follows.
    CObject* tree = newRoot(false);
    CObject* dep = nullptr;
    ASSERT_EQ(tree->addChild(&dep, CString("core:object"), CString("dep"), false), nullptr);
    ASSERT_EQ(dep->setAttr(CString("copy"), CString("{*/shared::src level}"), true), nullptr);
    ASSERT_EQ(source->setAttr(CString("level"), CString("77"), true), nullptr);
    EXPECT_EQ(dep->getAttrInt(CString("copy")), 77);
    CObject::release(tree);
    EXPECT_TRUE(source->attrLinks.isEmpty());
}

TEST_F(ExpressionTest, StarLinkEdgeCases)
{
    // No link: missing attribute name, the object itself, a missing object.
    EXPECT_EQ(eval("x", "{*/^}"), "");
    EXPECT_EQ(eval("x", "{*}"), "");
    EXPECT_EQ(eval("x", "{*/. own}"), "");
    EXPECT_EQ(eval("x", "{*/nowhere color}"), "");
    // A link is recorded on both ends, so both are checked: linkSources on the object that would
    // follow and attrLinks on the one it would follow.
    EXPECT_TRUE(b->linkSources.isEmpty());
    EXPECT_TRUE(a->attrLinks.isEmpty());

    // A source attribute that does not exist yet: empty now, delivered later.
    EXPECT_EQ(eval("later", "{*/^ future}"), "");
    // The link was made by name although a had no such attribute, so creating it later counts as a
    // change and reaches b.
    ASSERT_EQ(a->setAttr(CString("future"), CString("arrived"), true), nullptr);
    EXPECT_EQ(text(b->getAttrString(CString("later"))), "arrived");

    // "scheme" gives the empty text but links.
    a->setAttr(CString("scheme"), CString("dark"), true);
    EXPECT_EQ(eval("s", "{*/^ scheme}"), "");
    a->setAttr(CString("scheme"), CString("light"), true);
    EXPECT_EQ(text(b->getAttrString(CString("s"))), "light");

    // Two attributes on one source attribute: the one linked last receives.
    EXPECT_EQ(eval("first", "{*/^ title}"), "A title");
    EXPECT_EQ(eval("second", "{*/^ title}"), "A title");
    a->setAttr(CString("title"), CString("New"), true);
    // A source attribute keeps one receiving attribute for each dependent object. Linking "second"
    // replaced "first", which is left with its old value.
    EXPECT_EQ(text(b->getAttrString(CString("first"))), "A title");
    EXPECT_EQ(text(b->getAttrString(CString("second"))), "New");

    // A child word names the first such child of the object or an ancestor.
    CObject* panel = add(a, "core:object", "panel");
    panel->setAttr(CString("color"), CString("teal"), true);
    EXPECT_EQ(eval("pc", "{*panel color}"), "teal");
    // This shows that the child word made a lasting link to panel itself and did not just copy its
    // colour.
    panel->setAttr(CString("color"), CString("navy"), true);
    EXPECT_EQ(text(b->getAttrString(CString("pc"))), "navy");
    // Runs of blanks separate words.
    EXPECT_EQ(eval("pc2", "{*panel    color}"), "navy");
}

TEST_F(ExpressionTest, TheFirstLinkedValueArrivesAsTextLaterOnesAsCopies)
{
    a->setAttrDouble(CString("ratio"), 0.25, true);
    EXPECT_EQ(eval("ratio", "{*/^ ratio}"), "0.2500");
    EXPECT_EQ(b->findAttr(CString("ratio"))->getType(), CAttrValueType::String);
    // Linking passes through the text of the expression, so 0.25 came in as the string "0.2500".
    // From now on the cell itself is copied, which keeps the type and the exact number.
    a->setAttrDouble(CString("ratio"), 0.75, true);
    EXPECT_EQ(b->findAttr(CString("ratio"))->getType(), CAttrValueType::Double);
    EXPECT_EQ(b->getAttrDouble(CString("ratio")), 0.75);
}

TEST_F(ExpressionTest, ALinkedSetterErrorTravelsBackWithEveryLevel)
{
    CObject* c = add(b, "core:object", "c");
    CRec* d = rec(c, "d");
    ASSERT_EQ(c->setAttr(CString("color"), CString("{*/^^ color}"), true), nullptr);
    ASSERT_EQ(d->setAttr(CString("color"), CString("{*/^ color}"), true), nullptr);
    // Set after the links are made, because linking with true already runs d's setter and would
    // fail at once.
    failSetter = {"color"};
    // The change goes from a to c and on to d, whose setter fails. c has no setter of its own and
    // just passes the value along, so the entries for crossing a link appear once for d and once
    // for c before the trace ends at a.
    EXPECT_EQ(takeLines(a->setAttr(CString("color"), CString("x"), true)),
                (Lines{"setter failed", "Sources/Test/CRec( 99 )", "Sources/Test/CRec( 14 )",
                            "/libtmb/Sources/Core/CObject( 1789 ) // a.b.c.d", "/libtmb/Sources/Core/CObject( 1398 ) // a.b.c.d",
                            "/libtmb/Sources/Core/CObject( 906 ) // a.b.c.d", "/libtmb/Sources/Core/CObject( 1835 ) // a.b.c",
                            "/libtmb/Sources/Core/CObject( 1399 ) // a.b.c", "/libtmb/Sources/Core/CObject( 906 ) // a.b.c",
                            "/libtmb/Sources/Core/CObject( 1835 ) // a", "/libtmb/Sources/Core/CObject( 1500 ) // a"}));
    EXPECT_EQ(text(d->getAttrString(CString("color"))), "x"); // stored before its setter failed
}

TEST_F(ExpressionTest, LinkCyclesStopWithAnError)
{
    CObject* p = add(root, "core:object", "p");
    CObject* q = add(root, "core:object", "q");
    // q follows p.x before p has such an attribute. This half alone is harmless, as the change has
    // nowhere further to go.
    ASSERT_EQ(q->setAttr(CString("x"), CString("{*/p x}"), true), nullptr);
    // Closing the cycle already sends the new value round.
    std::vector<std::string> lines = takeLines(p->setAttr(CString("x"), CString("{*/q x}"), true));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Live links of attribute 'x' nest deeper than 64 levels (links form a cycle).");
    EXPECT_EQ(lines[1], "/libtmb/Sources/Core/CObject( 1826 ) // p");
    EXPECT_EQ(lines.back(), "/libtmb/Sources/Core/CObject( 1500 ) // p");

    // The links survive the earlier error, so a plain value goes round as well. It reaches q on
    // the first step, before the depth limit ends the run, and is not taken back.
    lines = takeLines(p->setAttr(CString("x"), CString("go"), true));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "/libtmb/Sources/Core/CObject( 1500 ) // p");
    EXPECT_EQ(text(q->getAttrString(CString("x"))), "go");

    // The native integer path obeys the same depth limit, and its own last trace entry shows that
    // the error came back through setAttrInt.
    lines = takeLines(p->setAttrInt(CString("x"), 3, true));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "/libtmb/Sources/Core/CObject( 1229 ) // p");
}
