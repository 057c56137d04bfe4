#pragma once

#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CTreeMap.h"
#include "Other/CParamInterfaceClient.h"

#include <cstdint>

namespace tmb {

class CInputStream;

// The editor object that time-aligns and dispatches visualisation records.
class CAudioInterfaceVizProcessor {
public:
    virtual ~CAudioInterfaceVizProcessor() = default;
    virtual void startViz() = 0;
    virtual void stopViz() = 0;
    virtual void clearClient() = 0;
    // Reads the whole "viz-data" / "export-slot-names" payload.
    virtual CError* onVizData(CInputStream& stream) = 0;
    virtual CError* onExportSlotNames(CInputStream& stream) = 0;
    virtual double getVizFps() = 0;
};

// "audio:interface-client": the editor-side end of the interface layer. It
// mirrors the instance's channel layout and sample rate, knows the channel
// groups' names, and links the editor's visualisation exchange to the audio
// side's meter sources.
class CAudioInterfaceClient : public CParamInterfaceClient {
public:
    class CGroupNamesParamListener : public CParamInterfaceParamListener {
    public:
        CError* onParamInfo(CInputStream& stream) override;
        void onParamChange(const CAudioParamChange& change) override;
        CAudioInterfaceClient* client = nullptr;
    };

    CAudioInterfaceClient() = default;
    ~CAudioInterfaceClient() override;

    CError* init() override;
    void done() override;

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    // Command handlers.
    virtual CError* onClearClient();
    virtual CError* onStartViz();
    virtual CError* onStopViz();
    virtual CError* onUpdateInternalChannelCount();
    virtual CError* onUpdateGroupCount();
    virtual CError* onUpdateIOChannelCounts();
    virtual CError* onUpdateSampleRate();
    virtual CError* onVizData();
    virtual CError* onExportSlotNames();
    virtual CError* onImportChannelLabels();

    // Visualisation: the id of a new listener (-1 once this client's viz ids
    // are used up).
    int32_t listenViz(int32_t exportSlot, const CString& sourceName);
    void unlistenViz(int32_t id);
    void requestVizData();
    void requestExportSlotNames();
    // The display name of a channel group (its number when no name is known).
    CString& getGroupName(CString& out, int32_t group);

    void setVizProcessor(CAudioInterfaceVizProcessor* processor) { vizProcessor = processor; }
    CAudioInterfaceVizProcessor* getVizProcessor() const { return vizProcessor; }

    // The mirrors, read by the editor's objects.
    int32_t internalChannelCount = 2;
    int32_t groupCount = 2;
    int32_t inputChannelCount = 2;
    int32_t outputChannelCount = 2;
    int32_t sidechainChannelCount = 0;
    double sampleRate = 44100.0;

private:
    struct VizListener {
        int32_t exportSlot;
        CString sourceName;
    };
    CError* readIntAt(int32_t& out, int32_t line);
    CError* eventAt(const char* name, int32_t line);
    void request(const char* command);

    CTreeMap<int32_t, VizListener*> vizListeners; // owning
    int32_t vizIdCount = 0;
    CAudioInterfaceVizProcessor* vizProcessor = nullptr;
    int32_t lastSampleRateUpdate = 0;
    CAudioParamInfo groupNamesInfo;
    CAudioParamStorage groupNames;
    CGroupNamesParamListener groupNamesListener;
};

} // namespace tmb
