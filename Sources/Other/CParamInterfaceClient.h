#pragma once

#include "Core/CObject.h"
#include "Core/CSmallArray.h"
#include "Core/CStringArray.h"
#include "Core/CTreeMap.h"
#include "Other/CParamInterface.h"
#include "Platform/CCriticalSection.h"

#include <cstdint>

namespace tmb {

struct CAudioParamChange;
class CAudioPreset;
class CAudioPresetBank;
class CInputStream;

// An editor object that follows one parameter.
class CParamInterfaceParamListener {
public:
    virtual ~CParamInterfaceParamListener() = default;
    // Reads exactly one description record from the stream and keeps it;
    // sends no message meanwhile.
    virtual CError* onParamInfo(CInputStream& stream) = 0;
    // A change of the parameter; the record lives only during the call.
    virtual void onParamChange(const CAudioParamChange& change) = 0;
};

// An editor object that follows one registry.
class CParamInterfaceRegistryListener {
public:
    virtual ~CParamInterfaceRegistryListener() = default;
    virtual void onRegistryConnected() = 0;
    virtual void onRegistryUpdate(bool fromFactory, const CString& registryId, const CStringArray& names,
                                  int32_t current)
    {
        (void)fromFactory;
        (void)registryId;
        (void)names;
        (void)current;
    }
    virtual void onPresetData(int32_t tag, const CAudioPreset& preset)
    {
        (void)tag;
        (void)preset;
    }
    virtual void onBankData(int32_t tag, const CAudioPresetBank& bank)
    {
        (void)tag;
        (void)bank;
    }
};

// The editor-side end of the parameter interface: sends the editor's
// parameter, undo and registry requests with ids of its own, and hands the
// base's answers to the listeners that registered under those ids. Created
// only as the audio interface client.
class CParamInterfaceClient : public CObject {
public:
    // Ids of one kind a client can hand out: the lower 16 bits of an id.
    static constexpr int32_t kMaxIdsPerKind = 0xFFFF;

    CParamInterfaceClient() = default;
    ~CParamInterfaceClient() override;

    CError* init() override;
    void done() override;

    static void registerAttrs(CClassInfo& info);

    // Handlers of the base's messages.
    virtual CError* onUpdateUndoHistory();
    virtual CError* onUpdateParamInfo();
    virtual CError* onUpdateParam();
    virtual CError* onUpdateRegistry();
    virtual CError* onRegistryData();

    // Parameter and undo requests. Ids are -1 when the client has used up
    // its ids of that kind (nothing is sent then).
    int32_t listenParam(const CString& fullName, CParamInterfaceParamListener* listener);
    void unlistenParam(int32_t listenerId);
    void changeParam(int32_t listenerId, const CAudioParamChange& change, int32_t undoDataId);
    void resetParam(int32_t listenerId, int32_t group, int32_t element, int32_t undoDataId, bool useFirst);
    int32_t createUndoData(const CString& title, bool mergeable, int32_t mergeId);
    void removeUndoData(int32_t undoDataId);
    void submitUndoData(int32_t undoDataId, const CString& title);
    void setUndoHistoryPos(int32_t position);

    // Registry requests.
    void listenRegistry(const CString& fullName, CParamInterfaceRegistryListener* listener, int32_t& id);
    void unlistenRegistry(int32_t id);
    void setCurrentProgram(int32_t id, int32_t index);
    void renamePreset(int32_t id, int32_t index, const CString& name);
    void activateFactoryPreset(int32_t id, int32_t index);
    bool activatePreset(int32_t id, const CAudioPreset& preset, int32_t group);
    void requestPreset(int32_t id, int32_t tag, bool fromFactory, int32_t index, int32_t group);
    void requestBank(int32_t id, int32_t tag, bool fromFactory);
    void exchangeShadowPreset(int32_t id);
    void updateShadowPreset(int32_t id);
    void activateDefaultPreset(int32_t id);
    void setDefaultPreset(int32_t id, const CAudioPreset& preset);

    int32_t getClientId() const { return clientId; }
    CParamInterfaceClientConnector* getConnector() const { return connector; }
    const CStringArray& getUndoHistoryTitles() const { return undoTitles; }
    int32_t getUndoHistoryPosition() const { return undoPosition; }

    // The connector holds these while it runs base messages here.
    CCriticalSection clientLock{4000};
    CInterfaceMessageReader messageReader;

protected:
    // Allocates the next id of a kind; -1 (logged) once the kind is used up.
    int32_t allocateId(int32_t& count, const char* kind);
    bool sendToBase(CInterfaceMessage& message);
    CError* readInt(int32_t& out, int32_t line);

    int32_t clientId = 0;
    CParamInterfaceClientConnector* connector = nullptr;

private:
    struct ParamEntry {
        CString name;
        CParamInterfaceParamListener* listener;
    };
    struct RegistryEntry {
        CString name;
        CParamInterfaceRegistryListener* listener;
    };
    CStringArray undoTitles;
    int32_t undoPosition = 0;
    int32_t undoIdCount = 0;
    int32_t paramIdCount = 0;
    CTreeMap<int32_t, ParamEntry*> paramListeners;       // owning the entries
    int32_t registryIdCount = 0;
    CTreeMap<int32_t, RegistryEntry*> registryListeners; // owning the entries
};

} // namespace tmb
