// The editor's parameter binding in the module as a host meets it: the
// editor tree of the module's own document, connected to its instance.
// A gesture on a parameter reaches the audio side, the host's automation and
// the undo history; host automation and the host's offline state reach the
// editor's bridges and state switches.

#include "Audio/VSTEditorTestSupport.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Platform/NativeWindowTestSupport.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParam.h"
#include "UI/CUIUndoGroup.h"
#include "UI/Controls/CLevelMeter.h"
#include "Core/CSharedAttribute.h"
#include "UI/CView.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace tmb;
using namespace tmbtest;

namespace {

constexpr NativeWindowHandle kHostWindow = 0x5500007;

struct HostRecord {
    std::vector<std::string> edits; // "begin i", "value i v", "end i"
    int32_t processLevel = kVstProcessLevelRealtime;
};
HostRecord hostRecord;

intptr_t bindingHost(AEffect*, int32_t opcode, int32_t index, intptr_t, void*, float opt)
{
    char text[64];
    switch (opcode) {
    case audioMasterVersion:
        return 2400;
    case audioMasterGetCurrentProcessLevel:
        return hostRecord.processLevel;
    case audioMasterAutomate:
        std::snprintf(text, sizeof text, "value %d %.4f", index, (double)opt);
        hostRecord.edits.push_back(text);
        return 0;
    case audioMasterBeginEdit:
        hostRecord.edits.push_back("begin " + std::to_string(index));
        return 1;
    case audioMasterEndEdit:
        hostRecord.edits.push_back("end " + std::to_string(index));
        return 1;
    default:
        return 0;
    }
}

class VSTEditorBindingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartedModule::start(); }
    static void TearDownTestSuite() { StartedModule::stop(); }

    void SetUp() override
    {
        setPlatformHeadless(true);
        resetPlatformInputState();
        hostRecord = HostRecord{};
        instance = new CAudioWrapperVST(&bindingHost);
        ASSERT_EQ(instance->init(), nullptr);
        editor = static_cast<CAudioWrapperVSTEditor*>(instance->getEditor());
        dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
        dispatch(effSetBlockSize, 0, 64);
        dispatch(effMainsChanged, 0, 1);
        openEditor();
    }
    void TearDown() override
    {
        if (instance)
            instance->dispatcher(effClose, 0, 0, nullptr, 0);
        pumpPlatformMessages();
        setPlatformHeadless(false);
    }
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        return instance->dispatcher(opcode, index, value, ptr, opt);
    }
    void openEditor()
    {
        ASSERT_EQ(dispatch(effEditOpen, 0, 0, (void*)kHostWindow), 1);
        idle();
    }
    void idle()
    {
        for (int i = 0; i < 4; ++i)
            dispatch(effEditIdle);
        pumpPlatformMessages();
    }
    void block()
    {
        std::vector<float> in(64, 0.0f), out(64, 0.0f);
        float* ins[8] = {in.data(), in.data(), in.data(), in.data(), in.data(), in.data(), in.data(), in.data()};
        float* outs[8] = {out.data(), out.data(), out.data(), out.data(), out.data(), out.data(), out.data(), out.data()};
        instance->processReplacing(ins, outs, 64);
    }
    template <class T = CObject>
    T* at(const char* path)
    {
        return editor->editorRoot ? dynamic_cast<T*>(editor->editorRoot->findObject(CString(path))) : nullptr;
    }
    int32_t hostIndex(const char* name)
    {
        for (int32_t i = 0; i < instance->getAeffect()->numParams; ++i) {
            char text[64] = {};
            dispatch(effGetParamName, i, 0, text);
            if (std::string(text) == name)
                return i;
        }
        return -1;
    }
    std::vector<std::string> undoTitles()
    {
        std::vector<std::string> out;
        auto* client = at<CAudioInterfaceClient>("ui.interface-client");
        if (!client)
            return out;
        for (int32_t i = 1; i < client->getUndoHistoryTitles().getCount(); ++i) // after the start entry
            out.push_back(client->getUndoHistoryTitles().get(i).toUtf8());
        return out;
    }
    bool flag(const char* path, const char* name)
    {
        CObject* o = at(path);
        EXPECT_NE(o, nullptr) << path;
        return o && o->getAttrBool(CString(name));
    }
    // A control's binding, made where a knob would hold it.
    CUIParam* makeParam(const char* bridgeName)
    {
        CObject* owner = at("ui.main-window.offline-switch");
        EXPECT_NE(owner, nullptr);
        CAttrValueMap overrides;
        overrides.at(CString("bridge")).setText(CString(bridgeName));
        overrides.at(CString("group-selector")).setText(CString("ui.groupsel"));
        CUIParam* p = nullptr;
        CError* e = owner->createChild<CUIParam>(&p, CString("ui:ui-param"), CString("knob-param"), true, &overrides,
                                                 nullptr);
        EXPECT_EQ(e, nullptr);
        return p;
    }

    CAudioWrapperVST* instance = nullptr;
    CAudioWrapperVSTEditor* editor = nullptr;
};

