#include "Core/CApplicationData.h"
#include "Core/CApplicationDataBridge.h"
#include "Core/CByteBlock.h"
#include "Core/CFileReader.h"
#include "Core/CGlobalData.h"
#include "Core/CLocalData.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CResourceMap.h"
#include "Core/CSystem.h"
#include "Platform/MessageQueue.h"
#include "AllocationCounter.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tmb;
namespace fs = std::filesystem;

namespace {

// ---- helpers -------------------------------------------------------------------

std::string bytesOf(const CByteBlock& block)
{
    return std::string(reinterpret_cast<const char*>(block.getData()), (size_t)block.getSize());
}

void fill(CByteBlock& block, const std::string& bytes)
{
    block.assign(bytes.data(), (int32_t)bytes.size());
}

// One stream string record.
std::string streamString(const CString& text)
{
    CMemoryWriteBuffer buffer;
    EXPECT_EQ(buffer.writeString(text), nullptr);
    CByteBlock block;
    buffer.takeData(block, false);
    return bytesOf(block);
}

// One compressed section.
std::string section(int32_t id, const std::string& payload)
{
    CByteBlock data;
    fill(data, payload);
    CMemoryWriteBuffer buffer;
    EXPECT_EQ(buffer.writeCompressedData(data, id), nullptr);
    CByteBlock block;
    buffer.takeData(block, false);
    return bytesOf(block);
}

void writeFile(const std::string& path, const std::string& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Registers an embedded resource for the rest of the process.
void embed(const char* name, const std::string& bytes)
{
    static std::vector<std::unique_ptr<std::vector<unsigned char>>> blobs;
    auto blob = std::make_unique<std::vector<unsigned char>>();
    uint32_t size = (uint32_t)bytes.size();
    for (int i = 0; i < 4; ++i)
        blob->push_back((unsigned char)(size >> (8 * i)));
    blob->insert(blob->end(), bytes.begin(), bytes.end());
    ASSERT_TRUE(resourceMap.registerResource(name, blob->data()));
    blobs.push_back(std::move(blob));
}

struct Owner {};

// A bridge on one item that records its calls and reads the item back from
// inside the callback, as the parameter mirrors do.
class ItemBridge : public CApplicationDataBridge<Owner> {
public:
    CApplicationData* store = nullptr;
    CString item;
    std::atomic<int32_t> calls{0};
    const void* lastSource = nullptr;
    int64_t lastKey = 0;
    std::thread::id thread;
    std::string readBack;

    ItemBridge(CApplicationData* s, const char* name) : store(s), item(name) { connectItem(s, item); }
    ~ItemBridge() override { connect(nullptr, 0); }

    void onNotify(const CBridgeNotify* record) override
    {
        lastSource = record->source;
        lastKey = record->key;
        thread = std::this_thread::get_id();
        CByteBlock block;
        store->getData(item, block, kAppDataString, false);
        readBack = bytesOf(block);
        calls.fetch_add(1);
    }
};

// ---- fixture -------------------------------------------------------------------

// Temporary user, all-users and module folders. Each test builds its own
// stores, which compute their paths from the environment at first use.
class AppDataTest : public ::testing::Test {
protected:
    tmbtest::TempFolder temp; // removed after the test
    std::string root;
    std::unique_ptr<tmbtest::EnvScope> configHome;
    std::unique_ptr<tmbtest::EnvScope> configDirs;
    CString savedModuleFolder;

    void SetUp() override
    {
        ASSERT_FALSE(temp.path.empty());
        root = temp.path;
        configHome = std::make_unique<tmbtest::EnvScope>("XDG_CONFIG_HOME", root + "/user");
        configDirs = std::make_unique<tmbtest::EnvScope>("XDG_CONFIG_DIRS", root + "/common:/etc/xdg");
        savedModuleFolder = moduleFolder;
        moduleFolder = CString::fromUtf8(root + "/module/");
    }
    void TearDown() override
    {
        moduleFolder = savedModuleFolder;
        configDirs.reset();
        configHome.reset();
    }

    std::string userLocal(const std::string& item) const { return root + "/user/Tembric/Audio Plug-Ins/Pelmora/" + item; }
    std::string userGlobal(const std::string& item) const { return root + "/user/Tembric/Audio Plug-Ins/" + item; }
    std::string commonLocal(const std::string& item) const { return root + "/common/Tembric/Audio Plug-Ins/Pelmora/" + item; }
    std::string moduleLocal(const std::string& item) const { return root + "/module/Pelmora/" + item; }
    std::string moduleGlobal(const std::string& item) const { return root + "/module/" + item; }

    static std::string get(CApplicationData& store, const char* name, int32_t type = kAppDataString,
                           bool reload = false)
    {
        CByteBlock block;
        fill(block, "stale"); // must be replaced or emptied
        store.getData(name, block, type, reload);
        return bytesOf(block);
    }
    static void set(CApplicationData& store, const char* name, const std::string& bytes, const void* source = nullptr,
                    int32_t type = kAppDataString)
    {
        CByteBlock block;
        fill(block, bytes);
        store.setData(name, block, source, type);
    }
    // Another process writes the user's file of a list item (payload)
    // where this store holds a change it could not write: the file is given
    // whole, and what is returned is the base of the held change.
    std::string baseOfHeldChangeAfter(CApplicationData& store, const char* name, const std::string& payload)
    {
        const std::string path = userLocal(name);
        fs::remove(path);
        writeFile(path, section(kAppDataList, payload));
        CByteBlock base, onDisk;
        CError* unread = nullptr;
        EXPECT_EQ(store.getUnstoredFile(name, kAppDataList, base, onDisk, unread),
                  CApplicationData::UnstoredFile::whole);
        EXPECT_EQ(unread, nullptr);
        EXPECT_EQ(bytesOf(onDisk), payload);
        return bytesOf(base);
    }
};

TEST_F(AppDataTest, ReadsTheFirstLocationThatHoldsTheItem)
{
    embed("AppDataLocal_test-order", section(kAppDataString, streamString("embedded")));
    writeFile(userLocal("test-order"), section(kAppDataString, streamString("user")));
    writeFile(commonLocal("test-order"), section(kAppDataString, streamString("common")));
    writeFile(moduleLocal("test-order"), section(kAppDataString, streamString("module")));

    CLocalData store;
    EXPECT_EQ(readAppDataString(store, "test-order", "default").toUtf8(), "user");
    fs::remove(userLocal("test-order"));
    // Memory answers until a reload asks the locations again.
    EXPECT_EQ(get(store, "test-order"), streamString("user"));
    EXPECT_EQ(get(store, "test-order", kAppDataString, true), streamString("common"));
    fs::remove(commonLocal("test-order"));
    EXPECT_EQ(get(store, "test-order", kAppDataString, true), streamString("module"));
    fs::remove(moduleLocal("test-order"));
    EXPECT_EQ(get(store, "test-order", kAppDataString, true), streamString("embedded"));

    // No location at all: empty, or what memory holds when reloading.
    writeFile(userLocal("test-memory"), section(kAppDataString, streamString("once")));
    EXPECT_EQ(get(store, "test-memory"), streamString("once"));
    fs::remove(userLocal("test-memory"));
    EXPECT_EQ(get(store, "test-memory", kAppDataString, true), streamString("once"));
    EXPECT_EQ(get(store, "test-nowhere"), "");
    EXPECT_EQ(readAppDataString(store, "test-nowhere", "fallback").toUtf8(), "fallback");

    // The global store keeps module copies in the module's folder itself.
    writeFile(moduleGlobal("test-global"), section(kAppDataList, "LIST"));
    CGlobalData global;
    EXPECT_EQ(get(global, "test-global", kAppDataList), "LIST");
}

// Held over the defaults: a reload that finds the user's file gone gives
// what memory holds, not a location below it (the defaults a removed file
// would otherwise stand for); with no value in memory, and with the user's
// file back, the locations answer as before.
TEST_F(AppDataTest, AReloadHeldOverTheDefaultsTakesNoDefaultForARemovedFile)
{
    embed("AppDataLocal_test-held", section(kAppDataString, streamString("embedded")));
    writeFile(commonLocal("test-held"), section(kAppDataString, streamString("common")));
    CLocalData store;
    auto reload = [&](const char* name) {
        CByteBlock block;
        fill(block, "stale");
        logAndDropError(store.readData(name, block, kAppDataString, true, true));
        return bytesOf(block);
    };
    EXPECT_EQ(reload("test-held"), streamString("common")); // nothing in memory yet
    writeFile(userLocal("test-held"), section(kAppDataString, streamString("user")));
    EXPECT_EQ(reload("test-held"), streamString("user"));
    fs::remove(userLocal("test-held"));
    EXPECT_EQ(reload("test-held"), streamString("user"));
    EXPECT_EQ(get(store, "test-held", kAppDataString, true), streamString("common"));
    writeFile(userLocal("test-held"), section(kAppDataString, streamString("again")));
    EXPECT_EQ(reload("test-held"), streamString("again"));
}

TEST_F(AppDataTest, DamagedItemFilesReadAsEmpty)
{
    const std::string good = section(kAppDataString, streamString("1.25"));
    std::string badCheck = good;
    badCheck[8] ^= 0x01;
    std::string negativeSize = section(kAppDataString, "");
    // Size -1 with a matching header check: Adler-32 of FF FF FF FF.
    negativeSize.replace(4, 8, std::string("\xFF\xFF\xFF\xFF\xFD\x03\xF9\x05", 8));
    // The first deflate block header made a reserved block type.
    std::string badData = good;
    badData[14] = 0x07;

    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty file", ""},
        {"id only", good.substr(0, 4)},
        {"truncated header", good.substr(0, 10)},
        {"truncated data", good.substr(0, good.size() - 7)},
        {"wrong id", section(kAppDataPreset, streamString("1.25"))},
        {"bad header check", badCheck},
        {"negative size", negativeSize},
        {"damaged deflate data", badData},
        {"garbage", std::string("\x00\x01" "garbage that is no section at all" "\xFF\xFE", 37)},
    };
    embed("AppDataLocal_test-damaged", good);
    for (const Case& c : cases) {
        // A damaged user file hides the intact all-users copy and the embedded default.
        writeFile(userLocal("test-damaged"), c.bytes);
        writeFile(commonLocal("test-damaged"), good);
        CLocalData store;
        EXPECT_EQ(get(store, "test-damaged"), "") << c.what;
        EXPECT_EQ(readAppDataString(store, "test-damaged", "def").toUtf8(), "def") << c.what;
        EXPECT_EQ(readUIScale(store), 1.0) << c.what;
    }
    // The control: without the damaged file the intact copy is read.
    fs::remove(userLocal("test-damaged"));
    CLocalData fresh;
    EXPECT_EQ(readAppDataString(fresh, "test-damaged", "def").toUtf8(), "1.25");
}

// A user file that did not read whole is never replaced without a copy: the
// first store over it keeps its bytes as "<item>.bak" (the next damaged one
// as ".bak2": an older copy is never overwritten), later stores keep none.
// The same holds for an item whose owner could not read the bytes.
TEST_F(AppDataTest, AStoreOverADamagedFileKeepsACopyOfIt)
{
    const std::string damaged = section(kAppDataString, streamString("user data")).substr(0, 20);
    writeFile(userLocal("test-keep"), damaged);
    CLocalData store;
    EXPECT_EQ(get(store, "test-keep"), "");
    set(store, "test-keep", streamString("new"));
    EXPECT_EQ(readFile(userLocal("test-keep.bak")), damaged);
    EXPECT_EQ(store.takeKeptCopy("test-keep").toUtf8(), userLocal("test-keep.bak"));
    EXPECT_EQ(store.takeKeptCopy("test-keep").toUtf8(), ""); // told once
    EXPECT_EQ(get(store, "test-keep", kAppDataString, true), streamString("new"));
    set(store, "test-keep", streamString("newer"));
    EXPECT_FALSE(fs::exists(userLocal("test-keep.bak2")));
    EXPECT_EQ(store.takeKeptCopy("test-keep").toUtf8(), "");

    // Damaged again: the first copy stays, the second is numbered.
    const std::string other = "another damaged file";
    writeFile(userLocal("test-keep"), other);
    EXPECT_EQ(get(store, "test-keep", kAppDataString, true), streamString("newer")); // memory answers
    set(store, "test-keep", streamString("newest"));
    EXPECT_EQ(readFile(userLocal("test-keep.bak")), damaged);
    EXPECT_EQ(readFile(userLocal("test-keep.bak2")), other);

    // A section whose bytes the owner cannot read (a stream string that
    // breaks off), read through readAppDataString.
    const std::string unreadable = section(kAppDataString, streamString("cut short").substr(0, 6));
    writeFile(userLocal("test-owner"), unreadable);
    EXPECT_EQ(readAppDataString(store, "test-owner", "def").toUtf8(), "");
    set(store, "test-owner", streamString("fixed"));
    EXPECT_EQ(readFile(userLocal("test-owner.bak")), unreadable);

    // An intact file and a missing one are replaced without copies.
    writeFile(userLocal("test-intact"), section(kAppDataString, streamString("fine")));
    EXPECT_EQ(readAppDataString(store, "test-intact", "def").toUtf8(), "fine");
    set(store, "test-intact", streamString("finer"));
    store.markDamaged("test-missing");
    set(store, "test-missing", streamString("first"));
    EXPECT_FALSE(fs::exists(userLocal("test-intact.bak")));
    EXPECT_FALSE(fs::exists(userLocal("test-missing.bak")));
    EXPECT_EQ(store.takeKeptCopy("test-missing").toUtf8(), "");
}

// A reader is told when the user's file exists but does not read whole, and
// only then (a missing item, a whole one and a damaged all-users copy are no
// damage of the user's file). One damaged content has one copy beside the
// file, whichever store keeps it (another store stands here for another
// process, which finds the copy on the disk), and each store gives it to be
// told once; another damaged content gets a copy of its own.
TEST_F(AppDataTest, ADamagedUserFileIsToldToItsReaderAndHasOneCopy)
{
    const std::string whole = section(kAppDataList, "LIST");
    const std::string cut = whole.substr(0, whole.size() / 2);
    auto verdict = [](CApplicationData& store, std::string& read) {
        CByteBlock out;
        CError* damage = store.readData("test-cut", out, kAppDataList, true);
        read = bytesOf(out);
        std::string lines;
        for (int32_t i = 0; damage && i < damage->getLineCount(); ++i)
            lines += damage->getLine(i).toUtf8() + "\n";
        if (damage)
            damage->destroyAndDelete();
        return lines;
    };
    CLocalData store;
    std::string read;
    EXPECT_EQ(verdict(store, read), ""); // missing
    writeFile(commonLocal("test-cut"), cut);
    EXPECT_EQ(verdict(store, read), ""); // the all-users copy is not the user's file
    writeFile(userLocal("test-cut"), whole);
    EXPECT_EQ(verdict(store, read), "");
    EXPECT_EQ(read, "LIST");
    fs::remove(commonLocal("test-cut"));
    writeFile(userLocal("test-cut"), cut);
    CLocalData fresh;
    const std::string told = verdict(fresh, read);
    EXPECT_EQ(read, "");
    EXPECT_NE(told.find(userLocal("test-cut")), std::string::npos) << told;
    EXPECT_EQ(verdict(store, read), told); // reloaded: memory answers, the damage is told all the same
    EXPECT_EQ(read, "LIST");

    // Found three times: one copy, given once.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(fresh.keepCopyOfDamaged("test-cut"), nullptr);
    CString copy;
    EXPECT_TRUE(fresh.takeDamageToTell("test-cut", copy));
    EXPECT_EQ(copy.toUtf8(), userLocal("test-cut.bak"));
    EXPECT_FALSE(fresh.takeDamageToTell("test-cut", copy));
    // A write over it keeps no further copy and has nothing new to tell.
    set(fresh, "test-cut", "NEW", nullptr, kAppDataList);
    EXPECT_EQ(readFile(userLocal("test-cut.bak")), cut);
    EXPECT_FALSE(fs::exists(userLocal("test-cut.bak2")));
    EXPECT_EQ(fresh.takeKeptCopy("test-cut").toUtf8(), "");

    // The other store meets the same damaged bytes: the copy beside the file
    // is its copy, to be told once there too.
    writeFile(userLocal("test-cut"), cut);
    EXPECT_NE(verdict(store, read), "");
    ASSERT_EQ(store.keepCopyOfDamaged("test-cut"), nullptr);
    EXPECT_TRUE(store.takeDamageToTell("test-cut", copy));
    EXPECT_EQ(copy.toUtf8(), userLocal("test-cut.bak"));
    EXPECT_FALSE(fs::exists(userLocal("test-cut.bak2")));

    // Another damaged content: a copy of its own, told again.
    const std::string other = whole.substr(0, 13);
    writeFile(userLocal("test-cut"), other);
    EXPECT_NE(verdict(store, read), "");
    set(store, "test-cut", "NEWER", nullptr, kAppDataList);
    EXPECT_EQ(store.takeKeptCopy("test-cut").toUtf8(), userLocal("test-cut.bak2"));
    EXPECT_EQ(readFile(userLocal("test-cut.bak2")), other);
    EXPECT_EQ(readFile(userLocal("test-cut.bak")), cut);
}

// The copy is owed to the damaged content, not to the name: a file found
// damaged (cut short, or a pipe that a store refused to replace) that
// another process replaced by a whole one before the next write is
// replaced without a copy, and no damage is told of it.
TEST_F(AppDataTest, AFileFoundDamagedThenWholeAgainIsReplacedWithoutACopy)
{
    const std::string theirs = section(kAppDataList, "THEIRS");
    for (const char* kind : {"cut", "pipe"}) {
        SCOPED_TRACE(kind);
        fs::remove_all(fs::path(userLocal("")).parent_path());
        const std::string path = userLocal("test-back");
        fs::create_directories(fs::path(path).parent_path());
        CLocalData store;
        CByteBlock out;
        if (std::string(kind) == "cut") {
            writeFile(path, theirs.substr(0, theirs.size() / 2));
            CError* damage = store.readData("test-back", out, kAppDataList, true);
            ASSERT_NE(damage, nullptr);
            damage->destroyAndDelete();
            writeFile(path, theirs);
            EXPECT_EQ(store.readData("test-back", out, kAppDataList, true), nullptr);
            EXPECT_EQ(bytesOf(out), "THEIRS");
        } else {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            CError* damage = store.readData("test-back", out, kAppDataList, true);
            ASSERT_NE(damage, nullptr);
            damage->destroyAndDelete();
            CByteBlock held;
            fill(held, "HELD");
            CError* refused = store.storeData("test-back", held, nullptr, kAppDataList);
            ASSERT_NE(refused, nullptr); // the pipe stays
            refused->destroyAndDelete();
            baseOfHeldChangeAfter(store, "test-back", "THEIRS");
        }
        CByteBlock merged;
        fill(merged, "MERGED");
        CError* failure = store.storeData("test-back", merged, nullptr, kAppDataList);
        EXPECT_EQ(failure, nullptr);
        if (failure)
            failure->destroyAndDelete();
        EXPECT_EQ(readFile(path), section(kAppDataList, "MERGED"));
        EXPECT_FALSE(fs::exists(userLocal("test-back.bak")));
        EXPECT_EQ(store.takeKeptCopy("test-back").toUtf8(), "");
    }

    // A section that reads whole but whose bytes its owner could not read
    // keeps its copy, however often it is read again.
    const std::string unreadable = section(kAppDataString, streamString("cut short").substr(0, 6));
    writeFile(userLocal("test-owned"), unreadable);
    CLocalData store;
    EXPECT_EQ(readAppDataString(store, "test-owned", "def").toUtf8(), "");
    get(store, "test-owned", kAppDataString, true); // read again: a whole section
    set(store, "test-owned", streamString("fixed"));
    EXPECT_EQ(readFile(userLocal("test-owned.bak")), unreadable);
}

// A change held in memory keeps as its base what the file last held as the
// first write failed, however many later writes fail where nothing reads
// whole (a folder stands at the item's name): memory took nothing else in
// meanwhile, so the file another process writes there next is merged
// against that base, not against an empty one.
TEST_F(AppDataTest, AHeldChangeKeepsItsBaseOverLaterFailuresWhereNothingReads)
{
    for (int failures : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(failures) + " failed writes");
        fs::remove_all(fs::path(userLocal("")).parent_path());
        const std::string path = userLocal("test-held");
        CLocalData store;
        set(store, "test-held", "STORED", nullptr, kAppDataList);
        ASSERT_EQ(readFile(path), section(kAppDataList, "STORED"));
        fs::remove(path);
        fs::create_directory(path);
        for (int i = 0; i < failures; ++i) {
            CByteBlock held;
            fill(held, "HELD" + std::to_string(i));
            CError* refused = store.storeData("test-held", held, nullptr, kAppDataList);
            ASSERT_NE(refused, nullptr); // the folder stays
            refused->destroyAndDelete();
        }
        EXPECT_EQ(baseOfHeldChangeAfter(store, "test-held", "THEIRS"), "STORED");
    }
}

