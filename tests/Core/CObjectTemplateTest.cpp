/*
 * Builds small object documents in memory, registers them as resources and loads them into a live
 * tree, then makes instances from the templates they contain. Control runs from the document
 * writer through loadFromResource to createChild, while the recorded events show which setters ran
 * and in what order. Many tests inject a failure through the fail sets, or through damaged bytes,
 * and check three things together: the error trace, the out pointer and the children left behind.
 * A document must be registered before it is loaded, and the templates keep the document's string
 * pool alive after the load has ended.
 */
#include "Core/CStringPool.h"
#include "Core/CTemplate.h"

#include "ObjectTestSupport.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <unistd.h>

using namespace tmb;
using namespace tmb::objtest;

namespace {

using Lines = std::vector<std::string>;

// Picks the setter calls out of the shared event list and keeps their order, which the tests
// compare as strictly as the values. rfind with position 0 matches a prefix and does not search
// further into the text.
std::vector<std::string> setEvents()
{
    std::vector<std::string> out;
    for (const std::string& e : events)
        if (e.rfind("set ", 0) == 0)
            out.push_back(e);
    return out;
}

// A document: root > "r" (test:rec, a=1, b=2) > "leaf"; root > "whatsnew" x3;
// root > template "tpl" (test:rec; a=body, c=body; child "inner" with
// level=5); root > template "plain-tpl" (type not registered; x=1).
void buildSample(CObjectDocumentWriter& w)
{
    // The writer returns a handle for a new node, and later calls take it as the parent or as the
    // owner of an attribute. Nothing is built in a tree until the document is loaded.
    int32_t r = w.addObject(CObjectDocumentWriter::kRoot, CString("test:rec"), CString("r"));
    w.addAttr(r, CString("a"), CString("1"));
    w.addAttr(r, CString("b"), CString("2"));
    w.addObject(r, CString("test:rec"), CString("leaf"));
    for (int i = 0; i < 3; ++i)
        w.addObject(CObjectDocumentWriter::kRoot, CString("core:object"), CString("whatsnew"));
    // The handle stands for the body, not for the template object, so what is added to it turns up
    // in the instances made from tpl.
    int32_t body = w.addTemplate(CObjectDocumentWriter::kRoot, CString("template"), CString("tpl"), CString("test:rec"));
    w.addAttr(body, CString("a"), CString("body"));
    w.addAttr(body, CString("c"), CString("body"));
    int32_t inner = w.addObject(body, CString("test:rec"), CString("inner"));
    w.addAttr(inner, CString("level"), CString("5"));
    int32_t plainBody = w.addTemplate(CObjectDocumentWriter::kRoot, CString("template"), CString("plain-tpl"),
                                      CString("no:such-type"));
    w.addAttr(plainBody, CString("x"), CString("1"));
}

class ObjectLoaderTest : public ObjectTreeTest {
protected:
    void loadSample(CObject* into, bool runPhases = true)
    {
        CObjectDocumentWriter w;
        buildSample(w);
        registerDocument("objcore-sample.xml", w);
        CError* err = into->loadFromResource(CString("objcore-sample.xml"), runPhases);
        ASSERT_EQ(err, nullptr) << linesOf(err)[0];
    }

    // Makes a child with the template check switched on and records a failure without ending the
    // test. The error is deleted here because the caller receives just the child pointer, which is
    // null when creation failed.
    CObject* create(CObject* parent, const char* tmpl, const char* name, const CAttrValueMap* overrides = nullptr,
                    const CAttrValueMap* attrMap = nullptr)
    {
        CObject* child = nullptr;
        CError* err = parent->createChild(&child, CString(tmpl), CString(name), true, overrides, attrMap);
        EXPECT_EQ(err, nullptr) << (err ? linesOf(err)[0] : "");
        if (err)
            err->destroyAndDelete();
        return child;
    }
};

} // namespace

// ---- loading -------------------------------------------------------------------------------

