// The preset manager: life cycle, lists, registry answers and the shared bank
// library (this file); the bank, preset and file commands follow in
// CPresetManagerCommands.cpp.

#include "UI/CPresetManager.h"

#include "Audio/CAudioParamRegistry.h"
#include "Core/CByteBlock.h"
#include "Core/CClassInfo.h"
#include "Core/CFileWriter.h"
#include "Core/CGlobalData.h"
#include "Core/CLocalData.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CObjectFactory.h"
#include "Core/SystemErrorCause.h"
#include "UI/AppDataReport.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CValueList.h"
#include "UI/PresetLibrary.h"
#include "UI/UIClock.h"
#include "UI/ViewAreaContext.h"
#include "UI/CViewArea.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace tmb {

namespace {

const char* const kPath = "/libtmb/Sources/UI/CPresetManager";
#define TMB_PM_LOC(name, line) constexpr CErrorLocation name{"/libtmb/Sources/UI/CPresetManager.h", line};
TMB_PM_LOC(kLocBankAdd, 1)
TMB_PM_LOC(kLocBankCanRename, 2)
TMB_PM_LOC(kLocBankDelete, 3)
TMB_PM_LOC(kLocBankLoad, 4)
TMB_PM_LOC(kLocBankRename, 5)
TMB_PM_LOC(kLocBankSave, 6)
TMB_PM_LOC(kLocPerformBankLoad, 7)
TMB_PM_LOC(kLocPerformBankSave, 8)
TMB_PM_LOC(kLocPerformPresetLoad, 9)
TMB_PM_LOC(kLocPerformPresetSave, 10)
TMB_PM_LOC(kLocPresetActivate, 11)
TMB_PM_LOC(kLocPresetAdd, 12)
TMB_PM_LOC(kLocPresetCanRename, 13)
TMB_PM_LOC(kLocPresetDelete, 14)
TMB_PM_LOC(kLocPresetLoad, 15)
TMB_PM_LOC(kLocPresetRename, 16)
TMB_PM_LOC(kLocPresetReplace, 17)
TMB_PM_LOC(kLocPresetSave, 18)
TMB_PM_LOC(kLocPresetSetDefault, 19)
TMB_PM_LOC(kLocPresetUpdate, 20)
TMB_PM_LOC(kLocSharedBanksUpdate, 21)
TMB_PM_LOC(kLocIsBlocked, 22)
TMB_PM_LOC(kLocRenameAfterMessage, 23)
#undef TMB_PM_LOC
constexpr CErrorLocation kLocValuesChanged{"/libtmb/Sources/UI/CValueList", 160};

constexpr CErrorLocation kLocChoiceGone{"/libtmb/Sources/UI/CPresetManager", 430};
const char* const kMsgBankGone =
    "@tmbstr_CPresetManager_bankGone The bank '%1' was changed or deleted in the library since the list showed "
    "it (by another window or host), so nothing was changed. The lists now show the library as it is.";
const char* const kMsgPresetGone =
    "@tmbstr_CPresetManager_presetGone The preset '%1' was changed or deleted in the library since the list "
    "showed it (by another window or host), so nothing was changed. The lists now show the library as it is.";

// Whether the record of a bank or a preset is the given one.
template <class Record>
bool sameRecord(const Record& record, const CByteBlock& bytes)
{
    CByteBlock own;
    CPresetManager::recordBytes(record, own);
    return sameBytes(own, bytes);
}

// Whether a version of a piece with that descent is, or was made from, the
// version given. One not known (no revision: a library without stamps)
// tells nothing, and is taken as it.
bool isMadeFrom(const CLibraryVersion& version, const CLibraryDescent& descent, const CLibraryVersion& from)
{
    if (from.revision == 0)
        return true;
    return version == from || std::find(descent.ancestors.begin(), descent.ancestors.end(), from) !=
                                  descent.ancestors.end();
}

// Whether a preset holds the values of the given record, under any name.
bool sameContent(const CAudioPreset& preset, const CByteBlock& record)
{
    CAudioPreset chosen;
    CMemoryReader reader(record.getData(), record.getSize());
    if (CError* err = chosen.load(reader)) {
        err->destroyAndDelete();
        return false;
    }
    chosen.name = preset.name;
    CByteBlock renamed;
    CPresetManager::recordBytes(chosen, renamed);
    return sameRecord(preset, renamed);
}

// Where item index stands among the count items that are the same as it.
template <class Same>
CLibraryOccurrence occurrenceOf(int32_t count, int32_t index, Same same)
{
    CLibraryOccurrence occurrence;
    for (int32_t i = 0; i < count; ++i)
        if (same(i)) {
            occurrence.before += i < index ? 1 : 0;
            ++occurrence.count;
        }
    return occurrence;
}

// The index of the item that stands where occurrence says among the count
// items that are the same; -1 when there are not as many as there were (the
// one chosen can then no longer be told apart from its like).
template <class Same>
int32_t findSame(int32_t count, const CLibraryOccurrence& occurrence, Same same)
{
    int32_t found = -1;
    int32_t seen = 0;
    for (int32_t i = 0; i < count; ++i)
        if (same(i)) {
            if (seen == occurrence.before)
                found = i;
            ++seen;
        }
    return seen == occurrence.count ? found : -1;
}

// The display part of a preset name (after its first colon).
CString displayName(const CString& name)
{
    CString prefix;
    CString display;
    splitPresetName(name, prefix, display);
    return display;
}

} // namespace