TEST_F(VSTEditorBindingTest, EveryShippedBridgeConnectsToItsParameter)
{
    CObject* ui = at("ui");
    ASSERT_NE(ui, nullptr);
    int bridges = 0;
    for (int32_t i = 0; i < ui->getChildCount(); ++i) {
        auto* b = dynamic_cast<CParamBridge*>(ui->getChild(i));
        if (!b)
            continue;
        ++bridges;
        EXPECT_TRUE(b->isConnected()) << b->getFullName().toUtf8();
    }
    EXPECT_GT(bridges, 0);
}

TEST_F(VSTEditorBindingTest, AGestureReachesTheAudioSideTheHostAndTheUndoHistory)
{
    const int32_t index = hostIndex("VGainL");
    ASSERT_GE(index, 0);
    CUIParam* knob = makeParam("ui.valve-pregain-bridge");
    ASSERT_NE(knob, nullptr);
    ASSERT_TRUE(knob->isActive());
    hostRecord.edits.clear();
    UIParamValues v;
    knob->beginChange();
    v[0] = 0.75;
    knob->setNormalizedValues(0, v);
    v[0] = 0.5;
    knob->setNormalizedValues(0, v);
    knob->endChange();
    block();
    idle();
    // A gesture over at once ends at an idle call 100 ms or more after its begin.
    for (int i = 0; i < 1000 && !hostRecord.edits.empty() && hostRecord.edits.back().rfind("end ", 0) != 0; ++i) {
        waitPlatformMessage(10);
        idle();
    }
    // The host saw one edit of the parameter, its values in 0..1, closed.
    ASSERT_GE(hostRecord.edits.size(), 3u);
    EXPECT_EQ(hostRecord.edits.front(), "begin " + std::to_string(index));
    EXPECT_EQ(hostRecord.edits.back(), "end " + std::to_string(index));
    for (size_t i = 1; i + 1 < hostRecord.edits.size(); ++i) {
        const std::string& e = hostRecord.edits[i];
        ASSERT_EQ(e.rfind("value " + std::to_string(index) + " ", 0), 0u) << e;
        double x = std::stod(e.substr(e.rfind(' ') + 1));
        EXPECT_GE(x, 0.0);
        EXPECT_LE(x, 1.0);
    }
    EXPECT_NEAR(instance->getParameter(index), 0.5, 1e-6);
    EXPECT_EQ(undoTitles(), (std::vector<std::string>{"Valve gain change (1)"}));
    // The echo reached the bridge.
    EXPECT_NEAR(knob->getValueInfo(0)[0], 0.5, 1e-9);
}