// An owner that took what another process stored into a change held in
// memory keeps it there without a write: memory gives the merge, the file
// stays as it is, and the next merge is against the file it took in, also
// once the file is gone. Nothing is taken where memory holds no such change.
TEST_F(AppDataTest, AHeldChangeTakesInTheFileItsOwnerMergedWithoutAWrite)
{
    const std::string path = userLocal("test-taken");
    CLocalData store;
    CByteBlock block;
    fill(block, "MERGED");
    EXPECT_FALSE(store.holdUnstoredData("test-taken", block, block, kAppDataList));
    set(store, "test-taken", "STORED", nullptr, kAppDataList);
    fs::remove(path);
    fs::create_directory(path);
    CByteBlock held;
    fill(held, "HELD");
    CError* refused = store.storeData("test-taken", held, nullptr, kAppDataList);
    ASSERT_NE(refused, nullptr); // the folder stays
    refused->destroyAndDelete();
    fs::remove(path);
    ASSERT_EQ(baseOfHeldChangeAfter(store, "test-taken", "THEIRS"), "STORED");
    CByteBlock theirs;
    fill(theirs, "THEIRS");
    EXPECT_TRUE(store.holdUnstoredData("test-taken", block, theirs, kAppDataList));
    EXPECT_EQ(readFile(path), section(kAppDataList, "THEIRS"));
    EXPECT_EQ(get(store, "test-taken", kAppDataList, true), "MERGED");
    fs::remove(path);
    CByteBlock base, onDisk;
    CError* unread = nullptr;
    EXPECT_EQ(store.getUnstoredFile("test-taken", kAppDataList, base, onDisk, unread),
              CApplicationData::UnstoredFile::missing);
    EXPECT_EQ(bytesOf(base), "THEIRS");
    EXPECT_EQ(get(store, "test-taken", kAppDataList, true), "MERGED");
}

