// Control arrays bound to a live instance: items made from a template per
// title, count or fixed number, their values from a parameter through a
// list of item numbers, and the choices that write the parameter back.

#include "KnobTestSupport.h"

#include "UI/CParamBridge.h"
#include "UI/CValueList.h"
#include "UI/Controls/CControlArray.h"

#include <cmath>

using namespace tmb;
using namespace tmb::knobtest;
using tmbtest::Node;

namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

Node paragraph(const std::string& text)
{
    return {"ui:textview-p", "p", {}, {{"content", "content", {{"value", text}}, {}}}};
}

// The separator splits an item's text from its number, so with ";" the item "Two;2" has the text
// "Two" and the number 2. Lists of plain titles leave it empty.
Node manualList(const std::string& name, const std::vector<std::string>& items, const std::string& separator = "")
{
    Node n{"ui:value-list-manual", name, {{"separator-char", separator}}, {}};
    for (const std::string& s : items)
        n.kids.push_back(paragraph(s));
    return n;
}

// The item template: a view whose child "button" carries the state "error"
// and the item's index, as the editor document's templates do.
Node itemTemplate()
{
    Node button{"ui:view",
                "button",
                {{"placement", "full"}, {"width", "full"}, {"height", "full"}, {"object-index", "{/^ object-index}"}},
                {{"ui:view-state", "error", {{"state-name", "error"}, {"state-attrs", "draw-opacity"}, {"draw-opacity", "0.5"}}, {}}}};
    // The "object-state-path" leads to the child that receives the item's state. It has to match
    // the ".button" that hasError and choose look up.
    Node t{"ui:view", "t:item",
           {{"placement", "left"}, {"width", "30"}, {"height", "20"}, {"object-state-path", ".button"}},
           {button}};
    t.isTemplate = true;
    return t;
}

// The array makes its own child "dynlist-value-list" from this template, and the items name that
// child as their value list.
Node adapterTemplate()
{
    Node t{"ui:dynlist-value-list", "ui:dynlist-value-list", {{"value-list", ""}}, {}};
    t.isTemplate = true;
    return t;
}

// Its items answer a request to hide with the error "Refuses to hide.". They have no "button"
// child, so hasError reports false for them and choose cannot be used on them.
Node stubbornTemplate()
{
    Node t{"test:stubborn-view", "t:stubborn", {{"placement", "left"}, {"width", "30"}, {"height", "20"}}, {}};
    t.isTemplate = true;
    return t;
}

// An object can be made from this template, but it is not a view, so growth fails after the
// creation instead of at the template lookup.
Node notAViewTemplate()
{
    Node t{"core:object", "t:plain", {}, {}};
    t.isTemplate = true;
    return t;
}

Node controlArray(Attrs attrs, std::vector<Node> kids = {})
{
    // The given attributes win over these defaults, which is how a test can blank "object-tag" or
    // swap in another template. The name "arr" is fixed because load looks the array up as
    // "ui.w.arr".
    Attrs all = bindtest::withAttrs({{"placement", "overlay"}, {"width", "300"}, {"height", "20"},
                                     {"object-tag", "t:item"}, {"dynlist-value-list-tag", "ui:dynlist-value-list"},
                                     {"interface-client", "ui.interface-client"}},
                                    attrs);
    return Node{"ui:control-array", "arr", std::move(all), std::move(kids)};
}

