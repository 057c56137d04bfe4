// The plug-in wrapper and its VST binding inside the process: project and
// shared settings read at start, the host decisions, the run-time protocol
// (latency reports, offline modes, sub-blocks), gestures, display refreshes
// and automation towards the host, and the editor object.

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/VST/CAudioWrapperVST.h"
#include "Core/AppInit.h"
#include "Core/CGlobalData.h"
#include "Core/CLocalData.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CObject.h"
#include "Platform/MessageQueue.h"
#include "AllocationCounter.h"
#include "Audio/StartedModuleSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace tmb;

namespace {

// What the host answers and what the plug-in asked of it.
struct HostLog {
    int32_t version = 2400;
    std::string product = "Test Host";
    std::string vendor = "Test Vendor";
    int32_t processLevel = 2;
    std::vector<std::pair<int32_t, float>> automation;
    std::vector<int32_t> beginEdits, endEdits;
    // The begin, automate and end calls in order ("b3", "a3", "e3").
    std::vector<std::string> gestures;
    int32_t displayUpdates = 0;
    int32_t ioChanges = 0;
    std::vector<int32_t> delaysAtIoChange; // the initial delay read when told
    int32_t timeRequests = 0;
    // Run once, the next time the plug-in asks for the process level.
    std::function<void()> atProcessLevel;
    // Run at every time request (before it is answered) and io-changed notice.
    std::function<void()> atTime, atIoChanged;
    VstTimeInfo time{};
};
HostLog hostLog;

intptr_t testHost(AEffect* effect, int32_t opcode, int32_t index, intptr_t, void* ptr, float opt)
{
    switch (opcode) {
    case audioMasterVersion:
        return hostLog.version;
    case audioMasterGetProductString:
    case audioMasterGetVendorString: {
        const std::string& text = opcode == audioMasterGetProductString ? hostLog.product : hostLog.vendor;
        if (text.empty())
            return 0;
        std::strncpy(static_cast<char*>(ptr), text.c_str(), 63);
        return 1;
    }
    case audioMasterGetCurrentProcessLevel:
        if (hostLog.atProcessLevel) {
            std::function<void()> run = std::move(hostLog.atProcessLevel);
            hostLog.atProcessLevel = nullptr;
            run();
        }
        return hostLog.processLevel;
    case audioMasterAutomate:
        hostLog.automation.push_back({index, opt});
        hostLog.gestures.push_back("a" + std::to_string(index));
        return 0;
    case audioMasterUpdateDisplay:
        ++hostLog.displayUpdates;
        return 1;
    case audioMasterIOChanged:
        ++hostLog.ioChanges;
        if (effect)
            hostLog.delaysAtIoChange.push_back(effect->initialDelay);
        if (hostLog.atIoChanged)
            hostLog.atIoChanged();
        return 1;
    case audioMasterBeginEdit:
        hostLog.beginEdits.push_back(index);
        hostLog.gestures.push_back("b" + std::to_string(index));
        return 1;
    case audioMasterEndEdit:
        hostLog.endEdits.push_back(index);
        hostLog.gestures.push_back("e" + std::to_string(index));
        return 1;
    case audioMasterGetTime:
        ++hostLog.timeRequests;
        if (hostLog.atTime)
            hostLog.atTime();
        return hostLog.time.flags ? reinterpret_cast<intptr_t>(&hostLog.time) : 0;
    default:
        return 0;
    }
}

class CAudioWrapperTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tmbtest::StartedModule::start(); }
    static void TearDownTestSuite() { tmbtest::StartedModule::stop(); }
    void SetUp() override { hostLog = HostLog{}; }
    void TearDown() override
    {
        for (auto& [name, value] : projectChanges)
            project()->setAttr(CString(name.c_str()), CString(value.c_str()), true);
        projectChanges.clear();
        for (const char* item : {"oversampling-level", "force-2ch", "vst-func-sync"})
            setGlobal(item, std::nullopt);
    }

    static CObject* project() { return sharedRootObject->findObject(CString("project")); }
    // Changes a project attribute until the end of the test.
    void setProject(const std::string& name, const std::string& value)
    {
        projectChanges.push_back({name, project()->getAttrString(CString(name.c_str())).toUtf8()});
        ASSERT_EQ(project()->setAttr(CString(name.c_str()), CString(value.c_str()), true), nullptr);
    }
    // A global item as text (none: an empty item, read as missing).
    static void setGlobal(const char* item, const std::optional<std::string>& text)
    {
        CByteBlock bytes;
        if (text) {
            CMemoryWriteBuffer buffer;
            ASSERT_EQ(buffer.writeString(CString::fromUtf8(*text)), nullptr);
            buffer.takeData(bytes, true);
        }
        globalData.setData(CString(item), bytes, nullptr, kAppDataString);
    }

    // A VST instance as the entry point makes it; none when init fails (the
    // error's first line in *failure).
    static CAudioWrapperVST* make(std::string* failure = nullptr)
    {
        auto* w = new CAudioWrapperVST(&testHost);
        if (CError* e = w->init()) {
            CString text;
            errorToText(e, text, false);
            if (failure)
                *failure = text.toUtf8();
            delete w;
            return nullptr;
        }
        return w;
    }
    static void close(CAudioWrapperVST* w) { w->dispatcher(effClose, 0, 0, nullptr, 0); }

    std::vector<std::pair<std::string, std::string>> projectChanges;
};

// The platform clock, moved by the gesture tests: an idle of the
// user-interface thread comes a given time after the last.
int64_t fakeNow = 0;
int64_t fakeClock()
{
    return fakeNow;
}
struct FakeClockScope {
    FakeClockScope()
    {
        fakeNow = 1000000;
        setPlatformClock(&fakeClock);
    }
    ~FakeClockScope() { setPlatformClock(nullptr); }
};
void idleAfter(int64_t ms)
{
    fakeNow += ms;
    pumpPlatformMessages();
}

void setValue(CAudioParam* p, int32_t element, double value, const void* originator)
{
    CAudioParamLockHolder scope(p, nullptr);
    CAudioParamChange change;
    change.firstElement = element;
    change.count = 1;
    change.format = p->getFormat();
    change.values = &value;
    change.originator = originator;
    p->setValues(change, &scope, CAudioParamSetContext{});
}

} // namespace

