/*
 * Exercises the textual paths by which one object of a tree names another, both as a look-up that
 * yields an object and as a full name for something that need not exist. The fixture builds one
 * tree under root and a small one under shared, and the tables ask from a chosen object so that a
 * failed row prints its path and origin. The attribute tests store a path on b, then check the
 * error lines and what is left in the out pointer. The last test needs no tree: it derives the
 * path text seen in error lines from a source file name.
 */
#include "ObjectTestSupport.h"

using namespace tmb;
using namespace tmb::objtest;

namespace {

using Lines = std::vector<std::string>;

// root > ui > style; root > a > b > button, c; root > a > bar;
// root > a > w, w#1, w#2; shared > font > base.
class ObjectPathTest : public ObjectTreeTest {
protected:
    void SetUp() override
    {
        ObjectTreeTest::SetUp();
        ui = add(root, "core:object", "ui");
        style = add(ui, "core:object", "style");
        a = add(root, "core:object", "a");
        b = add(a, "core:object", "b");
        button = add(b, "core:object", "button");
        c = add(b, "core:object", "c");
        bar = add(a, "core:object", "bar");
        for (int i = 0; i < 3; ++i)
            w[i] = add(a, "core:object", "w");
        font = add(shared, "core:object", "font");
        base = add(font, "core:object", "base");
    }

    // Turns a result into text that a table can hold. The roots and null get bracketed marks
    // because a root's full name is empty, which would read the same as no name.
    std::string nameOf(const CObject* o)
    {
        if (!o)
            return "<none>";
        if (o == root)
            return "<root>";
        if (o == shared)
            return "<shared>";
        return text(o->fullName);
    }

    CObject *ui, *style, *a, *b, *button, *c, *bar, *w[3], *font, *base;
};

} // namespace

TEST_F(ObjectPathTest, FindObjectTable)
{
    struct Case {
        const char* path;
        const char* from; // full name of the asking object ("" for the root)
        const char* result;
    };
    // A leading ^ climbs one parent, so from a.b "^^" is the root and "^^^" runs off the top.
    // After # a plain number is the suffix sought, while a signed one is an offset: with w, w#1
    // and w#2, "#+1" is the second, "#-2" steps back from the last to w, and "#-3" and "#+3" fall
    // outside.
    const Case cases[] = {
        {".", "a.b", "a.b"},
        {"...", "a.b", "a.b"},
        {"^", "a.b", "a"},
        {"^^", "a.b", "<root>"},
        {"^^^", "a.b", "<none>"},
        {"^", "", "<none>"},
        {"^bar", "a.b", "a.bar"},
        {"^.bar", "a.b", "a.bar"},
        {".button", "a.b", "a.b.button"},
        {"ui.style", "a.b.button", "ui.style"},
        {"shared::font.base", "a.b", "font.base"},
        {"shared::", "a.b", "<none>"},
        {"shared::font/ui", "a.b", "ui"}, // "/" restarts at the asking object's root
        {"x/ui", "a.b", "ui"},
        {"/", "a.b", "<none>"},
        {"a.", "a.b", "<none>"},
        {"a..", "a.b", "a"},
        {"", "a.b", "<none>"},
        {"a.w", "", "a.w"},
        {"a.w#", "", "a.w#2"},
        {"a.w#2", "", "a.w#2"},
        {"a.w#+1", "", "a.w#1"},
        {"a.w#+0", "", "a.w"},
        {"a.w#+-4", "", "a.w"},
        {"a.w#-2", "", "a.w"},
        {"a.w#-3", "", "<none>"},
        {"a.w#+3", "", "<none>"},
        {"a.w#5", "", "<none>"},
        {"a.w#abc", "", "a.w"},
        {"a.w#0x1", "", "a.w#1"},
        {"a.nope", "", "<none>"},
        {"a.nope.b", "", "<none>"},
    };
    for (const Case& k : cases) {
        // The root has to be picked by hand, since findObject with an empty path gives null, as
        // one of the rows shows.
        CObject* from = *k.from ? root->findObject(CString(k.from)) : root;
        ASSERT_NE(from, nullptr) << k.from;
        EXPECT_EQ(nameOf(from->findObject(CString(k.path))), k.result) << k.path << " from " << k.from;
    }
}