TEST_F(ObjectLoaderTest, LoadsTheTreeWithPhasesAndTemplates)
{
    loadSample(root);
    CObject* r = root->findObject(CString("r"));
    ASSERT_NE(dynamic_cast<CRec*>(r), nullptr);
    EXPECT_EQ(r->state, ObjectStateReady);
    EXPECT_EQ(root->findObject(CString("r.leaf"))->state, ObjectStateReady);
    EXPECT_EQ(root->state, ObjectStateReady);
    EXPECT_NE(root->findObject(CString("whatsnew#2")), nullptr);
    // Attributes in document order; setters newest first in initLate.
    EXPECT_EQ(setEvents(), (Lines{"set r b=2", "set r a=1"}));

    CObject* tpl = root->findObject(CString("tpl"));
    ASSERT_NE(tpl, nullptr);
    ASSERT_NE(tpl->templateRecord, nullptr);
    EXPECT_EQ(tpl->state, ObjectStateReady);
    EXPECT_EQ(text(tpl->templateRecord->typeName), "test:rec");
    EXPECT_TRUE(tpl->templateRecord->isBodyInResource);
    // The template is indexed by name on the object it was loaded under. This index is what later
    // look-ups consult, apart from the ordinary list of children.
    EXPECT_EQ(root->templates.find(CString("tpl"))->value, tpl);
    EXPECT_TRUE(root->findTemplate(CString("plain-tpl")));
    // Both templates share the load's pool, which outlives the load.
    EXPECT_EQ(tpl->templateRecord->stringPool->refCount, 2);
}

TEST_F(ObjectLoaderTest, LoadingWithoutPhasesLeavesTheRootState)
{
    CObjectDocumentWriter w;
    w.addAttr(CObjectDocumentWriter::kRoot, CString("title"), CString("T"));
    int32_t child = w.addObject(CObjectDocumentWriter::kRoot, CString("test:rec"), CString("c"));
    w.addAttr(child, CString("a"), CString("x"));
    registerDocument("objcore-nophases.xml", w);
    CRec* target = rec(root, "target");
    // The target gets a state and a queued setter of its own before the load, so that both can be
    // seen to survive it: a=old is stored with false and still waits afterwards. The loaded child
    // c does run through its phases, which is why its setter for a is the one event recorded.
    target->state = ObjectStateChilds;
    target->setAttr(CString("a"), CString("old"), false);
    events.clear();
    ASSERT_EQ(target->loadFromResource(CString("objcore-nophases.xml"), false), nullptr);
    EXPECT_EQ(target->state, ObjectStateChilds);
    EXPECT_EQ(text(target->getAttrString(CString("title"))), "T");
    EXPECT_NE(target->pendingSetters, nullptr); // "a" still waits
    EXPECT_EQ(target->findObject(CString(".c"))->state, ObjectStateReady);
    EXPECT_EQ(setEvents(), (Lines{"set target.c a=x"}));
}

TEST_F(ObjectLoaderTest, EmptyAndFalseValuesOnlyReplaceExistingAttributes)
{
    CObjectDocumentWriter w;
    // A first value that is empty or "false" leaves no attribute behind. For "twice" the cell
    // exists from the first write, so "false" replaces it and is stored as a Bool; "blank" becomes
    // Empty in the same way. "False" with a capital is ordinary text and is kept.
    int32_t n = w.addObject(CObjectDocumentWriter::kRoot, CString("core:object"), CString("n"));
    w.addAttr(n, CString("fresh-empty"), CString(""));
    w.addAttr(n, CString("fresh-false"), CString("false"));
    w.addAttr(n, CString("upper"), CString("False"));
    w.addAttr(n, CString("twice"), CString("true"));
    w.addAttr(n, CString("twice"), CString("false"));
    w.addAttr(n, CString("blank"), CString("x"));
    w.addAttr(n, CString("blank"), CString(""));
    registerDocument("objcore-false.xml", w);
    ASSERT_EQ(root->loadFromResource(CString("objcore-false.xml"), true), nullptr);
    CObject* o = root->findObject(CString("n"));
    EXPECT_FALSE(o->hasAttr(CString("fresh-empty")));
    EXPECT_FALSE(o->hasAttr(CString("fresh-false")));
    EXPECT_EQ(text(o->getAttrString(CString("upper"))), "False");
    EXPECT_EQ(o->findAttr(CString("twice"))->getType(), CAttrValueType::Bool);
    EXPECT_FALSE(o->getAttrBool(CString("twice")));
    EXPECT_EQ(o->findAttr(CString("blank"))->getType(), CAttrValueType::Empty);
}

