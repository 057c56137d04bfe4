#include "TextTestSupport.h"

#include "Core/CResourceMap.h"
#include "Core/CSystem.h"
#include "Core/EmbeddedResource.h"
#include "Platform/Clipboard.h"
#include "UI/BitmapPng.h"
#include "UI/CDynList.h"
#include "UI/CTextViewAutoScroll.h"
#include "UI/CValueList.h"
#include "UI/CViewColorTable.h"
#include "UI/Controls/CGroupLabel.h"

#include <map>

using namespace tmb;
using namespace tmbtest;

namespace {

// A window object that hands the key focus around as the window layer does
// (blur to the old view, focus with "is-tab" to the new one) and records the
// commands views run on it.
class CKeyWindow : public CTestWindow {
public:
    // Full name of the view that has the key focus, or empty when none has. A name is kept instead
    // of a pointer, so a view released meanwhile is simply not found at the next move.
    std::string focused;
    static CObject* create(CClassInfo* info) { return createObjectOf<CKeyWindow>(info); }
    // Blurs the old view first and focuses the new one second. An error from the blur stops the
    // move, and then no view has the focus. A name that is not empty must be that of an existing
    // view.
    CError* moveFocus(const std::string& name, bool isTab)
    {
        if (!focused.empty())
            if (CObject* old = findObject(CString(focused.c_str()))) {
                // Cleared before the blur event runs: should the old view answer it with
                // "focus-lost", that nested moveFocus("") finds no focused view and does not blur
                // it a second time.
                focused.clear();
                if (CError* err = old->runEvent("blur"))
                    return err;
            }
        // Set before the focus event, so a command that the new view runs on this window from its
        // handler already sees itself as focused.
        focused = name;
        if (name.empty())
            return nullptr;
        CEventParams p;
        p.at("is-tab").setBool(isTab);
        return findObject(CString(name.c_str()))->runEvent("focus", p);
    }
    // The request is recorded before it is carried out, so it stands in the list ahead of anything
    // that the blur and focus events add. A missing "is-tab" counts as false.
    CError* onChangeKeyFocus(CEventParams& p)
    {
        std::string name = p.at("key-focus-view").getString().toUtf8();
        received.push_back(describe(this, "change-key-focus", &p));
        return moveFocus(name, p.at("is-tab").getBool(false));
    }
    // A view that gives up the focus still gets its blur event, because this goes through
    // moveFocus with an empty name.
    CError* onFocusLostHere()
    {
        received.push_back(describe(this, "focus-lost", nullptr));
        return moveFocus("", false);
    }
    CError* onResetAutoClick() { return record("reset-auto-click"); }
    static void registerAttrs(CClassInfo& info)
    {
        static constexpr CErrorLocation loc{"/test/CKeyWindow", 1};
        // The base class registers its attributes first; the three commands added after it are
        // what views run on the window by name.
        CTestWindow::registerAttrs(info);
        TMB_COMMAND(info, CKeyWindow, "change-key-focus", onChangeKeyFocus, loc);
        TMB_COMMAND(info, CKeyWindow, "focus-lost", onFocusLostHere, loc);
        TMB_COMMAND(info, CKeyWindow, "reset-auto-click", onResetAutoClick, loc);
    }
};

// A dynamic list: list 0 holds "Alpha", "Banks;3" (opening list 1) and
// "Gone" (not available); list 1 holds "One" and "Two". Its current item is
// "Alpha"; an item's properties are "bank" = b<index>.
class CTestDynList : public CObject, public CDynList {
public:
    static CObject* create(CClassInfo* info) { return createObjectOf<CTestDynList>(info); }
    // List 0 has its first item as the current one; -1 stands for no current item in any other
    // list.
    int32_t getSelectedIndex(int32_t listId) override { return listId == 0 ? 0 : -1; }
    // List -1 is the level above the lists: whichever item is asked for there leads to list 0. A
    // view with "dynamic-list-parent-id" -1 thus shows the top list. Below that, item 1 of list 0
    // ("Banks") leads to list 1, and -1 says that an item opens nothing.
    int32_t getSubListId(int32_t listId, int32_t index) override
    {
        if (listId == -1)
            return 0;
        return listId == 0 && index == 1 ? 1 : -1;
    }
    // Empties the map and then fills it again. The list's id plays no part, so item 1 gives b1 in
    // either list; a result has to be told apart by its list id.
    CError* clearItemProperties(int32_t, int32_t index, CAttrValueMap& props) override
    {
        props.clear();
        props.at("bank").setText(CString(("b" + std::to_string(index)).c_str()));
        return nullptr;
    }
    // Texts and availability are written in the same pass, so a mark belongs to the item of the
    // same index. An id other than 0 gets the two items of the sub-list.
    void getItemTexts(int32_t listId, CStringArray& texts) override
    {
        texts.clear();
        std::vector<const char*> items = listId == 0 ? std::vector<const char*>{"Alpha", "Banks;3", "Gone"}
                                                     : std::vector<const char*>{"One", "Two"};
        // The "icon" attribute picks the image within is.button, and "Icon" is used when the
        // object has no such attribute. The string outlives the pointer to it that the item vector
        // holds.
        std::string icon = "[IMG=is.button#" + (hasAttr(CString("icon")) ? getAttrString(CString("icon")).toUtf8()
                                                                         : std::string("Icon")) +
                           ":Action] [C1]Icon";
        // The icon row goes to the end, at index 3, so the indexes of "Banks" and "Gone" stay as
        // they are without it.
        if (listId == 0 && getAttrBool("with-icon"))
            items.push_back(icon.c_str());
        for (size_t i = 0; i < items.size(); ++i) {
            texts.append(CString(items[i]));
            markItem(listId, (int32_t)i, listId == 0 && i == 2);
        }
    }
};

// A view that records the popup results it receives.
class CResultView : public CView {
public:
    static CObject* create(CClassInfo* info) { return createObjectOf<CResultView>(info); }
    // Records the result and does not pass it on to CView, so what a test sees is what the list
    // delivered.
    CError* onPopupResult(CEventParams& p) override
    {
        received.push_back(describe(this, "popup-result", &p));
        return nullptr;
    }
};

const ObjectFactoryEntry* textTable()
{
    // Built on the first call and left unchanged afterwards, so the pointer returned from data()
    // stays valid for later fixtures.
    static std::vector<ObjectFactoryEntry> table = [] {
        std::vector<ObjectFactoryEntry> t;
        // Compares the names as text, since equal names may sit at different addresses. A type
        // that the view table already holds is not entered a second time.
        auto has = [&](const char* name) {
            for (const ObjectFactoryEntry& row : t)
                if (std::string(row.typeName) == name)
                    return true;
            return false;
        };
        for (const ObjectFactoryEntry* row = viewTestTable(); row->typeName; ++row)
            t.push_back(*row);
        if (!has("ui:textview"))
            t.push_back({"ui:textview", &CTextView::create, &CTextView::registerAttrs});
        if (!has("ui:group-label"))
            t.push_back({"ui:group-label", &CGroupLabel::create, &CGroupLabel::registerAttrs});
        if (!has("ui:value-list-manual"))
            t.push_back({"ui:value-list-manual", &CValueList::create, &CValueList::registerAttrs});
        t.push_back({"test:key-window", &CKeyWindow::create, &CKeyWindow::registerAttrs});
        t.push_back({"test:dynlist", &CTestDynList::create, &CObject::registerAttrs});
        t.push_back({"test:result-view", &CResultView::create, &CView::registerAttrs});
        // The row of nulls ends the table: readers stop at the first row without a type name, as
        // the copying loop above does.
        t.push_back({nullptr, nullptr, nullptr});
        return t;
    }();
    return table.data();
}

// A root view of a window whose window object hands the key focus around.
Node keyWindow(const std::string& name, int w, int h, std::vector<Node> kids)
{
    Node n = window(name, w, h, std::move(kids));
    // The first child of a window node is its window object. Changing just its tag keeps its name,
    // so tests find it as "ui.w.window". Code that puts another child first would retag the wrong
    // node.
    n.kids[0].tag = "test:key-window";
    return n;
}

bool contains(const Lines& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

Node at(Node n, int x, int y, int w, int h)
{
    // An overlay is placed by its outer border, so the left and top border widths act as x and y.
    // The node is taken by value, and the caller's own copy stays as it was.
    n.attrs.push_back({"placement", "overlay"});
    n.attrs.push_back({"outer-border", "L" + std::to_string(x) + " T" + std::to_string(y)});
    n.attrs.push_back({"width", std::to_string(w)});
    n.attrs.push_back({"height", std::to_string(h)});
    return n;
}

// The run-time templates text views name.
std::vector<Node> textTemplates()
{
    // The last member, true, makes each node a template: it is no object of the window, but can be
    // instantiated later by its name. The first two bear the names of their types, since views ask
    // for them by that.
    Node manual{"ui:value-list-manual", "ui:value-list-manual", {}, {}, true};
    Node timer{"core:timer", "core:timer", {}, {}, true};
    // The temporary edit box: a frame with an editable field that follows it.
    Node editbox{"ui:view", "tpl-editbox", {{"placement", "overlay"}, {"width", "compact"}, {"height", "compact"}},
                 {textView("readout", {{"title", "{*/^ title}"}, {"is-read-only", "false"}, {"is-accept-enter", "true"},
                                       {"is-focusable", "true"}, {"tab-group", "{*/^ tab-group}"},
                                       {"temp-editbox-owner", "{*/^ temp-editbox-owner}"},
                                       {"text-alignment", "left"}, {"width", "80"}, {"height", "compact"}})},
                 true};
    // The popup list window: the root reports to its opener (or to the
    // original opener of a cascade); the list shows the text source.
    Node popup{"ui:view", "ui:window-app-popup-list",
               {{"is-root-view", "true"}, {"width", "100"}, {"height", "60"},
                {"popup-dynamic-list-parent-id", "{?-1}"}, {"popup-dynamic-list-parent-item", "{?0}"},
                {"popup-list-full-name", "{full-name}"}, {"popup-result-target-redirect-attr", "opener"},
                {"popup-text-source", "{?}"}, {"popup-text-sep", ";"}},
               {Node{"test:key-window", "window", {}, {}},
                textView("list", {{"placement", "full"}, {"width", "full"}, {"height", "full"},
                                  {"dynamic-list-parent-id", "{popup-dynamic-list-parent-id}"},
                                  {"dynamic-list-parent-item", "{popup-dynamic-list-parent-item}"},
                                  {"result-target", "{popup-list-full-name}"},
                                  {"result-target-redirect-attr", "{popup-result-target-redirect-attr}"},
                                  {"separator-char", "{popup-text-sep}"}, {"text-source", "{popup-text-source}"},
                                  {"text-alignment", "left"}, {"is-paragraph-hoverable", "true"},
                                  {"is-paragraph-selectable", "true"}, {"is-read-only", "true"},
                                  {"is-selected-paragraph-click-cancels", "true"}, {"is-text-source-forced", "true"},
                                  {"allow-no-paragraphs", "true"}, {"no-items-title", "<no items>"},
                                  {"is-click-through", "false"}})},
               true};
    return {manual, timer, editbox, popup};
}

class TextViewObjectTest : public TextViewTest {
protected:
    // The table must be set before anything is loaded, because the loader creates objects from it;
    // without this the test types would be unknown.
    TextViewObjectTest() { factoryTable = textTable(); }

    // Loads windows together with the run-time templates. Nodes given by the caller come first in
    // the list, ahead of the templates and settings added here.
    void loadText(const std::vector<Node>& windows, std::vector<Node> extra = {})
    {
        for (Node& n : textTemplates())
            extra.push_back(n);
        // The on-screen keyboard is off by default, so giving a field the focus opens no extra
        // popup. The test of the keyboard turns it on after loading.
        extra.push_back(Node{"ui:global-settings", "global-settings", {{"show-virtual-keyboard", "false"}}, {}});
        load(windows, extra);
    }
    CTextView* tv(const std::string& path) { return view<CTextView>(path); }
    // Joins the paragraphs with '|' and puts '~' before a disabled one, so one comparison covers
    // order, count and availability: "Alpha|Banks|~Gone" is three items of which the last cannot
    // be chosen.
    std::string texts(CTextView* v)
    {
        std::string s;
        for (int32_t p = 0; p < v->wrapper->getParagraphCount(); ++p) {
            const TextParagraph& para = v->wrapper->getParagraph(p);
            s += (p ? "|" : "") + std::string(para.isDisabled ? "~" : "") + para.text.toUtf8();
        }
        return s;
    }
    // Parameters travel as text, as they would from a document, and the error comes back as lines:
    // an empty result means that the command succeeded.
    Lines run(CObject* o, const char* command, std::vector<std::pair<const char*, std::string>> params = {})
    {
        CEventParams p;
        for (auto& [k, value] : params)
            p.at(k).setString(CString(value.c_str()));
        return take(o->runEvent(command, p));
    }
    void key(CObject* o, int32_t code, bool ctrl = false, bool shift = false)
    {
        Lines err = run(o, "key-press", {{"keycode", std::to_string(code)}, {"is-ctrl", ctrl ? "1" : "0"},
                                         {"is-shift", shift ? "1" : "0"}});
        // The message after the check is evaluated only when the check fails, so err[0] is not
        // read from an empty list.
        EXPECT_TRUE(err.empty()) << err[0];
    }
    // Sends one key press per byte, so the text must be plain ASCII; a character of several bytes
    // would arrive as several keys. The cast keeps a byte above 127 from becoming a negative key
    // code.
    void type(CObject* o, const char* text)
    {
        for (const char* c = text; *c; ++c)
            key(o, (uint8_t)*c);
    }
    // Moves, presses and releases at one point, with x and y in the view's own pixels. In a list
    // of 13-pixel rows, y 5 hits the first row, 18 the second and 30 the third.
    void click(CObject* o, double x, double y, bool dbl = false)
    {
        Lines err = run(o, "mouse-move", {{"x", std::to_string(x)}, {"y", std::to_string(y)}});
        EXPECT_TRUE(err.empty()) << err[0];
        err = run(o, "mouse-press", {{"x", std::to_string(x)}, {"y", std::to_string(y)},
                                           {"is-double-click", dbl ? "1" : "0"}});
        EXPECT_TRUE(err.empty()) << err[0];
        err = run(o, "mouse-release", {{"x", std::to_string(x)}, {"y", std::to_string(y)}});
        EXPECT_TRUE(err.empty()) << err[0];
    }
};

} // namespace

TEST_F(TextViewObjectTest, AttributeSettersAndTheirErrors)
{
    loadText({window("w", 200, 100, {at(textView("t", {{"title", "ab"}}), 0, 0, 100, 20)})});
    CTextView* t = tv("ui.w.t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->wrapper->fonts[FontStyleRegular], font->getStyle(FontStyleRegular));
    // An empty name fails and keeps the font; a missing one fails once.
    Lines err = take(t->setAttr("font-name", "", true));
    ASSERT_FALSE(err.empty());
    // An error is a message followed by the places it passed through, the innermost first and with
    // the object's name. The numbers in those places belong to the expected text, so moving the
    // code that raises the error changes this test too.
    EXPECT_EQ(err[0], "Attribute 'font-name' is empty");
    EXPECT_EQ(err[1], "/libtmb/Sources/UI/CTextView( 326 ) // ui.w.t");
    EXPECT_EQ(err[2], "/libtmb/Sources/UI/CTextView( 432 )");
    err = take(t->setAttr("font-name", "shared::font.none", true));
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err[0], "Font 'shared::font.none' not found.");
    EXPECT_EQ(err[1], "/libtmb/Sources/UI/CTextView( 339 ) // ui.w.t");
    // The name that failed is remembered, so setting it again is no change and gives no second
    // error. The wrapper still has the font it had before both attempts.
    EXPECT_TRUE(take(t->setAttr("font-name", "shared::font.none", true)).empty());
    EXPECT_EQ(t->wrapper->fonts[FontStyleRegular], font->getStyle(FontStyleRegular));

    // Alignment words are exact; an equal value changes nothing.
    struct {
        // "Left" with a capital is not a known word and falls to 0, the same as an empty text. The
        // empty row at the end also shows that the alignment can be taken back after "justify".
        const char* text;
        int32_t alignment;
    } alignments[] = {{"Left", 0}, {"left", 1}, {"right", 2}, {"justify", 3}, {"", 0}};
    for (auto& a : alignments) {
        ASSERT_TRUE(take(t->setAttr("text-alignment", a.text, true)).empty());
        EXPECT_EQ(t->wrapper->alignment, a.alignment) << a.text;
    }
    ASSERT_TRUE(take(t->setAttr("text-alignment-v", "", true)).empty());
    EXPECT_EQ(t->wrapper->isTopAligned, 0);
    ASSERT_TRUE(take(t->setAttr("text-alignment-v", "top", true)).empty());
    EXPECT_EQ(t->wrapper->isTopAligned, 1);

    // Pixel attributes scale; the height limit does not.
    UIScale = 1.5;
    ASSERT_TRUE(take(t->setAttr("line-height-modifier", "2", true)).empty());
    ASSERT_TRUE(take(t->setAttr("paragraph-spacing", "4", true)).empty());
    ASSERT_TRUE(take(t->setAttr("max-text-height", "40", true)).empty());
    // At a scale of 1.5 the 2 becomes 3 and the 4 becomes 6, while the limit of 40 is stored as
    // given.
    EXPECT_EQ(t->wrapper->lineHeightModifier, 3);
    EXPECT_EQ(t->wrapper->paragraphSpacing, 6);
    EXPECT_EQ(t->maxTextHeight, 40);
    // The scale is a global, so it is put back before the rest of the test measures anything.
    UIScale = 1.0;
    // A word that is no truth value reads as false and is not an error.
    ASSERT_TRUE(take(t->setAttr("is-paragraph-hoverable", "maybe", true)).empty());
    EXPECT_FALSE(t->wrapper->isParagraphHoverable);

    // Colour names become the six class slots; setting one again still
    // repaints.
    EXPECT_EQ(t->colorTable->classSlotNames.getCount(), 6);
    // Cleared by hand before the call, so that a true below can only have been set by it.
    t->isDirty = false;
    ASSERT_TRUE(take(t->setAttr("paragraph-hover-color", "/HoverBack", true)).empty());
    EXPECT_EQ(t->colorTable->classSlotNames.get(0).toUtf8(), "/HoverBack");
    EXPECT_TRUE(t->isDirty);

    // The title: ignored while editing, unchanged when it equals the single
    // paragraph, and it replaces every paragraph otherwise.
    t->isEditing = true;
    ASSERT_TRUE(take(t->setAttr("title", "edited", true)).empty());
    EXPECT_EQ(texts(t), "ab");
    t->isEditing = false;
    t->isDirty = false;
    ASSERT_TRUE(take(t->setAttr("title", "ab", true)).empty());
    EXPECT_FALSE(t->isDirty);
    // With a second paragraph "ab" no longer equals the whole content, although it equals the
    // first paragraph. The title is therefore applied, and "cd" goes.
    t->wrapper->addParagraph(CString("cd"));
    ASSERT_TRUE(take(t->setAttr("title", "ab", true)).empty());
    EXPECT_EQ(texts(t), "ab");
    EXPECT_TRUE(t->isDirty);
}

TEST_F(TextViewObjectTest, FirstParagraphsTabGroupsAndItemCount)
{
    // The source's entries have two parts around ';'. Views that read it with the same separator
    // show the part before it.
    Node values{"ui:value-list-manual", "values", {{"separator-char", ";"}}, {para("one;1"), para("two;2")}};
    loadText({window("w", 300, 200,
                     {values,
                      at(textView("titled", {{"title", "Title"}}, {para("ignored")}), 0, 0, 100, 20),
                      at(textView("manual", {}, {para("first"), para("second")}), 0, 20, 100, 40),
                      at(textView("sourced", {{"text-source", "^values"}, {"separator-char", ";"}}), 0, 60, 100, 40),
                      at(textView("single", {{"text-source", "^values"}, {"text-source-single-value", "1"}}), 0, 100,
                         100, 20),
                      at(textView("lost", {{"text-source", "^nothing"}}, {para("fallback")}), 0, 120, 100, 20),
                      at(textView("count", {{"max-item-count", "3"}, {"paragraph-spacing", "10"}}), 100, 0, 100, 20),
                      at(textView("taller", {{"max-item-count", "3"}, {"paragraph-spacing", "10"},
                                             {"line-height-modifier", "2"}}),
                         100, 40, 100, 20),
                      at(textView("unselectable", {{"selected-paragraph", "2"}}, {para("a"), para("b"), para("c")}),
                         100, 20, 100, 20),
                      at(textView("e1", {{"tab-group", "main.edit"}}), 200, 0, 50, 20),
                      at(textView("e2", {{"tab-group", "main.edit"}}), 200, 20, 50, 20)})});
    // A title wins over paragraphs given as children.
    EXPECT_EQ(texts(tv("ui.w.titled")), "Title");
    EXPECT_EQ(texts(tv("ui.w.manual")), "first|second");
    EXPECT_EQ(texts(tv("ui.w.sourced")), "one|two");
    EXPECT_EQ(tv("ui.w.sourced")->sourceValues.get(1).toUtf8(), "two"); // the list's shown values
    // The "1" counts entries from zero and so picks "two"; it is not matched against the 1 in
    // "one;1".
    EXPECT_EQ(texts(tv("ui.w.single")), "two");
    // A source that cannot be found leaves the view with its own paragraphs, and loading does not
    // fail for it.
    EXPECT_EQ(texts(tv("ui.w.lost")), "fallback");
    // Three lines have two gaps between them: 2 * 10 + 3 * 13 gives 59. The spacing after the last
    // line is not counted.
    EXPECT_EQ(tv("ui.w.count")->maxTextHeight, 2 * 10 + 3 * 13);
    // Three whole lines as they are laid out, each 2 pixels taller.
    EXPECT_EQ(tv("ui.w.taller")->maxTextHeight, 2 * 10 + 3 * (13 + 2));
    // The view was not made selectable, so the index 2 from the document is not taken although a
    // third paragraph exists.
    EXPECT_EQ(tv("ui.w.unselectable")->wrapper->selectedParagraph, -1);

    // The list follows its source.
    auto* list = dynamic_cast<CValueList*>(object("ui.w.values"));
    CStringArray fresh;
    fresh.append(CString("three;3"));
    ASSERT_TRUE(take(list->setValues(fresh)).empty());
    EXPECT_EQ(texts(tv("ui.w.sourced")), "three");

    // Both members joined the group's list below the root view; a released
    // member leaves it.
    auto* group = dynamic_cast<CValueList*>(object("ui.w.tab-group-value-list-main--edit"));
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->values.getCount(), 2);
    EXPECT_EQ(group->values.get(0).toUtf8(), "ui.w.e1");
    EXPECT_EQ(group->texts.get(1).toUtf8(), "ui.w.e2");
    // The member that stays moves up to index 0, so an index into the group's list must not be
    // kept across the release of a view.
    CObject::release(object("ui.w.e1"));
    ASSERT_EQ(group->values.getCount(), 1);
    EXPECT_EQ(group->values.get(0).toUtf8(), "ui.w.e2");
}

