/*
 * Runs the plug-in control's commands in a loaded editor and follows their effect on one
 * parameter. Values go in through the editor's client, commands through runEvent(), and both need
 * deliver() and block() before the value is read again. A default preset takes a longer way: the
 * registry's current program is saved as a record and stored as a local data item, from which the
 * control hands it to the registry as reset values. Everything uses the editor's client, so
 * loadEditor() comes first in each test.
 */
#include "UI/CPluginControl.h"

#include "AppDataTestSupport.h"
#include "BindingTestSupport.h"

#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"

using namespace tmb;
using namespace tmb::bindtest;

namespace {

const char* const kDryMix = "plugin.modMain.modPelmora.drymix";

class PluginControlTest : public BindingTest {
protected:
    // Sets element 0 of group 0 of a parameter through the client, as a
    // control does.
    void setValue(const char* name, double value)
    {
        iftest::ParamProbe probe;
        // changeParam() wants a listener's id, so the probe is registered just for this one
        // change.
        int32_t id = editorClient->listenParam(CString(name), &probe);
        CAudioParam* p = param(name);
        CAudioParamChange c;
        c.group = 0;
        c.firstElement = 0;
        c.count = 1;
        c.format = p->getFormat();
        c.values = &value;
        c.data = &p->values.data;
        editorClient->changeParam(id, c, -1);
        editorClient->unlistenParam(id);
        deliver();
        block();
    }
    double value(const char* name) { return param(name)->getElementValues(0, 0)[0]; }

    // The current program of the master registry as a preset record.
    std::vector<uint8_t> currentPresetRecord()
    {
        iftest::RegistryProbe probe;
        int32_t id = -1;
        editorClient->listenRegistry(CString("plugin.param-registry"), &probe, id);
        // The answer arrives during deliver(), so the listener has to stay registered until after
        // it.
        editorClient->requestPreset(id, 1, false, -1, -1);
        deliver();
        editorClient->unlistenRegistry(id);
        EXPECT_NE(probe.lastPreset, nullptr);
        CMemoryWriteBuffer buffer;
        EXPECT_EQ(probe.lastPreset->save(buffer), nullptr);
        CByteBlock bytes;
        buffer.takeData(bytes, true);
        return std::vector<uint8_t>(bytes.getData(), bytes.getData() + bytes.getSize());
    }
    void storeDefaultPreset(const std::vector<uint8_t>& record)
    {
        CByteBlock bytes;
        bytes.assign(record.data(), (int32_t)record.size());
        // The bytes are stored unchecked, which lets a test store a record that cannot be read.
        localData.setData(CString("default-preset"), bytes, this, kAppDataPreset);
        deliver();
    }
    // Looked up at each call, because a test may load a second editor.
    CObject* control() { return ui_->findChild(CString("plugin-control")); }
    CError* run(const char* command) { return control()->runEvent(CString(command)); }

    Node controlNode(const char* registry = "plugin.param-registry")
    {
        return Node{"ui:plugin-control",
                    "plugin-control",
                    {{"interface-client", "ui.interface-client"}, {"param-registry", registry}},
                    {}};
    }

    tmbtest::ScopedAppDataFolder appData;
};

TEST_F(PluginControlTest, CopyAndABExchangeTheLiveStateWithTheShadow)
{
    loadEditor({controlNode()});
    setValue(kDryMix, 0.25);
    ASSERT_EQ(run("on-copy"), nullptr);
    setValue(kDryMix, 0.75);
    // The copy put 0.25 into the shadow. The exchange makes 0.25 live and leaves 0.75 in the
    // shadow, so the second "on-ab" brings 0.75 back; a plain load of the shadow would give 0.25
    // again.
    ASSERT_EQ(run("on-ab"), nullptr);
    deliver();
    block();
    EXPECT_DOUBLE_EQ(value(kDryMix), 0.25);
    ASSERT_EQ(run("on-ab"), nullptr);
    deliver();
    block();
    EXPECT_DOUBLE_EQ(value(kDryMix), 0.75);
}

TEST_F(PluginControlTest, TheStoredDefaultPresetBecomesTheResetValues)
{
    // No control is loaded yet, so the preset is already stored when the control first appears.
    loadEditor({});
    double shipped = value(kDryMix);
    setValue(kDryMix, 0.125);
    storeDefaultPreset(currentPresetRecord());
    // Moves the live value away from the stored 0.125, or the reset would have nothing to show.
    setValue(kDryMix, 0.875);

    // Found at start-up: the registry takes it as its defaults at once.
    loadEditor({controlNode()});
    auto* pc = dynamic_cast<CPluginControl*>(control());
    ASSERT_NE(pc, nullptr);
    EXPECT_TRUE(pc->hasDefaultPreset);
    EXPECT_NE(pc->registryListenerId, -1);
    ASSERT_EQ(run("on-reset"), nullptr);
    deliver();
    block();
    EXPECT_DOUBLE_EQ(value(kDryMix), 0.125);

    // A new default stored while the editor is open follows through the
    // item's bridge.
    setValue(kDryMix, 0.5);
    storeDefaultPreset(currentPresetRecord());
    setValue(kDryMix, 0.875);
    ASSERT_EQ(run("on-reset"), nullptr);
    deliver();
    block();
    EXPECT_DOUBLE_EQ(value(kDryMix), 0.5);

    // An unreadable item keeps the last good default.
    storeDefaultPreset({1, 2, 3});
    EXPECT_TRUE(pc->hasDefaultPreset);
    setValue(kDryMix, 0.875);
    ASSERT_EQ(run("on-reset"), nullptr);
    deliver();
    block();
    EXPECT_DOUBLE_EQ(value(kDryMix), 0.5);
    // Had the shipped value been 0.5, the resets above could not tell the stored default from it.
    EXPECT_NE(shipped, 0.5);
}

TEST_F(PluginControlTest, WithoutARegistryTheCommandsDoNothing)
{
    loadEditor({controlNode("")});
    auto* pc = dynamic_cast<CPluginControl*>(control());
    ASSERT_NE(pc, nullptr);
    // -1 means that the control listens to no registry.
    EXPECT_EQ(pc->registryListenerId, -1);
    setValue(kDryMix, 0.3);
    // Each command returns no error and leaves the live value at 0.3.
    for (const char* command : {"on-copy", "on-ab", "on-reset", "default-preset-update"})
        EXPECT_EQ(run(command), nullptr) << command;
    deliver();
    block();
    EXPECT_DOUBLE_EQ(value(kDryMix), 0.3);
}

} // namespace
