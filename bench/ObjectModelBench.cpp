// The object model's two hot paths: loading a document the size of the
// editor's into a new root tree (what opening the editor costs), and sending
// an event on the user-interface thread to 1, 16 and 64 listeners.

#include "Core/CByteBlock.h"
#include "Core/CClassInfo.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CObjectDocument.h"
#include "Core/CObjectFactory.h"
#include "Core/CResourceMap.h"
#include "Platform/MessageQueue.h"
#include "UI/CStdEventBridge.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace tmb;
using namespace tmbbench;

namespace {

// Both benchmarks create their objects by class name through kBenchTable, so a BenchWorld has to
// exist before the first object and outlive the last. The load benchmark writes a generated
// document to bytes, registers them as a resource and loads that into a fresh root each time. The
// event benchmark wires listeners to one sender and checks the number of handler calls at the end.
constexpr CErrorLocation kLocBenchOnTick{"/libtmb/Sources/Bench/CBenchListener", 1};

// A listener that counts its "on-tick" calls.
class CBenchListener : public CObject {
public:
    virtual CError* onTick(CEventParams&)
    {
        ++calls;
        return nullptr;
    }
    static void registerAttrs(CClassInfo& info)
    {
        CObject::registerAttrs(info);
        TMB_COMMAND(info, CBenchListener, "on-tick", onTick, kLocBenchOnTick);
    }
    // One count for all listeners together. It outlives a benchmark run, so BM_SendEvent sets it
    // to zero before its loop.
    static inline int64_t calls = 0;
};

// Maps each class name to the function that creates the object and the one that registers its
// attributes and commands. The row of null pointers ends the table, so new rows go above it.
const ObjectFactoryEntry kBenchTable[] = {
    {"core:object", &CObject::create, &CObject::registerAttrs},
    {"bench:listener", &createObjectOf<CBenchListener>, &CBenchListener::registerAttrs},
    {"ui:ui-event-bridge", &CStdEventBridge::create, &CObject::registerAttrs},
    {nullptr, nullptr, nullptr},
};

// The factory tables and a shared root, for the lifetime of one benchmark.
class BenchWorld {
public:
    BenchWorld()
    {
        // Tables left registered by earlier code in the process are released first, so that names
        // resolve through kBenchTable.
        if (isApplicationTablesRegistered())
            releaseApplicationTables();
        check(registerApplicationTables(nullptr, kBenchTable), "tables");
        shared = new CObject();
        shared->resetLinks();
        sharedRootObject = shared;
    }
    ~BenchWorld()
    {
        // The global pointer is cleared before its object is released, so it never points to a
        // dead one. The tables go last, after the object.
        sharedRootObject = nullptr;
        CObject::release(shared);
        releaseApplicationTables();
    }
    static CObject* newRoot()
    {
        CObject* root = new CObject();
        root->resetLinks();
        root->setNotifyServer(new CNotifyServer());
        return root;
    }

private:
    CObject* shared = nullptr;
};

// An editor-sized document: about 2000 distinct strings, a tree eight levels
// deep whose upper levels fan out widely, and several attributes per node
// (layout numbers, colours, texts and expressions), about 570 KB in all.
std::vector<uint8_t> makeEditorSizedDocument(int32_t& nodeCount)
{
    // The pools hold 600 node names, 20 attribute names and 1380 values. Nodes draw from them at
    // random, so many nodes share the same strings.
    std::vector<CString> names, attrNames, values;
    for (int i = 0; i < 600; ++i)
        names.push_back(CString::fromUtf8("view-" + std::to_string(i)));
    const char* attrs[] = {"x", "y", "width", "height", "color", "text", "style", "visible", "param", "tooltip",
                           "align", "font", "image", "value", "min", "max", "step", "state", "group", "link"};
    for (const char* a : attrs)
        attrNames.push_back(CString(a));
    for (int i = 0; i < 1380; ++i) {
        std::string v;
        // Four kinds of value take turns: i = 4 gives "28", i = 5 gives "#100185", i = 2 gives
        // "{^style-2.font-size?12}" and i = 3 gives a label.
        switch (i % 4) {
        case 0: v = std::to_string(i * 7 % 1000); break;
        case 1: v = "#" + std::to_string(100000 + i * 37); break;
        case 2: v = "{^style-" + std::to_string(i % 40) + ".font-size?12}"; break;
        default: v = "Label text number " + std::to_string(i) + " for the editor"; break;
        }
        values.push_back(CString::fromUtf8(v));
    }

    CObjectDocumentWriter writer;
    uint32_t seed = 7;
    // The fixed seed makes every run draw the same sequence. The state wraps at 32 bits, and the
    // low 8 bits are dropped because they repeat after short periods in such a generator. The
    // result lies in 0 to n - 1, so n must not be 0.
    auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    nodeCount = 0;
    // Fan-out per depth: wide near the top, narrow further down.
    const int fanOut[] = {10, 6, 4, 3, 2, 2, 2, 1};
    // A lambda cannot name itself, so it is passed in as self. The depth test stops the recursion
    // before fanOut, which has eight entries, is read past its end. The levels hold 10, 60, 240,
    // 720, 1440, 2880, 5760 and 5760 nodes, 16870 in all.
    auto build = [&](auto& self, int32_t parent, int depth) -> void {
        if (depth >= 8)
            return;
        for (int c = 0; c < fanOut[depth]; ++c) {
            int32_t node = writer.addObject(parent, CString("core:object"), names[next((uint32_t)names.size())]);
            ++nodeCount;
            // Gives 4 to 8 attributes; the same name may be drawn twice for one node.
            int attrCount = 4 + (int)next(5);
            for (int a = 0; a < attrCount; ++a)
                writer.addAttr(node, attrNames[next((uint32_t)attrNames.size())],
                               values[next((uint32_t)values.size())]);
            self(self, node, depth + 1);
        }
    };
    build(build, CObjectDocumentWriter::kRoot, 0);

    CByteBlock block;
    check(writer.write(block), "write");
    return std::vector<uint8_t>(block.getData(), block.getData() + block.getSize());
}

void BM_LoadEditorSizedDocument(benchmark::State& state)
{
    BenchWorld world;
    int32_t nodeCount = 0;
    std::vector<uint8_t> document = makeEditorSizedDocument(nodeCount);
    // The resource starts with the document's length in 4 bytes, lowest byte first: 570000 is
    // 0x0008B290 and is stored as 90 B2 08 00. Registration below passes only a pointer, so this
    // prefix is what carries the size.
    std::vector<uint8_t> blob(4 + document.size());
    const uint32_t size = (uint32_t)document.size();
    for (int i = 0; i < 4; ++i)
        blob[(size_t)i] = (uint8_t)(size >> (8 * i));
    std::copy(document.begin(), document.end(), blob.begin() + 4);
    resourceMap.registerResource(CString("bench-editor.xml"), blob.data());

    // Creating the root and releasing the loaded tree are timed along with the load.
    for (auto _ : state) {
        CObject* root = BenchWorld::newRoot();
        check(root->loadFromResource(CString("bench-editor.xml"), true), "load");
        benchmark::DoNotOptimize(root);
        CObject::release(root);
    }
    state.counters["bytes"] = (double)document.size();
    state.counters["nodes"] = nodeCount;
    state.SetBytesProcessed(state.iterations() * (int64_t)document.size());
}
BENCHMARK(BM_LoadEditorSizedDocument)->Unit(benchmark::kMillisecond);

// A sender and n listeners below the editor's "ui" event bridge, all on this
// thread: every send runs the handlers at once.
void BM_SendEvent(benchmark::State& state)
{
    BenchWorld world;
    const int listeners = (int)state.range(0);
    CObject* root = BenchWorld::newRoot();
    CObject* ui = nullptr;
    check(root->createChild(&ui, CString("ui:ui-event-bridge"), CString("ui"), false, nullptr, nullptr), "ui");
    CObject* sender = nullptr;
    check(ui->createChild(&sender, CString("core:object"), CString("sender"), false, nullptr, nullptr), "sender");
    for (int i = 0; i < listeners; ++i) {
        CObject* listener = nullptr;
        check(ui->createChild(&listener, CString("bench:listener"), CString::fromUtf8("l" + std::to_string(i)),
                              false, nullptr, nullptr),
              "listener");
        // Ties the sender's "tick" event to the "on-tick" command, which registerAttrs binds to
        // onTick. The sender is named by its path from the root, so it must match the names given
        // above.
        listener->listenObject(CString("ui.sender"), CString("tick"), CString("on-tick"));
    }

    CBenchListener::calls = 0;
    CEventParams params;
    params.at(CString("value")).setInt(1);
    // Built once, so the loop does not time the making of the string.
    const CString eventName("tick");
    for (auto _ : state)
        check(sender->sendEvent(eventName, params, false), "send");
    // Every send must reach every listener: 1000 iterations with 16 listeners need 16000 calls. On
    // any other count the run aborts, since its rate would be wrong.
    if (CBenchListener::calls != state.iterations() * listeners) {
        std::fprintf(stderr, "send: %lld handler calls, expected %lld\n", (long long)CBenchListener::calls,
                     (long long)(state.iterations() * listeners));
        std::abort();
    }
    // An item is one handler call, not one send, so rates compare across listener counts.
    state.SetItemsProcessed(state.iterations() * listeners);
    // Handles pending platform messages while the tree still exists.
    pumpPlatformMessages();
    CObject::release(root);
}
BENCHMARK(BM_SendEvent)->Arg(1)->Arg(16)->Arg(64);

} // namespace
