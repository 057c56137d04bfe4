#pragma once

// "ui:viz-exchange": the editor's end of the visualisation stream.
//
// On every tick of its timer (child "timer", made from the template named by
// "timer-tag" at "viz-fps" ticks a second) it asks the audio side for data
// through the interface client ("interface-client"). A "viz-data" answer
// carries the stream position and the records gathered since the last answer,
// grouped by source name. A record whose stream time is not later than the
// position goes to the listeners of its source at once; a later one waits in
// a time-ordered queue until an answer's position reaches it, so that what is
// shown is what is being heard (the audio side stamps records with the time
// at which they leave the plug-in, latency included).
//
// A listener that stops receiving data is told once (onVizTimeout) after
// floor(0.25 x viz fps + 0.5) silent ticks; "clear-client" tells every
// listener and drops the queue. The queue holds at most kMaxQueuedRecords
// records: when the stream position jumps back, records stamped far ahead
// would otherwise pile up; on overflow the records with the latest time go
// first.
//
// User-interface thread only; no locks. Listeners are referenced, not owned,
// and are not added or removed from within their own callbacks.

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CNameMap.h"
#include "Core/CObject.h"
#include "Core/CSmallArray.h"
#include "Core/CTarget.h"
#include "Core/CTreeMap.h"

#include <cstdint>

namespace tmb {

class CAudioVizData;

// Who receives visualisation records. The record stays owned by the exchange
// and is released after the call; a listener copies what it keeps.
class CVizListener {
public:
    virtual ~CVizListener() = default;
    virtual void onVizTimeout() = 0;
    virtual void onVizData(const CString& sourceName, CAudioVizData* record) = 0;
};

struct VizListenerEntry {
    int32_t listenerId = -1;
    int32_t exportSlot = -1;
    int32_t groupFilter = -1;
    int32_t channelFilter = -1;
    int32_t tickCounter = 0;
    bool told = true;
};

// One waiting record with a copy of its source name; owns the record.
struct VizQueuedItem {
    CString sourceName;
    CAudioVizData* record = nullptr;
};

class CVizExchange : public CObject, public CAudioInterfaceVizProcessor {
public:
    static constexpr int32_t kMaxQueuedRecords = 16384;

    using ListenerMap = CTreeMap<CVizListener*, VizListenerEntry>;

    // ---- fields, in declared order --------------------------------------------
    bool active = false;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    double vizFps = 0.0;
    CTreeMap<int32_t, CString> exportSlotNames;
    CNameMap<ListenerMap> listeners;
    int32_t timeoutTicks = 0;
    CTreeMap<double, CSmallArray<VizQueuedItem*, 2>*> queue; // owning the arrays and items
    int32_t queuedCount = 0;

    CVizExchange() = default;
    ~CVizExchange() override;

    CError* init() override;
    void done() override;
    virtual CError* onTimer();

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    // ---- CAudioInterfaceVizProcessor ------------------------------------------
    void startViz() override { active = true; }
    void stopViz() override { active = false; }
    void clearClient() override;
    CError* onVizData(CInputStream& stream) override;
    CError* onExportSlotNames(CInputStream& stream) override;
    double getVizFps() override { return vizFps; }

    // ---- listeners --------------------------------------------------------------
    void addListener(CVizListener* listener, const CString& sourceName, int32_t exportSlot, int32_t groupFilter,
                     int32_t channelFilter);
    void removeListener(CVizListener* listener, const CString& sourceName);
    bool isVizActive() const { return active; }

    int32_t getQueuedCount() const { return queuedCount; }

private:
    void dispatch(const CString& sourceName, CAudioVizData* record);
    void enqueue(const CString& sourceName, CAudioVizData* record);
    void releaseNode(CSmallArray<VizQueuedItem*, 2>* items);
    void releaseQueue();
};

} // namespace tmb
