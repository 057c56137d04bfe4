// Value lists: the rebuild of manual lists, the items of every audio mode
// from the real routing and grouping parameters, and the routing labels.

#include "UI/BindingTestSupport.h"

#include "UI/CValueList.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CValueListAudio.h"

#include "LocaleTestSupport.h"

using namespace tmb;
using namespace tmb::bindtest;

namespace {

// The text sits in a content child, not in an attribute of the paragraph itself.
Node paragraph(const std::string& text)
{
    return {"ui:textview-p", "p", {}, {{"content", "content", {{"value", text}}, {}}}};
}

// Converts to UTF-8 strings so that whole lists can be compared, and printed on failure.
std::vector<std::string> itemsOf(const CStringArray& a)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < a.getCount(); ++i)
        out.push_back(a.get(i).toUtf8());
    return out;
}

// Fixture for value lists inside a loaded editor. Tests declare lists with audioList(), change
// parameters through set() and setText(), and read the resulting entries with items().
class ValueListTest : public BindingTest {
protected:
    // An audio list with the document's usual attributes and the given ones.
    Node audioList(const std::string& name, std::vector<std::pair<std::string, std::string>> attrs)
    {
        // The mode manual only fills the place: every caller in these tests passes its own. Lists
        // that read one particular parameter also add a bridge attribute.
        std::vector<std::pair<std::string, std::string>> all = {
            {"add-empty-value", "false"}, {"is-add-manual-items", "false"}, {"ui-param-tag", "ui:ui-param"},
            {"enum-min-index", "-1"},     {"enum-max-index", "-1"},         {"format-id", "none"},
            {"is-enum-index-mode", "false"}, {"is-hide-reserve", "true"},   {"mode", "manual"},
            {"routing-label-disable-current", "false"}, {"value-count", "0"}, {"separator-char", ""},
            {"group-selector", ""}};
        return {"ui:value-list", name, withAttrs(all, attrs), {}};
    }
    // A missing list is reported as a failure and read as empty, so a test that expects an empty
    // list cannot pass because of a wrong name.
    std::vector<std::string> items(const std::string& name)
    {
        auto* list = at<CValueList>("ui." + name);
        EXPECT_NE(list, nullptr) << name;
        return list ? itemsOf(list->values) : std::vector<std::string>{};
    }
    // Writes a plain value, not a normalized one, and delivers it, so the lists can be read
    // straight after the call. For the input routing, element 1 is input 2, and the values 0, 1, 2
    // and 3 mean no channel, A, B and C.
    void set(const char* bridgeName, int32_t element, double value)
    {
        double row[4] = {value, 0, 0, 0};
        bridge(bridgeName)->changeRow(0, element, row);
        deliver();
    }
    void setText(const char* bridgeName, int32_t element, const char* text)
    {
        bridge(bridgeName)->setText(0, element, 0, CString(text));
        deliver();
    }
    // Starts with group 0 selected. Lists refer to it by the path ui.groupsel.
    Node selector()
    {
        return {"ui:param-group-selector",
                "groupsel",
                {{"interface-client", "ui.interface-client"}, {"group-index", "0"}},
                {{"ui:ui-param", "ui-param-group", {{"bridge", "ui.groupsel-bridge"}}, {}}}};
    }
};