TEST_F(ObjectPathTest, WideAndNarrowPathsAgree)
{
    CString path("^.bar");
    path.makeWide();
    EXPECT_EQ(b->findObject(path), bar);
    CString selector("w#-1");
    selector.makeWide();
    EXPECT_EQ(a->findChild(selector), w[1]);
}

TEST_F(ObjectPathTest, NoSharedTreeNoSharedPaths)
{
    // With the shared tree in place even shared::nope.x has a full path. Without it the result is
    // empty text, so the tree must exist although the target need not.
    sharedRootObject = nullptr;
    EXPECT_EQ(b->findObject(CString("shared::font.base")), nullptr);
    EXPECT_EQ(text(b->getFullPath(CString("shared::font.base"))), "");
    sharedRootObject = shared;
}

TEST_F(ObjectPathTest, FullPathTable)
{
    struct Case {
        const char* path;
        const char* from;
        const char* result;
    };
    // The part that resolves becomes the object's full name and the rest is appended as text: from
    // a.b, "^missing.more" gives a plus .missing.more. A selector that matches turns into the real
    // name, so a.w# becomes a.w#2, while a.w#9.q stays as written because no namesake has suffix
    // 9. Empty text is ambiguous: it covers the root, a climb past it and a malformed path.
    const Case cases[] = {
        {"^missing.more", "a.b", "a.missing.more"},
        {".c", "a.b", "a.b.c"},
        {".c.deeper.x", "a.b", "a.b.c.deeper.x"},
        {"^^^", "a.b", ""},
        {"^", "a.b", "a"},
        {"^^", "a.b", ""},  // the root's full name
        {".", "a.b", "a.b"},
        {"", "a.b", ""},
        {"/", "a.b", ""},
        {"a.", "a.b", ""},
        {"missing", "a.b", "missing"}, // below a root: no leading full stop
        {"ui.style", "a.b", "ui.style"},
        {"shared::font.base", "a.b", "font.base"},
        {"shared::nope.x", "a.b", "nope.x"},
        {"a.w#", "a.b", "a.w#2"},
        {"a.w#9.q", "a.b", "a.w#9.q"},
    };
    for (const Case& k : cases) {
        CObject* from = root->findObject(CString(k.from));
        ASSERT_NE(from, nullptr) << k.from;
        EXPECT_EQ(text(from->getFullPath(CString(k.path))), k.result) << k.path << " from " << k.from;
    }
}

TEST_F(ObjectPathTest, FindObjectByAttr)
{
    b->setAttr(CString("up"), CString("^"), true);
    b->setAttr(CString("lost"), CString("^missing.more"), true);
    b->setAttr(CString("blank"), CString(""), true);

    CObject* out = nullptr;
    ASSERT_EQ(b->findObjectByAttr(&out, CString("up"), true), nullptr);
    EXPECT_EQ(out, a);

    // Optional and missing or empty: success and none, whatever the slot held.
    out = c;
    ASSERT_EQ(b->findObjectByAttr(&out, CString("absent"), false), nullptr);
    EXPECT_EQ(out, nullptr);
    out = c;
    ASSERT_EQ(b->findObjectByAttr(&out, CString("blank"), false), nullptr);
    EXPECT_EQ(out, nullptr);

    out = c;
    EXPECT_EQ(takeLines(b->findObjectByAttr(&out, CString("absent"), true)),
              (Lines{"Object name attribute 'absent' cannot be empty.", "/libtmb/Sources/Core/CObject( 754 ) // a.b"}));
    EXPECT_EQ(out, nullptr);

    // A missing object: error, slot untouched (also when optional).
    out = c;
    EXPECT_EQ(takeLines(b->findObjectByAttr(&out, CString("lost"), false)),
              (Lines{"Name attribute 'lost' refers to a non-existent object '^missing.more' ('a.missing.more')",
                     "/libtmb/Sources/Core/CObject( 765 ) // a.b"}));
    EXPECT_EQ(out, c);
}