void CPresetManagerListBridge::onNotify(const CBridgeNotify*)
{
    // On the writer's thread: the owner reloads on its own thread.
    postToOwner(CString("shared-banks-update"));
}

CObject* CPresetManager::create(CClassInfo* info)
{
    return createObjectOf<CPresetManager>(info);
}

void CPresetManager::registerAttrs(CClassInfo& info)
{
    CView::registerAttrs(info);
    TMB_COMMAND(info, CPresetManager, "bank-add", bankAdd, kLocBankAdd);
    TMB_COMMAND(info, CPresetManager, "bank-can-rename", bankCanRename, kLocBankCanRename);
    TMB_COMMAND(info, CPresetManager, "bank-delete", bankDelete, kLocBankDelete);
    TMB_COMMAND(info, CPresetManager, "bank-load", bankLoad, kLocBankLoad);
    TMB_COMMAND(info, CPresetManager, "bank-rename", bankRename, kLocBankRename);
    TMB_COMMAND(info, CPresetManager, "bank-save", bankSave, kLocBankSave);
    TMB_COMMAND(info, CPresetManager, "perform-bank-load", performBankLoad, kLocPerformBankLoad);
    TMB_COMMAND(info, CPresetManager, "perform-bank-save", performBankSave, kLocPerformBankSave);
    TMB_COMMAND(info, CPresetManager, "perform-preset-load", performPresetLoad, kLocPerformPresetLoad);
    TMB_COMMAND(info, CPresetManager, "perform-preset-save", performPresetSave, kLocPerformPresetSave);
    TMB_COMMAND(info, CPresetManager, "preset-activate", presetActivate, kLocPresetActivate);
    TMB_COMMAND(info, CPresetManager, "preset-add", presetAdd, kLocPresetAdd);
    TMB_COMMAND(info, CPresetManager, "preset-can-rename", presetCanRename, kLocPresetCanRename);
    TMB_COMMAND(info, CPresetManager, "preset-delete", presetDelete, kLocPresetDelete);
    TMB_COMMAND(info, CPresetManager, "preset-load", presetLoad, kLocPresetLoad);
    TMB_COMMAND(info, CPresetManager, "preset-rename", presetRename, kLocPresetRename);
    TMB_COMMAND(info, CPresetManager, "preset-replace", presetReplace, kLocPresetReplace);
    TMB_COMMAND(info, CPresetManager, "preset-save", presetSave, kLocPresetSave);
    TMB_COMMAND(info, CPresetManager, "preset-set-default", presetSetDefault, kLocPresetSetDefault);
    TMB_COMMAND(info, CPresetManager, "preset-update", presetUpdate, kLocPresetUpdate);
    TMB_COMMAND(info, CPresetManager, "shared-banks-update", sharedBanksUpdate, kLocSharedBanksUpdate);
    TMB_COMMAND(info, CPresetManager, "rename-after-message", renameAfterMessage, kLocRenameAfterMessage);
    TMB_ATTR(info, CPresetManager, "is-blocked", attrIsBlocked, kLocIsBlocked);
}

CPresetManager::~CPresetManager()
{
    listBridge.connectItem(nullptr, emptyString);
    for (auto it = pendingRequests.begin(); it != pendingRequests.end(); ++it)
        delete it->value;
    pendingRequests.clear();
}

CError* CPresetManager::pass(CError* err, int32_t line) const
{
    return makeError(err, kPath, line, fullName, emptyString);
}

// ---- life cycle -------------------------------------------------------------------------------

CError* CPresetManager::init()
{
    if (CError* err = CWinDrag::init())
        return pass(err, 101);
    isCheckRoutingCompatibility = getAttrBool(CString("is-check-routing-compatibility"));
    isMidSide = getAttrBool(CString("is-mid-side"));
    isSidechain = getAttrBool(CString("is-sidechain"));
    interfaceClient.setup(this, emptyString, emptyString, nullptr, CString("interface-client"));
    interfaceClient.isRequired = true;
    if (CError* err = findObjectByAttr(&groupSelector, CString("group-selector"), false))
        return pass(err, 110);
    isGlobalData = getAttrBool(CString("is-global-data"));
    listenObject(fullName, CString("on-bank-load"), CString("perform-bank-load"));
    listenObject(fullName, CString("on-bank-save"), CString("perform-bank-save"));
    listenObject(fullName, CString("on-preset-load"), CString("perform-preset-load"));
    listenObject(fullName, CString("on-preset-save"), CString("perform-preset-save"));
    return nullptr;
}

