/*
 * Child objects of a view are made to react to its events and states, and the tests check the
 * outcome. A command entry waits for an event, checks its state conditions, then changes states
 * and attributes or runs events on targets, which note each call in "received". A state entry
 * overrides the attributes it lists while its state is set, either at once or through an animation
 * or cross-fade driven by render passes. Times are handed to those passes explicitly, so their
 * order and spacing decide what a test sees. The last part checks how four style switches combine
 * into derived attributes.
 */
#include "UI/CViewBaseState.h"

#include "UI/CStyle.h"
#include "UI/CViewCommand.h"
#include "ViewTestSupport.h"

using namespace tmb;
using namespace tmbtest;

namespace {

Node cmd(const std::string& name, std::vector<std::pair<std::string, std::string>> attrs, std::vector<Node> kids = {})
{
    return Node{"ui:view-command", name, std::move(attrs), std::move(kids)};
}

Node state(const std::string& name, std::vector<std::pair<std::string, std::string>> attrs)
{
    return Node{"ui:view-state", name, std::move(attrs), {}};
}

// The object name is the same for each parameter; the parameter is identified by its "attr" value,
// so one list may hold duplicates.
Node param(const std::string& attr, const std::string& value)
{
    return Node{"ui:param-data", "p", {{"attr", attr}, {"value", value}}, {}};
}

} // namespace

class ViewCommandTest : public ViewTreeTest {
protected:
    // A null "p" stands for an event without parameters. The result holds the error lines, empty
    // on success.
    Lines press(CView* view, CEventParams* p = nullptr)
    {
        CEventParams empty;
        return take(view->runEvent("mouse-press", p ? *p : empty));
    }
};

TEST_F(ViewCommandTest, EntriesRunEventsWithParameters)
{
    // The parameters of "ping" come from several sources. "a" is given twice and the later value 2
    // wins; the object's own "popup-tag" attribute "tpl" beats the child parameter of that name;
    // "x" is forwarded from the event. "missing" is not in the event and is left out silently.
    load({window("w", 100, 100,
                 {v("b",
                    {},
                    {cmd("c1",
                         {{"on-event", "mouse-press"},
                          {"run-event", "ping"},
                          {"run-event-target", "ui.t1 ui.none ui.t2"},
                          {"run-event-params", ".run-event-params"},
                          {"run-event-forward-params", "x popup-tag missing"}},
                         {Node{"core:object",
                               "run-event-params",
                               {{"popup-tag", "tpl"}},
                               {param("a", "1"), param("popup-tag", "child"), param("a", "2")}}}),
                     cmd("c2", {{"on-event", "mouse-press"}, {"run-event", "ping0"}, {"run-event-target", "ui.t1"}})})})},
         {Node{"test:target", "t1", {}, {}}, Node{"test:target", "t2", {}, {}}});
    CEventParams p;
    p.at("x").setInt(7);
    EXPECT_TRUE(press(view("ui.w.b"), &p).empty());
    // An unknown target is logged and passed over: "ui.t2" still gets its event, and so does the
    // next entry.
    EXPECT_EQ(received, (Lines{"ui.t1 ping a=2 popup-tag=tpl x=7", "ui.t2 ping a=2 popup-tag=tpl x=7", "ui.t1 ping0"}));
    EXPECT_TRUE(logged("Target not found: 'ui.none' (command mouse-press) // ui.w.b"));
    // Forwarded parameters win over the parameter object's.
    received.clear();
    p.at("popup-tag").setString("forwarded");
    press(view("ui.w.b"), &p);
    EXPECT_EQ(received[0], "ui.t1 ping a=2 popup-tag=forwarded x=7");
}

TEST_F(ViewCommandTest, ConditionsStatesAndAttributes)
{
    // The order of the two entries matters. With "when-off" first, the state would already be set
    // when "when-on" is looked at, and a single press could run both.
    load({window("w", 100, 100,
                 {v("b",
                    {},
                    {cmd("when-on", {{"on-event", "mouse-press"},
                                     {"condition-state-set", "on"},
                                     {"run-event", "ping0"},
                                     {"run-event-target", "ui.t"}}),
                     cmd("when-off", {{"on-event", "mouse-press"},
                                      {"condition-state-unset", "on"},
                                      {"set-state", "on"},
                                      {"state-target", "."},
                                      {"set-attr", "hint"},
                                      {"set-attr-target", "^.nothing"},
                                      {"set-attr-value", "set {flag}"},
                                      {"toggle-attr", "flag"},
                                      {"toggle-attr-target", "."}})})})},
         {Node{"test:target", "t", {}, {}}});
    CView* b = view("ui.w.b");
    EXPECT_TRUE(press(b).empty());
    // The first press sets the state (the second entry); the first entry's
    // condition was not met yet when it was looked at.
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(b->isStateSet("on"));
    // The target "^.nothing" does not exist, yet the view's own hint receives the text. "{flag}"
    // expands to nothing because the value is written before the toggle turns the flag to 1.
    EXPECT_EQ(b->hint.toUtf8(), "set ");
    EXPECT_EQ(b->getAttrInt("flag"), 1);
    press(b);
    EXPECT_EQ(received, (Lines{"ui.t ping0"}));
    EXPECT_EQ(b->getAttrInt("flag"), 1); // the second entry did not run
    // While a cross-fade or animation runs, conditional entries wait.
    b->isAnimating = true;
    received.clear();
    press(b);
    EXPECT_TRUE(received.empty());
    b->isAnimating = false;
}

