// The numeric read-out: shows the display text of its element, turns typed
// text into a value as one undo step (refused text changes nothing and the
// present text reappears), is disabled while its element is negative or its
// parameter inactive, and drags and wheels through its own engine when asked.

#include "KnobTestSupport.h"

#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CReadOut.h"

#include <cmath>

using namespace tmb;
using namespace tmb::knobtest;
using tmbtest::Node;

namespace {

constexpr const char* kPregain = "plugin.modMain.modPelmora.valve-pregain";

Node readoutNode(const std::string& name, std::vector<std::pair<std::string, std::string>> attrs)
{
    Node n{"ui:readout",
           name,
           {{"placement", "overlay"},
            {"outer-border", "L10 T20"}, // where the knob tests' cursor moves
            {"width", "70"},
            {"height", "74"},
            {"default-value", "?"},
            {"is-editbox-on-singleclick", "true"},
            {"ui-param-tag", "ui:ui-param"},
            {"ui-param-controller-tag", "ui:ui-param-controller"},
            {"group-selector", ""}},
           {}};
    for (auto& a : attrs)
        n.attrs.push_back(a);
    return n;
}

Node engineTemplate()
{
    Node t{"ui:ui-param-controller",
           "ui:ui-param-controller",
           {{"sensitivity", "1.0"}, {"is-axis-zero", "false"}, {"update-fps", "0"}, {"timer-tag", "core:timer"}},
           {}};
    t.isTemplate = true;
    return t;
}

class ReadOutTest : public KnobTest {
protected:
    CReadOut* load(std::vector<std::pair<std::string, std::string>> attrs)
    {
        loadKnobs({readoutNode("r", std::move(attrs))}, {}, {engineTemplate()});
        return at<CReadOut>("ui.w.r");
    }
    std::string title(CReadOut* r) { return r->getAttrString(CString("title")).toUtf8(); }
    // The parameter's own display text of the element.
    std::string paramText(CReadOut* r, int32_t element)
    {
        CString text;
        r->param->getText(element, text);
        return text.toUtf8();
    }
    // Commits typed text as the in-place edit box does.
    void type(CReadOut* r, const std::string& text)
    {
        EXPECT_EQ(send(r, "editbox-text-changed", {{"text", text}}), nullptr);
    }
    // The valve gain in dB (the instance keeps it as a factor).
    double pregain(int32_t element) { return 20.0 * std::log10(audioValue(kPregain, 0, element)); }
};

} // namespace

TEST_F(ReadOutTest, TypedTextBecomesOneUndoStepAndRefusedTextChangesNothing)
{
    CReadOut* r = load({{"bridge", "ui.valve-pregain-bridge"}, {"element", "1"}});
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->param, nullptr);
    EXPECT_EQ(r->element, 1);
    EXPECT_FALSE(r->isDisabled);
    double lowBand = pregain(0);
    EXPECT_EQ(title(r), paramText(r, 1));

    struct Case {
        const char* typed;
        double expected; // valve gain of element 1 afterwards, dB
        bool newStep;
    } cases[] = {
        {"12", 12.0, true},
        {"  -6,5 ", -6.5, true}, // trimmed; a comma is a decimal separator
        {"abc", -6.5, false},    // refused: no change, no step
        {"100", 48.0, true},     // clamped to the range
        {"?", 48.0, false},      // the empty text's default, refused too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        size_t steps = undoTitles().size();
        type(r, c.typed);
        EXPECT_NEAR(pregain(1), c.expected, 1e-9);
        EXPECT_DOUBLE_EQ(pregain(0), lowBand);
        EXPECT_EQ(undoTitles().size(), steps + (c.newStep ? 1 : 0));
        // Whatever was typed, the read-out shows the parameter's text.
        EXPECT_EQ(title(r), paramText(r, 1));
    }
    EXPECT_EQ(undoTitles().back().rfind("Valve gain change", 0), 0u) << undoTitles().back();

    // The present text again, with blanks around it: no step.
    size_t steps = undoTitles().size();
    type(r, "  " + paramText(r, 1) + " ");
    EXPECT_EQ(undoTitles().size(), steps);
}

TEST_F(ReadOutTest, NegativeElementsDisableAndShowTheDefault)
{
    CReadOut* r = load({{"bridge", "ui.valve-pregain-bridge"}, {"element", "0"}});
    ASSERT_NE(r, nullptr);
    struct Case {
        const char* element;
        bool disabled;
        bool showsDefault;
    } cases[] = {{"-1", true, true}, {"1", false, false}, {"-5", true, true}, {"0", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        ASSERT_EQ(r->setAttr(CString("element"), CString(c.element), true), nullptr);
        EXPECT_EQ(r->isDisabled, c.disabled);
        EXPECT_EQ(title(r), c.showsDefault ? "?" : paramText(r, r->element));
    }
    // A commit while the element is negative asks nothing of the parameter.
    ASSERT_EQ(r->setAttr(CString("element"), CString("-1"), true), nullptr);
    size_t steps = undoTitles().size();
    type(r, "7");
    EXPECT_EQ(undoTitles().size(), steps);
    EXPECT_EQ(title(r), "?");
}

TEST_F(ReadOutTest, WithoutAParameterTheTypedTextStays)
{
    CReadOut* r = load({});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->param, nullptr);
    EXPECT_EQ(at<CObject>("ui.w.r.ui-param"), nullptr);
    type(r, "  My name ");
    EXPECT_EQ(title(r), "My name");
}

TEST_F(ReadOutTest, ItsOwnEngineDragsAndWheelsWhenAsked)
{
    CReadOut* r = load({{"bridge", "ui.drymix-bridge"}, {"needs-ui-param-controller", "true"}});
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->controller, nullptr);
    r->param->resetToDefault(0, false, false);
    deliver();
    auto normalised = [&] { return r->param->getValueInfo(0)[0]; };
    ASSERT_DOUBLE_EQ(normalised(), 0.0);

    size_t steps = undoTitles().size();
    EXPECT_EQ(send(r, "mouse-wheel", {{"delta", "1"}}), nullptr);
    EXPECT_NEAR(normalised(), kWheelStep, 1e-12);
    EXPECT_EQ(undoTitles().size(), steps + 1);

    // A press, two moves up by 3 pixels in all, the release: one step.
    moveCursor(kStartY);
    EXPECT_EQ(send(r, "mouse-press", {{"x", "5"}, {"y", "5"}}), nullptr);
    moveCursor(kStartY - 1);
    EXPECT_EQ(send(r, "mouse-move", {{"button", "76"}, {"x", "5"}, {"y", "4"}}), nullptr);
    moveCursor(kStartY - 3);
    EXPECT_EQ(send(r, "mouse-move", {{"button", "76"}, {"x", "5"}, {"y", "2"}, {"is-shift", "true"}}), nullptr);
    EXPECT_EQ(send(r, "mouse-release"), nullptr);
    EXPECT_NEAR(normalised(), kWheelStep + kDragFactor + 2 * kFineFactor * kDragFactor, 1e-12);
    EXPECT_EQ(undoTitles().size(), steps + 2);
    EXPECT_EQ(title(r), paramText(r, 0));
}