TEST_F(TextViewObjectTest, DynamicListsMarkUnavailableItemsAndEmptySourcesShowThePlaceholder)
{
    Node empty{"ui:value-list-manual", "empty", {}, {}};
    loadText({window("w", 300, 200,
                     {Node{"test:dynlist", "dyn", {}, {}}, empty,
                      at(textView("menu", {{"text-source", "^dyn"}, {"separator-char", ";"}, {"text-alignment", "left"},
                                           {"dynamic-list-parent-id", "-1"},
                                           {"active-paragraph-prefix", "> "}}),
                         0, 0, 100, 60),
                      at(textView("none", {{"text-source", "^empty"}, {"no-items-title", "<no items>"},
                                           {"allow-no-paragraphs", "true"}}),
                         0, 60, 100, 20)})});
    CTextView* menu = tv("ui.w.menu");
    EXPECT_EQ(texts(menu), "Alpha|Banks|~Gone");
    // The parent id -1 in the document is resolved through getSubListId, which gives list 0.
    EXPECT_EQ(menu->dynListId, 0);
    EXPECT_EQ(menu->wrapper->activeParagraph, 0);
    // "> Alpha" has 7 characters of 6 pixels, which makes the width of 42: the prefix of the
    // active paragraph is part of what is laid out. The first 23 characters of the description
    // hold just the place and size.
    EXPECT_EQ(describeLines(*menu->wrapper).substr(0, 23), "p0 y0 h13 x0 w42: 0/6 1"); // "> Alpha"
    ASSERT_NE(menu->dynListArrowImage, nullptr);
    // "Banks" opens a sub-list: the list is as wide as its widest row (42,
    // and 2 for the cursor) with the arrow and a gap of 4 beside it.
    EXPECT_EQ(menu->getAttrDouble("compact-width"), 42 + 2 + menu->dynListArrowImage->storedWidth + 4);
    CTextView* none = tv("ui.w.none");
    for (auto& l : log.lines) fprintf(stderr, "  %s\n", l.c_str());
    EXPECT_EQ(texts(none), "<no items>");
    // The placeholder is an ordinary paragraph in the wrapper, so this flag is what tells it from
    // a real item. The view is disabled with it, which keeps "<no items>" from being chosen.
    EXPECT_TRUE(none->isShowingNoItems);
    EXPECT_TRUE(none->isDisabled);
    // Items arrive: the view is enabled again.
    CStringArray items;
    items.append(CString("x"));
    // Setting the source's values reaches the view at once; no layout pass is needed before the
    // texts are compared.
    ASSERT_TRUE(take(dynamic_cast<CValueList*>(object("ui.w.empty"))->setValues(items)).empty());
    EXPECT_EQ(texts(none), "x");
    EXPECT_FALSE(none->isShowingNoItems);
    EXPECT_FALSE(none->isDisabled);
}