// Two processes find one damaged file on a disk with room for one copy:
// the one that loses the race cannot write its own copy, but the whole copy
// the other finished meanwhile holds the same bytes and is its copy too. A
// copy of other bytes is no copy of this file: that failure is told.
TEST_F(AppDataTest, AWholeCopyAnotherProcessMadeServesWhenOursCannotBeWritten)
{
    const std::string damaged = section(kAppDataList, "LIST").substr(0, 9);
    struct Case {
        const char* what;
        std::string theirs; // what the other process wrote as the copy
        std::string told; // the store's failure, empty when stored
    };
    const Case cases[] = {
        {"a copy of the same bytes", damaged, ""},
        {"a copy of other bytes", "other bytes",
         "Unable to keep a copy of the damaged item file '" + userLocal("test-race") +
             "' (no space left on the device, error 112); item 'test-race' was not stored."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(fs::path(userLocal("")).parent_path());
        writeFile(userLocal("test-race"), damaged);
        CLocalData store;
        EXPECT_EQ(get(store, "test-race", kAppDataList), "");
        CByteBlock bytes;
        fill(bytes, "NEW");
        std::string told;
        {
            tmbtest::CopyRaceScope race(c.theirs);
            if (CError* e = store.storeData("test-race", bytes, nullptr, kAppDataList)) {
                told = e->getLine(0).toUtf8();
                e->destroyAndDelete();
            }
        }
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(readFile(userLocal("test-race.bak")), c.theirs);
        EXPECT_FALSE(fs::exists(userLocal("test-race.bak2")));
        CString copy;
        if (c.told.empty()) {
            EXPECT_EQ(readFile(userLocal("test-race")), section(kAppDataList, "NEW"));
            EXPECT_TRUE(store.takeDamageToTell("test-race", copy));
            EXPECT_EQ(copy.toUtf8(), userLocal("test-race.bak"));
        } else {
            EXPECT_EQ(readFile(userLocal("test-race")), damaged);
            EXPECT_FALSE(store.takeDamageToTell("test-race", copy));
        }
    }
}

// The user's folder is taken as the environment gives it: a backslash is an
// ordinary character of a folder's name, and the store's own folders are
// joined below it with slashes. Writes, reads, the lock and the copy of a
// damaged file all stay below exactly that folder.
TEST_F(AppDataTest, TheUserFolderIsKeptByteForByte)
{
    const std::string home = root + "/x\\y/cfg";
    tmbtest::EnvScope backslash("XDG_CONFIG_HOME", home);
    const std::string folder = home + "/Tembric/Audio Plug-Ins/Pelmora/";
    CLocalData store;
    set(store, "test-home", streamString("kept"));
    EXPECT_EQ(readFile(folder + "test-home"), section(kAppDataString, streamString("kept")));
    writeFile(folder + "test-there", section(kAppDataString, streamString("there")));
    EXPECT_EQ(get(store, "test-there"), streamString("there"));
    {
        CAppDataItemLock lock;
        EXPECT_EQ(lock.lock(store, "test-home"), nullptr);
        EXPECT_TRUE(fs::exists(folder + "test-home.lock"));
    }
    writeFile(folder + "test-cut", "cut");
    EXPECT_EQ(get(store, "test-cut"), "");
    set(store, "test-cut", streamString("whole"));
    EXPECT_EQ(readFile(folder + "test-cut.bak"), "cut");
    EXPECT_EQ(store.takeKeptCopy("test-cut").toUtf8(), folder + "test-cut.bak");
    EXPECT_FALSE(fs::exists(root + "/x"));
}

TEST_F(AppDataTest, ItemIdsAreSharedByReadWriteAndBridges)
{
    CGlobalData store;
    EXPECT_EQ(get(store, "first"), "");
    set(store, "second", streamString("x"));
    CString third("third");
    EXPECT_EQ(store.translateKey((int64_t)(intptr_t)&third), 3);
    EXPECT_EQ(store.getItemId("first"), 1);
    EXPECT_EQ(store.getItemId("second"), 2);
    EXPECT_EQ(store.getItemId("third"), 3);
    // An 8-bit and a UTF-16 name with the same characters are one item.
    CString wide("first");
    wide.makeWide();
    EXPECT_EQ(store.getItemId(wide), 1);
    EXPECT_EQ(store.translateKey(0), 0);
}

TEST_F(AppDataTest, StoredItemsAreCompressedSectionsInTheUserFolder)
{
    CLocalData store;
    int writer = 0;
    set(store, "ui-scale", streamString("1.25"), &writer);
    // The folders are made by the first write; the file is one section.
    const std::string file = tmbtest::contentsOf(userLocal("ui-scale"));
    const unsigned char header[] = {0x64, 0x73, 0x74, 0x72, // "dstr"
                                    0x08, 0x00, 0x00, 0x00, // 8 bytes of data
                                    0x09, 0x00, 0x24, 0x00, // Adler-32 of the size field
                                    0x78, 0x9C};            // zlib, default level
    ASSERT_GE(file.size(), sizeof header);
    EXPECT_EQ(file.substr(0, sizeof header), std::string(reinterpret_cast<const char*>(header), sizeof header));
    EXPECT_EQ(file, section(kAppDataString, streamString("1.25")));
    EXPECT_FALSE(fs::exists(commonLocal("ui-scale")));

    // Memory answers without the file; a new store (a new process) reads it.
    fs::copy_file(userLocal("ui-scale"), root + "/saved");
    fs::remove(userLocal("ui-scale"));
    EXPECT_EQ(get(store, "ui-scale"), streamString("1.25"));
    fs::copy_file(root + "/saved", userLocal("ui-scale"));
    CLocalData next;
    EXPECT_EQ(readUIScale(next), 1.25);

    // Held as "dstr", asked as "aprs": empty, and the held item is unchanged.
    EXPECT_EQ(get(store, "ui-scale", kAppDataPreset), "");
    EXPECT_EQ(get(store, "ui-scale"), streamString("1.25"));

    // An empty block is a 20-byte section and reads as the default; an
    // empty text is a text.
    set(store, "empty-block", "");
    EXPECT_EQ(tmbtest::contentsOf(userLocal("empty-block")).size(), 20u);
    CLocalData again;
    EXPECT_EQ(readAppDataString(again, "empty-block", "def").toUtf8(), "def");
    set(store, "empty-text", streamString(""));
    EXPECT_EQ(readAppDataString(again, "empty-text", "def").toUtf8(), "");
}

TEST_F(AppDataTest, BridgesOfAnItemAreNotifiedAfterAStore)
{
    CGlobalData store;
    ItemBridge scheme(&store, "ui-color-scheme");
    ItemBridge sameItem(&store, "ui-color-scheme");
    ItemBridge other(&store, "tablet-mode");
    EXPECT_EQ(scheme.getKey(), store.getItemId("ui-color-scheme"));

    int writer = 0;
    set(store, "ui-color-scheme", streamString("Red"), &writer);
    EXPECT_EQ(scheme.calls.load(), 1);
    EXPECT_EQ(sameItem.calls.load(), 1);
    EXPECT_EQ(other.calls.load(), 0);
    EXPECT_EQ(scheme.lastSource, &writer);
    EXPECT_EQ(scheme.lastKey, store.getItemId("ui-color-scheme"));
    // The callback ran after the store's lock was left: it could read.
    EXPECT_EQ(scheme.readBack, streamString("Red"));
    EXPECT_EQ(scheme.thread, std::this_thread::get_id());

    // A disconnected bridge hears nothing more; a dead store detaches.
    other.connect(nullptr, 0);
    set(store, "tablet-mode", streamString("true"));
    EXPECT_EQ(other.calls.load(), 0);
    {
        CGlobalData shortLived;
        other.connectItem(&shortLived, "tablet-mode");
        EXPECT_TRUE(other.isRegistered());
    }
    EXPECT_EQ(other.getBase(), nullptr);
}

// A write that cannot reach the disk leaves the old file whole, keeps the new
// value in memory, tells nobody and is logged.
TEST_F(AppDataTest, FailedWriteKeepsTheOldFileAndIsLogged)
{
    CLocalData store;
    set(store, "big-item", streamString("old"));
    const std::string oldFile = tmbtest::contentsOf(userLocal("big-item"));
    ItemBridge bridge(&store, "big-item");

    // Bytes that do not compress, so that the new file passes the size limit.
    std::string big;
    uint32_t x = 12345;
    for (int i = 0; i < 8000; ++i) {
        x = x * 1103515245u + 12345u;
        big.push_back((char)(x >> 24));
    }
    tmbtest::SinkScope log;
    {
        struct rlimit saved;
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit limited = saved;
        limited.rlim_cur = 1024;
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        set(store, "big-item", big, nullptr, kAppDataBytes);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
    }
    EXPECT_EQ(tmbtest::contentsOf(userLocal("big-item")), oldFile);
    EXPECT_EQ(get(store, "big-item", kAppDataBytes), big);
    EXPECT_EQ(bridge.calls.load(), 0);
    ASSERT_GE(log.sink.lines.size(), 2u);
    EXPECT_EQ(log.sink.lines.front().rfind("Unable to write to file '" + userLocal("big-item") + "'", 0), 0u)
        << log.sink.lines.front();
    EXPECT_EQ(log.sink.lines.back(), "/libtmb/Sources/Core/CApplicationData( 250 ) // big-item");
    // No temporary file is left behind.
    int32_t files = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(userLocal("big-item")).parent_path()))
        files += entry.path().filename().string().rfind("big-item", 0) == 0;
    EXPECT_EQ(files, 1);
}

