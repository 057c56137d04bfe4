// The numeric read-out: shows the display text of its element, turns typed
// text into a value as one undo step (refused text changes nothing and the
// present text reappears), is disabled while its element is negative or its
// parameter inactive, and drags and wheels through its own engine when asked.

#include "KnobTestSupport.h"

#include "Core/CSystem.h"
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

// The "paste" command reads the clipboard's text as a number, whole, in the
// characters the read-out takes: the minus signs of typeset text, blanks
// around it, an exponent and the parameter's unit after it are read too, and
// what the read-out copies pastes back as the same value; a text that reads
// as no number (or as one the read-out cannot take, a negative frequency)
// changes nothing. (Characters the read-out does not type were dropped and
// the digits left read: "1.5e3" set the crossover to 1.53 Hz, 40 after the
// clamp.)
TEST_F(ReadOutTest, PasteReadsANumberWholeOrChangesNothing)
{
    struct Case {
        const char* pasted;
        double expected; // afterwards: dB, or Hz for the frequency
    };
    auto pasteAll = [&](CReadOut* r, double start, const std::vector<Case>& cases, const std::function<double()>& now) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.pasted);
            r->param->beginChange();
            r->param->setText(r->element, CString::fromDouble(start, 3));
            r->param->endChange();
            deliver();
            ASSERT_NEAR(now(), start, 1e-6);
            setClipboardText(CString::fromUtf8(c.pasted));
            EXPECT_EQ(send(r, "paste"), nullptr);
            deliver();
            EXPECT_NEAR(now(), c.expected, 1e-6 * std::max(1.0, std::fabs(c.expected)));
            EXPECT_EQ(title(r), paramText(r, r->element));
        }
    };
    CReadOut* gain = load({{"bridge", "ui.valve-pregain-bridge"}, {"element", "1"}, {"accept-chars", "0123456789.,-"}});
    ASSERT_NE(gain, nullptr);
    pasteAll(gain, 3.0,
             {{"\u22126", -6.0},     {"\u20136", -6.0},          {"\u20126", -6.0},    {"\ufe636", -6.0},
              {"\uff0d6", -6.0},     {"-6", -6.0},                {"+6.5 dB", 6.5},     {" 6,5\u00a0dB\r\n", 6.5},
              {"6DB", 6.0},           {"1e1", 10.0},               {"1.5E+1", 15.0},     {"25e\u22121", 2.5},
              {"6 dB or so", 3.0},    {"dB", 3.0},                 {"6 7", 3.0},         {"6e", 3.0},
              {"--6", 3.0},           {"6 Hz", 3.0},               {"1e400", 3.0},       {"\u22126 abc", 3.0}},
             [&] { return pregain(1); });
    // A text longer than a paste reads is not the number its start reads
    // as: here a 6 and blanks, past which " dB or so" goes on unread.
    const double before = pregain(1);
    setClipboardText(CString::fromUtf8("6" + std::string(100000, ' ') + "dB or so"));
    EXPECT_EQ(send(gain, "paste"), nullptr);
    deliver();
    EXPECT_DOUBLE_EQ(pregain(1), before);

    // What the read-out copies pastes back.
    const std::string shown = title(gain);
    EXPECT_EQ(send(gain, "copy"), nullptr);
    gain->param->beginChange();
    gain->param->setText(1, CString("0"));
    gain->param->endChange();
    deliver();
    EXPECT_EQ(send(gain, "paste"), nullptr);
    deliver();
    EXPECT_EQ(title(gain), shown);

    CReadOut* freq = load({{"bridge", "ui.xover-freq-bridge"}, {"element", "0"}, {"accept-chars", "0123456789.,Kk"}});
    ASSERT_NE(freq, nullptr);
    auto hertz = [&] { return audioValue("plugin.modMain.modPelmora.xover-freq", 0, 0); };
    pasteAll(freq, 1000.0,
             {{"2.50k", 2500.0}, {"1.00 kHz", 1000.0}, {"1.5e3", 1500.0}, {"1500 Hz", 1500.0}, {"1,5K", 1500.0},
              {"-6", 1000.0}, {"5 kHz or so", 1000.0}, {"5 dB", 1000.0}},
             hertz);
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
