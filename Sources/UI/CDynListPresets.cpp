/*
 * Serves preset menus from session program names, factory names and the banks of a shared library.
 * Registry callbacks and library reads replace the local copies and announce the change;
 * getItemTexts builds the menus from those copies, and activatePreset uses the list id to find
 * where a chosen item came from. Damage, store failures, merge notes and vanished presets are kept
 * in members until reportDamaged finds a window that can show them. Choosing a library preset
 * reads the library again first, so the shown copy may be replaced in the middle of an activation.
 */
#include "UI/CDynListPresets.h"

#include "Audio/CAudioParamRegistry.h"
#include "Core/CClassInfo.h"
#include "Core/CGlobalData.h"
#include "Core/CLocalData.h"
#include "Core/CObjectFactory.h"
#include "UI/CPresetManager.h"
#include "UI/CTextWrapper.h"
#include "UI/CView.h"
#include "UI/CWindowSharedData.h"
#include "UI/PresetLibrary.h"

namespace tmb {

namespace {

const char* const kPath = "/libtmb/Sources/UI/CDynListPresets";
constexpr CErrorLocation kLocActivate{"/libtmb/Sources/UI/CDynListPresets.h", 60};
constexpr CErrorLocation kLocUpdate{"/libtmb/Sources/UI/CDynListPresets.h", 61};
constexpr CErrorLocation kLocReportDamaged{"/libtmb/Sources/UI/CDynListPresets.h", 62};
constexpr CErrorLocation kLocReadLibrary{"/libtmb/Sources/UI/CDynListPresets.h", 63};
constexpr CErrorLocation kLocGone{"/libtmb/Sources/UI/CDynListPresets", 300};

// A preset chosen from the menu that the library no longer holds: deleted
// (its id is gone from a library that stores ids), or deleted or changed
// (an earlier version of the plug-in or another program wrote the library
// without ids, and it is found by its record or its name only).
const char* const kMsgPresetDeleted =
    "@tmbstr_CDynListPresets_presetDeleted The preset '%1' of the bank '%2' was deleted from the library since the "
    "menu showed it (by another window or host), so nothing was loaded. The menu now shows the library as it is.";
const char* const kMsgPresetDeletedNoBank =
    "@tmbstr_CDynListPresets_presetDeletedNoBank The preset '%1' was deleted from the library since the menu "
    "showed it (by another window or host), so nothing was loaded. The menu now shows the library as it is.";
const char* const kMsgPresetChanged =
    "@tmbstr_CDynListPresets_presetChanged The preset '%1' of the bank '%2' was changed or deleted in the library "
    "since the menu showed it (by another window or host), so nothing was loaded. The menu now shows the library "
    "as it is.";
const char* const kMsgPresetChangedNoBank =
    "@tmbstr_CDynListPresets_presetChangedNoBank The preset '%1' was changed or deleted in the library since the "
    "menu showed it (by another window or host), so nothing was loaded. The menu now shows the library as it is.";
const char* const kMsgPresetUnread =
    "@tmbstr_CDynListPresets_presetUnread The preset '%1' was not loaded: the library's file no longer reads whole, "
    "and what could be read of it lacks the preset. The menu now shows what could be read.";

// With the banks shown, item i of list 0 opens list i + 1: library bank k
// opens list kFirstBankList + k.
constexpr int32_t kFirstBankList = 1 + kFixedBankRows;

// A missing parameter reads as 0, the same as the first item or the root list.
int32_t intParam(CEventParams& params, const char* name)
{
    CAttrValue* value = params.findValue(CString(name));
    return value ? value->getInt(0) : 0;
}

} // namespace

// Does no reading itself: the command named here leads to sharedBanksUpdate.
void CDynListPresetsListBridge::onNotify(const CBridgeNotify*)
{
    postToOwner(CString("shared-banks-update"));
}

CObject* CDynListPresets::create(CClassInfo* info)
{
    return createObjectOf<CDynListPresets>(info);
}

void CDynListPresets::registerAttrs(CClassInfo& info)
{
    CObject::registerAttrs(info);
    TMB_COMMAND(info, CDynListPresets, "activate-preset", activatePreset, kLocActivate);
    TMB_COMMAND(info, CDynListPresets, "shared-banks-update", sharedBanksUpdate, kLocUpdate);
    TMB_COMMAND(info, CDynListPresets, "report-damaged", reportDamaged, kLocReportDamaged);
    TMB_COMMAND(info, CDynListPresets, "read-library", readLibrary, kLocReadLibrary);
}

CDynListPresets::~CDynListPresets()
{
    // The bridge is disconnected first, so no notification is aimed at the object while it
    // releases the notices it still owns.
    listBridge.connectItem(nullptr, emptyString);
    dropDamagedItemNotice(damageNotice);
    logAndDropError(pendingStoreFailure);
    logAndDropError(pendingGone);
}

CError* CDynListPresets::init()
{
    if (CError* err = CObject::init())
        return makeError(err, kPath, 21, fullName, emptyString);
    interfaceClient.setup(this, emptyString, emptyString, nullptr, CString("interface-client"));
    interfaceClient.isRequired = true;
    // The flags are copied once; the methods below use the fields, while store-name is read from
    // the attribute each time.
    isCheckRoutingCompatibility = getAttrBool(CString("is-check-routing-compatibility"));
    isGlobalData = getAttrBool(CString("is-global-data"));
    isMidSide = getAttrBool(CString("is-mid-side"));
    isSidechain = getAttrBool(CString("is-sidechain"));
    isShowBanks = getAttrBool(CString("is-show-banks"));
    return nullptr;
}

CError* CDynListPresets::initChilds()
{
    if (CError* err = CObject::initChilds())
        return makeError(err, kPath, 40, fullName, emptyString);
    CString registry = getAttrString(CString("param-registry"));
    // Without a registry name or a client no listener is registered. An id of -1 then leaves the
    // session and factory lists blank and makes activatePreset do nothing.
    if (!registry.isEmpty())
        if (CAudioInterfaceClient* client = interfaceClient.resolve())
            client->listenRegistry(registry, this, registryListenerId);
    CString storeName = getAttrString(CString("store-name"));
    if (!storeName.isEmpty()) {
        // The owner is set before connecting, because the bridge posts its command to it.
        listBridge.owner = this;
        listBridge.connectItem(isGlobalData ? static_cast<CApplicationData*>(&globalData) : &localData, storeName);
    }
    // Read after connecting, so a change made after this read can still be notified. A failure is
    // logged and does not stop the object from starting.
    logAndDropError(loadBankLibrary(true));
    return nullptr;
}

void CDynListPresets::done()
{
    listBridge.connectItem(nullptr, emptyString);
    if (registryListenerId != -1)
        if (CAudioInterfaceClient* client = interfaceClient.resolve())
            client->unlistenRegistry(registryListenerId);
    // Reset even when the client could not be resolved, so a second call does not unlisten again.
    registryListenerId = -1;
    CObject::done();
}

// Reads the store's item, parses it into a temporary array and only then replaces the banks.
// Damage does not come back as an error: it becomes a notice for reportDamaged, and the returned
// error concerns only the announcement of the new list.
CError* CDynListPresets::loadBankLibrary(bool reread)
{
    CString name = getAttrString(CString("store-name"));
    if (name.isEmpty())
        return nullptr;
    CApplicationData& store = isGlobalData ? static_cast<CApplicationData&>(globalData) : localData;
    // The item's file is copied at once when it does not read whole (as a
    // section, or its banks break off), and the user is told when the menu
    // has closed; the banks read whole before a break are listed.
    CSharedLibraryRead read;
    readSharedLibrary(store, name, reread, this, read);
    CError* damage = read.damage;
    const CByteBlock& bytes = read.bytes;
    const bool isToTell = !read.notes.empty() || read.storeFailure;
    pendingNotes.insert(pendingNotes.end(), read.notes.begin(), read.notes.end());
    if (read.storeFailure) {
        // Only the latest store failure is kept; an earlier one not yet told is logged and
        // released.
        logAndDropError(pendingStoreFailure);
        pendingStoreFailure = read.storeFailure;
        store.notifyItem(name, this);
    }
    COwnedArray<CAudioPresetBank, 4> loaded;
    CLibraryState state;
    CError* readError = bytes.getSize() > 0 ? readPresetLibrary(bytes, loaded, &state) : nullptr;
    // Damage found by the store takes precedence over the parser's error, which is logged and
    // released so that a single error remains.
    if (damage) {
        logAndDropError(readError);
        readError = damage;
    }
    // activateLibraryPreset uses this to tell a preset that is really gone from one that could not
    // be read.
    isLibraryWhole = readError == nullptr;
    if (readError) {
        // The old notice is released before its place is taken by the new one.
        dropDamagedItemNotice(damageNotice);
        damageNotice = keepDamagedItem(store, name, readError);
    }
    // Told as soon as the editor's window can show it: the list reads the
    // library as the editor opens, before its window is up.
    if (damageNotice.isPending() || isToTell) {
        CEventParams params;
        runEventBridged(fullName, CString("report-damaged"), params);
    }
    // With no bytes read, the earlier banks, bytes and id state all stay, and the menu goes on
    // listing them.
    if (bytes.getSize() == 0)
        return nullptr;
    // The id state, the bytes and the banks change together: a bank and preset index taken from
    // the menu must also fit libraryBytes when presets are paired.
    libraryHasIds = state.hasIds;
    libraryBytes.copyFrom(bytes);
    banks.release();
    for (int32_t i = 0; i < loaded.getCount(); ++i)
        banks.append(loaded[i]);
    // The pointers now belong to banks; emptying loaded leaves each bank in one owning array only.
    loaded.resize(0);
    if (CError* err = notifyListUpdated())
        return makeError(err, kPath, 351, fullName, emptyString);
    return nullptr;
}

CError* CDynListPresets::reportDamaged()
{
    // The command also arrives when there is nothing to tell, for example after an earlier call
    // has told it all.
    if (!damageNotice.isPending() && pendingNotes.empty() && !pendingStoreFailure && !pendingGone)
        return nullptr;
    // Told from the window's root view: the menu's own view would take the
    // message's popup for a second press on the menu. Not while a menu is
    // open (its closing tells), nor before the view has a window to tell
    // it in: the notice waits, and the store keeps the damage to be told.
    auto* view = dynamic_cast<CView*>(getParent());
    if (!view || !view->getWindowHandle())
        return nullptr;
    auto* shared = dynamic_cast<CWindowSharedData*>(view->findObject(CString("ui.window-shared-data")));
    if (shared && shared->getPopupRenderer())
        return nullptr;
    // Falls back to the menu's parent view when there is no root view of the right type.
    auto* root = dynamic_cast<CView*>(view->rootView);
    CView& teller = root ? *root : *view;
    tellDamagedItem(teller, damageNotice);
    reportStoreFailure(teller, getAttrString(CString("store-name")), pendingStoreFailure);
    // The failure has been handed over; clearing the pointer keeps the destructor from dropping
    // the same error again.
    pendingStoreFailure = nullptr;
    // Taken out before being shown, so notes that a library read adds in the meantime land in the
    // member and wait for the next call.
    const CLibraryMergeNotes notes = std::move(pendingNotes);
    // A moved-from container has no promised content, so it is emptied explicitly.
    pendingNotes.clear();
    tellLibraryNotes(teller, notes, isShowBanks);
    if (pendingGone)
        tellNotice(teller, pendingGone);
    pendingGone = nullptr;
    return nullptr;
}

CError* CDynListPresets::readLibrary()
{
    // Asks for a reread, whereas the notification path in sharedBanksUpdate does not.
    logAndDropError(loadBankLibrary(true));
    return nullptr;
}

CError* CDynListPresets::sharedBanksUpdate()
{
    logAndDropError(loadBankLibrary(false));
    return nullptr;
}

// One callback serves both name lists. Only a session update carries the current program; a
// factory update leaves it as it was.
void CDynListPresets::onRegistryUpdate(bool isFactoryRom, const CString&, const CStringArray& names,
                                       int32_t currentIndex)
{
    if (isFactoryRom) {
        factoryNames.assignStrings(names);
    } else {
        sessionNames.assignStrings(names);
        currentProgram = currentIndex;
    }
    logAndDropError(notifyListUpdated());
}

int32_t CDynListPresets::getSelectedIndex(int32_t listId)
{
    // Only the session list has a current item; the root, factory and library lists report none.
    return isShowBanks && listId == 1 ? currentProgram : -1;
}

int32_t CDynListPresets::getSubListId(int32_t listId, int32_t index)
{
    if (listId == -1)
        return 0;
    // Item 0 opens list 1 with the session names and item 1 opens list 2 with the factory names;
    // the library banks follow. Without banks shown there are no sub-lists.
    return isShowBanks && listId == 0 ? index + 1 : -1;
}

void CDynListPresets::appendPresetTexts(int32_t listId, int32_t bankIndex, CStringArray& texts)
{
    const CAudioPresetBank* bank = banks[bankIndex];
    for (int32_t i = 0; i < bank->getPresetCount(); ++i) {
        bool notAvailable;
        CString text = presetListText(*bank->getPreset(i), isCheckRoutingCompatibility, isMidSide, isSidechain,
                                      notAvailable);
        // The count before appending is the index the text is about to get. Unavailable presets
        // are listed too, so in a list that starts empty the item index equals the preset index,
        // which activateLibraryPreset relies on.
        if (notAvailable)
            markItem(listId, texts.getCount(), true);
        texts.append(CTextWrapper::literal(text));
    }
}

void CDynListPresets::getItemTexts(int32_t listId, CStringArray& texts)
{
    // Without banks shown the root list is the first library bank itself, and other ids yield no
    // texts.
    if (!isShowBanks) {
        if (listId == 0 && banks.getCount() > 0)
            appendPresetTexts(listId, 0, texts);
        return;
    }
    if (listId == 0) {
        texts.append(CString("Session Bank"));
        texts.append(CString("Factory ROM"));
        for (int32_t i = 0; i < banks.getCount(); ++i)
            texts.append(CTextWrapper::literal(banks[i]->name));
        return;
    }
    if (listId == 1 || listId == 2) {
        if (registryListenerId == -1)
            return;
        const CStringArray& names = listId == 1 ? sessionNames : factoryNames;
        for (int32_t i = 0; i < names.getCount(); ++i) {
            CString prefix;
            CString display;
            // Only the display part is shown; the full names stay in the arrays.
            splitPresetName(names.get(i), prefix, display);
            texts.append(CTextWrapper::literal(display));
        }
        return;
    }
    // The inverse of the numbering in getSubListId: list kFirstBankList + 1 gives k = 1, the
    // second bank.
    int32_t k = listId - kFirstBankList;
    if (k >= 0 && k < banks.getCount()) {
        appendPresetTexts(listId, k, texts);
        return;
    }
    if (k < 0)
        return;
    // An id past the last bank, such as one from a menu built when there were more banks, gives a
    // single dimmed item that cannot be chosen.
    texts.clear();
    CString text("Invalid list identifier ");
    text.append(CString::fromInt(listId));
    texts.append(text);
    markItem(listId, 0, true);
}

CError* CDynListPresets::activatePreset(CEventParams& params)
{
    // Library presets are sent through the same listener id, so without it no kind of preset can
    // be activated.
    if (registryListenerId == -1)
        return nullptr;
    CAudioInterfaceClient* client = interfaceClient.resolve();
    if (!client)
        return nullptr;
    int32_t i = intParam(params, "index");
    // Without banks shown the list id is ignored and the choice refers to the first library bank.
    int32_t list = isShowBanks ? intParam(params, "list-id") : kFirstBankList;
    if (isShowBanks && list == 1) {
        client->setCurrentProgram(registryListenerId, i);
    } else if (isShowBanks && list == 2) {
        client->activateFactoryPreset(registryListenerId, i);
    } else if (list >= kFirstBankList && list - kFirstBankList < banks.getCount()) {
        // Only the bank is checked here; a preset index that finds nothing is turned away by
        // activateLibraryPreset.
        activateLibraryPreset(*client, list - kFirstBankList, i);
    }
    return nullptr;
}

// Loads the preset as the library holds it now, not as the menu showed it. It remembers the
// choice, reads the library again, looks for the same id and, where ids cannot decide, pairs the
// old and new records. If both fail nothing is loaded and a notice is left.
void CDynListPresets::activateLibraryPreset(CAudioInterfaceClient& client, int32_t k, int32_t i)
{
    const CAudioPreset* shown = banks[k]->getPreset(i);
    if (!shown)
        return;
    // What the user chose, as the menu showed it.
    const uint64_t id = shown->libraryStamp.id;
    const bool hadIds = libraryHasIds;
    // The names are copied because the reload below replaces the banks; shown must not be used
    // after it.
    const CString name = shown->name;
    const CString bankName = banks[k]->name;
    CByteBlock shownLibrary;
    // k and i are positions in the library as it was shown, so its bytes are kept for the pairing.
    shownLibrary.copyFrom(libraryBytes);

    // The library as it is now; the menu's lists follow it.
    logAndDropError(loadBankLibrary(true));
    const CAudioPreset* now = nullptr;
    // All banks are searched, so a preset moved to another bank is still found. An id of 0 never
    // matches.
    for (int32_t b = 0; !now && b < banks.getCount(); ++b)
        for (int32_t p = 0; !now && p < banks[b]->getPresetCount(); ++p)
            if (id != 0 && banks[b]->getPreset(p)->libraryStamp.id == id)
                now = banks[b]->getPreset(p);
    // Where the ids of either library were made from its records (no ids
    // stored), the preset a merge pairs it with.
    int32_t b = -1, p = -1;
    // If both libraries store ids, a missing id is final and no pairing is tried. Otherwise b and
    // p receive the preset's place in the library just read, which is also its place in banks.
    if (!now && !(hadIds && libraryHasIds) && pairLibraryPreset(shownLibrary, k, i, libraryBytes, b, p))
        now = banks[b]->getPreset(p);
    if (now) {
        client.activatePreset(registryListenerId, *now, -1);
        return;
    }
    CString prefix;
    CString display;
    splitPresetName(name, prefix, display);
    // Only stored ids on both sides prove a deletion; otherwise the preset may just as well have
    // been changed.
    const bool isDeleted = hadIds && libraryHasIds;
    // The unread case comes first, because a preset missing from a library that was only partly
    // read may still exist.
    const char* message = !isLibraryWhole ? kMsgPresetUnread
                          : isShowBanks   ? (isDeleted ? kMsgPresetDeleted : kMsgPresetChanged)
                                          : (isDeleted ? kMsgPresetDeletedNoBank : kMsgPresetChangedNoBank);
    // Just the latest vanished preset is reported; an earlier notice still waiting is logged and
    // released.
    logAndDropError(pendingGone);
    pendingGone = makeError(nullptr, kLocGone, emptyString, message, display, bankName);
    CEventParams params;
    // Tries to tell it now; if a menu is still open or there is no window, pendingGone stays for a
    // later report.
    runEventBridged(fullName, CString("report-damaged"), params);
}

} // namespace tmb