CError* CPresetManager::initChilds()
{
    if (CError* err = CView::initChilds())
        return pass(err, 130);
    auto findView = [this](const CString& relative) -> CObject* {
        CString path(".");
        path.append(relative);
        return findObject(path);
    };
    bankList = dynamic_cast<CTextView*>(findView(getAttrString(CString("bank-list-path"))));
    presetList = dynamic_cast<CTextView*>(findView(getAttrString(CString("preset-list-path"))));
    if (!presetList)
        return makeError(nullptr, kPath, 137, fullName,
                         "@tmbstr_CPresetManager_initChilds_NoPresetList No preset list view found.");
    if (bankList) {
        listenObject(bankList->getFullName(), CString("selected-paragraph-changed"), CString("preset-update"));
        listenObject(bankList->getFullName(), CString("paragraph-text-changed"), CString("bank-rename"));
    }
    listenObject(presetList->getFullName(), CString("paragraph-dbl-clicked"), CString("preset-activate"));
    listenObject(presetList->getFullName(), CString("selected-paragraph-changed"), CString("preset-update"));
    listenObject(presetList->getFullName(), CString("paragraph-text-changed"), CString("preset-rename"));

    auto button = [&](const CString& rowPath, const char* name) -> CView* {
        CString path = rowPath;
        path.append(CString("."));
        path.append(CString(name));
        return dynamic_cast<CView*>(findView(path));
    };
    CString bankRow = getAttrString(CString("bank-buttons-path"));
    bankAddButton = button(bankRow, "add");
    bankDeleteButton = button(bankRow, "delete");
    bankLoadButton = button(bankRow, "load");
    bankSaveButton = button(bankRow, "save");
    CString presetRow = getAttrString(CString("preset-buttons-path"));
    presetAddButton = button(presetRow, "add");
    presetDeleteButton = button(presetRow, "delete");
    presetReplaceButton = button(presetRow, "replace");
    presetLoadButton = button(presetRow, "load");
    presetSaveButton = button(presetRow, "save");
    presetActivateButton = button(presetRow, "activate");
    presetSetDefaultButton = button(presetRow, "set-default");

    // Without the interface client the manager does not listen.
    CString registry = getAttrString(CString("param-registry"));
    if (!registry.isEmpty())
        if (CAudioInterfaceClient* client = interfaceClient.get())
            client->listenRegistry(registry, this, registryListenerId);
    CString storeName = getAttrString(CString("store-name"));
    if (!storeName.isEmpty()) {
        listBridge.owner = this;
        listBridge.connectItem(libraryStore(), storeName);
    }
    logAndDropError(loadBankLibrary(true));
    if (CError* err = presetUpdate())
        return pass(err, 171);
    return nullptr;
}

void CPresetManager::done()
{
    listBridge.connectItem(nullptr, emptyString);
    if (CAudioInterfaceClient* client = listeningClient()) {
        client->unlistenRegistry(registryListenerId);
        registryListenerId = -1;
    }
    CWinDrag::done();
}

CAudioInterfaceClient* CPresetManager::listeningClient()
{
    return registryListenerId == -1 ? nullptr : interfaceClient.resolve();
}

CApplicationData* CPresetManager::libraryStore() const
{
    return isGlobalData ? static_cast<CApplicationData*>(&globalData) : static_cast<CApplicationData*>(&localData);
}

// ---- selection --------------------------------------------------------------------------------

int32_t CPresetManager::selectedBankRow() const
{
    return bankList && bankList->wrapper ? bankList->wrapper->selectedParagraph : kFixedBankRows;
}

int32_t CPresetManager::selectedSharedBank() const
{
    int32_t k = selectedBankRow() - kFixedBankRows;
    return k >= 0 && k < sharedBanks.getCount() ? k : -1;
}

int32_t CPresetManager::selectedPresetRow() const
{
    if (!presetList || !presetList->wrapper || presetList->isShowingNoItems)
        return -1;
    int32_t row = presetList->wrapper->selectedParagraph;
    return row >= 0 && row < presetList->wrapper->getParagraphCount() ? row : -1;
}

int32_t CPresetManager::channelGroup() const
{
    return groupSelector ? groupSelector->getSelectedGroup() : -1;
}

CString CPresetManager::rowText(CTextView* list, int32_t row) const
{
    if (!list || !list->wrapper || list->isShowingNoItems)
        return CString();
    return list->wrapper->getParagraph(row).text;
}

void CPresetManager::showRow(CTextView* list, int32_t row)
{
    if (!list || !list->wrapper)
        return;
    list->wrapper->selectParagraph(row);
    list->scrollToSelectionUntil = UIClock + 1.0;
    if (list->viewArea && list->viewArea->context)
        list->viewArea->context->addDirtyArea(list->viewArea);
}

// ---- the lists --------------------------------------------------------------------------------

CError* CPresetManager::publishRows(CTextView* list, const CStringArray& rows)
{
    CValueList* source = list->valueList.resolve();
    if (!source)
        return nullptr;
    // A list that selects nothing (what it selected is gone) keeps selecting
    // nothing; a selection beyond the new rows is clamped.
    const bool isNone = list->wrapper && list->wrapper->selectedParagraph < 0;
    source->values.assignStrings(rows);
    source->texts.assignStrings(rows);
    if (CError* err = source->sendValuesChanged())
        return pass(makeError(err, kLocValuesChanged, source->getFullName(), emptyString), 205);
    if (isNone)
        return nullptr;
    if (CError* err = list->setSelectedParagraph(false))
        return pass(err, 207);
    return nullptr;
}

void CPresetManager::getPresetTexts(int32_t bankIndex, CStringArray& texts)
{
    if (bankIndex < 0 || bankIndex >= sharedBanks.getCount())
        return;
    const CAudioPresetBank* bank = sharedBanks[bankIndex];
    for (int32_t i = 0; i < bank->getPresetCount(); ++i) {
        bool notAvailable;
        texts.append(presetListText(*bank->getPreset(i), isCheckRoutingCompatibility, isMidSide, isSidechain,
                                    notAvailable));
    }
}

