// A knob of the real editor on a real X display, driven as a user drives it:
// the pointer moved and the button pressed through XTest over the Dry Mix
// knob of the main window. The host sees the drag as one edit (begin, values,
// end) of the parameter it reads, and its own automation moves the knob.

#include "Audio/VSTEditorTestSupport.h"
#include "Platform/X11TestSupport.h"

#include "UI/Controls/CKnob.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace tmb;
using namespace tmbtest;
using tmb::testing::X11Host;

namespace {

// What the module told the host.
struct HostLog {
    std::vector<std::string> edits; // "begin 18", "end 18"
    std::vector<std::pair<int32_t, float>> automation;
};
HostLog hostLog;

intptr_t recordingHost(AEffect*, int32_t opcode, int32_t index, intptr_t, void*, float opt)
{
    switch (opcode) {
    case audioMasterVersion:
        return 2400;
    case audioMasterBeginEdit:
        hostLog.edits.push_back("begin " + std::to_string(index));
        return 1;
    case audioMasterEndEdit:
        hostLog.edits.push_back("end " + std::to_string(index));
        return 1;
    case audioMasterAutomate:
        hostLog.automation.push_back({index, opt});
        return 1;
    default:
        return 0;
    }
}

class KnobX11Test : public VSTEditorFixture {
protected:
    void SetUp() override
    {
        TMB_REQUIRE_X_DISPLAY(host);
        setPlatformHeadless(false);
        hostLog = HostLog{};
        instance = new CAudioWrapperVST(&recordingHost);
        ASSERT_EQ(instance->init(), nullptr);
        editor = static_cast<CAudioWrapperVSTEditor*>(instance->getEditor());
        ASSERT_NE(editor, nullptr);
        parent = host.createParent(50, 40, 768, 338);
    }
    void TearDown() override
    {
        if (!host)
            return;
        dispatch(effEditClose);
        VSTEditorFixture::TearDown();
        if (parent) {
            XDestroyWindow(host.display, parent);
            XSync(host.display, False);
        }
        takePlatformDisplayError();
    }
    void idleUntil(const std::function<bool()>& condition)
    {
        for (;;) {
            dispatch(effEditIdle);
            if (condition())
                return;
            waitPlatformMessage(20);
        }
    }
    void idle(int calls)
    {
        for (int i = 0; i < calls; ++i) {
            dispatch(effEditIdle);
            waitPlatformMessage(5);
        }
    }
    int32_t paramIndex(const char* name)
    {
        for (int32_t i = 0; i < instance->getAeffect()->numParams; ++i) {
            char text[64] = {};
            dispatch(effGetParamName, i, 0, text);
            if (std::strcmp(text, name) == 0)
                return i;
        }
        return -1;
    }

    X11Host host;
    Window parent = 0;
};

} // namespace

TEST_F(KnobX11Test, ADragIsOneHostEditAndHostAutomationMovesTheKnob)
{
    ASSERT_EQ(dispatch(effEditOpen, 0, 0, (void*)(uintptr_t)parent), 1);
    idleUntil([&] { return editorWindow() != nullptr; });
    auto* knob = dynamic_cast<CKnob*>(renderer()->findObject(CString("ui.main-window.dry.knob-base")));
    ASSERT_NE(knob, nullptr);
    const int32_t dry = paramIndex("DryMix");
    ASSERT_GE(dry, 0);
    const float before = instance->getAeffect()->getParameter(instance->getAeffect(), dry);

    // The knob's centre: its container sits at (508, 107) of the window, the
    // centre at (35, 33) of the knob; the window at (50, 40) of the screen.
    const int x = 50 + 508 + 35, y = 40 + 107 + 33;
    host.moveTo(x, y);
    idle(3);
    host.button(1, true);
    idle(3);
    EXPECT_EQ(knob->dragMode, 1);
    for (int step = 1; step <= 4; ++step) {
        host.moveTo(x, y - 2 * step);
        idle(2);
    }
    host.button(1, false);
    idle(5);
    // A drag over sooner ends at an idle call 100 ms or more after its begin.
    idleUntil([&] { return hostLog.edits.size() >= 2; });

    const float after = instance->getAeffect()->getParameter(instance->getAeffect(), dry);
    EXPECT_GT(after, before);
    EXPECT_EQ(hostLog.edits, (std::vector<std::string>{"begin " + std::to_string(dry), "end " + std::to_string(dry)}));
    ASSERT_FALSE(hostLog.automation.empty());
    for (const auto& [index, value] : hostLog.automation)
        EXPECT_EQ(index, dry);
    EXPECT_FLOAT_EQ(hostLog.automation.back().second, after);
    EXPECT_NEAR(knob->shownValue, after, 1e-6);

    // The host's automation moves the knob.
    instance->getAeffect()->setParameter(instance->getAeffect(), dry, 0.25f);
    idleUntil([&] { return std::fabs(knob->shownValue - 0.25) < 1e-6; });
    EXPECT_NEAR(knob->shownValue, 0.25, 1e-6);
}