TEST_F(TextViewObjectTest, ContentSizeScrollingAndHeightFollowingTheText)
{
    loadText({window("w", 300, 300,
                     {at(textView("label", {{"title", "abcde"}}), 0, 0, 100, 20),
                      at(textView("ro", {{"title", "abcde"}, {"is-read-only", "true"}}), 0, 20, 100, 20),
                      at(textView("wrapped", {{"title", "aaaa bbbb cccc"}, {"is-text-wrapped", "true"},
                                              {"text-alignment", "left"}}),
                         0, 40, 50, 20),
                      at(textView("list", {{"is-scrollable", "true"}, {"line-height-modifier", "7"}}), 100, 0, 100,
                         250),
                      at(textView("grow", {{"title", "x"}, {"max-text-height", "40"}}), 200, 0, 100, 20)})});
    // Editable text leaves room for the cursor.
    EXPECT_EQ(tv("ui.w.label")->getAttrDouble("compact-width"), 32);
    EXPECT_EQ(tv("ui.w.ro")->getAttrDouble("compact-width"), 30);
    EXPECT_EQ(tv("ui.w.label")->getAttrDouble("compact-height"), 13);
    // Wrapped text measures its height at its width and writes no width.
    CTextView* wrapped = tv("ui.w.wrapped");
    EXPECT_FALSE(wrapped->hasAttr("compact-width"));
    // "aaaa bbbb" would need 9 * 6 = 54 pixels and the view has 50, so each word gets its own
    // line: 3 * 13 is 39.
    EXPECT_EQ(wrapped->getAttrDouble("compact-height"), 39);

    // 50 lines of 20 pixels in a view 250 high: a quarter shows; an offset
    // beyond the end is pulled back.
    CTextView* list = tv("ui.w.list");
    list->wrapper->clear();
    for (int i = 0; i < 50; ++i)
        list->wrapper->addParagraph(CString("item"));
    // The offset is a fraction of the content's height. The content is 50 * 20 = 1000 pixels and
    // the view shows 250, so the ratio is 0.25 and the largest offset is 1 - 0.25 = 0.75; the 0.9
    // set here is pulled back to that.
    ASSERT_TRUE(take(list->setAttr("offset-y", "0.9", true)).empty());
    ASSERT_TRUE(take(list->updateContentSize()).empty());
    EXPECT_DOUBLE_EQ(list->getAttrDouble("ratio-y"), 0.25);
    EXPECT_DOUBLE_EQ(list->getAttrDouble("offset-y"), 0.75);
    // A view that does not scroll gets no ratio, so a missing attribute is not the same as a ratio
    // of 1.
    EXPECT_FALSE(tv("ui.w.label")->hasAttr("ratio-y"));

    // The height follows the text up to the limit.
    CTextView* grow = tv("ui.w.grow");
    // In the first two rows the height is 13 plus the modifier plus 0.3, and at 35 it is the limit
    // of 40. The last two rows lie on either side of the point where the limit takes over.
    struct {
        double modifier;
        double height;
    } heights[] = {{7, 20.3}, {34.9, 48.2}, {35, 40}};
    for (auto& h : heights) {
        ASSERT_TRUE(take(grow->setAttr("line-height-modifier", CString::fromDouble(h.modifier, 1), true)).empty());
        ASSERT_TRUE(take(grow->setAttr("max-text-height", "40", true)).empty()); // asks for the notification
        // The new height is written during this pass, so it must come between setting the
        // attributes and reading the height.
        update("ui.w");
        EXPECT_NEAR(grow->getAttrDouble("height"), h.height, 1e-9) << h.modifier;
    }
}

