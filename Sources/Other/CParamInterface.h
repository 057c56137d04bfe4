#pragma once

#include "Core/CByteBlock.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CObject.h"
#include "Core/CSmallArray.h"
#include "Core/CTreeMap.h"
#include "Platform/CCriticalSection.h"

#include <cstdint>

namespace tmb {

struct CAudioParamChange;
class CParamInterfaceBase;
class CParamInterfaceClient;
class CParamInterfaceClientConnectorUni;

// The reader a receiving object runs its messages from. It remembers the
// message it points at, so that an exchange nested inside a command can be
// undone and the outer command reads on where it was.
class CInterfaceMessageReader : public CMemoryReader {
public:
    struct State {
        const uint8_t* data = nullptr;
        int32_t size = 0;
        uint64_t position = 0;
    };
    void setMessage(const uint8_t* data, int32_t size)
    {
        messageData = data;
        messageSize = size;
        setData(data, size);
    }
    State save()
    {
        State s{messageData, messageSize, 0};
        getPosition(s.position);
        return s;
    }
    void restore(const State& s)
    {
        setMessage(s.data, s.size);
        setPosition(s.position);
    }

private:
    const uint8_t* messageData = nullptr;
    int32_t messageSize = 0;
};

// One message under construction: the command name, then the payload
// fields. A field that cannot be written is logged and the message is
// completed all the same (the senders that must not send a damaged message
// check failed()).
class CInterfaceMessage {
public:
    explicit CInterfaceMessage(const char* command);
    CInterfaceMessage(const CInterfaceMessage&) = delete;
    CInterfaceMessage& operator=(const CInterfaceMessage&) = delete;

    CInterfaceMessage& int32(int32_t value);
    CInterfaceMessage& float64(double value);
    CInterfaceMessage& string(const CString& text);
    // Logs a returned error (with the caller's location, when given).
    CInterfaceMessage& check(CError* error);
    COutputStream& stream() { return buffer; }
    bool failed() const { return hasFailed; }
    // The bytes as one block.
    void take(CByteBlock& block) { buffer.takeData(block, true); }

private:
    CMemoryWriteBuffer buffer{2048};
    bool hasFailed = false;
};

// Marks that the calling thread holds base-side interface locks (a
// connector's, the interface base's). Messages for editor clients that arise
// on an editor's own thread meanwhile are queued, and their drain runs when
// the outermost scope ends, after those locks were released, and only once
// the thread holds no parameter lock either. An answer to a client command
// therefore still reaches the client before its send returns, but a client
// handler never runs while the thread holds a lock another thread may need.
class CInterfaceBaseScope {
public:
    CInterfaceBaseScope();
    ~CInterfaceBaseScope();
    CInterfaceBaseScope(const CInterfaceBaseScope&) = delete;
    CInterfaceBaseScope& operator=(const CInterfaceBaseScope&) = delete;
    // Whether the calling thread is inside such a scope.
    static bool isActive();
};

// The base end of the channel: runs client messages on the interface base.
class CParamInterfaceBaseConnector : public CObject {
public:
    CParamInterfaceBaseConnector() = default;
    ~CParamInterfaceBaseConnector() override = default;

    // Replaces the base (none: client messages fail until one is set).
    void setBase(CParamInterfaceBase* newBase);
    CParamInterfaceBase* getBase();
    // Runs one client message on the base, on the calling thread.
    virtual CError* processClientData(CMemoryReader& reader);
    // Delivers a message to a client, or with -1 to every registered client.
    // The recipient (for -1 the last one) takes over the block's bytes.
    virtual void sendToClient(int32_t clientId, CByteBlock& message) = 0;

protected:
    CCriticalSection connectorLock{4000};
    CParamInterfaceBase* base = nullptr;
};

// "other:param-interface-base-connector-uni": the in-process base end.
class CParamInterfaceBaseConnectorUni : public CParamInterfaceBaseConnector {
public:
    CParamInterfaceBaseConnectorUni() = default;
    ~CParamInterfaceBaseConnectorUni() override;

    static CObject* create(CClassInfo* info);

    void sendToClient(int32_t clientId, CByteBlock& message) override;
    // Registration of client connectors: the next client id (0, 1, ...;
    // never reused), or -1 once the ids are used up.
    int32_t registerClient(CParamInterfaceClientConnectorUni* client);
    void unregisterClient(int32_t clientId);
    int32_t getClientCount();

    // The largest client id: the ids the clients make carry it in their
    // upper 16 bits, so it must stay a positive 16-bit number.
    static constexpr int32_t kMaxClientId = 0x7FFF;

private:
    CCriticalSection clientMapLock{4000};
    int32_t clientIdCounter = -1;
    CTreeMap<int32_t, CParamInterfaceClientConnectorUni*> clients;
};

// The client end of the channel: queues messages of the base and runs them
// on the client, on the editor's thread.
class CParamInterfaceClientConnector : public CObject {
public:
    CParamInterfaceClientConnector() = default;
    ~CParamInterfaceClientConnector() override;

    CError* init() override;
    static void registerAttrs(CClassInfo& info);

    // Runs a message on the base; true when the base's command succeeded.
    // The block stays with the caller.
    virtual bool sendToBase(CByteBlock& message) = 0;
    // Appends a message (its bytes taken over) and has it delivered: on the
    // editor's thread once no base-side lock is held, from another thread
    // through the editor's event bridge.
    void enqueueBaseData(CByteBlock& message);
    // The command "process-base-data": runs every queued message.
    virtual CError* onProcessBaseData();

    // The client binds itself here (its init) and unbinds (its done).
    void bindClient(CParamInterfaceClient* newClient, int32_t* clientIdOut);
    int32_t getClientId() const { return clientId; }
    int32_t getPendingCount();

    // For the base connector: appends under the queue lock and announces a
    // message that arrived from another thread; true when the message is to
    // be drained on this thread (the caller does that once its locks are
    // released, CInterfaceBaseScope::flush).
    bool queueMessage(CByteBlock& message);
    // Drains at once on the calling thread, logging an error.
    void drainNow();

protected:
    int32_t clientId = 0;
    CCriticalSection connectorLock{4000};
    CParamInterfaceClient* client = nullptr;
    CCriticalSection queueLock{4000};
    CSmallArray<CByteBlock*, 4>* pending = nullptr;
};

// "other:param-interface-client-connector-uni": the in-process client end.
class CParamInterfaceClientConnectorUni : public CParamInterfaceClientConnector {
public:
    CParamInterfaceClientConnectorUni() = default;
    ~CParamInterfaceClientConnectorUni() override;

    static CObject* create(CClassInfo* info);

    CError* init() override;
    void detach() override;
    bool sendToBase(CByteBlock& message) override;

    CParamInterfaceBaseConnectorUni* getBaseConnector() const { return baseConnector; }

private:
    CParamInterfaceBaseConnectorUni* baseConnector = nullptr;
};

// The commands a receiver accepts over the channel: only the names the
// interface defines for it, never another command of its class.
bool isBaseCommand(const CString& name);
bool isClientCommand(const CString& name);

} // namespace tmb