class ControlArrayTest : public KnobTest {
protected:
    // May be called several times in one test; each call replaces arr, so item pointers taken
    // before it must not be used afterwards. A failed assertion in here leaves load but not the
    // calling test.
    void load(Node array, std::vector<Node> extra = {})
    {
        std::vector<Node> objects{itemTemplate(), adapterTemplate(), notAViewTemplate(), stubbornTemplate(),
                                  Node{"test:target", "probe", {}, {}}};
        for (Node& n : extra)
            objects.push_back(std::move(n));
        // The list of received events is shared between tests, so it is emptied before loading to
        // keep earlier entries out of the later checks.
        tmbtest::received.clear();
        loadKnobs({std::move(array)}, {}, objects);
        arr = at<CControlArray>("ui.w.arr");
        ASSERT_NE(arr, nullptr);
    }
    CView* item(int32_t i) { return arr->getObject(i); }
    std::string attr(int32_t i, const char* name)
    {
        CView* o = item(i);
        return o ? o->getAttrString(CString(name)).toUtf8() : "<none>";
    }
    // Item i must exist. A missing button gives false, the same as a button without the error
    // state.
    bool hasError(int32_t i)
    {
        auto* button = dynamic_cast<CView*>(item(i)->findObject(CString(".button")));
        return button && button->isStateSet(CString("error"));
    }
    double routing(int32_t element) { return audioValue("plugin.modMain.io-params.in-routing", 0, element); }
    // Changes the parameter through its bridge and not through the array, so the items have to
    // pick the new value up from the parameter.
    void setRouting(int32_t element, double value)
    {
        double row[4] = {value, 0, 0, 0};
        bridge("in-routing-bridge")->changeRow(0, element, row);
        deliver();
    }
    CError* run(CObject* o, const char* command, Attrs params)
    {
        CEventParams p;
        for (auto& [name, text] : params)
            p.at(CString(name.c_str())).setText(CString(text.c_str()));
        // The event's own result is kept and returned after deliver(), so callers check the error
        // and the settled state together. A null result means the command reported no error.
        CError* e = o->runEvent(CString(command), p);
        deliver();
        return e;
    }
    // The popup result an item's button hands to the array.
    CError* choose(int32_t i, int32_t index, bool combine = false)
    {
        // The array finds the element to write from the source's full name, so this must be the
        // path of the item's button. The index is a row of the value list, not the number stored
        // in the parameter.
        CString source = item(i)->findObject(CString(".button"))->getFullName();
        return run(arr, "popup-result",
                   {{"source", source.toUtf8()}, {"index", std::to_string(index)}, {"combine-changes", combine ? "1" : "0"}});
    }

    CControlArray* arr = nullptr;
};

// Items carry the numbers 5, 0 and 2 (in item order): the values parameter
// (the input routing, minimum 0, defaults 1, 2, 0, ...) shows element value v
// as the item whose number is v.
Node routingArray(Attrs extra = {})
{
    // The array's separator ":" differs from the ";" of the list. From "Five:x;5" the list takes
    // the number 5, and an item update later cuts "Five:x" down to "Five".
    Attrs attrs{{"object-count", "3"}, {"object-value-list", "ui.values"}, {"value-separator-char", ":"}};
    for (auto& a : extra)
        attrs.push_back(a);
    return controlArray(attrs, {bindtest::paramNode("ui-param-values", "in-routing-bridge")});
}

std::vector<Node> routingLists()
{
    // Rows 0 and 1 carry the numbers 5 and 0, which differ from their positions, so mixing up row
    // and number shows in the tests. Row 2 carries 2.
    return {manualList("values", {"Five:x;5", "[N/A]Zero;0", "Two;2"}, ";")};
}

} // namespace