TEST_F(CAudioWrapperTest, ProjectValuesAreCheckedAtInit)
{
    struct Case {
        const char* attr;
        const char* value;
        const char* failure; // empty: accepted
    };
    const Case cases[] = {
        {"plugin-intchannel-count", "1", ""},
        {"plugin-intchannel-count", "32", ""},
        {"plugin-intchannel-count", "0", "Invalid 'plugin-intchannel-count' attribute value.\r\n"},
        {"plugin-intchannel-count", "33", "Invalid 'plugin-intchannel-count' attribute value.\r\n"},
        {"plugin-group-count", "1", ""},
        {"plugin-group-count", "8", ""},
        {"plugin-group-count", "9", "Invalid 'plugin-group-count' attribute value.\r\n"},
        {"app-name", "", "Plug-in name is empty.\r\n"},
        {"app-vendor", "", "Vendor name is empty.\r\n"},
        {"plugin-code", "Tbp", "Invalid plug-in code in string 'Tbp'.\r\n"},
        {"plugin-code", "TbPmx", "Invalid plug-in code in string 'TbPmx'.\r\n"},
        {"app-version", "1.10.", ""},
        {"app-version", "2.0.7", ""},
        {"app-version", "3", "Invalid version number in string '3'.\r\n"},
        {"app-version", "1.2.3.4", "Invalid version number in string '1.2.3.4'.\r\n"},
        {"app-version", "1..2", "Invalid version number in string '1..2'.\r\n"},
        {"app-version", "1.x", "Invalid version number in string '1.x'.\r\n"},
        {"app-version", "1.-2", "Invalid version number in string '1.-2'.\r\n"},
    };
    for (const Case& c : cases) {
        setProject(c.attr, c.value);
        std::string failure;
        CAudioWrapperVST* w = make(&failure);
        EXPECT_EQ(failure, c.failure) << c.attr << "=" << c.value;
        if (w)
            close(w);
        TearDown();
    }
    setProject("app-version", "2.0.7");
    setProject("plugin-code", "AbCd");
    CAudioWrapperVST* w = make();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->getVendorVersion(), 0x20007);
    EXPECT_EQ(w->getAeffect()->uniqueID, 0x41624364);
    close(w);
}

TEST_F(CAudioWrapperTest, HostAndSharedSettingsDecideChannelsLockAndFocus)
{
    struct Case {
        int32_t version;
        const char* product;
        const char* vendor;
        std::optional<std::string> force2ch;
        std::optional<std::string> funcSync;
        int32_t channels;
        bool lock;
        bool focusOnPress;
    };
    const Case cases[] = {
        {2400, "Test Host", "Test Vendor", std::nullopt, std::nullopt, 8, false, true},
        {2299, "Test Host", "Test Vendor", std::nullopt, std::nullopt, 2, false, true},
        {2300, "Sony ACID Pro", "Sony", std::nullopt, std::nullopt, 2, false, true},
        {2300, "Sony ACID Pro 7", "Sony", std::nullopt, std::nullopt, 8, false, true},
        {2400, "Host", "Steinberg", std::string("true"), std::nullopt, 2, false, false},
        {2400, "Host", "Steinberg Media", std::string("1"), std::nullopt, 2, false, true},
        {2400, "Host", "V", std::string("TRUE"), std::nullopt, 8, false, true},
        {2400, "Host", "V", std::string("yes"), std::string("true"), 8, true, true},
        {2400, "Host", "V", std::nullopt, std::string("0"), 8, false, true},
        {2400, "My WaveLab 11", "V", std::nullopt, std::nullopt, 8, true, true},
        {2400, "Samplitude Pro", "V", std::nullopt, std::nullopt, 8, true, true},
        {2400, "Tracktion", "V", std::nullopt, std::nullopt, 8, true, true},
        {2400, "wavelab", "V", std::nullopt, std::nullopt, 8, false, true},
    };
    for (const Case& c : cases) {
        hostLog.version = c.version;
        hostLog.product = c.product;
        hostLog.vendor = c.vendor;
        setGlobal("force-2ch", c.force2ch);
        setGlobal("vst-func-sync", c.funcSync);
        CAudioWrapperVST* w = make();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->getAeffect()->numInputs, c.channels) << c.product << " " << c.version;
        EXPECT_EQ(w->getAeffect()->numOutputs, c.channels);
        EXPECT_EQ(w->getInternalChannelCount(), c.channels);
        EXPECT_EQ(w->audioThreadWaitsForGraph(), c.lock) << c.product;
        EXPECT_EQ(CAudioWrapperVST::focusOnPress, c.focusOnPress) << c.vendor;
        close(w);
    }
}

TEST_F(CAudioWrapperTest, ABlockThatMeetsAResumeOnAnotherThreadIsSilentUnlessTheHostWaits)
{
    // Resume asks the host for its process level while it rebuilds the
    // graph: a block processed on another thread at that moment puts out
    // silence on every channel at once. With a host whose audio thread
    // waits (a listed host, or the "vst-func-sync" item), the block is
    // processed once the resume has ended.
    for (const char* product : {"Test Host", "Tracktion"}) {
        SCOPED_TRACE(product);
        hostLog = HostLog{};
        hostLog.product = product;
        CAudioWrapperVST* w = make();
        ASSERT_NE(w, nullptr);
        const bool waits = w->audioThreadWaitsForGraph();
        EXPECT_EQ(waits, std::string(product) == "Tracktion");
        AEffect* fx = w->getAeffect();
        constexpr int32_t n = 256;
        w->dispatcher(effSetBlockSize, 0, n, nullptr, 0);
        w->dispatcher(effMainsChanged, 0, 1, nullptr, 0);
        w->dispatcher(effMainsChanged, 0, 0, nullptr, 0);
        std::vector<std::vector<float>> in(8, std::vector<float>(n, 0.25f)), out(8, std::vector<float>(n, 7.0f));
        float* ip[8];
        float* op[8];
        for (int32_t c = 0; c < 8; ++c) {
            ip[c] = in[(size_t)c].data();
            op[c] = out[(size_t)c].data();
        }
        std::thread block;
        hostLog.atProcessLevel = [&] {
            block = std::thread([&] { fx->processReplacing(fx, ip, op, n); });
            if (!waits)
                block.join();
        };
        w->dispatcher(effMainsChanged, 0, 1, nullptr, 0);
        ASSERT_TRUE(block.joinable() == waits);
        if (waits)
            block.join();
        for (int32_t c = 0; c < 8; ++c) {
            const auto zero = std::count(out[(size_t)c].begin(), out[(size_t)c].end(), 0.0f);
            if (!waits) {
                EXPECT_EQ(zero, n) << "channel " << c;
            } else if (c < 2) {
                EXPECT_LT(zero, n) << "channel " << c;
            }
        }
        close(w);
    }
}

