/*
 * Runs the real start and shut-down of the application and checks the process-wide state they
 * leave: window classes, factory tables, the resource map, the shared root and the log. One local
 * store serves the whole suite, while each test lends the module its own log sink and error stream
 * and takes them back after the shut-down. Some tests go through ensureAppInit and releaseAppInit,
 * others call AppInit directly to get the error object itself. As all this state is global, each
 * test has to end with everything released, or the next would start on its leftovers.
 */
#include "Core/AppInit.h"

#include "Core/CApplication.h"
#include "Core/CByteBlock.h"
#include "Core/CErrorWindow.h"
#include "Core/CLocalData.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CObject.h"
#include "Core/CResourceMap.h"
#include "Core/CTimer.h"
#include "Platform/MessageQueue.h"
#include "UI/CFileDialog.h"
#include "UI/CWindowClass.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace tmb;

namespace {

using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

class CaptureLog : public CLogSink {
public:
    void writeLine(const CString& line) override { lines.push_back(line.toUtf8()); }
    // Swapping empties the member, so each check sees just the lines written since the last take.
    Lines take()
    {
        Lines out;
        out.swap(lines);
        return out;
    }
    Lines lines;
};

// Uses the error up: its lines are copied out and the object destroyed, so the caller must not
// touch it afterwards. Null gives an empty list.
Lines takeLines(CError* e)
{
    Lines out;
    for (int32_t i = 0; e && i < e->getLineCount(); ++i)
        out.push_back(e->getLine(i).toUtf8());
    if (e)
        e->destroyAndDelete();
    return out;
}

// Asks the platform rather than the module: a window of the class can be created only if somebody
// registered it. The probe window is destroyed at once.
bool isClassRegistered(const char* name)
{
    PlatformWindow w = createPlatformWindowOfClass(name, nullptr);
    if (!w)
        return false;
    destroyPlatformWindow(w);
    return true;
}

// These must match the registered names exactly. A mistyped one would fail after a start, yet pass
// unnoticed where a class is expected to be gone.
const char* const kTimerClass = "Tembric Pelmora vst Timer";
const char* const kWindowClass = "Tembric Pelmora UIWindow";
const char* const kBridgeClass = "Tembric Pelmora Bridge";
const char* const kFileDialogClass = "Tembric Pelmora vst FileDialog";

// A compressed "dstr" section holding one stream string: how an item file of
// the application-data stores looks.
std::string itemFile(const char* text)
{
    // Built in two layers: the string is first written as a stream of its own, then that stream is
    // compressed into a section of the outer buffer.
    CMemoryWriteBuffer payload;
    EXPECT_EQ(payload.writeString(CString(text)), nullptr);
    CByteBlock inner;
    payload.takeData(inner, false);
    CMemoryWriteBuffer buffer;
    EXPECT_EQ(buffer.writeCompressedData(inner, kAppDataString), nullptr);
    CByteBlock block;
    buffer.takeData(block, false);
    // The size is passed along because compressed data may hold zero bytes, which would cut a
    // plain C string short.
    return std::string(reinterpret_cast<const char*>(block.getData()), (size_t)block.getSize());
}

// The starts read the user-interface scale from a local store of the suite's
// own, whose user folder is a temporary folder where a damaged "ui-scale"
// waits (the module's local store keeps whatever folders it found first).
class AppInitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/tmb-appinit-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        saveEnv("XDG_CONFIG_HOME", savedHome);
        saveEnv("XDG_CONFIG_DIRS", savedDirs);
        ::setenv("XDG_CONFIG_HOME", (folder + "/user").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (folder + "/common").c_str(), 1);
        fs::create_directories(folder + "/user/Tembric/Audio Plug-Ins/Pelmora");
        std::ofstream(folder + "/user/Tembric/Audio Plug-Ins/Pelmora/ui-scale", std::ios::binary)
            << itemFile("1.25x");
        // Created last, once the variables point to the temporary folder and the item file is in
        // place.
        store = new CLocalData();
    }
    static void TearDownTestSuite()
    {
        delete store;
        store = nullptr;
        // With an error code remove_all reports a failure instead of throwing out of the teardown.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        restoreEnv("XDG_CONFIG_HOME", savedHome);
        restoreEnv("XDG_CONFIG_DIRS", savedDirs);
    }
    static void saveEnv(const char* name, std::optional<std::string>& saved)
    {
        const char* value = std::getenv(name);
        // Copied, since a later setenv may invalidate getenv's pointer. An unset variable stays
        // distinct from an empty one, so it can be unset again.
        saved = value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restoreEnv(const char* name, const std::optional<std::string>& saved)
    {
        if (saved)
            ::setenv(name, saved->c_str(), 1);
        else
            ::unsetenv(name);
    }

    void SetUp() override
    {
        // Leftovers of other suites: their tables and shared roots.
        if (isApplicationTablesRegistered())
            releaseApplicationTables();
        // A root left by another suite is set aside, not released: the start finds none, and
        // TearDown puts the old one back.
        savedShared = sharedRootObject;
        sharedRootObject = nullptr;
        setLogSink(&log);
        setUIScaleStore(store);
        std::FILE* sink = std::fopen("/dev/null", "w");
        ASSERT_NE(sink, nullptr);
        errorStream = sink;
        setErrorWindowStream(sink);
    }
    void TearDown() override
    {
        // The shut-down comes first, while log, store and stream are still attached. AppDone
        // covers the tests that called AppInit directly; after a completed release it does nothing
        // more.
        releaseAppInit();
        AppDone();
        setProcessorCheck(nullptr);
        setUIScaleStore(nullptr);
        // The error window lets go of the stream before it is closed.
        setErrorWindowStream(nullptr);
        std::fclose(errorStream);
        setLogSink(nullptr);
        sharedRootObject = savedShared;
    }

    static std::string folder;
    static CLocalData* store;
    static std::optional<std::string> savedHome;
    static std::optional<std::string> savedDirs;
    CaptureLog log;
    CObject* savedShared = nullptr;
    std::FILE* errorStream = nullptr;
};