TEST_F(AppDataTest, UnusableUserFolderKeepsMemoryAndDefaults)
{
    // The user's folder is a file: the store's folder cannot be made.
    writeFile(root + "/blocker", "x");
    tmbtest::EnvScope blocked("XDG_CONFIG_HOME", root + "/blocker");
    embed("AppDataGlobal_test-defaults", section(kAppDataList, "DEFAULT"));
    CGlobalData store;
    ItemBridge bridge(&store, "winpos-store");
    tmbtest::SinkScope log;
    set(store, "winpos-store", streamString("true"));
    EXPECT_EQ(bridge.calls.load(), 0);
    EXPECT_EQ(readAppDataString(store, "winpos-store", "false").toUtf8(), "true");
    // The embedded defaults stay readable after the failed write.
    EXPECT_EQ(get(store, "test-defaults", kAppDataList), "DEFAULT");
    ASSERT_EQ(log.sink.lines.size(), 2u);
    EXPECT_EQ(log.sink.lines[0], "Unable to create folder '" + root + "/blocker/Tembric/Audio Plug-Ins/' (not a "
                                 "folder, error 267); item 'winpos-store' was not stored.");
    EXPECT_EQ(log.sink.lines[1], "/libtmb/Sources/Core/CApplicationData( 239 )");
}

