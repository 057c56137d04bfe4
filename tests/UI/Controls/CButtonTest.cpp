/*
 * Drives the button and A/B button controls the way the editor would: each test describes its
 * controls as a Node tree, loads it with loadKnobs, and sends mouse commands or sets attributes
 * and parameters. The results are read back as state flags, attributes, label titles, audio-side
 * parameter values and undo titles. Where a change has to travel between the controls and the
 * parameters, the tests call deliver() and block() before checking, so those calls must stay
 * between the action and its checks.
 */
#include "KnobTestSupport.h"

#include "UI/Controls/CButton.h"
#include "UI/Controls/CButtonAB.h"

using namespace tmb;
using namespace tmb::knobtest;
using tmbtest::Node;

namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

// The attributes are taken by value, so appending "on-event" leaves the caller's list alone. The
// event also forms the node name: "mouse-release" gives a node called "on-mouse-release".
Node command(const std::string& event, Attrs attrs)
{
    attrs.push_back({"on-event", event});
    return Node{"ui:view-command", "on-" + event, std::move(attrs), {}};
}

Node button(const std::string& name, Attrs attrs, std::vector<Node> kids = {})
{
    Attrs all{{"placement", "overlay"}, {"width", "40"}, {"height", "20"}, {"is-click-through", "false"}};
    // The caller's attributes go after the defaults and nothing is merged, so passing "width" here
    // would leave two "width" entries in the node.
    for (auto& a : attrs)
        all.push_back(a);
    return Node{"ui:button-base", name, std::move(all), std::move(kids)};
}

// A toggle as the editor document makes the stage bypass buttons: the
// release toggles "is-active", which the button mirrors into its activity
// parameter.
Node toggle(const std::string& name, const std::string& bridge)
{
    return button(name, {},
                  {command("mouse-release", {{"toggle-attr", "is-active"}}),
                   paramNode("ui-param-activity", bridge, {{"group-selector", ""}})});
}

// Nodes given to loadKnobs as its first argument are looked up under "ui.w.", which btn()
// prepends. Those given as the third argument, such as the sink and the plug-in control, sit
// directly under "ui.".
class ButtonTest : public KnobTest {
protected:
    CButton* btn(const std::string& name) { return at<CButton>("ui.w." + name); }
    std::string states(CButton* b)
    {
        // The flags are joined in the fixed order of the list, so an expected string must follow
        // it: "hover pushed", not "pushed hover". A state missing from the list would go unnoticed
        // by the tests.
        std::string out;
        for (const char* s : {"hover", "pushed", "active", "temp-pushed", "b-state"})
            if (b->isStateSet(CString(s)))
                out += std::string(out.empty() ? "" : " ") + s;
        return out;
    }
    void click(CButton* b)
    {
        // EXPECT rather than ASSERT, so the release is still sent when the press reports an error
        // and the button is not left held for later checks.
        EXPECT_EQ(send(b, "mouse-press"), nullptr);
        EXPECT_EQ(send(b, "mouse-release"), nullptr);
    }
};

} // namespace

TEST_F(ButtonTest, ToggleWritesItsActivityParameterAsOneStepAndFollowsIt)
{
    loadKnobs({toggle("bypass", "valve-bypass-bridge")});
    CButton* b = btn("bypass");
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->isDisabled);
    EXPECT_FALSE(b->isActive);
    const char* param = "plugin.modMain.modPelmora.valve-bypass";

    click(b);
    EXPECT_TRUE(b->isActive);
    EXPECT_EQ(states(b), "active");
    EXPECT_DOUBLE_EQ(audioValue(param, 0, 0), 1.0);
    // Press and release together must leave exactly one undo step. This is an ASSERT because
    // back() on an empty list is undefined.
    ASSERT_EQ(undoTitles().size(), 1u);
    EXPECT_EQ(undoTitles().back(), "Valve bypass change (1)");
    click(b);
    EXPECT_FALSE(b->isActive);
    EXPECT_DOUBLE_EQ(audioValue(param, 0, 0), 0.0);
    // The second click adds its own step instead of merging with the first.
    EXPECT_EQ(undoTitles().size(), 2u);

    // A change made elsewhere (here: another binding of the same parameter)
    // moves the button without writing back.
    CUIParam* other = b->getUIParamById(b->activityParamId);
    UIParamValues on;
    on[0] = 1.0;
    other->beginChange(false, -1, nullptr);
    other->setValue(0, on, -1);
    other->endChange();
    deliver();
    EXPECT_TRUE(b->isActive);
    EXPECT_EQ(b->getAttrInt(CString("is-active")), 1);
    // Two steps come from the clicks and the third from this edit; a write back by the button that
    // recorded a step would raise the count.
    EXPECT_EQ(undoTitles().size(), 3u);
}