std::string AppInitTest::folder;
CLocalData* AppInitTest::store = nullptr;
std::optional<std::string> AppInitTest::savedHome;
std::optional<std::string> AppInitTest::savedDirs;

} // namespace

TEST_F(AppInitTest, StartsAndStopsInOrder)
{
    // A value the start has to overwrite, so the 1.0 below cannot be left from an earlier test.
    UIScale = 0.0;
    ASSERT_TRUE(ensureAppInit());
    // The damaged stored scale was read (and kept as it is) but counts as 1.0.
    EXPECT_EQ(UIScale, 1.0);
    CByteBlock stored;
    store->getData(CString("ui-scale"), stored, kAppDataString, false);
    EXPECT_GT(stored.getSize(), 0);

    EXPECT_EQ(log.take(), (Lines{"Initializing application..."}));
    ASSERT_NE(applicationObject, nullptr);
    ASSERT_NE(sharedRootObject, nullptr);
    EXPECT_TRUE(isApplicationTablesRegistered());
    CResourceData data;
    EXPECT_TRUE(resourceMap.find(CString("SharedData.xml"), data));
    for (const char* name : {kTimerClass, kWindowClass, kBridgeClass, kFileDialogClass})
        EXPECT_TRUE(isClassRegistered(name)) << name;
    // These flags tell whether this module registered the class itself, which the platform probe
    // above cannot show.
    EXPECT_TRUE(timerClass.isRegistered());
    EXPECT_TRUE(editorWindowClass.isWindowClassRegistered());
    EXPECT_TRUE(fileDialog.isRegistered());

    // Later callers get the same start.
    CApplication* app = applicationObject;
    EXPECT_TRUE(ensureAppInit());
    EXPECT_EQ(applicationObject, app);
    EXPECT_TRUE(log.take().empty());

    // One release ends the start although ensureAppInit was called twice: the calls are not
    // counted.
    releaseAppInit();
    EXPECT_EQ(log.take(), (Lines{"Finalizing application..."}));
    EXPECT_EQ(applicationObject, nullptr);
    EXPECT_EQ(sharedRootObject, nullptr);
    EXPECT_FALSE(isApplicationTablesRegistered());
    EXPECT_FALSE(resourceMap.find(CString("SharedData.xml"), data));
    for (const char* name : {kTimerClass, kWindowClass, kBridgeClass, kFileDialogClass})
        EXPECT_FALSE(isClassRegistered(name)) << name;

    // A second release finalises nothing; a new start works.
    releaseAppInit();
    AppDone();
    EXPECT_TRUE(log.take().empty());
    ASSERT_TRUE(ensureAppInit());
    EXPECT_NE(sharedRootObject, nullptr);
}

TEST_F(AppInitTest, SharedDataLoadsAndThePluginTemplateInstantiates)
{
    ASSERT_TRUE(ensureAppInit());
    EXPECT_EQ(log.take(), (Lines{"Initializing application..."})); // no load error logged

    // Entries of the same name are told apart by a "#" suffix: "#10" gives version 1.0, the bare
    // name version 1.10.
    CObject* oldest = sharedRootObject->findObject(CString("whatsnew#10"));
    ASSERT_NE(oldest, nullptr);
    EXPECT_EQ(oldest->getFullName().toUtf8(), "whatsnew#10");
    EXPECT_EQ(oldest->getAttrString(CString("version")).toUtf8(), "1.0");
    CObject* newest = sharedRootObject->findObject(CString("whatsnew"));
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(newest->getAttrString(CString("version")).toUtf8(), "1.10");
    CObject* project = sharedRootObject->findObject(CString("project"));
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(project->getAttrString(CString("plugin-code")).toUtf8(), "TbPm");
    EXPECT_EQ(project->getAttrInt(CString("window-width")), 768);

    CObject* root = nullptr;
    ASSERT_EQ(applicationObject->initRootObject(&root, emptyString), nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_NE(root->notifyServer, nullptr);
    // Overrides are handed to createChild with the template; reading "sidechain" back from the
    // plugin shows that they reached the new object.
    CAttrValueMap overrides;
    overrides.at(CString("sidechain")).setString(CString("true"));
    CObject* plugin = nullptr;
    CError* err = root->createChild(&plugin, CString("plugin"), CString("plugin"), true, &overrides, nullptr);
    // The streamed part is evaluated only when the assertion fails, so the empty list of a null
    // error is never indexed.
    ASSERT_EQ(err, nullptr) << takeLines(err)[0];
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->getAttrString(CString("sidechain")).toUtf8(), "true");
    CObject* appdata = plugin->findChild(CString("appdata"));
    ASSERT_NE(appdata, nullptr);
    EXPECT_EQ(appdata->getFullName().toUtf8(), "plugin.appdata");
    EXPECT_NE(plugin->findChild(CString("audio-env")), nullptr);
    EXPECT_NE(plugin->findChild(CString("param-collector")), nullptr);
    CObject::release(root);
}