TEST_F(ObjectLoaderTest, AFailingChildIsReleasedAndItsSiblingsStay)
{
    CObjectDocumentWriter w;
    w.addObject(CObjectDocumentWriter::kRoot, CString("test:rec"), CString("before"));
    int32_t p = w.addObject(CObjectDocumentWriter::kRoot, CString("test:rec"), CString("p"));
    w.addObject(p, CString("test:rec"), CString("first"));
    // The failure comes in init, before the child "inside" is built, and the later sibling "never"
    // is not reached. Neither of them therefore appears among the deletions.
    int32_t bad = w.addObject(p, CString("test:rec"), CString("bad"));
    w.addObject(bad, CString("test:rec"), CString("inside"));
    w.addObject(p, CString("test:rec"), CString("never"));
    registerDocument("objcore-fail.xml", w);
    failInit = {"p.bad"};
    // The trace runs outward from the failing call: p.bad, then p, then the root, which prints no
    // name because its full name is empty, and at the end the load itself.
    EXPECT_EQ(takeLines(root->loadFromResource(CString("objcore-fail.xml"), true)),
              (Lines{"init failed", "Sources/Test/CRec( 99 )", "/libtmb/Sources/Core/CObject( 1023 ) // p.bad",
                     "/libtmb/Sources/Core/CObject( 1043 ) // p", "/libtmb/Sources/Core/CObject( 1043 )",
                     "/libtmb/Sources/Core/CObject( 86 )"}));
    // The failing node and every node it failed in are released; the
    // earlier siblings stay.
    EXPECT_EQ(root->getChildCount(), 1);
    EXPECT_NE(root->findChild(CString("before")), nullptr);
    std::vector<std::string> deletions;
    for (const std::string& e : events)
        if (e.rfind("delete ", 0) == 0)
            deletions.push_back(e);
    // p.bad is released where it failed. Then p is given up and takes its finished child p.first
    // with it before being deleted itself.
    EXPECT_EQ(deletions, (Lines{"delete p.bad", "delete p.first", "delete p"}));
}

TEST_F(ObjectLoaderTest, AMissingResourceIsAnError)
{
    Lines lines = takeLines(root->loadFromResource(CString("objcore-none.xml"), true));
    // The lines above the last one are not compared, so their wording may change. The last entry
    // shows that the load passed the error on.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "/libtmb/Sources/Core/CObject( 57 )");
    EXPECT_EQ(root->getChildCount(), 0);
}

TEST_F(ObjectLoaderTest, DamagedDocumentsAreErrorsAndBuildNothing)
{
    CObjectDocumentWriter w;
    buildSample(w);
    std::vector<uint8_t> good = documentBytes(w);
    ASSERT_GT(good.size(), 40u);

    // Loads the bytes into a fresh root and tells whether that failed. The new root for each
    // attempt keeps the remains of one document from being counted against the next. A failure
    // must end at the same trace entry whatever the damage was, and must leave no child behind.
    auto tryLoad = [&](const std::vector<uint8_t>& bytes) -> bool {
        CObject* target = newRoot();
        registerBytes("objcore-damaged.xml", bytes.data(), (int32_t)bytes.size());
        CError* err = target->loadFromResource(CString("objcore-damaged.xml"), true);
        bool failed = err != nullptr;
        if (err) {
            Lines lines = linesOf(err);
            EXPECT_EQ(lines.back(), "/libtmb/Sources/Core/CObject( 86 )");
            EXPECT_EQ(target->getChildCount(), 0);
            err->destroyAndDelete();
        }
        CObject::release(target);
        return failed;
    };

    // Every truncation fails before anything is built.
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_TRUE(tryLoad(std::vector<uint8_t>(good.begin(), good.begin() + (long)n))) << n;
    // A trailing byte is damage too.
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    EXPECT_TRUE(tryLoad(longer));

    // Random damage: an error or a consistent tree, never a bad read.
    std::mt19937 rng(1234);
    // The fixed seed makes a failing round repeatable. A round writes one to four random bytes,
    // and a write may hit the value already there, so the document can still be intact. For that
    // reason the result of tryLoad is not checked here.
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> bytes = good;
        int flips = 1 + (int)(rng() % 4);
        for (int f = 0; f < flips; ++f)
            bytes[rng() % bytes.size()] = (uint8_t)rng();
        tryLoad(bytes);
    }

    // Huge counts and a string offset far outside.
    std::vector<uint8_t> bad = good;
    // Read in little-endian order these four bytes are 0x7fffffff, the largest signed 32-bit
    // value. Arithmetic on such a number overflows unless it is checked against the document's
    // size first.
    bad[0] = 0xff;
    bad[1] = 0xff;
    bad[2] = 0xff;
    bad[3] = 0x7f;
    EXPECT_TRUE(tryLoad(bad));
    bad = good;
    // In the same byte order this is 0x0fffffff, about 268 million. It is positive, so a test for
    // negative values alone would let it through.
    bad[8] = 0xff;
    bad[9] = 0xff;
    bad[10] = 0xff;
    bad[11] = 0x0f;
    EXPECT_TRUE(tryLoad(bad));
}