// The callers a user acts through are given the failure, to tell him; the
// value is held in memory all the same.
TEST_F(AppDataTest, AFailedWriteIsGivenToTheCallerThatAsksForIt)
{
    writeFile(root + "/blocker", "x");
    tmbtest::EnvScope blocked("XDG_CONFIG_HOME", root + "/blocker");
    CLocalData store;
    ItemBridge bridge(&store, "asked-item");
    tmbtest::SinkScope log;
    const std::string reason =
        "Unable to create folder '" + root + "/blocker/Tembric/Audio Plug-Ins/Pelmora/' (not a folder, error 267); item "
        "'asked-item' was not stored.";
    for (bool asText : {false, true}) {
        CByteBlock bytes;
        bytes.assign("\x03\0\0\0abc", 7);
        CError* e = asText ? store.storeString(CString("asked-item"), CString("abc"), this)
                           : store.storeData(CString("asked-item"), bytes, this, kAppDataString);
        ASSERT_NE(e, nullptr) << asText;
        EXPECT_EQ(e->getLine(0).toUtf8(), reason);
        e->destroyAndDelete();
        EXPECT_EQ(readAppDataString(store, "asked-item", "none").toUtf8(), "abc");
    }
    EXPECT_EQ(bridge.calls.load(), 0);
    EXPECT_TRUE(log.sink.lines.empty());
}

