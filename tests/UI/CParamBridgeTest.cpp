// The parameter bridge against the real audio tree: connection, reads,
// change records as the audio side receives them, undo titles and resets.

#include "UI/BindingTestSupport.h"

#include "Audio/CAudioParamChange.h"

using namespace tmb;
using namespace tmb::bindtest;

namespace {

class ParamBridgeTest : public BindingTest {};

TEST_F(ParamBridgeTest, MirrorsTheParameterAndConvertsThroughItsConverter)
{
    loadEditor({});
    CParamBridge* gain = bridge("valve-pregain-bridge");
    ASSERT_NE(gain, nullptr);
    ASSERT_TRUE(gain->isConnected());
    EXPECT_EQ(gain->getVisualName(), CString("Valve gain"));
    EXPECT_FALSE(gain->isSingleGroup());
    // The ends of the range map onto 0 and 1; values stay in the parameter's
    // own unit (linear gain for a gain converter).
    EXPECT_DOUBLE_EQ(gain->toNormalizedValue(gain->getMinValue(0), 0), 0.0);
    EXPECT_DOUBLE_EQ(gain->toNormalizedValue(gain->getMaxValue(0), 0), 1.0);
    EXPECT_NEAR(gain->toPlainValue(gain->toNormalizedValue(2.0, 0), 0), 2.0, 1e-12);
    const double unity = gain->getDefaultValue(0, 0);
    double row[4] = {-99, -99, -99, -99};
    gain->copyValues(0, 1, row);
    EXPECT_DOUBLE_EQ(row[0], unity);
    EXPECT_EQ(row[1], -99.0); // one value per element: nothing more written
    // An element past the default rows reads row 0 of the defaults.
    EXPECT_DOUBLE_EQ(gain->getDefaultValue(7, 0), unity);
    gain->getNormalizedValues(0, 0, row);
    EXPECT_DOUBLE_EQ(row[0], gain->getDefaultNormalized(0, 0));
    CString text;
    gain->formatPlain(text, 2.0, 0, 0);
    EXPECT_FALSE(text.isEmpty());
    CString same;
    gain->formatNormalized(same, gain->toNormalizedValue(2.0, 0), 0, -5); // below 1: normal mode
    EXPECT_EQ(text, same);
    CString again;
    EXPECT_EQ(gain->formatPlain(again, gain->parseText(text, 0), 0, 0), text);
}

TEST_F(ParamBridgeTest, AnAbsentParameterAnswersDefaultsAndSendsNothing)
{
    loadEditor({{"ui:param-bridge", "ghost", {{"interface-client", "ui.interface-client"}, {"param", "plugin.nothing"}}, {}}});
    CParamBridge* ghost = bridge("ghost");
    ASSERT_NE(ghost, nullptr);
    EXPECT_FALSE(ghost->isConnected());
    EXPECT_EQ(ghost->toPlainValue(0.5, 0), 0.0);
    EXPECT_EQ(ghost->toNormalizedValue(3.0, 0), 0.0);
    EXPECT_EQ(ghost->getDefaultNormalized(0, 0), 0.5);
    EXPECT_EQ(ghost->getDefaultValue(0, 0), 0.0);
    CString text("x");
    EXPECT_TRUE(ghost->formatPlain(text, 1.0, 0, 0).isEmpty());
    EXPECT_EQ(ghost->getRowCount(0), 0);
    lines.clear();
    double row[4] = {1, 0, 0, 0};
    ghost->changeRow(0, 0, row);
    ghost->openUndoGroup(0, false, -1, nullptr);
    ghost->copyGroupValues(0, 1, -1);
    EXPECT_EQ(ghost->undoId, -1);
    deliver();
    EXPECT_TRUE(undoTitles().empty());
}

// A change beyond the stored elements is widened with the default rows, so
// the group keeps no gap; a change within them goes out unchanged.
TEST_F(ParamBridgeTest, ChangesBeyondTheStoredElementsAreWidenedWithDefaults)
{
    loadEditor({{"test:handler", "probe", {}, {paramNode("ui-param", "grouping-bridge")}}});
    CParamBridge* grouping = bridge("grouping-bridge");
    ASSERT_TRUE(grouping->isConnected());
    const char* name = "plugin.modMain.io-params.grouping";
    // Three elements of its own first (replacing), then element 5.
    double three[3] = {3, 3, 3};
    grouping->changeValues(0, 0, 3, three, true);
    deliver();
    ASSERT_EQ(grouping->getRowCount(0), 3);
    calls.clear();
    double six[1] = {6};
    grouping->changeValues(0, 5, 1, six, false);
    deliver();
    ASSERT_EQ(grouping->getRowCount(0), 6);
    // The record began at the first missing element: 3, three elements.
    EXPECT_EQ(calls, (std::vector<std::string>{"changed 3 3 ui-param"}));
    const double expected[] = {3, 3, 3, 1, 2, 6}; // defaults of elements 3 and 4: 1 and 2
    for (int32_t e = 0; e < 6; ++e)
        EXPECT_DOUBLE_EQ(audioValue(name, 0, e), expected[e]) << e;
    // Within the stored elements: unchanged.
    calls.clear();
    double one[1] = {0};
    grouping->changeValues(0, 1, 1, one, false);
    deliver();
    EXPECT_EQ(calls, (std::vector<std::string>{"changed 1 1 ui-param"}));
    EXPECT_DOUBLE_EQ(audioValue(name, 0, 1), 0.0);
}

TEST_F(ParamBridgeTest, SingleGroupParametersAreSentAsGroupZeroWithoutGroupLabels)
{
    loadEditor({});
    CParamBridge* pairs = bridge("ms-pairs-bridge");
    ASSERT_TRUE(pairs->isSingleGroup());
    double one[4] = {1, 0, 0, 0};
    pairs->openUndoGroup(3, false, -1, nullptr);
    pairs->changeRow(5, 0, one);
    pairs->submitUndoGroup();
    deliver();
    EXPECT_DOUBLE_EQ(audioValue("plugin.modMain.io-params.ms-pairs", 0, 0), 1.0);
    EXPECT_EQ(undoTitles(), (std::vector<std::string>{"M/S pairs change"}));
    // copyGroupValues does nothing for a single-group parameter.
    lines.clear();
    pairs->copyGroupValues(0, 1, -1);
    deliver();
    EXPECT_TRUE(lines.empty());
}

TEST_F(ParamBridgeTest, UndoTitlesNameTheGroupsByNumberOrByGroupName)
{
    loadEditor({});
    CParamBridge* gain = bridge("valve-pregain-bridge");
    CUIParam::GroupList groups;
    groups.append(0);
    groups.append(2);
    double row[4] = {3, 0, 0, 0};
    gain->openUndoGroup(0, false, -1, &groups);
    gain->changeRow(0, 0, row);
    gain->submitUndoGroup();
    deliver();
    // Named groups: the group-names parameter's texts.
    bridge("group-names-bridge")->setText(0, 0, 0, CString("Drums"));
    bridge("group-names-bridge")->setText(0, 2, 0, CString("Bass"));
    deliver();
    row[0] = 4;
    gain->openUndoGroup(0, false, -1, &groups);
    gain->changeRow(0, 0, row);
    gain->submitUndoGroup();
    deliver();
    std::vector<std::string> titles = undoTitles();
    ASSERT_GE(titles.size(), 2u);
    EXPECT_EQ(titles[titles.size() - 2], "Valve gain change (1, 3)");
    EXPECT_EQ(titles.back(), "Valve gain change (Drums, Bass)");
    EXPECT_EQ(gain->undoId, -1);
}

// Resets through the command "reset", each row a case: parameters, the undo
// title that reaches the history (empty: none), the audio value afterwards.
TEST_F(ParamBridgeTest, ResetCommandOpensItsOwnStepOrUsesTheGivenOne)
{
    loadEditor({});
    struct Case {
        std::vector<std::pair<const char*, const char*>> params;
        const char* title; // nullptr: no new step
    } cases[] = {
        {{{"group", "1"}, {"element", "0"}, {"do-create-undo", "true"}}, "Valve gain reset (2)"},
        {{{"group", "-1"}, {"element", "-1"}, {"do-create-undo", "true"}}, "Valve gain reset"},
        {{{"group", "1"}, {"element", "0"}, {"undo-id", "12"}, {"do-create-undo", "true"}}, nullptr},
        {{{"group", "1"}, {"element", "0"}, {"undo-id", "0x1F"}}, nullptr},
        {{{"group", "1"}, {"element", "0"}}, nullptr},
    };
    CParamBridge* gain = bridge("valve-pregain-bridge");
    const char* name = "plugin.modMain.modPelmora.valve-pregain";
    for (const Case& c : cases) {
        double row[4] = {2, 0, 0, 0};
        gain->changeRow(1, 0, row);
        deliver();
        ASSERT_DOUBLE_EQ(audioValue(name, 1, 0), 2.0);
        size_t before = undoTitles().size();
        CEventParams params;
        for (auto& [k, v] : c.params)
            params.at(CString(k)).setString(CString(v));
        CError* e = gain->runEvent(CString("reset"), params);
        ASSERT_EQ(e, nullptr);
        deliver();
        EXPECT_DOUBLE_EQ(audioValue(name, 1, 0), gain->getDefaultValue(0, 0)) << c.params[0].second;
        std::vector<std::string> titles = undoTitles();
        if (c.title) {
            ASSERT_EQ(titles.size(), before + 1);
            EXPECT_EQ(titles.back(), c.title);
        } else {
            EXPECT_EQ(titles.size(), before);
        }
    }
}

TEST_F(ParamBridgeTest, TextParametersSendNewItemsAndShowThemThroughTheTextConverter)
{
    loadEditor({});
    CParamBridge* name = bridge("group-names-bridge");
    ASSERT_TRUE(name->isConnected());
    name->setText(0, 2, 0, CString("Lead vocal"));
    deliver();
    CString text;
    EXPECT_EQ(name->formatValue(0, 2, 0, text, 0), CString("Lead vocal"));
    EXPECT_EQ(name->formatValue(0, 1, 0, text, 0), CString("2"));
    CAudioParam* audio = param("plugin.modMain.io-params.group-names");
    EXPECT_EQ(audio->getElementText(0, 2), CString("Lead vocal"));
    // A value index past the element size changes nothing and shows nothing.
    name->setText(0, 0, 1, CString("x"));
    deliver();
    EXPECT_TRUE(name->formatValue(0, 0, 1, text, 0).isEmpty());
}

TEST_F(ParamBridgeTest, RejectedTextAndForeignRecordsChangeNothing)
{
    loadEditor({{"test:handler", "probe", {}, {paramNode("ui-param", "valve-pregain-bridge")}}});
    CParamBridge* gain = bridge("valve-pregain-bridge");
    calls.clear();
    gain->setText(0, 0, 0, CString("loud"));
    deliver();
    EXPECT_TRUE(calls.empty());
    EXPECT_DOUBLE_EQ(audioValue("plugin.modMain.modPelmora.valve-pregain", 0, 0), gain->getDefaultValue(0, 0));
    // A record of another element size is not stored and not announced.
    double values[2] = {7, 7};
    CAudioParamChange change;
    change.group = 0;
    change.count = 1;
    change.format = CAudioParamFormat::fromInfo(gain->paramInfo);
    change.format.elementSize = 2;
    change.values = values;
    gain->onParamChanged(change);
    EXPECT_TRUE(calls.empty());
    double row[4] = {};
    gain->copyValues(0, 0, row);
    EXPECT_DOUBLE_EQ(row[0], gain->getDefaultValue(0, 0));
}

TEST_F(ParamBridgeTest, SettingTheSameParameterAgainListensAnew)
{
    loadEditor({});
    CParamBridge* gain = bridge("valve-pregain-bridge");
    int32_t first = gain->listenerId;
    ASSERT_NE(first, -1);
    ASSERT_EQ(gain->setAttr(CString("param"), CString("plugin.modMain.modPelmora.valve-pregain"), true), nullptr);
    EXPECT_NE(gain->listenerId, first);
    deliver();
    EXPECT_TRUE(gain->isConnected());
    ASSERT_EQ(gain->setAttr(CString("param"), CString(""), true), nullptr);
    EXPECT_EQ(gain->listenerId, -1);
    EXPECT_FALSE(gain->isConnected());
}

// An undo step still open when the editor closes is closed on the audio side:
// the host sees the end of every edit it saw begin.
TEST_F(ParamBridgeTest, AnOpenStepIsClosedWhenTheEditorCloses)
{
    loadEditor({});
    CParamBridge* gain = bridge("valve-pregain-bridge");
    gain->openUndoGroup(0, false, -1, nullptr);
    double row[4] = {5, 0, 0, 0};
    gain->changeRow(0, 0, row);
    deliver();
    {
        std::lock_guard<std::mutex> hold(provider.mutex);
        EXPECT_EQ(provider.gestures,
                  (std::vector<std::string>{"begin plugin.modMain.modPelmora.valve-pregain 0 0"}));
    }
    CObject::release(editorRoot->findChild(CString("ui")));
    deliver();
    std::lock_guard<std::mutex> hold(provider.mutex);
    EXPECT_EQ(provider.gestures, (std::vector<std::string>{"begin plugin.modMain.modPelmora.valve-pregain 0 0",
                                                           "end plugin.modMain.modPelmora.valve-pregain 0 0"}));
}

} // namespace