TEST_F(ValueListTest, ManualListsBuildFromTheirTextItems)
{
    Node scale{"ui:value-list-manual", "scale", {{"add-empty-value", "true"}},
               {paragraph("80%"), paragraph("100%"), paragraph("125%")}};
    // A paragraph can carry text in its attribute and in a content child; each becomes an item,
    // the attribute first. A line break inside a paragraph does not split it but stays in the item
    // as [BR].
    Node mixed{"ui:value-list-manual", "mixed", {},
               {{"ui:textview-p", "p", {{"content", "head"}}, {{"content", "content", {{"value", "body"}}, {}}}},
                {"ui:textview-p", "q", {},
                 {{"content", "c1", {{"value", "one"}}, {}}, {"ui:textview-br", "br", {}, {}},
                  {"content", "c2", {{"value", "two"}}, {}}}}}};
    // The cut is made at the last separator: "a;b;c" gives "a;b", ";2" gives an empty item, and
    // text without a separator stays whole.
    Node cut{"ui:value-list-manual", "cut", {{"separator-char", ";"}},
             {paragraph("Low;1"), paragraph(";2"), paragraph("plain"), paragraph("a;b;c")}};
    // The separator may be longer than one character and is matched as a whole.
    Node wide{"ui:value-list-manual", "wide", {{"separator-char", "::"}}, {paragraph("x::y::z")}};
    // A manual list that is also told to add manual items must not collect them twice.
    Node twice{"ui:value-list-manual", "twice", {{"is-add-manual-items", "true"}}, {paragraph("once")}};
    loadEditor({scale, mixed, cut, wide, twice});
    EXPECT_EQ(items("scale"), (std::vector<std::string>{"---", "80%", "100%", "125%"}));
    EXPECT_EQ(items("mixed"), (std::vector<std::string>{"head", "body", "one[BR]two"}));
    EXPECT_EQ(items("cut"), (std::vector<std::string>{"Low", "", "plain", "a;b"}));
    // The uncut texts are kept beside the values, index by index.
    EXPECT_EQ(itemsOf(at<CValueList>("ui.cut")->texts), (std::vector<std::string>{"Low;1", ";2", "plain", "a;b;c"}));
    EXPECT_EQ(items("wide"), (std::vector<std::string>{"x::y"}));
    EXPECT_EQ(items("twice"), (std::vector<std::string>{"once"}));
}

TEST_F(ValueListTest, CapacityLimitsTheCollectedItemsAndSetValuesReplacesThemUntilTheNextRebuild)
{
    loadEditor({{"ui:value-list-manual", "list", {{"add-empty-value", "true"}},
                 {paragraph("a"), paragraph("b"), paragraph("c"), paragraph("d"), paragraph("e")}}});
    CValueList* list = at<CValueList>("ui.list");
    ASSERT_EQ(list->setAttr(CString("max-capacity"), CString("2"), true), nullptr);
    // The empty entry does not count towards the capacity: a limit of 2 gives three entries.
    EXPECT_EQ(items("list"), (std::vector<std::string>{"---", "a", "b"}));
    ASSERT_EQ(list->setAttr(CString("max-capacity"), CString("-1"), true), nullptr);
    // A capacity of -1 lifts the limit, giving five items plus the empty entry.
    EXPECT_EQ(items("list").size(), 6u);
    EXPECT_EQ(list->rebuild(), nullptr);
    CStringArray texts;
    texts.append(CString("x"));
    EXPECT_EQ(list->setValues(texts), nullptr);
    // The given texts replace everything, including the empty entry, although add-empty-value is
    // still on.
    EXPECT_EQ(items("list"), (std::vector<std::string>{"x"}));
    ASSERT_EQ(list->runEvent(CString("update-values")), nullptr);
    // The event collects the paragraphs again, so the replaced content is lost.
    EXPECT_EQ(items("list").size(), 6u);
}

