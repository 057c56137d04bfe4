#pragma once

// "ui:dynlist-presets": the dynamic list behind the popup preset menus. With
// "is-show-banks" list 0 holds "Session Bank", "Factory ROM" and the banks of
// a library kept in application data ("store-name", "alst"); item i of it
// opens list i + 1: the Session Bank programs (1, the current one
// highlighted), the Factory ROM presets (2) and the presets of library bank
// k (3 + k). Without it list 0 is the presets of the first library bank.
// The names are shown as they were given: an item's text is the name made
// literal for the list's markup (CTextWrapper::literal).
// Choosing an item ("activate-preset" with "list-id" and "index") switches
// the program or applies the preset through the interface client. The
// object listens to the registry ("param-registry") for the names and
// follows the library item through its bridge ("shared-banks-update").
//
// Another host may store or delete banks while the editor stays open: the
// menu's button runs "read-library" as it opens the menu, which reads the
// library as it is on disk (as a Presets window reads it). A preset chosen
// from the library is found again, by its library id, in the library as it
// is on disk at that moment, and that preset is applied as it is there (as
// another host may have changed it since); one that is gone is applied
// from no stale copy: the user is told, naming it, and the menu shows the
// library as it is.
//
// An item that does not read whole is copied at once (one copy per damaged
// content) and told by "report-damaged", which the list posts to itself when
// it finds the damage (the first reading is as the editor opens) and the
// menu's view runs when its popup has closed: in that view's error-message
// window, unless he has heard of that damage already in this process. A
// menu open at that moment, or a view without its window yet, keeps the
// notice for the next of those. What a reading kept of the library this
// process knew, and what came back that this process deleted (see
// readSharedLibrary), is told the same way.
//
// User-interface thread; the bridge's callback only posts.

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/CApplicationDataBridge.h"
#include "Core/CStringArray.h"
#include "Core/CTarget.h"
#include "UI/AppDataReport.h"
#include "UI/CDynList.h"
#include "UI/PresetLibrary.h"

namespace tmb {

class CDynListPresets;

class CDynListPresetsListBridge : public CApplicationDataBridge<CDynListPresets> {
public:
    using CApplicationDataBridge<CDynListPresets>::CApplicationDataBridge;
    void onNotify(const CBridgeNotify* record) override;
};

class CDynListPresets : public CDynListObject, public CParamInterfaceRegistryListener {
public:
    int32_t registryListenerId = -1;
    int32_t currentProgram = -1;
    CStringArray factoryNames;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    bool isCheckRoutingCompatibility = false;
    bool isGlobalData = false;
    bool isMidSide = false;
    bool isSidechain = false;
    bool isShowBanks = false;
    CStringArray sessionNames;
    COwnedArray<CAudioPresetBank, 4> banks;
    CDynListPresetsListBridge listBridge{this};
    DamagedItemNotice damageNotice;
    // What a read kept or found that the user should hear of (see
    // readSharedLibrary), told as the damage is.
    CLibraryMergeNotes pendingNotes;
    CError* pendingStoreFailure = nullptr;
    // A preset chosen that was gone from the library, told as the damage is.
    CError* pendingGone = nullptr;

    ~CDynListPresets() override;

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    CError* init() override;
    CError* initChilds() override;
    void done() override;

    virtual CError* activatePreset(CEventParams& params);
    virtual CError* sharedBanksUpdate();
    // The library as it is on disk, as the menu opens.
    virtual CError* readLibrary();
    // Tells the damage found since the last call in the parent view's
    // error-message window; nothing when none was found, or while a menu is
    // open or the view has no window (the notice waits).
    virtual CError* reportDamaged();

    int32_t getSelectedIndex(int32_t listId) override;
    int32_t getSubListId(int32_t listId, int32_t index) override;
    void getItemTexts(int32_t listId, CStringArray& texts) override;

    void onRegistryConnected() override {}
    void onRegistryUpdate(bool isFactoryRom, const CString& registryId, const CStringArray& names,
                          int32_t currentIndex) override;

    // Replaces the library by the item's content (the banks read whole
    // before a break) and announces the change; an item that gives no bytes
    // leaves the library as it was.
    CError* loadBankLibrary(bool reread);

private:
    void appendPresetTexts(int32_t listId, int32_t bankIndex, CStringArray& texts);
    // Applies preset i of library bank k as the menu shows it, found again
    // in the library as it is on disk now; tells the user when it is gone.
    void activateLibraryPreset(CAudioInterfaceClient& client, int32_t k, int32_t i);

    // Whether the library last read had its ids stored (see
    // readPresetLibrary), and whether it read whole.
    bool libraryHasIds = false;
    bool isLibraryWhole = true;
    // The bytes the banks were read from.
    CByteBlock libraryBytes;
};

} // namespace tmb