TEST_F(ViewCommandTest, ErrorsAndReleasedEntries)
{
    load({window("w", 100, 100,
                 {v("b", {},
                    {cmd("bad", {{"on-event", "mouse-press"},
                                 {"run-event", "ping"},
                                 {"run-event-target", "ui.t"},
                                 {"run-event-params", ".params"}},
                         {Node{"core:object", "params", {}, {Node{"core:object", "odd", {}, {}}}}})}),
                  v("f", {}, {cmd("fail", {{"on-event", "mouse-press"}, {"run-event", "fail"},
                                          {"run-event-target", "ui.t"}})})})},
         {Node{"test:target", "t", {}, {}}});
    // The wrong child tag is reported when the entry runs, not when the tree is loaded. The trace
    // then goes from the inner call outwards.
    Lines err = press(view("ui.w.b"));
    ASSERT_GE(err.size(), 3u);
    EXPECT_EQ(err[0], "Unexpected tag 'core:object', expected <param>.");
    EXPECT_EQ(err[1], "/libtmb/Sources/UI/CViewBaseState( 315 ) // ui.w.b");
    EXPECT_EQ(err[2], "/libtmb/Sources/UI/CViewBaseCtlEvents( 129 ) // ui.w.b");
    err = press(view("ui.w.f"));
    ASSERT_GE(err.size(), 4u);
    EXPECT_EQ(err[0], "failed");
    // Searched for rather than indexed, so lines added between the message and this one do not
    // matter.
    EXPECT_NE(std::find(err.begin(), err.end(), "/libtmb/Sources/UI/CViewBaseState( 369 ) // ui.w.f"), err.end());
    // An entry whose "on-event" changed is still withdrawn when released.
    CObject* fail = object("ui.w.f.fail");
    fail->setAttr("on-event", "other", true);
    CObject::release(fail);
    // A null result means that the key itself goes away together with its last entry, not just
    // that its list is empty.
    EXPECT_EQ(view("ui.w.f")->commands.find(CString("mouse-press")), nullptr);
    EXPECT_TRUE(press(view("ui.w.f")).empty());
}

TEST_F(ViewCommandTest, ViewReleasedByItsOwnCommand)
{
    // The entry releases its own view: nothing of the view is touched afterwards.
    load({window("w", 100, 100,
                 {v("b", {},
                    {cmd("c", {{"on-event", "mouse-press"}, {"run-event", "release-child-bridged"},
                               {"run-event-target", "^"}, {"run-event-params", ".params"}},
                         {Node{"core:object", "params", {}, {param("sender", "ui.w.b")}}}),
                     cmd("after", {{"on-event", "mouse-press"}, {"run-event", "ping0"}, {"run-event-target", "ui.t"}})})})},
         {Node{"test:target", "t", {}, {}}});
    CView* b = view("ui.w.b");
    CEventParams empty;
    received.clear();
    // "b" must not be used after this call, as the view is released inside it. Later checks look
    // it up by name instead.
    EXPECT_TRUE(take(b->runEvent("mouse-press", empty)).empty());
    // The view is gone, and the second entry never ran on it (ASan would
    // also report any touch of the released view).
    pumpPlatformMessages();
    EXPECT_EQ(object("ui.w.b"), nullptr);
    EXPECT_TRUE(received.empty());
}

// ---- named states and animations --------------------------------------------------------

class ViewStateTest : public ViewTreeTest {};