namespace {

// A host's restart of an instance (suspend, then resume) from inside a call
// the instance made to it: on the calling thread, or on a thread of the
// host's own that the caller waits for (a host reacting to a latency
// change). The wait is bounded only to tell a restart that waits for the
// caller (a deadlock) from one that ends: the caller then goes on, and such
// a restart ends once the caller's block lets it.
class HostRestart {
public:
    HostRestart(AEffect* fx, bool otherThread) : fx(fx), otherThread(otherThread) {}
    ~HostRestart() { join(); }
    // Waits for the last restart to end (unbounded: called once the caller
    // has let go).
    void join()
    {
        if (thread.joinable())
            thread.join();
    }
    void operator()()
    {
        if (!otherThread) {
            restart();
            return;
        }
        join();
        done = false;
        thread = std::thread([this] {
            restart();
            std::lock_guard<std::mutex> hold(mutex);
            done = true;
            ended.notify_all();
        });
        std::unique_lock<std::mutex> hold(mutex);
        if (!ended.wait_for(hold, std::chrono::seconds(60), [this] { return done; }))
            waitedForTheCaller = true;
    }
    int32_t restarts() const { return count.load(); }
    bool waitedForTheCaller = false;

private:
    void restart()
    {
        fx->dispatcher(fx, effMainsChanged, 0, 0, nullptr, 0);
        fx->dispatcher(fx, effMainsChanged, 0, 1, nullptr, 0);
        count.fetch_add(1);
    }
    AEffect* const fx;
    const bool otherThread;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::atomic<int32_t> count{0};
};

} // namespace

TEST_F(CAudioWrapperTest, AHostThatRestartsThePlugInFromInsideABlockLosesNoBlock)
{
    // A host answers the time request of a block, or the notice that the
    // latency changed, by restarting the instance, on the audio thread or
    // on another thread it waits for. The restart never waits for the block
    // (the host is asked before the block takes the graph and told after it
    // let go), and no block is lost: each is processed whole, the restart
    // coming before its processing (time request) or after it (latency
    // notice). So the host hears what it hears when it restarts just before
    // or just after that process call, also when it restarts the instance
    // into offline rendering: the block keeps the level the restart was given
    // (not one block at the real-time oversampling mode between two switches
    // of the mode).
    setProject("use-host-bpm", "true");
    constexpr int32_t n = 256;
    constexpr int32_t kBlocks = 10;
    constexpr int32_t kLatencyBlock = 2; // linear-phase oversampling switched on before it
    constexpr int32_t kTimeBlock = 5;    // the block whose time request restarts
    std::vector<std::vector<float>> in(8, std::vector<float>(n));
    uint32_t state = 77;
    for (auto& channel : in)
        for (float& v : channel) {
            state = state * 1664525u + 1013904223u;
            v = (float)((double)(state >> 8) / 16777216.0 - 0.5);
        }
    enum Where { kNone, kInTimeRequest, kInLatencyNotice, kBeforeBlock, kAfterBlock };
    // The output of the blocks, the instance restarted where asked, the host
    // answering the process level given from the restart on; and the
    // latency notices.
    struct Rendered {
        std::vector<float> samples;
        int32_t latencyNotices = 0;
    };
    auto render = [&](const char* product, Where where, bool otherThread, int32_t restartLevel) {
        hostLog = HostLog{};
        hostLog.product = product;
        hostLog.time.tempo = 96.0;
        hostLog.time.flags = kVstTempoValid;
        CAudioWrapperVST* w = make();
        EXPECT_NE(w, nullptr);
        if (!w)
            return Rendered();
        AEffect* fx = w->getAeffect();
        // The oversampling the host's level chooses ("Auto"), for a restart
        // into offline rendering to be heard.
        if (restartLevel == kVstProcessLevelOffline)
            setValue(w->getParamCollector()->getParam(CString("plugin.modMain.oversampling")), 0, 0.0, nullptr);
        fx->dispatcher(fx, effSetBlockSize, 0, n, nullptr, 0);
        fx->dispatcher(fx, effMainsChanged, 0, 1, nullptr, 0);
        HostRestart hostRestart(fx, otherThread);
        auto restart = [&] {
            hostLog.processLevel = restartLevel;
            hostRestart();
        };
        if (where == kInTimeRequest)
            hostLog.atTime = [&] {
                if (hostLog.timeRequests == kTimeBlock + 1)
                    restart();
            };
        if (where == kInLatencyNotice)
            hostLog.atIoChanged = [&] { restart(); };
        std::vector<std::vector<float>> out(8, std::vector<float>(n));
        float* ip[8];
        float* op[8];
        for (int32_t c = 0; c < 8; ++c) {
            ip[c] = in[(size_t)c].data();
            op[c] = out[(size_t)c].data();
        }
        Rendered rendered;
        CAudioParam* linear = w->getParamCollector()->getParam(CString("plugin.modMain.lp-oversampling-enable"));
        for (int32_t block = 0; block < kBlocks; ++block) {
            if (block == kLatencyBlock)
                setValue(linear, 0, 1.0, nullptr);
            if (where == kBeforeBlock && block == kTimeBlock)
                restart();
            const int32_t notices = hostLog.ioChanges;
            fx->processReplacing(fx, ip, op, n);
            if (where == kAfterBlock && hostLog.ioChanges > notices)
                restart();
            for (const auto& channel : out)
                rendered.samples.insert(rendered.samples.end(), channel.begin(), channel.end());
        }
        hostRestart.join();
        EXPECT_EQ(hostLog.timeRequests, kBlocks);
        rendered.latencyNotices = hostLog.ioChanges;
        EXPECT_EQ(hostRestart.restarts(), where == kNone ? 0 : 1);
        EXPECT_FALSE(hostRestart.waitedForTheCaller) << "the restart waited for the block";
        fx->dispatcher(fx, effMainsChanged, 0, 0, nullptr, 0);
        hostLog.atTime = nullptr;
        hostLog.atIoChanged = nullptr;
        close(w);
        return rendered;
    };
    // Samples that differ, bit for bit (all of them when the lengths do).
    auto differing = [](const Rendered& x, const Rendered& y) {
        const std::vector<float>& a = x.samples;
        const std::vector<float>& b = y.samples;
        if (a.size() != b.size())
            return std::max(a.size(), b.size());
        size_t count = 0;
        for (size_t i = 0; i < a.size(); ++i)
            count += std::memcmp(&a[i], &b[i], sizeof(float)) != 0;
        return count;
    };
    for (const char* product : {"Test Host", "Tracktion"}) {
        for (const int32_t level : {kVstProcessLevelRealtime, kVstProcessLevelOffline}) {
            SCOPED_TRACE(std::string(product) + (level == kVstProcessLevelOffline ? ", restart into offline" : ""));
            const Rendered unrestarted = render(product, kNone, false, level);
            const Rendered before = render(product, kBeforeBlock, false, level);
            const Rendered after = render(product, kAfterBlock, false, level);
            // The one latency change, and in real time no other.
            EXPECT_EQ(unrestarted.latencyNotices, 1);
            if (level == kVstProcessLevelRealtime) {
                EXPECT_EQ(before.latencyNotices, 1);
                EXPECT_EQ(after.latencyNotices, 1);
            }
            // The restarts are heard (they reset the graph), so where they come matters.
            EXPECT_GT(differing(before, unrestarted), 0u);
            EXPECT_GT(differing(after, unrestarted), 0u);
            for (bool otherThread : {false, true}) {
                SCOPED_TRACE(otherThread ? "restart on another thread" : "restart on the audio thread");
                const Rendered inTime = render(product, kInTimeRequest, otherThread, level);
                EXPECT_EQ(differing(inTime, before), 0u) << "time request";
                EXPECT_EQ(inTime.latencyNotices, before.latencyNotices) << "time request";
                const Rendered inNotice = render(product, kInLatencyNotice, otherThread, level);
                EXPECT_EQ(differing(inNotice, after), 0u) << "latency notice";
                EXPECT_EQ(inNotice.latencyNotices, after.latencyNotices) << "latency notice";
            }
        }
    }
}

