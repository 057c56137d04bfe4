#include "Core/CApplicationData.h"

#include "Core/CFileReader.h"
#include "Core/CFileWriter.h"
#include "Core/CGlobalData.h"
#include "Core/CLocalData.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/COutputStream.h"
#include "Core/CResourceReader.h"
#include "Core/CStringUtf8.h"
#include "Core/CSystem.h"
#include "Core/SystemErrorCause.h"
#include "Platform/AppDataFolders.h"
#include "Platform/PosixFile.h"
#include "Platform/SystemError.h"

#include <cstring>
#include <unistd.h>
#include <string>

namespace tmb {

namespace {

constexpr CErrorLocation kLocNoUserFolder{"/libtmb/Sources/Core/CApplicationData", 231};
constexpr CErrorLocation kLocInvalidName{"/libtmb/Sources/Core/CApplicationData", 235};
constexpr CErrorLocation kLocCreateFolder{"/libtmb/Sources/Core/CApplicationData", 239};
constexpr CErrorLocation kLocEncode{"/libtmb/Sources/Core/CApplicationData", 244};
constexpr CErrorLocation kLocWrite{"/libtmb/Sources/Core/CApplicationData", 250};
constexpr CErrorLocation kLocKeepCopy{"/libtmb/Sources/Core/CApplicationData", 252};
constexpr CErrorLocation kLocItemLock{"/libtmb/Sources/Core/CApplicationData", 260};
constexpr CErrorLocation kLocReadDamaged{"/libtmb/Sources/Core/CApplicationData", 270};
constexpr CErrorLocation kLocNoFile{"/libtmb/Sources/Core/CApplicationData", 275};

const char* const kMsgNoUserFolder =
    "@tmbstr_CApplicationData_setData_NoUserFolder No application-data folder is known; item '%1' was not stored.";
const char* const kMsgInvalidName =
    "@tmbstr_CApplicationData_setData_InvalidName Invalid application-data item name '%1'; the item was not stored.";
const char* const kMsgKeepCopy = "@tmbstr_CApplicationData_setData_KeepCopy Unable to keep a copy of the "
                                 "damaged item file '%1' (%2); item '%3' was not stored.";
const char* const kMsgItemLock = "@tmbstr_CApplicationData_lockItem_Failed Unable to lock '%1' (%2) "
                                 "against changes by other instances of the plug-in.";
const char* const kMsgNotAFile = "@tmbstr_CApplicationData_NotAFile '%1' is not a file (%2).";
const char* const kMsgLinkLoop = "@tmbstr_CApplicationData_LinkLoop '%1' is a symbolic link that leads round in a "
                                 "loop (%2).";
const char* const kMsgNotReplaced = "@tmbstr_CApplicationData_setData_NotReplaced %1 It was not replaced; item '%2' "
                                    "was not stored.";
const char* const kMsgCreateFolder =
    "@tmbstr_CApplicationData_setData_CreateFolder Unable to create folder '%1' (%2); item '%3' was not stored.";

CString concat(const CString& a, const CString& b)
{
    CString result = a;
    result.append(b);
    return result;
}

// An absolute folder from the platform layer and the store's folder below it.
CString storePath(const std::string& base, const CString& folder)
{
    CString path = fromSystemPath(base);
    if (path.isEmpty() || path.charAt(path.getLength() - 1) != '/')
        path.append(CString("/"));
    path.append(folder);
    return path;
}

// Item names are file names in the store's folders: not empty, no folder
// separator, not "." or "..".
bool isFileItemName(const CString& name)
{
    int32_t length = name.getLength();
    if (length == 0 || name.hasEmbeddedNul())
        return false;
    if (name.equals(".") || name.equals(".."))
        return false;
    for (int32_t i = 0; i < length; ++i) {
        uint32_t c = name.charAt(i);
        if (c == '/' || c == '\\')
            return false;
    }
    return true;
}

// Why the item's file at path can be neither read nor replaced: something
// other than a file stands there, or a link loop. Null for a file, for
// nothing and for what the open or the write will tell about.
CError* noFileAt(const CString& path)
{
    int32_t code = 0;
    switch (pathStandingOf(toSystemPath(path.toUtf8()), code)) {
    case PathStanding::notAFile:
        return makeError(nullptr, kLocNoFile, path, kMsgNotAFile, path, systemErrorCause(code));
    case PathStanding::linkLoop:
        return makeError(nullptr, kLocNoFile, path, kMsgLinkLoop, path, systemErrorCause(code));
    default:
        return nullptr;
    }
}

// The first line of an error (its own message); the error is deleted.
CString takeFirstLine(CError* error)
{
    CString line = error->getLineCount() > 0 ? error->getLine(0) : CString();
    error->destroyAndDelete();
    return line;
}

} // namespace

// The module's two stores, the global one first.
CGlobalData globalData;
CLocalData localData;

CApplicationData::QueuedSet::~QueuedSet()
{
    freeMemory(bytes);
}

void CApplicationData::QueuedSet::reserve(int32_t n)
{
    if (n <= capacity)
        return;
    freeMemory(bytes);
    bytes = (uint8_t*)allocMemory((uint64_t)n);
    capacity = n;
}

CApplicationData::CApplicationData(const CString& folderText, const CString& moduleSubFolderText,
                                   const CString& resourcePrefixText)
    : folder(folderText), moduleSubFolder(moduleSubFolderText), resourcePrefix(resourcePrefixText),
      uiThread(std::this_thread::get_id())
{
    // The constructing thread is the user-interface thread until another
    // attaches itself; its hidden window receives the queued writes.
    uiWindow = createPlatformWindow(&windowProcedure, this);
    postWindow.store(uiWindow);
    postThread.store(uiThread);
    // Requests ready for the first sets made off the user-interface thread.
    for (int32_t i = 0; i < kPreparedSets; ++i) {
        QueuedSet* set = new QueuedSet();
        set->reserve(kQueuedSetBytes);
        pushSList(&spareSets, &set->link);
    }
}

CApplicationData::~CApplicationData()
{
    // No bridge may reach the store while its members go away.
    detachBridges();
    PlatformWindow window;
    {
        CCriticalSectionLock hold(lock);
        window = uiWindow;
        uiWindow = nullptr;
    }
    // From another thread than the window's, it receives nothing more and
    // goes at its thread's next pump; a window whose thread has ended is
    // gone already.
    if (window)
        destroyPlatformWindow(window);
    postWindow.store(nullptr);
    performQueuedWrites(false);
    while (SListEntry* entry = popSList(&spareSets))
        delete reinterpret_cast<QueuedSet*>(entry);
}

// --- added for registries
void CApplicationData::forgetPaths()
{
    CCriticalSectionLock hold(lock);
    pathsTried = false;
    userPath = emptyString;
    commonPath = emptyString;
}

bool CApplicationData::isUIThread()
{
    CCriticalSectionLock hold(lock);
    return onUIThreadLocked();
}

bool CApplicationData::initPaths()
{
    std::string base;
    if (!getUserAppDataFolder(base))
        return false;
    userPath = storePath(base, folder);
    if (getCommonAppDataFolder(base))
        commonPath = storePath(base, folder);
    return true;
}

void CApplicationData::ensurePathsLocked()
{
    if (pathsTried)
        return;
    pathsTried = true;
    if (!initPaths())
        userPath = emptyString;
}

int32_t CApplicationData::itemIdLocked(const CString& name)
{
    auto* node = itemIds.find(name);
    if (node)
        return node->value;
    node = itemIds.findOrInsert(name);
    node->value = ++lastItemId;
    return node->value;
}

const CString* CApplicationData::nameOfIdLocked(int32_t id) const
{
    for (auto* node = itemIds.firstNode(); node; node = itemIds.next(node))
        if (node->value == id)
            return &node->key;
    return nullptr;
}

void CApplicationData::endWriteLocked(int32_t id)
{
    auto* node = writesInProgress.find(id);
    if (node && --node->value <= 0)
        writesInProgress.erase(node);
}

int32_t CApplicationData::getItemId(const CString& name)
{
    if (name.hasEmbeddedNul())
        return 0;
    CCriticalSectionLock hold(lock);
    return itemIdLocked(name);
}

int64_t CApplicationData::translateKey(int64_t key)
{
    const CString* name = reinterpret_cast<const CString*>(static_cast<intptr_t>(key));
    if (!name)
        return 0;
    return getItemId(*name);
}

int32_t CApplicationData::getPendingWriteCount()
{
    // On the user-interface thread the sets queued for it count as the
    // writes they become.
    if (!queuesSets())
        applyQueuedSets();
    CCriticalSectionLock hold(lock);
    return queuedWrites.getCount();
}

// ---- user-interface thread ---------------------------------------------------

intptr_t CApplicationData::windowProcedure(PlatformWindow window, uint32_t message, uintptr_t, intptr_t)
{
    if (message != kWriteQueuedMessage)
        return 0;
    if (CApplicationData* store = static_cast<CApplicationData*>(getPlatformWindowUserData(window)))
        store->performQueuedWrites(true);
    return 0;
}

void CApplicationData::postQueuedLocked()
{
    if (writePosted || !uiWindow || queuedWrites.isEmpty())
        return;
    writePosted = postPlatformMessage(uiWindow, kWriteQueuedMessage, 0, 0) == 0;
}

void CApplicationData::attachUIThread()
{
    PlatformWindow before = nullptr;
    {
        CCriticalSectionLock hold(lock);
        if (uiWindow && onUIThreadLocked())
            return;
        before = uiWindow;
        writePosted = false;
        uiThread = std::this_thread::get_id();
        uiWindow = createPlatformWindow(&windowProcedure, this);
        postWindow.store(uiWindow);
        postThread.store(uiThread);
        postQueuedLocked();
        // Sets queued for the thread before: the new window fetches them.
        setsPosted.store(true);
        if (!uiWindow || postPlatformMessage(uiWindow, kWriteQueuedMessage, 0, 0) != 0)
            setsPosted.store(false);
    }
    // The window of the thread before receives nothing more and goes at that
    // thread's next pump; a delivery under way there is waited for, outside
    // the lock, which the delivery takes.
    if (before)
        destroyPlatformWindow(before);
}

bool CApplicationData::detachUIThread()
{
    {
        CCriticalSectionLock hold(lock);
        if (!onUIThreadLocked())
            return false;
        if (uiWindow)
            destroyPlatformWindow(uiWindow);
        uiWindow = nullptr;
        writePosted = false;
        uiThread = std::thread::id();
        postWindow.store(nullptr);
        postThread.store(std::thread::id());
    }
    performQueuedWrites(true);
    return true;
}

// ---- sets made off the user-interface thread ------------------------------------------

bool CApplicationData::queuesSets()
{
    const std::thread::id target = postThread.load();
    return target != std::thread::id() && target != std::this_thread::get_id();
}

template <typename Fill>
void CApplicationData::queueSet(const CString& name, int32_t size, AppDataTypeCode typeCode, const void* source,
                                Fill fill)
{
    SListEntry* entry = popSList(&spareSets);
    QueuedSet* set = entry ? reinterpret_cast<QueuedSet*>(entry) : new QueuedSet(); // only while warming up
    set->name = name;        // reuses the request's string
    set->reserve(size);      // allocates only for an item larger than any before
    int32_t largest = largestSet.load(std::memory_order_relaxed);
    while (size > largest && size <= kMaxSharedSetBytes &&
           !largestSet.compare_exchange_weak(largest, size, std::memory_order_relaxed)) {
    }
    fill(set->bytes);
    set->size = size;
    set->typeCode = typeCode;
    set->source = source;
    // Memory holds the bytes at once when that costs no waiting and no
    // memory: the lock is free, the item is known and both its old and its
    // new bytes fit in place.
    if (size <= CByteBlock::kInlineBytes && lock.tryEnter()) {
        if (auto* idNode = itemIds.find(name)) {
            auto* held = items.find(idNode->value);
            if (held && held->value.bytes.getSize() <= CByteBlock::kInlineBytes) {
                held->value.typeCode = typeCode;
                held->value.bytes.assign(set->bytes, size);
                ++held->value.version;
            }
        }
        lock.leave();
    }
    pushSList(&queuedSets, &set->link);
    // One wake-up message per batch; a failed post (no window, a full
    // queue) is tried again by the next set or by the next attach.
    if (!setsPosted.exchange(true)) {
        PlatformWindow window = postWindow.load();
        if (!window || postPlatformMessage(window, kWriteQueuedMessage, 0, 0) != 0)
            setsPosted.store(false);
    }
}

void CApplicationData::applyQueuedSets()
{
    setsPosted.store(false);
    // The list holds the newest first: turned around, the sets apply in
    // the order they were made.
    QueuedSet* batch = nullptr;
    while (SListEntry* entry = popSList(&queuedSets)) {
        QueuedSet* set = reinterpret_cast<QueuedSet*>(entry);
        set->nextInBatch = batch;
        batch = set;
    }
    while (batch) {
        QueuedSet* set = batch;
        batch = set->nextInBatch;
        {
            CCriticalSectionLock hold(lock);
            const int32_t id = itemIdLocked(set->name);
            AppDataItem& item = items.findOrInsert(id)->value;
            item.typeCode = set->typeCode;
            item.bytes.assign(set->bytes, set->size);
            ++item.version;
            queuedWrites.findOrInsert(id)->value = set->source;
        }
        set->nextInBatch = nullptr;
        set->reserve(largestSet.load(std::memory_order_relaxed));
        pushSList(&spareSets, &set->link);
    }
}

// ---- reading -----------------------------------------------------------------

void CApplicationData::getData(const CString& name, CByteBlock& out, AppDataTypeCode typeCode, bool reload)
{
    if (CError* damage = readData(name, out, typeCode, reload))
        damage->destroyAndDelete();
}

CError* CApplicationData::readData(const CString& name, CByteBlock& out, AppDataTypeCode typeCode, bool reload,
                                   bool heldOverDefaults)
{
    if (name.hasEmbeddedNul()) {
        out.clear();
        return nullptr;
    }
    // The user-interface thread sees the sets queued for it.
    if (!queuesSets())
        applyQueuedSets();
    // Memory is consulted and updated under the lock; the files are read
    // without it, so that a thread that only sets an item (the audio thread
    // among them) never waits for a disk.
    int32_t id;
    uint64_t seenVersion;
    CString user;
    CString common;
    auto giveHeldLocked = [&](int32_t itemId) {
        auto* held = items.find(itemId);
        if (held && held->value.typeCode == typeCode)
            out.copyFrom(held->value.bytes);
        else
            out.clear();
    };
    {
        CCriticalSectionLock hold(lock);
        ensurePathsLocked();
        id = itemIdLocked(name);
        auto* held = items.find(id);
        // An entry without a type code holds no value yet: it is made here
        // so that a set from another thread, which never allocates, can put
        // its bytes into it while the files are read.
        if (held && held->value.typeCode == 0)
            held = nullptr;
        else if (!held)
            items.findOrInsert(id);
        // Memory is newer than the file while a write of the item is queued
        // or on its way.
        if (held && (!reload || held->value.unstored || queuedWrites.contains(id) || writesInProgress.contains(id))) {
            giveHeldLocked(id);
            return nullptr;
        }
        seenVersion = held ? held->value.version : items.find(id)->value.version;
        heldOverDefaults = heldOverDefaults && held && held->value.typeCode == typeCode;
        user = userPath;
        common = commonPath;
    }

    CByteBlock block;
    bool found = false;
    bool userFileWhole = false;
    CError* damage = nullptr; // the user's file did not read whole
    {
        bool userFileOpened = false;
        bool passOver = false;
        CFileReader file;
        CResourceReader resource;
        CInputStream* stream = nullptr;
        auto tryFile = [&](const CString& path) {
            if (stream)
                return;
            if (CError* e = file.open(path, 0))
                e->destroyAndDelete();
            else
                stream = &file;
        };
        if (isFileItemName(name)) {
            // Something other than a file at the user's name is told as
            // damage; the next locations answer as for a missing file, and
            // no write replaces it.
            if (!user.isEmpty() && !(damage = noFileAt(concat(user, name))))
                tryFile(concat(user, name));
            // Only the user's file is ever replaced by a write.
            userFileOpened = stream != nullptr;
            // What memory holds stands for a user's file gone meanwhile.
            passOver = !userFileOpened && heldOverDefaults;
            if (!passOver && !common.isEmpty())
                tryFile(concat(common, name));
            if (!passOver && !moduleFolder.isEmpty())
                tryFile(concat(concat(moduleFolder, moduleSubFolder), name));
        }
        if (!stream && !passOver) {
            if (CError* e = resource.openEmbedded(concat(resourcePrefix, name)))
                e->destroyAndDelete();
            else
                stream = &resource;
        }
        if (stream) {
            // A damaged section or one of another type hides the later
            // locations.
            if (CError* e = stream->readCompressedData(block, typeCode)) {
                if (userFileOpened)
                    damage = makeError(e, kLocReadDamaged, concat(user, name), emptyString);
                else
                    e->destroyAndDelete();
            } else {
                found = true;
                userFileWhole = userFileOpened;
            }
        }
    }

    CCriticalSectionLock hold(lock);
    if (damage)
        items.findOrInsert(id)->value.damaged = true;
    else if (userFileWhole)
        forgetFoundDamageLocked(id);
    auto* held = items.find(id);
    // Set meanwhile (or its write queued or on its way): memory is newer
    // than what was read.
    const bool changed = held && (held->value.version != seenVersion || held->value.unstored ||
                                  queuedWrites.contains(id) || writesInProgress.contains(id));
    if (!found || changed) {
        if (reload || changed)
            giveHeldLocked(id);
        else
            out.clear();
        return damage;
    }
    AppDataItem& item = items.findOrInsert(id)->value;
    item.typeCode = typeCode;
    item.bytes.copyFrom(block);
    if (userFileWhole)
        item.fileBytes.copyFrom(block);
    ++item.version;
    out.copyFrom(block);
    // A later location answered; what stands at the user's name is told all
    // the same.
    return damage;
}

// ---- writing -----------------------------------------------------------------

CError* CApplicationData::writeItemFile(const CString& name, int32_t id)
{
    CByteBlock bytes;
    int32_t typeCode;
    CString folderPath;
    uint64_t version;
    {
        CCriticalSectionLock hold(lock);
        ensurePathsLocked();
        auto* item = items.find(id);
        if (!item)
            return nullptr;
        bytes.copyFrom(item->value.bytes);
        typeCode = item->value.typeCode;
        version = item->value.version;
        folderPath = userPath;
    }
    CError* failure = writeSectionFile(name, id, folderPath, bytes, typeCode);
    // What the file holds after a failed write: what memory's change was
    // made to, or what another process has stored since. Where nothing
    // reads whole there (the file removed, a folder or a pipe in its place,
    // a damaged file, whose reader tells it) as the first change fails,
    // that change was made to what this process last knew the file to
    // hold: the base of the merge with whatever is stored there next, so
    // that what the process knew and that lacks is told, not taken for
    // added here. Once memory is ahead of the file, a later failure where
    // nothing reads whole keeps the base it had: the held changes were
    // made to it (a file merged into memory meanwhile read whole, and so
    // reads here, unless it went between that merge and this write). An
    // empty base would pair nothing the process knew with what is stored
    // there next.
    CByteBlock base;
    if (failure && !folderPath.isEmpty() && isFileItemName(name))
        if (CError* unread = readFileSection(concat(folderPath, name), typeCode, base))
            unread->destroyAndDelete();
    CCriticalSectionLock hold(lock);
    if (auto* item = items.find(id)) {
        // Memory stays ahead of the file until the bytes it holds are
        // written: a read from the files gives memory meanwhile.
        if (failure) {
            if (base.getSize() > 0)
                item->value.unstoredBase.copyFrom(base);
            else if (!item->value.unstored)
                item->value.unstoredBase.copyFrom(item->value.fileBytes);
            item->value.unstored = true;
        } else {
            item->value.fileBytes.copyFrom(bytes);
            if (item->value.version == version) {
                item->value.unstored = false;
                item->value.unstoredBase.clear();
            }
        }
    }
    return failure;
}

CError* CApplicationData::writeSectionFile(const CString& name, int32_t id, const CString& folderPath,
                                           const CByteBlock& bytes, int32_t typeCode)
{
    if (folderPath.isEmpty())
        return makeError(nullptr, kLocNoUserFolder, emptyString, kMsgNoUserFolder, name);
    if (!isFileItemName(name))
        return makeError(nullptr, kLocInvalidName, emptyString, kMsgInvalidName, name);
    // Made on every write, so that a folder removed meanwhile comes back.
    if (!createFolderPath(folderPath))
        return makeError(nullptr, kLocCreateFolder, emptyString, kMsgCreateFolder, folderPath,
                         systemErrorCause(lastSystemError()), name);
    CMemoryWriteBuffer buffer;
    if (CError* e = buffer.writeCompressedData(bytes, typeCode))
        return passError(e, kLocEncode, name);
    CByteBlock section;
    buffer.takeData(section, false);
    const CString path = concat(folderPath, name);
    // Only a file is replaced: anything else was put there by someone and
    // stays as it is.
    if (CError* refused = noFileAt(path))
        return makeError(nullptr, kLocNoFile, emptyString, kMsgNotReplaced, takeFirstLine(refused), name);
    // The damaged file is copied before anything replaces it.
    if (CError* e = keepCopyIfDamaged(name, id, path))
        return e;
    return passError(CFileWriter::writeFileAtomically(path, section.getData(), section.getSize()), kLocWrite, name);
}

CError* CApplicationData::keepCopyIfDamaged(const CString& name, int32_t id, const CString& path)
{
    {
        CCriticalSectionLock hold(lock);
        auto* item = items.find(id);
        if (!item || !item->value.damaged)
            return nullptr;
    }
    // No user's folder, or no file there (something else stands at its
    // name): nothing to copy, the damage is known all the same.
    std::string kept;
    const std::string systemPath = toSystemPath(path.toUtf8());
    const PathStanding standing = path.isEmpty() ? PathStanding::missing : pathStandingOf(systemPath);
    const bool noFile = path.isEmpty() || standing == PathStanding::notAFile || standing == PathStanding::linkLoop;
    if (int32_t code = noFile ? 0 : keepCopyOfFile(systemPath, kept))
        return makeError(nullptr, kLocKeepCopy, emptyString, kMsgKeepCopy, path, systemErrorCause(code), name);
    const CString copy = fromSystemPath(kept);
    CCriticalSectionLock hold(lock);
    if (auto* item = items.find(id)) {
        AppDataItem& held = item->value;
        held.damaged = false;
        held.damagedByOwner = false;
        // The copy stands for the damaged content it holds: the same copy
        // again is the damage already known.
        if (!held.hasDamage || CString::compare(held.damageCopy, copy) != 0) {
            held.hasDamage = true;
            held.damageTold = false;
            held.damageCopy = copy;
        }
    }
    return nullptr;
}

CString CApplicationData::getUserItemPath(const CString& name)
{
    if (!isFileItemName(name))
        return CString();
    CCriticalSectionLock hold(lock);
    ensurePathsLocked();
    return userPath.isEmpty() ? CString() : concat(userPath, name);
}

CError* CApplicationData::keepCopyOfDamaged(const CString& name)
{
    if (name.hasEmbeddedNul())
        return nullptr;
    const CString path = getUserItemPath(name);
    CCriticalSectionLock writing(writeLock);
    int32_t id;
    {
        CCriticalSectionLock hold(lock);
        id = itemIdLocked(name);
        // Damage the store's own read found stays its own (over once the
        // file reads whole again); any other is the owner's.
        AppDataItem& item = items.findOrInsert(id)->value;
        if (!item.damaged)
            item.damagedByOwner = true;
        item.damaged = true;
    }
    return keepCopyIfDamaged(name, id, path);
}

void CApplicationData::markDamaged(const CString& name)
{
    if (name.hasEmbeddedNul())
        return;
    CCriticalSectionLock hold(lock);
    AppDataItem& item = items.findOrInsert(itemIdLocked(name))->value;
    item.damaged = true;
    item.damagedByOwner = true;
}

void CApplicationData::forgetFoundDamageLocked(int32_t id)
{
    if (auto* item = items.find(id); item && !item->value.damagedByOwner)
        item->value.damaged = false;
}

bool CApplicationData::takeDamageToTell(const CString& name, CString& copy)
{
    copy = CString();
    CCriticalSectionLock hold(lock);
    auto* id = itemIds.find(name);
    auto* item = id ? items.find(id->value) : nullptr;
    if (!item || !item->value.hasDamage || item->value.damageTold)
        return false;
    item->value.damageTold = true;
    copy = item->value.damageCopy;
    return true;
}

CString CApplicationData::takeKeptCopy(const CString& name)
{
    CString copy;
    takeDamageToTell(name, copy);
    return copy;
}

void CApplicationData::setData(const CString& name, const CByteBlock& data, const void* source,
                               AppDataTypeCode typeCode)
{
    logAndDropError(storeData(name, data, source, typeCode));
}

CError* CApplicationData::storeData(const CString& name, const CByteBlock& data, const void* source,
                                    AppDataTypeCode typeCode)
{
    if (name.hasEmbeddedNul()) {
        // Refused; only the user-interface thread hears of it.
        return isUIThread() ? makeError(nullptr, kLocInvalidName, emptyString, kMsgInvalidName, name) : nullptr;
    }
    if (queuesSets()) {
        // Not on the user-interface thread: no file access, no lock to wait
        // for, no memory taken here. Memory, the write and the notification
        // follow on that thread's pump.
        queueSet(name, data.getSize(), typeCode, source, [&data](uint8_t* out) {
            if (data.getSize() > 0)
                std::memcpy(out, data.getData(), (size_t)data.getSize());
        });
        return nullptr;
    }
    // Sets queued from other threads were made before this one.
    applyQueuedSets();
    int32_t id;
    {
        CCriticalSectionLock hold(lock);
        id = itemIdLocked(name);
        AppDataItem& item = items.findOrInsert(id)->value;
        item.typeCode = typeCode;
        item.bytes.copyFrom(data);
        ++item.version;
        if (!onUIThreadLocked() && uiThread != std::thread::id()) {
            // The user-interface thread changed meanwhile: its pump writes.
            queuedWrites.findOrInsert(id)->value = source;
            postQueuedLocked();
            return nullptr;
        }
        // This write carries the newest bytes; a queued one is not needed.
        if (auto* queued = queuedWrites.find(id))
            queuedWrites.erase(queued);
        ++writesInProgress.findOrInsert(id)->value;
    }
    CError* failure;
    {
        CCriticalSectionLock writing(writeLock);
        failure = writeItemFile(name, id);
    }
    {
        CCriticalSectionLock hold(lock);
        endWriteLocked(id);
    }
    if (failure)
        return failure;
    notifyId(id, source);
    return nullptr;
}

CError* CApplicationData::readFileSection(const CString& path, AppDataTypeCode typeCode, CByteBlock& out)
{
    out.clear();
    if (CError* refused = noFileAt(path))
        return refused;
    if (pathStandingOf(toSystemPath(path.toUtf8())) == PathStanding::missing)
        return nullptr;
    CFileReader file;
    CError* e = file.open(path, 0);
    if (!e)
        e = file.readCompressedData(out, typeCode);
    if (!e)
        return nullptr;
    out.clear();
    // Removed meanwhile: missing too.
    if (pathStandingOf(toSystemPath(path.toUtf8())) == PathStanding::missing) {
        e->destroyAndDelete();
        return nullptr;
    }
    return makeError(e, kLocReadDamaged, path, emptyString);
}

CApplicationData::UnstoredFile CApplicationData::getUnstoredFile(const CString& name, AppDataTypeCode typeCode,
                                                                 CByteBlock& base, CByteBlock& onDisk, CError*& damage)
{
    base.clear();
    onDisk.clear();
    damage = nullptr;
    CString path;
    int32_t id;
    {
        CCriticalSectionLock hold(lock);
        ensurePathsLocked();
        auto* known = name.hasEmbeddedNul() ? nullptr : itemIds.find(name);
        auto* item = known ? items.find(known->value) : nullptr;
        if (!item || !item->value.unstored)
            return UnstoredFile::none;
        id = known->value;
        base.copyFrom(item->value.unstoredBase);
        if (!userPath.isEmpty() && isFileItemName(name))
            path = concat(userPath, name);
    }
    if (path.isEmpty() || pathStandingOf(toSystemPath(path.toUtf8())) == PathStanding::missing)
        return UnstoredFile::missing;
    damage = readFileSection(path, typeCode, onDisk);
    // Nothing read without damage: the file went meanwhile (or held an
    // empty section, which takes nothing in either).
    if (!damage) {
        CCriticalSectionLock hold(lock);
        forgetFoundDamageLocked(id);
        return onDisk.getSize() > 0 ? UnstoredFile::whole : UnstoredFile::missing;
    }
    CCriticalSectionLock hold(lock);
    items.findOrInsert(id)->value.damaged = true;
    return UnstoredFile::damaged;
}

bool CApplicationData::holdUnstoredData(const CString& name, const CByteBlock& data, const CByteBlock& base,
                                        AppDataTypeCode typeCode)
{
    CCriticalSectionLock hold(lock);
    auto* known = name.hasEmbeddedNul() ? nullptr : itemIds.find(name);
    auto* item = known ? items.find(known->value) : nullptr;
    if (!item || !item->value.unstored || item->value.typeCode != typeCode)
        return false;
    item->value.bytes.copyFrom(data);
    if (base.getSize() > 0)
        item->value.unstoredBase.copyFrom(base);
    ++item->value.version;
    return true;
}

void CApplicationData::notifyItem(const CString& name, const void* source)
{
    if (!name.hasEmbeddedNul())
        notifyId(getItemId(name), source);
}

void CApplicationData::notifyId(int32_t id, const void* source)
{
    CBridgeNotify record;
    record.source = source;
    record.key = id;
    notify(&record);
}

void CApplicationData::setString(const CString& name, const CString& text, const void* source)
{
    logAndDropError(storeString(name, text, source));
}

CError* CApplicationData::storeString(const CString& name, const CString& text, const void* source)
{
    const int64_t size = streamStringSize(text);
    if (name.hasEmbeddedNul() || size > CInputStream::kMaxStringBytes || !queuesSets()) {
        // On the user-interface thread (or refused): the ordinary path.
        CMemoryWriteBuffer buffer(kQueuedSetBytes);
        if (CError* err = buffer.writeString(text)) {
            logError(err);
            err->destroyAndDelete();
        }
        CByteBlock block;
        buffer.takeData(block, false);
        return storeData(name, block, source, kAppDataString);
    }
    queueSet(name, (int32_t)size, kAppDataString, source, [&text](uint8_t* out) { encodeStreamString(text, out); });
    return nullptr;
}

void CApplicationData::performQueuedWrites(bool notifyBridges)
{
    applyQueuedSets();
    CTreeMap<int32_t, const void*> written;
    CSmallArray<CError*> failures;
    {
        CCriticalSectionLock writing(writeLock);
        for (;;) {
            int32_t id;
            const void* source;
            CString name;
            {
                CCriticalSectionLock hold(lock);
                writePosted = false;
                auto* node = queuedWrites.firstNode();
                if (!node)
                    break;
                id = node->key;
                source = node->value;
                queuedWrites.erase(node);
                const CString* known = nameOfIdLocked(id);
                if (!known)
                    continue;
                name = *known;
                ++writesInProgress.findOrInsert(id)->value;
            }
            CError* e = writeItemFile(name, id);
            {
                CCriticalSectionLock hold(lock);
                endWriteLocked(id);
            }
            if (e)
                failures.append(e);
            else
                written.findOrInsert(id)->value = source;
        }
    }
    for (CError* e : failures) {
        logError(e);
        e->destroyAndDelete();
    }
    if (!notifyBridges)
        return;
    for (auto* node = written.firstNode(); node; node = written.next(node))
        notifyId(node->key, node->value);
}

// ---- the lock across processes -----------------------------------------------

CError* CAppDataItemLock::lock(CApplicationData& store, const CString& name)
{
    unlock();
    CString path = store.getUserItemPath(name);
    if (path.isEmpty())
        return makeError(nullptr, kLocNoUserFolder, emptyString, kMsgNoUserFolder, name);
    path.append(CString(".lock"));
    const std::string system = toSystemPath(path.toUtf8());
    const size_t slash = system.find_last_of('/');
    if (slash != std::string::npos && !createFolderPath(fromSystemPath(system.substr(0, slash + 1))))
        return makeError(nullptr, kLocCreateFolder, emptyString, kMsgCreateFolder,
                         fromSystemPath(system.substr(0, slash + 1)), systemErrorCause(lastSystemError()), name);
    if (int32_t code = lockFileExclusive(system, kWaitMs, fd))
        return makeError(nullptr, kLocItemLock, emptyString, kMsgItemLock, path, systemErrorCause(code));
    return nullptr;
}

void CAppDataItemLock::unlock()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// ---- text items --------------------------------------------------------------

CString readAppDataString(CApplicationData& store, const CString& name, const CString& defaultText)
{
    CByteBlock block;
    store.getData(name, block, kAppDataString, false);
    if (block.getSize() == 0)
        return defaultText;
    CMemoryReader reader(block.getData(), block.getSize());
    CString text;
    if (CError* e = reader.readString(text)) {
        logError(e);
        e->destroyAndDelete();
        text = emptyString;
        store.markDamaged(name);
    }
    return text;
}

} // namespace tmb
