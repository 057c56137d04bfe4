// Names wider than the views that show them, in the shipped editor opened
// off-screen the way a host opens it: every such text shows its start and
// ends in "..." inside its view (the main window's group buttons, the compact
// group field of the minimal interface, the bank and preset rows of the
// preset manager), a name that fits shows whole, and a list whose width
// follows its rows (the program menu) grows to hold them whole. The texts are
// read from what each view lays out to draw, in the fonts of the scale.

#include "EditorUserTestSupport.h"

#include "Other/CFont.h"
#include "UI/CParamBridge.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CValueList.h"
#include "UI/Controls/CControlArray.h"
#include "UI/Controls/CSelector.h"

#include <string>
#include <vector>

using namespace tmb;
using namespace tmbtest;

namespace {

// What the first line of a paragraph draws: its characters, a "." for each
// full stop of an ending ellipsis, pictures left out; and whether the line
// lies between the view's margins.
struct Drawn {
    std::string text;
    bool inside = false;
};

Drawn drawnOf(CTextView* view, int32_t paragraph)
{
    Drawn out;
    CTextWrapper& w = *view->wrapper;
    w.ensureLayout();
    if (paragraph >= w.getParagraphCount() || w.getParagraph(paragraph).lines.getCount() == 0)
        return out;
    // The mark of the chosen row goes in front of its text.
    const CString prefix = paragraph == w.activeParagraph ? w.activeParagraphPrefix : CString();
    CString laidOut = prefix;
    laidOut.append(w.getParagraph(paragraph).text);
    const std::string T = laidOut.toUtf8();
    const TextLine& line = *w.getParagraph(paragraph).lines[0];
    for (const TextRun& run : line.runs) {
        if (!run.isGlyph || run.textIndex < prefix.getLength())
            continue;
        bool dot = false;
        for (CFont* font : w.fonts)
            dot = dot || (font && run.image == font->getGlyph('.'));
        out.text += dot ? '.' : run.textIndex < (int32_t)T.size() ? T[(size_t)run.textIndex] : '?';
    }
    out.inside = line.x >= w.marginLeft - 0.5 && line.x + line.width <= w.wrapWidth - w.marginRight + 0.5;
    return out;
}

// The drawn text is the name whole, or the name's start (three letters at
// least) followed by "...", inside the view either way.
void expectFitted(CTextView* view, int32_t paragraph, const std::string& name, bool cut)
{
    ASSERT_NE(view, nullptr) << name;
    const Drawn d = drawnOf(view, paragraph);
    EXPECT_TRUE(d.inside) << name << " drawn as \"" << d.text << "\" runs out of " << view->getFullName().toUtf8();
    if (!cut) {
        EXPECT_EQ(d.text, name) << view->getFullName().toUtf8();
        return;
    }
    ASSERT_GE(d.text.size(), 6u) << name << " drawn as \"" << d.text << "\"";
    const std::string start = d.text.substr(0, d.text.size() - 3);
    EXPECT_EQ(d.text.substr(d.text.size() - 3), "...") << name << " drawn as \"" << d.text << "\"";
    EXPECT_EQ(name.compare(0, start.size(), start), 0) << name << " drawn as \"" << d.text << "\"";
    EXPECT_LT(start.size(), name.size());
}

class TextFitTest : public EditorUserTest {
protected:
    void TearDown() override
    {
        // The setting is the product's: later editors of this process start
        // without the mode.
        if (CObject* setting = editor ? find("ui.local-data.ui-min-infrastructure") : nullptr)
            setting->setAttr(CString("min-infrastructure"), CString("false"), true);
        EditorUserTest::TearDown();
    }
    void nameGroup(int32_t group, const char* name)
    {
        auto* names = dynamic_cast<CParamBridge*>(find("ui.group-names-bridge"));
        ASSERT_NE(names, nullptr);
        names->setText(0, group, 0, CString(name));
        frames(4);
    }
    // The label of the main window's button of a group.
    CTextView* groupButtonLabel(int32_t group)
    {
        auto* row = dynamic_cast<CSelector*>(find("ui.main-window.group-row.groups"));
        CView* button = row ? row->getButton(group) : nullptr;
        return button ? dynamic_cast<CTextView*>(button->findChild(CString("label"))) : nullptr;
    }
};

// Group names in the group row and in the compact field: "VoxGtrBus" and
// longer end in "..." after their start, "Vox" shows whole.
TEST_P(TextFitTest, GroupNamesFitTheGroupButtonsAndTheCompactField)
{
    struct Case {
        const char* name;
        bool cut;
    };
    const Case cases[] = {{"Vox", false}, {"VoxGtrBus", true}, {"Background vocals and guitars", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(nameGroup(0, c.name));
        expectFitted(groupButtonLabel(0), 0, c.name, c.cut);
    }
    // The compact field is wider than a button of the row: "VoxGtrBus"
    // fits there.
    CObject* setting = find("ui.local-data.ui-min-infrastructure");
    ASSERT_NE(setting, nullptr);
    ASSERT_EQ(setting->setAttr(CString("min-infrastructure"), CString("true"), true), nullptr);
    frames(10);
    auto* field = dynamic_cast<CControlArray*>(find("ui.main-window.group-minimal.value"));
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(field->getObjectCount(), 1);
    for (const Case& c : {Case{"VoxGtrBus", false}, Case{"Background vocals and guitars", true}}) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(nameGroup(0, c.name));
        expectFitted(dynamic_cast<CTextView*>(field->getObject(0)->findObject(CString(".button.label"))), 0, c.name,
                     c.cut);
    }
}

// The rows of the preset manager's bank and preset lists, as their lists
// hand them the names: names as long as a row takes (15 letters for a bank,
// 28 for a preset) in the widest letters overflow, a usual one fits.
TEST_P(TextFitTest, BankAndPresetNamesFitTheirRows)
{
    auto* opener = dynamic_cast<CView*>(find("ui.main-window.presets-bar.presets"));
    click(opener);
    CView* manager = openedBy(opener);
    ASSERT_NE(manager, nullptr);
    struct Case {
        const char* list;
        const char* fits;
        const char* tooLong;
    };
    const Case cases[] = {
        {"c.banks.frame", "Mastering", "MWMWMWMWMWMWMWM"},
        {"c.presets.frame", "Smooth Inflation", "MWMWMWMWMWMWMWMWMWMWMWMWMWMW"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        auto* values = dynamic_cast<CValueList*>(manager->findObject(CString((std::string(".") + c.list + ".value-list").c_str())));
        auto* list = dynamic_cast<CTextView*>(manager->findObject(CString((std::string(".") + c.list + ".list").c_str())));
        ASSERT_NE(values, nullptr);
        ASSERT_NE(list, nullptr);
        CStringArray names;
        names.append(CString(c.fits));
        names.append(CString(c.tooLong));
        ASSERT_EQ(values->setValues(names), nullptr);
        frames(4);
        ASSERT_EQ(list->wrapper->getParagraphCount(), 2);
        expectFitted(list, 0, c.fits, false);
        expectFitted(list, 1, c.tooLong, true);
    }
}

// The program menu's list is as wide as its longest row: every name shows
// whole there, "..." nowhere.
TEST_P(TextFitTest, TheProgramMenuGrowsToHoldItsRowsWhole)
{
    auto* button = dynamic_cast<CView*>(find("ui.main-window.presets-bar.programs"));
    ASSERT_NE(button, nullptr);
    CEventParams press;
    ASSERT_EQ(button->runEvent(CString("mouse-press"), press), nullptr);
    CView* menu = openedBy(button);
    ASSERT_NE(menu, nullptr);
    auto* list = dynamic_cast<CTextView*>(menu->findChild(CString("list")));
    ASSERT_NE(list, nullptr);
    ASSERT_GT(list->wrapper->getParagraphCount(), 0);
    for (int32_t i = 0; i < list->wrapper->getParagraphCount(); ++i)
        if (i != list->wrapper->activeParagraph)
            expectFitted(list, i, list->wrapper->getParagraph(i).text.toUtf8(), false);
}

INSTANTIATE_TEST_SUITE_P(Looks, TextFitTest,
                         ::testing::Values(Look{"0.8", "Military"}, Look{"1.0", "Default"}, Look{"1.25", "Blue"}),
                         lookName);

} // namespace