TEST_F(VSTEditorBindingTest, HostAutomationMovesTheBridge)
{
    const int32_t index = hostIndex("DryMix");
    ASSERT_GE(index, 0);
    instance->setParameter(index, 0.25f);
    block();
    idle();
    auto* dry = at<CParamBridge>("ui.drymix-bridge");
    ASSERT_NE(dry, nullptr);
    double row[4] = {};
    dry->getNormalizedValues(0, 0, row);
    EXPECT_NEAR(row[0], 0.25, 1e-6);
}

TEST_F(VSTEditorBindingTest, NoticesFollowTheHostsOfflineState)
{
    EXPECT_TRUE(flag("ui.main-window.offline-holder.frame", "is-hidden"));
    EXPECT_TRUE(flag("ui.main-window.latency-holder.frame", "is-hidden"));
    hostRecord.processLevel = kVstProcessLevelOffline;
    block();
    idle();
    EXPECT_FALSE(flag("ui.main-window.offline-holder.frame", "is-hidden"));
    hostRecord.processLevel = kVstProcessLevelRealtime;
    block();
    idle();
    EXPECT_TRUE(flag("ui.main-window.offline-holder.frame", "is-hidden"));
    // The latency notice follows its flag the same way.
    double on[4] = {1, 0, 0, 0};
    at<CParamBridge>("ui.host-latency-bridge")->changeRow(0, 0, on);
    idle();
    EXPECT_FALSE(flag("ui.main-window.latency-holder.frame", "is-hidden"));
    EXPECT_TRUE(flag("ui.main-window.offline-holder.frame", "is-hidden"));
}

TEST_F(VSTEditorBindingTest, StageBypassDisablesTheStageInTheSelectedGroup)
{
    // The stage's knobs and its meter panel in the meter column (the panel,
    // its rulers and the meter itself, which draws dimmed).
    const char* stages[][3] = {
        {"ui.valve-bypass-bridge", "ui.main-window.valve-stage", "ui.main-window.meter-valve"},
        {"ui.dgtl-bypass-bridge", "ui.main-window.digital-stage", "ui.main-window.meter-digital"}};
    for (auto& [bridgeName, stage, panel] : stages) {
        std::string meter = std::string(panel);
        std::string knob = std::string(stage) + ".flo";
        auto* meterView = at<CView>((meter + ".body.meter").c_str());
        ASSERT_NE(meterView, nullptr) << meter;
        EXPECT_FALSE(meterView->isDisabledInTree()) << bridgeName;
        EXPECT_FALSE(flag(meter.c_str(), "is-disabled"));
        double on[4] = {1, 0, 0, 0};
        at<CParamBridge>(bridgeName)->changeRow(0, 0, on);
        idle();
        EXPECT_TRUE(flag(meter.c_str(), "is-disabled")) << bridgeName;
        EXPECT_TRUE(meterView->isDisabledInTree()) << bridgeName;
        EXPECT_TRUE(flag(knob.c_str(), "is-disabled")) << bridgeName;
        // Group 1 (listed: the default grouping puts channels C and D there)
        // is not bypassed.
        auto* selector = at<CParamGroupSelector>("ui.groupsel");
        ASSERT_EQ(selector->selectGroup(1), nullptr);
        idle();
        EXPECT_EQ(selector->selectedGroup, 1);
        EXPECT_FALSE(flag(meter.c_str(), "is-disabled")) << bridgeName;
        ASSERT_EQ(selector->selectGroup(0), nullptr);
        idle();
        double off[4] = {0, 0, 0, 0};
        at<CParamBridge>(bridgeName)->changeRow(0, 0, off);
        idle();
        EXPECT_FALSE(flag(meter.c_str(), "is-disabled")) << bridgeName;
    }
}

