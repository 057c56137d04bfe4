/*
 * Runs an editor client and its plugin-side base against each other through the connector and
 * compares the messages that arrive, as text lines, with the expected order. Calls on the client
 * become commands to the base; the base's answers and updates come back as the update messages
 * seen in the trace. takeTrace hands out the lines gathered so far and starts afresh, so tests
 * call it first to drop earlier traffic. Changes made on other threads wait in the connector's
 * queue until pumpPlatformMessages runs.
 */
#include "InterfaceHarness.h"

#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"

#include <thread>

using namespace tmb;
using namespace tmb::iftest;
using Trace = std::vector<std::string>;

namespace {

const char* const kValveFx = "plugin.modMain.modPelmora.valve-fx";
const char* const kMeterOut = "plugin.modMain.modMeterOut";

// The change only borrows the value and the parameter's data items, so both must stay alive until
// the call that takes the change has returned.
CAudioParamChange oneValue(CAudioParam* p, int32_t group, int32_t element, const double* value)
{
    CAudioParamChange c;
    c.group = group;
    c.firstElement = element;
    c.count = 1;
    c.format = p->getFormat();
    c.values = value;
    c.data = &p->values.data;
    return c;
}

} // namespace

TEST_F(InterfaceHarness, TheClientLearnsLayoutAndHistoryWhenItStarts)
{
    // The group names are a defined parameter of the shipped document, so
    // their description is followed by their values.
    EXPECT_EQ(takeTrace(), (Trace{"update-undo-history", "update-internal-channel-count", "update-group-count",
                                  "update-io-channel-counts", "update-sample-rate", "update-param-info",
                                  "update-param"}));
    EXPECT_EQ(client->getClientId(), 0);
    EXPECT_EQ(client->internalChannelCount, 8);
    EXPECT_EQ(client->groupCount, 4);
    EXPECT_EQ(client->outputChannelCount, 6);
    EXPECT_EQ(client->sidechainChannelCount, 1);
    EXPECT_EQ(client->sampleRate, 48000.0);
    // A fresh history already has one title, for the starting state at position 0, so the first
    // undo step makes it two.
    EXPECT_EQ(client->getUndoHistoryTitles().getCount(), 1);
    CString name;
    // Group indices count from 0 while the default names count from 1, so index 2 is called "3".
    EXPECT_EQ(client->getGroupName(name, 2).toUtf8(), "3");
}

TEST_F(InterfaceHarness, ListenParamAnswersBeforeTheSendReturns)
{
    takeTrace();
    ParamProbe probe;
    int32_t id = client->listenParam(CString(kValveFx), &probe);
    EXPECT_EQ(id, 2); // the group names took 1
    Trace t = takeTrace();
    ASSERT_GE(t.size(), 4u);
    EXPECT_EQ(t[0], "update-param-info");
    // The description carries its definition's name; the common values
    // are the defaults of both bands (40 %).
    EXPECT_EQ(t[1], "  info audio.modMain.modPelmora.valve-fx");
    // Group 9999 is CAudioParamChange::GroupAll, and n2 says the record covers two elements.
    EXPECT_EQ(t[2], "  change g9999 e0 n2 0.4");
    EXPECT_EQ(t[3], "update-param");
    // A second listen with the same id is ignored by the base; an unknown
    // parameter gets an absent description.
    ParamProbe other;
    client->listenParam(CString("plugin.nothing"), &other);
    EXPECT_EQ(takeTrace(), (Trace{"update-param-info", "  info (none)"}));
    client->unlistenParam(id);
    // Removing an id twice must do no harm. Of three listeners (group names, valve-fx and the
    // unknown name) two remain, so a listener on an unknown parameter is counted as well.
    client->unlistenParam(id);
    EXPECT_EQ(base->getParamListenerCount(), 2);
}