CError* CPresetManager::presetUpdate()
{
    if (!presetList || !presetList->valueList.resolve())
        return nullptr;
    CStringArray texts;
    if (presetList->wrapper)
        presetList->wrapper->setActiveParagraph(-1);
    bool sessionShown = false;
    if (bankList && bankList->valueList.resolve()) {
        CStringArray rows;
        rows.append(CString("Session Bank"));
        rows.append(CString("Factory ROM"));
        for (int32_t i = 0; i < sharedBanks.getCount(); ++i)
            rows.append(sharedBanks[i]->name);
        if (CError* err = publishRows(bankList, rows))
            return pass(err, 240);
        // Without a selected bank the preset list is empty.
        int32_t s = bankList->wrapper ? bankList->wrapper->selectedParagraph : -1;
        if (s >= kFixedBankRows) {
            getPresetTexts(s - kFixedBankRows, texts);
        } else if (s >= 0 && registryListenerId != -1) {
            const CStringArray& names = s == 1 ? factoryPresetNames : sessionPresetNames;
            for (int32_t i = 0; i < names.getCount(); ++i)
                texts.append(displayName(names.get(i)));
            sessionShown = s != 1;
        }
    } else {
        getPresetTexts(0, texts);
    }
    if (CError* err = publishRows(presetList, texts))
        return pass(err, 256);
    if (sessionShown && presetList->wrapper)
        presetList->wrapper->setActiveParagraph(currentProgram);

    int32_t bankRow = selectedBankRow();
    bool isShared = !bankList || bankRow >= kFixedBankRows;
    bool isFactory = bankList && bankRow == 1;
    bool hasPreset = selectedPresetRow() >= 0;
    struct Enabling {
        CView* button;
        bool disabled;
    };
    const Enabling enabling[] = {
        {bankAddButton, false},
        {bankDeleteButton, !isShared},
        {bankLoadButton, false},
        {bankSaveButton, bankRow < 0},
        {presetAddButton, !isShared},
        {presetDeleteButton, !(isShared && hasPreset)},
        {presetReplaceButton, !(isShared && hasPreset)},
        {presetLoadButton, !isShared && (!hasPreset || isFactory)},
        {presetSaveButton, !hasPreset},
        {presetActivateButton, !hasPreset},
        {presetSetDefaultButton, !hasPreset},
    };
    for (const Enabling& e : enabling)
        if (e.button)
            logAndDropError(e.button->setDisabled(e.disabled));

    return openPendingRename();
}

CError* CPresetManager::openPendingRename()
{
    if ((!isBankRenamePending && !isPresetRenamePending) || isMessageShown())
        return nullptr;
    CTextView* list = isBankRenamePending ? bankList : presetList;
    const bool isBank = isBankRenamePending;
    isBankRenamePending = false;
    isPresetRenamePending = false;
    if (!list)
        return nullptr;
    if (CError* err = list->canRename(-1, true))
        return pass(err, isBank ? 290 : 296);
    if (!list->isEditBoxRequested)
        return nullptr;
    // Keys typed before the name opens wait for it, as after a click on
    // the selected row; the window takes them back from the message just
    // answered (without a window manager they went to whatever lay under
    // the pointer).
    if (CWindowSharedData* shared = getWindowSharedData())
        shared->setKeyWaitingView(list);
    if (auto* window = dynamic_cast<CWindowRenderer*>(findWindow()); window && window->hwnd)
        setPlatformFocus(window->hwnd);
    return nullptr;
}

CError* CPresetManager::renameAfterMessage()
{
    return openPendingRename();
}

bool CPresetManager::isMessageShown()
{
    if (getAttrBool(CString("is-blocked")))
        return true;
    // One that replaces another waits in the opener until that one is gone.
    CWindowSharedData* shared = getWindowSharedData();
    CWindowOpener* opener = shared && shared->opener.owner ? shared->opener.get() : nullptr;
    for (int32_t i = 0; opener && i < opener->requests.getCount(); ++i)
        if (opener->requests[i]->requester == fullName)
            return true;
    return false;
}

CError* CPresetManager::attrIsBlocked(CAttrValue& value)
{
    // A name the last Add left waiting opens as the message is answered,
    // once the windows have taken in that it is gone.
    if (!value.getBool(false) && (isBankRenamePending || isPresetRenamePending)) {
        CEventParams params;
        runEventBridged(fullName, CString("rename-after-message"), params);
    }
    return nullptr;
}

// ---- registry answers -----------------------------------------------------------------------

void CPresetManager::onRegistryUpdate(bool isFactoryRom, const CString& newRegistryId, const CStringArray& names,
                                      int32_t currentIndex)
{
    registryId = newRegistryId;
    if (isFactoryRom) {
        factoryPresetNames.assignStrings(names);
    } else {
        sessionPresetNames.assignStrings(names);
        currentProgram = currentIndex;
    }
    logAndDropError(presetUpdate());
    // A window just opened on the Session Bank selects the current program,
    // the row its mark stands on: one click there opens that name, as in a
    // window the user has worked in. Later the mark moves alone.
    if (isFactoryRom || isSessionListed)
        return;
    isSessionListed = true;
    if (bankList && selectedBankRow() == 0 && currentIndex >= 0 && currentIndex < names.getCount())
        showRow(presetList, currentIndex);
}

