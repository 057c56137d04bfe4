#include "UI/CViewColorTable.h"

#include "UI/Resources/CPaletteObject.h"
#include "ViewTestSupport.h"

#include <cmath>

using namespace tmb;
using namespace tmbtest;

class ColorTableTest : public ViewTreeTest {
protected:
    const CColor* named(const char* name) { return palette.findColor(CString(name)); }
    // A loaded palette's colour of that name (the view's table looks up there).
    const CColor* loaded(const char* name)
    {
        auto* object = dynamic_cast<CPaletteObject*>(object_("ui.palette"));
        return object && object->getDataSet() ? object->getDataSet()->findColor(CString(name)) : nullptr;
    }
    CObject* object_(const char* path) { return object(path); }
    const CColor* fallback()
    {
        auto* object = dynamic_cast<CPaletteObject*>(object_("ui.palette"));
        return object->getDataSet()->getFallback();
    }
};

TEST_F(ColorTableTest, NamesStatesAndSlots)
{
    load({window("w", 100, 100, {v("b", {{"color", "Button"}, {"color-slots", "Other|.||/Grad"}})})});
    CViewColorTable* t = view("ui.w.b")->colorTable;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->rootTable, view("ui.w")->colorTable);
    // Image slots from "color-slots": the empty piece is dropped, "." is the base name.
    ASSERT_EQ(t->imageSlotNames.getCount(), 3);
    EXPECT_EQ(t->getSlotColor(0), fallback()); // "ButtonOther" is not in the palette
    EXPECT_EQ(t->getSlotColor(1), loaded("Button"));
    EXPECT_EQ(t->getSlotColor(2), loaded("Grad|0")); // absolute gradient name at position 0
    EXPECT_EQ(t->getColor(0), loaded("Button"));
    // States add a row of every slot; known states only switch.
    t->setDefaultSlotColor(1, "Text");
    t->selectState("Hover");
    EXPECT_EQ(t->currentState, 1);
    EXPECT_EQ(t->getColor(0), loaded("Button_Hover"));
    EXPECT_EQ(t->getColor(1), loaded("ButtonText_Hover"));
    double resolvedAt = t->resolvedAt;
    testNow = 5;
    advanceUIClock();
    t->selectState("");
    t->selectState("Hover");
    EXPECT_FALSE(t->isDirty);
    t->getColor(0);
    EXPECT_EQ(t->resolvedAt, resolvedAt); // nothing changed: no resolution
    // Slot 3 on a fresh table: four slots, the middle two empty.
    t->setDefaultSlotColor(3, "Text");
    EXPECT_EQ(t->classSlotNames.getCount(), 4);
    EXPECT_TRUE(t->classSlotNames.get(2).isEmpty());
    EXPECT_TRUE(t->isDirty);
    t->getColor(0);
    EXPECT_EQ(t->resolvedAt, 5.0);
    // Out of range: a log line and the fallback colour.
    log.take();
    EXPECT_EQ(t->getColor(4), fallback());
    EXPECT_EQ(t->getColor(-1), fallback()); // never another state's colour
    EXPECT_EQ(log.take(), (Lines{"WRONG COLOR INDEX 4", "WRONG COLOR INDEX -1"}));
    // Negative slots are not honoured.
    t->setSlotColor(-2, "X");
    EXPECT_EQ(t->imageSlotNames.getCount(), 3);
}

TEST_F(ColorTableTest, SharedTablesAndColourSlotChildren)
{
    load({window("w", 100, 100,
                 {v("owner", {{"color", "Button"}},
                    {Node{"ui:view-color-slot", "slot", {{"slot-index", "2"}, {"color", "Text"}}, {}}}),
                  v("sharer", {{"shared-color", "^.owner"}, {"color", "Other"}})})});
    CView* owner = view("ui.w.owner");
    CView* sharer = view("ui.w.sharer");
    EXPECT_EQ(sharer->colorTable, owner->colorTable);
    EXPECT_TRUE(sharer->isColorTableShared);
    EXPECT_EQ(owner->colorTable->imageSlotNames.getCount(), 3);
    EXPECT_EQ(owner->colorTable->imageSlotNames.get(2).toUtf8(), "Text");
    // "color" on the sharing view changes nothing.
    EXPECT_EQ(owner->colorTable->baseColorName.toUtf8(), "Button");
    // Releasing the sharing view leaves the table with its owner.
    CObject::release(sharer);
    EXPECT_EQ(owner->colorTable->getColor(0), loaded("Button"));
    EXPECT_EQ(owner->colorTable->getSlotColor(2), loaded("ButtonText"));
    // A "shared-color" that names no view fails the load.
    Lines err = take(loadViews({window("x", 10, 10, {v("s", {{"shared-color", "^.none"}})})}));
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err[0], "Unable to find shared color.");
}