TEST_F(ControlArrayTest, TitleListMakesOneItemPerTitleAndFollowsIt)
{
    load(controlArray({{"object-title-list", "ui.titles"}}), {manualList("titles", {"In 1", "In 2", "In 3"})});
    ASSERT_EQ(arr->getObjectCount(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(item(i)->getAttrString(CString("name")).toUtf8(), "object" + std::to_string(i));
        // The plain index counts from 0 and the "incr" one from 1: item 0 has 0 and 1, item 2 has
        // 2 and 3.
        EXPECT_EQ(attr(i, "object-index"), std::to_string(i));
        EXPECT_EQ(attr(i, "object-index-incr"), std::to_string(i + 1));
        EXPECT_EQ(attr(i, "object-title"), "In " + std::to_string(i + 1));
        // No values parameter and no value list: no value, no text.
        EXPECT_EQ(attr(i, "object-value"), "-1");
        EXPECT_EQ(attr(i, "object-value-title"), "?");
        EXPECT_TRUE(hasError(i));
    }
    auto* titles = at<CValueList>("ui.titles");
    CStringArray five;
    for (const char* t : {"L", "R", "C", "LFE", "S"})
        five.append(CString(t));
    // Replacing the list's values changes the number of titles from three to five, and the array
    // must follow both the new count and the new texts without being loaded again.
    ASSERT_EQ(titles->setValues(five), nullptr);
    deliver();
    ASSERT_EQ(arr->getObjectCount(), 5);
    std::vector<std::string> shown;
    for (int32_t i = 0; i < 5; ++i)
        shown.push_back(attr(i, "object-title"));
    EXPECT_EQ(shown, (std::vector<std::string>{"L", "R", "C", "LFE", "S"}));
}

TEST_F(ControlArrayTest, FixedCountsAreBoundedAndShrinkingReleasesTheItems)
{
    struct Case {
        const char* count;
        int32_t expected;
    };
    for (const Case& c : {Case{"-1", 0}, Case{"", 0}, Case{"4", 4}, Case{"-7", 0}, Case{"100000", CControlArray::kMaxObjects}}) {
        // The empty case leaves the attribute out altogether instead of setting an empty text.
        // With no title list either, the array then has no items.
        load(controlArray(c.count[0] ? Attrs{{"object-count", c.count}} : Attrs{}));
        EXPECT_EQ(arr->getObjectCount(), c.expected) << c.count;
    }
    load(controlArray({{"object-count", "4"}}));
    CView* third = item(2);
    ASSERT_EQ(arr->changeObjectCount(2), nullptr);
    EXPECT_EQ(arr->getObjectCount(), 2);
    // A released item is hidden at once but leaves the tree later, so the pointer is still read
    // here, before deliver(). After that the children "object2" and "object3" can no longer be
    // found.
    EXPECT_TRUE(third->getAttrBool(CString("is-hidden")));
    deliver();
    EXPECT_EQ(arr->findChild(CString("object2")), nullptr);
    EXPECT_EQ(arr->findChild(CString("object3")), nullptr);
    EXPECT_NE(arr->findChild(CString("object1")), nullptr);
    // The same count again changes nothing.
    CView* first = item(0);
    // Comparing the pointer shows that the existing items are kept, not remade with the same
    // count.
    ASSERT_EQ(arr->changeObjectCount(2), nullptr);
    EXPECT_EQ(item(0), first);
    EXPECT_EQ(arr->getObjectCount(), 2);
}

TEST_F(ControlArrayTest, FailedGrowthKeepsTheItemsMadeAndNoEmptyEntries)
{
    // The document is loaded directly because this test needs the error of the load itself, which
    // load() does not hand back.
    CError* noTag = loadEditorObjects({Node{"palette", "palette", {{"file", "../../../Gfx/Palettes/Default.pal"}}, {}},
                                       tmbtest::window("w", 400, 140, {controlArray({{"object-tag", ""}})})});
    ASSERT_NE(noTag, nullptr);
    const auto noTagLines = objtest::takeLines(noTag);
    EXPECT_TRUE(std::find(noTagLines.begin(), noTagLines.end(), "Object tag not defined.") != noTagLines.end())
        << noTagLines[0];

    load(controlArray({{"object-count", "2"}}));
    // The tag is swapped after two good items exist, so growing to 4 fails on the third. The two
    // earlier items must survive, and the failed one must not leave a null entry in the list.
    arr->objectTag = CString("t:plain");
    CError* e = arr->changeObjectCount(4);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(objtest::takeLines(e)[0], "Object is not a view.");
    EXPECT_EQ(arr->getObjectCount(), 2);
    for (CView* o : arr->objects)
        EXPECT_NE(o, nullptr);

    // Here the template lookup itself fails, one step earlier than with "t:plain", and the list
    // must come out the same.
    arr->objectTag = CString("t:missing");
    e = arr->changeObjectCount(3);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(objtest::takeLines(e)[0], "Run-time template 't:missing' does not exist.");
    EXPECT_EQ(arr->getObjectCount(), 2);
}

TEST_F(ControlArrayTest, ShrinkingPastAnItemThatRefusesToHideDropsEveryReleasedItem)
{
    load(controlArray({{"object-count", "5"}, {"object-tag", "t:stubborn"}}));
    ASSERT_EQ(arr->getObjectCount(), 5);
    // Going from 5 to 2 releases three items that all refuse to hide. The refusal is reported, but
    // it must not stop the release of the others.
    CError* e = arr->changeObjectCount(2);
    ASSERT_NE(e, nullptr);
    const auto lines = objtest::takeLines(e);
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), "Refuses to hide.") != lines.end()) << lines[0];
    // The items past the count are released, and none of them stays in the list.
    EXPECT_EQ(arr->getObjectCount(), 2);
    deliver();
    for (const char* gone : {"object2", "object3", "object4"})
        EXPECT_EQ(arr->findChild(CString(gone)), nullptr) << gone;
    // The array still works on what it holds.
    ASSERT_EQ(arr->changeObjectCount(3), nullptr);
    EXPECT_EQ(arr->getObjectCount(), 3);
    for (CView* o : arr->objects)
        EXPECT_NE(o, nullptr);
}