CPresetManagerRequest* CPresetManager::newRequest(int32_t& id)
{
    id = ++lastRequestId;
    auto* request = new CPresetManagerRequest();
    auto* node = pendingRequests.findOrInsert(id);
    delete node->value;
    node->value = request;
    return request;
}

void CPresetManager::onPresetData(int32_t requestId, const CAudioPreset& preset)
{
    auto* node = pendingRequests.find(requestId);
    if (!node)
        return;
    CPresetManagerRequest* request = node->value;
    pendingRequests.erase(node);
    if (request->addToBank) {
        // The answer goes to the bank (and over or before the preset) chosen
        // when it was asked for, wherever it stands now; when that is gone
        // nothing changes.
        CLibraryChoice& choice = request->choice;
        int32_t row = -1;
        if (choice.bank >= 0 && (!request->isReplace || choice.preset >= 0) && editLibrary(choice, [&] {
                CAudioPresetBank* bank = sharedBanks[choice.bank];
                row = choice.preset;
                CAudioPreset* target = nullptr;
                CString name;
                if (request->isReplace) {
                    target = bank->getPreset(row);
                    name = target->name;
                } else {
                    name = registryId;
                    name.append(CString(":"));
                    name.append(getAttrString(CString("defpresetname")));
                    target = new CAudioPreset();
                    if (!request->isInsert || row < 0)
                        row = bank->getPresetCount();
                    bank->presets.append(nullptr);
                    for (int32_t i = bank->presets.getCount() - 1; i > row; --i)
                        bank->presets[i] = bank->presets[i - 1];
                    bank->presets[row] = target;
                }
                target->assign(preset);
                target->name = name;
            })) {
            showRow(presetList, row);
            if (!request->isReplace)
                isPresetRenamePending = true;
        }
    } else {
        CByteBlock bytes;
        recordBytes(preset, bytes);
        if (request->savePresetFile)
            logAndDropError(writePresetFile(request->filePath, bytes));
        else if (request->setDefault)
            storeDefaultPreset(bytes);
    }
    delete request;
}

void CPresetManager::onBankData(int32_t requestId, const CAudioPresetBank& bank)
{
    auto* node = pendingRequests.find(requestId);
    if (!node)
        return;
    CPresetManagerRequest* request = node->value;
    pendingRequests.erase(node);
    if (request->saveBankFile) {
        CByteBlock bytes;
        recordBytes(bank, bytes);
        writeBankFile(request->filePath, bytes);
    }
    delete request;
}

// ---- the shared bank library --------------------------------------------------------------------

CError* CPresetManager::storeBankLibrary()
{
    CString name = getAttrString(CString("store-name"));
    if (name.isEmpty())
        return nullptr;
    if (CError* err = writePresetLibrary(sharedBanks, libraryState, libraryBytes))
        return pass(err, 410);
    CError* failure = libraryStore()->storeData(name, libraryBytes, this, kAppDataList);
    reportKeptCopy(*this, *libraryStore(), name);
    return failure;
}

void CPresetManager::choose(int32_t bank, int32_t preset, CLibraryChoice& choice) const
{
    choice.isFirstBank = !bankList;
    choice.bank = -1;
    choice.preset = -1;
    if (bank < 0 || bank >= sharedBanks.getCount())
        return;
    const CAudioPresetBank* chosen = sharedBanks[bank];
    choice.bank = bank;
    // An id made from the records may be given up for the one another host
    // stored: it identifies the bank only in a library that stored it so.
    auto isStored = [&](uint64_t id) {
        auto found = libraryState.descents.find(id);
        return libraryState.hasIds && (found == libraryState.descents.end() || !found->second.isMadeUp);
    };
    choice.hasIds = isStored(chosen->libraryStamp.id);
    choice.bankId = chosen->libraryStamp.id;
    choice.bankName = chosen->name;
    recordBytes(*chosen, choice.bankRecord);
    choice.sameBank = occurrenceOf(sharedBanks.getCount(), bank, [&](int32_t i) {
        return i == bank || sameRecord(*sharedBanks[i], choice.bankRecord);
    });
    choice.sameName = occurrenceOf(sharedBanks.getCount(), bank,
                                   [&](int32_t i) { return sharedBanks[i]->name == chosen->name; });
    if (preset < 0 || preset >= chosen->getPresetCount())
        return;
    choice.preset = preset;
    choice.presetId = chosen->getPreset(preset)->libraryStamp.id;
    choice.presetVersion = {chosen->getPreset(preset)->libraryStamp.revision,
                            chosen->getPreset(preset)->libraryStamp.recordHash};
    choice.hasIds = choice.hasIds && isStored(choice.presetId);
    choice.presetName = displayName(chosen->getPreset(preset)->name);
    recordBytes(*chosen->getPreset(preset), choice.presetRecord);
    choice.samePreset = occurrenceOf(chosen->getPresetCount(), preset, [&](int32_t i) {
        return i == preset || sameRecord(*chosen->getPreset(i), choice.presetRecord);
    });
}

void CPresetManager::chooseSelected(CLibraryChoice& choice) const
{
    choose(selectedSharedBank(), selectedPresetRow(), choice);
}

