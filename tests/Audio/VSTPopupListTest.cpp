// The popup list windows of the shipped editor document, opened off-screen
// as a user opens them from the program button: every row lies whole inside
// its window, with the same margin above the first row as below the last,
// measured on the layout and on the pixels drawn, at the interface scales
// 0.8, 1.0 and 1.25; a list longer than its window shows whole rows and
// scrolls to its end, also by the wheel; the undo history's list keeps its
// text inside its borders; the lists follow the colour scheme. The windows'
// pictures are saved in the build folder
// ("popup-factory-list-<scale>-<scheme>.png", ...) for a look.

#include "EditorWindowTestSupport.h"

#include "UI/CDynListPresets.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/CWindowRenderer.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

using namespace tmb;
using namespace tmbtest;

namespace {

class PopupListTest : public EditorWindowTest {
protected:
    // The scheme as the user chooses it (the setting, which the popup
    // windows follow as well as the main window).
    void SetUp() override
    {
        EditorWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(storeScheme(GetParam().scheme));
        frames(10);
    }
    CView* programButton()
    {
        return dynamic_cast<CView*>(editor->editorRoot->findObject(CString("ui.main-window.presets-bar.programs")));
    }
    // The list of the popup window open below an object, once it is painted.
    CTextView* listBelow(CObject* opener)
    {
        CTextView* list = nullptr;
        idleUntil([&] {
            CWindowRenderer* r = findBelow<CWindowRenderer>(opener);
            list = r ? dynamic_cast<CTextView*>(r->parent->findChild(CString("list"))) : nullptr;
            return list != nullptr;
        });
        if (list)
            windowOf(list->parent);
        return list;
    }
    // A left click on a row of a list, as its window reports it.
    void clickRow(CTextView* list, int32_t row)
    {
        const TextLine& line = *list->wrapper->getParagraph(row).lines[0];
        CEventParams p;
        p.at("x").setDouble(list->viewArea->totalRect.width / 2);
        p.at("y").setDouble(line.y + line.height / 2);
        p.at("is-double-click").setInt(0);
        for (const char* event : {"mouse-move", "mouse-press", "mouse-release"})
            ASSERT_EQ(list->runEvent(CString(event), p), nullptr) << event;
        frames(2);
    }

    // The Factory ROM's list of the program menu, opened for at most `cap`
    // rows.
    void openFactoryRows(int32_t cap, CTextView*& list)
    {
        CView* button = programButton();
        ASSERT_NE(button, nullptr);
        auto* presets = dynamic_cast<CDynListPresets*>(button->findChild(CString("program-list")));
        ASSERT_NE(presets, nullptr);
        CEventParams p;
        p.at("popup-tag").setText("ui:window-app-popup-list");
        p.at("popup-text-source").setText("ui.main-window.presets-bar.programs.program-list");
        // The menu's own list, as the program button opens it, and its second row.
        p.at("popup-dynamic-list-parent-id").setInt(presets->getSubListId(-1, 0));
        p.at("popup-dynamic-list-parent-item").setInt(1);
        p.at("popup-max-item-count").setInt(cap);
        p.at("popup-text-alignment").setText("left");
        p.at("popup-inner-border").setText("LR6");
        ASSERT_EQ(button->runEvent(CString("popup-toggle"), p), nullptr);
        list = listBelow(button);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(rows(list).size(), 15u);
    }

    // The rows' bands (their lines' tops and bottoms) in window pixels.
    struct Band {
        double top, bottom;
    };
    static std::vector<Band> bands(CTextView* list)
    {
        std::vector<Band> out;
        const double y0 = list->viewArea->totalRect.y;
        for (int32_t p = 0; p < list->wrapper->getParagraphCount(); ++p)
            for (const TextLine* line : list->wrapper->getParagraph(p).lines)
                out.push_back({y0 + line->y + line->topOffset, y0 + line->y + line->topOffset + line->height});
        return out;
    }

