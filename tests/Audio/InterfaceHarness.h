/*
 * Runs an audio-side and an editor-side object tree next to each other and turns what passes
 * between them into text lines a test can compare. The fixture loads the shared document, creates
 * the plugin object, attaches the fake host and then opens the editor; teardown closes the editor
 * before anything else. The traced client and the probes all write through one global trace
 * pointer, so their lines interleave in the order the calls ran. The fixture does not attach the
 * probes; a test that wants one connects it itself. Typically a test changes something on the
 * audio side, runs a block and then takes the lines gathered since the last take.
 */
#pragma once

// An instance's audio tree (the shared document's "plugin" template, primed
// as the host layer primes it) and a small editor tree ("ui" event bridge,
// client connector, interface client) in one process, with a trace of every
// message the client runs.

#include "Core/ObjectTestSupport.h"

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioInterfaceDataProvider.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "Audio/CAudioVizCollector.h"
#include "Core/CObjectFactory.h"
#include "Platform/MessageQueue.h"
#include "UI/CStdEventBridge.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace tmb::iftest {

using objtest::takeLines;

// The trace of the client: one line per message run, in order.
inline std::vector<std::string>* trace = nullptr;

// Lines are dropped while no trace is set, so a client or probe that runs outside a fixture's
// lifetime does no harm.
inline void note(const std::string& line)
{
    if (trace)
        trace->push_back(line);
}

// An interface client that notes every message it runs.
class TraceClient : public CAudioInterfaceClient {
public:
    static CObject* create(CClassInfo* info) { return createObjectOf<TraceClient>(info); }
// The name is noted before the base handler runs, so whatever a listener notes from inside that
// handler follows its message. The probes indent their lines by two spaces, which makes them read
// as nested under it. The handler's error is passed on unchanged.
#define TRACED(method, name)                     \
    CError* method() override                    \
    {                                            \
        note(name);                              \
        return CAudioInterfaceClient::method();  \
    }
    TRACED(onUpdateUndoHistory, "update-undo-history")
    TRACED(onUpdateParamInfo, "update-param-info")
    TRACED(onUpdateParam, "update-param")
    TRACED(onUpdateRegistry, "update-registry")
    TRACED(onRegistryData, "registry-data")
    TRACED(onClearClient, "clear-client")
    TRACED(onStartViz, "start-viz")
    TRACED(onStopViz, "stop-viz")
    TRACED(onUpdateInternalChannelCount, "update-internal-channel-count")
    TRACED(onUpdateGroupCount, "update-group-count")
    TRACED(onUpdateIOChannelCounts, "update-io-channel-counts")
    TRACED(onUpdateSampleRate, "update-sample-rate")
    TRACED(onVizData, "viz-data")
    TRACED(onExportSlotNames, "export-slot-names")
#undef TRACED
};

// The host side of the instance.
class FakeProvider : public CAudioInterfaceDataProvider {
public:
    // The five counts all differ (8, 4, 2, 6, 1), so a test that reads one in place of another
    // sees a wrong number.
    int32_t getInternalChannelCount() override { return 8; }
    int32_t getGroupCount() override { return 4; }
    int32_t getInputChannelCount() override { return 2; }
    int32_t getOutputChannelCount() override { return 6; }
    int32_t getSidechainChannelCount() override { return 1; }
    double getSampleRate() override { return rate; }
    void beginParamGesture(CAudioParam* param, int32_t group, int32_t element) override
    {
        std::lock_guard<std::mutex> hold(mutex);
        // Element 2 of group 0 gives "begin <full name> 0 2". A test that reads the list while
        // another thread may still add to it has to hold the mutex too.
        gestures.push_back("begin " + param->getFullName().toUtf8() + " " + std::to_string(group) + " " +
                           std::to_string(element));
    }
    void endParamGesture(CAudioParam* param, int32_t group, int32_t element) override
    {
        std::lock_guard<std::mutex> hold(mutex);
        gestures.push_back("end " + param->getFullName().toUtf8() + " " + std::to_string(group) + " " +
                           std::to_string(element));
    }
    void importChannelLabels() override { ++imports; }

    // Read afresh on each getSampleRate call, so a test can assign a new rate at any point.
    double rate = 48000.0;
    int imports = 0;
    std::mutex mutex;
    std::vector<std::string> gestures;
};

// A parameter listener that keeps what it receives.
class ParamProbe : public CParamInterfaceParamListener {
public:
    CError* onParamInfo(CInputStream& stream) override
    {
        // The info is loaded into a temporary that lives only for this call. The line is noted
        // even when loading fails, and the error then goes back to the caller.
        CAudioParamInfo* loaded = new CAudioParamInfo();
        CError* e = loaded->load(stream);
        note(std::string("  info ") + (loaded->defined ? loaded->fullName.toUtf8() : "(none)"));
        delete loaded;
        return e;
    }
    void onParamChange(const CAudioParamChange& change) override
    {
        std::string line = "  change g" + std::to_string(change.group) + " e" + std::to_string(change.firstElement) +
                           " n" + std::to_string(change.count);
        // Only the first value is shown, and only for data type 0 with at least one value present.
        // Group 1, first element 2, count 3 and a first value of 0.5 give "  change g1 e2 n3 0.5";
        // otherwise the line ends after the count.
        if (change.count > 0 && change.format.dataType == 0 && change.values) {
            char text[32];
            std::snprintf(text, sizeof text, " %g", change.values[0]);
            line += text;
        }
        note(line);
    }
};

