#pragma once

// Shared pieces of the object-tree, event, factory and bridge tests: a
// recording object class with attribute setters and life-cycle hooks, a probe
// object whose commands record what they were called with, their factory
// tables, a fixture with a shared root and a writable root (and one that adds
// an editor-like "ui" event bridge), and helpers that build documents and
// register them as resources.

#include "TestSupport.h"

#include "Core/CByteBlock.h"
#include "Core/CClassInfo.h"
#include "Core/CError.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CObjectDocument.h"
#include "Core/CObjectEventBridge.h"
#include "Core/CObjectFactory.h"
#include "Core/CResourceMap.h"
#include "Platform/MessageQueue.h"
#include "UI/CStdEventBridge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tmb::objtest {

using tmbtest::linesOf;

// Returns the lines and deletes the error.
inline std::vector<std::string> takeLines(CError* e)
{
    return tmbtest::take(e);
}

inline std::string text(const CString& s)
{
    return s.toUtf8();
}

// Collects the log; lines may arrive from any thread.
class LogLines : public CLogSink {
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
    std::vector<std::string> lines;

private:
    std::mutex mutex;
};
using LogCollector = LogLines;

// What the recording objects did, in order: "set <full name> <attr>=<text>",
// "done <full name>", "detach <full name>", "delete <full name>",
// "init <full name>", "add <parent> <child>".
inline std::vector<std::string> events;
// Full names (or attribute names) that make the matching step fail.
inline std::set<std::string> failInit;
inline std::set<std::string> failInitLate;
inline std::set<std::string> failInitChilds;
inline std::set<std::string> failSetter; // attribute names
inline std::set<std::string> failAddChild; // parent full names

constexpr CErrorLocation kLocRecAttrA{"Sources/Test/CRec", 11};
constexpr CErrorLocation kLocRecAttrB{"Sources/Test/CRec", 12};
constexpr CErrorLocation kLocRecAttrC{"Sources/Test/CRec", 13};
constexpr CErrorLocation kLocRecAttrColor{"Sources/Test/CRec", 14};
constexpr CErrorLocation kLocRecAttrLevel{"Sources/Test/CRec", 15};

inline CError* testFailure(const char* what)
{
    return makeError(nullptr, CString("Sources/Test/CRec"), 99, emptyString, CString(what));
}

// A recording object: setters for "a", "b", "c", "color" and "level"; the
// phases and hooks note themselves and fail on request.
class CRec : public CObject {
public:
    ~CRec() override { events.push_back("delete " + text(fullName)); }

    CError* init() override
    {
        events.push_back("init " + text(fullName));
        if (failInit.count(text(fullName)))
            return testFailure("@tmbstr_Test_Init init failed");
        return CObject::init();
    }
    CError* initLate() override
    {
        if (failInitLate.count(text(fullName)))
            return testFailure("@tmbstr_Test_InitLate initLate failed");
        return CObject::initLate();
    }
    CError* initChilds() override
    {
        if (failInitChilds.count(text(fullName)))
            return testFailure("@tmbstr_Test_InitChilds initChilds failed");
        return CObject::initChilds();
    }
    CError* onAddChild(CObject* child) override
    {
        events.push_back("add " + text(fullName) + " " + text(child->fullName));
        if (failAddChild.count(text(fullName)))
            return testFailure("@tmbstr_Test_AddChild onAddChild failed");
        return nullptr;
    }
    void done() override
    {
        events.push_back("done " + text(fullName));
        CObject::done();
    }
    void detach() override
    {
        events.push_back("detach " + text(fullName));
        CObject::detach();
    }

    virtual CError* attrA(CAttrValue& v) { return note("a", v); }
    virtual CError* attrB(CAttrValue& v) { return note("b", v); }
    virtual CError* attrC(CAttrValue& v) { return note("c", v); }
    virtual CError* attrColor(CAttrValue& v) { return note("color", v); }
    virtual CError* attrLevel(CAttrValue& v) { return note("level", v); }

    static void registerAttrs(CClassInfo& info)
    {
        CObject::registerAttrs(info);
        TMB_ATTR(info, CRec, "a", attrA, kLocRecAttrA);
        TMB_ATTR(info, CRec, "b", attrB, kLocRecAttrB);
        TMB_ATTR(info, CRec, "c", attrC, kLocRecAttrC);
        TMB_ATTR(info, CRec, "color", attrColor, kLocRecAttrColor);
        TMB_ATTR(info, CRec, "level", attrLevel, kLocRecAttrLevel);
    }

private:
    CError* note(const char* name, CAttrValue& v)
    {
        events.push_back("set " + text(fullName) + " " + name + "=" + text(v.getString()));
        if (failSetter.count(name))
            return testFailure("@tmbstr_Test_Setter setter failed");
        return nullptr;
    }
};

// Another class, for the class checks.
class COther : public CObject {};

