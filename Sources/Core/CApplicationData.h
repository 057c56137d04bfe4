#pragma once

#include "Core/CBridgeBase.h"
#include "Core/CByteBlock.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CNameMap.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Platform/CCriticalSection.h"
#include "Platform/InterlockedList.h"
#include "Platform/MessageQueue.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace tmb {

// The type code of an application-data item: four little-endian ASCII
// letters, stored as the id of the item file's compressed section.
using AppDataTypeCode = int32_t;
constexpr AppDataTypeCode kAppDataString = kSectionString; // "dstr": one stream string
constexpr AppDataTypeCode kAppDataBytes = kSectionData;    // "adat": bytes laid out by the owner
constexpr AppDataTypeCode kAppDataPreset = kSectionPreset; // "aprs": one preset record
constexpr AppDataTypeCode kAppDataList = kSectionList;     // "alst": a list of presets

// The copy of one item held in memory.
struct AppDataItem {
    int32_t typeCode = 0;
    CByteBlock bytes;
    uint64_t version = 0; // counts the changes, so that a read can tell it was overtaken
    // The item's file in the user's folder did not read whole (the store
    // found no valid section in it, or its owner could not read the bytes):
    // the next write makes sure a copy of that file exists before it
    // replaces it.
    bool damaged = false;
    // With damaged: the section read whole and its owner could not read the
    // bytes (markDamaged). Damage the store found itself is over once the
    // file reads whole again (another process replaced it): nothing of it is
    // left to copy.
    bool damagedByOwner = false;
    // The damage this process knows of: the copy of the damaged file last
    // kept or found (empty when the user's folder held no file), and whether
    // the user has been told of it. One damaged content is told once.
    bool hasDamage = false;
    bool damageTold = false;
    CString damageCopy;
    // The last write failed (a full or read-only disk, something other than
    // a file at the item's name): memory holds a change the file lacks, and
    // reads from the files give memory until a write succeeds.
    bool unstored = false;
    // With unstored: what the user's file held when the last write failed
    // (its section's bytes); where it held nothing readable then, what it
    // held at the last failure that read it, or, as the first write
    // failed, what this process last knew it to hold (empty when it knew
    // none).
    CByteBlock unstoredBase;
    // What the user's file held as this process last read it whole or
    // wrote it.
    CByteBlock fileBytes;
};

// A store of small named items that outlive a plug-in instance, kept in
// memory and, one file per item, in the application-data folders. An item
// file holds exactly one compressed section whose id is the item's type code.
//
// Reading an item that is not in memory takes the first of these that opens:
// the file in the user's folder, in the all-users folder, in the module's
// folder (below moduleSubFolder), then the embedded resource named
// resourcePrefix + name. A location that opens but holds no valid section of
// the asked type ends the search: the item reads as empty and the caller uses
// its default. Items are written only to the user's folder, each as a whole
// new file that replaces the old one in one step. Something other than a file
// at an item's name in the user's folder (a folder, a pipe, a device, a
// socket, a loop of symbolic links) is passed over when reading, as a missing
// file is, but told to readData's caller as damage, and a write never
// replaces it: the write fails, naming it.
//
// A store is the base of bridges keyed by item name (translateKey turns the
// address of the name into the item's id): storing an item notifies them,
// with a record whose source is the writer, after the store's lock is left.
//
// Writes and the user-interface thread. Files are written only on the store's
// user-interface thread. That thread is the one that constructed the store
// (for the module's two stores: the thread that loads the module) until a
// thread calls attachUIThread(), which makes itself the user-interface
// thread. setData on any other thread (the audio thread, a host thread that
// automates a mirrored parameter) waits for no lock and, once warmed up,
// allocates nothing: it copies the bytes into a recycled request, hands it
// to the user-interface thread through a lock-free list and posts one
// message to the store's hidden window (a post only enqueues). Memory holds
// the new bytes at once when the store's lock is free and the bytes fit in
// place; otherwise, and in any case, the request takes effect when the
// user-interface thread pumps its messages: memory, the file and the
// notification, in the order the requests were made. Several queued writes
// of one item collapse into one (with the latest writer as the source).
// Writes still queued when the store goes away are made then.
//
// A file in the user's folder that opens but does not read whole is never
// replaced without a copy: before the next write of the item (or at once,
// keepCopyOfDamaged) a copy of it is made sure of. An earlier copy beside it
// that holds the same bytes ("<name>.bak", "<name>.bak2", ..., kept by this
// process or another) is that copy; otherwise the file is copied to the
// first of those names that is free (an older copy is never overwritten). A
// copy that cannot be made fails the write. A file that reads whole again
// before that write (another process replaced it) is owed no copy. An owner
// that finds an item's bytes unreadable marks it the same way (markDamaged),
// and that mark holds until the copy is made. The store remembers
// the copy of the damage last found, and gives it once (takeDamageToTell),
// so that the user hears once per process of one damaged content, however
// many owners read it.
//
// An unreadable item is empty. A failed write keeps the new value in memory
// until the module is unloaded or a later write of the item succeeds (getData
// returns it, also when asked to read the files again), leaves the old file
// whole and notifies nobody (the owner may, notifyItem); storeData and storeString give the failure to
// the caller, who tells the user, while setData and setString log it. A user folder that is unknown or
// cannot be created fails the writes that way and is tried again at the next
// one; reading still goes through the other locations. Names that are no
// plain file name (empty, "." or "..", with a slash or a backslash) never
// reach a file: such items live in memory and the embedded defaults only.
//
// Locks: the store's lock guards memory only and is never held while a file
// is read or written: an item is read from its locations into a temporary
// and taken over under the lock (unless it was set meanwhile); files are
// written under a separate write lock, outside the store's lock. Bridges are called with neither held, so a callback may
// read the store.
class CApplicationData : public CBridgeBase {
public:
    // folder: below an application-data folder, ending in a slash;
    // moduleSubFolder: below the module's folder, empty or ending in a slash;
    // resourcePrefix: the prefix of the embedded defaults' names.
    CApplicationData(const CString& folder, const CString& moduleSubFolder, const CString& resourcePrefix);
    ~CApplicationData() override;

