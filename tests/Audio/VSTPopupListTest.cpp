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

// A list longer than its cap on a screen lower than the list (150 pixels,
// the whole of it the work area): the window fits the screen with whole rows,
// and the wheel, the pointer over the list (its hover band following), turns
// it to its end with every row drawn once, in order: each row drawn is the
// row the layout puts there, told by comparing its band with the bands of
// the same list shown whole on a tall screen. A click then chooses the row
// drawn under the pointer. (Rows away from the hover band kept their old
// pixels, so a row showed twice, out of order, and a click there chose
// another; the window ran off the screen, its last rows out of reach.)
TEST_P(PopupListTest, ALongListOnALowScreenFitsItAndTheWheelDrawsEveryRowInOrder)
{
    CView* button = programButton();
    ASSERT_NE(button, nullptr);
    // The reference: all 15 rows in view, no pointer over them.
    struct Drawn {
        std::vector<uint32_t> pixels; // the text columns of a band's whole pixel rows
    };
    int32_t x0 = 0, x1 = 0, bandHeight = 0;
    auto bandAt = [&](const Shot& shot, double top) {
        Drawn b;
        const int32_t y0 = (int32_t)std::ceil(top);
        for (int32_t y = y0; y < y0 + bandHeight; ++y)
            for (int32_t x = x0; x < x1; ++x)
                b.pixels.push_back(shot.at(x, y));
        return b;
    };
    std::vector<Drawn> reference;
    {
        CTextView* whole = nullptr;
        ASSERT_NO_FATAL_FAILURE(openFactoryRows(25, whole));
        ASSERT_EQ(whole->viewArea->getCell(RatioY), 1.0);
        const Shot shot = shoot(windowOf(whole->parent));
        const std::vector<Band> rowBands = bands(whole);
        ASSERT_EQ(rowBands.size(), 15u);
        x0 = (int32_t)(whole->viewArea->totalRect.x + whole->wrapper->marginLeft);
        x1 = std::min(shot.width, x0 + (int32_t)whole->wrapper->textWidth);
        bandHeight = (int32_t)std::floor(rowBands[0].bottom - rowBands[0].top) - 1;
        for (const Band& r : rowBands)
            reference.push_back(bandAt(shot, r.top));
        // The button's toggle closes the list.
        CEventParams again;
        again.at("popup-tag").setText("ui:window-app-popup-list");
        ASSERT_EQ(button->runEvent(CString("popup-toggle"), again), nullptr);
        ASSERT_TRUE(idleUntil([&] { return findBelow<CWindowRenderer>(button) == nullptr; }));
    }
    // The reference band a drawn band looks most like.
    auto likest = [&](const Drawn& drawn) {
        int32_t best = -1;
        double bestDistance = 0.0;
        for (size_t i = 0; i < reference.size(); ++i) {
            double d = 0.0;
            for (size_t k = 0; k < drawn.pixels.size(); ++k)
                d += std::fabs(luminance(drawn.pixels[k]) - luminance(reference[i].pixels[k]));
            if (best < 0 || d < bestDistance) {
                best = (int32_t)i;
                bestDistance = d;
            }
        }
        return best;
    };

    const int32_t screenHeight = 150;
    const PlatformRect work{0, 0, 1920, screenHeight};
    setPlatformHeadlessScreen(1920, screenHeight, &work, 1);
    struct ScreenBack {
        ~ScreenBack() { setPlatformHeadlessScreen(1920, 1080, nullptr, 0); }
    } screenBack;
    CTextView* list = nullptr;
    ASSERT_NO_FATAL_FAILURE(openFactoryRows(10, list));
    PlatformWindow w = windowOf(list->parent);
    PlatformRect place;
    ASSERT_TRUE(getPlatformWindowRect(w, &place));
    EXPECT_GE(place.top, 0);
    EXPECT_LE(place.bottom, screenHeight) << "the window runs off the screen";
    ASSERT_LT(list->viewArea->getCell(RatioY), 1.0);

    // The pointer over the third row in view.
    CObject* window = list->findWindow();
    ASSERT_NE(window, nullptr);
    const ViewRect& clip = list->viewArea->clipRect;
    const std::vector<Band> start = bands(list);
    list->setCursorPos(window->getAttrDouble("actual-x") + clip.x + clip.width / 2,
                       window->getAttrDouble("actual-y") + (start[2].top + start[2].bottom) / 2, false);
    frames(2);
    std::vector<std::string> names = rows(list);
    double lastOffset = -1.0;
    for (int32_t turn = 0; turn < 8 && list->viewArea->getCell(OffsetY) != lastOffset; ++turn) {
        lastOffset = list->viewArea->getCell(OffsetY);
        CEventParams p;
        p.at("delta").setInt(-1);
        ASSERT_EQ(list->runEvent(CString("mouse-wheel"), p), nullptr);
        frames(3);
        const Shot shot = shoot(w);
        const std::vector<Band> now = bands(list);
        int32_t shown = 0;
        for (size_t row = 0; row < now.size(); ++row) {
            if (now[row].top < clip.y || now[row].bottom > clip.y + clip.height + 0.5 ||
                (int32_t)row == list->wrapper->hoverParagraph)
                continue;
            ++shown;
            const int32_t drawn = likest(bandAt(shot, now[row].top));
            EXPECT_EQ(drawn, (int32_t)row) << "turn " << turn << ": \"" << names[row] << "\" is drawn as \""
                                           << (drawn >= 0 ? names[(size_t)drawn] : "?") << "\"";
        }
        EXPECT_GE(shown, 3) << "turn " << turn;
    }
    // At the end the last row shows whole, on the screen.
    const std::vector<Band> end = bands(list);
    EXPECT_NEAR(end.back().bottom, clip.y + clip.height, 1.0);
    save(shoot(w), "popup-low-screen-end");

    // A click on the last row drawn chooses it.
    const double y = (end.back().top + end.back().bottom) / 2 - list->viewArea->totalRect.y;
    CEventParams click;
    click.at("x").setDouble(clip.width / 2);
    click.at("y").setDouble(y);
    click.at("is-double-click").setInt(0);
    for (const char* event : {"mouse-move", "mouse-press", "mouse-release"})
        ASSERT_EQ(list->runEvent(CString(event), click), nullptr) << event;
    frames(4);
    char chosen[kVstMaxProgNameLen + 1] = {};
    instance->dispatcher(effGetProgramName, 0, 0, chosen, 0);
    EXPECT_EQ(std::string(chosen), names.back());
}

INSTANTIATE_TEST_SUITE_P(Looks, PopupListTest,
                         ::testing::Values(Look{"0.8", "Default"}, Look{"1.0", "Default"}, Look{"1.25", "Default"},
                                           Look{"1.0", "Blue"}, Look{"1.25", "Blue"}),
                         lookName);

} // namespace