// A registry listener that keeps what it receives.
class RegistryProbe : public CParamInterfaceRegistryListener {
public:
    void onRegistryConnected() override { note("  connected"); }
    void onRegistryUpdate(bool fromFactory, const CString& registryId, const CStringArray& names,
                          int32_t current) override
    {
        note("  registry " + std::string(fromFactory ? "rom " : "bank ") + registryId.toUtf8() + " " +
             std::to_string(names.getCount()) + " " + std::to_string(current));
        // Holds the names of the latest update only; the trace line keeps just their number.
        lastNames.clear();
        for (int32_t i = 0; i < names.getCount(); ++i)
            lastNames.push_back(names.get(i).toUtf8());
    }
    void onPresetData(int32_t tag, const CAudioPreset& preset) override
    {
        note("  preset " + std::to_string(tag));
        lastPreset = new CAudioPreset();
        // The preset is copied by saving it to memory and loading the bytes into a new object, so
        // the test can inspect it after the call, and the save and load formats are checked
        // against each other on the way.
        CMemoryWriteBuffer buffer;
        EXPECT_EQ(preset.save(buffer), nullptr);
        CByteBlock block;
        buffer.takeData(block, true);
        CMemoryReader reader(block.getData(), block.getSize());
        EXPECT_EQ(lastPreset->load(reader), nullptr);
    }
    void onBankData(int32_t tag, const CAudioPresetBank& bank) override
    {
        (void)bank;
        note("  bank " + std::to_string(tag));
    }
    ~RegistryProbe() override { delete lastPreset; }
    std::vector<std::string> lastNames;
    CAudioPreset* lastPreset = nullptr;
};

// A visualisation processor that parses what it receives.
class VizProbe : public CAudioInterfaceVizProcessor {
public:
    void startViz() override { note("  viz start"); }
    void stopViz() override { note("  viz stop"); }
    void clearClient() override { note("  viz clear"); }
    // The stream holds 8 position bytes, which are skipped, then groups of a count, a source name
    // and that many records, until a count of 0. For example 2, "a", two records, 0 adds one
    // source and at most two values. A read error returns at once without a trace line, but keeps
    // the values already gathered.
    CError* onVizData(CInputStream& stream) override
    {
        uint8_t position[8];
        if (CError* e = stream.read(position, 8))
            return e;
        for (;;) {
            int32_t count = 0;
            if (CError* e = stream.readInt32(count))
                return e;
            if (count == 0)
                break;
            CString name;
            if (CError* e = stream.readString(name))
                return e;
            for (int32_t i = 0; i < count; ++i) {
                CAudioVizData* record = nullptr;
                if (CError* e = CAudioVizData::readRecord(stream, record))
                    return e;
                // Other record types are still read, since the next one starts where they end, but
                // add no value.
                if (record && record->type == CAudioVizData::TypeMeter)
                    values.push_back(static_cast<CAudioVizDataMeter*>(record)->value1);
                delete record;
            }
            sources.push_back(name.toUtf8());
        }
        // The number is the running total over all calls, as values is never cleared here: two
        // deliveries of 3 meters note 3, then 6.
        note("  viz data " + std::to_string(values.size()));
        return nullptr;
    }
    CError* onExportSlotNames(CInputStream& stream) override
    {
        // Starts at -1 so that a read that fails without storing a count cannot be taken for an
        // empty list. The names themselves are not read.
        int32_t count = -1;
        CError* e = stream.readInt32(count);
        note("  slot names " + std::to_string(count));
        return e;
    }
    double getVizFps() override { return 30.0; }
    std::vector<std::string> sources;
    std::vector<double> values;
};

inline const ObjectFactoryEntry* harnessTable()
{
    // Built once and kept for the whole process, so the returned pointer stays valid for every
    // fixture. The copy stops at the module table's null row, so a new null row has to close the
    // list after the trace client is added.
    static std::vector<ObjectFactoryEntry> rows = [] {
        std::vector<ObjectFactoryEntry> v;
        for (const ObjectFactoryEntry* row = moduleFactoryTable(); row->creator; ++row)
            v.push_back(*row);
        v.push_back({"test:trace-client", &TraceClient::create, &CAudioInterfaceClient::registerAttrs});
        v.push_back({nullptr, nullptr, nullptr});
        return v;
    }();
    return rows.data();
}

class InterfaceHarness : public objtest::ObjectTreeTest {
protected:
    explicit InterfaceHarness(const ObjectFactoryEntry* table = harnessTable()) : ObjectTreeTest(table) {}