bool CPresetManager::beginLibraryEdit(CAppDataItemLock& itemLock, CLibraryChoice& choice)
{
    CString name = getAttrString(CString("store-name"));
    CLibraryMergeNotes notes;
    bool isKept = false;
    bool isHeld = false;
    CByteBlock takenIn; // the file a held library took in
    if (!name.isEmpty()) {
        // Without the lock the edit still goes on (and is stored when it can be).
        logAndDropError(itemLock.lock(*libraryStore(), name));
        // The library as it is on disk, or the one the process holds while
        // a change of it could not be stored, with what another process
        // stored meanwhile taken in; what this process knew that the file
        // lacks without a deletion is kept, and stored with the edit.
        CByteBlock known;
        libraryStore()->getData(name, known, kAppDataList, false);
        CByteBlock bytes;
        if (CError* damage = libraryStore()->readData(name, bytes, kAppDataList, true, true))
            damage->destroyAndDelete(); // told as the library is taken (takeLibraryBytes)
        CByteBlock kept;
        isHeld = mergeStoredMeanwhile(name, bytes, notes, takenIn);
        if (!isHeld && known.getSize() > 0 && bytes.getSize() > 0 &&
            !sameBytes(known, bytes) && keepWhatTheFileLacks(known, bytes, kept, notes)) {
            bytes.copyFrom(kept);
            isKept = true;
        }
        if (bytes.getSize() > 0 && !sameBytes(bytes, libraryBytes))
            takeLibraryBytes(bytes);
    }
    const char* gone = nullptr;
    CString goneName;
    if (choice.bank >= 0) {
        const int32_t k = findChosenBank(choice);
        if (k < 0) {
            gone = kMsgBankGone;
            goneName = choice.bankName;
        } else if (choice.preset >= 0) {
            choice.preset = findChosenPreset(choice, k);
            if (choice.preset < 0) {
                gone = kMsgPresetGone;
                goneName = choice.presetName;
            }
        }
        choice.bank = k;
        // The bank list follows the chosen bank to where it stands now.
        if (k >= 0 && bankList)
            showRow(bankList, k + kFixedBankRows);
    }
    // Told once the edit has stored the merge.
    editNotes = std::move(notes);
    if (!gone)
        return true;
    // What the process knew that the file lacked is stored all the same:
    // the store has taken the file as it read it. Where the file held all
    // of it, the process takes the file as it is, and no later read merges
    // what it knew again: told now. So does a held library that took in
    // what another process stored meanwhile, as the lists show it: the
    // file it came from may be removed or replaced before the next edit.
    if (isKept) {
        finishLibraryEdit(itemLock);
    } else if (!isHeld) {
        tellLibraryNotes(*this, editNotes, bankList != nullptr);
    } else if (takenIn.getSize() > 0 && libraryStore()->holdUnstoredData(name, libraryBytes, takenIn, kAppDataList)) {
        libraryStore()->notifyItem(name, this);
        tellLibraryNotes(*this, editNotes, bankList != nullptr);
    }
    editNotes.clear();
    // The lists still show the library as it was when the user chose.
    itemLock.unlock();
    logAndDropError(presetUpdate());
    tellNotice(*this, makeError(nullptr, kLocChoiceGone, emptyString, gone, goneName));
    return false;
}

bool CPresetManager::mergeStoredMeanwhile(const CString& name, CByteBlock& bytes, CLibraryMergeNotes& notes,
                                          CByteBlock& takenIn)
{
    takenIn.clear();
    CApplicationData& store = *libraryStore();
    CByteBlock base;
    CByteBlock onDisk;
    CError* damage = nullptr;
    switch (store.getUnstoredFile(name, kAppDataList, base, onDisk, damage)) {
    case CApplicationData::UnstoredFile::damaged:
        // Nothing of it is taken in, nothing held is taken for deleted, and
        // the file is kept as it is before the edit replaces it.
        reportDamagedItem(*this, store, name, pass(damage, 575), true);
        break;
    case CApplicationData::UnstoredFile::whole:
        if (!sameBytes(base, onDisk)) {
            if (CError* cut = mergePresetLibraries(base, onDisk, bytes, notes))
                reportDamagedItem(*this, store, name, pass(cut, 578), true);
            else
                takenIn.copyFrom(onDisk); // a file cut short is no base
        }
        break;
    case CApplicationData::UnstoredFile::none:
        return false;
    case CApplicationData::UnstoredFile::missing:
        // A file removed meanwhile deletes nothing the process holds.
        break;
    }
    return true;
}

int32_t CPresetManager::findChosenBank(const CLibraryChoice& choice) const
{
    const int32_t count = sharedBanks.getCount();
    if (choice.isFirstBank)
        return count > 0 ? 0 : -1;
    if (choice.bankId != 0) {
        for (int32_t i = 0; i < count; ++i)
            if (sharedBanks[i]->libraryStamp.id == choice.bankId)
                // A deletion is of the bank as the list showed it, a
                // rename of the name it showed.
                return (!choice.isWholeBank || sameRecord(*sharedBanks[i], choice.bankRecord)) &&
                               (!choice.isBankName || sharedBanks[i]->name == choice.bankName)
                           ? i
                           : -1;
        // Deleted, unless one of the two libraries had no ids stored (an
        // earlier version wrote it): its ids were made from the records.
        if (choice.hasIds && libraryState.hasIds)
            return -1;
    }
    int32_t k = findSame(count, choice.sameBank,
                         [&](int32_t i) { return sameRecord(*sharedBanks[i], choice.bankRecord); });
    // A bank whose presets changed since is still the bank the user chose
    // for an edit of one of them (or of its name).
    if (k < 0 && !choice.isWholeBank)
        k = findSame(count, choice.sameName, [&](int32_t i) { return sharedBanks[i]->name == choice.bankName; });
    return k;
}