TEST_F(ControlArrayTest, ItemValuesFollowTheParameterThroughTheItemNumbers)
{
    load(routingArray(), routingLists());
    // Element values 1, 2, 0: no item has the number 1; 2 is item 2; 0 item
    // 1. A new item shows the value text whole; an update drops the mark and
    // what follows the last value separator.
    struct Row {
        const char* value;
        const char* created;
        const char* updated;
        bool error;
    };
    // Row by row: element 0 holds 1, which no list row carries, so its item shows "?" and the
    // error state. Element 1 holds 2 and finds row 2. Element 2 holds 0 and finds row 1, whose
    // text still has its mark at creation.
    const Row rows[] = {{"-1", "?", "Five", true}, {"2", "Two", "Two", false}, {"1", "[N/A]Zero", "Zero", false}};
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(attr(i, "object-value"), rows[i].value) << i;
        EXPECT_EQ(attr(i, "object-value-title"), rows[i].created) << i;
        EXPECT_EQ(hasError(i), rows[i].error) << i;
    }
    // The number 5 belongs to row 0, so item 0 now has the value 0. Elements 1 and 2 are
    // unchanged, yet item 2's title goes from "[N/A]Zero" to "Zero", because the update refreshes
    // the other items too.
    setRouting(0, 5);
    EXPECT_EQ(attr(0, "object-value"), "0");
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(attr(i, "object-value-title"), rows[i].updated) << i;
        EXPECT_FALSE(hasError(i)) << i;
    }
    EXPECT_EQ(attr(0, "object-value-list"), "ui.w.arr.dynlist-value-list");
}

TEST_F(ControlArrayTest, ChoicesWriteTheElementAsOneUndoStep)
{
    load(routingArray(), routingLists());
    size_t steps = undoTitles().size();
    // The parameter receives the row's number while the item shows the row: choosing row 0 writes
    // 5 to element 2, and "object-value" becomes 0.
    ASSERT_EQ(choose(2, 0), nullptr); // item 0 carries the number 5
    EXPECT_EQ(routing(2), 5.0);
    EXPECT_EQ(attr(2, "object-value"), "0");
    EXPECT_EQ(undoTitles().size(), steps + 1);
    // Combined choices go through the array's undo group.
    ASSERT_EQ(choose(1, 1, true), nullptr);
    EXPECT_EQ(routing(1), 0.0);
    EXPECT_EQ(undoTitles().size(), steps + 2);
    // A source that is not an item of the array writes element 0; one with a
    // negative index nothing.
    ASSERT_EQ(run(arr, "popup-result", {{"source", "ui.nowhere"}, {"index", "2"}}), nullptr);
    EXPECT_EQ(routing(0), 2.0);
    // The element index is read from the source button, so overriding it there makes the next
    // choice land nowhere. Row 0 would otherwise have written 5 to element 1, which keeps its 0.
    item(1)->findObject(CString(".button"))->setAttr(CString("object-index"), CString("-1"), true);
    ASSERT_EQ(choose(1, 0), nullptr);
    EXPECT_EQ(routing(1), 0.0);
}