TEST_F(ButtonTest, PressReleaseCancelAndHoverStates)
{
    loadKnobs({button("b", {}, {command("mouse-release", {{"run-event", "ping0"}, {"run-event-target", "ui.sink"}}),
                                command("mouse-cancel", {{"run-event", "ping"}, {"run-event-target", "ui.sink"}})}),
               button("r", {{"is-right-click-allowed", "true"}})},
              {}, {Node{"test:target", "sink", {}, {}}});
    // The list of received events lives outside the fixture, so entries from earlier tests have to
    // be dropped before the exact comparison below.
    tmbtest::received.clear();
    CButton* b = btn("b");
    // The rows run in order on one button, and each starts from the state the previous one left,
    // so they can't be reordered freely. A null shadowHidden means the attribute is not checked in
    // that row.
    struct Step {
        const char* command;
        const char* states;
        bool pushed;
        const char* shadowHidden;
    } steps[] = {
        {"mouse-enter", "hover", false, nullptr},
        {"mouse-press", "hover pushed", true, "1"},
        {"mouse-exit", "", true, "0"},  // still held: leaving drops both looks
        {"mouse-enter", "hover pushed", true, "1"},
        {"mouse-cancel", "hover", false, "0"},
        {"mouse-press", "hover pushed", true, "1"},
        {"mouse-release", "hover", false, "0"},
        {"mouse-press-r", "hover", false, nullptr}, // right button not allowed
    };
    for (const Step& s : steps) {
        EXPECT_EQ(send(b, s.command), nullptr) << s.command;
        EXPECT_EQ(states(b), s.states) << s.command;
        // isPushed tracks the held button separately from the "pushed" look: after the exit row no
        // state is set, yet isPushed stays true, and re-entering brings the look back.
        EXPECT_EQ(b->isPushed, s.pushed) << s.command;
        if (s.shadowHidden) {
            EXPECT_EQ(b->getAttrString(CString("is-shadow-hidden")).toUtf8(), s.shadowHidden) << s.command;
        }
    }
    // One release and one cancel ran their commands.
    EXPECT_EQ(tmbtest::received, (std::vector<std::string>{"ui.sink ping", "ui.sink ping0"}));
    CButton* r = btn("r");
    EXPECT_EQ(send(r, "mouse-press-r"), nullptr);
    // No "hover" here, because this button was never sent a mouse-enter.
    EXPECT_EQ(states(r), "pushed");
    EXPECT_EQ(send(r, "mouse-release-r"), nullptr);
    EXPECT_EQ(states(r), "");
}

TEST_F(ButtonTest, ShadowFollowsPushActiveAndCheckBox)
{
    // An active plain button hides its shadow (second case), an active check box keeps it (third),
    // and the style attribute hides it even on an inactive check box (fourth).
    struct Case {
        bool checkbox, active, styleHidden;
        int hidden;
    } cases[] = {
        {false, false, false, 0}, {false, true, false, 1}, {true, true, false, 0}, {true, false, true, 1},
    };
    for (const Case& c : cases) {
        loadKnobs({button("b", {{"is-checkbox", c.checkbox ? "true" : "false"},
                               {"ui-style-shadow-hidden", c.styleHidden ? "true" : "false"}})});
        // Every case loads a new document, so the pointer is fetched again each time.
        CButton* b = btn("b");
        ASSERT_EQ(b->setActive(c.active, false), nullptr);
        ASSERT_EQ(b->updateShadow(false), nullptr);
        EXPECT_EQ(b->getAttrInt(CString("is-shadow-hidden")), c.hidden)
            << c.checkbox << c.active << c.styleHidden;
    }
}

TEST_F(ButtonTest, InverseShowsActiveWhileOff)
{
    loadKnobs({button("b", {{"is-inverse", "true"}})});
    CButton* b = btn("b");
    // The attribute and the look are opposites here: "true" clears the active state and "false"
    // sets it.
    ASSERT_EQ(b->setAttr(CString("is-active"), CString("true"), true), nullptr);
    EXPECT_EQ(states(b), "");
    ASSERT_EQ(b->setAttr(CString("is-active"), CString("false"), true), nullptr);
    EXPECT_EQ(states(b), "active");
}