int32_t CPresetManager::findChosenPreset(const CLibraryChoice& choice, int32_t bank) const
{
    const CAudioPresetBank* chosen = sharedBanks[bank];
    if (choice.presetId != 0) {
        for (int32_t i = 0; i < chosen->getPresetCount(); ++i)
            if (chosen->getPreset(i)->libraryStamp.id == choice.presetId) {
                if (sameRecord(*chosen->getPreset(i), choice.presetRecord))
                    return i;
                // Changed since the list showed it: not the preset chosen,
                // unless another host changed it apart from the version
                // chosen, which the library keeps beside it as a copy of
                // its line (under another name where the bank held its
                // name already): a copy made from that very version. Another
                // copy of the line holding the same settings is another
                // preset the user sees under its own name.
                for (int32_t k = 0; k < chosen->getPresetCount(); ++k) {
                    const CLibraryStamp& stamp = chosen->getPreset(k)->libraryStamp;
                    auto copy = libraryState.descents.find(stamp.id);
                    if (copy != libraryState.descents.end() && copy->second.lineage == choice.presetId &&
                        sameContent(*chosen->getPreset(k), choice.presetRecord) &&
                        isMadeFrom(CLibraryVersion{stamp.revision, stamp.recordHash}, copy->second,
                                   choice.presetVersion))
                        return k;
                }
                return -1;
            }
        if (choice.hasIds && libraryState.hasIds)
            return -1;
    }
    return findSame(chosen->getPresetCount(), choice.samePreset,
                    [&](int32_t i) { return sameRecord(*chosen->getPreset(i), choice.presetRecord); });
}

void CPresetManager::finishLibraryEdit(CAppDataItemLock& itemLock)
{
    CError* failure = storeBankLibrary();
    itemLock.unlock();
    // What the merge kept and the edit itself deleted goes untold (of a
    // preset kept twice, the other host's version, which the list showed);
    // what it kept is named as the edit left it (renamed, or in a renamed
    // bank).
    struct Held {
        CString bank;
        CString name; // a preset's display name, a bank's name
    };
    std::unordered_map<uint64_t, Held> held;
    for (int32_t b = 0; b < sharedBanks.getCount(); ++b) {
        const CAudioPresetBank& bank = *sharedBanks[b];
        held[bank.libraryStamp.id] = Held{bank.name, bank.name};
        for (int32_t p = 0; p < bank.getPresetCount(); ++p)
            held[bank.getPreset(p)->libraryStamp.id] = Held{bank.name, displayName(bank.getPreset(p)->name)};
    }
    CLibraryMergeNotes notes = std::move(editNotes);
    editNotes.clear();
    // A preset kept twice whose version held here the edit deleted: the
    // other host's version, which the list did not show, stays and is told
    // as kept on its own.
    for (CLibraryMergeNote& n : notes) {
        const bool isKeptTwice =
            n.kind == CLibraryMergeNote::kPresetChangedOnBoth || n.kind == CLibraryMergeNote::kPresetChangedApart;
        if (!isKeptTwice || n.otherId == 0 || held.count(n.id) || !held.count(n.otherId))
            continue;
        n.kind = n.kind == CLibraryMergeNote::kPresetChangedOnBoth ? CLibraryMergeNote::kPresetChangedOnBothDeletedHere
                                                                   : CLibraryMergeNote::kPresetChangedApartDeletedHere;
        n.id = n.otherId;
        n.otherId = 0;
        n.here = CString();
    }
    notes.erase(std::remove_if(notes.begin(), notes.end(),
                               [&](const CLibraryMergeNote& n) {
                                   return (n.id != 0 && !held.count(n.id)) ||
                                          (n.otherId != 0 && !held.count(n.otherId));
                               }),
                notes.end());
    for (CLibraryMergeNote& n : notes) {
        auto now = held.find(n.id);
        if (now == held.end())
            continue;
        n.bank = now->second.bank;
        if (n.kind == CLibraryMergeNote::kBankRenamedOnBoth || n.kind == CLibraryMergeNote::kBankRenamedApart)
            n.kept = now->second.name; // the names given on both sides stay as they were
        else if (!n.here.isEmpty())
            n.here = now->second.name;
        else
            n.there = now->second.name;
        if (auto other = held.find(n.otherId); n.otherId != 0 && other != held.end())
            n.there = other->second.name;
    }
    tellLibraryNotes(*this, notes, bankList != nullptr);
    // The library the process now holds goes to every window and menu that
    // shows it, this one too, as after a store: their lists are rebuilt
    // once the command has made its selection.
    const CString name = getAttrString(CString("store-name"));
    if (reportStoreFailure(*this, name, failure))
        libraryStore()->notifyItem(name, this);
}