// An item whose file's whole path would reach the system's limit (4096
// bytes with its closing zero) could be written only through its folder,
// and no read could open it again: its store is refused as "file name too
// long", nothing is left in the folder, and memory holds the value. A path
// one byte shorter is stored and read back by another store.
TEST_F(AppDataTest, AnItemPathPastTheSystemLimitIsRefused)
{
    const std::string below = "/Tembric/Audio Plug-Ins/Pelmora/";
    const std::string item = "long-item";
    for (const size_t pathBytes : {4095u, 4096u}) {
        SCOPED_TRACE(pathBytes);
        // A user folder, in names of at most 200 bytes, that brings the
        // item's path to pathBytes.
        const size_t homeBytes = pathBytes - below.size() - item.size();
        std::string home = root + "/h" + std::to_string(pathBytes);
        while (home.size() + 201 < homeBytes)
            home += "/" + std::string(200, 'f');
        home += "/" + std::string(homeBytes - home.size() - 1, 'g');
        ASSERT_EQ(home.size() + below.size() + item.size(), pathBytes);
        tmbtest::EnvScope longHome("XDG_CONFIG_HOME", home);
        CLocalData store;
        CByteBlock bytes;
        fill(bytes, streamString("kept"));
        CError* e = store.storeData(CString(item.c_str()), bytes, this, kAppDataString);
        if (pathBytes < 4096) {
            EXPECT_EQ(e, nullptr);
            CLocalData other;
            EXPECT_EQ(get(other, item.c_str()), streamString("kept"));
            continue;
        }
        ASSERT_NE(e, nullptr);
        EXPECT_NE(e->getLine(0).toUtf8().find("(file name too long, error 206"), std::string::npos)
            << e->getLine(0).toUtf8();
        e->destroyAndDelete();
        EXPECT_TRUE(fs::is_empty(home + below));
        EXPECT_EQ(get(store, item.c_str()), streamString("kept"));
    }
}

TEST_F(AppDataTest, ItemNamesNeverLeaveTheStoreFolder)
{
    CLocalData store;
    tmbtest::SinkScope log;
    for (const char* name : {"../escape", "a/b", "..", "back\\slash"}) {
        set(store, name, streamString("v"));
        EXPECT_EQ(get(store, name), streamString("v")) << name;
    }
    EXPECT_FALSE(fs::exists(root + "/user/Tembric/Audio Plug-Ins/escape"));
    EXPECT_FALSE(fs::exists(userLocal("a")));
    ASSERT_EQ(log.sink.lines.size(), 8u);
    EXPECT_EQ(log.sink.lines[0], "Invalid application-data item name '../escape'; the item was not stored.");
    EXPECT_EQ(log.sink.lines[1], "/libtmb/Sources/Core/CApplicationData( 235 )");
}

// A store requested off the user-interface thread (the audio thread) touches
// no file there: memory changes at once, the write and the notification wait
// for the user-interface thread's pump.
TEST_F(AppDataTest, WriteFromAnotherThreadWaitsForThePump)
{
    pumpPlatformMessages();
    CLocalData store; // built here: this thread is its user-interface thread
    ItemBridge bridge(&store, "lp-oversampling-enable");
    int audioWriter = 0;
    std::thread audio([&] {
        EXPECT_FALSE(store.isUIThread());
        set(store, "lp-oversampling-enable", streamString("0"), &audioWriter);
        set(store, "lp-oversampling-enable", streamString("1"), &audioWriter);
    });
    audio.join();
    EXPECT_TRUE(store.isUIThread());
    EXPECT_FALSE(fs::exists(userLocal("lp-oversampling-enable")));
    EXPECT_EQ(bridge.calls.load(), 0);
    EXPECT_EQ(store.getPendingWriteCount(), 1);
    // Memory has the new value, also for a reload while the write waits.
    EXPECT_EQ(get(store, "lp-oversampling-enable"), streamString("1"));
    EXPECT_EQ(get(store, "lp-oversampling-enable", kAppDataString, true), streamString("1"));

    EXPECT_EQ(pumpPlatformMessages(), 1);
    EXPECT_EQ(tmbtest::contentsOf(userLocal("lp-oversampling-enable")), section(kAppDataString, streamString("1")));
    EXPECT_EQ(bridge.calls.load(), 1);
    EXPECT_EQ(bridge.lastSource, &audioWriter);
    EXPECT_EQ(bridge.thread, std::this_thread::get_id());
    EXPECT_EQ(store.getPendingWriteCount(), 0);
}