// The A/B sequence on the real plug-in control: the parameter is written
// before the exchange, the live state and the shadow swap, and the side
// shows on both buttons and in bold on its label.
TEST_F(ButtonTest, ABSwitchesWritesExchangesAndShowsTheSide)
{
    // "copy-button-path" names the sibling button made next, whose "b-state" is expected to follow
    // the side. The titles start with A in bold, matching the side expected at the start.
    Node ab{"ui:button-ab",
            "ab",
            {{"placement", "overlay"}, {"width", "40"}, {"height", "20"}, {"copy-button-path", "^copy"}},
            {paramNode("ui-param-ab-state", "ab-state-bridge", {{"group-selector", ""}}),
             Node{"ui:view", "labels", {}, {Node{"ui:textview", "a", {{"title", "[B]A[/B]"}}, {}},
                                           Node{"ui:textview", "b", {{"title", "B"}}, {}}}}}};
    Node copy = button("copy", {}, {command("mouse-release", {{"run-event", "on-copy"},
                                                             {"run-event-target", "ui.plugin-control"}})});
    Node abBridge{"ui:param-bridge", "ab-state-bridge",
                  {{"interface-client", "ui.interface-client"}, {"param", "plugin.modMain.ab-state"}}, {}};
    Node control{"ui:plugin-control", "plugin-control",
                 {{"interface-client", "ui.interface-client"}, {"param-registry", "plugin.param-registry"}}, {}};
    loadKnobs({ab, copy, knobContainer("dry", "drymix-bridge", 0, 100)}, {}, {abBridge, control});
    auto* a = at<CButtonAB>("ui.w.ab");
    // The global single-group parameters describe themselves to the editor
    // with the first registry answer; two exchanges leave the states as
    // they were.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(at<CObject>("ui.plugin-control")->runEvent(CString("on-ab")), nullptr);
        deliver();
        block();
        deliver();
    }
    ASSERT_TRUE(bridge("ab-state-bridge")->isConnected());
    ASSERT_NE(a, nullptr);
    CButton* c = btn("copy");
    // Returns the title with its markup, so bold is recognised by the [B] tags around the letter.
    auto title = [&](const char* label) {
        return at<CView>(std::string("ui.w.ab.labels.") + label)->getAttrString(CString("title")).toUtf8();
    };
    EXPECT_TRUE(a->isA);
    EXPECT_EQ(title("a"), "[B]A[/B]");
    EXPECT_EQ(title("b"), "B");
    EXPECT_EQ(states(c), "");

    // A at 20 % copied to B, A moved on to 60 %.
    CKnob* k = knob("dry");
    k->engine->beginDrag(2, 0, 1, nullptr);
    k->engine->setValue(0.2);
    k->engine->endDrag();
    // Copying between the two drags is what makes the sides differ: B keeps 0.2 while A goes on to
    // 0.6. Without that difference the exchange could not be seen in the knob.
    click(c);
    k->engine->beginDrag(2, 0, 1, nullptr);
    k->engine->setValue(0.6);
    k->engine->endDrag();
    deliver();
    block();
    const char* abParam = "plugin.modMain.ab-state";

    // The first click goes to B, so the parameter becomes 1.0 and the knob shows the copied 0.2.
    // The second returns to A, with 0.0 and 0.6.
    struct Step {
        bool isA;
        double abValue, dry;
        const char *labelA, *labelB, *copyStates;
    } steps[] = {
        {false, 1.0, 0.2, "A", "[B]B[/B]", "b-state"},
        {true, 0.0, 0.6, "[B]A[/B]", "B", ""},
    };
    for (const Step& s : steps) {
        click(a);
        deliver();
        block();
        deliver();
        EXPECT_EQ(a->isA, s.isA);
        EXPECT_DOUBLE_EQ(audioValue(abParam, 0, 0), s.abValue);
        EXPECT_NEAR(value("dry"), s.dry, 1e-12);
        EXPECT_EQ(title("a"), s.labelA);
        EXPECT_EQ(title("b"), s.labelB);
        EXPECT_EQ(states(c), s.copyStates);
        // The A/B button carries the same "b-state" flag as the copy button, set exactly while isA
        // is false.
        EXPECT_EQ(a->isStateSet(CString("b-state")), !s.isA);
    }

    // A change of the parameter from elsewhere moves the display only.
    CUIParam* p = a->getUIParamById(a->abStateParamId);
    UIParamValues b;
    b[0] = 1.0;
    p->setValue(0, b, -1);
    deliver();
    EXPECT_FALSE(a->isA);
    // The knob still shows A's 0.6 although the display now says B; an exchange would have brought
    // in the 0.2 stored for the other side.
    EXPECT_NEAR(value("dry"), 0.6, 1e-12); // no exchange
    EXPECT_EQ(title("b"), "[B]B[/B]");
}