TEST_F(InterfaceHarness, AGestureUnderUndoDataBecomesOneStep)
{
    ParamProbe probe;
    int32_t id = client->listenParam(CString(kValveFx), &probe);
    takeTrace();
    CAudioParam* p = param(kValveFx);
    // Opened without a title, not mergeable and with no merge id; the title arrives with
    // submitUndoData.
    int32_t undo = client->createUndoData(CString(""), false, -1);
    EXPECT_EQ(undo, 1);
    double v = 0.8;
    client->changeParam(id, oneValue(p, 0, 1, &v), undo);
    v = 0.9;
    client->changeParam(id, oneValue(p, 0, 1, &v), undo);
    // Each change is echoed to the listening client at once, which is why v can be reused for the
    // second one. The history is sent only when the undo data is submitted.
    EXPECT_EQ(takeTrace(), (Trace{"update-param", "  change g0 e1 n1 0.8", "update-param", "  change g0 e1 n1 0.9"}));
    client->submitUndoData(undo, CString("Valve FX change"));
    EXPECT_EQ(takeTrace(), Trace{"update-undo-history"});
    EXPECT_EQ(client->getUndoHistoryPosition(), 1);
    ASSERT_EQ(client->getUndoHistoryTitles().getCount(), 2);
    EXPECT_EQ(client->getUndoHistoryTitles().get(1).toUtf8(), "Valve FX change");
    // Two changes to the same element under one undo id make a single gesture for the host: begin
    // at the first change, end at the submit.
    EXPECT_EQ(provider.gestures, (std::vector<std::string>{"begin " + std::string(kValveFx) + " 0 1",
                                                           "end " + std::string(kValveFx) + " 0 1"}));
    // Undo restores the value from before the gesture.
    client->setUndoHistoryPos(0);
    Trace t = takeTrace();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0], "update-param");
    EXPECT_EQ(t[2], "update-undo-history");
    EXPECT_EQ(client->getUndoHistoryPosition(), 0);
    // The result is 0.4, the value before the first change, and not the 0.8 that stood between the
    // two.
    EXPECT_NEAR(p->values.getElement(0, 1)[0], 0.4, 1e-12);
    // Out-of-range positions change nothing and send nothing.
    client->setUndoHistoryPos(5);
    client->setUndoHistoryPos(-1);
    EXPECT_TRUE(takeTrace().empty());
}

TEST_F(InterfaceHarness, MergeableGesturesWithOneMergeIdMergeIntoOneStep)
{
    ParamProbe probe;
    int32_t id = client->listenParam(CString(kValveFx), &probe);
    CAudioParam* p = param(kValveFx);
    // Both rounds use the same merge id, 77, and allow merging, so the second submit is folded
    // into the step made by the first. The title count therefore stays at two.
    for (double v : {0.5, 0.6}) {
        int32_t undo = client->createUndoData(CString("Drag"), true, 77);
        client->changeParam(id, oneValue(p, 0, 0, &v), undo);
        takeTrace();
        client->submitUndoData(undo, CString(""));
        Trace t = takeTrace();
        // Only the first step reaches the history.
        EXPECT_EQ(t, v == 0.5 ? Trace{"update-undo-history"} : Trace{});
    }
    EXPECT_EQ(client->getUndoHistoryTitles().getCount(), 2);
    client->setUndoHistoryPos(0);
    // Going back one step must undo both rounds. A result of 0.5 would mean that the merge had
    // replaced the old value kept from the first round.
    EXPECT_NEAR(p->values.getElement(0, 0)[0], 0.4, 1e-12);

    // Removed undo data keeps its changes and makes no step; a change under
    // an id that is not open works without undo.
    int32_t undo = client->createUndoData(CString("Gone"), false, -1);
    double v = 0.3;
    client->changeParam(id, oneValue(p, 0, 0, &v), undo);
    client->removeUndoData(undo);
    client->changeParam(id, oneValue(p, 0, 0, &v), 999);
    EXPECT_NEAR(p->values.getElement(0, 0)[0], 0.3, 1e-12);
    EXPECT_EQ(base->getOpenUndoDataCount(), 0);
}

