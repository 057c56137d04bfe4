#pragma once

// Shared pieces of the event, factory and bridge tests: a probe object whose
// commands record what they were called with, a log collector, and an
// editor-like tree (root with a notify server > "ui" event bridge) built on
// the calling thread.

#include "Core/CClassInfo.h"
#include "Core/CError.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CObjectFactory.h"
#include "Core/CStdEventBridge.h"
#include "UI/CObjectEventBridge.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tmb::testing {

inline std::vector<std::string> linesOf(const CError* e)
{
    std::vector<std::string> out;
    for (int32_t i = 0; e && i < e->getLineCount(); ++i)
        out.push_back(e->getLine(i).toUtf8());
    return out;
}

// Returns the lines and deletes the error.
inline std::vector<std::string> takeLines(CError* e)
{
    std::vector<std::string> out = linesOf(e);
    if (e)
        e->destroyAndDelete();
    return out;
}

class LogCollector : public CLogSink {
public:
    void writeLine(const CString& line) override
    {
        std::lock_guard<std::mutex> hold(mutex);
        lines.push_back(line.toUtf8());
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> hold(mutex);
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }

private:
    std::mutex mutex;
    std::vector<std::string> lines;
};

// One recorded command call.
struct ProbeCall {
    std::string object;  // full name of the object called
    std::string command; // "on-event" or "on-plain"
    uint32_t thread;
    std::map<std::string, std::string> params; // every parameter as text
};

constexpr CErrorLocation kLocProbeOnEvent{"Sources/Test/CProbe", 31};
constexpr CErrorLocation kLocProbeOnPlain{"Sources/Test/CProbe", 32};
constexpr CErrorLocation kLocProbeAttrLevel{"Sources/Test/CProbe", 33};

// Commands "on-event" (with parameters) and "on-plain" (without); attribute
// "level". Every call is appended to the shared record; an optional action
// runs inside the call; failWith makes the command return that error text.
class CProbe : public CObject {
public:
    static inline std::vector<ProbeCall>* record = nullptr;

    std::function<void(CProbe*, CEventParams*)> action;
    const char* failWith = nullptr;
    int32_t level = 0;

    virtual CError* onEvent(CEventParams& params) { return note("on-event", &params); }
    virtual CError* onPlain() { return note("on-plain", nullptr); }
    virtual CError* attrLevel(CAttrValue& value)
    {
        level = value.getInt(0);
        if (failWith)
            return makeError(nullptr, CString("Sources/Test/Setter"), 7, emptyString, CString(failWith));
        return nullptr;
    }

    static void registerAttrs(CClassInfo& info)
    {
        CObject::registerAttrs(info);
        TMB_COMMAND(info, CProbe, "on-event", onEvent, kLocProbeOnEvent);
        TMB_COMMAND(info, CProbe, "on-plain", onPlain, kLocProbeOnPlain);
        TMB_ATTR(info, CProbe, "level", attrLevel, kLocProbeAttrLevel);
    }

protected:
    CError* note(const char* command, CEventParams* params)
    {
        ProbeCall call{fullName.toUtf8(), command, getCurrentThreadId(), {}};
        if (params)
            params->forEach([&](const CString& name, CAttrValue& value) {
                call.params[name.toUtf8()] = value.getString().toUtf8();
            });
        if (record)
            record->push_back(call);
        if (action)
            action(this, params);
        if (failWith)
            return makeError(nullptr, CString("Sources/Test/Handler"), 9, emptyString, CString(failWith));
        return nullptr;
    }
};

inline const ObjectFactoryEntry kEventTestTable[] = {
    {"core:object", &CObject::create, &CObject::registerAttrs},
    {"ui:ui-event-bridge", &CStdEventBridge::create, &CObject::registerAttrs},
    {"test:probe", &createObjectOf<CProbe>, &CProbe::registerAttrs},
    {nullptr, nullptr, nullptr},
};

// Factory tables of the test, a shared root (so that trees are writable), a
// root with its notify server and, optionally, its "ui" bridge made on this
// thread. Everything is released in TearDown.
class EventTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setLogSink(&log);
        if (isApplicationTablesRegistered())
            releaseApplicationTables();
        ASSERT_EQ(registerApplicationTables(nullptr, kEventTestTable), nullptr);
        log.take();
        CProbe::record = &calls;
        savedSharedRoot = sharedRootObject;
        shared = new CObject();
        shared->resetLinks();
        sharedRootObject = shared;
        root = newRoot();
    }
    void TearDown() override
    {
        if (root)
            CObject::release(root);
        root = nullptr;
        sharedRootObject = savedSharedRoot;
        CObject::release(shared);
        CProbe::record = nullptr;
        releaseApplicationTables();
        setLogSink(nullptr);
    }

    static CObject* newRoot()
    {
        CObject* r = new CObject();
        r->resetLinks();
        r->setNotifyServer(new CNotifyServer());
        return r;
    }

    // A child of the given type made through the factory and its init steps.
    template <typename T = CObject>
    T* make(CObject* parent, const char* type, const char* name)
    {
        CObject* child = nullptr;
        CError* err = parent->createChild(&child, CString(type), CString(name), false, nullptr, nullptr);
        EXPECT_EQ(err, nullptr) << (err ? err->getLine(0).toUtf8() : "");
        if (err)
            err->destroyAndDelete();
        return dynamic_cast<T*>(child);
    }
    CStdEventBridge* makeUI(CObject* parent = nullptr)
    {
        return make<CStdEventBridge>(parent ? parent : root, "ui:ui-event-bridge", "ui");
    }
    CProbe* probe(CObject* parent, const char* name) { return make<CProbe>(parent, "test:probe", name); }

    LogCollector log;
    std::vector<ProbeCall> calls;
    CObject* savedSharedRoot = nullptr;
    CObject* shared = nullptr;
    CObject* root = nullptr;
};

} // namespace tmb::testing