TEST_F(TextViewObjectTest, ClickResultsTravelThroughATwoLevelCascade)
{
    loadText({keyWindow("w", 300, 200,
                        {Node{"test:dynlist", "dyn", {}, {}},
                         at(Node{"test:result-view", "opener", {}, {}}, 0, 0, 100, 20)})});
    CView* opener = view("ui.w.opener");
    CEventParams p;
    // The popup is asked for with the template's name and a text source given by its full path,
    // since the list will be looked up from inside the popup's own tree.
    p.at("popup-tag").setString("ui:window-app-popup-list");
    p.at("popup-text-source").setString("ui.w.dyn");
    ASSERT_TRUE(take(opener->runEvent("popup-toggle", p)).empty());
    // A popup is a child of its opener and is numbered, so the path to its list shows the whole
    // chain: opener, popup-1, list.
    CTextView* first = tv("ui.w.opener.popup-1.list");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(texts(first), "Alpha|Banks|~Gone");
    received.clear();

    // The unavailable item cannot be chosen.
    click(first, 10, 30);
    EXPECT_EQ(first->wrapper->selectedParagraph, -1);
    // "Banks" opens its sub-list and delivers nothing.
    click(first, 10, 18);
    EXPECT_EQ(first->wrapper->selectedParagraph, 1);
    // The sub-list opens as a popup of the first list, one level deeper in the path and with the
    // next number.
    CTextView* second = tv("ui.w.opener.popup-1.list.popup-2.list");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(texts(second), "One|Two");
    EXPECT_EQ(second->dynListId, 1);
    // The first opener is handed down to the second popup. Results are redirected to it, or "Two"
    // would be delivered to the first list, which is the direct opener.
    EXPECT_EQ(object("ui.w.opener.popup-1.list.popup-2")->getAttrString("original-opener").toUtf8(), "ui.w.opener");
    for (const std::string& r : received)
        EXPECT_EQ(r.find("popup-result"), std::string::npos) << r;
    // "Two" of the sub-list reaches the first opener with its list, index,
    // text and properties.
    received.clear();
    // Index 1 counts within the sub-list and list-id 1 says which list that is. The value b1 comes
    // from the item's properties, which are asked for with the item's own index.
    click(second, 10, 18);
    EXPECT_TRUE(contains(received, "ui.w.opener popup-result bank=b1 index=1 list-id=1 text=Two"));
    // A click on the selected item closes the list's window.
    received.clear();
    // The same row is clicked again, and the popup template has
    // "is-selected-paragraph-click-cancels" set: the window is asked to close, and the choice is
    // not reported a second time.
    click(second, 10, 18);
    EXPECT_TRUE(contains(received, "ui.w.opener.popup-1.list.popup-2.window close-window"));
    EXPECT_FALSE(contains(received, "ui.w.opener popup-result bank=b1 index=1 list-id=1 text=Two"));
    // A direct choice in the first list hands over the whole item text.
    received.clear();
    // The first list is still open beneath the second, so it can be clicked directly. Item 0 leads
    // to no sub-list, and its result goes straight to the opener.
    click(first, 10, 5);
    EXPECT_TRUE(contains(received, "ui.w.opener popup-result bank=b0 index=0 list-id=0 text=Alpha"));
}

TEST_F(TextViewObjectTest, EditFieldCommitsRevertsAndMovesThroughItsTabGroup)
{
    // Builds a field of the group "main.edit". The extra attributes are appended to the common
    // ones, so "is-accept-enter" or "is-disabled" can be given for a single field.
    auto field = [](const std::string& name, int y, std::vector<std::pair<std::string, std::string>> more) {
        std::vector<std::pair<std::string, std::string>> a = {{"is-focusable", "true"}, {"tab-group", "main.edit"},
                                                              {"text-alignment", "left"}};
        for (auto& m : more)
            a.push_back(m);
        return at(textView(name, a), 0, y, 100, 20);
    };
    loadText({keyWindow("w", 200, 200,
                        {field("one", 0, {{"title", "first"}, {"is-accept-enter", "true"}}),
                         field("two", 20, {{"title", "second"}, {"is-disabled", "true"}}),
                         field("three", 40, {{"title", "third"}}),
                         at(textView("solo", {{"is-focusable", "true"}, {"tab-group", "alone"}, {"title", "s"}}), 0,
                            60, 100, 20)})});
    auto* w = dynamic_cast<CKeyWindow*>(object("ui.w.window"));
    CTextView* one = tv("ui.w.one");
    // Tab skips the disabled member, forwards and backwards.
    ASSERT_TRUE(take(w->moveFocus("ui.w.one", true)).empty());
    // The field does not move the focus itself but asks the window, which carries it out at once;
    // that is why the new name can be read right after the key. "two" is disabled, so the next
    // member after "one" is "three".
    key(one, kKeyTab);
    EXPECT_EQ(w->focused, "ui.w.three");
    ASSERT_TRUE(take(w->moveFocus("ui.w.one", true)).empty());
    // Shift reverses the direction. "one" is the first member, so the search wraps round to the
    // end of the group and finds "three" there.
    key(one, kKeyTab, false, true);
    EXPECT_EQ(w->focused, "ui.w.three");
    ASSERT_TRUE(take(w->moveFocus("ui.w.solo", true)).empty());
    key(tv("ui.w.solo"), kKeyTab);
    // A group with a single member leads back to that member, so the search for the next field
    // ends and the focus stays.
    EXPECT_EQ(w->focused, "ui.w.solo");

    // Focus by Tab selects everything; typing replaces it; Enter commits.
    ASSERT_TRUE(take(w->moveFocus("ui.w.one", true)).empty());
    received.clear();
    // Focus with "is-tab" selected the text "first", so the first letter typed replaces all of it.
    type(one, "new");
    key(one, kKeyEnter);
    EXPECT_EQ(w->focused, "");
    EXPECT_EQ(texts(one), "new");
    EXPECT_FALSE(one->isEditing);
    // Escape reverts to the text held at the focus.
    ASSERT_TRUE(take(w->moveFocus("ui.w.three", false)).empty());
    CTextView* three = tv("ui.w.three");
    three->wrapper->placeAtIndex(0, 5, three->wrapper->cursor, false, true, false);
    type(three, "XY");
    EXPECT_EQ(texts(three), "thirdXY");
    // The view has to keep the text it held when it got the focus, as Escape both restores that
    // text and gives the focus up.
    key(three, kKeyEscape);
    EXPECT_EQ(w->focused, "");
    EXPECT_EQ(texts(three), "third");
}