// A mirrored parameter automated on the audio thread stores its item there:
// once warmed up, those sets take and free no memory (the text is encoded
// into a recycled request, the wake-up post reuses the queue's ring), and
// the user-interface thread's pump then applies them in order, writes the
// file and notifies once.
TEST_F(AppDataTest, SetsOffTheUIThreadTakeNoMemoryOnceWarmAndArriveInOrder)
{
    pumpPlatformMessages();
    CLocalData store; // this thread is its user-interface thread
    ItemBridge bridge(&store, "denorm-enable");
    int writer = 0;
    const std::string big(300, 'x'); // larger than a request's first buffer
    auto audioRound = [&](int round, tmb::MemoryCounter& counted) {
        std::thread audio([&] {
            CByteBlock block;
            block.assign(big.data(), (int32_t)big.size());
            const CString name("denorm-enable");
            const CString bigName("test-big");
            tmbtest::AllocationCounter counter;
            for (int i = 0; i < 50; ++i) {
                store.setString(name, CString::fromInt(round * 100 + i), &writer);
                store.setData(bigName, block, &writer, kAppDataBytes);
            }
            counted.allocations = counter.allocations();
            counted.frees = counter.frees();
        });
        audio.join();
    };
    tmb::MemoryCounter warm;
    audioRound(0, warm);
    EXPECT_EQ(pumpPlatformMessages(), 1);
    EXPECT_EQ(bridge.calls.load(), 1);
    EXPECT_EQ(bridge.lastSource, &writer);
    EXPECT_EQ(bridge.readBack, streamString(CString::fromInt(49)));

    for (int round = 1; round <= 3; ++round) {
        tmb::MemoryCounter counted;
        audioRound(round, counted);
        EXPECT_EQ(counted.allocations, 0) << round;
        EXPECT_EQ(counted.frees, 0) << round;
        // Nothing reaches the file before the pump; the reads of the
        // user-interface thread see the newest set.
        EXPECT_EQ(tmbtest::contentsOf(userLocal("denorm-enable")),
                  section(kAppDataString, streamString(CString::fromInt((round - 1) * 100 + 49))));
        EXPECT_EQ(get(store, "denorm-enable"), streamString(CString::fromInt(round * 100 + 49)));
        EXPECT_EQ(pumpPlatformMessages(), 1);
        EXPECT_EQ(tmbtest::contentsOf(userLocal("denorm-enable")),
                  section(kAppDataString, streamString(CString::fromInt(round * 100 + 49))));
        EXPECT_EQ(tmbtest::contentsOf(userLocal("test-big")), section(kAppDataBytes, big));
        EXPECT_EQ(bridge.calls.load(), round + 1);
    }
}

// Several threads storing while the user-interface thread pumps and reads:
// every item ends with its newest value in memory and on disk.
TEST_F(AppDataTest, ConcurrentStoresEndConsistent)
{
    CLocalData store;
    ItemBridge bridge(&store, "item-0");
    const char* items[] = {"item-0", "item-1", "item-2"};
    std::atomic<int> running{4};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int n = 0; n < 150; ++n)
                set(store, items[(n + t) % 3], streamString(CString::fromInt(t * 1000 + n)), &running);
            running.fetch_sub(1);
        });
    while (running.load() > 0) {
        pumpPlatformMessages();
        get(store, "item-1", kAppDataString, true);
    }
    for (auto& w : writers)
        w.join();
    pumpPlatformMessages();
    EXPECT_EQ(store.getPendingWriteCount(), 0);
    EXPECT_GE(bridge.calls.load(), 1);
    for (const char* item : items) {
        CByteBlock memory;
        store.getData(item, memory, kAppDataString, false);
        EXPECT_EQ(tmbtest::contentsOf(userLocal(item)), section(kAppDataString, bytesOf(memory))) << item;
    }
}

TEST_F(AppDataTest, AttachedThreadMakesTheQueuedWrites)
{
    auto store = std::make_unique<CGlobalData>();
    ItemBridge bridge(store.get(), "force-2ch");
    std::atomic<int> phase{0};
    std::thread::id uiId;
    std::thread ui([&] {
        store->attachUIThread();
        uiId = std::this_thread::get_id();
        phase = 1;
        while (phase.load() != 2)
            std::this_thread::yield();
        waitPlatformMessage(5000);
        pumpPlatformMessages();
        // Detaching makes what is still queued at once.
        phase = 3;
        while (phase.load() != 4)
            std::this_thread::yield();
        EXPECT_TRUE(store->detachUIThread());
    });
    while (phase.load() != 1)
        std::this_thread::yield();
    // This thread built the store but is no longer its user-interface thread.
    set(*store, "force-2ch", streamString("true"));
    EXPECT_FALSE(fs::exists(userGlobal("force-2ch")));
    phase = 2;
    while (phase.load() != 3)
        std::this_thread::yield();
    EXPECT_TRUE(fs::exists(userGlobal("force-2ch")));
    EXPECT_EQ(bridge.calls.load(), 1);
    EXPECT_EQ(bridge.thread, uiId);
    set(*store, "vst-func-sync", streamString("true"));
    EXPECT_FALSE(fs::exists(userGlobal("vst-func-sync")));
    phase = 4;
    ui.join();
    EXPECT_TRUE(fs::exists(userGlobal("vst-func-sync")));

    // Without a user-interface thread every thread writes its own items; a
    // store going away makes the writes still queued.
    set(*store, "oversampling-level", streamString("2"));
    EXPECT_TRUE(fs::exists(userGlobal("oversampling-level")));
    store.reset();
    auto queued = std::make_unique<CGlobalData>();
    std::thread([&] { set(*queued, "drag-precision", streamString("0.8")); }).join();
    EXPECT_FALSE(fs::exists(userGlobal("drag-precision")));
    queued.reset();
    EXPECT_EQ(tmbtest::contentsOf(userGlobal("drag-precision")), section(kAppDataString, streamString("0.8")));
    pumpPlatformMessages(); // the message of the destroyed store's window is dropped
}

// Stands for a slow disk: a read of "test-slow" stops on its file until the
// test lets it go on.
struct SlowDisk {
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline bool reading = false;
    static inline bool goOn = false;

    static void hook(const CString& fileName)
    {
        if (!fileName.toUtf8().ends_with("/test-slow"))
            return;
        std::unique_lock<std::mutex> hold(mutex);
        reading = true;
        changed.notify_all();
        changed.wait(hold, [] { return goOn; });
    }
};

