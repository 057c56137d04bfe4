#include "Core/CAttrDoubler.h"

#include "Core/ObjectTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

using namespace tmb;
using namespace tmb::objtest;

namespace {

using Lines = std::vector<std::string>;

const ObjectFactoryEntry kDoublerTable[] = {
    {"core:attr-doubler", &CAttrDoubler::create, &CAttrDoubler::registerAttrs},
    {"core:object", &CObject::create, &CObject::registerAttrs},
    {"test:rec", &createObjectOf<CRec>, &CRec::registerAttrs},
    {nullptr, nullptr, nullptr},
};

class AttrDoublerTest : public ObjectTreeTest {
protected:
    void SetUp() override
    {
        ObjectTreeTest::SetUp();
        releaseApplicationTables();
        ASSERT_EQ(registerApplicationTables(nullptr, kDoublerTable), nullptr);
        log.take();
        // root > view (records "level") > bar (width) ; root > side (records)
        view = rec(root, "view");
        bar = add(view, "core:object", "bar");
        bar->setAttr(CString("width"), CString("10"), true);
        side = rec(root, "side");
    }

    // A doubler made as the document loader makes it: attributes stored
    // (setters queued), then init, initLate (the queued setters) and
    // initChilds.
    CError* makeDoubler(CObject* parent, const char* value, const char* target, const char* attribute,
                        CAttrDoubler** out = nullptr)
    {
        CAttrValueMap map;
        map.at(CString("value")).setString(CString(value));
        map.at(CString("target")).setString(CString(target));
        map.at(CString("attr")).setString(CString(attribute));
        CObject* child = nullptr;
        CError* err = parent->createChild(&child, CString("core:attr-doubler"), CString("doubler"), false, nullptr,
                                          &map);
        if (out)
            *out = dynamic_cast<CAttrDoubler*>(child);
        return err;
    }

    // A doubler linked into the tree without its phases, for init alone.
    CAttrDoubler* bare(const char* target)
    {
        auto* d = dynamic_cast<CAttrDoubler*>(add(bar, "core:attr-doubler", "d"));
        d->setAttr(CString("target"), CString(target), true);
        d->setAttr(CString("attr"), CString("level"), true);
        return d;
    }

    CRec* view = nullptr;
    CObject* bar = nullptr;
    CRec* side = nullptr;
};

TEST_F(AttrDoublerTest, CopiesALiveLinkToEveryTargetAtLoadAndOnChange)
{
    events.clear();
    CAttrDoubler* d = nullptr;
    // Two paths with blanks around and between them.
    ASSERT_EQ(makeDoubler(bar, "{*/^ width}", "  ^^  /side ", "level", &d), nullptr);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->targetNames.getCount(), 2);
    EXPECT_EQ(text(d->targetNames.get(0)), "^^");
    EXPECT_EQ(text(d->targetNames.get(1)), "/side");
    EXPECT_EQ(text(d->targetAttr), "level");
    // Once at load.
    EXPECT_EQ(events, (Lines{"set view level=10", "set side level=10"}));
    EXPECT_EQ(view->getAttrInt(CString("level")), 10);

    // Each change of the source, in target order.
    events.clear();
    ASSERT_EQ(bar->setAttr(CString("width"), CString("25"), true), nullptr);
    EXPECT_EQ(events, (Lines{"set view level=25", "set side level=25"}));
    EXPECT_EQ(text(side->getAttrString(CString("level"))), "25");

    // A plain value, set on the doubler directly.
    events.clear();
    ASSERT_EQ(d->setAttr(CString("value"), CString("7"), true), nullptr);
    EXPECT_EQ(events, (Lines{"set view level=7", "set side level=7"}));
}

TEST_F(AttrDoublerTest, InitErrors)
{
    struct Case {
        const char* target;
        Lines lines;
    };
    const Case cases[] = {
        {"", {"No target objects specified.", "/libtmb/Sources/Core/CAttrDoubler( 20 ) // view.bar.d"}},
        {"   ", {"No target objects specified.", "/libtmb/Sources/Core/CAttrDoubler( 20 ) // view.bar.d"}},
        {"^^ nowhere", {"Target object 'nowhere' not found.", "/libtmb/Sources/Core/CAttrDoubler( 32 ) // view.bar.d"}},
        // Only the blank separates names.
        {"side\tview", {"Target object 'side\tview' not found.", "/libtmb/Sources/Core/CAttrDoubler( 32 ) // view.bar.d"}},
    };
    for (const Case& c : cases) {
        CAttrDoubler* d = bare(c.target);
        EXPECT_EQ(takeLines(d->init()), c.lines) << "target '" << c.target << "'";
        CObject::release(d);
    }

    // Through a load, the failed doubler is not left in the tree.
    EXPECT_NE(takeLines(makeDoubler(bar, "1", " ", "level")).size(), 0u);
    EXPECT_EQ(bar->getChildCount(), 0);
}

// A target that is not an ancestor can be released while the doubler lives
// on: later copies skip it (and reach it again once an object of that name is
// back), never writing into the released object.
TEST_F(AttrDoublerTest, AReleasedTargetIsNeverWrittenTo)
{
    CRec* first = rec(root, "first");
    CAttrDoubler* d = nullptr;
    ASSERT_EQ(makeDoubler(bar, "1", "/first /side", "level", &d), nullptr);
    CObject::release(first);
    events.clear();
    ASSERT_EQ(d->setAttr(CString("value"), CString("5"), true), nullptr);
    EXPECT_EQ(events, (Lines{"set side level=5"}));

    CRec* again = rec(root, "first");
    events.clear();
    ASSERT_EQ(d->setAttr(CString("value"), CString("6"), true), nullptr);
    EXPECT_EQ(events, (Lines{"set first level=6", "set side level=6"}));
    EXPECT_EQ(again->getAttrInt(CString("level")), 6);
}

TEST_F(AttrDoublerTest, FirstFailingTargetEndsTheCopy)
{
    CRec* first = rec(root, "first");
    CAttrDoubler* d = nullptr;
    ASSERT_EQ(makeDoubler(bar, "1", "/first /side", "color", &d), nullptr);
    events.clear();
    failSetter = {"color"};
    Lines lines = takeLines(d->setAttr(CString("value"), CString("blue"), true));
    failSetter.clear();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "setter failed");
    auto at = std::find(lines.begin(), lines.end(), "/libtmb/Sources/Core/CAttrDoubler( 52 ) // view.bar.doubler");
    ASSERT_NE(at, lines.end());
    ASSERT_NE(at + 1, lines.end());
    EXPECT_EQ(at[1], "/libtmb/Sources/Core/CAttrDoubler( 27 )");
    // The second target keeps its old value.
    EXPECT_EQ(events, (Lines{"set first color=blue"}));
    EXPECT_EQ(text(side->getAttrString(CString("color"))), "1");
    EXPECT_EQ(text(first->getAttrString(CString("color"))), "blue");
}

} // namespace