TEST_F(ValueListTest, AudioModesListTheConfiguration)
{
    loadEditor({selector(),
                audioList("groups", {{"mode", "audio-groups"}}),
                audioList("curgroup", {{"mode", "audio-curgroup"}, {"group-selector", "ui.groupsel"}}),
                audioList("channels", {{"mode", "audio-channels"}, {"add-empty-value", "true"}}),
                audioList("ins", {{"mode", "audio-ins"}}),
                audioList("outs", {{"mode", "audio-outs"}}),
                audioList("steps", {{"mode", "audio-min-max"}, {"value-count", "3"}, {"min-value", "-6"},
                                    {"max-value", "6"}, {"format", "%1.0f dB"}}),
                audioList("one-step", {{"mode", "audio-min-max"}, {"value-count", "1"}, {"min-value", "0"},
                                       {"max-value", "10"}, {"format", "%1.1f"}}),
                audioList("bad-format", {{"mode", "audio-min-max"}, {"value-count", "2"}, {"min-value", "0"},
                                         {"max-value", "10"}, {"format", "%s"}}),
                audioList("knob", {{"mode", "audio-min-max"}, {"value-count", "2"}, {"format-id", "knob-circle"},
                                   {"bridge", "ui.valve-pregain-bridge"}}),
                audioList("ms", {{"mode", "audio-enum-value"}, {"bridge", "ui.ms-pairs-bridge"}}),
                audioList("names", {{"mode", "audio-param-values"}, {"bridge", "ui.in-channel-names-bridge"}})});
    // The fake host: 4 groups, 8 internal channels, 2 inputs of which 1 side-chain, 6 outputs.
    EXPECT_EQ(items("groups"), (std::vector<std::string>{"1", "2", "3", "4"}));
    // Only the selected group is listed, here group 0, which shows as "1" while it has its default
    // name.
    EXPECT_EQ(items("curgroup"), (std::vector<std::string>{"1"}));
    EXPECT_EQ(items("channels"), (std::vector<std::string>{"---", "A", "B", "C", "D", "E", "F", "G", "H"}));
    // The side-chain input is the one in parentheses.
    EXPECT_EQ(items("ins"), (std::vector<std::string>{"In 1", "(In 2)"}));
    EXPECT_EQ(items("outs"), (std::vector<std::string>{"OUT1", "OUT2", "OUT3", "OUT4", "OUT5", "OUT6"}));
    // Both ends are included, so three values from -6 to 6 lie 12 / 2 = 6 apart.
    EXPECT_EQ(items("steps"), (std::vector<std::string>{"-6 dB", "0 dB", "6 dB"}));
    // A single value has no step to divide by and takes the middle of the range: (0 + 10) / 2 = 5.
    EXPECT_EQ(items("one-step"), (std::vector<std::string>{"5.0"}));
    // A format that does not take a number is not used; the values appear as plain numbers.
    EXPECT_EQ(items("bad-format"), (std::vector<std::string>{"0", "10"}));
    CParamBridge* gain = bridge("valve-pregain-bridge");
    CString low, high;
    // The expected texts come from the parameter itself, so the test does not depend on its range.
    // With two values, the list holds just the normalized ends 0 and 1.
    gain->formatNormalized(low, 0.0, 0, 1);
    gain->formatNormalized(high, 1.0, 0, 1);
    EXPECT_EQ(items("knob"), (std::vector<std::string>{low.toUtf8(), high.toUtf8()}));
    std::vector<std::string> ms = items("ms");
    // Must stop the test on failure, since the first entry is read below.
    ASSERT_EQ(ms.size(), 5u);
    CString none;
    bridge("ms-pairs-bridge")->formatPlain(none, 0, 0, 0);
    EXPECT_EQ(ms[0], none.toUtf8());
    // The list covers every element of the names parameter, eight here, and not just the two
    // inputs the host has.
    EXPECT_EQ(items("names").size(), 8u);
    EXPECT_EQ(items("names")[0], "In 1");

    // Renaming a group changes the lists that show it.
    setText("group-names-bridge", 0, "Drums");
    EXPECT_EQ(items("groups")[0], "Drums");
    EXPECT_EQ(items("curgroup"), (std::vector<std::string>{"Drums"}));
    setText("group-names-bridge", 1, "");
    // A group whose name was emptied shows a question mark and does not fall back to its number.
    EXPECT_EQ(items("groups")[1], "?");
}

// Step texts and the parameters' value texts of a host that runs in a
// comma-decimal locale are those of the C locale.
TEST_F(ValueListTest, ItemsAreTheSameInEveryLocale)
{
    // Loads the editor anew on each call, so the texts are formatted under the locale in force at
    // that moment.
    auto lists = [&] {
        loadEditor({audioList("steps", {{"mode", "audio-min-max"}, {"value-count", "3"}, {"min-value", "-1.5"},
                                        {"max-value", "1.5"}, {"format", "%1.1f dB"}}),
                    audioList("fine", {{"mode", "audio-min-max"}, {"value-count", "4"}, {"min-value", "0"},
                                       {"max-value", "1"}, {"format", "%+.3g%%"}}),
                    audioList("knob", {{"mode", "audio-min-max"}, {"value-count", "5"}, {"format-id", "knob-circle"},
                                       {"bridge", "ui.valve-pregain-bridge"}})});
        std::vector<std::string> all;
        for (const char* name : {"steps", "fine", "knob"})
            for (const std::string& item : items(name))
                all.push_back(item);
        return all;
    };
    // Must be taken before the locale is switched, as it is the reference for the second run.
    const std::vector<std::string> inC = lists();
    tmbtest::ScopedCommaLocale comma;
    // Without an active comma locale both runs would be alike and the comparison would prove
    // nothing.
    ASSERT_TRUE(comma.active);
    const std::vector<std::string> inComma = lists();
    EXPECT_EQ(inComma, inC);
    EXPECT_EQ(items("steps"), (std::vector<std::string>{"-1.5 dB", "0.0 dB", "1.5 dB"}));
    // Four values from 0 to 1 lie 1/3 apart. The format adds the sign, three significant digits
    // and a literal percent sign, so 1/3 reads "+0.333%". The comma locale is still active here.
    EXPECT_EQ(items("fine"), (std::vector<std::string>{"+0%", "+0.333%", "+0.667%", "+1%"}));
}