TEST_F(TextViewObjectTest, TemporaryEditBoxRenamesAParagraphInPlace)
{
    loadText({keyWindow("w", 200, 100,
                        {at(textView("label", {{"title", "Name"}, {"is-read-only", "true"},
                                               {"is-editbox-on-dblclick", "true"},
                                               {"editbox-popup-tag", "tpl-editbox"},
                                               {"editbox-empty-value", " Untitled "}}),
                            0, 0, 100, 20)})});
    CTextView* label = tv("ui.w.label");
    auto* w = dynamic_cast<CKeyWindow*>(object("ui.w.window"));
    // One round of renaming: the double click asks for the box, the layout pass makes it and gives
    // it the focus, and then the given function types into it. The messages posted meanwhile are
    // run at the end, before the caller looks at the label.
    auto rename = [&](std::function<void(CTextView*)> edit) {
        click(label, 5, 5, true);
        update("ui.w");
        // The box is looked up anew in each round, since the field of an earlier round is not to
        // be used again.
        CTextView* field = tv("ui.w.label.temp-editbox.readout");
        EXPECT_NE(field, nullptr);
        if (!field)
            return;
        EXPECT_EQ(w->focused, "ui.w.label.temp-editbox.readout");
        EXPECT_EQ(label->editedParagraph, 0);
        edit(field);
        pumpPlatformMessages();
    };
    received.clear();
    rename([&](CTextView* field) {
        // The box opens with the old name selected, so typing replaces "Name" and adds nothing to
        // it.
        type(field, "Bass");
        key(field, kKeyEnter);
    });
    EXPECT_EQ(texts(label), "Bass");
    // After a round the label holds no trace of the box: no edited paragraph and no box name.
    // Another rename starts from the same state as the first.
    EXPECT_EQ(label->editedParagraph, -1);
    EXPECT_TRUE(label->editBoxName.isEmpty());
    // Escape leaves the paragraph as it was.
    rename([&](CTextView* field) {
        type(field, "Drums");
        // The box's own text is dropped and the label's paragraph is not written, so "Bass" from
        // the round before stays.
        key(field, kKeyEscape);
    });
    EXPECT_EQ(texts(label), "Bass");
    // Blanks only: the empty value, trimmed.
    rename([&](CTextView* field) {
        // The typed text is blank once trimmed, so "editbox-empty-value" stands in for it. That
        // value is trimmed as well: " Untitled " arrives without its outer blanks.
        type(field, "  ");
        key(field, kKeyEnter);
    });
    EXPECT_EQ(texts(label), "Untitled");
}

TEST_F(TextViewObjectTest, OnScreenKeyboardTypesWithCaps)
{
    loadText({keyWindow("w", 200, 100,
                        {Node{"core:object", "caps", {{"is-active", "false"}}, {}},
                         at(textView("field", {{"is-focusable", "true"}, {"title", "x"}, {"is-accept-enter", "true"},
                                               {"text-alignment", "left"}}),
                            0, 0, 100, 20)})});
    auto* w = dynamic_cast<CKeyWindow*>(object("ui.w.window"));
    CTextView* field = tv("ui.w.field");
    ASSERT_TRUE(take(w->moveFocus("ui.w.field", true)).empty());
    // Sends a key of the on-screen keyboard by its label. The caps state is not kept in the field:
    // the event names the button object whose "is-active" holds it.
    auto press = [&](const char* k, bool withCaps = true) {
        std::vector<std::pair<const char*, std::string>> p = {{"key", k}};
        if (withCaps)
            p.push_back({"caps-button", "ui.w.caps"});
        Lines err = run(field, "virtual-keyboard-press", p);
        EXPECT_TRUE(err.empty()) << err[0];
    };
    // Keys are labelled in capitals, so with caps off "Q" types "q". Focus by Tab had selected the
    // "x", which this first letter replaces.
    press("Q");
    press("CAPS");
    EXPECT_TRUE(object("ui.w.caps")->getAttrBool("is-active"));
    // The same label now types a capital, because the CAPS key before it switched the button
    // object on. The next CAPS switches it off again.
    press("Q");
    press("CAPS");
    // No caps button is named in this event, which counts as caps off: "K" types "k".
    press("K", false); // the small keyboards have no caps button
    press("7");
    // "Bkspace" takes away the 7 typed just before, which is why no digit is left in "qQk".
    press("Bkspace");
    EXPECT_EQ(texts(field), "qQk");
    // "OK" ends the editing as the Enter key does, and the focus is given up.
    press("OK");
    EXPECT_EQ(w->focused, "");
}

TEST_F(TextViewObjectTest, CopyPasteCommandsAndTheBlurReport)
{
    loadText({keyWindow("w", 200, 100,
                        {at(textView("ro", {{"title", "read[BR]only"}, {"is-read-only", "true"}}), 0, 0, 100, 40),
                         at(textView("field", {{"is-focusable", "true"}, {"is-password", "true"}}, {para("a"), para("b"),
                                                                                                   para("c")}),
                            0, 40, 100, 40)})});
    // The copied text keeps its tags, so the "[BR]" reaches the clipboard as written and not as a
    // line break. A read-only view can be copied from.
    ASSERT_TRUE(run(tv("ui.w.ro"), "copy").empty());
    CString clip;
    getClipboardText(clip);
    EXPECT_EQ(clip.toUtf8(), "read[BR]only");
    setClipboardText(CString("x"));
    CTextView* field = tv("ui.w.field");
    // The command replaces the view's whole content, so the three paragraphs become a single "x".
    // The field does not have the focus here and needs none.
    ASSERT_TRUE(run(field, "paste").empty());
    EXPECT_EQ(texts(field), "x");
    // A password is never copied.
    setClipboardText(CString("keep"));
    ASSERT_TRUE(run(field, "copy").empty());
    getClipboardText(clip);
    EXPECT_EQ(clip.toUtf8(), "keep");
    // Losing the focus reports the text.
    auto* w = dynamic_cast<CKeyWindow*>(object("ui.w.window"));
    ASSERT_TRUE(take(w->moveFocus("ui.w.field", true)).empty());
    EXPECT_TRUE(field->isEditing);
    // An empty name blurs the field without focusing another one, and editing must end with the
    // blur alone.
    ASSERT_TRUE(take(w->moveFocus("", false)).empty());
    EXPECT_FALSE(field->isEditing);
}

// A clipboard that another program owns and answers later, as the desktop's
// does: a paste asks, and the test answers each ask when it likes (posts
// the answer to the asker's window, as the clipboard's thread does once
// the owner's answer has come).
class LaterClipboard : public ClipboardBackend {
public:
    // What an asker leaves behind: the ticket that names its request, and the window and message
    // with which it wants to be told. The limit is how much text it is willing to take.
    struct Asked {
        ClipboardTicket ticket;
        PlatformWindow window;
        uint32_t message;
        size_t maxUnits;
    };
    // Puts itself in place of the current clipboard and puts that one back when it is destroyed.
    // Two of these must end in the reverse order of their start, or the wrong backend would be
    // restored.
    LaterClipboard() : before(&clipboardBackend()) { setClipboardBackend(this); }
    ~LaterClipboard() override { setClipboardBackend(before); }
    // A direct read fails, so text can reach a view only through an ask and its answer.
    bool getText(std::u16string&) override { return false; }
    bool setText(const std::u16string&) override { return true; }
    void clear() override {}
    Ask askText(std::u16string&, PlatformWindow window, uint32_t message, ClipboardTicket& ticket,
                size_t maxUnits) override
    {
        // Tickets start at 1 and go up by one, so ask number i has ticket i + 1 and no ticket is
        // 0.
        ticket = asked.size() + 1;
        asked.push_back(Asked{ticket, window, message, maxUnits});
        return Ask::Later;
    }
    // An answer can be taken once: the text is removed as it is handed over. False means that the
    // ticket has no text, which is how a view learns that its ask came to nothing.
    bool takeAnswer(ClipboardTicket ticket, std::u16string& out) override
    {
        auto it = texts.find(ticket);
        if (it == texts.end())
            return false;
        out = it->second;
        texts.erase(it);
        return true;
    }
    // Only notes the ticket. A text that is answered later can still be posted for it, so a test
    // can check that the view itself disregards it.
    void forgetAsk(ClipboardTicket ticket) override { forgotten.push_back(ticket); }
    // Answers ask number `index` with a text (none: without one), and pumps;
    // false when the answer found no window to go to.
    bool answer(size_t index, const char16_t* text)
    {
        if (index >= asked.size())
            return false;
        // A null text stores nothing but the message is still posted: the asker is told, asks for
        // its answer and gets none.
        if (text)
            texts[asked[index].ticket] = text;
        // Posting gives 0 on success. It fails when the asker's window is gone, and answer()
        // reports that as false; the pump then still runs whatever else waits.
        const bool posted = postPlatformMessage(asked[index].window, asked[index].message,
                                                (uintptr_t)asked[index].ticket, 0) == 0;
        pumpPlatformMessages();
        return posted;
    }
    std::vector<Asked> asked;
    std::vector<ClipboardTicket> forgotten;

private:
    ClipboardBackend* before;
    std::map<ClipboardTicket, std::u16string> texts;
};