TEST_F(ControlArrayTest, UniqueValuesAreClearedFromTheOtherElements)
{
    load(routingArray({{"is-unique-values-only", "true"}}), routingLists());
    ASSERT_EQ(routing(1), 2.0);
    // Before the choice the elements hold 1, 2, 0. Element 0 takes the 2, and element 1 drops to
    // the parameter's minimum 0. Element 2 already holds 0, so the cleared value itself may
    // repeat.
    ASSERT_EQ(choose(0, 2), nullptr); // number 2, which element 1 holds
    EXPECT_EQ(routing(0), 2.0);
    EXPECT_EQ(routing(1), 0.0);
    EXPECT_EQ(routing(2), 0.0);
}

TEST_F(ControlArrayTest, DisabledValuesUpdateWritesNothing)
{
    load(routingArray({{"is-disable-values-update", "true"}}), routingLists());
    // The choice reports no error, but element 0 keeps its default 1 instead of taking the number
    // 5 of row 0.
    ASSERT_EQ(choose(0, 0), nullptr);
    EXPECT_EQ(routing(0), 1.0);
}

TEST_F(ControlArrayTest, ToggleSwapsBetweenDefaultAndTheLastOtherValue)
{
    load(routingArray(), routingLists());
    // The default of element 1 is 2. Moving it to 5 first gives the toggle another value to return
    // to, so three toggles read 2, 5, 2, each as its own undo step.
    setRouting(1, 5);
    size_t steps = undoTitles().size();
    const std::vector<double> expected = {2.0, 5.0, 2.0};
    for (double want : expected) {
        ASSERT_EQ(run(arr, "toggle-default-value", {{"object-index", "1"}}), nullptr);
        EXPECT_EQ(routing(1), want);
    }
    EXPECT_EQ(undoTitles().size(), steps + expected.size());
    // Indices outside the items are refused.
    for (const char* index : {"-1", "3", "2147483647"})
        EXPECT_EQ(run(arr, "toggle-default-value", {{"object-index", index}}), nullptr);
    // Two remembered entries are just enough to reach element 1. The refused indices, the largest
    // integer among them, must not have stretched the list.
    EXPECT_EQ(arr->rememberedValues.find(0)->value.getCount(), 2);
}

