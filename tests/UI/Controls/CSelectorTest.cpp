#include "KnobTestSupport.h"

#include "../AppDataTestSupport.h"
#include "Core/CApplicationData.h"
#include "Core/CSharedAttribute.h"
#include "UI/CParamGroupSelector.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CControlArray.h"
#include "UI/Controls/CSelector.h"
#include "UI/Controls/CSelectorGroupMinimal.h"
#include "UI/CValueList.h"

using namespace tmb;
using namespace tmb::knobtest;
using tmbtest::Node;

namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

Node templateNode(const std::string& name, const std::string& type, Attrs attrs = {})
{
    Node n{type, name, std::move(attrs), {}};
    n.isTemplate = true;
    return n;
}

// The run-time templates a selector builds its buttons from.
std::vector<Node> selectorTemplates()
{
    return {templateNode("ui:button", "ui:button-base", {{"height", "16"}}),
            templateNode("ui:run-event-params", "core:object"),
            templateNode("ui:param", "ui:param-data", {{"attr", ""}, {"value", ""}}),
            templateNode("ui:view-command", "ui:view-command")};
}

Node titles(const std::string& name, std::vector<std::string> items)
{
    Node n{"ui:value-list-manual", name, {{"is-add-manual-items", "true"}}, {}};
    for (const std::string& item : items)
        n.kids.push_back(Node{"ui:textview-p", "p", {{"content", item}}, {}});
    return n;
}

// The editor's group selector "ui.groups": groups 0 to 2 active, the
// selection mirrored in the instance's grouping parameter.
Node groupSelectorNode()
{
    return Node{"ui:param-group-selector",
                "groups",
                {{"interface-client", "ui.interface-client"},
                 {"group-index", "0"},
                 {"active-groups-list", ".active-groups-list"}},
                {titles("active-groups-list", {"Low;1", "Mid;2", "High;3"}),
                 Node{"ui:ui-param", "ui-param-group", {{"bridge", "ui.grouping-bridge"}}, {}}}};
}

Node selector(const std::string& type, const std::string& name, Attrs attrs)
{
    Attrs all{{"placement", "overlay"},          {"width", "compact"},
              {"height", "compact"},             {"button-tag", "ui:button"},
              {"run-event-params-tag", "ui:run-event-params"},
              {"param-data-tag", "ui:param"},    {"view-command-tag", "ui:view-command"},
              {"button-width", "compact"},       {"active-button", "-1"},
              {"button-count", "0"},             {"is-right-click-allowed", "false"}};
    for (auto& a : attrs)
        all.push_back(a);
    return Node{type, name, std::move(all), {}};
}

class SelectorTest : public KnobTest {
protected:
    CSelector* row(const std::string& name) { return at<CSelector>("ui.w." + name); }
    CError* releaseButton(CSelector* s, int index)
    {
        CView* b = s->getButton(index);
        EXPECT_NE(b, nullptr);
        if (!b)
            return nullptr;
        EXPECT_EQ(send(b, "mouse-press"), nullptr);
        return send(b, "mouse-release");
    }
    std::vector<int> actives(CSelector* s)
    {
        std::vector<int> out;
        for (int32_t i = 0; i < s->getButtonCount(); ++i)
            out.push_back(s->getButton(i)->getAttrInt(CString("is-active")));
        return out;
    }
    tmbtest::ScopedAppDataFolder appData;
};

} // namespace

TEST_F(SelectorTest, RowsAreBuiltFromTheTitleListOrTheCount)
{
    std::vector<Node> extra = selectorTemplates();
    extra.push_back(titles("sides", {"Left;1", "A;B;2"}));
    loadKnobs({selector("ui:selector-shared-attr", "counted", {{"button-count", "3"}}),
               selector("ui:selector-shared-attr", "listed",
                        {{"button-count", "5"}, {"button-title-list", "ui.sides"}, {"separator-char", ";"}})},
              {}, extra);
    CSelector* counted = row("counted");
    ASSERT_NE(counted, nullptr);
    ASSERT_EQ(counted->getButtonCount(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(counted->getButton(i), at<CView>("ui.w.counted.button" + std::to_string(i)));
        EXPECT_EQ(counted->getButton(i)->getAttrString(CString("title")).toUtf8(), "?");
    }
    CSelector* listed = row("listed");
    ASSERT_EQ(listed->getButtonCount(), 2);
    struct Title {
        const char *title, *real;
    } expected[] = {{"Left", "Left;1"}, {"A;B", "A;B;2"}};
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(listed->getButton(i)->getAttrString(CString("title")).toUtf8(), expected[i].title);
        EXPECT_EQ(listed->getButton(i)->getAttrString(CString("real-title")).toUtf8(), expected[i].real);
    }
    // "active-button" beyond the row leaves none active.
    ASSERT_EQ(counted->setAttr(CString("active-button"), CString("7"), true), nullptr);
    EXPECT_EQ(counted->activeButton, -1);
    EXPECT_EQ(actives(counted), (std::vector<int>{0, 0, 0}));
}