    void SetUp() override
    {
        ObjectTreeTest::SetUp();
        // Set before the editor opens, so messages run while it connects are traced too.
        trace = &lines;
        resourceMap.registerDirectory();
        CError* err = shared->loadFromResource(CString("SharedData.xml"), true);
        // The streamed text is evaluated only on failure, so takeLines never sees the null of a
        // successful load.
        ASSERT_EQ(err, nullptr) << takeLines(err)[0];
        err = root->createChild(&plugin, CString("plugin"), CString("plugin"), true, nullptr, nullptr);
        ASSERT_EQ(err, nullptr) << takeLines(err)[0];
        audioRoot = root;
        env = find<CAudioEnv>("audio-env");
        collector = find<CAudioParamCollector>("param-collector");
        base = find<CAudioInterfaceBase>("interface-base");
        viz = find<CAudioVizCollector>("viz-collector");
        extList = find<CAudioExtParamList>("ext-param-list");
        // Priming, as the host layer does it.
        collector->bindRegistries();
        // Attached before the editor exists, so the base already has its provider when a client
        // connects.
        base->setDataProvider(&provider);
        editorRoot = newRoot();
        openEditor();
    }

    void TearDown() override
    {
        // Teardown also runs after a SetUp that stopped early, hence the null checks here and in
        // closeEditor.
        closeEditor();
        if (editorRoot)
            CObject::release(editorRoot);
        editorRoot = nullptr;
        pumpPlatformMessages();
        // The pointer refers to a member of this fixture and would dangle in the next test; lines
        // noted during the base teardown are dropped.
        trace = nullptr;
        ObjectTreeTest::TearDown();
    }

    template <class T>
    T* find(const char* name)
    {
        // A missing child and one of another type both give null and a non-fatal failure.
        T* found = dynamic_cast<T*>(plugin->findChild(CString(name)));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    CObject* make(CObject* parent, const char* tag, const char* name,
                  std::vector<std::pair<const char*, const char*>> attrs)
    {
        CObject* child = add(parent, tag, name);
        if (!child)
            return nullptr;
        // Attributes go in before init. Each later stage runs only if the one before succeeded, so
        // the error reported is the first; the child is returned even then.
        for (auto& [k, v] : attrs)
            EXPECT_EQ(child->setAttr(CString(k), CString(v), false), nullptr);
        CError* e = child->init();
        if (!e)
            e = child->initLate();
        if (!e)
            e = child->initChilds();
        EXPECT_EQ(e, nullptr) << (e ? takeLines(e)[0] : "");
        return child;
    }

    // The editor's "ui" object with its connector and client.
    void openEditor()
    {
        // Takes the address of the audioRoot member, not the object, so audioRoot has to be set
        // before the editor opens.
        ASSERT_EQ(editorRoot->setAttrPtr(CString("BaseConnectorRootPtr"), &audioRoot, true), nullptr);
        ui = make(editorRoot, "ui:ui-event-bridge", "ui", {});
        // Made before the client, whose client-connector attribute names it.
        connector = dynamic_cast<CParamInterfaceClientConnectorUni*>(
            make(ui, "other:param-interface-client-connector-uni", "interface-client-connector",
                 {{"base-connector", "plugin.interface-base-connector"}}));
        client = dynamic_cast<TraceClient*>(make(ui, "test:trace-client", "interface-client",
                                                 {{"client-connector", "^interface-client-connector"},
                                                  {"group-names-param", "plugin.modMain.io-params.group-names"}}));
        ASSERT_NE(client, nullptr);
    }

    void closeEditor()
    {
        // The connector and client are children of ui, so their pointers are cleared with it. A
        // test may close the editor itself: the second call from TearDown then does nothing.
        if (ui)
            CObject::release(ui);
        ui = nullptr;
        client = nullptr;
        connector = nullptr;
    }

    // The trace since the last call.
    std::vector<std::string> takeTrace()
    {
        std::vector<std::string> out;
        // Swapping empties the vector in place, so the global trace pointer stays valid.
        out.swap(lines);
        return out;
    }

    // One audio block: listener changes, then the queued parameter events.
    void block()
    {
        viz->updateEnables();
        collector->flushEvents(env->getStreamPosition());
    }

    CAudioParam* param(const char* name) { return collector->getParam(CString(name)); }

    std::vector<std::string> lines;
    // The base is given this object's address; as a member it outlives TearDown.
    FakeProvider provider;
    // The pointers below refer to objects inside the trees; of these, the fixture itself releases
    // only ui and editorRoot.
    CObject* plugin = nullptr;
    CObject* audioRoot = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* collector = nullptr;
    CAudioInterfaceBase* base = nullptr;
    CAudioVizCollector* viz = nullptr;
    CAudioExtParamList* extList = nullptr;
    CObject* editorRoot = nullptr;
    CObject* ui = nullptr;
    CParamInterfaceClientConnectorUni* connector = nullptr;
    TraceClient* client = nullptr;
};

} // namespace tmb::iftest