// Pastes whose text another program sends later. Ctrl+V changes nothing
// until the answer comes, which then goes in at the caret as it stands (the
// user moved it meanwhile); a paste that gets no text leaves the name as it
// was, selection and all (it once erased the selection first). A paste at
// the caret still waiting when the focus leaves is dropped. The "paste"
// command's text replaces the whole text once it comes; a view that goes
// with a paste waiting drops it, and its answer finds no window.
TEST_F(TextViewObjectTest, PastesAnsweredLaterGoInAsTheTextThenStandsAndNoTextErasesNothing)
{
    loadText({keyWindow("w", 200, 100,
                        {at(textView("field", {{"is-focusable", "true"}, {"is-select-all-on-focus", "true"}},
                                     {para("name")}),
                            0, 0, 100, 20),
                         at(textView("ro", {{"title", "1.00k"}, {"is-read-only", "true"}}), 0, 40, 100, 20)})});
    // Made after the window is loaded and destroyed when the test's body ends, so the earlier
    // clipboard is back in place before the fixture cleans up.
    LaterClipboard clipboard;
    CTextView* field = tv("ui.w.field");
    auto* w = dynamic_cast<CKeyWindow*>(object("ui.w.window"));
    ASSERT_TRUE(take(w->moveFocus("ui.w.field", true)).empty());
    ASSERT_FALSE(field->wrapper->isSelectionEmpty());

    // The key press returns with the ask merely noted. The old text and its selection must both be
    // untouched here, since it is not yet known whether a text will come.
    key(field, kKeyPaste, true);
    ASSERT_EQ(clipboard.asked.size(), 1u);
    EXPECT_EQ(texts(field), "name");
    EXPECT_FALSE(field->wrapper->isSelectionEmpty());
    ASSERT_TRUE(clipboard.answer(0, nullptr));
    EXPECT_EQ(texts(field), "name");
    EXPECT_FALSE(field->wrapper->isSelectionEmpty()) << "a paste without text took the selection away";

    key(field, kKeyPaste, true);
    // End drops the selection and puts the caret behind "name" while the paste is waiting. The
    // answer is inserted at index 4, and two characters more make the caret's index 6.
    key(field, kKeyEnd);
    ASSERT_TRUE(clipboard.answer(1, u"XY"));
    EXPECT_EQ(texts(field), "nameXY");
    EXPECT_EQ(field->wrapper->cursor.index, 6);

    key(field, kKeyPaste, true);
    ASSERT_TRUE(take(w->moveFocus("", false)).empty());
    // The third ask has index 2. Leaving the field gives its ticket back, and that is the one
    // ticket in the list, so the two pastes that were answered were not given back.
    EXPECT_EQ(clipboard.forgotten, std::vector<ClipboardTicket>{clipboard.asked[2].ticket});
    // The text is offered all the same. The result of answer() is left open, as what counts is
    // that the field does not change.
    clipboard.answer(2, u"late");
    EXPECT_EQ(texts(field), "nameXY");

    CTextView* ro = tv("ui.w.ro");
    // The command works on a read-only view, where typing would not. The old text stays in place
    // until the answer comes.
    ASSERT_TRUE(run(ro, "paste").empty());
    EXPECT_EQ(texts(ro), "1.00k");
    ASSERT_TRUE(clipboard.answer(3, u"2.50k"));
    EXPECT_EQ(texts(ro), "2.50k");

    ASSERT_TRUE(run(ro, "paste").empty());
    // Kept before the release, because the view takes the ticket with it. The view must give back
    // a waiting ask as it goes, and the window that was to be told goes too, so the answer below
    // finds none.
    const ClipboardTicket waiting = clipboard.asked.back().ticket;
    CObject::release(ro);
    EXPECT_EQ(clipboard.forgotten.back(), waiting);
    EXPECT_FALSE(clipboard.answer(4, u"gone"));
}

// A paste asks for no more of the clipboard's text than the field can hold,
// and a margin for the characters it refuses: a read-out of seven characters
// no more than some thousands, a field without a limit no more than a
// bounded amount (a text of megabytes was read whole).
TEST_F(TextViewObjectTest, APasteAsksForNoMoreThanTheFieldHolds)
{
    loadText({keyWindow("w", 200, 100,
                        {at(textView("ro",
                                     {{"title", "1.00k"}, {"is-read-only", "true"}, {"max-paragraph-length", "7"}}),
                            0, 0, 100, 20),
                         at(textView("any", {{"title", "text"}, {"is-read-only", "true"}}), 0, 40, 100, 20)})});
    LaterClipboard clipboard;
    ASSERT_TRUE(run(tv("ui.w.ro"), "paste").empty());
    ASSERT_TRUE(run(tv("ui.w.any"), "paste").empty());
    ASSERT_EQ(clipboard.asked.size(), 2u);
    // The lower bound matters as much as the upper: an ask for fewer than 7 units could cut a text
    // that fits. The margin above it leaves room for characters that are dropped from the text. No
    // answer is given in this test, as just the size of the asks is looked at.
    EXPECT_GE(clipboard.asked[0].maxUnits, 7u);
    EXPECT_LE(clipboard.asked[0].maxUnits, 7u + 4096u);
    // A field without a limit still asks for at most 1 << 20 units, which is 1048576.
    EXPECT_LE(clipboard.asked[1].maxUnits, (size_t)1 << 20);
}

TEST_F(TextViewObjectTest, AutoScrollingGroupLabel)
{
    // An arrow is an invisible view whose state "show" sets its opacity to 1. The label can show
    // or hide it by the state alone and needs to know nothing about its look.
    auto arrow = [](const char* name, const char* placement) {
        return Node{"ui:view",
                    name,
                    {{"placement", placement}, {"width", "10"}, {"height", "full"}, {"opacity", "0"}},
                    {Node{"ui:view-state", "show", {{"state-name", "show"}, {"state-attrs", "opacity"}, {"opacity", "1"}},
                          {}}}};
    };
    Node labels{"ui:value-list-manual", "audio-routing-labels", {}, {para("L[SUP]A[/SUP]"), para("R[SUP]B[/SUP]")}};
    Node label{"ui:group-label",
               "label",
               {{"font-name", "shared::font.mono"}, {"audio-routing-labels", ".audio-routing-labels"},
                {"timer-tag", "core:timer"}, {"is-read-only", "true"}, {"text-alignment", "left"},
                {"placement", "overlay"}, {"width", "100"}, {"height", "20"}},
               {labels, arrow("auto-scroll-arrow-left", "left"), arrow("auto-scroll-arrow-right", "right")}};
    // The same label with an empty list of channels. It must show a text of its own, since joining
    // no entries would leave it blank.
    Node empty{"ui:group-label",
               "empty",
               {{"font-name", "shared::font.mono"}, {"audio-routing-labels", ".audio-routing-labels"},
                {"timer-tag", "core:timer"}, {"placement", "overlay"}, {"outer-border", "T30"}, {"width", "200"},
                {"height", "20"}},
               {Node{"ui:value-list-manual", "audio-routing-labels", {}, {}},
                arrow("auto-scroll-arrow-left", "left"), arrow("auto-scroll-arrow-right", "right")}};
    loadText({window("w", 300, 100, {label, empty})});
    auto* g = view<CGroupLabel>("ui.w.label");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->getAttrString("title").toUtf8(), "L[SUP]A[/SUP], R[SUP]B[/SUP]");
    EXPECT_EQ(view<CGroupLabel>("ui.w.empty")->getAttrString("title").toUtf8(), "No active channels");

    // Text narrower than the view: nothing slides, no arrow.
    EXPECT_EQ(g->overflow, 0);
    EXPECT_FALSE(g->isLeftArrowShown || g->isRightArrowShown);
    // A long title overflows by 32: resting at the right edge shows its end.
    ASSERT_TRUE(take(g->setAttrTextNow("title", CString("aaaaaaaaaaaaaaaaaaaaaa"))).empty()); // 132 pixels
    update("ui.w");
    EXPECT_EQ(g->overflow, 32);
    ASSERT_TRUE(run(g, "mouse-enter").empty());
    // The timer exists only while there is something to slide: it is made when the pointer enters,
    // and taken away again once the text is back at rest.
    ASSERT_NE(g->timer, nullptr);
    // x 100 is the right edge of the view, so the slide aims at the end of the text. The timer's
    // event is run by hand, 200 times, which is enough for the text to come to rest.
    ASSERT_TRUE(run(g, "mouse-move", {{"x", "100"}, {"y", "5"}}).empty());
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(run(g, "auto-scroll-timer").empty());
    EXPECT_NEAR(g->textOffsetX, -32, 1e-9);
    EXPECT_TRUE(g->isLeftArrowShown);
    EXPECT_FALSE(g->isRightArrowShown);
    // Halfway: both arrows, the text clipped between them.
    g->position = 0.5;
    g->target = 0.5;
    ASSERT_TRUE(take(g->tick()).empty());
    EXPECT_NEAR(g->textOffsetX, -0.5 * 32, 1e-9);
    EXPECT_TRUE(g->isLeftArrowShown && g->isRightArrowShown);
    EXPECT_EQ(g->clipRegions[g->textClipSlot]->requested.width, 100 - 23);
    // Leaving: the text slides back and the timer goes.
    ASSERT_TRUE(run(g, "mouse-exit").empty());
    // The loop stops as soon as the timer is gone, so the number of steps the way back takes is
    // not fixed; 200 is just a bound for a slide that does not end.
    for (int i = 0; i < 200 && g->timer; ++i)
        ASSERT_TRUE(run(g, "auto-scroll-timer").empty());
    EXPECT_EQ(g->timer, nullptr);
    EXPECT_FALSE(g->isLeftArrowShown);
    // At rest the text stands at its start, so its hidden part lies to the right and the right
    // arrow stays shown even without the pointer.
    EXPECT_TRUE(g->isRightArrowShown);
    EXPECT_NEAR(g->textOffsetX, 0, 1e-9);
}