    // The key is the address of the item's name (a CString); the result is
    // the item's id, a new name getting the next id. 0 for no name.
    int64_t translateKey(int64_t key) override;

    // out receives a copy of the item's bytes, or is emptied when the item
    // cannot be had or is held with another type code. With reload the item
    // is read again from its locations; when none holds it any more (or a
    // write of it is still queued) the bytes in memory are returned.
    void getData(const CString& name, CByteBlock& out, AppDataTypeCode typeCode, bool reload);
    // getData that tells the caller when the item's file in the user's
    // folder exists but did not read whole, or is no file at all (out holds what getData gives
    // then: nothing, or the bytes in memory when reloading): the error's
    // first line says why, its location names the file by its whole path.
    // The item is then marked damaged. A missing item is no error. With
    // heldOverDefaults, a reload that finds no file of the item in the
    // user's folder (removed, or something else stands there) while memory
    // holds it gives memory, not what a location below the user's folder
    // holds (the all-users folder, the module's, the embedded default): a
    // removed file is not taken for one holding the defaults.
    CError* readData(const CString& name, CByteBlock& out, AppDataTypeCode typeCode, bool reload,
                     bool heldOverDefaults = false);

    // Keeps the item in memory, writes its file and notifies the item's
    // bridges with source as the originator (every caller passes itself).
    // Off the user-interface thread the write and the notification are
    // queued to that thread.
    void setData(const CString& name, const CByteBlock& data, const void* source, AppDataTypeCode typeCode);
    // setData that gives a failed write of the file to the caller instead of
    // logging it: the error names the item and the reason. A set queued for
    // the user-interface thread gives none (that thread logs its failure).
    CError* storeData(const CString& name, const CByteBlock& data, const void* source, AppDataTypeCode typeCode);

    // What the user's file holds while memory holds a change of the item
    // that could not be stored, so that an owner can take in what another
    // process stored meanwhile: base is what the file held when the last
    // write failed (empty when nothing of the type read whole there), onDisk
    // what it holds now.
    enum class UnstoredFile {
        none,    // memory holds no such change (base and onDisk emptied)
        missing, // no file at the user's name now: nothing to take in
        whole,   // onDisk holds the file's section
        damaged, // the file does not read whole, or is no file: damage says why
    };
    // damage (damaged only, taken by the caller) is told as readData tells
    // it, and the item is marked damaged: a copy of the file is made sure of
    // before anything replaces it. A file that does not read whole is never
    // taken for an empty one.
    UnstoredFile getUnstoredFile(const CString& name, AppDataTypeCode typeCode, CByteBlock& base, CByteBlock& onDisk,
                                 CError*& damage);