TEST_F(SelectorTest, ScaleRowMarksTheNearestAndStoresFourDecimals)
{
    std::vector<Node> extra = selectorTemplates();
    extra.push_back(titles("scales", {"80%", "100%", "125%"}));
    extra.push_back(Node{"core:shared-attribute", "ui-scale",
                         {{"attribute", "scale"}, {"data-name", "selector-test-ui-scale"}, {"def-value", "1.0"}}, {}});
    loadKnobs({selector("ui:selector-scale", "scale",
                        {{"button-title-list", "ui.scales"}, {"shared-attribute", "ui.ui-scale"}, {"scale", "1.0"}})},
              {}, extra);
    auto* s = dynamic_cast<CSelectorScale*>(row("scale"));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->getButtonCount(), 3);
    EXPECT_EQ(s->activeButton, 1);

    struct Mark {
        const char* scale;
        int32_t button;
    } marks[] = {{"1.1", 1}, {"1.125", 1}, {"1.2", 2}, {"0", 0}, {"-3", 0}, {"1001", -1}, {"x", 0}, {"1.0", 1}};
    for (const Mark& m : marks) {
        ASSERT_EQ(s->setAttr(CString("scale"), CString(m.scale), true), nullptr);
        EXPECT_EQ(s->activeButton, m.button) << m.scale;
    }

    CSharedAttribute* shared = at<CSharedAttribute>("ui.ui-scale");
    ASSERT_NE(shared, nullptr);
    ASSERT_EQ(releaseButton(s, 2), nullptr);
    deliver();
    EXPECT_EQ(shared->getAttrString(CString("scale")).toUtf8(), "1.2500");
    // The settings item (the product's, as the attribute is not global)
    // holds that text.
    EXPECT_EQ(readAppDataString(localData, CString("selector-test-ui-scale"), CString("?")).toUtf8(), "1.2500");
    ASSERT_EQ(releaseButton(s, 0), nullptr);
    deliver();
    EXPECT_EQ(shared->getAttrString(CString("scale")).toUtf8(), "0.8000");
    // The marked button again, and an index that is no button: nothing.
    ASSERT_EQ(releaseButton(s, 0), nullptr);
    CEventParams bad;
    bad.at(CString("index")).setString(CString("x"));
    ASSERT_EQ(s->runEvent(CString("button-released"), bad), nullptr);
    deliver();
    EXPECT_EQ(shared->getAttrString(CString("scale")).toUtf8(), "0.8000");

    struct Title {
        const char* title;
        double scale;
    } titleScales[] = {{"125%", 1.25}, {"80%", 0.8}, {"1,5%", 0.015}, {"auto", 0.0}, {"-50%", -0.5}, {"", 0.0}};
    for (const Title& t : titleScales)
        EXPECT_NEAR(CSelectorScale::titleScale(CString(t.title)), t.scale, 1e-12) << t.title;
}