TEST_F(TextViewObjectTest, ListAndEditFieldRenderMatchTheGoldenImages)
{
    // A list with its selection, the hovered item, an unavailable item, an
    // inline image in the colours of its style and the arrow of an item that
    // opens a sub-list; an edit field with a selection and the cursor; at
    // the interface scales 1.0 and 1.25.
    for (double scale : {1.0, 1.25}) {
        // Fonts and images are made for one scale, so the shared ones are built anew before the
        // window is loaded and measures its text.
        remakeSharedObjects(scale);
        loadText({window("w", 240, 100,
                         {Node{"test:dynlist", "dyn", {{"with-icon", "true"}}, {}},
                          at(textView("list", {{"text-source", "^dyn"}, {"separator-char", ";"},
                                               {"text-alignment", "left"}, {"inner-border", "L4"},
                                               {"is-paragraph-hoverable", "true"}, {"is-paragraph-selectable", "true"},
                                               {"is-read-only", "true"}, {"paragraph-hover-color", "/HoverBack"},
                                               {"paragraph-select-color", "/Select"},
                                               {"paragraph-select-text-color", "/SelectText"},
                                               {"selected-paragraph", "0"}}),
                             8, 8, 100, 80),
                          at(textView("field", {{"title", "edit me"}, {"text-alignment", "left"}}), 120, 8, 100, 20)})});
        CTextView* list = tv("ui.w.list");
        CTextView* field = tv("ui.w.field");
        ASSERT_NE(list, nullptr);
        // Paragraph 3 is the row with the inline image, which the "with-icon" attribute adds. Two
        // pixels below its top is inside the row, so it is drawn as hovered.
        list->wrapper->trackPointer(20, list->wrapper->getParagraph(3).y + 2, false);
        // The field: "edit" selected, the cursor after it.
        CTextWrapper* w = field->wrapper;
        // The cursor goes behind the fourth character and the anchor to the start, which selects
        // "edit". The field has no focus here, so the selection and the visible cursor are set up
        // by hand, and the picture does not depend on the blinking.
        w->placeAtIndex(0, 4, w->cursor, false, true, false);
        w->placeAtIndex(0, 0, w->selectionAnchor, false, false, false);
        w->selectionEnd = w->cursor;
        w->isCursorShown = true;
        // The rectangles come first and the clip regions after them, so that both views are drawn
        // from the state just set.
        w->updateSelectionRects();
        field->updateClipRegions();
        list->updateClipRegions();
        CLinearBitmap image;
        renderViews(view("ui.w"), image, scale == 1.0 ? 1 : 2);
        std::string name = scale == 1.0 ? "TextViewRender-1.00" : "TextViewRender-1.25";
        writeBitmapPngFile(image, CString(rendersPath(name + ".png").c_str()));
        // The text description is what decides; the picture written before it is there to be
        // looked at when the comparison fails.
        expectGoldenText(describeImage(image), name + ".txt");
        // The whole tree goes at the end of a round, so the next scale can load its objects under
        // the same names.
        CObject::release(object("ui"));
    }
}

TEST_F(TextViewObjectTest, ShippedLookAtTwoScalesInTwoSchemes)
{
    // Not compared: the shipped fonts follow the typeface the build found.
    // The pictures go to the build folder for a look.
    resourceMap.registerDirectory(embeddedResources);
    // Finds an embedded file by its full name as text, and gives null when there is none. The
    // table ends at the first entry without data.
    auto blob = [](const std::string& name) -> const unsigned char* {
        for (const EmbeddedResourceEntry* e = embeddedResources; e->blob; ++e)
            if (name == e->name)
                return e->blob;
        return nullptr;
    };
    for (const char* scheme : {"Default", "Blue"}) {
        for (double scale : {1.0, 1.25}) {
            UIScale = scale;
            // The scheme's palette is registered under the name that the test views already use,
            // so the same colour names give other colours in the second scheme.
            ASSERT_TRUE(resourceMap.registerResource(CString("ViewTestPalette"),
                                                     blob(std::string("../../../Gfx/Palettes/") + scheme + ".pal")));
            // The shared font and image objects are removed first, since new ones are added under
            // the same names in each of the four rounds and must be made at the round's scale.
            if (CObject* old = shared->findChild(CString("font")))
                CObject::release(old);
            if (CObject* old = shared->findChild(CString("is")))
                CObject::release(old);
            CObject* fonts = add(shared, "core:object", "font");
            CObject* base = add(fonts, "font", "base");
            for (auto [style, file] : {std::pair{"regular", "base"}, std::pair{"bold", "base_b"},
                                       std::pair{"superscript", "small"}}) {
                CObject* child = add(base, "core:object", style);
                child->setAttr("is-font-style", "true", true);
                ASSERT_TRUE(take(child->setAttr("file", CString(("../../../Gfx/Fonts/" + std::string(file) + ".fnt").c_str()),
                                                true))
                                .empty());
            }
            // The styles are children of the font, so it is set up after all three have been added
            // and have their files.
            ASSERT_TRUE(take(base->initChilds()).empty());
            CObject* is = add(shared, "core:object", "is");
            for (const char* set : {"button", "listoutline", "popup2", "editbox", "frame"}) {
                CObject* o = add(is, "imageset", set);
                ASSERT_TRUE(take(o->setAttr("file", CString(("../../../Gfx/Imagesets/" + std::string(set) + ".is").c_str()),
                                            true))
                                .empty());
            }
            // Swaps the test font for the shipped one. Just the attribute "font-name" is changed,
            // in a copy, so the nodes can be built by the same helper as in the other tests.
            auto shipped = [](Node n) {
                for (auto& a : n.attrs)
                    if (a.first == "font-name")
                        a.second = "shared::font.base";
                return n;
            };
            Node list = shipped(textView("list", {{"text-source", "^dyn"}, {"separator-char", ";"},
                                                   {"text-alignment", "left"}, {"inner-border", "LR6 TB3"},
                                                   {"is-paragraph-hoverable", "true"},
                                                   {"is-paragraph-selectable", "true"}, {"is-read-only", "true"},
                                                   {"text-color", "/PopupText"}, {"text-color1", "/TextDim"},
                                                   {"paragraph-hover-color", "/PopupMenuItem_Hover"},
                                                   {"paragraph-select-color", "/PopupMenuItem_Active"},
                                                   {"paragraph-select-text-color", "/PopupMenuItemText_Active"},
                                                   {"paragraph-spacing", "4"}, {"selected-paragraph", "0"},
                                                   {"active-paragraph-prefix", "[IMG=is.listoutline#Arrow:Action] "}}));
            Node label = shipped(textView("label", {{"title", "[B]Drive[/B] 4.5 dB  x[SUP]2[/SUP]  [C1]dim[/C1]"},
                                                    {"text-alignment", "left"}, {"is-read-only", "true"},
                                                    {"text-color", "/Text"}, {"text-color1", "/TextDim"}}));
            Node field = shipped(textView("field", {{"title", "Bass preset"}, {"text-alignment", "left"},
                                                    {"inner-border", "L4"}, {"text-color", "/EditBoxText"}}));
            auto frame = [](const char* name, const char* set, const char* color, int x, int y, int w, int h) {
                return at(Node{"ui:frame", name, {{"image-set", set}, {"has-borders", "true"}, {"color", color}}, {}}, x,
                          y, w, h);
            };
            // Each text lies inside its frame with 2 pixels left on every side: the list of 146 by
            // 100 in the popup of 150 by 104, and the field of 136 by 18 in the box of 140 by 22.
            loadText({window("w", 330, 150,
                             {frame("panel", "shared::is.frame", "Panel", 0, 0, 330, 150),
                              Node{"test:dynlist", "dyn", {{"with-icon", "true"}, {"icon", "Arrow"}}, {}},
                              frame("popup", "shared::is.popup2", "Popup", 10, 10, 150, 104), at(list, 12, 12, 146, 100),
                              at(label, 176, 16, 150, 20), frame("box", "shared::is.editbox", "EditBox", 176, 46, 140, 22),
                              at(field, 178, 48, 136, 18)},
                             {{"color", "Panel"}})});
            CTextView* l = tv("ui.w.list");
            ASSERT_NE(l, nullptr);
            // The top of the paragraph's first line is used here, not that of the paragraph, so
            // the spot is within the row's text whatever the spacing does.
            l->wrapper->trackPointer(20, l->wrapper->getParagraph(3).lines[0]->y + 2, false);
            CTextWrapper* w = tv("ui.w.field")->wrapper;
            w->placeAtIndex(0, 4, w->cursor, false, true, false);
            w->placeAtIndex(0, 0, w->selectionAnchor, false, false, false);
            w->selectionEnd = w->cursor;
            w->isCursorShown = true;
            w->updateSelectionRects();
            tv("ui.w.field")->updateClipRegions();
            l->updateClipRegions();
            CLinearBitmap image;
            renderViews(view("ui.w"), image, 1);
            std::string name = std::string("TextViewLook-") + scheme + (scale == 1.0 ? "-1.00" : "-1.25") + ".png";
            // Only the writing of the file is checked; nothing is compared with its content.
            EXPECT_TRUE(take(writeBitmapPngFile(image, CString(rendersPath(name).c_str()))).empty());
            CObject::release(object("ui"));
        }
    }
    // The scale is global, so it is put back for tests that run after this one.
    UIScale = 1.0;
}

