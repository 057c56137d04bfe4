/*
 * Answers the commands that interface clients send about visualisation, channel layout and sample
 * rate, and passes parameter gestures and client edits to the data provider. A command handler
 * reads its arguments from the message reader, asks the collector or the provider, and sends any
 * reply to the client id it was given. The collector is found in init and the provider is set from
 * outside; either may be null, so uses of them are guarded. Listener records are shared under the
 * undo lock, while the sample rate counter is guarded by the base lock.
 */
#include "Audio/CAudioInterfaceBase.h"

#include "Audio/CAudioInterfaceDataProvider.h"
#include "Audio/CAudioVizCollector.h"
#include "Core/CClassInfo.h"
#include "Core/CObjectFactory.h"

namespace tmb {

namespace {

constexpr const char* kFile = "/libtmb/Sources/Audio/CAudioInterfaceBase";
constexpr CErrorLocation kLocInit{kFile, 11};
constexpr CErrorLocation kLocInitCollector{kFile, 13};
constexpr CErrorLocation kLocVizCommand{kFile, 267};
constexpr CErrorLocation kLocVizData{kFile, 268};

// Defines one error location per command; registerAttrs hands it over together with the handler.
#define DISPATCH(name, line) constexpr CErrorLocation name{"/libtmb/Sources/Audio/CAudioInterfaceBase", line}
DISPATCH(kDsListenViz, 147);
DISPATCH(kDsUnlistenViz, 157);
DISPATCH(kDsRequestVizData, 168);
DISPATCH(kDsRequestSlotNames, 177);
DISPATCH(kDsRequestInternal, 187);
DISPATCH(kDsRequestGroups, 197);
DISPATCH(kDsRequestIO, 207);
DISPATCH(kDsRequestRate, 216);
DISPATCH(kDsImportLabels, 225);
#undef DISPATCH

// Line values for the error locations built inside handlers, one per argument read, so a failed
// read tells which argument was at fault.
enum : int32_t {
    LineListenSlot = 190, LineListenName = 192, LineListenId = 194, LineUnlistenId = 230, LineVizClient = 264,
    LineSlotNamesClient = 283, LineInternalClient = 295, LineGroupsClient = 307, LineIOClient = 319,
    LineRateClient = 331,
};

} // namespace

CAudioInterfaceBase::CExportSlotNameListener::~CExportSlotNameListener()
{
    // Disconnects before the object goes away, so the collector is not left notifying a destroyed
    // listener.
    connect(nullptr, 0);
}

void CAudioInterfaceBase::CExportSlotNameListener::onNotify(const CBridgeNotify* record)
{
    (void)record;
    // The id -1 addresses the clients in general instead of one requester, since a change of names
    // concerns them all.
    owner->sendExportSlotNames(-1);
}

// Frees the records without telling the collector. Withdrawing the listeners is the job of done,
// which leaves the map empty when a collector was present.
CAudioInterfaceBase::~CAudioInterfaceBase()
{
    delete exportSlotNameListener;
    exportSlotNameListener = nullptr;
    for (auto* node = vizListeners.firstNode(); node; node = vizListeners.next(node))
        delete node->value;
    vizListeners.clear();
}

CObject* CAudioInterfaceBase::create(CClassInfo* info)
{
    return createObjectOf<CAudioInterfaceBase>(info);
}

void CAudioInterfaceBase::registerAttrs(CClassInfo& info)
{
    CParamInterfaceBase::registerAttrs(info);
    TMB_COMMAND(info, CAudioInterfaceBase, "listen-viz", onListenViz, kDsListenViz);
    TMB_COMMAND(info, CAudioInterfaceBase, "unlisten-viz", onUnlistenViz, kDsUnlistenViz);
    TMB_COMMAND(info, CAudioInterfaceBase, "request-viz-data", onRequestVizData, kDsRequestVizData);
    TMB_COMMAND(info, CAudioInterfaceBase, "request-export-slot-names", onRequestExportSlotNames,
                kDsRequestSlotNames);
    TMB_COMMAND(info, CAudioInterfaceBase, "request-internal-channel-count", onRequestInternalChannelCount,
                kDsRequestInternal);
    TMB_COMMAND(info, CAudioInterfaceBase, "request-group-count", onRequestGroupCount, kDsRequestGroups);
    TMB_COMMAND(info, CAudioInterfaceBase, "request-io-channel-counts", onRequestIOChannelCounts, kDsRequestIO);
    TMB_COMMAND(info, CAudioInterfaceBase, "request-sample-rate", onRequestSampleRate, kDsRequestRate);
    TMB_COMMAND(info, CAudioInterfaceBase, "import-channel-labels", onImportChannelLabels, kDsImportLabels);
}

CError* CAudioInterfaceBase::init()
{
    if (CError* e = CParamInterfaceBase::init())
        return makeError(e, kLocInit, getFullName(), emptyString);
    if (CError* e = findObjectByAttr<CAudioVizCollector>(&vizCollector, CString("viz-collector"), true)) {
        // A failed lookup leaves the pointer null, which the handlers and done take as having no
        // collector.
        vizCollector = nullptr;
        return makeError(e, kLocInitCollector, getFullName(), emptyString);
    }
    // A repeated init replaces the earlier listener instead of leaking it.
    delete exportSlotNameListener;
    exportSlotNameListener = new CExportSlotNameListener(this);
    exportSlotNameListener->connect(vizCollector, 0);
    return nullptr;
}

// Undoes init in reverse: first the name notifications stop, then the listeners are withdrawn from
// the collector, and the parent class finishes last. Without a collector there is nothing to
// withdraw, because onListenViz creates no record in that case.
void CAudioInterfaceBase::done()
{
    if (exportSlotNameListener)
        exportSlotNameListener->connect(nullptr, 0);
    if (vizCollector) {
        CCriticalSectionLock holdUndo(getUndoLock());
        for (auto* node = vizListeners.firstNode(); node; node = vizListeners.next(node)) {
            VizListener* l = node->value;
            // Must mirror the choice made in onListenViz: -1 means the record holds a source, any
            // other value means it holds a slot with a name.
            if (l->exportSlot == -1)
                vizCollector->removeSourceListener(l->source);
            else
                vizCollector->unlistenExportSlot(l->exportSlot, l->sourceName);
        }
        // Withdrawn once: the records stay until destruction.
        for (auto* node = vizListeners.firstNode(); node; node = vizListeners.next(node))
            delete node->value;
        vizListeners.clear();
    }
    CParamInterfaceBase::done();
}

void CAudioInterfaceBase::setDataProvider(CAudioInterfaceDataProvider* provider)
{
    // Stored before this object becomes the connector's base, so commands that start arriving from
    // then on already find the provider.
    dataProvider = provider;
    if (baseConnector)
        baseConnector->setBase(this);
}

void CAudioInterfaceBase::beginParamGesture(CAudioParam* param, int32_t group, int32_t element)
{
    // Without a provider the gesture is dropped silently; the three methods below do the same.
    if (dataProvider)
        dataProvider->beginParamGesture(param, group, element);
}

void CAudioInterfaceBase::endParamGesture(CAudioParam* param, int32_t group, int32_t element)
{
    if (dataProvider)
        dataProvider->endParamGesture(param, group, element);
}

void CAudioInterfaceBase::beginClientEdit()
{
    if (dataProvider)
        dataProvider->beginClientEdit();
}

void CAudioInterfaceBase::endClientEdit()
{
    if (dataProvider)
        dataProvider->endClientEdit();
}

// Counts by walking the map, so the cost grows with the number of listeners. The undo lock keeps
// the map from changing during the walk.
int32_t CAudioInterfaceBase::getVizListenerCount()
{
    CCriticalSectionLock holdUndo(getUndoLock());
    int32_t n = 0;
    for (auto* node = vizListeners.firstNode(); node; node = vizListeners.next(node))
        ++n;
    return n;
}

// ---- visualisation ------------------------------------------------------------------------

CError* CAudioInterfaceBase::onListenViz()
{
    // The arguments come in the order slot, name, id, which is the order in which
    // CAudioInterfaceClient::listenViz writes them.
    int32_t slot = 0, id = 0;
    CString name;
    if (CError* e = readInt(slot, LineListenSlot))
        return e;
    if (CError* e = messageReader.readString(name))
        return makeError(e, CErrorLocation{kFile, LineListenName}, getFullName(), emptyString);
    if (CError* e = readInt(id, LineListenId))
        return e;
    CCriticalSectionLock holdUndo(getUndoLock());
    // An id already in use is ignored and reported as success. If id 5 arrives twice, the first
    // registration stays and the collector is told once, which matches the single withdrawal made
    // later.
    if (vizListeners.find(id) || !vizCollector)
        return nullptr;
    auto* listener = new VizListener{slot, CString(), nullptr};
    vizListeners.findOrInsert(id)->value = listener;
    // Slot -1 listens to a source by name and keeps the acquired source for the withdrawal.
    // Another value, such as 2, listens to that export slot, and the record keeps the name because
    // unlistenExportSlot needs the same pair again.
    if (slot == -1) {
        listener->source = vizCollector->acquireSource(name);
        vizCollector->addSourceListener(listener->source);
    } else {
        listener->sourceName = name;
        vizCollector->listenExportSlot(slot, name);
    }
    return nullptr;
}

CError* CAudioInterfaceBase::onUnlistenViz()
{
    int32_t id = 0;
    if (CError* e = readInt(id, LineUnlistenId))
        return e;
    CCriticalSectionLock holdUndo(getUndoLock());
    auto* node = vizListeners.find(id);
    // An unknown id is not an error, so an unlisten that arrives after the record is gone does no
    // harm.
    if (!node || !vizCollector)
        return nullptr;
    // The collector is told first, since the call still needs the record's fields; then the node
    // is erased and the record deleted.
    VizListener* l = node->value;
    if (l->exportSlot == -1)
        vizCollector->removeSourceListener(l->source);
    else
        vizCollector->unlistenExportSlot(l->exportSlot, l->sourceName);
    vizListeners.erase(node);
    delete l;
    return nullptr;
}

// Polling: one request gives one reply, into which the collector writes its data directly. If
// writing fails, the error is returned and no reply is sent.
CError* CAudioInterfaceBase::onRequestVizData()
{
    int32_t clientId = 0;
    if (CError* e = readInt(clientId, LineVizClient))
        return e;
    CInterfaceMessage message("viz-data");
    if (message.failed())
        return makeError(nullptr, kLocVizCommand, getFullName(), emptyString);
    if (vizCollector) {
        if (CError* e = vizCollector->writeVizData(message.stream()))
            return makeError(e, kLocVizData, getFullName(), emptyString);
    }
    send(clientId, message);
    return nullptr;
}

// Serves both a single client's request and the change notification. It returns nothing, so an
// error from the collector is handed to the message through check.
void CAudioInterfaceBase::sendExportSlotNames(int32_t clientId)
{
    CInterfaceMessage message("export-slot-names");
    if (vizCollector)
        message.check(vizCollector->writeExportSlotNames(message.stream()));
    else
        message.int32(0);
    send(clientId, message);
}

CError* CAudioInterfaceBase::onRequestExportSlotNames()
{
    int32_t clientId = 0;
    if (CError* e = readInt(clientId, LineSlotNamesClient))
        return e;
    sendExportSlotNames(clientId);
    return nullptr;
}

// ---- channel layout and sample rate --------------------------------------------------------

CError* CAudioInterfaceBase::onRequestInternalChannelCount()
{
    int32_t clientId = 0;
    if (CError* e = readInt(clientId, LineInternalClient))
        return e;
    CInterfaceMessage message("update-internal-channel-count");
    // Without a provider the reply still goes out, with zero, so the client gets an answer.
    message.int32(dataProvider ? dataProvider->getInternalChannelCount() : 0);
    send(clientId, message);
    return nullptr;
}

CError* CAudioInterfaceBase::onRequestGroupCount()
{
    int32_t clientId = 0;
    if (CError* e = readInt(clientId, LineGroupsClient))
        return e;
    CInterfaceMessage message("update-group-count");
    message.int32(dataProvider ? dataProvider->getGroupCount() : 0);
    send(clientId, message);
    return nullptr;
}

void CAudioInterfaceBase::sendIOChannelCounts(int32_t clientId)
{
    CInterfaceMessage message("update-io-channel-counts");
    // Input, output, sidechain: the client reads the three values in this order, so both sides
    // must change together.
    message.int32(dataProvider ? dataProvider->getInputChannelCount() : 0);
    message.int32(dataProvider ? dataProvider->getOutputChannelCount() : 0);
    message.int32(dataProvider ? dataProvider->getSidechainChannelCount() : 0);
    send(clientId, message);
}

CError* CAudioInterfaceBase::onRequestIOChannelCounts()
{
    int32_t clientId = 0;
    if (CError* e = readInt(clientId, LineIOClient))
        return e;
    sendIOChannelCounts(clientId);
    return nullptr;
}

void CAudioInterfaceBase::sendSampleRate(int32_t clientId)
{
    // Numbered and queued under one lock: every client's queue holds the
    // updates in increasing order, whichever threads send them.
    CInterfaceBaseScope scope;
    CCriticalSectionLock hold(baseLock);
    // Incremented before use, so the first update carries 1. The client compares this number with
    // the last one it accepted and drops lower ones.
    ++sampleRateUpdates;
    CInterfaceMessage message("update-sample-rate");
    message.int32(sampleRateUpdates);
    message.float64(dataProvider ? dataProvider->getSampleRate() : 0.0);
    send(clientId, message);
}

CError* CAudioInterfaceBase::onRequestSampleRate()
{
    int32_t clientId = 0;
    if (CError* e = readInt(clientId, LineRateClient))
        return e;
    sendSampleRate(clientId);
    return nullptr;
}

// Reads no arguments and sends no reply; the provider does the work.
CError* CAudioInterfaceBase::onImportChannelLabels()
{
    if (dataProvider)
        dataProvider->importChannelLabels();
    return nullptr;
}

// For commands whose name is the whole message.
void CAudioInterfaceBase::sendEmpty(const char* command, int32_t clientId)
{
    CInterfaceMessage message(command);
    send(clientId, message);
}

void CAudioInterfaceBase::clearClients()
{
    sendEmpty("clear-client", -1);
}

void CAudioInterfaceBase::startViz(int32_t clientId)
{
    sendEmpty("start-viz", clientId);
}

void CAudioInterfaceBase::stopViz(int32_t clientId)
{
    sendEmpty("stop-viz", clientId);
}

} // namespace tmb
