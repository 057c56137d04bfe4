/*
 * Sends messages from the base connector to its client connectors and checks who gets them and
 * what a client does with their contents. A message is taken into a byte block and sent either
 * from a second thread, where it stays pending until the platform messages are pumped, or on the
 * test's own thread, where its effect shows at once. Traces and logs are emptied by taking them,
 * so a test does that before the step it wants to look at.
 */
#include "Audio/InterfaceHarness.h"

#include "Audio/AudioStreamValues.h"

#include <thread>

using namespace tmb;
using namespace tmb::iftest;

namespace {

// The join makes sure the send has returned before the test reads the pending counts; the message
// itself still waits for the pump.
void sendFromAnotherThread(CParamInterfaceBaseConnector* connector, int32_t clientId, CInterfaceMessage& message)
{
    CByteBlock block;
    message.take(block);
    std::thread other([&] { connector->sendToClient(clientId, block); });
    other.join();
}

void sendHere(CParamInterfaceBaseConnector* connector, int32_t clientId, CInterfaceMessage& message)
{
    CByteBlock block;
    message.take(block);
    connector->sendToClient(clientId, block);
}

} // namespace

TEST_F(InterfaceHarness, ClientIdsCountUpAndMessagesGoOnlyToTheirClients)
{
    CParamInterfaceBaseConnector* baseConnector = base->getBaseConnector();
    auto* second = dynamic_cast<CParamInterfaceClientConnectorUni*>(
        make(ui, "other:param-interface-client-connector-uni", "c2", {{"base-connector", "plugin.interface-base-connector"}}));
    auto* third = dynamic_cast<CParamInterfaceClientConnectorUni*>(
        make(ui, "other:param-interface-client-connector-uni", "c3", {{"base-connector", "plugin.interface-base-connector"}}));
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(second->getClientId(), 1);
    EXPECT_EQ(third->getClientId(), 2);
    takeTrace();

    CInterfaceMessage all("start-viz");
    // Id -1 addresses every connector: the harness's own, with id 0, and the two made here.
    sendFromAnotherThread(baseConnector, -1, all);
    EXPECT_EQ(connector->getPendingCount(), 1);
    EXPECT_EQ(second->getPendingCount(), 1);
    EXPECT_EQ(third->getPendingCount(), 1);
    CInterfaceMessage lost("start-viz");
    // No connector has id 7, so nobody gets this one: below, id 2 goes from 1 to 2 through
    // stop-viz alone and id 0 stays at 1.
    sendFromAnotherThread(baseConnector, 7, lost);
    CInterfaceMessage one("stop-viz");
    sendFromAnotherThread(baseConnector, 2, one);
    EXPECT_EQ(third->getPendingCount(), 2);
    EXPECT_EQ(connector->getPendingCount(), 1);
    // The editor thread drains: the client runs its message; the connectors
    // without a client lose theirs with an error in the log.
    log.take();
    pumpPlatformMessages();
    // Three connectors had start-viz pending, but only the one with a client runs it, hence a
    // single entry.
    EXPECT_EQ(takeTrace(), std::vector<std::string>{"start-viz"});
    EXPECT_EQ(third->getPendingCount(), 0);
    std::vector<std::string> logged = log.take();
    EXPECT_NE(std::find(logged.begin(), logged.end(), "No client object defined."), logged.end());

    CObject::release(second);
    CObject::release(third);
    auto* fourth = dynamic_cast<CParamInterfaceClientConnectorUni*>(
        make(ui, "other:param-interface-client-connector-uni", "c4", {{"base-connector", "plugin.interface-base-connector"}}));
    // Connectors 1 and 2 are gone, yet their ids are not given out again, so a late message for
    // them cannot reach a newer connector.
    EXPECT_EQ(fourth->getClientId(), 3);
}

