#pragma once

#include "Core/CBridge.h"
#include "Core/CTreeMap.h"
#include "Other/CParamInterfaceBase.h"

#include <cstdint>

namespace tmb {

class CAudioInterfaceDataProvider;
class CAudioVizCollector;
struct CAudioVizSource;

// "audio:interface-base": the audio-side end of the interface layer of one
// instance. Besides the parameter, undo and registry commands it tells the
// clients the channel layout and the sample rate, lets them listen to the
// visualisation collector's sources and poll their data, and hands client
// edit gestures to the host side.
class CAudioInterfaceBase : public CParamInterfaceBase {
public:
    // Tells the clients when the export-slot names changed.
    class CExportSlotNameListener : public CBridge {
    public:
        explicit CExportSlotNameListener(CAudioInterfaceBase* owner) : owner(owner) {}
        ~CExportSlotNameListener() override;
        void onNotify(const CBridgeNotify* record) override;
        CAudioInterfaceBase* owner;
    };

    CAudioInterfaceBase() = default;
    ~CAudioInterfaceBase() override;

    using CObject::operator new;
    using CObject::operator delete;

    CError* init() override;
    void done() override;

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    void beginParamGesture(CAudioParam* param, int32_t group, int32_t element) override;
    void endParamGesture(CAudioParam* param, int32_t group, int32_t element) override;
    void beginClientEdit() override;
    void endClientEdit() override;

    // Command handlers.
    virtual CError* onListenViz();
    virtual CError* onUnlistenViz();
    virtual CError* onRequestVizData();
    virtual CError* onRequestExportSlotNames();
    virtual CError* onRequestInternalChannelCount();
    virtual CError* onRequestGroupCount();
    virtual CError* onRequestIOChannelCounts();
    virtual CError* onRequestSampleRate();
    virtual CError* onImportChannelLabels();

    // The host side. From setDataProvider on this object is the base of its
    // connector and clients' commands run here.
    void setDataProvider(CAudioInterfaceDataProvider* provider);
    CAudioInterfaceDataProvider* getDataProvider() const { return dataProvider; }
    void clearClients();
    void startViz(int32_t clientId);
    void stopViz(int32_t clientId);
    void sendIOChannelCounts(int32_t clientId);
    void sendSampleRate(int32_t clientId);
    void sendExportSlotNames(int32_t clientId);

    CAudioVizCollector* getVizCollector() const { return vizCollector; }
    int32_t getVizListenerCount();

private:
    struct VizListener {
        int32_t exportSlot;
        CString sourceName;
        CAudioVizSource* source;
    };
    void sendEmpty(const char* command, int32_t clientId);

    CAudioInterfaceDataProvider* dataProvider = nullptr;
    CAudioVizCollector* vizCollector = nullptr;
    CTreeMap<int32_t, VizListener*> vizListeners; // undo lock; owning
    CExportSlotNameListener* exportSlotNameListener = nullptr;
    int32_t sampleRateUpdates = 0;                // base lock
};

} // namespace tmb