TEST_F(CAudioWrapperTest, OfflineRenderingChoosesTheHostOversamplingMode)
{
    struct Case {
        std::optional<std::string> level;
        double rate;
        int32_t mode;
    };
    const Case cases[] = {
        {std::nullopt, 44100.0, 2}, {std::string("1"), 96000.0, 1}, {std::string("1"), 192000.0, 0},
        {std::string("3"), 44100.0, 3}, {std::string("-1"), 44100.0, 0}, {std::string("2"), 96000.0, 2},
        // A hand-edited file at the ends of the integers: the limits, no overflow.
        {std::string("2147483647"), 44100.0, 3}, {std::string("2147483647"), 192000.0, 3},
        {std::string("-2147483648"), 44100.0, 0}, {std::string("-2147483648"), 192000.0, 0},
        {std::string("0x3"), 96000.0, 3}, {std::string(""), 96000.0, 1}, {std::string("abc"), 96000.0, 1},
    };
    for (const Case& c : cases) {
        setGlobal("oversampling-level", c.level);
        CAudioWrapperVST* w = make();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->getHostOversamplingMode(), 0);
        w->CAudioWrapper::setSampleRate(c.rate);
        w->setHostOffline(true);
        EXPECT_EQ(w->getHostOversamplingMode(), c.mode) << c.rate << " " << c.level.value_or("(none)");
        w->setHostOffline(false);
        EXPECT_EQ(w->getHostOversamplingMode(), 0);
        close(w);
    }
    // The host's process level reaches the wrapper at resume and per block.
    CAudioWrapperVST* w = make();
    ASSERT_NE(w, nullptr);
    hostLog.processLevel = 4;
    w->dispatcher(effMainsChanged, 0, 1, nullptr, 0);
    EXPECT_EQ(w->getHostOversamplingMode(), 2);
    hostLog.processLevel = 2;
    float* none[8] = {};
    w->getAeffect()->processReplacing(w->getAeffect(), none, none, 16);
    EXPECT_EQ(w->getHostOversamplingMode(), 0);
    EXPECT_EQ(hostLog.timeRequests, 0); // no tempo or recording following
    close(w);
}

TEST_F(CAudioWrapperTest, LatencyChangesReachTheHostOnceAndBlocksAreCutAt512)
{
    CAudioWrapperVST* w = make();
    ASSERT_NE(w, nullptr);
    AEffect* fx = w->getAeffect();
    std::vector<float> buffer(1300, 0.0f);
    float* channels[8];
    for (float*& c : channels)
        c = buffer.data();
    // A block before any resume reports the start-up change once.
    fx->processReplacing(fx, channels, channels, 1);
    EXPECT_EQ(hostLog.ioChanges, 1);
    w->dispatcher(effMainsChanged, 0, 1, nullptr, 0);
    fx->processReplacing(fx, channels, channels, 64);
    EXPECT_EQ(hostLog.ioChanges, 1);

    w->onLatencyChanged();
    fx->processReplacing(fx, channels, channels, 64);
    fx->processReplacing(fx, channels, channels, 64);
    EXPECT_EQ(hostLog.ioChanges, 2);

    const double before = w->getAudioEnv()->streamPosition;
    fx->processReplacing(fx, channels, channels, 1300);
    EXPECT_DOUBLE_EQ(w->getAudioEnv()->streamPosition - before, 1300.0 / w->getAudioEnv()->sampleRate);
    fx->processReplacing(fx, channels, channels, 0);
    EXPECT_DOUBLE_EQ(w->getAudioEnv()->streamPosition - before, 1300.0 / w->getAudioEnv()->sampleRate);
    w->dispatcher(effMainsChanged, 0, 0, nullptr, 0);
    close(w);
}

TEST_F(CAudioWrapperTest, GesturesDisplayUpdatesAndAutomationTowardsTheHost)
{
    CAudioWrapperVST* w = make();
    ASSERT_NE(w, nullptr);
    FakeClockScope clock;
    CAudioParam* xgain = w->getParamCollector()->getParam(CString("plugin.modMain.modPelmora.xover-gain"));
    CAudioParam* vgain = w->getParamCollector()->getParam(CString("plugin.modMain.modPelmora.valve-pregain"));
    w->beginParamGesture(xgain, 0, 0);
    fakeNow += CAudioWrapper::kMinGestureMs;
    w->endParamGesture(xgain, 0, 0);
    w->endParamGesture(xgain, 0, 0); // no end without a begin
    w->beginParamGesture(xgain, 0, 1); // element 1 is no host parameter
    w->beginParamGesture(vgain, 0, 1);
    w->beginParamGesture(vgain, 1, 0); // group 1 neither
    EXPECT_EQ(hostLog.beginEdits, (std::vector<int32_t>{3, 5}));
    EXPECT_EQ(hostLog.endEdits, (std::vector<int32_t>{3}));

    // A change made elsewhere (the editor) is automation; the host's own is not.
    setValue(xgain, 0, 1.5, nullptr);
    ASSERT_EQ(hostLog.automation.size(), 1u);
    EXPECT_EQ(hostLog.automation[0].first, 3);
    EXPECT_FLOAT_EQ(hostLog.automation[0].second, w->getAeffect()->getParameter(w->getAeffect(), 3));
    EXPECT_GT(hostLog.automation[0].second, 0.5f);
    w->getAeffect()->setParameter(w->getAeffect(), 3, 0.25f);
    EXPECT_EQ(hostLog.automation.size(), 1u);

    // Registry changes refresh the host's displays unless the wrapper made them.
    const int32_t updates = hostLog.displayUpdates;
    w->getRegistry()->notifyListeners(static_cast<CAudioWrapper*>(w));
    EXPECT_EQ(hostLog.displayUpdates, updates);
    w->getRegistry()->notifyListeners(nullptr);
    EXPECT_EQ(hostLog.displayUpdates, updates + 1);
    w->dispatcher(effSetProgram, 0, 0, nullptr, 0);
    EXPECT_EQ(hostLog.automation.size(), 1u);
    close(w);

    // Before priming nothing reaches the host.
    hostLog = HostLog{};
    auto* unprimed = new CAudioWrapperVST(&testHost);
    ASSERT_EQ(unprimed->CAudioWrapper::init(), nullptr);
    EXPECT_FALSE(unprimed->isReady());
    xgain = unprimed->getParamCollector()->getParam(CString("plugin.modMain.modPelmora.xover-gain"));
    unprimed->beginParamGesture(xgain, 0, 0);
    unprimed->getRegistry()->notifyListeners(nullptr);
    EXPECT_TRUE(hostLog.beginEdits.empty());
    EXPECT_EQ(hostLog.displayUpdates, 0);
    delete unprimed;
}