TEST_F(InterfaceHarness, ChangesWithAForeignFormatOrAnUnknownListenerAreDropped)
{
    ParamProbe probe;
    int32_t id = client->listenParam(CString(kValveFx), &probe);
    takeTrace();
    CAudioParam* p = param(kValveFx);
    // The change record carries as many values as its own format says (two
    // per element for the foreign element size), so only the receiver's
    // checks decide.
    double v[2] = {0.7, 0.7};
    CAudioParamChange wrong = oneValue(p, 0, 0, v);
    wrong.format.elementSize = 2;
    client->changeParam(id, wrong, -1);
    CAudioParamChange fine = oneValue(p, 0, 0, v);
    client->changeParam(12345, fine, -1);
    CAudioParamChange huge = oneValue(p, 0, 0, v);
    // This is 2147483632, just below the largest int32_t. Accepting it would mean filling the
    // whole gap before it with elements, so the change has to be refused and the group left alone.
    huge.firstElement = 0x7FFFFFF0;
    client->changeParam(id, huge, -1);
    EXPECT_TRUE(takeTrace().empty());
    EXPECT_NEAR(p->values.getElement(0, 0)[0], 0.4, 1e-12);
}

TEST_F(InterfaceHarness, RegistryListingAndPresets)
{
    takeTrace();
    RegistryProbe registry;
    int32_t id = -1;
    client->listenRegistry(CString("plugin.param-registry"), &registry, id);
    // Registry listeners are numbered apart from parameter listeners: the group names already hold
    // parameter id 1, and this one is 1 again.
    EXPECT_EQ(id, 1);
    Trace t = takeTrace();
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0], "update-registry");
    EXPECT_EQ(t[1].substr(0, 16), "  registry bank ");
    EXPECT_EQ(t[2], "update-registry");
    EXPECT_EQ(t[3].substr(0, 15), "  registry rom ");
    EXPECT_EQ(t[4], "  connected");

    RegistryProbe routing;
    int32_t routingId = -1;
    client->listenRegistry(CString("plugin.param-registry-io"), &routing, routingId);
    // The routing registry lists a bank and no ROM, hence one update where the main registry sent
    // two.
    EXPECT_EQ(takeTrace(), (Trace{"update-registry", "  registry bank TBIO 0 -1", "  connected"}));

    // The current program as it sounds now, under the request's tag.
    client->requestPreset(id, 7, false, -1, -1);
    EXPECT_EQ(takeTrace(), (Trace{"registry-data", "  preset 7"}));
    ASSERT_NE(registry.lastPreset, nullptr);
    takeTrace();
    EXPECT_TRUE(client->activatePreset(id, *registry.lastPreset, -1));
    // The registry's undo step reaches the client's history.
    t = takeTrace();
    EXPECT_NE(std::find(t.begin(), t.end(), "update-undo-history"), t.end());
    EXPECT_EQ(client->getUndoHistoryTitles().get(client->getUndoHistoryTitles().getCount() - 1).toUtf8(),
              "Master preset activate");
    // A preset of another registry is refused.
    CAudioPreset foreign;
    CMemoryWriteBuffer buffer;
    ASSERT_EQ(registry.lastPreset->save(buffer), nullptr);
    CByteBlock block;
    buffer.takeData(block, true);
    ASSERT_GT(block.getSize(), 8);
    // Bytes 4 to 7 carry the mark that ties a saved preset to its registry. The size check above
    // keeps the copy inside the block. Loading still succeeds with the altered mark, so the
    // refusal has to come from activatePreset.
    std::memcpy(block.getData() + 4, "XXXX", 4);
    CMemoryReader reader(block.getData(), block.getSize());
    ASSERT_EQ(foreign.load(reader), nullptr);
    EXPECT_FALSE(client->activatePreset(id, foreign, -1));
    // An index beyond the Factory ROM is refused and answers nothing.
    takeTrace();
    client->requestPreset(id, 8, true, 100000, -1);
    client->requestBank(routingId, 9, false);
    // No listener has id 77, so this command is dropped without an answer.
    client->setCurrentProgram(77, 0);
    EXPECT_TRUE(takeTrace().empty());

    client->unlistenRegistry(id);
    // The id went out of use with unlistenRegistry, so a program change under it has no effect
    // that the client could see.
    client->setCurrentProgram(id, 1);
    EXPECT_TRUE(takeTrace().empty());
}

