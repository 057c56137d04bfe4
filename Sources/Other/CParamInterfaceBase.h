#pragma once

#include "Audio/CAudioParamUndo.h"
#include "Core/CBridge.h"
#include "Core/CTreeMap.h"
#include "Other/CParamInterface.h"
#include "Platform/CCriticalSection.h"

#include <atomic>
#include <cstdint>

namespace tmb {

class CAudioParam;
struct CAudioParamChange;
class CAudioParamInfo;
class CAudioParamRegistry;
class CAudioParamUndoStep;

// The audio-side end of the parameter interface and the instance's undo
// manager. Editor clients' messages run here as named commands: listening to
// parameters and changing them, undo data and the undo history, registry and
// preset requests. Created only as the audio interface base.
class CParamInterfaceBase : public CAudioParamUndo {
public:
    // Follows one parameter for one client listener id.
    class CParamListener : public CBridge {
    public:
        CParamListener(CParamInterfaceBase* owner, CAudioParam* param, int32_t id)
            : owner(owner), param(param), id(id)
        {
        }
        ~CParamListener() override;
        void onNotify(const CBridgeNotify* record) override;

        CParamInterfaceBase* owner;
        CAudioParam* param;
        int32_t id;
        // Cleared before the listener is disconnected: a notification that is
        // on its way sends nothing more.
        std::atomic<bool> active{true};
    };

    // Follows one registry's program list for one client listener id.
    class CRegistryListener : public CBridge {
    public:
        CRegistryListener(CParamInterfaceBase* owner, CAudioParamRegistry* registry, int32_t id)
            : owner(owner), registry(registry), id(id)
        {
        }
        ~CRegistryListener() override;
        void onNotify(const CBridgeNotify* record) override;

        CParamInterfaceBase* owner;
        CAudioParamRegistry* registry;
        int32_t id;
        std::atomic<bool> active{true};
    };

    CParamInterfaceBase() = default;
    ~CParamInterfaceBase() override;

    CError* init() override;
    void done() override;
    void onHistoryChanged() override;

    static void registerAttrs(CClassInfo& info);

    // Gesture hooks (the audio interface base hands them to the host).
    virtual void beginParamGesture(CAudioParam* param, int32_t group, int32_t element);
    virtual void endParamGesture(CAudioParam* param, int32_t group, int32_t element);
    // Around each client message: whatever it changes is the client's edit,
    // which the host hears inside gestures.
    virtual void beginClientEdit();
    virtual void endClientEdit();

    // Command handlers.
    virtual CError* onCreateUndoData();
    virtual CError* onRemoveUndoData();
    virtual CError* onSubmitUndoData();
    virtual CError* onRequestUndoHistory();
    virtual CError* onSetUndoHistoryPos();
    virtual CError* onListenParam();
    virtual CError* onUnlistenParam();
    virtual CError* onChangeParam();
    virtual CError* onResetParam();
    virtual CError* onListenRegistry();
    virtual CError* onUnlistenRegistry();
    virtual CError* onSetCurrentProgram();
    virtual CError* onRenamePreset();
    virtual CError* onActivateFactoryPreset();
    virtual CError* onActivatePreset();
    virtual CError* onRequestPreset();
    virtual CError* onRequestBank();
    virtual CError* onSetDefaultPreset();
    virtual CError* onActivateDefaultPreset();
    virtual CError* onExchangeShadowPreset();
    virtual CError* onUpdateShadowPreset();

    // Messages.
    void sendParamInfo(int32_t listenerId, const CAudioParamInfo* info, const CAudioParamChange* change);
    void sendParamUpdate(int32_t listenerId, const CAudioParamChange& change);
    void sendUndoHistory(int32_t clientId);
    void sendRegistryUpdate(int32_t registryListenerId, bool fromFactory);
    // Begins the host's gesture of each element of a run of a group that the
    // step has not edited yet (the step's submission or removal ends them).
    void beginParamGestures(CAudioParamUndoStep* step, CAudioParam* param, int32_t group, int32_t first,
                            int32_t count);
    void endParamGestures(CAudioParamUndoStep* step);
    CError* getRegistry(int32_t registryListenerId, CAudioParamRegistry** registry);

    // The base connector holds these while it runs a client message.
    CCriticalSection baseLock{4000};
    CInterfaceMessageReader messageReader;

    CParamInterfaceBaseConnector* getBaseConnector() const { return baseConnector; }
    CAudioParamCollector* getParamCollector() const { return collector; }
    // Inspection.
    int32_t getOpenUndoDataCount();
    int32_t getParamListenerCount();

protected:
    // Reads of payload fields, each failure with the handler's line.
    CError* readInt(int32_t& out, int32_t line);
    CError* readString(CString& out, int32_t line);
    void send(int32_t clientId, CInterfaceMessage& message);
    void sendRegistryList(CRegistryListener* listener, bool fromFactory);

    CParamInterfaceBaseConnector* baseConnector = nullptr;

private:
    CTreeMap<int32_t, CAudioParamUndoStep*> undoData;    // undo lock; owning
    CTreeMap<int32_t, CParamListener*> paramListeners;    // undo lock; owning
    CTreeMap<int32_t, CRegistryListener*> registryListeners; // undo lock; owning
};

} // namespace tmb