    // The rows of a window's picture that show text: a pixel in the list's
    // text columns that stands out from the window's face (contrast 1.5 or
    // more), in a row that is not the frame's rim (which differs from the
    // face across nine tenths of the columns or more).
    static std::vector<bool> inkRows(const Shot& s, CTextView* list)
    {
        std::map<uint32_t, int> counts;
        for (uint32_t p : s.pixels)
            ++counts[p & 0xffffffu];
        const uint32_t face = commonest(counts);
        const int32_t x0 = (int32_t)(list->viewArea->totalRect.x + list->wrapper->marginLeft);
        const int32_t x1 = std::min(s.width, x0 + (int32_t)list->wrapper->textWidth);
        std::vector<bool> ink((size_t)s.height, false);
        for (int32_t y = 0; y < s.height; ++y) {
            int32_t differing = 0;
            bool strong = false;
            for (int32_t x = x0; x < x1; ++x) {
                const uint32_t p = s.at(x, y);
                if (p == face)
                    continue;
                ++differing;
                strong = strong || contrast(p, face) >= 1.5;
            }
            ink[(size_t)y] = strong && differing < (x1 - x0) * 9 / 10;
        }
        return ink;
    }

    // Every row lies whole inside the window, clear of the frame's rim, with
    // the same margin above the first row as below the last (on the layout);
    // the text drawn stays inside its rows' bands. With sameInk, the first and
    // the last row have the same letters' height (capitals and ascenders, no
    // descenders) and their ink keeps the same distance from the window's top
    // and bottom edges.
    void expectWholeRows(CTextView* list, const std::string& name, bool sameInk)
    {
        SCOPED_TRACE(name);
        auto* root = dynamic_cast<CView*>(list->parent);
        ASSERT_NE(root, nullptr);
        PlatformWindow w = windowOf(root);
        ASSERT_NE(w, nullptr);
        const Shot shot = shoot(w);
        save(shot, name);
        ASSERT_EQ(shot.height, (int32_t)std::lround(root->viewArea->totalRect.height));

        // The layout: the list's first and last row within the window.
        const std::vector<Band> rows = bands(list);
        ASSERT_GE(rows.size(), 2u);
        const double rim = std::round(UIScale);
        const double top = rows.front().top, bottom = shot.height - rows.back().bottom;
        EXPECT_GE(top, rim) << "the first row reaches into the frame's rim";
        EXPECT_GE(bottom, rim) << "the last row reaches into the frame's rim";
        EXPECT_NEAR(top, bottom, 0.5) << "margin above the first row " << top << ", below the last " << bottom;

        // The pixels: every text row lies inside a row's band.
        const std::vector<bool> ink = inkRows(shot, list);
        int32_t first = -1, last = -1;
        for (int32_t y = 0; y < shot.height; ++y) {
            if (!ink[(size_t)y])
                continue;
            if (first < 0)
                first = y;
            last = y;
            bool inside = false;
            for (const Band& b : rows)
                inside = inside || (y >= std::floor(b.top) && y < std::ceil(b.bottom));
            EXPECT_TRUE(inside) << "text drawn in row " << y << " outside every row's band";
        }
        ASSERT_GE(first, 0);
        if (sameInk) {
            EXPECT_NEAR(first, shot.height - 1 - last, 1.0)
                << "ink begins " << first << " rows below the top, ends " << shot.height - 1 - last
                << " rows above the bottom";
        }
    }
};

TEST_P(PopupListTest, TheProgramMenuAndTheFactoryListShowEveryRowWhole)
{
    CView* button = programButton();
    ASSERT_NE(button, nullptr);
    CEventParams press;
    ASSERT_EQ(button->runEvent(CString("mouse-press"), press), nullptr);
    CTextView* menu = listBelow(button);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(rows(menu), (std::vector<std::string>{"Session Bank", "Factory ROM"}));
    // "Factory" reaches below the baseline in the last row.
    expectWholeRows(menu, "popup-program-menu", false);

    clickRow(menu, 1);
    CTextView* factory = listBelow(menu);
    ASSERT_NE(factory, nullptr);
    const std::vector<std::string> names = rows(factory);
    ASSERT_EQ(names.size(), 15u);
    ASSERT_EQ(names.front(), "Default");
    ASSERT_EQ(names.back(), "Smooth Inflation");
    // Capitals and ascenders in the first and the last row, no descenders.
    expectWholeRows(factory, "popup-factory-list", true);
    // The menu marks its chosen row in the colour scheme's colour, past the
    // end of the row's text.
    const Shot chosen = shoot(windowOf(menu->parent));
    save(chosen, "popup-program-menu-chosen");
    const std::vector<Band> menuRows = bands(menu);
    const uint32_t active = std::string(GetParam().scheme) == "Blue" ? 0x406C94u : 0x8E6E43u;
    EXPECT_EQ(chosen.at(chosen.width - (int32_t)std::lround(20 * UIScale),
                        (int32_t)((menuRows[1].top + menuRows[1].bottom) / 2)),
              active);
    // The list is as tall as its rows: it does not scroll.
    EXPECT_EQ(factory->viewArea->getCell(RatioY), 1.0);
}

TEST_P(PopupListTest, ALongListShowsWholeRowsAndScrollsToItsEnd)
{
    CTextView* list = nullptr;
    ASSERT_NO_FATAL_FAILURE(openFactoryRows(5, list));
    auto* root = dynamic_cast<CView*>(list->parent);

    // Five rows in view: the view is as tall as the first five rows' bands
    // and the four gaps between them (to the pixel: at 0.8 and 1.25 a row is
    // not a whole number of pixels high).
    std::vector<Band> all = bands(list);
    const double shown = list->viewArea->clipRect.height;
    EXPECT_NEAR(shown, all[4].bottom - all[0].top, 1.0);
    EXPECT_LT(list->viewArea->getCell(RatioY), 1.0);
    PlatformWindow w = windowOf(root);
    save(shoot(w), "popup-five-rows");

    // Scrolled to its end, the last row shows whole at the view's bottom.
    ASSERT_EQ(list->setAttrDouble(CString("offset-y"), 1.0, true), nullptr);
    ASSERT_EQ(list->updateContentSize(), nullptr);
    frames(4);
    EXPECT_NEAR(list->viewArea->getCell(OffsetY), 1.0 - list->viewArea->getCell(RatioY), 1e-4);
    all = bands(list);
    const ViewRect& clip = list->viewArea->clipRect;
    EXPECT_NEAR(all.back().bottom, clip.y + clip.height, 1.0);
    EXPECT_NEAR(all[10].top, clip.y, 1.0) << "the view does not begin at a row";
    save(shoot(w), "popup-five-rows-end");
}

// A popup list has no scroll bar: the wheel scrolls it, three rows a notch,
// from its first five rows to its last five and back.
TEST_P(PopupListTest, TheWheelScrollsALongListThreeRowsANotchBetweenItsEnds)
{
    CTextView* list = nullptr;
    ASSERT_NO_FATAL_FAILURE(openFactoryRows(5, list));
    // The row at the view's top (-1: the view begins inside a row).
    auto topRow = [&] {
        const std::vector<Band> all = bands(list);
        for (size_t i = 0; i < all.size(); ++i)
            if (std::fabs(all[i].top - list->viewArea->clipRect.y) <= 1.0)
                return (int32_t)i;
        return -1;
    };
    EXPECT_EQ(topRow(), 0);
    // Turns towards the user (-1) scroll on, away (+1) back.
    const struct {
        int32_t delta, top;
    } turns[] = {{1, 0}, {-1, 3}, {-1, 6}, {-1, 9}, {-1, 10}, {-1, 10}, {1, 7}, {1, 4}, {1, 1}, {1, 0}, {1, 0}};
    for (const auto& turn : turns) {
        CEventParams p;
        p.at("delta").setInt(turn.delta);
        ASSERT_EQ(list->runEvent(CString("mouse-wheel"), p), nullptr);
        frames(2);
        EXPECT_EQ(topRow(), turn.top) << "after a turn of " << turn.delta;
    }
    // At the end the last row shows whole at the view's bottom.
    for (int32_t i = 0; i < 4; ++i) {
        CEventParams p;
        p.at("delta").setInt(-1);
        ASSERT_EQ(list->runEvent(CString("mouse-wheel"), p), nullptr);
    }
    frames(2);
    const ViewRect& clip = list->viewArea->clipRect;
    EXPECT_NEAR(bands(list).back().bottom, clip.y + clip.height, 1.0);
}

// The undo history's list, opened from its button after three changes of a
// knob: every row's text keeps the list's inner border (six units) from
// the window's left and right rims.
TEST_P(PopupListTest, TheUndoHistoryKeepsItsTextInsideItsBorders)
{
    CView* mainWindow = dynamic_cast<CView*>(editor->editorRoot->findObject(CString("ui.main-window")));
    ASSERT_NE(mainWindow, nullptr);
    CKnob* knob = nullptr;
    std::vector<CObject*> open{mainWindow};
    while (!open.empty() && !knob) {
        CObject* o = open.back();
        open.pop_back();
        knob = dynamic_cast<CKnob*>(o);
        for (int32_t i = 0; i < o->getChildCount(); ++i)
            open.push_back(o->getChild(i));
    }
    ASSERT_NE(knob, nullptr);
    for (double v : {0.3, 0.6, 0.9}) {
        knob->engine->beginDrag(2, 0, 1, nullptr);
        knob->engine->setValue(v);
        knob->engine->endDrag();
        frames(5);
    }
    auto* button =
        dynamic_cast<CView*>(editor->editorRoot->findObject(CString("ui.main-window.history.button-select")));
    ASSERT_NE(button, nullptr);
    CEventParams p;
    p.at("x").setDouble(5.0);
    p.at("y").setDouble(5.0);
    ASSERT_EQ(button->runEvent(CString("mouse-press"), p), nullptr);
    CTextView* list = listBelow(button);
    ASSERT_NE(list, nullptr);
    frames(4);
    ASSERT_GE(rows(list).size(), 3u);
    auto* root = dynamic_cast<CView*>(list->parent);
    const Shot shot = shoot(windowOf(root));
    save(shot, "popup-undo-history");

    // The ink of the rows not chosen (the chosen row's band spans the
    // window), against the window's face.
    std::map<uint32_t, int> counts;
    for (uint32_t px : shot.pixels)
        ++counts[px & 0xffffffu];
    const uint32_t face = commonest(counts);
    const std::vector<Band> all = bands(list);
    int32_t left = shot.width, right = -1;
    for (size_t row = 0; row < all.size(); ++row) {
        if ((int32_t)row == list->wrapper->selectedParagraph)
            continue;
        for (int32_t y = (int32_t)std::ceil(all[row].top); y < (int32_t)std::floor(all[row].bottom); ++y)
            for (int32_t x = 0; x < shot.width; ++x)
                if (contrast(shot.at(x, y), face) >= 2.0) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
    }
    ASSERT_GE(right, left);
    const double border = 6.0 * UIScale - 1.0;
    EXPECT_GE(left, border) << "text " << left << " pixels from the left rim";
    EXPECT_GE(shot.width - 1 - right, border) << "text " << shot.width - 1 - right << " pixels from the right rim";
}

INSTANTIATE_TEST_SUITE_P(Looks, PopupListTest,
                         ::testing::Values(Look{"0.8", "Default"}, Look{"1.0", "Default"}, Look{"1.25", "Default"},
                                           Look{"1.0", "Blue"}, Look{"1.25", "Blue"}),
                         lookName);

} // namespace
