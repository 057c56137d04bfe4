// CVizExchange: requests, time alignment and dispatch of visualisation
// records, time-outs of silent listeners, export-slot names.

#include "UI/CVizExchange.h"

#include "Audio/CAudioVizData.h"
#include "Core/CInputStream.h"
#include "Core/CObjectFactory.h"

#include <algorithm>
#include <cmath>

namespace tmb {

namespace {

// Each step that can fail has its own location, so an error passed up shows which step it came
// from.
constexpr const char* kFile = "/libtmb/Sources/UI/CVizExchange";
constexpr CErrorLocation kLocInit{kFile, 11};
constexpr CErrorLocation kLocNoClient{kFile, 19};
constexpr CErrorLocation kLocTimer{kFile, 32};
constexpr CErrorLocation kLocPosition{kFile, 81};
constexpr CErrorLocation kLocCount{kFile, 113};
constexpr CErrorLocation kLocSource{kFile, 123};
constexpr CErrorLocation kLocRecord{kFile, 130};
constexpr CErrorLocation kLocSlotCount{kFile, 159};
constexpr CErrorLocation kLocSlotId{kFile, 166};
constexpr CErrorLocation kLocSlotName{kFile, 167};
constexpr CErrorLocation kLocSlotEvent{kFile, 171};
constexpr CErrorLocation kLocRegTimer{kFile, 60};

} // namespace

CObject* CVizExchange::create(CClassInfo* info)
{
    return createObjectOf<CVizExchange>(info);
}

void CVizExchange::registerAttrs(CClassInfo& info)
{
    CObject::registerAttrs(info);
    // Binds the command name that init connects to the timer's "tick" event; the two strings must
    // stay equal or no tick reaches onTimer.
    TMB_COMMAND(info, CVizExchange, "on-timer", onTimer, kLocRegTimer);
}

CVizExchange::~CVizExchange()
{
    // The queue owns its records, so those whose time never came are freed here.
    releaseQueue();
}

CError* CVizExchange::init()
{
    if (CError* e = CObject::init())
        return passError(e, kLocInit, getFullName());
    interfaceClient.setup(this, emptyString, emptyString, this, CString("interface-client"));
    interfaceClient.isRequired = true;
    active = true;
    // The rate is held at 1 or more, which keeps the timer's "fps" and the time-out derived from
    // it usable when the attribute is zero or negative.
    vizFps = std::max(1.0, getAttrDouble(CString("viz-fps")));
    if (std::isnan(vizFps))
        vizFps = 1.0;
    CAudioInterfaceClient* client = interfaceClient.resolve();
    // Without a client nothing can be asked for or listened to.
    if (!client)
        return makeError(nullptr, kLocNoClient, getFullName(),
                         CString("@tmbstr_CVizExchange_init_NoClient Interface client '%1' does not exist."),
                         getAttrString(CString("interface-client")));
    client->setVizProcessor(this);
    // A quarter of a second in ticks, rounded to nearest: at 30 fps, 7.5 becomes 8; at 1 fps it is
    // 0, so the first tick without data already counts as silence.
    timeoutTicks = (int32_t)std::floor(0.25 * vizFps + 0.5);
    CEventParams attrs;
    attrs.at(CString("fps")).setDouble(vizFps);
    CObject* timer = nullptr;
    if (CError* e = createChild<CObject>(&timer, getAttrString(CString("timer-tag")), CString("timer"), true, nullptr,
                                         &attrs))
        return passError(e, kLocTimer, getFullName());
    listenObject(timer->getFullName(), CString("tick"), CString("on-timer"));
    client->requestExportSlotNames();
    return nullptr;
}

void CVizExchange::done()
{
    if (CAudioInterfaceClient* client = interfaceClient.resolve()) {
        // Another processor may have taken over the client since init, and its registration must
        // not be cleared.
        if (client->getVizProcessor() == this)
            client->setVizProcessor(nullptr);
        for (auto* source = listeners.firstNode(); source; source = listeners.next(source))
            for (auto* entry = source->value.firstNode(); entry; entry = source->value.next(entry))
                client->unlistenViz(entry->value.listenerId);
    }
    CObject::done();
}

CError* CVizExchange::onTimer()
{
    if (active) {
        for (auto* source = listeners.firstNode(); source; source = listeners.next(source))
            for (auto* node = source->value.firstNode(); node; node = source->value.next(node)) {
                VizListenerEntry& entry = node->value;
                // The counter stops at timeoutTicks. With a limit of 8, eight ticks without data
                // raise it to 8 and the ninth calls onVizTimeout; told then blocks repeats until
                // dispatch delivers a record.
                if (entry.tickCounter != timeoutTicks) {
                    ++entry.tickCounter;
                } else if (!entry.told) {
                    entry.told = true;
                    node->key->onVizTimeout();
                }
            }
    }
    // The request goes out after the time-out pass, on each tick, even when there are no
    // listeners.
    if (CAudioInterfaceClient* client = interfaceClient.resolve())
        client->requestVizData();
    return nullptr;
}

// ---- listeners -------------------------------------------------------------------------------

void CVizExchange::addListener(CVizListener* listener, const CString& sourceName, int32_t exportSlot,
                               int32_t groupFilter, int32_t channelFilter)
{
    ListenerMap& entries = listeners.findOrInsert(sourceName)->value;
    // A listener has one entry per source. Adding it again changes nothing, so new filters or
    // another export slot require removeListener first.
    if (entries.find(listener))
        return;
    CAudioInterfaceClient* client = interfaceClient.resolve();
    VizListenerEntry entry;
    entry.listenerId = client ? client->listenViz(exportSlot, sourceName) : -1;
    entry.exportSlot = exportSlot;
    entry.groupFilter = groupFilter;
    entry.channelFilter = channelFilter;
    entry.tickCounter = 0;
    // Starting as told means a listener that has not yet received a record gets no time-out from
    // onTimer.
    entry.told = true;
    entries.findOrInsert(listener)->value = entry;
}

void CVizExchange::removeListener(CVizListener* listener, const CString& sourceName)
{
    auto* source = listeners.find(sourceName);
    if (!source)
        return;
    auto* node = source->value.find(listener);
    if (!node)
        return;
    // The listener id lives in the node, so the client is told before the node is erased.
    if (CAudioInterfaceClient* client = interfaceClient.resolve())
        client->unlistenViz(node->value.listenerId);
    source->value.erase(node);
    // An emptied source is dropped, so the map holds no names without listeners.
    if (source->value.isEmpty())
        listeners.erase(source);
}

// ---- data ----------------------------------------------------------------------------------------

void CVizExchange::dispatch(const CString& sourceName, CAudioVizData* record)
{
    auto* source = listeners.find(sourceName);
    if (!source)
        return;
    for (auto* node = source->value.firstNode(); node; node = source->value.next(node)) {
        VizListenerEntry& entry = node->value;
        // A record reaches only listeners of its own export slot. The group filter then applies
        // just to negative slots, and -1 as a filter lets everything through.
        if (record->exportSlot != entry.exportSlot)
            continue;
        if (entry.groupFilter != -1 && entry.groupFilter != record->group && record->exportSlot < 0)
            continue;
        // A record with channel -1 passes any channel filter: filter 2 accepts channels 2 and -1
        // but refuses 1.
        if (entry.channelFilter != -1 && entry.channelFilter != record->channel && record->channel != -1)
            continue;
        // Delivery restarts the silence count and re-arms the time-out. A record stopped by the
        // filters does neither, so a listener can time out while its source is still sending.
        entry.tickCounter = 0;
        entry.told = false;
        node->key->onVizData(sourceName, record);
    }
}

void CVizExchange::releaseNode(CSmallArray<VizQueuedItem*, 2>* items)
{
    for (int32_t i = items->getCount() - 1; i >= 0; --i) {
        VizQueuedItem* item = (*items)[i];
        delete item->record;
        delete item;
    }
    // Frees the records, the items and the list, but not the map node; the caller must erase that
    // or clear the map.
    queuedCount -= items->getCount();
    delete items;
}

void CVizExchange::releaseQueue()
{
    for (auto* node = queue.firstNode(); node; node = queue.next(node))
        releaseNode(node->value);
    queue.clear();
    queuedCount = 0;
}

void CVizExchange::enqueue(const CString& sourceName, CAudioVizData* record)
{
    if (queuedCount >= kMaxQueuedRecords) {
        // Make room by dropping the latest records; a record later than all
        // of them is itself the one dropped.
        auto* latest = queue.lastNode();
        // With the queue full and 5.0 as its latest time, a record for 5.0 or later is deleted,
        // while one for 4.0 pushes out the whole group stored at 5.0. Ownership of the record
        // passes to this method either way.
        if (!latest || !(record->time < latest->key)) {
            delete record;
            return;
        }
        releaseNode(latest->value);
        queue.erase(latest);
    }
    // Records with equal times share one node, and appending keeps their order of arrival.
    auto* node = queue.findOrInsert(record->time);
    if (!node->value)
        node->value = new CSmallArray<VizQueuedItem*, 2>();
    VizQueuedItem* item = new VizQueuedItem();
    item->sourceName = sourceName;
    item->record = record;
    node->value->append(item);
    ++queuedCount;
}

CError* CVizExchange::onVizData(CInputStream& stream)
{
    // The stream holds the current position, then blocks of a count, a source name and that many
    // records, ended by a zero count.
    double position = 0.0;
    if (CError* e = stream.readDouble(position))
        return passError(e, kLocPosition, getFullName());
    // Due queued records first, in time order and, within one time, in
    // the order they arrived.
    while (auto* node = queue.firstNode()) {
        if (!(node->key <= position))
            break;
        CSmallArray<VizQueuedItem*, 2>* items = node->value;
        // The node leaves the map before its records are dispatched, so the loop always moves on
        // to the next earliest time. The items stay alive until releaseNode, after the last
        // listener has seen them.
        queue.erase(node);
        for (int32_t i = 0; i < items->getCount(); ++i)
            dispatch((*items)[i]->sourceName, (*items)[i]->record);
        releaseNode(items);
    }
    for (;;) {
        int32_t count = 0;
        if (CError* e = stream.readInt32(count))
            return passError(e, kLocCount, getFullName());
        if (count == 0)
            return nullptr;
        CString sourceName;
        if (CError* e = stream.readString(sourceName))
            return passError(e, kLocSource, getFullName());
        for (int32_t i = 0; i < count; ++i) {
            CAudioVizData* record = nullptr;
            if (CError* e = CAudioVizData::readRecord(stream, record)) {
                // A failed read may still have left a record behind, and it belongs to this
                // method.
                delete record;
                return passError(e, kLocRecord, getFullName());
            }
            if (!record)
                continue;
            // A NaN time is never reached by a position: such a record is
            // shown at once rather than kept for ever.
            if (position >= record->time || std::isnan(record->time)) {
                // Listeners only borrow the record: it is deleted as soon as dispatch returns, so
                // whatever they need later they must copy.
                dispatch(sourceName, record);
                delete record;
            } else {
                enqueue(sourceName, record);
            }
        }
    }
}

void CVizExchange::clearClient()
{
    // Waiting records are dropped undelivered. After that each listener gets a time-out, even one
    // already told, and setting told first keeps onTimer from repeating it.
    releaseQueue();
    for (auto* source = listeners.firstNode(); source; source = listeners.next(source))
        for (auto* node = source->value.firstNode(); node; node = source->value.next(node)) {
            node->value.told = true;
            node->key->onVizTimeout();
        }
}

CError* CVizExchange::onExportSlotNames(CInputStream& stream)
{
    int32_t count = 0;
    if (CError* e = stream.readInt32(count))
        return passError(e, kLocSlotCount, getFullName());
    // The new list replaces the old one. If a read fails midway, the names read so far remain and
    // the change event is not sent.
    exportSlotNames.clear();
    for (int32_t i = 0; i < count; ++i) {
        int32_t slot = 0;
        if (CError* e = stream.readInt32(slot))
            return passError(e, kLocSlotId, getFullName());
        CString name;
        if (CError* e = stream.readString(name))
            return passError(e, kLocSlotName, getFullName());
        // A slot number that occurs twice keeps the later name.
        exportSlotNames.findOrInsert(slot)->value = name;
    }
    return passError(sendEvent(CString("export-slot-names-changed"), false), kLocSlotEvent, getFullName());
}

} // namespace tmb