    // While memory holds a change of the item that could not be stored: the
    // owner took into it what the file holds now (base, as getUnstoredFile
    // gave it as onDisk), without a write. Memory holds data and the file's
    // section is the base of the next merge. False (nothing done) when
    // memory holds no such change.
    bool holdUnstoredData(const CString& name, const CByteBlock& data, const CByteBlock& base,
                          AppDataTypeCode typeCode);

    // Notifies the item's bridges with source as the originator, as a store
    // does, without writing: once a store failed, the item's readers in the
    // process take up the change memory holds.
    void notifyItem(const CString& name, const void* source);

    // The item's bytes as the store gave them could not be read whole by its
    // owner: a copy of the file in the user's folder is made sure of before
    // the next write.
    void markDamaged(const CString& name);
    // Marks the item damaged and makes sure of the copy of its file in the
    // user's folder now, before anything replaces it (none when the user's
    // folder holds no such file).
    CError* keepCopyOfDamaged(const CString& name);
    // True once for each damage of the item found in this process (a copy
    // kept or found of one damaged content, by keepCopyOfDamaged or by a
    // write of a damaged item): the caller tells the user, naming copy (the
    // copy's path; empty when there was no file to copy). False when the
    // user was told of it already, or no damage is known.
    bool takeDamageToTell(const CString& name, CString& copy);
    // takeDamageToTell's copy when it gives one, else empty.
    CString takeKeptCopy(const CString& name);
    // The item's file in the user's folder; empty when that folder is not
    // known or the name is no file name.
    CString getUserItemPath(const CString& name);

    // Makes the calling thread the store's user-interface thread and gives
    // the store its hidden window there; writes queued so far are posted to
    // it. Call it from the thread that pumps the editor's messages.
    void attachUIThread();
    // On the user-interface thread: makes the queued writes now and removes
    // the hidden window; afterwards the store has no user-interface thread
    // and every thread writes its own items. False on another thread.
    bool detachUIThread();
    bool isUIThread();
    // --- added for registries: the folders are looked up again at the next
    // access (tests that point the application-data folders elsewhere after
    // the store has been used; the instance's registries read the store).
    void forgetPaths();

    // Inspection.
    int32_t getItemId(const CString& name);
    int32_t getPendingWriteCount();
    const CString& getFolder() const { return folder; }
    const CString& getResourcePrefix() const { return resourcePrefix; }

    // Stores a "dstr" item holding the text as a stream string, as setData
    // does, without building the bytes in a buffer of its own (no
    // allocation off the user-interface thread once warmed up).
    void setString(const CString& name, const CString& text, const void* source);
    // setString that gives a failed write to the caller, as storeData does.
    CError* storeString(const CString& name, const CString& text, const void* source);

    // The message the store's hidden window receives when queued writes wait.
    static constexpr uint32_t kWriteQueuedMessage = 0x1410;

protected:
    // Computes userPath and commonPath; false when the user's folder is not
    // known. Under the lock, once per store.
    bool initPaths();

private:
    // A set made off the user-interface thread, waiting for it. Its buffers
    // are kept when it is recycled.
    struct QueuedSet : CCheckedObject {
        SListEntry link; // first: the lock-free lists link through it
        QueuedSet* nextInBatch = nullptr;
        CString name;
        uint8_t* bytes = nullptr; // pooled block of capacity bytes
        int32_t size = 0;
        int32_t capacity = 0;
        AppDataTypeCode typeCode = 0;
        const void* source = nullptr;
        ~QueuedSet();
        // Room for n bytes (allocates only when it has less).
        void reserve(int32_t n);
    };
    static constexpr int32_t kQueuedSetBytes = 256;
    // Recycled requests grow to the largest set seen, up to this size, so
    // that any of them takes the next set of an item without allocating.
    static constexpr int32_t kMaxSharedSetBytes = 4096;
    static constexpr int32_t kPreparedSets = 8;

    // The set of an item off the user-interface thread (name checked).
    // fill writes the item's size bytes into the request's buffer.
    template <typename Fill>
    void queueSet(const CString& name, int32_t size, AppDataTypeCode typeCode, const void* source, Fill fill);
    // On the user-interface thread: applies the queued sets to memory in
    // the order they were made and queues their writes.
    void applyQueuedSets();
    // Whether setData of the calling thread goes through the queue.
    bool queuesSets();
    static intptr_t windowProcedure(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);