TEST_F(InterfaceHarness, VisualisationPolling)
{
    VizProbe processor;
    client->setVizProcessor(&processor);
    takeTrace();
    int32_t id = client->listenViz(-1, CString(kMeterOut));
    EXPECT_EQ(id, 1);
    int32_t second = client->listenViz(-1, CString(kMeterOut));
    CAudioParam* enable = param("plugin.modMain.modMeterOut-enable");
    // Listening alone doesn't switch the meter on; the enable parameter follows when the next
    // block is processed.
    block();
    EXPECT_EQ(enable->values.getElement(0, 0)[0], 1.0);
    CAudioVizSource* source = viz->acquireSource(CString(kMeterOut));
    // Two values posted to one source are collected until requestVizData fetches them together, so
    // the answer counts 2 while the processor sees a single source name.
    viz->postMeter(source, 0, 0, 0, 0.0, 0.5, 0.5);
    viz->postMeter(source, 1, 0, 0, 0.0, 0.25, 0.25);
    client->requestVizData();
    EXPECT_EQ(takeTrace(), (Trace{"viz-data", "  viz data 2"}));
    EXPECT_EQ(processor.sources, std::vector<std::string>{kMeterOut});
    client->requestExportSlotNames();
    EXPECT_EQ(takeTrace(), (Trace{"export-slot-names", "  slot names 0"}));
    base->startViz(-1);
    base->stopViz(-1);
    base->clearClients();
    EXPECT_EQ(takeTrace(), (Trace{"start-viz", "  viz start", "stop-viz", "  viz stop", "clear-client",
                                  "  viz clear"}));
    // Two listeners share the meter. Dropping the first leaves it enabled, and only after the
    // second is gone does the next block set the enable parameter back to 0.
    client->unlistenViz(id);
    block();
    EXPECT_EQ(enable->values.getElement(0, 0)[0], 1.0);
    client->unlistenViz(second);
    block();
    EXPECT_EQ(enable->values.getElement(0, 0)[0], 0.0);
    // The processor is a local object and the client belongs to the fixture, so it must be
    // detached before this function returns.
    client->setVizProcessor(nullptr);
}

TEST_F(InterfaceHarness, ClosingTheEditorWithdrawsItsListeners)
{
    client->listenViz(-1, CString(kMeterOut));
    ParamProbe probe;
    client->listenParam(CString(kValveFx), &probe);
    block();
    CAudioParam* enable = param("plugin.modMain.modMeterOut-enable");
    EXPECT_EQ(enable->values.getElement(0, 0)[0], 1.0);
    closeEditor();
    // As with switching on, the enable parameter falls only with a block after the listeners are
    // gone.
    block();
    EXPECT_EQ(enable->values.getElement(0, 0)[0], 0.0);
    EXPECT_EQ(base->getParamListenerCount(), 0);
    EXPECT_EQ(base->getVizListenerCount(), 0);
    // A second editor gets the next client id and its ids carry it.
    openEditor();
    EXPECT_EQ(client->getClientId(), 1);
    // An id holds the client id above the lower 16 bits: 1 * 65536 + 1 = 65537 for the first
    // listener of client 1.
    EXPECT_EQ(client->listenViz(-1, CString(kMeterOut)), 65537);
}