// The three meters show the density display while the product's setting asks
// for it, and the flat form while the user's shared look switch does.
TEST_F(VSTEditorBindingTest, MetersFollowTheDensityAndFlatSettings)
{
    const char* meters[] = {"ui.main-window.meter-valve.body.meter", "ui.main-window.meter-digital.body.meter",
                            "ui.main-window.meter-out.body.meter"};
    struct Setting {
        const char* item;
        bool CLevelMeter::*member;
    };
    const Setting settings[] = {{"ui.local-data.is-meter-density-mode", &CLevelMeter::isDensityMode},
                                {"ui.global-data.ui-flat-meters", &CLevelMeter::isFlat}};
    for (const Setting& setting : settings) {
        auto* item = at<CSharedAttribute>(setting.item);
        ASSERT_NE(item, nullptr) << setting.item;
        for (const char* path : meters) {
            ASSERT_NE(at<CLevelMeter>(path), nullptr) << path;
            EXPECT_FALSE(at<CLevelMeter>(path)->*setting.member) << path;
        }
        ASSERT_EQ(item->storeValue(CString("true")), nullptr);
        idle();
        for (const char* path : meters)
            EXPECT_TRUE(at<CLevelMeter>(path)->*setting.member) << setting.item << " " << path;
        ASSERT_EQ(item->storeValue(CString("false")), nullptr);
        idle();
        for (const char* path : meters)
            EXPECT_FALSE(at<CLevelMeter>(path)->*setting.member) << setting.item << " " << path;
    }
}

// Closing and opening the editor again connects anew, and the selected group
// is the one kept by the instance.
TEST_F(VSTEditorBindingTest, AReopenedEditorIsConnectedAndKeepsTheGroup)
{
    auto* selector = at<CParamGroupSelector>("ui.groupsel");
    ASSERT_NE(selector, nullptr);
    ASSERT_EQ(selector->selectGroup(1), nullptr);
    idle();
    dispatch(effEditClose);
    pumpPlatformMessages();
    openEditor();
    selector = at<CParamGroupSelector>("ui.groupsel");
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->selectedGroup, 1);
    EXPECT_TRUE(at<CParamBridge>("ui.valve-pregain-bridge")->isConnected());
}

