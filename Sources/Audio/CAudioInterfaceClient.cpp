/*
 * Keeps a client's copy of the channel layout, sample rate and group names, and passes
 * visualisation traffic between the base and a visualisation processor. After init has set
 * defaults, it requests the real values; the answers come back as commands whose handlers store
 * them and raise an event of the same name. Visualisation listeners are recorded here under
 * locally allocated ids, which the base uses as keys too. Group names follow a separate path,
 * through a listener on a parameter named by an attribute.
 */
#include "Audio/CAudioInterfaceClient.h"

#include "Audio/AudioStreamValues.h"
#include "Audio/CAudioParamChange.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CClassInfo.h"
#include "Core/CObjectFactory.h"

namespace tmb {

namespace {

constexpr const char* kFile = "/libtmb/Sources/Audio/CAudioInterfaceClient";
constexpr CErrorLocation kLocInit{kFile, 11};
constexpr CErrorLocation kLocGroupNamesInfo{kFile, 340};

// Defines the error location that goes with one command in registerAttrs.
#define DISPATCH(name, line) constexpr CErrorLocation name{"/libtmb/Sources/Audio/CAudioInterfaceClient", line}
DISPATCH(kDsClear, 219);
DISPATCH(kDsStart, 227);
DISPATCH(kDsStop, 235);
DISPATCH(kDsInternal, 244);
DISPATCH(kDsGroups, 253);
DISPATCH(kDsIO, 264);
DISPATCH(kDsRate, 275);
DISPATCH(kDsVizData, 283);
DISPATCH(kDsSlotNames, 291);
DISPATCH(kDsImport, 299);
#undef DISPATCH

// Line values for errors raised inside the handlers, separate for reading each argument and for
// sending the event that follows.
enum : int32_t {
    LineInternal = 178, LineInternalEvent = 179, LineGroups = 188, LineGroupsEvent = 189, LineIn = 199,
    LineOut = 201, LineSide = 203, LineIOEvent = 209, LineRateNumber = 219, LineRateValue = 221,
    LineRateEvent = 228, LineVizData = 240, LineSlotNames = 252, LineImport = 265,
};

} // namespace

// ---- group names -----------------------------------------------------------------------

CError* CAudioInterfaceClient::CGroupNamesParamListener::onParamInfo(CInputStream& stream)
{
    return passError(client->groupNamesInfo.load(stream), kLocGroupNamesInfo);
}

void CAudioInterfaceClient::CGroupNamesParamListener::onParamChange(const CAudioParamChange& change)
{
    // Values cannot be interpreted before the parameter's info has been loaded, so earlier changes
    // are skipped.
    if (!client->groupNamesInfo.defined)
        return;
    // A change laid out for a different format than the loaded info describes is ignored, and the
    // current names stay.
    if (change.format != CAudioParamFormat::fromInfo(client->groupNamesInfo))
        return;
    client->groupNames.setValues(change);
}

// Looks the name up as an element of the parameter's group 0, with the channel group as element
// index. With four elements stored, group 2 takes element 2, while group 5 is out of range and
// takes the default element for 5. If no info, value or converter is available, the result is a
// plain number.
CString& CAudioInterfaceClient::getGroupName(CString& out, int32_t group)
{
    const CAudioParamStorage& names = groupNames;
    if (groupNamesInfo.defined && names.hasValues && group >= 0) {
        const double* value = nullptr;
        if (names.getGroupCount() > 0 && group < names.getElementCount(0))
            value = names.getElement(0, group);
        else
            value = names.getDefaultElement(group);
        CAudioParamConverter* converter = groupNamesInfo.getConverter(0);
        if (value && converter) {
            out = converter->valueToText(groupNamesInfo, 0, *value, &names.data, ConverterDisplayNormal);
            return out;
        }
    }
    // Groups count from 0 but are shown from 1, so group 0 becomes "1".
    out = CString::fromInt(group + 1);
    return out;
}

// ---- life cycle --------------------------------------------------------------------------

CAudioInterfaceClient::~CAudioInterfaceClient()
{
    // Only frees the local records; the messages to the base are sent by done.
    for (auto* node = vizListeners.firstNode(); node; node = vizListeners.next(node))
        delete node->value;
    vizListeners.clear();
}

CObject* CAudioInterfaceClient::create(CClassInfo* info)
{
    return createObjectOf<CAudioInterfaceClient>(info);
}

void CAudioInterfaceClient::registerAttrs(CClassInfo& info)
{
    CParamInterfaceClient::registerAttrs(info);
    TMB_COMMAND(info, CAudioInterfaceClient, "start-viz", onStartViz, kDsStart);
    TMB_COMMAND(info, CAudioInterfaceClient, "stop-viz", onStopViz, kDsStop);
    TMB_COMMAND(info, CAudioInterfaceClient, "clear-client", onClearClient, kDsClear);
    TMB_COMMAND(info, CAudioInterfaceClient, "update-internal-channel-count", onUpdateInternalChannelCount,
                kDsInternal);
    TMB_COMMAND(info, CAudioInterfaceClient, "update-group-count", onUpdateGroupCount, kDsGroups);
    TMB_COMMAND(info, CAudioInterfaceClient, "update-io-channel-counts", onUpdateIOChannelCounts, kDsIO);
    TMB_COMMAND(info, CAudioInterfaceClient, "update-sample-rate", onUpdateSampleRate, kDsRate);
    TMB_COMMAND(info, CAudioInterfaceClient, "viz-data", onVizData, kDsVizData);
    TMB_COMMAND(info, CAudioInterfaceClient, "export-slot-names", onExportSlotNames, kDsSlotNames);
    TMB_COMMAND(info, CAudioInterfaceClient, "import-channel-labels", onImportChannelLabels, kDsImport);
}

// Sends a command whose one argument is this client's id, which the base uses to address its
// reply.
void CAudioInterfaceClient::request(const char* command)
{
    CInterfaceMessage message(command);
    message.int32(clientId);
    sendToBase(message);
}

CError* CAudioInterfaceClient::init()
{
    if (CError* e = CParamInterfaceClient::init())
        return makeError(e, kLocInit, getFullName(), emptyString);
    // Stand in until the base answers. They are set before the requests go out, so they cannot
    // overwrite an answer.
    internalChannelCount = 2;
    groupCount = 2;
    inputChannelCount = 2;
    outputChannelCount = 2;
    sampleRate = 44100.0;
    sidechainChannelCount = 0;
    request("request-internal-channel-count");
    request("request-group-count");
    request("request-io-channel-counts");
    request("request-sample-rate");
    const CString& groupNamesParam = getAttrString(CString("group-names-param"));
    // Without the attribute nothing is listened to, and getGroupName falls back to numbers.
    if (!groupNamesParam.isEmpty()) {
        // Set before listening starts, because the listener's callbacks dereference it.
        groupNamesListener.client = this;
        listenParam(CString(groupNamesParam), &groupNamesListener);
    }
    return nullptr;
}

// Tells the base to drop each listener before the parent class shuts down. The records themselves
// stay in the map until the destructor frees them.
void CAudioInterfaceClient::done()
{
    for (auto* node = vizListeners.firstNode(); node; node = vizListeners.next(node)) {
        CInterfaceMessage message("unlisten-viz");
        message.int32(node->key);
        sendToBase(message);
    }
    CParamInterfaceClient::done();
}

// ---- visualisation -------------------------------------------------------------------------

int32_t CAudioInterfaceClient::listenViz(int32_t exportSlot, const CString& sourceName)
{
    int32_t id = allocateId(vizIdCount, "visualisation listener");
    // When no id can be allocated, nothing is recorded or sent, and the caller gets -1.
    if (id < 0)
        return -1;
    auto* node = vizListeners.findOrInsert(id);
    // Frees a record that may already sit under this id. This relies on a newly inserted node
    // holding null.
    delete node->value;
    node->value = new VizListener{exportSlot, sourceName};
    CInterfaceMessage message("listen-viz");
    // Slot, name, id: onListenViz on the base side reads them in this order. The record is already
    // in place when the message leaves.
    message.int32(exportSlot).string(sourceName).int32(id);
    sendToBase(message);
    return id;
}

// An unknown id returns without a message, so calling this twice with the same id is harmless.
void CAudioInterfaceClient::unlistenViz(int32_t id)
{
    auto* node = vizListeners.find(id);
    if (!node)
        return;
    CInterfaceMessage message("unlisten-viz");
    message.int32(id);
    sendToBase(message);
    // Looked up again instead of reusing the node from before the send: should the record have
    // been removed in the meantime, the old pointer would be stale and the record would be freed
    // twice.
    if ((node = vizListeners.find(id)) != nullptr) {
        delete node->value;
        vizListeners.erase(node);
    }
}

void CAudioInterfaceClient::requestVizData()
{
    request("request-viz-data");
}

void CAudioInterfaceClient::requestExportSlotNames()
{
    request("request-export-slot-names");
}

// ---- handlers ----------------------------------------------------------------------------------

CError* CAudioInterfaceClient::readIntAt(int32_t& out, int32_t line)
{
    return passError(messageReader.readInt32(out), CErrorLocation{kFile, line}, getFullName());
}

// Handlers call this last, after storing the new values, so that whoever receives the event can
// already read them from the client.
CError* CAudioInterfaceClient::eventAt(const char* name, int32_t line)
{
    return passError(sendEvent(CString(name), false), CErrorLocation{kFile, line}, getFullName());
}

CError* CAudioInterfaceClient::onClearClient()
{
    // Without a processor the command is accepted and has no effect, as with the two below.
    if (vizProcessor)
        vizProcessor->clearClient();
    return nullptr;
}

CError* CAudioInterfaceClient::onStartViz()
{
    if (vizProcessor)
        vizProcessor->startViz();
    return nullptr;
}

CError* CAudioInterfaceClient::onStopViz()
{
    if (vizProcessor)
        vizProcessor->stopViz();
    return nullptr;
}

CError* CAudioInterfaceClient::onUpdateInternalChannelCount()
{
    int32_t n = 0;
    if (CError* e = readIntAt(n, LineInternal))
        return e;
    // Stored only after a successful read; a broken message leaves the previous count and raises
    // no event.
    internalChannelCount = n;
    return eventAt("update-internal-channel-count", LineInternalEvent);
}

CError* CAudioInterfaceClient::onUpdateGroupCount()
{
    int32_t n = 0;
    if (CError* e = readIntAt(n, LineGroups))
        return e;
    groupCount = n;
    return eventAt("update-group-count", LineGroupsEvent);
}

CError* CAudioInterfaceClient::onUpdateIOChannelCounts()
{
    // All three values are read into locals first, so the stored counts change together. If the
    // third read fails, the old input and output counts remain as well.
    int32_t in = 0, out = 0, side = 0;
    if (CError* e = readIntAt(in, LineIn))
        return e;
    if (CError* e = readIntAt(out, LineOut))
        return e;
    if (CError* e = readIntAt(side, LineSide))
        return e;
    inputChannelCount = in;
    outputChannelCount = out;
    sidechainChannelCount = side;
    return eventAt("update-io-channel-counts", LineIOEvent);
}

CError* CAudioInterfaceClient::onUpdateSampleRate()
{
    int32_t number = 0;
    double rate = 0.0;
    if (CError* e = readIntAt(number, LineRateNumber))
        return e;
    if (CError* e = readFloat64(messageReader, rate))
        return makeError(e, CErrorLocation{kFile, LineRateValue}, getFullName(), emptyString);
    // Drops updates that arrive after a newer one. With 7 as the last accepted number, an update
    // numbered 6 is ignored without an event, while 7 or 8 is taken.
    if (number < lastSampleRateUpdate)
        return nullptr;
    lastSampleRateUpdate = number;
    sampleRate = rate;
    return eventAt("update-sample-rate", LineRateEvent);
}

CError* CAudioInterfaceClient::onVizData()
{
    if (!vizProcessor)
        return nullptr;
    // The processor reads the payload straight from the message reader, so its reading must match
    // what the collector wrote on the base side.
    return passError(vizProcessor->onVizData(messageReader), CErrorLocation{kFile, LineVizData}, getFullName());
}

CError* CAudioInterfaceClient::onExportSlotNames()
{
    if (!vizProcessor)
        return nullptr;
    return passError(vizProcessor->onExportSlotNames(messageReader), CErrorLocation{kFile, LineSlotNames},
                     getFullName());
}

// Relays the command to the base, where the data provider carries it out. No client id is
// attached, because the base sends no reply.
CError* CAudioInterfaceClient::onImportChannelLabels()
{
    CInterfaceMessage message("import-channel-labels");
    if (message.failed())
        return makeError(nullptr, CErrorLocation{kFile, LineImport}, getFullName(), emptyString);
    sendToBase(message);
    return nullptr;
}

} // namespace tmb