TEST_F(ColorTableTest, RootPalettesAndResourceErrors)
{
    // Without "palette" a root view takes "ui.palette"; without that its init fails.
    CObjectDocumentWriter w;
    int32_t ui = w.addObject(CObjectDocumentWriter::kRoot, CString("ui:ui-event-bridge"), CString("ui"));
    int32_t main = w.addObject(ui, CString("ui:view"), CString("main"));
    w.addAttr(main, CString("is-root-view"), CString("true"));
    registerDocument("no-palette", w);
    Lines err = take(root->loadFromResource(CString("no-palette"), true));
    ASSERT_GE(err.size(), 3u);
    EXPECT_EQ(err[0], "Unable to find object 'ui.palette' ('ui.palette')");
    EXPECT_EQ(err[2], "/libtmb/Sources/UI/CView( 69 ) // ui.main");
    CObject::release(root);
    root = newRoot();
    // "palette" names a palette object "pal.<name>" of the shared root.
    CObject* pal = add(shared, "core:object", "pal");
    CObject* scheme = nullptr;
    CAttrValueMap attrs;
    attrs.at("file").setString("ViewTestPalette");
    ASSERT_TRUE(take(pal->createChild(&scheme, CString("palette"), CString("Blue"), false, nullptr, &attrs)).empty());
    load({window("w", 10, 10, {v("b", {})}, {{"palette", "Blue"}})});
    CView* w0 = view("ui.w");
    auto* blue = dynamic_cast<CPaletteObject*>(scheme);
    EXPECT_EQ(w0->colorTable->palette, blue->getDataSet());
    EXPECT_EQ(view("ui.w.b")->colorTable->getColor(0), blue->getDataSet()->findColor(CString("Panel")));
    err = take(w0->setAttr("palette", "Red", true));
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err[0], "Unable to find palette object 'Red'.");
    // A resource path that names nothing keeps the old resource.
    err = take(view("ui.w.b")->setAttr("image-set", "shared::none", true));
    ASSERT_GE(err.size(), 3u);
    EXPECT_EQ(err[0], "Name attribute 'image-set' refers to a non-existent object 'shared::none' ('none')");
    EXPECT_EQ(err[1], "/libtmb/Sources/UI/../Core/CObject( 765 ) // ui.w.b");
    EXPECT_EQ(err[2], "/libtmb/Sources/UI/CView( 715 ) // ui.w.b");
    err = take(view("ui.w.b")->setAttr("brush-set", "ui.palette", true));
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err[0], "Name attribute 'brush-set' refers to object 'ui.palette' ('ui.palette') of incompatible type.");
    EXPECT_TRUE(take(view("ui.w.b")->setAttr("image-set", "", true)).empty());
    EXPECT_EQ(view("ui.w.b")->imageSet, nullptr);
}

TEST_F(ColorTableTest, GradientAnimation)
{
    load({window("w", 10, 10, {v("b", {}, {v("c", {})})})});
    CView* b = view("ui.w.b");
    CView* c = view("ui.w.b.c");
    ASSERT_TRUE(take(b->setAttr("is-gradient-animated", "true", true)).empty());
    EXPECT_TRUE(c->isGradientAnimated); // the subtree follows
    struct Step {
        double t;
        double position;
    } steps[] = {{0.0, 0.0}, {M_PI * M_PI / 20.0, 1.0}, {M_PI * M_PI / 10.0, 0.0}};
    for (const Step& s : steps) {
        // The pass at t sees UIClock of t (set by the pass before).
        testNow = s.t;
        advanceUIClock();
        renderPass("ui.w.window", s.t);
        EXPECT_NEAR(b->colorTable->gradientPosition, s.position, 1e-9) << s.t;
    }
    // Switched off: the next pass returns the position to 0 and stops listening.
    testNow = 0.3;
    advanceUIClock();
    renderPass("ui.w.window", 0.3);
    EXPECT_GT(b->colorTable->gradientPosition, 0.1);
    b->setAttr("is-gradient-animated", "false", true);
    renderPass("ui.w.window", 0.4);
    EXPECT_EQ(b->colorTable->gradientPosition, 0.0);
    b->colorTable->gradientPosition = 0.7;
    renderPass("ui.w.window", 0.5);
    EXPECT_EQ(b->colorTable->gradientPosition, 0.7); // no longer listening
}

TEST_F(ColorTableTest, WithoutRootTableOrPaletteNothingResolves)
{
    CViewColorTable t;
    log.take();
    EXPECT_EQ(t.getColor(0), nullptr);
    EXPECT_EQ(t.getSlotColor(0), nullptr);
    EXPECT_EQ(log.take(), (Lines{"RootColors IS NULL", "WRONG COLOR INDEX 0", "RootColors IS NULL",
                                 "WRONG SLOT INDEX 0"}));
    t.rootTable = &t;
    EXPECT_EQ(t.getColor(0), nullptr);
    EXPECT_EQ(log.take(), (Lines{"PALETTE IS NULL", "WRONG COLOR INDEX 0"}));
    EXPECT_EQ(t.disabledColor, nullptr);
}