// A read waiting on its file (held there by SlowDisk) must not hold the
// store: another thread (the audio thread setting a mirrored item) sets the
// item meanwhile without waiting, and the read, overtaken, returns the newer
// bytes in memory rather than the file's.
TEST_F(AppDataTest, AReadWaitingOnItsFileHoldsNoLockAndIsOvertakenBySets)
{
    CLocalData store;
    // The file holds older bytes than the set below.
    writeFile(userLocal("test-slow"), section(kAppDataString, streamString("file")));
    CFileReader::setReadHook(&SlowDisk::hook);

    std::string read;
    std::thread reader([&] { read = get(store, "test-slow"); });
    {
        // Once the read reads its file, it has taken its look at memory and
        // waits on the file.
        std::unique_lock<std::mutex> hold(SlowDisk::mutex);
        SlowDisk::changed.wait(hold, [] { return SlowDisk::reading; });
    }
    // A set from another thread must not wait for the read: one that did
    // would wait here for the read, which goes on only afterwards (the test
    // runner's timeout ends such a hang).
    std::thread([&store] { set(store, "test-slow", streamString("newer")); }).join();
    {
        std::lock_guard<std::mutex> hold(SlowDisk::mutex);
        SlowDisk::goOn = true;
    }
    SlowDisk::changed.notify_all();
    reader.join();
    CFileReader::setReadHook(nullptr);
    EXPECT_EQ(read, streamString("newer"));
    EXPECT_EQ(get(store, "test-slow"), streamString("newer"));
    fs::remove(userLocal("test-slow"));
    store.detachUIThread();
}

// An item "file" that is a pipe or a folder is passed over at once, as a
// missing one is: the next location answers (the common file of a local
// item, nothing for the bank library here), and no read waits for a writer.
TEST_F(AppDataTest, AnItemThatIsNoRegularFileIsPassedOverAtOnce)
{
    writeFile(commonLocal("test-pipe"), section(kAppDataString, streamString("common")));
    fs::create_directories(fs::path(userLocal("x")).parent_path());
    for (const char* kind : {"pipe", "folder"}) {
        SCOPED_TRACE(kind);
        for (const std::string& path : {userLocal("test-pipe"), userGlobal("shared-banks")}) {
            if (std::string(kind) == "pipe")
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            else
                fs::create_directory(path);
        }
        CLocalData local;
        EXPECT_EQ(get(local, "test-pipe", kAppDataString, true), streamString("common"));
        CGlobalData global;
        EXPECT_EQ(get(global, "shared-banks", kAppDataList, true), "");
        fs::remove(userLocal("test-pipe"));
        fs::remove(userGlobal("shared-banks"));
    }
}

TEST_F(AppDataTest, UIScaleIsReadAsStoredAndOnlyAFaultReadsAsOne)
{
    struct Case {
        const char* stored; // null: item absent
        double expected;
    };
    const Case cases[] = {
        {nullptr, 1.0}, {"1.0", 1.0},     {"0.8000", 0.8}, {"0.8", 0.8},   {"1.2500", 1.25}, {"1,25", 1.25},
        {"1", 1.0},     {"1.5", 1.5},     {"1,5", 1.5},    {"2", 2.0},     {"0.5", 0.5},     {"4", 4.0},
        {"-2", 1.0},    {"0", 1.0},       {"-0", 1.0},     {"", 1.0},      {"-", 1.0},       {"0.49", 1.0},
        {"4.01", 1.0},  {"1.25 ", 1.0},   {" 1.25", 1.0},  {"1.2.5", 1.0}, {"abc", 1.0},     {"-1.25", 1.0},
        {"0.80000000000000000000001", 0.8}, {"99999999999999999999999999999999999999999", 1.0},
        // So many fraction digits that both parts overflow: not a number.
        {"1.99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "999999999999999", 1.0},
    };
    for (const Case& c : cases) {
        fs::remove_all(root + "/user");
        if (c.stored)
            writeFile(userLocal("ui-scale"), section(kAppDataString, streamString(c.stored)));
        CLocalData store;
        EXPECT_EQ(readUIScale(store), c.expected) << (c.stored ? c.stored : "<absent>");
    }
    // A UTF-16 text reads alike.
    CString wide("1.25");
    wide.makeWide();
    writeFile(userLocal("ui-scale"), section(kAppDataString, streamString(wide)));
    CLocalData store;
    EXPECT_EQ(readUIScale(store), 1.25);

    // Bytes that are no stream string: logged, read as 1.0.
    writeFile(userLocal("ui-scale"), section(kAppDataString, std::string("\x40\x00\x00\x00" "1.25", 8)));
    tmbtest::SinkScope log;
    CLocalData damaged;
    EXPECT_EQ(readUIScale(damaged), 1.0);
    EXPECT_FALSE(log.sink.lines.empty());
}

} // namespace

namespace {

// The names of a folder's entries, as bytes.
std::vector<std::string> entriesOf(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// A folder name from the environment that is not UTF-8 (a Latin-1 byte, as
// older systems name folders) is the folder the items are read from and
// written to, byte for byte: never a look-alike beside it.
TEST_F(AppDataTest, AUserFolderWhoseNameIsNotUtf8IsUsedAsItIs)
{
    struct Case {
        const char* what;
        std::string leaf;                 // made in the test folder
        std::optional<std::string> home;  // HOME below it
        std::optional<std::string> xdg;   // XDG_CONFIG_HOME below it
        std::string itemFolder;           // below the test folder
    };
    const Case cases[] = {
        {"XDG_CONFIG_HOME", "caf\xE9", std::nullopt, "caf\xE9", "caf\xE9/Tembric/Audio Plug-Ins/Pelmora/"},
        {"HOME", "h\xE9\xE9me", "h\xE9\xE9me", std::nullopt, "h\xE9\xE9me/.config/Tembric/Audio Plug-Ins/Pelmora/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tmbtest::TempFolder place;
        ASSERT_FALSE(place.path.empty());
        tmbtest::EnvScope home("HOME", c.home ? std::optional<std::string>(place.path + "/" + *c.home) : std::nullopt);
        tmbtest::EnvScope xdg("XDG_CONFIG_HOME",
                              c.xdg ? std::optional<std::string>(place.path + "/" + *c.xdg) : std::nullopt);
        const std::string items = place.path + "/" + c.itemFolder;
        writeFile(items + "test-latin1", section(kAppDataString, streamString("real")));

        CLocalData store;
        EXPECT_EQ(readAppDataString(store, "test-latin1", "default").toUtf8(), "real");
        set(store, "test-latin1-new", streamString("written"));
        EXPECT_EQ(readFile(items + "test-latin1-new"), section(kAppDataString, streamString("written")));
        EXPECT_EQ(entriesOf(place.path), std::vector<std::string>{c.leaf});
        EXPECT_EQ(entriesOf(items), (std::vector<std::string>{"test-latin1", "test-latin1-new"}));
    }
}