// A client's edit that is no undo step's gesture (an undo, a program chosen
// in the editor): each host parameter it changes is begun when the host is
// first told of it, once however often it changes, and ended when the
// outermost edit ends; a parameter that an undo step's gesture holds is not
// begun again, and one the edit began that a step then takes up is ended by
// the step; outside an edit nothing is begun.
TEST_F(CAudioWrapperTest, AClientEditBeginsAGestureOfEachParameterItChanges)
{
    CAudioWrapperVST* w = make();
    ASSERT_NE(w, nullptr);
    FakeClockScope clock;
    CAudioParam* xgain = w->getParamCollector()->getParam(CString("plugin.modMain.modPelmora.xover-gain"));
    CAudioParam* vgain = w->getParamCollector()->getParam(CString("plugin.modMain.modPelmora.valve-pregain"));
    w->beginClientEdit();
    w->beginClientEdit();
    setValue(xgain, 0, 1.5, nullptr);
    setValue(xgain, 0, 2.0, nullptr);
    w->endClientEdit();
    EXPECT_EQ(hostLog.gestures, (std::vector<std::string>{"b3", "a3", "a3"}));
    // Element 1 of the valve gain (host parameter 5) in a step's gesture.
    w->beginParamGesture(vgain, 0, 1);
    setValue(vgain, 1, 2.0, nullptr);
    fakeNow += CAudioWrapper::kMinGestureMs;
    w->endClientEdit();
    w->endParamGesture(vgain, 0, 1);
    EXPECT_EQ(hostLog.gestures, (std::vector<std::string>{"b3", "a3", "a3", "b5", "a5", "e3", "e5"}));

    setValue(xgain, 0, 1.0, nullptr);
    EXPECT_EQ(hostLog.gestures.back(), "a3");
    EXPECT_EQ(hostLog.beginEdits.size(), 2u);

    // The edit began the crossover gain, then a step of it began and ended.
    hostLog.gestures.clear();
    w->beginClientEdit();
    setValue(xgain, 0, 1.5, nullptr);
    w->beginParamGesture(xgain, 0, 0);
    setValue(xgain, 0, 2.0, nullptr);
    fakeNow += CAudioWrapper::kMinGestureMs;
    w->endParamGesture(xgain, 0, 0);
    w->endClientEdit();
    EXPECT_EQ(hostLog.gestures, (std::vector<std::string>{"b3", "a3", "a3", "e3"}));
    close(w);
}

