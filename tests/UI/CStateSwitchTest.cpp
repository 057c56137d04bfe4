// State switches: the condition language and its errors, which states hold
// for which parameter values, their application, and template tags.

#include "UI/BindingTestSupport.h"

#include "UI/CStateSwitch.h"

#include <climits>
#include <cmath>

using namespace tmb;
using namespace tmb::bindtest;

namespace {

// Loads a switch beside a plain object called "target" and reads the switch's decision back from
// that object's "is-hidden" attribute. Parameter changes go in through the bridges, so a test
// covers the whole way from a bridge row to an applied state.
class StateSwitchTest : public BindingTest {
protected:
    Node state(const std::string& name, const std::string& condition, const std::string& target,
               const std::string& hidden)
    {
        return {"ui:state-data",
                name,
                {{"if", condition}, {"state-target", target}, {"state-attrs", "is-hidden"}, {"is-hidden", hidden}},
                {}};
    }
    // A switch whose one state hides "ui.target" when the condition holds.
    CError* loadSwitch(const std::string& condition, const std::string& defaultBridge = "")
    {
        // The "on" state carries the condition under test and writes "true"; the "off" state has
        // an empty "if", which makes it the default, and writes "false". Both write the same
        // attribute, so hidden() tells which one applied. The switch's own "bridge" attribute
        // serves conditions that name no bridge.
        Node sw{"ui:state-switch", "sw", {{"bridge", defaultBridge}},
                {state("on", condition, "^target", "true"), state("off", "", "^target", "false")}};
        return loadEditorObjects({{"core:object", "target", {}, {}}, sw});
    }
    // The target's "is-hidden". The document loader keeps no "false" of an
    // attribute the object does not have yet, so the default state writes
    // the empty text, which reads as false.
    std::string hidden()
    {
        std::string text = at("ui.target")->getAttrString(CString("is-hidden")).toUtf8();
        return text.empty() ? "false" : text;
    }
    void set(const char* bridgeName, int32_t group, int32_t element, double value)
    {
        // The value goes into the first of the row's four numbers and the rest are zero. The row
        // is changed first and delivered second; a target read between the two steps could still
        // show the old state.
        double row[4] = {value, 0, 0, 0};
        bridge(bridgeName)->changeRow(group, element, row);
        deliver();
    }
};

// Texts and the first line of their error; an empty message: the text parses.
TEST_F(StateSwitchTest, ConditionGrammarAndItsErrors)
{
    // Some rows pin which error wins. "a=" has nothing after the sign and is reported as lacking a
    // default bridge, not as an empty list; "a=1=2" is refused for its syntax although no bridge
    // "a" exists. A lone value such as "1" parses once the default bridge is given.
    struct Case {
        const char* text;
        const char* defaultBridge;
        const char* message;
    } cases[] = {
        {"ui.ms-pairs-bridge=1", "", ""},
        {"ui.ms-pairs-bridge = 1 2 3", "", ""},
        {"ui.ms-pairs-bridge!=1", "", ""},
        {"ui.ms-pairs-bridge != 1", "", ""},
        {"ui.ms-pairs-bridge=!1", "", ""},
        {"ui.ms-pairs-bridge==1", "", ""},
        {"ui.ms-pairs-bridge[2]=1", "", ""},
        {"ui.ms-pairs-bridge[x]=1", "", ""},
        {"ui.ms-pairs-bridge=0x10", "", ""},
        {"ui.ms-pairs-bridge=#10 $10", "", ""},
        {"1", "ui.ms-pairs-bridge", ""},
        {"=1", "ui.ms-pairs-bridge", ""},
        {"!0", "ui.ms-pairs-bridge", ""},
        {"|", "", "Condition group list cannot be empty: '|'"},
        {"ui.ms-pairs-bridge=1|&", "", "Condition list cannot be empty: '&'"},
        {"1", "", "Default bridge name is not set."},
        {"ui.ms-pairs-bridge", "ui.ms-pairs-bridge", "Invalid integer value 'ui.ms-pairs-bridge'"},
        {"a=", "", "Default bridge name is not set."},
        {"a=1=2", "", "Invalid 'if' attribute syntax."},
        {"ui.ms-pairs-bridge=!!1", "", "The '!' sign is only allowed before the list of values: '!1'"},
        {"ui.ms-pairs-bridge=1 !2", "", "The '!' sign is only allowed before the list of values: '1 !2'"},
        {"ui.ms-pairs-bridge=1.5", "", "Invalid integer value '1.5'"},
        {"ui.ms-pairs-bridge=+1", "", "Invalid integer value '+1'"},
        {"ui.ms-pairs-bridge=!", "", "Value list cannot be empty: 'ui.ms-pairs-bridge=!'"},
        {"ui.nothing=1", "", "Unable to find object 'ui.nothing'"},
        {"ui.target=1", "", "Incompatible type of object 'ui.target'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> l = takeLines(loadSwitch(c.text, c.defaultBridge));
        if (*c.message == 0) {
            EXPECT_TRUE(l.empty()) << c.text << ": " << (l.empty() ? "" : l[0]);
        } else {
            ASSERT_FALSE(l.empty()) << c.text;
            // rfind from position 0 can match only at the start, so this is a prefix test:
            // whatever follows the message in that line does not matter.
            EXPECT_EQ(l[0].rfind(c.message, 0), 0u) << c.text << ": " << l[0];
        }
    }
}

TEST_F(StateSwitchTest, ConditionGroupsHoldWhenAnyGroupHasAllItsConditions)
{
    // '|' separates groups, one of which must hold; '&' joins conditions that must hold together.
    // Take the row {0, 1, 1}: element 0 is 0, so the first group fails, but element 1 is in the
    // list "1 2" and the bypass is not 0, so the second group hides the target. In {0, 1, 0} the
    // bypass breaks that group.
    ASSERT_EQ(loadSwitch("ui.ms-pairs-bridge=1|ui.ms-pairs-bridge[1]=1 2&ui.dgtl-bypass-bridge!=0"), nullptr);
    struct Case {
        double first, second, bypass;
        const char* hidden;
    } cases[] = {
        {0, 0, 0, "false"}, {1, 0, 0, "true"}, {0, 1, 0, "false"}, {0, 1, 1, "true"},
        {0, 2, 1, "true"},  {0, 3, 1, "false"}, {1, 3, 1, "true"},
    };
    for (const Case& c : cases) {
        set("ms-pairs-bridge", 0, 0, c.first);
        set("ms-pairs-bridge", 0, 1, c.second);
        set("dgtl-bypass-bridge", 0, 0, c.bypass);
        EXPECT_EQ(hidden(), c.hidden) << c.first << " " << c.second << " " << c.bypass;
    }
}

TEST_F(StateSwitchTest, ValuesCompareAsTheNearestIntegerHalvesAwayFromZero)
{
    ASSERT_EQ(loadSwitch("ui.valve-pregain-bridge=0"), nullptr);
    struct Case {
        double value;
        // 2.5 must give 3: rounding halves to the even neighbour would give 2, and plain
        // truncation would fail at 0.5 already.
        int32_t equals;
    } cases[] = {{0.49, 0}, {0.5, 1}, {1.49, 1}, {2.5, 3}};
    CStateSwitch* sw = at<CStateSwitch>("ui.sw");
    ASSERT_NE(sw, nullptr);
    for (const Case& c : cases) {
        set("valve-pregain-bridge", 0, 0, c.value);
        // The loaded condition's value is overwritten in place, so one switch serves every row.
        // The state is then asked directly, because the target still shows what the value 0 of the
        // loaded text decided.
        StateCondition* condition = sw->states[0]->groups[0]->conditions[0];
        condition->values[0] = c.equals;
        EXPECT_TRUE(sw->isStateTrue(*sw->states[0])) << c.value;
        // The next integer up must fail, which shows that the comparison is an exact match after
        // rounding and not a tolerance around the value.
        condition->values[0] = c.equals + 1;
        EXPECT_FALSE(sw->isStateTrue(*sw->states[0])) << c.value;
    }
}

TEST(RoundToIntTest, HalvesGoAwayFromZeroWithinThe32BitRange)
{
    // Results beyond 32 bits stop at the nearest limit, so 1e12 gives INT32_MAX, and a value that
    // is not a number gives 0. Negative halves move down: -1.5 becomes -2.
    struct Case {
        double value;
        int32_t rounded;
    } cases[] = {{0.49, 0}, {0.5, 1}, {-0.5, -1}, {-1.5, -2}, {2.5, 3}, {-0.4, 0}, {1e12, INT32_MAX},
                 {-1e12, INT32_MIN}, {std::nan(""), 0}};
    for (const Case& c : cases)
        EXPECT_EQ(roundToInt(c.value), c.rounded) << c.value;
}

TEST_F(StateSwitchTest, ElementsAndNegationSelectWhatIsTested)
{
    // The index in brackets picks element 3, and "!=" with a list holds when the value is none of
    // the listed ones: 2 hides the target, while 1 and 5 do not.
    ASSERT_EQ(loadSwitch("ui.grouping-bridge[3] != 1 5"), nullptr);
    // Element 3 of the grouping: default 1.
    EXPECT_EQ(hidden(), "false");
    set("grouping-bridge", 0, 3, 2);
    EXPECT_EQ(hidden(), "true");
    set("grouping-bridge", 0, 3, 5);
    EXPECT_EQ(hidden(), "false");
}

TEST_F(StateSwitchTest, ConditionsOnOneBridgeShareOneParam)
{
    Node sw{"ui:state-switch", "sw", {},
            {state("a", "ui.ms-pairs-bridge=1", "^target", "true"),
             state("b", "ui.ms-pairs-bridge=0", "^target", "false")}};
    loadEditor({{"core:object", "target", {}, {}}, sw});
    int params = 0;
    // Counts the switch's children by tag. Two conditions name the same bridge and the same
    // element, so a second parameter object would make the sum 2.
    for (int32_t i = 0; i < at("ui.sw")->getChildCount(); ++i)
        params += at("ui.sw")->getChild(i)->tag.equals("ui:ui-param");
    EXPECT_EQ(params, 1);
}

// A condition whose parameter cannot be read (its bridge named by a path that
// is not its full name) does not hold; the switch logs it.
TEST_F(StateSwitchTest, AConditionWithoutItsParamDoesNotHold)
{
    // The bridge stands at 0 after loading, so "=0" would hold if the parameter could be read. The
    // "false" below therefore comes from the missing parameter and not from a value that differs.
    ASSERT_EQ(loadSwitch("^ms-pairs-bridge=0"), nullptr);
    EXPECT_EQ(hidden(), "false");
    bool logged = false;
    for (const auto& line : log.take())
        logged = logged || line.find("No UIParam for ^ms-pairs-bridge // ui.sw") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(StateSwitchTest, StatesApplyInDocumentOrderAndDefaultsMerge)
{
    // At value 0 both "a" and "b" hold and write the target in turn, so the later "later" stays.
    // "d2" stands last in the document, yet its "false" does not show: a default gives way to a
    // state that holds. At value 1 only "b" holds.
    Node sw{"ui:state-switch", "sw", {},
            {state("a", "ui.ms-pairs-bridge=0", "^target ^other", "true"),
             state("b", "ui.ms-pairs-bridge=0 1", "^target", "later"),
             {"core:object", "nested", {}, {state("d1", "", "^other", "shown")}},
             state("d2", "", "^target", "false")}};
    loadEditor({{"core:object", "target", {}, {}}, {"core:object", "other", {}, {}}, sw});
    EXPECT_EQ(hidden(), "later");
    EXPECT_EQ(at("ui.other")->getAttrString(CString("is-hidden")), CString("true"));
    set("ms-pairs-bridge", 0, 0, 1);
    EXPECT_EQ(hidden(), "later");
    // Reserved and missing names are refused.
    struct Case {
        std::vector<std::pair<std::string, std::string>> attrs;
        const char* message;
    } cases[] = {
        {{{"if", ""}, {"state-attrs", "is-hidden full-name"}}, "Reserved attribute name specified in state-attrs"},
        {{{"if", ""}}, "Both state-attrs and state-tag are empty in ui.sw.s"},
    };
    for (const Case& c : cases) {
        // The switch reuses the name "sw" and its state is called "s", which is where the
        // "ui.sw.s" of the second message comes from.
        Node bad{"ui:state-switch", "sw", {}, {{"ui:state-data", "s", c.attrs, {}}}};
        std::vector<std::string> l = takeLines(loadEditorObjects({bad}));
        ASSERT_FALSE(l.empty());
        EXPECT_EQ(l[0].rfind(c.message, 0), 0u) << l[0];
    }
}

// Tags replace the targets by new instances of a template, once per change
// of tag; a missing template leaves the target in place.
TEST_F(StateSwitchTest, TagsReplaceTargetsOnlyWhenTheTagChanges)
{
    Node tplA{"core:object", "tpl-a", {{"kind", "a"}}, {}};
    tplA.isTemplate = true;
    Node tplB{"core:object", "tpl-b", {{"kind", "b"}}, {}};
    tplB.isTemplate = true;
    // The target is named once on the switch here, not on its states, and each state gives a
    // template's name instead of attribute values.
    Node sw{"ui:state-switch", "sw", {{"target", "^slot"}},
            {{"ui:state-data", "on", {{"if", "ui.ms-pairs-bridge=1"}, {"state-tag", "tpl-b"}}, {}},
             {"ui:state-data", "off", {{"if", ""}, {"state-tag", "tpl-a"}}, {}}}};
    loadEditor({tplA, tplB, {"core:object", "slot", {}, {}}, sw});
    CObject* first = at("ui.slot");
    EXPECT_EQ(first->getAttrString(CString("kind")), CString("a"));
    CStateSwitch* s = at<CStateSwitch>("ui.sw");
    ASSERT_EQ(s->evaluate(true), nullptr);
    // The pointers are compared, not the attributes: a fresh instance of "tpl-a" would have the
    // same "kind" and go unnoticed.
    EXPECT_EQ(at("ui.slot"), first); // same tag: not made again
    set("ms-pairs-bridge", 0, 0, 1);
    EXPECT_EQ(at("ui.slot")->getAttrString(CString("kind")), CString("b"));
    CObject* second = at("ui.slot");
    // The tag is applied directly, without a state that names it. The switch must keep "tpl-b" as
    // its current tag, since that is still the template the slot was made from.
    std::vector<std::string> l = takeLines(s->applyStateTag(CString("tpl-missing")));
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l[0], "Run-time template 'tpl-missing' does not exist.");
    EXPECT_EQ(at("ui.slot"), second);
    EXPECT_EQ(s->currentTag, CString("tpl-b"));
}

} // namespace