TEST_F(ObjectPathTest, TypedLookUpsCheckTheClass)
{
    CRec* recObject = rec(a, "rec");
    COther* other = dynamic_cast<COther*>(add(a, "test:other", "other"));
    ASSERT_NE(other, nullptr);
    b->setAttr(CString("to-rec"), CString("^rec"), true);
    b->setAttr(CString("to-other"), CString("^other"), true);
    b->setAttr(CString("to-none"), CString("^none"), true);

    CRec* found = nullptr;
    ASSERT_EQ(b->findObjectByAttr(&found, CString("to-rec"), true), nullptr);
    EXPECT_EQ(found, recObject);
    CObject* any = nullptr;
    ASSERT_EQ(b->findObjectByAttr<CObject>(&any, CString("to-other"), true), nullptr);
    EXPECT_EQ(any, other);

    // The slot is filled before both calls because the two failures treat it differently: an
    // object of the wrong class clears it, a missing object leaves it as it was. Passing false
    // excuses neither.
    found = recObject;
    EXPECT_EQ(takeLines(b->findObjectByAttr(&found, CString("to-other"), false)),
              (Lines{"Name attribute 'to-other' refers to object '^other' ('a.other') of incompatible type.",
                     "/libtmb/Sources/Core/CObject( 774 ) // a.b"}));
    EXPECT_EQ(found, nullptr);
    found = recObject;
    EXPECT_EQ(takeLines(b->findObjectByAttr(&found, CString("to-none"), false)),
              (Lines{"Name attribute 'to-none' refers to a non-existent object '^none' ('a.none')",
                     "/libtmb/Sources/Core/CObject( 765 ) // a.b"}));
    EXPECT_EQ(found, recObject);
    EXPECT_EQ(takeLines(b->findObjectByAttr(&found, CString("nothing"), true)),
              (Lines{"Object name attribute 'nothing' cannot be empty.", "/libtmb/Sources/Core/CObject( 754 ) // a.b"}));

    CObject* parent = nullptr;
    ASSERT_EQ(b->findObjectChecked(&parent, CString("^")), nullptr);
    EXPECT_EQ(parent, a);
    COther* wrong = nullptr;
    EXPECT_EQ(takeLines(b->findObjectChecked(&wrong, CString("^"))),
              (Lines{"Incompatible type of object '^' ('a')", "/libtmb/Sources/Core/CObject( 693 ) // a.b"}));
    // From the root, ^ has neither a target nor a full path, hence the empty quotes. The trace
    // entry ends without an object name for the same reason.
    EXPECT_EQ(takeLines(root->findObjectChecked(&parent, CString("^"))),
              (Lines{"Unable to find object '^' ('')", "/libtmb/Sources/Core/CObject( 684 )"}));
}

TEST(CObjectHeaderPath, FollowsTheIncludingFolder)
{
    struct Case {
        const char* file;
        const char* path;
    };
    // The folders after Sources are kept and one ../ is added for each before Core, so
    // UI/Resources needs two. Backslashes count as separators. A file in Core, null, and a path
    // without a folder named exactly Sources, such as MySources, give the plain form.
    const Case cases[] = {
        {"/work/main/Sources/UI/CView.cpp", "/libtmb/Sources/UI/../Core/CObject"},
        {"/x/Sources/UI/Resources/CPresetManager.cpp", "/libtmb/Sources/UI/Resources/../../Core/CObject"},
        {"/x/Sources/UI/Controls/CKnob.cpp", "/libtmb/Sources/UI/Controls/../../Core/CObject"},
        {"/x/Sources/Audio/VST/CVstPlugin.cpp", "/libtmb/Sources/Audio/VST/../../Core/CObject"},
        {"/x/Sources/Core/CTimer.cpp", "/libtmb/Sources/Core/CObject"},
        {"Sources/Other/CThing.cpp", "/libtmb/Sources/Other/../Core/CObject"},
        {"C:\\lib\\Sources\\UI\\CView.cpp", "/libtmb/Sources/UI/../Core/CObject"},
        {"/work/main/tests/Core/CObjectTest.cpp", "/libtmb/Sources/Core/CObject"},
        {"/x/MySources/UI/A.cpp", "/libtmb/Sources/Core/CObject"},
        {nullptr, "/libtmb/Sources/Core/CObject"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(CObject::headerPathFor(c.file)), c.path) << (c.file ? c.file : "null");
}