TEST_F(ControlArrayTest, AttributeModeShowsTheArraysOwnValueAndForwardsChoices)
{
    Node forward{"ui:view-command",
                 "forward",
                 {{"on-event", "popup-result"},
                  {"run-event", "ping"},
                  {"run-event-target", "ui.probe"},
                  {"run-event-forward-params", "index object-value object-value-string"}},
                 {}};
    // In this mode the value lives in the array's own "object-value" attribute and no parameter is
    // bound. The starting 5 matches none of the three groups, hence the "?" and the error state.
    load(controlArray({{"is-attr-mode", "true"}, {"object-value", "5"}, {"object-count", "1"},
                       {"object-value-list", "ui.groups"}},
                      {forward}),
         {manualList("groups", {"Left;0", "Right;1", "Mid;2"}, ";")});
    EXPECT_EQ(attr(0, "object-value"), "5");
    EXPECT_EQ(attr(0, "object-value-title"), "?");
    EXPECT_TRUE(hasError(0));

    ASSERT_EQ(choose(0, 1), nullptr);
    EXPECT_EQ(arr->getAttrString(CString("object-value")).toUtf8(), "1");
    EXPECT_EQ(attr(0, "object-value-title"), "Right");
    EXPECT_FALSE(hasError(0));
    std::vector<std::string> pings;
    for (const std::string& r : tmbtest::received)
        if (r.rfind("ui.probe", 0) == 0)
            pings.push_back(r);
    // One choice gives exactly one ping, and it already carries the new value and its text, so the
    // array updates itself before the event is forwarded.
    EXPECT_EQ(pings, (std::vector<std::string>{"ui.probe ping index=1 object-value=1 object-value-string=Right"}));

    ASSERT_EQ(run(arr, "set-object-value-by-string", {{"string", "Mid"}}), nullptr);
    EXPECT_EQ(attr(0, "object-value-title"), "Mid");
    // The match is case-sensitive. "mid" is ignored without an error, and the 2 set by "Mid"
    // stays.
    ASSERT_EQ(run(arr, "set-object-value-by-string", {{"string", "mid"}}), nullptr); // no such text
    EXPECT_EQ(arr->getAttrString(CString("object-value")).toUtf8(), "2");
}

TEST_F(ControlArrayTest, InactiveParametersDisableTheArrayAndCanFreezeItsItems)
{
    load(routingArray({{"is-ignore-inactive-values", "true"}}), routingLists());
    // The flag alone does not disable the array as long as its parameter is active.
    EXPECT_FALSE(arr->isDisabled);
    // A count parameter bound before the first element never becomes active.
    load(controlArray({{"object-count", "2"}}, {bindtest::paramNode("ui-param-count", "groupsel-bridge", {{"element", "-1"}})}));
    EXPECT_TRUE(arr->isDisabled);
    // The fixed "object-count" of 2 is ignored once a count parameter is present, even one that is
    // inactive.
    EXPECT_EQ(arr->getObjectCount(), 0); // a count parameter decides the count
    // The attribute can be set without an error, but the inactive parameter keeps the array
    // disabled.
    ASSERT_EQ(arr->setAttr(CString("is-disabled"), CString("false"), true), nullptr);
    EXPECT_TRUE(arr->isDisabled);

    load(controlArray({{"object-count", "2"}, {"is-ignore-inactive-values", "true"}, {"object-value-list", "ui.missing"}},
                      {bindtest::paramNode("ui-param-values", "in-routing-bridge", {{"element", "-1"}})}));
    ASSERT_EQ(arr->getObjectCount(), 2);
    // A marker text stands in for an earlier title. A normal update would replace it, so finding
    // "kept" afterwards shows that the inactive values parameter left the item alone.
    ASSERT_EQ(item(0)->setAttr(CString("object-value-title"), CString("kept"), true), nullptr);
    ASSERT_EQ(arr->updateObjectValues(), nullptr);
    EXPECT_EQ(attr(0, "object-value-title"), "kept");
}

TEST(StripNotAvailableMark, MarksAndStrips)
{
    struct Case {
        const char* text;
        bool strip;
        const char* expected;
    };
    // Stripping removes a complete leading mark, so the unclosed "[N/A" stays as it is. Without
    // stripping, the mark is added unless already there: "Name" becomes "[N/A]Name", and
    // "[N/A]Name" does not get a second one.
    for (const Case& c : {Case{"[N/A]Name", true, "Name"}, Case{"[N/A]", true, ""}, Case{"Name", true, "Name"},
                          Case{"Name", false, "[N/A]Name"}, Case{"[N/A]Name", false, "[N/A]Name"},
                          Case{"[N/A", true, "[N/A"}, Case{"", false, "[N/A]"}})
        EXPECT_EQ(stripNotAvailableMark(CString(c.text), c.strip).toUtf8(), c.expected) << c.text << c.strip;
}