TEST_F(AppInitTest, ADuplicateFactoryRowRefusesTheStart)
{
    // The third row repeats the name of the first, and the null row ends the table.
    const ObjectFactoryEntry table[] = {
        {"core:object", &CObject::create, &CObject::registerAttrs},
        {"core:timer", &CTimer::create, &CTimer::registerAttrs},
        {"core:object", &CObject::create, &CObject::registerAttrs},
        {nullptr, nullptr, nullptr},
    };
    EXPECT_EQ(takeLines(AppInit(table)),
              (Lines{"Creator for 'core:object' has already been registered.", "/libtmb/Sources/Core/CObject( 1930 )",
                     "/libtmb/Sources/Core/CApplication( 57 )"}));
    // The failed start finalises itself, which leaves only the timer class for AppDone to remove.
    EXPECT_EQ(log.take(), (Lines{"Initializing application...", "Finalizing application..."}));
    EXPECT_EQ(applicationObject, nullptr);
    EXPECT_EQ(sharedRootObject, nullptr); // never created
    EXPECT_TRUE(isClassRegistered(kTimerClass)); // stays until the shut-down

    AppDone();
    EXPECT_TRUE(log.take().empty()); // nothing left to finalise
    EXPECT_FALSE(isClassRegistered(kTimerClass));
}

TEST_F(AppInitTest, ARefusedStartIsShownAndStaysRefused)
{
    setProcessorCheck([] { return false; });
    EXPECT_EQ(takeLines(AppInit()),
              (Lines{"SSE2 instruction set is required, but is not available on this computer.",
                     "/libtmb/Sources/Core/Application( 86 )"}));
    EXPECT_EQ(applicationObject, nullptr);
    // Not even the timer class is there and nothing was logged, so the processor check comes
    // before both, unlike the refusal over a duplicate row.
    for (const char* name : {kTimerClass, kWindowClass, kBridgeClass, kFileDialogClass})
        EXPECT_FALSE(isClassRegistered(name)) << name;
    EXPECT_TRUE(log.take().empty());

    // Here the error goes to the error window and the caller gets only false.
    EXPECT_FALSE(ensureAppInit());
    // The error window logged the error.
    EXPECT_EQ(log.take(), (Lines{"SSE2 instruction set is required, but is not available on this computer.",
                                 "/libtmb/Sources/Core/Application( 86 )"}));
    // With the check back to normal a new try would succeed, so the next false can only come from
    // the remembered refusal.
    setProcessorCheck(nullptr);
    EXPECT_FALSE(ensureAppInit()); // no second try until the release
    releaseAppInit();
    EXPECT_TRUE(ensureAppInit());
}

TEST_F(AppInitTest, ClassesOfAnotherCopyAreAcceptedAndLeftAlone)
{
    // Registered by the test itself, these two names are already taken when the start comes to
    // them; the bridge and timer classes stay free.
    ASSERT_EQ(registerPlatformWindowClass(kWindowClass, &defaultPlatformWindowProc), 0);
    ASSERT_EQ(registerPlatformWindowClass(kFileDialogClass, &defaultPlatformWindowProc), 0);
    ASSERT_TRUE(ensureAppInit());
    // The start succeeds without owning the taken classes. One object looks after both the window
    // and the bridge class, but keeps a separate flag for each.
    EXPECT_FALSE(editorWindowClass.isWindowClassRegistered());
    EXPECT_TRUE(editorWindowClass.isBridgeClassRegistered());
    EXPECT_FALSE(fileDialog.isRegistered());
    releaseAppInit();
    EXPECT_TRUE(isClassRegistered(kWindowClass));
    EXPECT_TRUE(isClassRegistered(kFileDialogClass));
    EXPECT_FALSE(isClassRegistered(kBridgeClass));
    // Zero means success: the classes outlived the release and were still the test's to remove,
    // which also frees the names for later starts.
    EXPECT_EQ(unregisterPlatformWindowClass(kWindowClass), 0);
    EXPECT_EQ(unregisterPlatformWindowClass(kFileDialogClass), 0);
}