TEST_F(ObjectLoaderTest, ADocumentFromAFileCopiesItsTemplateBodies)
{
    CObjectDocumentWriter w;
    buildSample(w);
    std::vector<uint8_t> bytes = documentBytes(w);
    char folder[] = "/tmp/objcore-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so folder has to be a writable array
    // and not a pointer to a literal.
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string file = std::string(folder) + "/sample.doc";
    {
        // The inner block ends the stream's life before the load. Without it some bytes could
        // still sit in the stream's buffer and the loader would see a shorter file.
        std::ofstream out(file, std::ios::binary);
        out.write((const char*)bytes.data(), (std::streamsize)bytes.size());
    }
    ASSERT_EQ(root->loadFromResource(CString(file.c_str()), true), nullptr);
    // The file is deleted before the template is used, so the instance made below depends on a
    // body held in memory.
    std::remove(file.c_str());
    rmdir(folder);
    CObject* tpl = root->findObject(CString("tpl"));
    ASSERT_NE(tpl, nullptr);
    EXPECT_FALSE(tpl->templateRecord->isBodyInResource);
    CObject* made = create(root, "tpl", "made");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(text(made->getAttrString(CString("a"))), "body");
    EXPECT_EQ(made->findChild(CString("inner"))->getAttrInt(CString("level")), 5);
}

// ---- templates and createChild ------------------------------------------------------------------

TEST_F(ObjectLoaderTest, CreateChildBuildsAnInstanceWithPrecedence)
{
    loadSample(root);
    CObject* host = add(root, "core:object", "host");
    // The four names separate the sources: a is in the attribute map and the body, b in the map
    // alone, c in the body and the overrides, level in the overrides alone.
    CAttrValueMap overrides;
    overrides.at(CString("c")).setString(CString("override"));
    overrides.at(CString("level")).setInt(9);
    CAttrValueMap before;
    before.at(CString("a")).setString(CString("before"));
    before.at(CString("b")).setString(CString("before"));
    events.clear();
    CObject* made = create(host, "tpl", "inst", &overrides, &before);
    ASSERT_NE(dynamic_cast<CRec*>(made), nullptr);
    EXPECT_EQ(text(made->tag), "test:rec");
    EXPECT_EQ(made->state, ObjectStateChilds);
    // Overrides belong to the act of creation, so the instance must not hold on to them once it
    // has been built.
    EXPECT_EQ(made->attrOverrides, nullptr);
    EXPECT_EQ(made->sourceTemplate, root->findObject(CString("tpl")));
    // Writing a again from the body changes its value but not its place in the queue. The names go
    // in as a, b, c, level, so level runs first and a runs last, by then with the value "body".
    EXPECT_EQ(text(made->getAttrString(CString("a"))), "body");     // body beats the attribute map
    EXPECT_EQ(text(made->getAttrString(CString("b"))), "before");
    EXPECT_EQ(text(made->getAttrString(CString("c"))), "override"); // overrides beat the body
    // Each setter once, newest first, with the final values; then the
    // template's children, complete.
    EXPECT_EQ(setEvents(), (Lines{"set host.inst level=9", "set host.inst c=override", "set host.inst b=before",
                                  "set host.inst a=body", "set host.inst.inner level=5"}));
    // The override level=9 stops at the instance, and inner keeps the 5 from its own node. inner
    // is also Ready while made is still in the Childs state.
    CObject* inner = made->findChild(CString("inner"));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->state, ObjectStateReady);

    // The same template and name again: name#1.
    CObject* again = create(host, "tpl", "inst");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(text(again->fullName), "host.inst#1");
}