TEST_F(InterfaceHarness, OnlyInterfaceCommandsPassTheChannel)
{
    takeTrace();
    // These are refused by name at the channel, before a payload matters: sendToBase returns false
    // for each.
    for (const char* command : {"release-child-bridged", "process-base-data", "no-such-command"}) {
        CInterfaceMessage message(command);
        CByteBlock block;
        message.take(block);
        EXPECT_FALSE(connector->sendToBase(block)) << command;
    }
    // "import-channel-labels" is the client's own command, never run from
    // the base; sent by the client it reaches the provider.
    client->runEvent(CString("import-channel-labels"));
    EXPECT_EQ(provider.imports, 1);
    CInterfaceMessage message("import-channel-labels");
    CByteBlock block;
    message.take(block);
    CParamInterfaceBaseConnector* baseConnector = base->getBaseConnector();
    // The same command coming from the base must not be run by the client, so the provider's count
    // stays at the one import from above.
    baseConnector->sendToClient(0, block);
    EXPECT_EQ(provider.imports, 1);
    EXPECT_TRUE(takeTrace().empty());
}

// The payload ends after the id and the title, although the command also needs the merge flag and
// merge id that createUndoData takes. The error lines run from the cause outwards, so the checks
// count from the end. No undo data may be left open by the half-read command.
TEST_F(InterfaceHarness, AShortPayloadFailsWithItsFieldLineAndChangesNothing)
{
    CInterfaceMessage message("create-undo-data");
    message.int32(5).string(CString("t"));
    CByteBlock block;
    message.take(block);
    CMemoryReader reader(block.getData(), block.getSize());
    std::vector<std::string> lines = takeLines(base->getBaseConnector()->processClientData(reader));
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[lines.size() - 4], "/libtmb/Sources/Other/CParamInterfaceBase( 98 ) // plugin.interface-base");
    EXPECT_EQ(lines[lines.size() - 3], "/libtmb/Sources/Audio/../Other/CParamInterfaceBase( 154 )");
    EXPECT_EQ(lines.back(), "/libtmb/Sources/Other/CParamInterface( 88 ) // plugin.interface-base-connector");
    EXPECT_EQ(base->getOpenUndoDataCount(), 0);
}

TEST_F(InterfaceHarness, WithoutABaseEverySendFails)
{
    // With the base detached, commands go nowhere. The client still hands out id 2, which shows
    // that it numbers its listeners itself, and the registry probe is still told it is connected
    // but gets no listing.
    base->getBaseConnector()->setBase(nullptr);
    takeTrace();
    ParamProbe probe;
    EXPECT_EQ(client->listenParam(CString(kValveFx), &probe), 2);
    RegistryProbe registry;
    int32_t id = -1;
    client->listenRegistry(CString("plugin.param-registry"), &registry, id);
    CAudioPreset preset;
    EXPECT_FALSE(client->activatePreset(id, preset, -1));
    EXPECT_EQ(takeTrace(), Trace{"  connected"});
    base->setDataProvider(&provider);
}

TEST_F(InterfaceHarness, HostChangesReachTheEditorThroughItsQueue)
{
    ParamProbe probe;
    client->listenParam(CString(kValveFx), &probe);
    takeTrace();
    std::thread host([&] { extList->getParam(6)->setNormalizedValue(0.75); });
    // Joining first makes the next checks certain: the change has been sent, yet it waits in the
    // queue because it came from a thread other than the editor's. Only the pump on this thread
    // delivers it.
    host.join();
    EXPECT_TRUE(takeTrace().empty());
    EXPECT_EQ(connector->getPendingCount(), 1);
    pumpPlatformMessages();
    EXPECT_EQ(takeTrace(), (Trace{"update-param", "  change g0 e0 n1 0.75"}));
    // Sample-rate updates are numbered: an older one is dropped.
    std::thread rate([&] {
        provider.rate = 96000.0;
        base->sendSampleRate(-1);
    });
    rate.join();
    pumpPlatformMessages();
    EXPECT_EQ(client->sampleRate, 96000.0);
}