// A host that samples touched parameters on a timer (Touch mode) records
// nothing of a gesture whose begin and end fall between two samples, and
// takes the edit back. A client edit (a program chosen, A/B, an undo, a jump
// in the history) and an undo step begun and submitted in one message (a
// reset, a value pasted) are over in one moment: their gestures reach the
// host with the begin and the automates, and the ends follow at the first
// idle at least 100 ms after the begin.
TEST_F(CAudioWrapperTest, AnEditOverInOneMomentEndsItsGesturesAtTheFirstIdle100MsAfterTheBegin)
{
    struct Case {
        const char* name;
        std::function<void(CAudioWrapperVST*, CAudioParam* xgain, CAudioParam* vgain)> edit;
        std::vector<std::string> calls, ends;
    };
    const Case cases[] = {
        {"client edit",
         [](CAudioWrapperVST* w, CAudioParam* xgain, CAudioParam* vgain) {
             w->beginClientEdit();
             setValue(xgain, 0, 1.5, nullptr);
             setValue(vgain, 1, 2.0, nullptr);
             w->endClientEdit();
         },
         {"b3", "a3", "b5", "a5"},
         {"e3", "e5"}},
        {"undo step in one message",
         [](CAudioWrapperVST* w, CAudioParam* xgain, CAudioParam*) {
             w->beginClientEdit();
             w->beginParamGesture(xgain, 0, 0);
             setValue(xgain, 0, 1.5, nullptr);
             w->endParamGesture(xgain, 0, 0);
             w->endClientEdit();
         },
         {"b3", "a3"},
         {"e3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hostLog = HostLog{};
        CAudioWrapperVST* w = make();
        ASSERT_NE(w, nullptr);
        FakeClockScope clock;
        CAudioParam* xgain = w->getParamCollector()->getParam(CString("plugin.modMain.modPelmora.xover-gain"));
        CAudioParam* vgain = w->getParamCollector()->getParam(CString("plugin.modMain.modPelmora.valve-pregain"));
        c.edit(w, xgain, vgain);
        EXPECT_EQ(hostLog.gestures, c.calls);
        for (int64_t step : {0, 50, 49}) {
            idleAfter(step);
            EXPECT_EQ(hostLog.gestures, c.calls) << "after " << step << " ms more";
        }
        // Its time has come, but no idle has been.
        fakeNow += 1;
        EXPECT_EQ(hostLog.gestures, c.calls);
        w->dispatcher(effEditIdle, 0, 0, nullptr, 0);
        std::vector<std::string> all = c.calls;
        all.insert(all.end(), c.ends.begin(), c.ends.end());
        EXPECT_EQ(hostLog.gestures, all);
        idleAfter(1000);
        EXPECT_EQ(hostLog.gestures, all);
        close(w);
    }
}

// A new edit of a parameter whose gesture is held (another program chosen,
// a knob pressed) ends the held gesture before it begins its own: the host
// never has two begins of one parameter outstanding. A knob's own gesture
// stays open while it is held, however long, and ends when it is let go.
TEST_F(CAudioWrapperTest, ANewEditOfAParameterEndsItsHeldGestureFirst)
{
    CAudioWrapperVST* w = make();
    ASSERT_NE(w, nullptr);
    FakeClockScope clock;
    CAudioParam* xgain = w->getParamCollector()->getParam(CString("plugin.modMain.modPelmora.xover-gain"));
    auto clientEdit = [&](double value) {
        w->beginClientEdit();
        setValue(xgain, 0, value, nullptr);
        w->endClientEdit();
    };
    clientEdit(1.5);
    idleAfter(50);
    clientEdit(2.0);
    EXPECT_EQ(hostLog.gestures, (std::vector<std::string>{"b3", "a3", "e3", "b3", "a3"}));
    // Held for 100 ms from the second begin.
    idleAfter(60);
    EXPECT_EQ(hostLog.gestures.size(), 5u);

    // A knob pressed: its undo step's gesture begins in one client message,
    // its changes come in others, and it is let go in a last one.
    hostLog.gestures.clear();
    w->beginClientEdit();
    w->beginParamGesture(xgain, 0, 0);
    setValue(xgain, 0, 1.0, nullptr);
    w->endClientEdit();
    for (int i = 0; i < 5; ++i) {
        idleAfter(100);
        clientEdit(1.1 + 0.1 * i);
    }
    EXPECT_EQ(hostLog.gestures, (std::vector<std::string>{"e3", "b3", "a3", "a3", "a3", "a3", "a3", "a3"}));
    w->beginClientEdit();
    w->endParamGesture(xgain, 0, 0);
    w->endClientEdit();
    EXPECT_EQ(hostLog.gestures.back(), "e3");
    EXPECT_EQ(hostLog.gestures.size(), 9u);
    close(w);
}

// Closing the editor, or the instance, ends every held gesture at once.
TEST_F(CAudioWrapperTest, ClosingTheEditorOrTheInstanceEndsHeldGesturesAtOnce)
{
    for (int32_t opcode : {effEditClose, effClose}) {
        SCOPED_TRACE(opcode);
        hostLog = HostLog{};
        CAudioWrapperVST* w = make();
        ASSERT_NE(w, nullptr);
        FakeClockScope clock;
        CAudioParam* xgain = w->getParamCollector()->getParam(CString("plugin.modMain.modPelmora.xover-gain"));
        w->beginClientEdit();
        setValue(xgain, 0, 1.5, nullptr);
        w->endClientEdit();
        EXPECT_EQ(hostLog.gestures, (std::vector<std::string>{"b3", "a3"}));
        w->dispatcher(opcode, 0, 0, nullptr, 0);
        EXPECT_EQ(hostLog.gestures, (std::vector<std::string>{"b3", "a3", "e3"}));
        if (opcode == effEditClose) {
            idleAfter(1000);
            close(w);
        }
        EXPECT_EQ(hostLog.gestures.size(), 3u);
    }
}

// A host that closes the instance on another thread than the editor's: the
// hidden window whose timer would end the held gesture, made on the
// editor's thread, goes with its timer at that thread's next pump, and
// nothing reaches the host after the close's own end of the gesture.
TEST_F(CAudioWrapperTest, AnInstanceClosedOnAnotherThreadTakesItsHoldWindowAndTimerAlong)
{
    struct Probe : CAudioWrapperVST {
        using CAudioWrapperVST::CAudioWrapperVST;
        PlatformWindow hold() const { return holdWindow; }
    };
    auto* w = new Probe(&testHost);
    ASSERT_EQ(w->init(), nullptr);
    FakeClockScope clock;
    CAudioParam* xgain = w->getParamCollector()->getParam(CString("plugin.modMain.modPelmora.xover-gain"));
    w->beginClientEdit();
    setValue(xgain, 0, 1.5, nullptr);
    w->endClientEdit();
    const PlatformWindow hold = w->hold();
    ASSERT_TRUE(isPlatformWindow(hold)) << "no gesture was held";
    std::thread([w] { close(w); }).join();
    EXPECT_EQ(hostLog.gestures, (std::vector<std::string>{"b3", "a3", "e3"}));
    idleAfter(0);
    EXPECT_FALSE(isPlatformWindow(hold)) << "the hold window outlived its instance";
    // Its timer would have fallen due by now, many times over.
    for (int i = 0; i < 5; ++i)
        idleAfter(1000);
    EXPECT_EQ(hostLog.gestures.size(), 3u);
}

// A host closes the instance on one thread while its call into the
// instance (a resume, waiting in the host's answer to the process-level
// request) is under way on another: the close leaves the release to that
// call, which ends at once and releases the instance on its thread before
// the close has returned. The close reads nothing of the instance after it
// let it go (the address checker's build catches a read of the freed
// instance: the close read its window group after the hand-over).
namespace {

struct CallEndsAtTheHandOver {
    static inline std::mutex lock;
    static inline std::condition_variable changed;
    static inline bool callInside = false, callGoesOn = false, released = false;
    // The hook the close runs once it has left the release to the call.
    static void letTheCallEnd()
    {
        std::unique_lock<std::mutex> hold(lock);
        callGoesOn = true;
        changed.notify_all();
        changed.wait(hold, [] { return released; });
    }
};

} // namespace

TEST_F(CAudioWrapperTest, ACloseLeavesTheReleaseToACallUnderWayAndReadsNothingAfterIt)
{
    using Step = CallEndsAtTheHandOver;
    CAudioWrapperVST* w = make();
    ASSERT_NE(w, nullptr);
    AEffect* fx = w->getAeffect();
    Step::callInside = Step::callGoesOn = Step::released = false;
    hostLog.atProcessLevel = [] {
        std::unique_lock<std::mutex> hold(Step::lock);
        Step::callInside = true;
        Step::changed.notify_all();
        Step::changed.wait(hold, [] { return Step::callGoesOn; });
    };
    std::thread call([fx] {
        fx->dispatcher(fx, effMainsChanged, 0, 1, nullptr, 0);
        std::lock_guard<std::mutex> hold(Step::lock);
        Step::released = true;
        Step::changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> hold(Step::lock);
        Step::changed.wait(hold, [] { return Step::callInside; });
    }
    AudioEffect::afterReleaseLeft.store(&Step::letTheCallEnd);
    fx->dispatcher(fx, effClose, 0, 0, nullptr, 0);
    AudioEffect::afterReleaseLeft.store(nullptr);
    call.join();
    EXPECT_TRUE(Step::callGoesOn) << "the close did not leave the release to the call";
}

TEST_F(CAudioWrapperTest, ShortChunksAreEmptyAndTheEditorKeepsItsRectangle)
{
    CAudioWrapperVST* w = make();
    ASSERT_NE(w, nullptr);
    CByteBlock before;
    ASSERT_EQ(w->CAudioWrapper::getChunk(before, false, true), nullptr);
    const uint8_t junk[16] = {1, 2, 3};
    for (int32_t size : {0, 1, 16})
        EXPECT_EQ(w->CAudioWrapper::setChunk(junk, size, false, true), nullptr) << size;
    // So is a host's empty chunk, with or without a pointer.
    EXPECT_EQ(w->dispatcher(effSetChunk, 0, 0, nullptr, 0), 1);
    EXPECT_EQ(w->dispatcher(effSetChunk, 1, 0, const_cast<uint8_t*>(junk), 0), 1);
    CByteBlock after;
    ASSERT_EQ(w->CAudioWrapper::getChunk(after, false, true), nullptr);
    ASSERT_EQ(after.getSize(), before.getSize());
    EXPECT_EQ(std::memcmp(after.getData(), before.getData(), (size_t)after.getSize()), 0);

    // Program names exist for the programs alone.
    char name[kVstMaxProgNameLen] = "x";
    EXPECT_TRUE(w->getProgramNameIndexed(0, 14, name));
    EXPECT_STREQ(name, "Smooth Inflation");
    for (int32_t index : {15, -1}) {
        EXPECT_FALSE(w->getProgramNameIndexed(0, index, name)) << index;
        EXPECT_STREQ(name, "") << index;
    }

    ERect* rect = nullptr;
    ASSERT_EQ(w->dispatcher(effEditGetRect, 0, 0, &rect, 0), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->top, 0);
    EXPECT_EQ(rect->left, 0);
    EXPECT_EQ(rect->right, 768);
    EXPECT_EQ(rect->bottom, 338);
    w->sizeWindow(900, 400);
    EXPECT_EQ(rect->right, 900);
    EXPECT_EQ(rect->bottom, 400);
    w->dispatcher(effEditIdle, 0, 0, nullptr, 0);
    EXPECT_EQ(w->dispatcher(effVendorSpecific, vstFourCC("stCa"), vstFourCC("Whee"), nullptr, 0.0f), 0);
    close(w);
}

TEST_F(CAudioWrapperTest, AThreadsChunkIsFreedWhenItAsksAgainEndsOrTheInstanceCloses)
{
    // A thread holds one chunk per instance it asked: asking again replaces
    // it, and it is freed when the thread ends or the instance closes,
    // whichever comes first.
    auto ask = [](CAudioWrapperVST* w, int32_t isPreset) {
        void* data = nullptr;
        return w->dispatcher(effGetChunk, isPreset, 0, &data, 0) > 0 && data;
    };
    const int32_t before = CAudioWrapperVST::getHandedChunkCount();
    CAudioWrapperVST* a = make();
    CAudioWrapperVST* b = make();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(ask(a, 0));
    EXPECT_TRUE(ask(a, 1));
    EXPECT_EQ(CAudioWrapperVST::getHandedChunkCount(), before + 1);

    std::vector<std::thread> ended;
    for (int32_t t = 0; t < 6; ++t)
        ended.emplace_back([&] {
            EXPECT_TRUE(ask(a, 0));
            EXPECT_TRUE(ask(b, 1));
            EXPECT_TRUE(ask(a, 1));
        });
    for (auto& t : ended)
        t.join();
    EXPECT_EQ(CAudioWrapperVST::getHandedChunkCount(), before + 1);

    // A thread that outlives an instance it asked.
    std::atomic<int32_t> step{0};
    std::thread holder([&] {
        EXPECT_TRUE(ask(a, 0));
        EXPECT_TRUE(ask(b, 0));
        step.store(1);
        while (step.load() != 2)
            std::this_thread::yield();
    });
    while (step.load() != 1)
        std::this_thread::yield();
    EXPECT_EQ(CAudioWrapperVST::getHandedChunkCount(), before + 3);
    close(a);
    EXPECT_EQ(CAudioWrapperVST::getHandedChunkCount(), before + 1);
    step.store(2);
    holder.join();
    EXPECT_EQ(CAudioWrapperVST::getHandedChunkCount(), before);
    EXPECT_TRUE(ask(b, 1));
    close(b);
    EXPECT_EQ(CAudioWrapperVST::getHandedChunkCount(), before);
}

TEST_F(CAudioWrapperTest, SharedSettingsFollowEveryInstanceWithoutEcho)
{
    // Two instances tie their crossover gain to one global item.
    CAudioWrapperVST* a = make();
    CAudioWrapperVST* b = make();
    ASSERT_TRUE(a && b);
    const CString item("test-shared-gain");
    const CString name("plugin.modMain.modPelmora.xover-gain");
    for (CAudioWrapperVST* w : {a, b})
        w->bindGlobalParam(w->addBridge(), w->getParamCollector(), name, &globalData, item);
    CAudioParam* pa = a->getParamCollector()->getParam(name);
    CAudioParam* pb = b->getParamCollector()->getParam(name);
    CByteBlock stored;
    globalData.getData(item, stored, kAppDataString, false);
    EXPECT_EQ(stored.getSize(), 0); // nothing written until a change

    setValue(pa, 0, 2.0, nullptr); // linear gain, shown as 6.0 dB
    EXPECT_EQ(readAppDataString(globalData, item, CString()).toUtf8(), "6.0");
    // The other instance takes the text; the changing one keeps its value.
    const double fromText = std::pow(10.0, 6.0 / 20.0);
    EXPECT_NEAR(*pb->values.getElement(0, 0), fromText, 1e-12);
    EXPECT_EQ(*pa->values.getElement(0, 0), 2.0);
    // A text that does not parse leaves the parameters alone.
    setGlobal("test-shared-gain", std::string("lots"));
    EXPECT_EQ(*pa->values.getElement(0, 0), 2.0);
    EXPECT_NEAR(*pb->values.getElement(0, 0), fromText, 1e-12);
    // A new instance starts from the stored item.
    setGlobal("test-shared-gain", std::string("-5.5"));
    EXPECT_NEAR(*pa->values.getElement(0, 0), std::pow(10.0, -5.5 / 20.0), 1e-12);
    CAudioWrapperVST* c = make();
    ASSERT_NE(c, nullptr);
    c->bindGlobalParam(c->addBridge(), c->getParamCollector(), name, &globalData, item);
    EXPECT_NEAR(*c->getParamCollector()->getParam(name)->values.getElement(0, 0), std::pow(10.0, -5.5 / 20.0),
                1e-12);
    for (CAudioWrapperVST* w : {a, b, c})
        close(w);
    setGlobal("test-shared-gain", std::nullopt);
}

TEST_F(CAudioWrapperTest, SharedSettingChangesOnTheAudioThreadTakeNoMemory)
{
    // A host automating a parameter tied to a global item on its audio
    // thread: the change reaches the item through the store's queue, and
    // once warm the tie adds no memory taken or given back to what the same
    // changes cost the parameter without it.
    CAudioWrapperVST* a = make();
    ASSERT_NE(a, nullptr);
    const CString item("test-shared-gain-rt");
    const CString name("plugin.modMain.modPelmora.xover-gain");
    CAudioParam* pa = a->getParamCollector()->getParam(name);
    // Between the user-interface thread's pumps (a few per second), a few
    // changes: the store's recycled requests carry them.
    auto changesOnAnotherThread = [pa] {
        int64_t taken = -1;
        std::thread warm([&] {
            for (int i = 0; i < 4; ++i)
                setValue(pa, 0, 1.0 + 0.25 * i, nullptr);
        });
        warm.join();
        pumpPlatformMessages();
        std::thread audio([&] {
            tmbtest::AllocationCounter counter;
            for (int i = 0; i < 6; ++i)
                setValue(pa, 0, 2.25 + 0.125 * i, nullptr);
            taken = counter.allocations() + counter.frees();
        });
        audio.join();
        return taken;
    };
    const int64_t untied = changesOnAnotherThread();
    a->bindGlobalParam(a->addBridge(), a->getParamCollector(), name, &globalData, item);
    EXPECT_LE(changesOnAnotherThread(), untied);
    pumpPlatformMessages();
    // The last change is what the item holds: 2.875 is 9.2 dB.
    EXPECT_EQ(readAppDataString(globalData, item, CString()).toUtf8(), "9.2");
    close(a);
    setGlobal("test-shared-gain-rt", std::nullopt);
}

TEST_F(CAudioWrapperTest, SteadyBlocksTakeNoMemory)
{
    // Blocks of any size up to the announced one, float and double, cut
    // into sub-blocks and converted, take and give back nothing once warm.
    CAudioWrapperVST* w = make();
    ASSERT_NE(w, nullptr);
    AEffect* fx = w->getAeffect();
    w->dispatcher(effSetBlockSize, 0, 2048, nullptr, 0);
    w->dispatcher(effMainsChanged, 0, 1, nullptr, 0);
    std::vector<std::vector<float>> f(8, std::vector<float>(2048, 0.1f));
    std::vector<std::vector<double>> d(8, std::vector<double>(2048, 0.1));
    float* fp[8];
    double* dp[8];
    for (int32_t c = 0; c < 8; ++c) {
        fp[c] = f[(size_t)c].data();
        dp[c] = d[(size_t)c].data();
    }
    const int32_t sizes[] = {512, 1300, 1, 2048, 77};
    int64_t allocations = 0, frees = 0;
    for (int32_t round = 0; round < 80; ++round) {
        for (int32_t size : sizes) {
            tmbtest::AllocationCounter counter;
            fx->processReplacing(fx, fp, fp, size);
            fx->processDoubleReplacing(fx, dp, dp, size);
            if (round >= 16) {
                allocations += counter.allocations();
                frees += counter.frees();
            }
        }
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(frees, 0);
    w->dispatcher(effMainsChanged, 0, 0, nullptr, 0);
    close(w);
}

TEST_F(CAudioWrapperTest, AHostToldOfALatencyChangeReadsTheNewLatency)
{
    // Linear-phase oversampling switched on and off while processing runs:
    // a host that reads the initial delay when told the configuration
    // changed, without suspending, reads what the graph now delays by (502
    // samples at every rate of the shipped latency table, and below it).
    for (float rate : {32000.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
        SCOPED_TRACE(rate);
        hostLog = HostLog{};
        CAudioWrapperVST* w = make();
        ASSERT_NE(w, nullptr);
        AEffect* fx = w->getAeffect();
        w->dispatcher(effSetSampleRate, 0, 0, nullptr, rate);
        w->dispatcher(effSetBlockSize, 0, 256, nullptr, 0);
        w->dispatcher(effMainsChanged, 0, 1, nullptr, 0);
        std::vector<float> buffer(256, 0.0f);
        float* channels[8];
        for (float*& c : channels)
            c = buffer.data();
        auto blocks = [&](int32_t count) {
            for (int32_t i = 0; i < count; ++i)
                fx->processReplacing(fx, channels, channels, 256);
        };
        blocks(4);
        EXPECT_EQ(fx->initialDelay, 0);
        CAudioParam* linear = w->getParamCollector()->getParam(CString("plugin.modMain.lp-oversampling-enable"));
        setValue(linear, 0, 1.0, nullptr);
        blocks(4);
        EXPECT_EQ(hostLog.delaysAtIoChange, std::vector<int32_t>{502});
        setValue(linear, 0, 0.0, nullptr);
        blocks(4);
        EXPECT_EQ(hostLog.delaysAtIoChange, (std::vector<int32_t>{502, 0}));
        w->dispatcher(effMainsChanged, 0, 0, nullptr, 0);
        close(w);
    }
}

TEST_F(CAudioWrapperTest, RendersOfTheSameSessionAreIdenticalBitForBit)
{
    // Fresh instances in one process, with anti-denormal noise on and off
    // and the higher band muted (the mute makes noise of its own), render
    // the same input to the same samples: every noise generator is seeded
    // the same way in every instance.
    constexpr int32_t kFrames = 512;
    constexpr int32_t kMuteHigh = 17;
    std::vector<std::vector<double>> input(8, std::vector<double>(kFrames));
    uint32_t state = 12345;
    for (auto& channel : input)
        for (double& v : channel) {
            state = state * 1664525u + 1013904223u;
            v = ((double)(state >> 8) / 16777216.0 - 0.5) * 0.8;
        }
    auto renderSession = [&](bool noise) {
        // The noise is a shared setting, which a new instance takes up.
        setGlobal("denorm-enable", noise ? "1" : "0");
        CAudioWrapperVST* w = make();
        EXPECT_NE(w, nullptr);
        if (!w)
            return std::vector<double>();
        AEffect* fx = w->getAeffect();
        EXPECT_EQ(*w->getParamCollector()->getParam(CString("plugin.modMain.denorm-enable"))->getElementValues(0, 0),
                  noise ? 1.0 : 0.0);
        fx->setParameter(fx, kMuteHigh, 1.0f);
        w->dispatcher(effSetProcessPrecision, 0, kVstProcessPrecision64, nullptr, 0);
        w->dispatcher(effSetBlockSize, 0, kFrames, nullptr, 0);
        w->dispatcher(effMainsChanged, 0, 1, nullptr, 0);
        std::vector<double> rendered;
        std::vector<std::vector<double>> out(8, std::vector<double>(kFrames));
        double* in[8];
        double* op[8];
        for (int32_t c = 0; c < 8; ++c) {
            in[c] = input[(size_t)c].data();
            op[c] = out[(size_t)c].data();
        }
        for (int32_t block = 0; block < 24; ++block) {
            // The band is unmuted half way, so that both of the mute's
            // cross-fades are heard.
            if (block == 12)
                fx->setParameter(fx, kMuteHigh, 0.0f);
            fx->processDoubleReplacing(fx, in, op, kFrames);
            for (const auto& channel : out)
                rendered.insert(rendered.end(), channel.begin(), channel.end());
        }
        w->dispatcher(effMainsChanged, 0, 0, nullptr, 0);
        close(w);
        return rendered;
    };
    for (bool noise : {true, false}) {
        SCOPED_TRACE(noise ? "noise on" : "noise off");
        const std::vector<double> first = renderSession(noise);
        const std::vector<double> second = renderSession(noise);
        ASSERT_EQ(first.size(), second.size());
        size_t differing = 0;
        for (size_t i = 0; i < first.size(); ++i)
            differing += std::memcmp(&first[i], &second[i], sizeof(double)) != 0;
        EXPECT_EQ(differing, 0u);
    }
    setGlobal("denorm-enable", std::nullopt);
}