TEST_F(ObjectLoaderTest, TemplateLookUpOrder)
{
    // The shared root has "tpl" too, with another body.
    CObjectDocumentWriter sw;
    int32_t body = sw.addTemplate(CObjectDocumentWriter::kRoot, CString("template"), CString("tpl"),
                                  CString("core:object"));
    sw.addAttr(body, CString("from"), CString("shared"));
    sw.addTemplate(CObjectDocumentWriter::kRoot, CString("template"), CString("shared-only"), CString("core:object"));
    registerDocument("objcore-shared.xml", sw);
    ASSERT_EQ(shared->loadFromResource(CString("objcore-shared.xml"), false), nullptr);
    loadSample(root);

    CObject* host = add(root, "core:object", "host");
    // host has no template of its own, so the search climbs to root and finds tpl there before the
    // shared root is asked.
    CObject* made = create(host, "tpl", "m");
    EXPECT_EQ(text(made->tag), "test:rec"); // the ancestor's template wins
    // Without a starting object the search covers the shared root alone, which is why plain-tpl,
    // loaded under root, is not found by the next call.
    EXPECT_TRUE(CObject::findTemplate(nullptr, CString("shared-only")));
    EXPECT_FALSE(CObject::findTemplate(nullptr, CString("plain-tpl")));
    EXPECT_TRUE(host->findTemplate(CString("shared-only")));

    // Removing the template object hides it at that level.
    CObject::release(root->findObject(CString("tpl")));
    // The index entry must go together with the object. If it stayed, the next createChild would
    // follow a pointer to a deleted template instead of moving on to the shared root.
    EXPECT_EQ(root->templates.find(CString("tpl")), nullptr);
    CObject* fromShared = create(host, "tpl", "s");
    EXPECT_EQ(text(fromShared->tag), "core:object");
    EXPECT_EQ(text(fromShared->getAttrString(CString("from"))), "shared");
}

TEST_F(ObjectLoaderTest, AnUnregisteredTemplateTypeGivesAPlainObject)
{
    loadSample(root);
    log.take();
    CObject* made = create(root, "plain-tpl", "p");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(typeid(*made), typeid(CObject));
    // The tag is the name the caller asked for. The type that could not be found appears in the
    // log line instead.
    EXPECT_EQ(text(made->tag), "plain-tpl");
    EXPECT_EQ(made->getAttrInt(CString("x")), 1);
    EXPECT_EQ(log.take(), (Lines{"Creating CObject \"p\" (tag \"no:such-type\")"}));

    // Without the check an unknown name falls back to the factory.
    CObject* child = nullptr;
    ASSERT_EQ(root->createChild(&child, CString("test:rec"), CString("direct"), false, nullptr, nullptr), nullptr);
    EXPECT_NE(dynamic_cast<CRec*>(child), nullptr);
    EXPECT_EQ(child->state, ObjectStateChilds);
}