TEST_F(ViewStateTest, ColourStatesComposeInNameOrder)
{
    load({window("w", 100, 100,
                 {v("b", {{"hint", "base"}},
                    {state("s1", {{"state-name", "active"}, {"state-attrs", "color-state hint"}, {"color-state", "Active"},
                                  {"hint", "active"}}),
                     state("s2", {{"state-name", "hover"}, {"state-attrs", "color-state hint"}, {"color-state", "Hover"},
                                  {"hint", "hover"}}),
                     state("s3", {{"state-name", "focus"}, {"state-attrs", "color-state"}, {"color-state", "/Hover"}})})})});
    CView* b = view("ui.w.b");
    // The states apply as active, focus, hover, whatever order they were declared in. Each colour
    // is appended to the text so far, and a leading slash drops that text first: active plus focus
    // gives "Hover", while focus then hover gives "HoverHover". In declaration order the latter
    // would end as "Hover". For the hint the last state that lists it wins, so "focus" leaves the
    // one of "active".
    struct Case {
        const char* set;
        const char* colorState;
        const char* hint;
    } cases[] = {
        {"active hover", "ActiveHover", "hover"},
        {"active focus", "Hover", "active"},
        {"focus hover", "HoverHover", "hover"},
        {"", "", "base"},
    };
    for (const Case& c : cases) {
        // Each row starts from the base look, so the empty row also proves that the original hint
        // comes back.
        b->unsetState("active hover focus", true);
        Lines err = take(b->setState(c.set, true));
        ASSERT_TRUE(err.empty()) << err[0];
        // Immediate: the cross-fade completes at its first step.
        EXPECT_EQ(b->morphNext.colorState.toUtf8(), c.colorState) << c.set;
        EXPECT_EQ(b->hint.toUtf8(), c.hint) << c.set;
    }
}

TEST_F(ViewStateTest, HoverCrossFadeWeightsAndStateReadyChain)
{
    load({window("w", 100, 100,
                 {v("b", {{"opacity", "1"}, {"duration", "0.3"}},
                    {state("h", {{"state-name", "hover"}, {"state-attrs", "color-state"}, {"color-state", "Hover"},
                                 {"morph-duration", "1"}}),
                     state("ok", {{"state-name", "ok"}, {"state-attrs", "opacity"}, {"opacity", "0.5"},
                                  {"duration", "0.2"}}),
                     cmd("ready", {{"on-event", "state-ready"}, {"condition-state-set", "ok"}, {"unset-state", "ok"},
                                   {"state-target", "."}})})})});
    CView* b = view("ui.w.b");
    ASSERT_TRUE(take(b->runEvent("mouse-enter")).empty());
    EXPECT_TRUE(b->isStateSet("hover"));
    EXPECT_TRUE(b->isMorphing);
    EXPECT_EQ(b->morphNext.colorState.toUtf8(), "Hover");
    // The render clock drives the fade: eased weights 0.5 at half time.
    renderPass("ui.w.window", 0.5);
    renderPass("ui.w.window", 0.6);
    // The value seen after a pass belongs to the time of the pass before it: the pass at 0.6 shows
    // the fade at 0.5 of its duration 1. This is why the checks below follow an additional pass.
    EXPECT_NEAR(b->morphProgress, 0.5, 1e-9);
    renderPass("ui.w.window", 0.95);
    // Past 0.95 the look is taken over and the fade ends at the next step.
    renderPass("ui.w.window", 1.0);
    EXPECT_EQ(b->morphCurrent.colorState.toUtf8(), "Hover");
    renderPass("ui.w.window", 1.1);
    renderPass("ui.w.window", 1.2);
    EXPECT_FALSE(b->isMorphing);
    // Leaving "hover" at once (its state gives no duration, which would make
    // every change immediate while it is active).
    ASSERT_TRUE(take(b->unsetState("hover", true)).empty());
    renderPass("ui.w.window", 1.25);
    renderPass("ui.w.window", 1.26);
    EXPECT_FALSE(b->isMorphing);
    // "ok": opacity falls at once (a falling value is at its target), and the
    // "state-ready" entry unsets the state again, which animates back.
    ASSERT_TRUE(take(b->setState("ok", false)).empty());
    EXPECT_DOUBLE_EQ(b->opacity, 0.5);
    // The opacity has already arrived, but the animation still runs for its duration, and
    // "state-ready" waits for its end.
    EXPECT_TRUE(b->isAnimating);
    renderPass("ui.w.window", 1.3);
    renderPass("ui.w.window", 1.5);
    // The duration of "ok" is 0.2. Counted from 1.3 it is over at 1.5, and this further pass lets
    // the end take effect, so the "ready" entry finds "ok" set and unsets it.
    renderPass("ui.w.window", 1.6);
    EXPECT_FALSE(b->isStateSet("ok"));
    // The animation back to 1 started from "state-ready" keeps its timer.
    double before = b->opacity;
    renderPass("ui.w.window", 1.7);
    renderPass("ui.w.window", 1.75);
    EXPECT_GT(b->opacity, before);
    // The view's own duration is 0.3, so passes up to 3.0 leave a wide margin for the way back.
    for (double t = 1.8; t < 3.0; t += 0.1)
        renderPass("ui.w.window", t);
    // The end must be exactly 1, not an eased value close to it.
    EXPECT_DOUBLE_EQ(b->opacity, 1.0);
    EXPECT_FALSE(b->isAnimating);
}