TEST_F(SelectorTest, SharedSettingRowStoresIndexPlusOffsetOnlyForItsButtons)
{
    std::vector<Node> extra = selectorTemplates();
    extra.push_back(titles("levels", {"1X", "2X", "4X", "8X"}));
    extra.push_back(Node{"core:shared-attribute", "os-level",
                         {{"attribute", "value"}, {"data-name", "selector-test-os-level"}, {"def-value", "1"}}, {}});
    loadKnobs({selector("ui:selector-shared-attr", "level",
                        {{"button-title-list", "ui.levels"}, {"shared-attribute", "ui.os-level"}, {"value-incr", "-1"},
                         {"value", "1"}})},
              {}, extra);
    CSelector* s = row("level");
    ASSERT_EQ(s->getButtonCount(), 4);
    EXPECT_EQ(actives(s), (std::vector<int>{0, 0, 1, 0}));
    CSharedAttribute* shared = at<CSharedAttribute>("ui.os-level");

    struct Step {
        const char* index;
        const char* stored;
        int32_t active;
    } steps[] = {
        {"0", "-1", 0}, {"1", "0", 1}, {"1", "0", 1},
        {"x", "0", -1}, // unreadable: the mark goes, nothing is stored
        {"9", "0", -1}, {"3", "2", 3},
    };
    for (const Step& st : steps) {
        CEventParams p;
        p.at(CString("index")).setString(CString(st.index));
        ASSERT_EQ(s->runEvent(CString("button-released"), p), nullptr);
        deliver();
        EXPECT_EQ(shared->getAttrString(CString("value")).toUtf8(), st.stored) << st.index;
        EXPECT_EQ(s->activeButton, st.active) << st.index;
    }
    // A value set from outside marks its button and stores nothing.
    ASSERT_EQ(s->setAttr(CString("value"), CString("0"), true), nullptr);
    EXPECT_EQ(s->activeButton, 1);
    deliver();
    EXPECT_EQ(shared->getAttrString(CString("value")).toUtf8(), "2");
    EXPECT_EQ(readAppDataString(localData, CString("selector-test-os-level"), CString("?")).toUtf8(), "2");
}

// The colour-scheme row: one button per palette of the shared document, in
// its order, each tinted with its own scheme's icon colours; a click stores
// the palette's name in the product setting, whose live link moves the mark
// and every window's palette; names that are no palette store nothing.
TEST_F(SelectorTest, PaletteRowStoresTheChosenSchemeAndTheWindowFollowsIt)
{
    std::vector<Node> extra = selectorTemplates();
    extra.push_back(Node{"core:shared-attribute", "scheme",
                         {{"attribute", "palette-name"},
                          {"data-name", "selector-test-color-scheme"},
                          {"def-value", "Military"},
                          {"is-global", "false"}},
                         {}});
    Node row = selector("ui:selector-palette", "schemes",
                        {{"shared-attribute", "ui.scheme"}, {"palette-name", "{*/ui.scheme palette-name}"}});
    loadKnobs({row}, {}, extra);
    at<CView>("ui.w")->setAttr(CString("palette"), CString("{*/ui.scheme palette-name}"), true);
    auto* s = dynamic_cast<CSelectorPalette*>(this->row("schemes"));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->getButtonCount(), 5);
    const char* names[] = {"Military", "Default", "Red", "Blue", "Green"};
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(s->getButton(i)->getAttrString(CString("color")).toUtf8(), std::string("PalIcon") + names[i]);
    // No stored setting yet: the default scheme is marked.
    EXPECT_EQ(actives(s), (std::vector<int>{1, 0, 0, 0, 0}));
    CSharedAttribute* shared = at<CSharedAttribute>("ui.scheme");
    ASSERT_NE(shared, nullptr);
    std::string file = appData.itemPath(localData, "selector-test-color-scheme");

    struct Step {
        const char* index;
        const char* stored; // the setting afterwards
        int32_t active;
    } steps[] = {
        {"2", "Red", 2},
        {"2", "Red", 2},   // the marked button: nothing new
        {"9", "Red", -1},  // no palette there: the mark goes, nothing is stored
        {"x", "Red", -1},  // unreadable index
        {"4", "Green", 4},
        {"0", "Military", 0},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.index);
        CEventParams p;
        p.at(CString("index")).setString(CString(st.index));
        ASSERT_EQ(s->runEvent(CString("button-released"), p), nullptr);
        deliver();
        EXPECT_EQ(shared->getAttrString(CString("palette-name")).toUtf8(), st.stored);
        EXPECT_EQ(s->activeButton, st.active);
    }
    // The window's palette follows the setting at once.
    EXPECT_EQ(at<CView>("ui.w")->getAttrString(CString("palette")).toUtf8(), "Military");
    ASSERT_EQ(releaseButton(s, 3), nullptr);
    deliver();
    EXPECT_EQ(at<CView>("ui.w")->getAttrString(CString("palette")).toUtf8(), "Blue");
    EXPECT_EQ(s->activeButton, 3);
    // The product's settings item holds the name as its text.
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(readAppDataString(localData, CString("selector-test-color-scheme"), CString("?")).toUtf8(), "Blue");

    // A name of no palette (or of the wrong case) only removes the mark.
    for (const char* name : {"blue", "Purple"}) {
        ASSERT_EQ(s->setAttr(CString("palette-name"), CString(name), true), nullptr);
        EXPECT_EQ(s->activeButton, -1) << name;
    }
    deliver();
    EXPECT_EQ(shared->getAttrString(CString("palette-name")).toUtf8(), "Blue");
}