TEST_F(InterfaceHarness, WithoutTheAudioRootTheConnectorIsNotFound)
{
    CObject* lonely = newRoot();
    CObject* lonelyUi = add(lonely, "ui:ui-event-bridge", "ui");
    ASSERT_EQ(lonelyUi->init(), nullptr);
    CObject* c = add(lonelyUi, "other:param-interface-client-connector-uni", "interface-client-connector");
    c->setAttr(CString("base-connector"), CString("plugin.interface-base-connector"), false);
    std::vector<std::string> lines = takeLines(c->init());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Unable to find object 'plugin.interface-base-connector' ('plugin.interface-base-connector')");
    EXPECT_EQ(lines.back(), "/libtmb/Sources/Other/CParamInterfaceUni( 42 ) // ui.interface-client-connector");
    CObject::release(lonely);
}

TEST_F(InterfaceHarness, UsedUpIdsAreRefusedNotWrappedIntoAnotherClient)
{
    base->getBaseConnector()->setBase(nullptr);
    int32_t last = 0;
    for (int32_t i = 0; i < CParamInterfaceClient::kMaxIdsPerKind; ++i)
        last = client->createUndoData(CString("x"), false, -1);
    // 0xFFFF fills the low 16 bits; counting on would give 0x10000 and spill into the bits above.
    // The next request therefore gets -1 and one log line.
    EXPECT_EQ(last, 0xFFFF);
    log.take();
    EXPECT_EQ(client->createUndoData(CString("x"), false, -1), -1);
    EXPECT_EQ(log.take(), std::vector<std::string>{"No undo data ids left for client 0. // ui.interface-client"});
    base->setDataProvider(&provider);
}

TEST_F(InterfaceHarness, TheClientsHandlersReadTheirPayloadsSafely)
{
    CParamInterfaceBaseConnector* baseConnector = base->getBaseConnector();
    takeTrace();
    // An older sample-rate update is dropped, an equal one accepted.
    CInterfaceMessage older("update-sample-rate");
    // The integer ahead of the rate orders the updates: 0 is behind what the client holds, so
    // 48000 stays; the 1 below is level with it, so 88200 is taken.
    older.int32(0).float64(22050.0);
    sendHere(baseConnector, 0, older);
    EXPECT_EQ(client->sampleRate, 48000.0);
    CInterfaceMessage equal("update-sample-rate");
    equal.int32(1).float64(88200.0);
    sendHere(baseConnector, 0, equal);
    EXPECT_EQ(client->sampleRate, 88200.0);
    // A cut channel-count update changes none of the three counts.
    CInterfaceMessage cut("update-io-channel-counts");
    // Only two of the three integers are there. The counts must stay 2 and 6, so a handler cannot
    // store the first two before the third is read.
    cut.int32(5).int32(5);
    log.take();
    sendHere(baseConnector, 0, cut);
    EXPECT_EQ(client->inputChannelCount, 2);
    EXPECT_EQ(client->outputChannelCount, 6);
    std::vector<std::string> logged = log.take();
    EXPECT_NE(std::find(logged.begin(), logged.end(),
                        "/libtmb/Sources/Audio/CAudioInterfaceClient( 203 ) // ui.interface-client"),
              logged.end());
    // Unknown listener ids are no errors; a history with no titles still
    // tells its listeners.
    CInterfaceMessage info("update-param-info");
    info.int32(4242).int32(0).int32(0);
    CInterfaceMessage history("update-undo-history");
    history.int32(3).int32(0);
    log.take();
    sendHere(baseConnector, 0, info);
    sendHere(baseConnector, 0, history);
    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(client->getUndoHistoryPosition(), 3);
    EXPECT_EQ(client->getUndoHistoryTitles().getCount(), 0);
    // Registry data of kind 2 is a preset.
    RegistryProbe registry;
    int32_t id = -1;
    client->listenRegistry(CString("plugin.param-registry"), &registry, id);
    takeTrace();
    CAudioPreset preset;
    preset.name = CString("TMBV:Probe");
    CInterfaceMessage data("registry-data");
    // The id filled in by listenRegistry routes the data to the probe, and the 5 comes back in its
    // trace. The kind has to precede the preset's bytes, which are appended through the message's
    // stream.
    data.int32(id).int32(5).int32(2);
    data.check(preset.save(data.stream()));
    sendHere(baseConnector, 0, data);
    EXPECT_EQ(takeTrace(), (std::vector<std::string>{"registry-data", "  preset 5"}));
}