TEST_F(ViewStateTest, WidthAnimationAndPercentTargets)
{
    load({window("w", 100, 100,
                 {v("b", {{"width", "compact"}, {"tick", "50%"}},
                    {state("s", {{"state-name", "wide"}, {"state-attrs", "width tick"}, {"width", "53"},
                                 {"tick", "80%"}, {"duration", "0.8"}})})})});
    CView* b = view("ui.w.b");
    ASSERT_TRUE(take(b->setState("wide", false)).empty());
    // "compact" is not a number: the width animates from 0.
    EXPECT_EQ(b->widthAnimation.fromValue, 0.0);
    EXPECT_EQ(b->widthAnimation.toValue, 53.0);
    renderPass("ui.w.window", 0.4);
    renderPass("ui.w.window", 0.41);
    // At 0.4 of 0.8 the sine is 0, so the width is half of 53, or 26.5. The tolerance is tight
    // enough to tell this from the value for 0.41, about 27.5, so the check also pins the delay of
    // one pass.
    EXPECT_NEAR(b->getAttrDouble("width"), 53.0 * 0.5 * (1 + std::sin(M_PI * 0.4 / 0.8 - M_PI / 2)), 0.2);
    // Runs past the duration of 0.8, so the width has reached its target before the cell is read.
    for (double t = 0.5; t < 1.0; t += 0.1)
        renderPass("ui.w.window", t);
    EXPECT_FLOAT_EQ(b->viewArea->getCell(Width), 53);
    // Other attributes are set at once, percentages as given.
    EXPECT_EQ(b->getAttrString("tick").toUtf8(), "80%");
}

// ---- style switches -------------------------------------------------------------------------

class StyleTest : public ViewTreeTest {};

TEST_F(StyleTest, AllSixteenCombinations)
{
    load({window("w", 10, 10, {})}, {Node{"ui:style", "style", {}, {}}});
    CObject* style = object("ui.style");
    // Each bit is one switch. All four are written in each round, so nothing carries over from the
    // previous combination.
    for (int bits = 0; bits < 16; ++bits) {
        bool f = bits & 1, s = bits & 2, l = bits & 4, t = bits & 8;
        for (auto [name, on] : {std::pair{"ui-flat-panels", f}, std::pair{"ui-shadows", s},
                                std::pair{"ui-spotlight", l}, std::pair{"ui-textures", t}})
            ASSERT_TRUE(take(style->setAttr(name, on ? "true" : "0", true)).empty());
        std::string what = "F" + std::to_string(f) + " S" + std::to_string(s) + " L" + std::to_string(l) + " T" +
                           std::to_string(t);
        EXPECT_EQ(style->getAttrString("button-image-set").toUtf8(), f ? "shared::is.buttonreal" : "shared::is.button")
            << what;
        EXPECT_EQ(style->getAttrInt("is-global-light-hidden"), l ? 0 : 1) << what;
        EXPECT_EQ(style->getAttrInt("is-shadow-hidden"), s ? 0 : 1) << what;
        EXPECT_EQ(style->getAttrString("title-frame-spread").toUtf8(), f ? "1" : "0") << what;
        // Flat panels force 0 whatever the light does. Otherwise the value is 0.66 with the
        // spotlight and 1 without it.
        EXPECT_DOUBLE_EQ(style->getAttrDouble("overlay-gradient-opacity"), (f ? 0.0 : 1.0) * (l ? 0.66 : 1.0)) << what;
        EXPECT_DOUBLE_EQ(style->getAttrDouble("scroller-shadow-opacity"), s ? 0.33 : 0.0) << what;
        // Textures give 1, or 0.5 on flat panels; without textures 0.33 remains, or 0 on flat
        // panels.
        EXPECT_DOUBLE_EQ(style->getAttrDouble("overlay-texture-opacity"), t ? (f ? 0.5 : 1.0) : (f ? 0.0 : 0.33))
            << what;
        // The two panel colours follow different rules. With flat panels alone the panel is
        // "Panel", but its gradient is still the realistic one, because that depends on textures
        // only.
        EXPECT_EQ(style->getAttrString("panel-color").toUtf8(), t || f ? "Panel" : "RealisticPanel") << what;
        EXPECT_EQ(style->getAttrString("panel-gradient-color").toUtf8(),
                  t ? "PanelGradient" : "RealisticPanelGradient")
            << what;
    }
    // A switch redraws every registered window.
    CView* w = view("ui.w");
    w->isDirty = false;
    // The loop ended with all switches on, so this repeats the current value; even then the window
    // must be marked.
    style->setAttr("ui-shadows", "true", true);
    EXPECT_TRUE(w->isDirty);
}