// The channel-group row in step with the editor's group selector both ways,
// with its label, the extra mouse buttons stepping round the row, and the
// right-button hand-over of a choice to an opposite row.
TEST_F(SelectorTest, GroupRowFollowsAndDrivesTheGroupSelector)
{
    std::vector<Node> extra = selectorTemplates();
    extra.push_back(groupSelectorNode());
    extra.push_back(titles("group-titles", {"Low;1", "Mid;2", "High;3"}));
    Node label{"ui:textview", "group-label", {{"placement", "overlay"}, {"width", "60"}, {"height", "16"}}, {}};
    Node rowA = selector("ui:selector-group", "rowA",
                         {{"button-title-list", "ui.group-titles"}, {"separator-char", ";"},
                          {"group-selector", "ui.groups"}, {"group-label", "ui.w.group-label"},
                          {"group-selector-opposite", "ui.w.rowB"}});
    Node rowB = selector("ui:selector-group", "rowB", {{"button-title-list", "ui.group-titles"}, {"separator-char", ";"}});
    loadKnobs({label, rowA, rowB}, {}, extra);
    auto* a = dynamic_cast<CSelectorGroup*>(row("rowA"));
    auto* b = dynamic_cast<CSelectorGroup*>(row("rowB"));
    auto* groups = at<CParamGroupSelector>("ui.groups");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(groups, nullptr);
    auto labelText = [&] { return at<CView>("ui.w.group-label")->getAttrString(CString("title")).toUtf8(); };
    EXPECT_EQ(a->getButton(1)->getAttrString(CString("title")).toUtf8(), "Mid");
    EXPECT_EQ(a->activeButton, 0);
    EXPECT_EQ(labelText(), "Group");

    using Params = std::vector<std::pair<std::string, std::string>>;
    struct Step {
        const char* command; // on row A; "select" selects the group elsewhere
        Params params;
        int32_t active, group;
    } steps[] = {
        {"button-released", {{"index", "2"}}, 2, 2},
        {"select", {{"index", "1"}}, 1, 1},
        {"group-change", {{"index", "5"}}, 1, 1}, // no button for group 6
        {"button-xbutton", {{"xbutton", "1"}}, 2, 2},
        {"button-xbutton", {{"xbutton", "1"}}, 0, 0}, // past the last: the first
        {"button-xbutton", {{"xbutton", "2"}}, 2, 2}, // before the first: the last
        {"button-xbutton", {{"xbutton", "x"}}, 2, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.command) + " " + s.params[0].second);
        if (std::string(s.command) == "select")
            ASSERT_EQ(groups->selectGroup(std::stoi(s.params[0].second)), nullptr);
        else
            ASSERT_EQ(send(a, s.command, s.params), nullptr);
        deliver();
        EXPECT_EQ(a->activeButton, s.active);
        EXPECT_EQ(groups->getSelectedGroup(), s.group);
        EXPECT_EQ(labelText(), "Group");
    }

    // The right button on row A shows row B's button of that index pushed
    // while the pointer is on it and hands the choice over on release.
    auto pushed = [&](int32_t i) { return b->getButton(i)->getAttrInt(CString("is-temp-pushed")); };
    struct Right {
        const char* command;
        const char* index;
        int32_t pushed1; // row B's button 1 afterwards
        int32_t bActive;
    } rights[] = {
        {"button-pressed-r", "1", 1, -1}, {"button-exit", "1", 0, -1},     {"button-enter", "1", 1, -1},
        {"button-enter", "2", 1, -1},     {"button-released-r", "1", 0, 1}, {"button-pressed-r", "4", 0, 1},
        {"button-released-r", "4", 0, -1},
    };
    for (const Right& r : rights) {
        SCOPED_TRACE(std::string(r.command) + " " + r.index);
        ASSERT_EQ(send(a, r.command, {{"index", r.index}}), nullptr);
        EXPECT_EQ(pushed(1), r.pushed1);
        EXPECT_EQ(b->activeButton, r.bActive);
    }
    // Row A's own choice is untouched by the hand-over.
    EXPECT_EQ(a->activeButton, 2);

    // Row B goes (its window is rebuilt): the right button on row A no longer
    // reaches it, and nothing of the old row is touched.
    b->sendReleaseChildBridged();
    deliver();
    ASSERT_EQ(row("rowB"), nullptr);
    ASSERT_EQ(send(a, "button-pressed-r", {{"index", "1"}}), nullptr);
    ASSERT_EQ(send(a, "button-released-r", {{"index", "1"}}), nullptr);
    EXPECT_EQ(a->activeButton, 2);
}