TEST_F(TextViewObjectTest, RenamesAreAskedForAndASecondClickArmsTheTimer)
{
    loadText({keyWindow("w", 200, 100,
                        {Node{"test:target", "target", {}, {}},
                         at(textView("presets", {{"is-read-only", "true"}, {"is-paragraph-selectable", "true"},
                                                 {"is-paragraph-hoverable", "true"}, {"is-editbox-on-click", "true"},
                                                 {"timer-tag", "core:timer"}, {"editbox-popup-tag", "tpl-editbox"},
                                                 {"editbox-can-rename-event", "ping0"},
                                                 {"editbox-can-rename-target", "^target"}, {"inner-border", "L3"},
                                                 {"text-alignment", "left"}},
                                   {para("a"), para("b")}),
                            0, 0, 100, 40)})});
    CTextView* list = tv("ui.w.presets");
    click(list, 5, 18); // selects "b"
    EXPECT_EQ(list->wrapper->selectedParagraph, 1);
    // The first click changed the selection, and that alone must not start a rename; otherwise
    // every choice in the list would open the box.
    EXPECT_EQ(list->editBoxTimer, nullptr);
    click(list, 5, 18); // a second click arms the half-second timer
    ASSERT_NE(list->editBoxTimer, nullptr);
    // The wait leaves time for a double click. The test does not wait for it but runs the timer's
    // event itself.
    EXPECT_EQ(list->editBoxTimer->getAttrDouble("interval"), 0.5);
    received.clear();
    ASSERT_TRUE(run(list, "editbox-timer").empty());
    EXPECT_EQ(list->editBoxTimer, nullptr);
    // The timer's end leads to a question to the target, not to the box. As long as no answer
    // comes, no box is requested.
    EXPECT_EQ(received, Lines{"ui.w.target ping0"}); // asked, not yet opened
    EXPECT_FALSE(list->isEditBoxRequested);
    // The owner grants it: the box opens over the row at the next layout pass.
    ASSERT_TRUE(take(list->canRename(-1, false)).empty());
    update("ui.w");
    CObject* box = object("ui.w.presets.temp-editbox");
    ASSERT_NE(box, nullptr);
    // The box lies over the text of row 1: 3 pixels in for the inner border and 13 down for the
    // one row above it.
    EXPECT_EQ(box->getAttrString("outer-border").toUtf8(), "L3.0000 T13.0000");
    EXPECT_EQ(box->getAttrString("title").toUtf8(), "b");
    EXPECT_EQ(box->getAttrInt("z-index"), list->zIndex + 10000);
    EXPECT_EQ(box->getAttrString("temp-editbox-owner").toUtf8(), "ui.w.presets");
    EXPECT_EQ(list->editedParagraph, 1);

    // A click on the selected row arms the timer, and the owner selects
    // another row before it fires (the new row of an Add, whose own name
    // opens): the clicked row's rename is called off. It once opened on the
    // new row over the Add's own box, and the name typed there was lost.
    list->closeEditBox();
    click(list, 5, 18);
    ASSERT_NE(list->editBoxTimer, nullptr);
    // The selection moves from row 1 to row 0 while the timer runs. The event still comes, but row
    // 0 is not the row that was clicked.
    list->wrapper->selectParagraph(0);
    received.clear();
    ASSERT_TRUE(run(list, "editbox-timer").empty());
    EXPECT_EQ(list->editBoxTimer, nullptr);
    // The target is not even asked, so it cannot grant a rename for the wrong row.
    EXPECT_EQ(received, Lines{});
}

TEST_F(TextViewObjectTest, AutoClickOpensSubListsAndNewListsShowTheirSelection)
{
    std::vector<Node> items;
    for (int i = 0; i < 60; ++i)
        items.push_back(para("item " + std::to_string(i)));
    loadText({keyWindow("w", 300, 200,
                        {Node{"test:dynlist", "dyn", {}, {}},
                         at(textView("menu", {{"text-source", "^dyn"}, {"separator-char", ";"},
                                              {"is-paragraph-selectable", "true"}, {"is-read-only", "true"}}),
                            0, 0, 100, 60),
                         at(textView("long", {{"is-paragraph-selectable", "true"}, {"is-scrollable", "true"},
                                              {"line-height-modifier", "7"}, {"selected-paragraph", "40"}},
                                     items),
                            100, 0, 100, 100)})});
    // A resting pointer over "Banks" selects it and opens its sub-list.
    CTextView* menu = tv("ui.w.menu");
    // The event stands for a pointer that rests, so no press is sent. y 18 is in the second row,
    // which is "Banks".
    ASSERT_TRUE(run(menu, "auto-click", {{"x", "5"}, {"y", "18"}}).empty());
    EXPECT_EQ(menu->wrapper->selectedParagraph, 1);
    EXPECT_NE(object("ui.w.menu.popup-1"), nullptr);
    // 60 lines of 20 pixels: item 40 (800 to 820) comes to the middle of the
    // 100 pixels shown.
    CTextView* longList = tv("ui.w.long");
    // The middle of item 40 is at 810, and half of the view is 50, so the top of what is shown is
    // at 760. Divided by the content's 60 * 20 = 1200 pixels, that is about 0.633.
    EXPECT_NEAR(longList->getAttrDouble("offset-y"), ((800.0 + 820.0 - 100.0) / 2.0) / 1200.0, 1e-9);
}

TEST_F(TextViewObjectTest, ATabGroupListOfAnotherKindFailsTheSetUp)
{
    std::vector<Node> extra = textTemplates();
    extra.push_back(Node{"ui:view", "not-a-list", {}, {}, true});
    // Loaded with loadViews directly and not through loadText, because the error of the loading is
    // what the test is about.
    Lines err = take(loadViews({window("w", 100, 50,
                                       {at(textView("field", {{"tab-group", "g"}, {"value-list-manual-tag", "not-a-list"}}),
                                           0, 0, 50, 20)})},
                               extra));
    ASSERT_FALSE(err.empty());
    // The field names a plain view as the template for its group's list. An object of that kind
    // cannot hold the members, so the set-up of the field fails and the loading with it.
    EXPECT_EQ(err[0], "Unable to create tab group value list");
    EXPECT_EQ(err[1], "/libtmb/Sources/UI/CTextView( 58 ) // ui.w.field");
}

TEST_F(TextViewObjectTest, EditingOpensTheOnScreenKeyboardAndLeavingClosesIt)
{
    Node keyboard{"ui:view", "tpl-keyboard", {{"is-root-view", "true"}, {"width", "50"}, {"height", "20"}},
                  {Node{"test:key-window", "window", {}, {}}}, true};
    loadText({keyWindow("w", 200, 100,
                        {at(textView("field", {{"is-focusable", "true"}, {"title", "x"},
                                               {"is-virtual-keyboard-allowed", "true"},
                                               {"virtual-keyboard-tag", "tpl-keyboard"}}),
                            0, 0, 100, 20)})},
             {keyboard});
    // Turned on after loading, as loadText adds the setting as "false". The field reads it when it
    // gets the focus, so it has to be set before that.
    ASSERT_TRUE(take(object("ui.global-settings")->setAttr("show-virtual-keyboard", "true", true)).empty());
    auto* w = dynamic_cast<CKeyWindow*>(object("ui.w.window"));
    ASSERT_TRUE(take(w->moveFocus("ui.w.field", true)).empty());
    CTextView* field = tv("ui.w.field");
    // Focus only leaves a request. The popup itself is made in the layout pass, which also clears
    // the request, so a second pass does not open another one.
    EXPECT_TRUE(field->isVirtualKeyboardRequested);
    update("ui.w");
    EXPECT_FALSE(field->isVirtualKeyboardRequested);
    ASSERT_NE(object("ui.w.field.popup-1"), nullptr);
    // The window object keeps the name of the keyboard's own window, which is the object that has
    // to be told to close.
    EXPECT_EQ(w->getAttrString("last-virtual-keyboard").toUtf8(), "ui.w.field.popup-1.window");
    received.clear();
    ASSERT_TRUE(take(w->moveFocus("", false)).empty());
    // The blur sends the close command to the keyboard's window; the list was cleared before it,
    // so the command cannot stem from the opening.
    EXPECT_TRUE(contains(received, "ui.w.field.popup-1.window close-window"));
}