void CPresetManager::storeDefaultPreset(const CByteBlock& bytes)
{
    // The default preset is the product's own item: the plug-in control reads
    // it from the product's store, whichever store the manager keeps its
    // library in.
    const CString item("default-preset");
    reportStoreFailure(*this, item, localData.storeData(item, bytes, this, kAppDataPreset));
    reportKeptCopy(*this, localData, item);
}

void CPresetManager::takeLibraryBytes(const CByteBlock& bytes)
{
    const bool isNew = !sameBytes(bytes, libraryBytes);
    // The bank and preset the lists select in the library as it was: the
    // rows as the lists show them, or as this manager's own edit (made to
    // sharedBanks before the lists follow) has set them.
    CLibraryChoice selected;
    const int32_t presetRow = presetList && presetList->wrapper ? presetList->wrapper->selectedParagraph : -1;
    choose(selectedSharedBank(), presetRow, selected);
    // A row beyond the presets of a bank that holds some is the row of the
    // last preset, which this manager deleted: it is clamped to the new last
    // one as the lists are rebuilt.
    const bool isPresetBeyond =
        selected.bank >= 0 && selected.preset < 0 && presetRow >= 0 && sharedBanks[selected.bank]->getPresetCount() > 0;
    libraryBytes.copyFrom(bytes);
    COwnedArray<CAudioPresetBank, 4> loaded;
    CError* readError = readPresetLibrary(bytes, loaded, &libraryState);
    sharedBanks.release();
    for (int32_t i = 0; i < loaded.getCount(); ++i)
        sharedBanks.append(loaded[i]);
    loaded.resize(0);
    // Another window or host may have moved, changed or deleted them: the
    // selection follows them, and selects nothing where they are gone
    // (a fixed row, or no shared bank, stays as it is).
    if (selected.bank >= 0) {
        const int32_t k = findChosenBank(selected);
        if (bankList && bankList->wrapper)
            bankList->wrapper->selectParagraph(k >= 0 ? k + kFixedBankRows : -1);
        if (presetList && presetList->wrapper && !isPresetBeyond)
            presetList->wrapper->selectParagraph(k >= 0 && selected.preset >= 0 ? findChosenPreset(selected, k) : -1);
    }
    // The banks read whole before the break are kept; the file is kept as
    // it is before anything replaces it.
    if (readError && isNew)
        reportDamagedItem(*this, *libraryStore(), getAttrString(CString("store-name")), pass(readError, 440));
    else
        logAndDropError(readError);
}

CError* CPresetManager::loadBankLibrary(bool reread)
{
    CString name = getAttrString(CString("store-name"));
    if (name.isEmpty())
        return nullptr;
    CSharedLibraryRead read;
    readSharedLibrary(*libraryStore(), name, reread, this, read);
    // A file that does not read whole even as a section is told as one whose
    // banks break off: nothing of it could be read.
    if (read.damage)
        reportDamagedItem(*this, *libraryStore(), name, pass(read.damage, 450));
    if (reportStoreFailure(*this, name, read.storeFailure))
        libraryStore()->notifyItem(name, this);
    else if (read.isStored)
        reportKeptCopy(*this, *libraryStore(), name);
    tellLibraryNotes(*this, read.notes, bankList != nullptr);
    if (read.bytes.getSize() == 0)
        return nullptr;
    takeLibraryBytes(read.bytes);
    if (CError* err = presetUpdate())
        return pass(err, 454);
    return nullptr;
}

CError* CPresetManager::sharedBanksUpdate()
{
    logAndDropError(loadBankLibrary(false));
    return nullptr;
}

// ---- files ------------------------------------------------------------------------------------

bool CPresetManager::writeSectionFile(const CString& path, const CByteBlock& bytes, int32_t typeCode,
                                      CString& cause)
{
    CFileWriter writer;
    CError* err = writer.openReplacing(path);
    if (!err)
        err = writer.writeCompressedData(bytes, typeCode);
    if (!err)
        // The new file replaces the old one only here, complete and synced.
        err = writer.close();
    if (!err)
        return true;
    // The popup is short: it gives the system's cause, the log the whole
    // failure with the file's name.
    if (const int32_t code = writer.getLastFailure()) {
        cause = CString("File write error: ");
        cause.append(systemErrorCause(code));
        cause.append(CString("."));
    }
    writer.discard();
    logAndDropError(pass(err, 480));
    return false;
}

CError* CPresetManager::runFailureEvent(const char* eventName, int32_t line, const CString& message)
{
    // A message given goes with the event, which the editor's document
    // passes to its popup in place of the popup's own text.
    CEventParams params;
    if (!message.isEmpty())
        params.at(CString("message")).setString(message);
    if (CError* err = runCommand(CString(eventName), message.isEmpty() ? nullptr : &params))
        return pass(err, line);
    return nullptr;
}

void CPresetManager::writeBankFile(const CString& path, const CByteBlock& bytes)
{
    CString cause;
    if (!writeSectionFile(path, bytes, kSectionBank, cause))
        logAndDropError(runFailureEvent("error-bank-save", 500, cause));
}

CError* CPresetManager::writePresetFile(const CString& path, const CByteBlock& bytes)
{
    CString cause;
    if (!writeSectionFile(path, bytes, kSectionPreset, cause))
        return runFailureEvent("error-preset-save", 506, cause);
    return nullptr;
}

} // namespace tmb