namespace {

// The compact group selector as the editor document builds it: a value
// field (a control array in attribute mode over the group list, separator
// ";") that hands its popup results to the selector.
class CompactGroupSelectorTest : public SelectorTest {
protected:
    void loadCompact(Attrs own = {}, std::vector<std::string> channels = {"L", "R"})
    {
        std::vector<Node> extra = selectorTemplates();
        Node item{"ui:view", "t:item", {{"placement", "left"}, {"width", "40"}, {"height", "20"}}, {}};
        item.isTemplate = true;
        extra.push_back(item);
        extra.push_back(templateNode("ui:dynlist-value-list", "ui:dynlist-value-list", {{"value-list", ""}}));
        extra.push_back(groupSelectorNode());
        Node groupList = titles("group-list", {"Low;1", "Mid;2", "High;3"});
        Node channelList = titles("channel-list", channels);
        Node forward{"ui:view-command",
                     "forward",
                     {{"on-event", "popup-result"},
                      {"run-event", "popup-result"},
                      {"run-event-target", "^"},
                      {"run-event-forward-params", "index object-value object-value-string"}},
                     {}};
        Node field{"ui:control-array",
                   "value",
                   {{"placement", "full"},
                    {"width", "full"},
                    {"height", "full"},
                    {"is-attr-mode", "true"},
                    {"object-count", "1"},
                    {"object-tag", "t:item"},
                    {"object-value", "0"},
                    {"object-value-list", "ui.w.compact.group-list"},
                    {"value-separator-char", ";"},
                    {"dynlist-value-list-tag", "ui:dynlist-value-list"},
                    {"interface-client", "ui.interface-client"}},
                   {forward}};
        Attrs attrs{{"placement", "overlay"},
                    {"width", "120"},
                    {"height", "20"},
                    {"audio-channel-list", ".channel-list"},
                    {"audio-group-list", ".group-list"},
                    {"group-selector", "ui.groups"},
                    {"value-selector", ".value"},
                    {"hint", "Channels in the current group: %s"},
                    {"is-min-infrastructure", "true"}};
        for (auto& a : own)
            attrs.push_back(a);
        loadKnobs({Node{"ui:selector-group-minimal", "compact", attrs, {groupList, channelList, field}}}, {}, extra);
        compact = at<CSelectorGroupMinimal>("ui.w.compact");
        value = at<CControlArray>("ui.w.compact.value");
        groups = at<CParamGroupSelector>("ui.groups");
        ASSERT_NE(compact, nullptr);
        ASSERT_NE(value, nullptr);
        ASSERT_NE(groups, nullptr);
    }
    std::string shown() { return value->getObject(0)->getAttrString(CString("object-value-title")).toUtf8(); }
    std::string hint() { return compact->getAttrString(CString("hint")).toUtf8(); }

    CSelectorGroupMinimal* compact = nullptr;
    CControlArray* value = nullptr;
    CParamGroupSelector* groups = nullptr;
};

} // namespace