// The titles of the undo history name what changed: one gesture on each
// bridge of the editor, and the steps of the program's name, of the routing
// window (several parameters in one group step) and of the A/B comparison.
// A parameter kept per channel group names the group ("1" by default).
TEST_F(VSTEditorBindingTest, EveryUndoStepNamesWhatChanged)
{
    struct Case {
        const char* bridge;
        const char* title; // nullptr: its changes are no undo steps (the
                           // A/B switch, the group shown, the host's states)
        const char* text;  // a text to set, for text parameters
    };
    // The group names come last: renaming group 1 renames the others' steps.
    const Case cases[] = {
        {"ab-state-bridge", nullptr, nullptr},
        {"bypass-bridge", nullptr, nullptr},
        {"groupsel-bridge", nullptr, nullptr},
        {"host-offline-bridge", nullptr, nullptr},
        {"host-latency-bridge", nullptr, nullptr},
        {"xover-type-bridge", "Crossover slope change (1)", nullptr},
        {"xover-freq-bridge", "Crossover frequency change (1)", nullptr},
        {"xover-gain-bridge", "Crossover gain change (1)", nullptr},
        {"valve-pregain-bridge", "Valve gain change (1)", nullptr},
        {"valve-fx-bridge", "Valve amount change (1)", nullptr},
        {"valve-bypass-bridge", "Valve bypass change (1)", nullptr},
        {"dgtl-pregain-bridge", "Digital gain change (1)", nullptr},
        {"dgtl-fx-bridge", "Digital smoothness change (1)", nullptr},
        {"dgtl-bypass-bridge", "Digital bypass change (1)", nullptr},
        {"dgtl-mode-bridge", "Digital mode change (1)", nullptr},
        {"drymix-bridge", "Dry Mix change (1)", nullptr},
        {"outgain-bridge", "Out Gain change (1)", nullptr},
        {"outmute-bridge", "Out Mute change (1)", nullptr},
        {"oversampling-bridge", "Oversampling change (1)", nullptr},
        {"colors-bridge", "Colour scheme change", "Blue"},
        {"ms-pairs-bridge", "M/S pairs change", nullptr},
        {"in-routing-bridge", "Input routing change", nullptr},
        {"out-routing-bridge", "Output routing change", nullptr},
        {"grouping-bridge", "Channel grouping change", nullptr},
        {"in-channel-names-bridge", "Input channel names change", "Guitar"},
        {"meter-peaktime-bridge", "Meter peak time change", nullptr},
        {"group-names-bridge", "Channel group names change", "VoxGtr"},
    };
    // Every bridge of the editor is in the table.
    CObject* ui = at("ui");
    ASSERT_NE(ui, nullptr);
    for (int32_t i = 0; i < ui->getChildCount(); ++i) {
        auto* b = dynamic_cast<CParamBridge*>(ui->getChild(i));
        if (!b)
            continue;
        const std::string name = b->getFullName().toUtf8().substr(3); // after "ui."
        EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases), [&](const Case& c) { return name == c.bridge; }))
            << name << " has no expected title";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bridge);
        if (!c.title)
            continue;
        CUIParam* param = makeParam((std::string("ui.") + c.bridge).c_str());
        ASSERT_NE(param, nullptr);
        const std::vector<std::string> before = undoTitles();
        param->beginChange();
        if (c.text) {
            param->setText(0, CString(c.text));
        } else {
            UIParamValues v;
            v[0] = param->getValueInfo(0)[0] < 0.5 ? 1.0 : 0.0;
            param->setNormalizedValues(0, v);
        }
        param->endChange();
        block();
        idle();
        std::vector<std::string> expected = before;
        expected.push_back(c.title);
        EXPECT_EQ(undoTitles(), expected);
        param->sendReleaseChildBridged();
        idle();
    }

    // The program's name, as a host sets it.
    char name[] = "Renamed";
    dispatch(effSetProgramName, 0, 0, name);
    idle();
    ASSERT_FALSE(undoTitles().empty());
    EXPECT_EQ(undoTitles().back(), "Program name change");

    // The routing window changes its parameters in one step of a group.
    auto* client = at<CAudioInterfaceClient>("ui.interface-client");
    ASSERT_NE(client, nullptr);
    CUIUndoGroup routing;
    routing.begin(client);
    CUIParam* inputs = makeParam("ui.in-routing-bridge");
    ASSERT_NE(inputs, nullptr);
    routing.addParam(inputs);
    UIParamValues v;
    v[0] = inputs->getValueInfo(1)[0] < 0.5 ? 1.0 : 0.0;
    inputs->setNormalizedValues(1, v);
    routing.submit(emptyString);
    block();
    idle();
    ASSERT_FALSE(undoTitles().empty());
    EXPECT_EQ(undoTitles().back(), "Input routing change");
    inputs->sendReleaseChildBridged();

    // Comparing A with B (the A/B button's command) keeps a history of named
    // steps on either side: an edit in B is named after its parameter and
    // group, and going back to A shows A's history again.
    CObject* comparison = at("ui.plugin-control");
    ASSERT_NE(comparison, nullptr);
    CEventParams none;
    const std::vector<std::string> inA = undoTitles();
    ASSERT_EQ(comparison->runEvent(CString("on-ab"), none), nullptr);
    block();
    idle();
    CUIParam* amount = makeParam("ui.valve-fx-bridge");
    ASSERT_NE(amount, nullptr);
    amount->beginChange();
    v[0] = 0.25;
    amount->setNormalizedValues(0, v);
    amount->endChange();
    block();
    idle();
    ASSERT_FALSE(undoTitles().empty());
    CString group;
    client->getGroupName(group, 0);
    EXPECT_EQ(undoTitles().back(), "Valve amount change (" + group.toUtf8() + ")");
    ASSERT_EQ(comparison->runEvent(CString("on-ab"), none), nullptr);
    block();
    idle();
    EXPECT_EQ(undoTitles(), inA);
    amount->sendReleaseChildBridged();
}

} // namespace