TEST_F(ObjectLoaderTest, CreateChildErrors)
{
    loadSample(root);
    // The value 1 is a marker that must not be dereferenced. It shows whether createChild wrote to
    // the slot: an unknown template leaves it alone, while the later failures set it to null.
    CObject* out = reinterpret_cast<CObject*>(1);
    EXPECT_EQ(takeLines(root->createChild(&out, CString("nope"), CString("n"), true, nullptr, nullptr)),
              (Lines{"Run-time template 'nope' does not exist.", "/libtmb/Sources/Core/CObject( 516 )"}));
    EXPECT_EQ(out, reinterpret_cast<CObject*>(1));
    // The explicit template argument selects the typed form even for CObject. It reports the same
    // failure from a different place, as the second trace entry shows.
    EXPECT_EQ(takeLines(root->createChild<CObject>(&out, CString("nope"), CString("n"), true, nullptr, nullptr)),
              (Lines{"Run-time template 'nope' does not exist.", "/libtmb/Sources/Core/CObject( 558 )"}));
    EXPECT_EQ(root->findChild(CString("n")), nullptr);

    // A child whose initialisation fails is released; the out child is none.
    CObject* host = add(root, "core:object", "host");
    struct Step {
        std::set<std::string>* fail;
        int32_t line;
        int32_t typedLine;
    };
    // Both forms run init, initLate and initChilds in this order but report from their own places,
    // so each phase carries two trace numbers.
    const Step steps[] = {{&failInit, 543, 585}, {&failInitLate, 544, 586}, {&failInitChilds, 545, 587}};
    for (const Step& s : steps) {
        *s.fail = {"host.x"};
        out = reinterpret_cast<CObject*>(1);
        Lines lines = takeLines(host->createChild(&out, CString("tpl"), CString("x"), true, nullptr, nullptr));
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.back(), "/libtmb/Sources/Core/CObject( " + std::to_string(s.line) + " ) // host");
        EXPECT_EQ(out, nullptr);
        // The failed child must free its name as well. Otherwise the next attempt would be called
        // x#1 and the fail set, which names host.x, would no longer match.
        EXPECT_EQ(host->getChildCount(), 0);

        CRec* typed = reinterpret_cast<CRec*>(1);
        lines = takeLines(host->createChild(&typed, CString("tpl"), CString("x"), true, nullptr, nullptr));
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.back(), "/libtmb/Sources/Core/CObject( " + std::to_string(s.typedLine) + " ) // host");
        EXPECT_EQ(typed, nullptr);
        EXPECT_EQ(host->getChildCount(), 0);
        // Left in place, the earlier phase would fail again in the next pass and hide the phase
        // under test.
        s.fail->clear();
    }

    // Wrong class (typed form): released, InvalidObjectClass.
    COther* other = reinterpret_cast<COther*>(1);
    EXPECT_EQ(takeLines(host->createChild(&other, CString("tpl"), CString("w"), true, nullptr, nullptr)),
              (Lines{"Object of invalid class created (child tag 'tpl', child name 'w').",
                     "/libtmb/Sources/Core/CObject( 573 ) // host"}));
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(host->getChildCount(), 0);

    // The parent's onAddChild fails: the child stays linked, the out child is none.
    CRec* recHost = rec(root, "rechost");
    failAddChild = {"rechost"};
    out = reinterpret_cast<CObject*>(1);
    EXPECT_EQ(takeLines(recHost->createChild(&out, CString("tpl"), CString("y"), true, nullptr, nullptr)),
              (Lines{"onAddChild failed", "Sources/Test/CRec( 99 )", "/libtmb/Sources/Core/CObject( 1268 ) // rechost",
                     "/libtmb/Sources/Core/CObject( 523 ) // rechost"}));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(recHost->getChildCount(), 1);
    failAddChild.clear();

    // A read-only parent.
    host->isReadOnly = true;
    EXPECT_EQ(takeLines(host->createChild(&out, CString("tpl"), CString("z"), true, nullptr, nullptr)),
              (Lines{"Error adding child to read-only object.", "/libtmb/Sources/Core/CObject( 1106 ) // host",
                     "/libtmb/Sources/Core/CObject( 523 ) // host"}));
    CAttrValueMap map;
    map.at(CString("a")).setInt(1);
    // Writing attributes to a read-only object reports success and stores nothing, unlike adding a
    // child, which is an error.
    EXPECT_EQ(host->setAttrs(map, true), nullptr);
    EXPECT_FALSE(host->hasAttr(CString("a")));
}