TEST_F(CompactGroupSelectorTest, TheFieldAndTheGroupSelectorFollowEachOther)
{
    loadCompact();
    EXPECT_EQ(shown(), "Low");
    EXPECT_EQ(compact->lastGroup, 0);
    EXPECT_EQ(compact->lastIndex, 0);

    using Params = std::vector<std::pair<std::string, std::string>>;
    struct Step {
        const char* name;
        CObject* target; // none: the group is selected elsewhere
        Params params;
        int32_t group;
        const char* shown;
    };
    const Step steps[] = {
        // A choice in the field's popup: the field's "popup-result" with the
        // chosen item reaches the selector with that item's text.
        {"popup item 2", value, {{"index", "2"}}, 2, "High"},
        {"elsewhere", nullptr, {{"index", "1"}}, 1, "Mid"},
        // The result's text decides; no text, or none with ";", is group 0.
        {"text only", compact, {{"object-value-string", "Mid;2"}}, 1, "Mid"},
        {"no text", compact, {}, 0, "Low"},
        {"text without ;", compact, {{"object-value-string", "High"}}, 0, "Low"},
        {"text ;3", compact, {{"object-value-string", ";3"}}, 2, "High"},
        // No number after ";": the -1 sent to the group selector is no
        // group, and it takes its first listed one; the field shows item 0.
        {"text ;", compact, {{"object-value-string", "Mid;"}}, 0, "Low"},
        // A group no item carries: item 0 in the field; the group selector
        // refuses it for its first listed group.
        {"group 6", compact, {{"object-value-string", ";6"}}, 0, "Low"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.target)
            ASSERT_EQ(send(s.target, "popup-result", s.params), nullptr);
        else
            ASSERT_EQ(groups->selectGroup(std::stoi(s.params[0].second)), nullptr);
        deliver();
        EXPECT_EQ(groups->getSelectedGroup(), s.group);
        EXPECT_EQ(shown(), s.shown);
        // The choice is written to the instance's group parameter.
        if (s.group >= 0) {
            EXPECT_EQ(audioValue("plugin.modMain.io-params.grouping", 0, 0), (double)s.group);
        }
    }
}

TEST_F(CompactGroupSelectorTest, TheHintNamesTheChannelsOfTheGroup)
{
    struct Case {
        const char* name;
        const char* hintTemplate;
        std::vector<std::string> channels;
        const char* hint;
    };
    const Case cases[] = {
        {"two channels", "Channels in the current group: %s", {"L", "R"}, "Channels in the current group: L, R"},
        {"none", "Channels: %s", {}, "Channels: N/A"},
        {"twice", "%s / %s.", {"C"}, "C / C."},
        {"a name with %s", "[%s]", {"A%s", "B"}, "[A%s, B]"},
        {"no marker", "Channel groups", {"L"}, "Channel groups"},
        {"a lone %", "100% %s", {"L"}, "100% L"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loadCompact({{"hint", c.hintTemplate}}, c.channels);
        EXPECT_EQ(hint(), c.hint);
        EXPECT_EQ(compact->hintTemplate.toUtf8(), c.hintTemplate);
    }
    // A new channel list rewrites the hint from the template.
    loadCompact();
    CStringArray mono;
    mono.append(CString("M"));
    ASSERT_EQ(at<CValueList>("ui.w.compact.channel-list")->setValues(mono), nullptr);
    deliver();
    EXPECT_EQ(hint(), "Channels in the current group: M");
}

TEST_F(CompactGroupSelectorTest, ShowsOnlyInTheMinimalInterfaceMode)
{
    const std::pair<const char*, int> cases[] = {{"true", 0}, {"false", 1}, {"maybe", 1}, {"", 1}, {"1", 0}};
    loadCompact();
    for (const auto& [text, hidden] : cases) {
        SCOPED_TRACE(text);
        ASSERT_EQ(compact->setAttr(CString("is-min-infrastructure"), CString(text), true), nullptr);
        EXPECT_EQ(compact->getAttrInt(CString("is-hidden")), hidden);
    }
}

TEST_F(CompactGroupSelectorTest, AMissingValueFieldIsAnErrorThatTellsTheGroupSelectorNothing)
{
    struct Case {
        const char* valueSelector;
        const char* message;
    };
    const Case cases[] = {
        {"", "Object name attribute 'value-selector' cannot be empty."},
        {".nothing", "Name attribute 'value-selector' refers to a non-existent object '.nothing' ('ui.w.compact.nothing')"},
        {".channel-list", "Name attribute 'value-selector' refers to object '.channel-list' ('ui.w.compact.channel-list') "
                          "of incompatible type."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.valueSelector);
        loadCompact();
        ASSERT_EQ(groups->selectGroup(1), nullptr);
        deliver();
        ASSERT_EQ(compact->setAttr(CString("value-selector"), CString(c.valueSelector), true), nullptr);
        CError* e = compact->selectGroup(2);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(objtest::takeLines(e)[0], c.message);
        EXPECT_EQ(compact->lastGroup, 1);
        EXPECT_EQ(groups->getSelectedGroup(), 1);
    }
}