inline const ObjectFactoryEntry kObjectTestTable[] = {
    {"core:object", &CObject::create, &CObject::registerAttrs},
    {"test:rec", &createObjectOf<CRec>, &CRec::registerAttrs},
    {"test:other", &createObjectOf<COther>, &CObject::registerAttrs},
    {nullptr, nullptr, nullptr},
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

// A resource blob: little-endian uint32 size, then the bytes.
inline std::vector<uint8_t> makeBlob(const uint8_t* bytes, int32_t size)
{
    std::vector<uint8_t> blob(4 + (size_t)size);
    uint32_t s = (uint32_t)size;
    for (int i = 0; i < 4; ++i)
        blob[(size_t)i] = (uint8_t)(s >> (8 * i));
    if (size > 0)
        std::memcpy(blob.data() + 4, bytes, (size_t)size);
    return blob;
}

// Factory tables (by default with the recording class), a shared root (so
// that trees are writable) and a root with a notify server. Released in
// TearDown.
class ObjectTreeTest : public ::testing::Test {
protected:
    explicit ObjectTreeTest(const ObjectFactoryEntry* table = kObjectTestTable) : factoryTable(table) {}

    void SetUp() override
    {
        setLogSink(&log);
        if (isApplicationTablesRegistered())
            releaseApplicationTables();
        ASSERT_EQ(registerApplicationTables(nullptr, factoryTable), nullptr);
        log.take();
        events.clear();
        failInit.clear();
        failInitLate.clear();
        failInitChilds.clear();
        failSetter.clear();
        failAddChild.clear();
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
        if (shared)
            CObject::release(shared);
        shared = nullptr;
        releaseApplicationTables();
        setLogSink(nullptr);
        blobs.clear();
    }

    static CObject* newRoot(bool withServer = true)
    {
        CObject* r = new CObject();
        r->resetLinks();
        if (withServer)
            r->setNotifyServer(new CNotifyServer());
        return r;
    }

    // A child linked by addChild (no phases).
    CObject* add(CObject* parent, const char* tag, const char* name)
    {
        CObject* child = nullptr;
        CError* err = parent->addChild(&child, CString(tag), CString(name), false);
        EXPECT_EQ(err, nullptr) << (err ? err->getLine(0).toUtf8() : "");
        if (err)
            err->destroyAndDelete();
        return child;
    }
    CRec* rec(CObject* parent, const char* name) { return dynamic_cast<CRec*>(add(parent, "test:rec", name)); }

    // Writes the document and registers it as a resource of that name.
    void registerDocument(const char* name, const CObjectDocumentWriter& writer)
    {
        CByteBlock block;
        CError* err = writer.write(block);
        ASSERT_EQ(err, nullptr) << linesOf(err)[0];
        registerBytes(name, block.getData(), block.getSize());
    }
    void registerBytes(const char* name, const uint8_t* bytes, int32_t size)
    {
        blobs.push_back(std::make_unique<std::vector<uint8_t>>(makeBlob(bytes, size)));
        ASSERT_TRUE(resourceMap.registerResource(CString(name), blobs.back()->data()));
    }
    static std::vector<uint8_t> documentBytes(const CObjectDocumentWriter& writer)
    {
        CByteBlock block;
        CError* err = writer.write(block);
        EXPECT_EQ(err, nullptr);
        if (err)
            err->destroyAndDelete();
        return std::vector<uint8_t>(block.getData(), block.getData() + block.getSize());
    }

    const ObjectFactoryEntry* factoryTable;
    LogLines log;
    CObject* savedSharedRoot = nullptr;
    CObject* shared = nullptr;
    CObject* root = nullptr;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> blobs;
};

// The embedded shared document loaded into the shared root through the
// module's own factory table, as the module loads it at start-up.
class SharedDocumentTest : public ObjectTreeTest {
protected:
    SharedDocumentTest() : ObjectTreeTest(moduleFactoryTable()) {}

    void SetUp() override
    {
        ObjectTreeTest::SetUp();
        resourceMap.registerDirectory();
        CError* err = shared->loadFromResource(CString("SharedData.xml"), true);
        ASSERT_EQ(err, nullptr) << linesOf(err)[0];
    }

    // The object at a path from the shared root, of class T (none, and a
    // test failure, otherwise).
    template <class T = CObject>
    T* find(const std::string& path)
    {
        CObject* found = shared->findObject(CString(path.c_str()));
        EXPECT_NE(found, nullptr) << path;
        T* typed = dynamic_cast<T*>(found);
        EXPECT_NE(typed, nullptr) << path;
        return typed;
    }
};

// The tree with the probe's factory table; every probe call of the test is
// recorded in `calls`.
class EventTreeTest : public ObjectTreeTest {
protected:
    EventTreeTest() : ObjectTreeTest(kEventTestTable) {}

    void SetUp() override
    {
        ObjectTreeTest::SetUp();
        CProbe::record = &calls;
    }
    void TearDown() override
    {
        CProbe::record = nullptr;
        ObjectTreeTest::TearDown();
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

    std::vector<ProbeCall> calls;
};

// An editor-like tree: the root's "ui" event bridge, made on this thread,
// and what the test adds in buildTree. Messages still queued for this thread
// are handled before the tree goes.
class UITreeTest : public EventTreeTest {
protected:
    void SetUp() override
    {
        EventTreeTest::SetUp();
        ui = makeUI();
        ASSERT_NE(ui, nullptr);
        buildTree();
    }
    virtual void buildTree() {}
    void TearDown() override
    {
        pumpPlatformMessages();
        EventTreeTest::TearDown();
    }

    CStdEventBridge* ui = nullptr;
};

} // namespace tmb::objtest