TEST_F(ObjectLoaderTest, SetAttrsQueuesOrRunsTheSetters)
{
    CRec* r = rec(root, "r");
    CAttrValueMap map;
    map.at(CString("c")).setText(CString("3"));
    map.at(CString("a")).setString(CString("{/r zzz?dflt}"));
    map.at(CString("b")).setDouble(0.5);
    events.clear();
    ASSERT_EQ(r->setAttrs(map, false), nullptr);
    EXPECT_TRUE(events.empty());
    // An empty map adds nothing, but true still runs what the previous call queued. The expression
    // for a falls back to dflt, the text after the question mark, because r has no zzz.
    ASSERT_EQ(r->setAttrs(CAttrValueMap(), true), nullptr);
    // Ascending names a, b, c; run newest first.
    EXPECT_EQ(setEvents(), (Lines{"set r c=3", "set r b=0.5000", "set r a=dflt"}));
    EXPECT_EQ(r->findAttr(CString("c"))->getType(), CAttrValueType::String); // copied, no inference

    failSetter = {"b"};
    Lines lines = takeLines(r->setAttrs(map, true));
    ASSERT_GE(lines.size(), 3u);
    // The queue runs c first and then stops at b. The entries are counted from the end because
    // those of the setter itself come before them: the queue run, then setAttrs.
    EXPECT_EQ(lines[lines.size() - 2], "/libtmb/Sources/Core/CObject( 614 ) // r");
    EXPECT_EQ(lines.back(), "/libtmb/Sources/Core/CObject( 584 ) // r");
}

TEST_F(ObjectLoaderTest, InstancesReadTheirBodyAfterTheLoadEnded)
{
    // The load gives up its pool reference; the templates keep the pool.
    loadSample(root);
    CObject* tpl = root->findObject(CString("tpl"));
    CStringPool* pool = tpl->templateRecord->stringPool;
    EXPECT_EQ(pool->refCount, 2);
    // Two templates hold one reference each, so releasing this one takes the count from 2 to 1.
    // The instance made below then reads the name "inner" through a pool that tpl alone keeps
    // alive.
    CObject::release(root->findObject(CString("plain-tpl")));
    EXPECT_EQ(pool->refCount, 1);
    CObject* made = create(root, "tpl", "late");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(text(made->findChild(CString("inner"))->getAttrString(CString("name"))), "inner");
}

TEST_F(ObjectLoaderTest, ATemplateBodyThatIsNotAnObjectNodeIsRefused)
{
    // A record made by hand: its body holds a template node.
    CStringPool* pool = new CStringPool();
    pool->strings.append(newPooled<CString>(""));
    pool->stringCount = 1;
    CObject* fake = add(root, "core:object", "fake");
    fake->templateRecord = new CTemplate(pool, CString("core:object"));
    // Drops the reference that came with new. From here the template record is what keeps the pool
    // alive.
    pool->releaseRef();
    static const uint8_t body[] = {0, 0, 0, 0, 1, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0};
    fake->templateRecord->setBodyCopy(body, (int32_t)sizeof body);
    root->templates.findOrInsert(CString("fake"))->value = fake;

    CObject* out = nullptr;
    // The body is read during the child's init, when x already exists under root. The refusal
    // therefore has to release x again, which the last check confirms.
    EXPECT_EQ(takeLines(root->createChild(&out, CString("fake"), CString("x"), true, nullptr, nullptr)),
              (Lines{"Template body of type 'core:object' is not an object node.", "/libtmb/Sources/Core/CObject( 962 ) // x",
                     "/libtmb/Sources/Core/CObject( 103 ) // x", "/libtmb/Sources/Core/CObject( 543 )"}));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(root->findChild(CString("x")), nullptr);
}

TEST_F(ObjectLoaderTest, TheEmbeddedDocumentsLoad)
{
    releaseApplicationTables();
    // The fixture's tables are released first, so that the two names below resolve to the embedded
    // documents and their types to the object test table.
    ASSERT_EQ(registerApplicationTables(embeddedResources, kObjectTestTable), nullptr);
    for (const char* name : {"SharedData.xml", "UserInterface.xml"}) {
        CObject* target = newRoot();
        CError* err = target->loadFromResource(CString(name), true);
        EXPECT_EQ(err, nullptr) << name << ": " << (err ? linesOf(err)[0] : "");
        if (err)
            err->destroyAndDelete();
        EXPECT_GT(target->getChildCount(), 0) << name;
        EXPECT_EQ(target->state, ObjectStateReady) << name;
        CObject::release(target);
    }
    // Building these documents may write log lines. They are taken and dropped, since their
    // content is not part of this test.
    log.take();
}