    int32_t itemIdLocked(const CString& name);
    bool onUIThreadLocked() const { return std::this_thread::get_id() == uiThread; }
    void ensurePathsLocked();
    // Posts the queued writes to the hidden window unless a post is on its way.
    void postQueuedLocked();
    // With writeLock held (and not the store's lock): writes the item's file
    // from the bytes memory holds now; an error tells why nothing was stored.
    CError* writeItemFile(const CString& name, int32_t id);
    // writeItemFile's writing of the item's bytes, from copies made under
    // the lock.
    CError* writeSectionFile(const CString& name, int32_t id, const CString& folderPath, const CByteBlock& bytes,
                             int32_t typeCode);
    // With writeLock held: when the item is marked damaged, makes sure of the
    // copy of its file at path and remembers it for takeDamageToTell.
    CError* keepCopyIfDamaged(const CString& name, int32_t id, const CString& path);
    // Writes every queued item; notifies (when asked) after the lock is left.
    void performQueuedWrites(bool notifyBridges);
    const CString* nameOfIdLocked(int32_t id) const;
    // The section of the type the file at path holds; empty when it holds
    // none whole (or is no file): then the error says why, null for a
    // missing file. No lock needed.
    static CError* readFileSection(const CString& path, AppDataTypeCode typeCode, CByteBlock& out);
    // Notifies the bridges of the item (no lock held).
    void notifyId(int32_t id, const void* source);
    void endWriteLocked(int32_t id);
    // The user's file read whole: damage the store found there is gone.
    void forgetFoundDamageLocked(int32_t id);

    CString folder;
    CString moduleSubFolder;
    CString userPath;   // absolute, ending in a slash; empty when not known
    CString commonPath; // absolute, ending in a slash; empty when not known
    CString resourcePrefix;
    bool pathsTried = false;
    CCriticalSection lock{4000};
    // Serialises the file writes. Taken before the store's lock and held
    // without it while a file is written, so that a thread that only updates
    // memory or queues a write never waits for a disk.
    CCriticalSection writeLock{4000};
    int32_t lastItemId = 0;
    CNameMap<int32_t> itemIds;
    CTreeMap<int32_t, AppDataItem> items;

    // Writes queued for the user-interface thread: item id to the latest
    // writer, the thread, its hidden window and whether a post is on its way.
    CTreeMap<int32_t, const void*> queuedWrites;
    // Items whose file is being written (item id to the number of writers):
    // like queued ones, memory is newer than their file.
    CTreeMap<int32_t, int32_t> writesInProgress;
    std::thread::id uiThread;
    PlatformWindow uiWindow = nullptr;
    bool writePosted = false;

    // The sets made off the user-interface thread (newest first), the
    // recycled requests, whether a wake-up message is on its way, and the
    // window and thread the sets go to, readable without the lock.
    SListHeader queuedSets{nullptr, 0};
    SListHeader spareSets{nullptr, 0};
    std::atomic<bool> setsPosted{false};
    std::atomic<int32_t> largestSet{kQueuedSetBytes};
    std::atomic<PlatformWindow> postWindow{nullptr};
    std::atomic<std::thread::id> postThread;
};

// An exclusive lock on one item across the processes that run the module:
// an advisory lock on the file "<name>.lock" beside the item's file in the
// user's folder. An owner that edits a shared item holds it from reading the
// item as it is on disk to storing the edited item, so that an edit made by
// another process meanwhile is neither lost nor overwritten. Held for a read
// and a write only, never across a wait for the user; the wait for another
// holder is bounded. Released by unlock or the destructor.
class CAppDataItemLock {
public:
    static constexpr int32_t kWaitMs = 5000;
    CAppDataItemLock() = default;
    CAppDataItemLock(const CAppDataItemLock&) = delete;
    CAppDataItemLock& operator=(const CAppDataItemLock&) = delete;
    ~CAppDataItemLock() { unlock(); }
    // Creates the user's folder when needed; an error tells why the lock
    // could not be had (the caller may go on without it).
    CError* lock(CApplicationData& store, const CString& name);
    void unlock();
    bool isLocked() const { return fd >= 0; }

private:
    int fd = -1;
};

// The text of a "dstr" item, or a copy of the default when the item is empty
// or absent. Bytes that are not a readable stream string are logged and read
// as the empty text.
CString readAppDataString(CApplicationData& store, const CString& name, const CString& defaultText);

} // namespace tmb