TEST_F(ValueListTest, InvalidModesAreRefused)
{
    struct Case {
        std::vector<std::pair<std::string, std::string>> attrs;
        const char* message;
    } cases[] = {
        {{{"mode", "audio-things"}}, "Invalid value list mode specified: audio-things"},
        {{{"mode", "audio-routing-labels"}, {"routing-label-mode", "half"}},
         "Invalid routing label mode specified: half"},
        {{{"mode", "audio-groups"}, {"ui-param-tag", "no-template"}}, "Run-time template 'no-template' does not exist."},
    };
    for (const Case& c : cases) {
        std::vector<std::string> l = takeLines(loadEditorObjects({audioList("bad", c.attrs)}));
        ASSERT_FALSE(l.empty());
        // Only the first line, the message itself, is compared. In the last case the mode is
        // valid, and the load fails on the template for the list's parameters.
        EXPECT_EQ(l[0], c.message);
    }
}

// Routing labels for channel counts, routing, mid/side pairs and mutes: the
// fake host has 2 inputs; "In 1" and "In 2" are the default names.
TEST_F(ValueListTest, RoutingLabelsFollowRoutingPairsAndGroups)
{
    std::vector<Node> lists = {selector()};
    const char* modes[] = {"full", "active-channels", "active-channel-names", "active-groups",
                           "active-groups-with-channels", "active-group-per-channel"};
    // Each list is named after its label mode, so items("full") reads the list in mode full.
    for (const char* m : modes)
        lists.push_back(audioList(m, {{"mode", "audio-routing-labels"}, {"routing-label-mode", m},
                                      {"group-selector", "ui.groupsel"}}));
    lists.push_back(audioList("marked", {{"mode", "audio-routing-labels"}, {"routing-label-mode", "active-groups"},
                                         {"group-selector", "ui.groupsel"},
                                         {"routing-label-disable-current", "true"}}));
    lists.push_back(audioList("no-channels", {{"mode", "audio-routing-labels"}, {"routing-label-mode", "full"},
                                              {"group-selector", "ui.groupsel"}}));
    loadEditor(lists);
    using V = std::vector<std::string>;
    // Default routing: input 1 to A, input 2 to B; grouping 0,0,1,1,2,2,3,3.
    EXPECT_EQ(items("full"), (V{"In 1[SUP]A[/SUP]", "In 2[SUP]B[/SUP]"}));
    EXPECT_EQ(items("active-channels"), (V{"A", "B"}));
    EXPECT_EQ(items("active-channel-names"), (V{"In 1", "In 2"}));
    // All four groups have channels assigned, with or without inputs, so all are listed.
    EXPECT_EQ(items("active-groups"), (V{"1;1", "2;2", "3;3", "4;4"}));
    // Only A and B have inputs, and both belong to group 0, so one group remains.
    EXPECT_EQ(items("active-groups-with-channels"), (V{"1;1"}));
    // One entry for each of the eight channels: the zero-based group, or -1 for a channel without
    // inputs.
    EXPECT_EQ(items("active-group-per-channel"), (V{"0", "0", "-1", "-1", "-1", "-1", "-1", "-1"}));
    // The selected group stays in the list and is only marked, so the positions of the others do
    // not shift.
    EXPECT_EQ(items("marked"), (V{"[N/A]1;1", "2;2", "3;3", "4;4"}));

    // Both inputs to channel A.
    set("in-routing-bridge", 1, 1);
    // Inputs that share a channel are joined by a plus sign in one label, and B, now without
    // input, drops out.
    EXPECT_EQ(items("full"), (V{"(In 1+In 2)[SUP]A[/SUP]"}));
    EXPECT_EQ(items("active-channel-names"), (V{"In 1", "In 2"}));
    // Inputs to A and B, both in M/S pair 1.
    set("in-routing-bridge", 1, 2);
    set("ms-pairs-bridge", 0, 1);
    set("ms-pairs-bridge", 1, 1);
    // Both channels of a pair name both inputs; the first channel gets the m role and the second
    // the s role.
    EXPECT_EQ(items("full"), (V{"m(In 1 & In 2)[SUP]A[/SUP]", "s(In 1 & In 2)[SUP]B[/SUP]"}));
    // Channels in a mid/side pair carry no single input, so this mode lists no name for them.
    EXPECT_EQ(items("active-channel-names"), V{});
    // Three channels in one pair, of which only A and C have inputs: A and C
    // make the pair.
    set("ms-pairs-bridge", 2, 1);
    set("in-routing-bridge", 1, 3); // input 2 to channel C
    set("grouping-bridge", 2, 0);
    // C had to move to group 0 as well, because the list shows only channels of the selected
    // group. B is passed over for want of an input, so C takes the s role.
    EXPECT_EQ(items("full"), (V{"m(In 1 & In 2)[SUP]A[/SUP]", "s(In 1 & In 2)[SUP]C[/SUP]"}));
    // Without input 2, A is alone in its pair: no role.
    set("in-routing-bridge", 1, 0);
    EXPECT_EQ(items("full"), (V{"In 1[SUP]A[/SUP]"}));
    // Channel B into group 1: group 1 listed as used with channels only when
    // B has inputs.
    set("ms-pairs-bridge", 0, 0);
    set("ms-pairs-bridge", 1, 0);
    set("ms-pairs-bridge", 2, 0);
    set("in-routing-bridge", 1, 2);
    set("grouping-bridge", 1, 1);
    EXPECT_EQ(items("active-groups-with-channels"), (V{"1;1", "2;2"}));
    // B has an input but now belongs to group 1 while group 0 is selected, so it reads -1 like the
    // channels without input.
    EXPECT_EQ(items("active-group-per-channel"), (V{"0", "-1", "-1", "-1", "-1", "-1", "-1", "-1"}));

    // Another selected group: the lists that follow it change.
    auto* selector = at<CParamGroupSelector>("ui.groupsel");
    ASSERT_EQ(selector->selectGroup(1), nullptr);
    // In group 1 only B has an input, so A's label goes. No deliver() is needed after selecting a
    // group.
    EXPECT_EQ(items("full"), (V{"In 2[SUP]B[/SUP]"}));
    EXPECT_EQ(items("marked"), (V{"1;1", "[N/A]2;2", "3;3", "4;4"}));
    ASSERT_EQ(selector->selectGroup(3), nullptr);
    // Group 3 holds the last two channels, G and H, and neither has an input.
    EXPECT_EQ(items("full"), V{});
    // Show all groups: every routed channel.
    ASSERT_EQ(at("ui.full")->setAttr(CString("routing-label-show-all-groups"), CString("true"), true), nullptr);
    // Group 3 is still selected, so the labels of A and B can come only from the new attribute.
    EXPECT_EQ(items("full"), (V{"In 1[SUP]A[/SUP]", "In 2[SUP]B[/SUP]"}));
}

TEST_F(ValueListTest, ListIsEmptyWhileASourceIsNotConnected)
{
    loadEditor({selector(), audioList("full", {{"mode", "audio-routing-labels"}, {"routing-label-mode", "full"},
                                               {"group-selector", "ui.groupsel"}})});
    // The list must have entries first, or finding it empty below would prove nothing.
    ASSERT_FALSE(items("full").empty());
    // The routing parameter goes away: the list empties.
    ASSERT_EQ(bridge("in-routing-bridge")->setAttr(CString("param"), CString("plugin.nothing"), true), nullptr);
    deliver();
    // The list's own parameter object for the routing, which follows the bridge that was just
    // pointed at a parameter that does not exist.
    CUIParam* routing = uiParam("ui.full.ui-param-in-routing");
    EXPECT_FALSE(routing->isActive());
    // One source without a connection is enough to empty the list; the group selector is still
    // there.
    EXPECT_TRUE(items("full").empty());
    ASSERT_EQ(bridge("in-routing-bridge")->setAttr(CString("param"), CString("plugin.modMain.io-params.in-routing"),
                                                   true),
              nullptr);
    deliver();
    routing->isActive();
    EXPECT_FALSE(items("full").empty());
}

} // namespace
