#include "Core/CSharedAttribute.h"

#include "Core/CGlobalData.h"
#include "Core/CLocalData.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CSystem.h"
#include "Core/ObjectTestSupport.h"
#include "Platform/MessageQueue.h"
#include "UI/CStdEventBridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace tmb;
using namespace tmb::objtest;
namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

const ObjectFactoryEntry kSharedAttrTable[] = {
    {"core:object", &CObject::create, &CObject::registerAttrs},
    {"core:shared-attribute", &CSharedAttribute::create, &CSharedAttribute::registerAttrs},
    {"test:rec", &createObjectOf<CRec>, &CRec::registerAttrs},
    {"ui:ui-event-bridge", &CStdEventBridge::create, &CObject::registerAttrs},
    {nullptr, nullptr, nullptr},
};

std::optional<std::string> saveEnv(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void restoreEnv(const char* name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

// The module's two stores compute their folders once per process, at their
// first use: the suite points the environment at a temporary folder before
// that, and every test uses item names of its own, so that no test sees
// another's items in memory.
class SharedAttributeTest : public ::testing::Test {
protected:
    static inline std::string folder;
    static inline std::optional<std::string> savedHome;
    static inline std::optional<std::string> savedDirs;
    static inline CString savedModuleFolder;

    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/tmb-sharedattr-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        savedHome = saveEnv("XDG_CONFIG_HOME");
        savedDirs = saveEnv("XDG_CONFIG_DIRS");
        ::setenv("XDG_CONFIG_HOME", (folder + "/user").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (folder + "/common").c_str(), 1);
        savedModuleFolder = moduleFolder;
        moduleFolder = CString::fromUtf8(folder + "/module/");
        // Earlier tests may have used the store (an instance's registries
        // read it): look the folders up again under these settings.
        localData.forgetPaths();
    }
    static void TearDownTestSuite()
    {
        moduleFolder = savedModuleFolder;
        restoreEnv("XDG_CONFIG_HOME", savedHome);
        restoreEnv("XDG_CONFIG_DIRS", savedDirs);
        localData.forgetPaths();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    void SetUp() override
    {
        setLogSink(&log);
        if (isApplicationTablesRegistered())
            releaseApplicationTables();
        ASSERT_EQ(registerApplicationTables(nullptr, kSharedAttrTable), nullptr);
        log.take();
        events.clear();
        failSetter.clear();
        savedSharedRoot = sharedRootObject;
        shared = new CObject();
        shared->resetLinks();
        sharedRootObject = shared;
        pumpPlatformMessages();
    }
    void TearDown() override
    {
        for (CObject* r : roots)
            CObject::release(r);
        roots.clear();
        pumpPlatformMessages();
        sharedRootObject = savedSharedRoot;
        CObject::release(shared);
        failSetter.clear();
        releaseApplicationTables();
        setLogSink(nullptr);
    }

    // An editor-like tree: root (notify server) > "ui" (event bridge of this
    // thread) > "local-data", "global-data".
    CObject* makeEditor()
    {
        CObject* r = new CObject();
        r->resetLinks();
        r->setNotifyServer(new CNotifyServer());
        roots.push_back(r);
        CObject* ui = make(r, "ui:ui-event-bridge", "ui");
        make(ui, "core:object", "local-data");
        make(ui, "core:object", "global-data");
        return ui;
    }

    // A child through the factory and the phases of a document load: the
    // attributes stored first (setters queued), then init, initLate,
    // initChilds.
    CObject* make(CObject* parent, const char* type, const char* name,
                  std::initializer_list<std::pair<const char*, const char*>> attributes = {})
    {
        CAttrValueMap map;
        for (const auto& [key, value] : attributes)
            map.at(CString(key)).setString(CString(value));
        CObject* child = nullptr;
        CError* err = parent->createChild(&child, CString(type), CString(name), false, nullptr, &map);
        EXPECT_EQ(err, nullptr) << (err ? linesOf(err)[0] : "");
        if (err)
            err->destroyAndDelete();
        return child;
    }

    // The shared attribute of the editor document for "ui-color-scheme".
    CSharedAttribute* colorScheme(CObject* ui, const char* item)
    {
        return dynamic_cast<CSharedAttribute*>(make(ui->findChild(CString("local-data")), "core:shared-attribute",
                                                    item,
                                                    {{"attribute", "palette-name"},
                                                     {"data-name", ""},
                                                     {"def-value", "Military"},
                                                     {"is-global", "false"},
                                                     {"palette-name", ""}}));
    }

    // A view that follows an attribute through a live link in its "color".
    CRec* follower(CObject* ui, const char* sourcePath)
    {
        CRec* view = dynamic_cast<CRec*>(make(ui, "test:rec", "view"));
        std::string link = std::string("{*/") + sourcePath + "}";
        EXPECT_EQ(view->setAttr(CString("color"), CString::fromUtf8(link), true), nullptr);
        return view;
    }

    static std::string localFile(const std::string& item)
    {
        return folder + "/user/Tembric/Audio Plug-Ins/Pelmora/" + item;
    }

    static std::string attr(CObject* object, const char* name) { return text(object->getAttrString(CString(name))); }

    LogLines log;
    CObject* savedSharedRoot = nullptr;
    CObject* shared = nullptr;
    std::vector<CObject*> roots;
};

TEST_F(SharedAttributeTest, TwoTreesFollowOneStoreAfterThePump)
{
    CObject* ui1 = makeEditor();
    CObject* ui2 = makeEditor();
    CSharedAttribute* sa1 = colorScheme(ui1, "ui-color-scheme");
    CSharedAttribute* sa2 = colorScheme(ui2, "ui-color-scheme");
    ASSERT_TRUE(sa1 && sa2);
    CRec* view1 = follower(ui1, "ui.local-data.ui-color-scheme palette-name");
    CRec* view2 = follower(ui2, "ui.local-data.ui-color-scheme palette-name");

    // The item is absent: the default, and the data name is the object's name.
    EXPECT_EQ(sa1->store, static_cast<CApplicationData*>(&localData));
    EXPECT_EQ(text(sa1->dataName), "ui-color-scheme");
    EXPECT_EQ(attr(sa1, "palette-name"), "Military");
    EXPECT_EQ(attr(sa2, "palette-name"), "Military");
    EXPECT_EQ(attr(view1, "color"), "Military");
    EXPECT_TRUE(sa1->bridge.isRegistered());
    EXPECT_EQ(sa1->bridge.getKey(), sa2->bridge.getKey());
    EXPECT_EQ(sa1->bridge.getKey(), localData.getItemId(CString("ui-color-scheme")));

    events.clear();
    EXPECT_EQ(sa1->storeValue(CString("Red")), nullptr);
    // Stored, but the attributes change only when the posted updates run.
    EXPECT_TRUE(fs::is_regular_file(localFile("ui-color-scheme")));
    EXPECT_EQ(text(readAppDataString(localData, CString("ui-color-scheme"), CString("x"))), "Red");
    EXPECT_EQ(attr(sa1, "palette-name"), "Military");
    EXPECT_EQ(attr(sa2, "palette-name"), "Military");
    EXPECT_TRUE(events.empty());

    EXPECT_EQ(pumpPlatformMessages(), 2);
    EXPECT_EQ(attr(sa1, "palette-name"), "Red");
    EXPECT_EQ(attr(sa2, "palette-name"), "Red");
    EXPECT_EQ(attr(view1, "color"), "Red");
    EXPECT_EQ(attr(view2, "color"), "Red");
    EXPECT_EQ(events, (Lines{"set ui.view color=Red", "set ui.view color=Red"}));

    // A change made in the other editor reaches the first one the same way;
    // a new shared attribute of the item starts with the stored value.
    EXPECT_EQ(sa2->storeValue(CString("")), nullptr);
    EXPECT_EQ(pumpPlatformMessages(), 2);
    EXPECT_EQ(attr(view1, "color"), ""); // an empty stored text is not absent
    EXPECT_EQ(sa1->storeValue(CString("Blue")), nullptr);
    EXPECT_EQ(pumpPlatformMessages(), 2);
    CSharedAttribute* sa3 = colorScheme(makeEditor(), "ui-color-scheme");
    EXPECT_EQ(attr(sa3, "palette-name"), "Blue");
    EXPECT_TRUE(log.take().empty());
}

TEST_F(SharedAttributeTest, StoreAndItemFollowTheDocumentAttributes)
{
    CObject* ui = makeEditor();
    CObject* globals = ui->findChild(CString("global-data"));
    struct Case {
        const char* isGlobal; // null: absent
        bool global;
    };
    const Case cases[] = {{nullptr, false}, {"false", false}, {"yes", false}, {"TRUE1", false},
                          {"1", true},      {"true", true}};
    int n = 0;
    for (const Case& c : cases) {
        std::string name = "sa-store-" + std::to_string(n++);
        CAttrValueMap map;
        map.at(CString("attribute")).setString(CString("value"));
        map.at(CString("def-value")).setString(CString("d"));
        if (c.isGlobal)
            map.at(CString("is-global")).setString(CString(c.isGlobal));
        CObject* child = nullptr;
        ASSERT_EQ(globals->createChild(&child, CString("core:shared-attribute"), CString::fromUtf8(name), false,
                                       nullptr, &map),
                  nullptr);
        auto* sa = dynamic_cast<CSharedAttribute*>(child);
        CApplicationData* expected = c.global ? static_cast<CApplicationData*>(&globalData) : &localData;
        EXPECT_EQ(sa->store, expected) << (c.isGlobal ? c.isGlobal : "(absent)");
        EXPECT_EQ(attr(sa, "value"), "d");
    }

    // An explicit item name wins over the object's name; the global store
    // notifies its shared attributes as well.
    auto* named = dynamic_cast<CSharedAttribute*>(make(globals, "core:shared-attribute", "knob-mode",
                                                       {{"attribute", "mode"},
                                                        {"data-name", "sa-radial-mode"},
                                                        {"def-value", "false"},
                                                        {"is-global", "1"}}));
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(text(named->dataName), "sa-radial-mode");
    EXPECT_EQ(text(named->defValue), "false");
    EXPECT_EQ(attr(named, "mode"), "false");
    named->storeValue(CString("true"));
    EXPECT_EQ(pumpPlatformMessages(), 1);
    EXPECT_EQ(attr(named, "mode"), "true");
    EXPECT_TRUE(fs::is_regular_file(folder + "/user/Tembric/Audio Plug-Ins/sa-radial-mode"));
}

TEST_F(SharedAttributeTest, OtherWritersAndUnreadableItems)
{
    CObject* ui = makeEditor();
    CSharedAttribute* sa = colorScheme(ui, "sa-other-writer");
    ASSERT_NE(sa, nullptr);
    EXPECT_EQ(attr(sa, "palette-name"), "Military");

    // Any writer of the item is followed.
    CMemoryWriteBuffer buffer;
    ASSERT_EQ(buffer.writeString(CString("Green")), nullptr);
    CByteBlock block;
    buffer.takeData(block, false);
    int writer = 0;
    localData.setData(CString("sa-other-writer"), block, &writer, kAppDataString);
    EXPECT_EQ(pumpPlatformMessages(), 1);
    EXPECT_EQ(attr(sa, "palette-name"), "Green");

    // Bytes that are no stream string: logged, and the empty text (not the
    // default).
    block.assign("\x05\x00", 2);
    localData.setData(CString("sa-other-writer"), block, &writer, kAppDataString);
    EXPECT_EQ(pumpPlatformMessages(), 1);
    EXPECT_EQ(attr(sa, "palette-name"), "");
    EXPECT_FALSE(log.take().empty());

    // The command "update" reads the item again on request.
    ASSERT_EQ(buffer.writeString(CString("Gold")), nullptr);
    buffer.takeData(block, false);
    localData.setData(CString("sa-other-writer"), block, &writer, kAppDataString);
    ASSERT_EQ(sa->runEvent(CString("update")), nullptr);
    EXPECT_EQ(attr(sa, "palette-name"), "Gold");
    EXPECT_EQ(pumpPlatformMessages(), 1);
}

// A write the file system refuses comes back to the caller, and the value
// is held for the session all the same: the store keeps it in memory, and
// every attribute of the item (here two editors' own) takes it.
TEST_F(SharedAttributeTest, FailedWriteIsReturnedAndTheAttributesFollowTheHeldValue)
{
    CObject* ui = makeEditor();
    CSharedAttribute* sa = colorScheme(ui, "sa-unwritable");
    CObject* other = makeEditor();
    CSharedAttribute* follower = colorScheme(other, "sa-unwritable");
    ASSERT_NE(sa, nullptr);
    ASSERT_NE(follower, nullptr);
    // A folder where the item's file should be: the write fails.
    fs::create_directories(localFile("sa-unwritable"));
    CError* failure = sa->storeValue(CString("Red"));
    ASSERT_NE(failure, nullptr);
    EXPECT_NE(failure->getLine(0).toUtf8().find(localFile("sa-unwritable")), std::string::npos)
        << failure->getLine(0).toUtf8();
    failure->destroyAndDelete();
    EXPECT_EQ(attr(sa, "palette-name"), "Military"); // changes when the posted update runs
    EXPECT_EQ(pumpPlatformMessages(), 2);
    EXPECT_EQ(attr(sa, "palette-name"), "Red");
    EXPECT_EQ(attr(follower, "palette-name"), "Red");
    EXPECT_EQ(text(readAppDataString(localData, CString("sa-unwritable"), CString("x"))), "Red");
    EXPECT_TRUE(fs::is_directory(localFile("sa-unwritable"))) << "the old file is left as it was";
    log.take();
}

TEST_F(SharedAttributeTest, ReleasedSharedAttributeIsNoLongerCalled)
{
    CObject* ui = makeEditor();
    CSharedAttribute* keep = colorScheme(ui, "sa-release");
    CSharedAttribute* gone = dynamic_cast<CSharedAttribute*>(
        make(ui->findChild(CString("global-data")), "core:shared-attribute", "other",
             {{"attribute", "palette-name"}, {"data-name", "sa-release"}, {"def-value", "x"}}));
    ASSERT_TRUE(keep && gone);
    EXPECT_EQ(attr(gone, "palette-name"), "x");

    // An update posted for an object released before it runs is dropped.
    keep->storeValue(CString("A"));
    CObject::release(gone);
    EXPECT_EQ(pumpPlatformMessages(), 2);
    EXPECT_EQ(attr(keep, "palette-name"), "A");

    // Released objects are disconnected: only one update is posted.
    keep->storeValue(CString("B"));
    EXPECT_EQ(pendingPlatformMessageCount(), 1);
    EXPECT_EQ(pumpPlatformMessages(), 1);
    EXPECT_EQ(attr(keep, "palette-name"), "B");

    // done disconnects before the object leaves the tree.
    keep->done();
    EXPECT_FALSE(keep->bridge.isRegistered());
    keep->storeValue(CString("C"));
    EXPECT_EQ(pendingPlatformMessageCount(), 0);
}

TEST_F(SharedAttributeTest, ErrorsCarryTheirLocationLines)
{
    CObject* ui = makeEditor();
    CObject* locals = ui->findChild(CString("local-data"));
    auto build = [&](const char* name, const char* attribute) {
        CObject* child = nullptr;
        CError* err = locals->addChild(&child, CString("core:shared-attribute"), CString(name), false);
        EXPECT_EQ(err, nullptr);
        if (attribute)
            child->setAttr(CString("attribute"), CString(attribute), true);
        return dynamic_cast<CSharedAttribute*>(child);
    };

    // No attribute name: nothing is connected.
    CSharedAttribute* bad = build("sa-bad", nullptr);
    EXPECT_EQ(takeLines(bad->init()), (Lines{"No attached attribute name specified.",
                                             "/libtmb/Sources/Core/CSharedAttribute( 29 ) // ui.local-data.sa-bad"}));
    EXPECT_FALSE(bad->bridge.isRegistered());
    EXPECT_EQ(bad->bridge.getBase(), nullptr);

    // A follower whose setter fails makes the first update fail in init...
    CSharedAttribute* sa = build("sa-failing", "level");
    CRec* view = dynamic_cast<CRec*>(make(ui, "test:rec", "view"));
    ASSERT_EQ(view->setAttr(CString("level"), CString("{*/ui.local-data.sa-failing level}"), true), nullptr);
    failSetter = {"level"};
    Lines lines = takeLines(sa->init());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "setter failed");
    EXPECT_EQ(lines[lines.size() - 2], "/libtmb/Sources/Core/CSharedAttribute( 52 ) // ui.local-data.sa-failing");
    EXPECT_EQ(lines.back(), "/libtmb/Sources/Core/CSharedAttribute( 43 ) // ui.local-data.sa-failing");

    // ... and the command "update" later.
    lines = takeLines(sa->runEvent(CString("update")));
    auto at = std::find(lines.begin(), lines.end(), "/libtmb/Sources/Core/CSharedAttribute( 52 ) // ui.local-data.sa-failing");
    ASSERT_NE(at, lines.end());
    ASSERT_NE(at + 1, lines.end());
    EXPECT_EQ(at[1], "/libtmb/Sources/Core/CSharedAttribute( 64 )");
    failSetter.clear();
}

} // namespace
