// The undo history panel against a live instance: the list, the position
// and the buttons follow the history the instance sends; undo, redo and a
// chosen entry move through it (the instance ignores positions outside).

#include "KnobTestSupport.h"

#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/Controls/CHistory.h"

using namespace tmb;
using namespace tmb::knobtest;
using tmbtest::Node;

namespace {

// Builds the panel's node tree afresh on each call. The order of the children matters: the list is
// at index 0 and the undo button at index 1, and the missing-child test removes a node by that
// index.
Node historyNode()
{
    auto button = [](const char* name) {
        return Node{"ui:button-base", name, {{"placement", "left"}, {"width", "22"}, {"height", "20"}}, {}};
    };
    Node select = button("button-select");
    select.attrs.push_back({"popup-result-target", "^"});
    return Node{"ui:history",
                "history",
                {{"placement", "overlay"}, {"width", "66"}, {"height", "20"}, {"interface-client", "ui.interface-client"}},
                {Node{"ui:value-list-manual", "history-list", {}, {}}, button("button-undo"), select,
                 button("button-redo")}};
}

class HistoryTest : public KnobTest {
protected:
    void SetUp() override
    {
        KnobTest::SetUp();
        // The holder carries a parameter on the dry mix bridge, so the tests can make undoable
        // edits without a knob.
        loadKnobs({historyNode(), Node{"test:handler", "holder", {}, {bindtest::paramNode("dry", "drymix-bridge")}}});
        history = at<CHistory>("ui.w.history");
        // A fatal failure in SetUp keeps the test body from running, so the bodies use both
        // pointers unchecked.
        ASSERT_NE(history, nullptr);
        dry = uiParam("ui.w.holder.dry");
        ASSERT_NE(dry, nullptr);
    }
    // One edit gesture: the dry mix to a normalised value.
    void change(double v)
    {
        UIParamValues values;
        values[0] = v;
        // The begin and end calls bracket the edit as one history entry. The delivery afterwards
        // lets callers read the list, the buttons and the value straight away.
        dry->beginChange();
        dry->setNormalizedValues(0, values);
        dry->endChange();
        deliver();
    }
    double dryValue() { return dry->getValueInfo(0)[0]; }
    // The child must exist, as the result of the lookup is used without a check.
    bool disabled(const char* button) { return history->findChild(CString(button))->getAttrBool(CString("is-disabled")); }
    // The position is the zero-based index into the history list, kept as an attribute of the
    // select button; -1 means no position.
    int32_t position() { return history->selectButton->getAttrInt(CString("selected-item")); }
    CError* run(const char* command, std::vector<std::pair<std::string, std::string>> params = {})
    {
        return send(history, command, std::move(params));
    }

    CHistory* history = nullptr;
    CUIParam* dry = nullptr;
};

} // namespace

TEST_F(HistoryTest, FollowsTheInstancesHistoryAndMovesThroughIt)
{
    // Only the start entry: nothing to undo or redo.
    ASSERT_EQ(history->historyList->getCount(), 1);
    EXPECT_EQ(history->historyList->getValue(0).toUtf8(), "Undo history start");
    EXPECT_EQ(position(), 0);
    EXPECT_TRUE(disabled("button-undo"));
    EXPECT_TRUE(disabled("button-redo"));

    change(0.25);
    change(0.5);
    // The start entry plus two gestures gives three entries, which leaves the position at 2, the
    // newest.
    ASSERT_EQ(history->historyList->getCount(), 3);
    EXPECT_EQ(history->historyList->getValue(2).toUtf8(), "Dry Mix change (1)");

    using Params = std::vector<std::pair<std::string, std::string>>;
    // The rows depend on their order, each starting where the previous one ended: from 2 the
    // position runs 1, 0, 0, 1, 2, 2, 0. Positions 0, 1 and 2 hold the values 0.0, 0.25 and 0.5.
    struct Step {
        const char* command;
        Params params;
        int32_t position;
        bool undoDisabled, redoDisabled;
        double value;
    } steps[] = {
        {"undo-clicked", {}, 1, false, false, 0.25},
        {"popup-result", {{"index", "0"}}, 0, true, false, 0.0}, // the first entry undoes everything
        {"undo-clicked", {}, 0, true, false, 0.0},               // asks for -1: ignored
        {"redo-clicked", {}, 1, false, false, 0.25},
        {"popup-result", {{"index", "2"}}, 2, false, true, 0.5}, // the last one redoes everything
        {"redo-clicked", {}, 2, false, true, 0.5},               // past the end: ignored
        {"popup-result", {}, 0, true, false, 0.0},               // no index asks for the start
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.command) + " -> " + std::to_string(s.position));
        // An ignored request also returns null, so only the position and the value show that
        // nothing moved.
        EXPECT_EQ(run(s.command, s.params), nullptr);
        EXPECT_EQ(position(), s.position);
        EXPECT_EQ(disabled("button-undo"), s.undoDisabled);
        EXPECT_EQ(disabled("button-redo"), s.redoDisabled);
        EXPECT_NEAR(dryValue(), s.value, 1e-12);
        // Moving through the history keeps the entries ahead, otherwise redo would have nothing to
        // return to.
        EXPECT_EQ(history->historyList->getCount(), 3);
    }

    // A new step after undoing replaces the steps ahead of it.
    change(0.75);
    // The table ended at position 0, so both earlier changes are dropped: the start and the new
    // entry remain, where appending would give four.
    EXPECT_EQ(history->historyList->getCount(), 2);
    EXPECT_EQ(position(), 1);
    EXPECT_FALSE(disabled("button-undo"));
    EXPECT_TRUE(disabled("button-redo"));
}

TEST_F(HistoryTest, NoPositionDisablesBothButtons)
{
    change(0.25);
    // Undo has to be enabled first, or finding it disabled later would prove nothing.
    ASSERT_FALSE(disabled("button-undo"));
    ASSERT_EQ(history->selectButton->setAttr(CString("selected-item"), CString("-1"), true), nullptr);
    // The buttons are recomputed from the attribute just written, with no new history from the
    // instance.
    ASSERT_EQ(history->updateButtons(), nullptr);
    EXPECT_TRUE(disabled("button-undo"));
    // Two entries exist, so -1 lies below the last index 1; comparing with the end alone would
    // leave redo enabled.
    EXPECT_TRUE(disabled("button-redo"));
}

TEST_F(HistoryTest, AMissingChildStopsInitialisation)
{
    Node broken = historyNode();
    broken.kids.erase(broken.kids.begin() + 1); // no undo button
    // Loads the objects directly because the test needs the returned error.
    CError* e = loadEditorObjects({Node{"ui:window-shared-data", "window-shared-data", {}, {}},
                                   Node{"palette", "palette", {{"file", "../../../Gfx/Palettes/Default.pal"}}, {}},
                                   Node{"ui:global-settings", "global-settings", {}, {}},
                                   tmbtest::window("w", 200, 100, {broken})});
    ASSERT_NE(e, nullptr);
    auto lines = objtest::takeLines(e);
    // The first line names the child as looked up and its full path.
    EXPECT_EQ(lines[0], "Unable to find object '.button-undo' ('ui.w.history.button-undo')");
}
