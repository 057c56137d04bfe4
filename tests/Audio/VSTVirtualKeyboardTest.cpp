// The on-screen keyboards of the shipped editor on a live instance, used as
// a user uses them with the pointer alone: a double click on a knob's
// read-out (a click on a name) opens its edit box, the edit box opens the
// keyboard that suits the value (digits for numbers, digits and "K" for
// frequencies, letters for names), and clicks on the keyboard's keys type
// into the edit box and commit the value to the instance's parameter. Each
// keyboard's picture is saved in the build folder ("keyboards/...").

#include "EditorUserTestSupport.h"

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CReadOut.h"

#include <cmath>
#include <filesystem>
#include <functional>
#include <vector>

using namespace tmb;
using namespace tmbtest;

namespace {

class VirtualKeyboardTest : public EditorUserTest {
protected:
    static std::string text(CTextView* view)
    {
        return view && view->wrapper && view->wrapper->getParagraphCount() > 0 ? view->wrapper->getParagraph(0).text.toUtf8()
                                                                              : "<none>";
    }
    double audioValue(const char* name)
    {
        auto* collector =
            dynamic_cast<CAudioParamCollector*>(instance->getInstanceRoot()->findObject(CString("plugin.param-collector")));
        CAudioParam* p = collector ? collector->getParam(CString((std::string("plugin.modMain.modPelmora.") + name).c_str()))
                                   : nullptr;
        EXPECT_NE(p, nullptr) << name;
        const double* v = p ? p->getElementValues(0, 0) : nullptr;
        return v ? v[0] : -99.0;
    }
    // The keyboard's window at the look's scale, its keys inside it, no two
    // keys over each other and every key large enough to hit.
    static void checkLayout(CView* keyboard, double width, double height, size_t keys)
    {
        CWindowRenderer* r = rendererOf(keyboard);
        ASSERT_NE(r, nullptr);
        double w = 0, h = 0;
        r->getSize(w, h);
        EXPECT_NEAR(w, width * UIScale, 1.0);
        EXPECT_NEAR(h, height * UIScale, 1.0);
        std::vector<ViewRect> rects;
        std::function<void(CObject*)> collect = [&](CObject* o) {
            for (int32_t i = 0; i < o->getChildCount(); ++i) {
                CObject* child = o->getChild(i);
                if (child->findChild(CString("press")) && dynamic_cast<CView*>(child))
                    rects.push_back(static_cast<CView*>(child)->viewArea->totalRect);
                else
                    collect(child);
            }
        };
        collect(keyboard->findChild(CString("main")));
        EXPECT_EQ(rects.size(), keys);
        for (size_t i = 0; i < rects.size(); ++i) {
            const ViewRect& a = rects[i];
            EXPECT_GE(a.width, 24 * UIScale - 1e-9);
            EXPECT_GE(a.height, 24 * UIScale - 1e-9);
            EXPECT_TRUE(a.x >= 0 && a.y >= 0 && a.x + a.width <= w && a.y + a.height <= h) << "key " << i;
            for (size_t j = i + 1; j < rects.size(); ++j) {
                const ViewRect& b = rects[j];
                EXPECT_FALSE(a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height)
                    << "keys " << i << " and " << j << " overlap";
            }
        }
    }
};

// A knob's read-out opens the keypad of its kind; the keys type into the edit
// box and "OK" commits the typed value to the instance.
TEST_P(VirtualKeyboardTest, KnobReadOutsTypeTheirValueOnTheirKeypad)
{
    struct Case {
        const char* knob;
        const char* lastKey; // the key beside "0": "K" on the frequency keypad
        const char* notThere;
        std::initializer_list<const char*> keys;
        const char* typed;
        const char* param;
        double committed;
    };
    const Case cases[] = {
        {"xfreq", "digits.key-kilo", "digits.key-minus",
         {"digits.key-2", "digits.key-point", "digits.key-5", "digits.key-kilo"}, "2.5k", "xover-freq", 2500.0},
        {"xgain", "digits.key-minus", "digits.key-kilo",
         // A gain is held as an amplitude: -4.5 dB.
         {"digits.key-minus", "digits.key-4", "digits.key-point", "digits.key-5"}, "-4.5", "xover-gain",
         std::pow(10.0, -4.5 / 20.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.knob);
        CReadOut* readout = knobReadout(c.knob);
        ASSERT_NE(readout, nullptr);
        CView* keyboard = open(readout, 2);
        ASSERT_NE(keyboard, nullptr);
        EXPECT_NE(keyboard->findObject(CString((std::string(".main.") + c.lastKey).c_str())), nullptr);
        EXPECT_EQ(keyboard->findObject(CString((std::string(".main.") + c.notThere).c_str())), nullptr);
        EXPECT_EQ(keyboard->findObject(CString(".main.alpha")), nullptr);

        // Below the read-out and centred on it, kept on the screen.
        CWindowRenderer* main = renderer();
        CWindowRenderer* own = rendererOf(keyboard);
        ASSERT_NE(own, nullptr);
        ASSERT_EQ(main->updateActualPosition(), nullptr);
        ASSERT_EQ(own->updateActualPosition(), nullptr);
        const ViewRect& r = readout->viewArea->totalRect;
        double w = 0, h = 0;
        own->getSize(w, h);
        EXPECT_NEAR(own->actualY, main->actualY + r.y + r.height, 1.0);
        EXPECT_NEAR(own->actualX, std::max(0.0, main->actualX + r.x + (r.width - w) / 2), 1.0);

        // The edit box starts with the value selected: the first key
        // replaces it.
        press(keyboard, c.keys);
        EXPECT_EQ(text(editBox(readout)), c.typed);
        press(keyboard, {"digits.ok"});
        EXPECT_EQ(editBox(readout), nullptr);
        EXPECT_EQ(keyboardOf(readout), nullptr);
        idleUntil([&] { return std::fabs(audioValue(c.param) - c.committed) < 1e-9; });
        EXPECT_NEAR(audioValue(c.param), c.committed, 1e-9);
    }
}

// A name opens the full keyboard: "CAPS" switches capitals on and off, the
// space and the digits type too, and the name reaches the instance.
TEST_P(VirtualKeyboardTest, NamesTypeOnTheFullKeyboardWithCapitals)
{
    CReadOut* readout = inputName();
    ASSERT_NE(readout, nullptr);
    ASSERT_EQ(readout->getAttrString(CString("title")).toUtf8(), "In 1");

    CView* keyboard = open(readout, 1);
    ASSERT_NE(keyboard, nullptr);
    CObject* caps = keyboard->findObject(CString(".main.alpha.caps"));
    ASSERT_NE(caps, nullptr);
    EXPECT_FALSE(caps->getAttrBool(CString("is-active")));
    press(keyboard, {"alpha.caps", "alpha.key-D"});
    EXPECT_TRUE(caps->getAttrBool(CString("is-active")));
    press(keyboard, {"alpha.caps", "alpha.key-R", "alpha.key-U", "alpha.key-M", "alpha.key-space", "digits.key-2",
                     "alpha.key-Q", "digits.bkspace", "digits.key-minus", "alpha.caps", "alpha.key-L"});
    EXPECT_TRUE(caps->getAttrBool(CString("is-active")));
    EXPECT_EQ(text(editBox(readout)), "Drum 2-L");
    press(keyboard, {"digits.ok"});
    EXPECT_EQ(keyboardOf(readout), nullptr);
    idleUntil([&] { return readout->getAttrString(CString("title")).toUtf8() == "Drum 2-L"; });
    EXPECT_EQ(readout->getAttrString(CString("title")).toUtf8(), "Drum 2-L");
}

// Every way the keyboard goes: its own keys and close button, and the edit
// box losing the key focus to a click elsewhere, which commits what was
// typed as "OK" does. "Tab" outside a tab group changes nothing.
TEST_P(VirtualKeyboardTest, TheKeyboardGoesWithItsEditBox)
{
    struct Case {
        const char* name;
        const char* close; // a key below "main", or the window's close button
        const char* clickedElsewhere;
        bool keyboardStays, editBoxStays;
        double committed;
    };
    const Case cases[] = {
        {"cancel", "digits.cancel", nullptr, false, false, 1000.0},
        {"close button", nullptr, nullptr, false, true, 1000.0},
        {"focus elsewhere", nullptr, "ui.main-window.xgain.knob-base.readout", false, false, 3000.0},
        {"tab", "digits.tab", nullptr, true, true, 1000.0},
    };
    CReadOut* readout = knobReadout("xfreq");
    ASSERT_NE(readout, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CView* keyboard = open(readout, 2);
        ASSERT_NE(keyboard, nullptr);
        press(keyboard, {"digits.key-3", "digits.key-kilo"});
        if (c.clickedElsewhere)
            click(dynamic_cast<CView*>(find(c.clickedElsewhere)));
        else if (c.close)
            press(keyboard, {c.close});
        else
            click(dynamic_cast<CView*>(keyboard->findChild(CString("close"))));
        frames(4);
        EXPECT_EQ(keyboardOf(readout) != nullptr, c.keyboardStays);
        EXPECT_EQ(editBox(readout) != nullptr, c.editBoxStays);
        idleUntil([&] { return std::fabs(audioValue("xover-freq") - c.committed) < 1e-9; });
        EXPECT_NEAR(audioValue("xover-freq"), c.committed, 1e-9);
        if (CTextView* box = editBox(readout)) {
            EXPECT_EQ(text(box), "3k");
        }
        // Back to the start for the next case.
        click(dynamic_cast<CView*>(find("ui.main-window.band-hi")));
        ASSERT_EQ(editBox(readout), nullptr);
        ASSERT_TRUE(find("ui.xover-freq-bridge"));
        if (std::fabs(audioValue("xover-freq") - 1000.0) > 1e-9) {
            CView* again = open(readout, 2);
            ASSERT_NE(again, nullptr);
            press(again, {"digits.key-1", "digits.key-kilo", "digits.ok"});
            idleUntil([&] { return std::fabs(audioValue("xover-freq") - 1000.0) < 1e-9; });
        }
    }
}

// With "show-virtual-keyboard" off the edit box opens alone.
TEST_P(VirtualKeyboardTest, TheSettingOffOpensNoKeyboard)
{
    ASSERT_EQ(find("ui.global-settings")->setAttr(CString("show-virtual-keyboard"), CString("false"), true), nullptr);
    CReadOut* readout = knobReadout("xgain");
    ASSERT_NE(readout, nullptr);
    click(readout, 2);
    frames(10);
    EXPECT_NE(editBox(readout), nullptr);
    EXPECT_EQ(keyboardOf(readout), nullptr);
}

// The three keyboards at the look's scale: the window's size, every key
// inside it and no two keys over each other; their pictures are saved.
TEST_P(VirtualKeyboardTest, KeyboardsAreLaidOutInTheirWindows)
{
    struct Case {
        const char* shot;
        const char* knob; // empty: a name of the channel-label window
        double width, height;
        size_t keys;
    };
    const Case cases[] = {
        {"virtual-keyboard-freq", "xfreq", 178, 152, 16},
        {"virtual-keyboard-digital", "dry", 178, 152, 16},
        {"virtual-keyboard", "", 468, 152, 44},
    };
    std::filesystem::create_directories("keyboards");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shot);
        CReadOut* readout = *c.knob ? knobReadout(c.knob) : inputName();
        ASSERT_NE(readout, nullptr);
        CView* keyboard = open(readout, *c.knob ? 2 : 1);
        ASSERT_NE(keyboard, nullptr);
        checkLayout(keyboard, c.width, c.height, c.keys);
        saveShot(rendererOf(keyboard)->hwnd, std::string("keyboards/") + c.shot);
        press(keyboard, {"digits.cancel"});
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, VirtualKeyboardTest, editorLooks(), lookName);

} // namespace
