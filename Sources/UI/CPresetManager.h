#pragma once

// "ui:preset-manager": the window in which the user browses and manages
// presets. A draggable window view with a bank list, a preset list and two
// button rows. The bank list shows the registry's "Session Bank" (row 0) and
// "Factory ROM" (row 1), then the shared banks of a library kept in an
// application-data item ("store-name", type "alst"); the preset list shows
// the presets of the selected bank. Without a bank list (the routing presets
// window) the manager works on the first shared bank.
//
// The manager listens to one parameter registry ("param-registry") through
// the interface client, which tells it the Session Bank and Factory ROM
// names and the current program; a window just opened on the Session Bank
// selects the current program. Presets and banks held by the audio side
// are asked for with a request id of the manager's own; the answer arrives
// later as onPresetData / onBankData and is handled by the record kept under
// that id (pendingRequests). A change of the library is made to the item as
// it is on disk now, under the item's lock across processes, to the bank and
// preset the user chose (found again by their ids, or where a library holds
// none by their records and names, not their rows, which another host may
// have moved; a preset another host changed apart from the version chosen
// is found as the copy the library keeps of that version), and stored; the
// item's bridge
// then posts "shared-banks-update" to every manager and preset menu of the
// process, which reload their copy and rebuild their lists. A list rebuilt
// for a changed library keeps its selection on the bank and preset it
// selected, found again as an edit finds them, and selects nothing when that
// one is gone, so that a command acts on what the lists then show. When
// what the user chose is gone, nothing changes and the user is told. A
// store that fails is shown to the user; the store holds the changed library
// for the process until a store succeeds or the host closes (every window
// and menu reads that one, and the next edit is made to it, with what
// another process stored meanwhile merged in bank by bank and preset by
// preset, and stores it whole), and the bridge is notified as after a store.
//
// Files: preset files (".cpf", one "aprs" section) and bank files (".cbf",
// one "abnk" section) are chosen in the file dialogs; a file is written to a
// temporary file that replaces the old one only once it is complete, and a
// file is read whole and checked (type, checksum, every preset's registry)
// before anything changes. Failures run the view events "error-bank-load",
// "error-bank-save", "error-preset-load", "error-preset-type" and
// "error-preset-save", which the editor document binds to message popups.
//
// User-interface thread only; no locks.

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/CApplicationDataBridge.h"
#include "Core/CByteBlock.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CSmallArray.h"
#include "Core/CStringArray.h"
#include "Core/CTarget.h"
#include "Core/CTreeMap.h"
#include "UI/Controls/CWinDrag.h"
#include "UI/PresetLibrary.h"

#include <cstdint>

namespace tmb {

class CParamGroupSelector;
class CPresetManager;
class CTextView;

// Where an item stands among the items that are the same as it: how many
// come before it and how many there are.
struct CLibraryOccurrence {
    int32_t before = 0;
    int32_t count = 0;
};

// What the user chose in the lists, as the lists showed it: a shared bank
// (its name and record) and one of its presets (its record). An edit finds
// the same bank and preset again in the library as it is on disk when the
// edit is made, since another host may have changed it in between; the
// indices are those of the library the lists showed until then, and those
// of the library edited after.
struct CLibraryChoice {
    int32_t bank = -1;          // -1: no bank chosen
    int32_t preset = -1;        // -1: no preset chosen
    bool isFirstBank = false;   // without a bank list: the first bank, whatever it holds
    bool isWholeBank = false;   // the bank only as it was shown (a deletion), not one edited since
    bool isBankName = false;    // the bank only under the name it was shown with (a rename), not one renamed since
    // The chosen bank's and preset's library ids (0: none), and whether the
    // library shown had them stored as given (else they were made from its
    // records).
    uint64_t bankId = 0;
    uint64_t presetId = 0;
    CLibraryVersion presetVersion; // the chosen preset's version as the library shown stamped it
    bool hasIds = false;
    CString bankName;
    CByteBlock bankRecord;
    CLibraryOccurrence sameBank;  // among the banks with the same record
    CLibraryOccurrence sameName;  // among the banks with the same name
    CString presetName;           // the display name
    CByteBlock presetRecord;
    CLibraryOccurrence samePreset; // among the bank's presets with the same record
    CString text;                  // the text the user typed in the chosen row (renames)
};

// What to do with the answer to one registry request.
struct CPresetManagerRequest {
    bool savePresetFile = false; // write the preset to filePath
    bool saveBankFile = false;   // write the bank to filePath
    bool addToBank = false;      // put the preset into the chosen shared bank
    bool isInsert = false;       // with addToBank: at the chosen preset
    bool isReplace = false;      // with addToBank: over the chosen preset, keeping its name
    bool setDefault = false;     // store the preset as the user's default preset
    CString filePath;
    CLibraryChoice choice;       // with addToBank: the bank and preset chosen when it was asked for
};

// Posts "shared-banks-update" to its owner when the library item is stored.
class CPresetManagerListBridge : public CApplicationDataBridge<CPresetManager> {
public:
    using CApplicationDataBridge<CPresetManager>::CApplicationDataBridge;
    void onNotify(const CBridgeNotify* record) override;
};

class CPresetManager : public CWinDrag, public CParamInterfaceRegistryListener {
public:
    CTreeMap<int32_t, CPresetManagerRequest*> pendingRequests; // owned records
    CTextView* bankList = nullptr;
    CView* bankAddButton = nullptr;
    CView* bankDeleteButton = nullptr;
    CView* bankLoadButton = nullptr;
    CView* bankSaveButton = nullptr;
    CView* presetAddButton = nullptr;
    CView* presetDeleteButton = nullptr;
    CView* presetReplaceButton = nullptr;
    CView* presetLoadButton = nullptr;
    CView* presetSaveButton = nullptr;
    CView* presetActivateButton = nullptr;
    CView* presetSetDefaultButton = nullptr;
    int32_t registryListenerId = -1;
    int32_t currentProgram = -1;
    // The Session Bank's programs have been listed since the window opened.
    bool isSessionListed = false;
    CStringArray factoryPresetNames;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    bool isCheckRoutingCompatibility = false;
    bool isGlobalData = false;
    bool isMidSide = false;
    bool isSidechain = false;
    int32_t lastRequestId = -1;
    bool isBankRenamePending = false;
    bool isPresetRenamePending = false;
    CParamGroupSelector* groupSelector = nullptr;
    CString registryId;
    CTextView* presetList = nullptr;
    COwnedArray<CAudioPresetBank, 4> sharedBanks;
    CPresetManagerListBridge listBridge{this};
    CStringArray sessionPresetNames;

    ~CPresetManager() override;

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    CError* init() override;
    CError* initChilds() override;
    void done() override;

    // ---- commands, in registration order ------------------------------------------------
    virtual CError* bankAdd(CEventParams& params);
    virtual CError* bankCanRename();
    virtual CError* bankDelete();
    virtual CError* bankLoad();
    virtual CError* bankRename();
    virtual CError* bankSave();
    virtual CError* performBankLoad(CEventParams& params);
    virtual CError* performBankSave(CEventParams& params);
    virtual CError* performPresetLoad(CEventParams& params);
    virtual CError* performPresetSave(CEventParams& params);
    virtual CError* presetActivate();
    virtual CError* presetAdd(CEventParams& params);
    virtual CError* presetCanRename();
    virtual CError* presetDelete();
    virtual CError* presetLoad();
    virtual CError* presetRename();
    virtual CError* presetReplace();
    virtual CError* presetSave();
    virtual CError* presetSetDefault();
    virtual CError* presetUpdate();
    virtual CError* sharedBanksUpdate();
    // Posted as a modal window stops blocking this one: openPendingRename.
    virtual CError* renameAfterMessage();

    // ---- attributes ----------------------------------------------------------------------
    // "is-blocked" (set while a modal window of the editor, a message or a
    // question, blocks this one): as it ends, the name an Add left waiting
    // opens ("rename-after-message").
    virtual CError* attrIsBlocked(CAttrValue& value);

    // ---- registry listener ---------------------------------------------------------------
    void onRegistryConnected() override {}
    void onRegistryUpdate(bool isFactoryRom, const CString& newRegistryId, const CStringArray& names,
                          int32_t currentIndex) override;
    void onPresetData(int32_t requestId, const CAudioPreset& preset) override;
    void onBankData(int32_t requestId, const CAudioPresetBank& bank) override;

    // ---- shared with the commands ---------------------------------------------------------
    // A new cleared record under the next request id (returned in id).
    CPresetManagerRequest* newRequest(int32_t& id);
    // Appends the list texts of the presets of shared bank bankIndex.
    void getPresetTexts(int32_t bankIndex, CStringArray& texts);
    // Writes the library to its item; nothing without "store-name". A
    // failed write is returned.
    CError* storeBankLibrary();
    // Replaces the library by the item's content and rebuilds the lists. Of
    // an item that does not read whole (its file as a section, or its banks)
    // the banks read whole before the break are kept, a copy of its file is
    // made sure of at once and the user is told where (once per damaged
    // content in the process).
    CError* loadBankLibrary(bool reread);
    // The choice of shared bank bank and its preset preset (-1: none) as the
    // lists show them (sharedBanks is what they show between edits).
    void choose(int32_t bank, int32_t preset, CLibraryChoice& choice) const;
    // The choice of the selected bank and preset.
    void chooseSelected(CLibraryChoice& choice) const;
    // An edit of the library is a read-modify-write of its item under the
    // item's lock across processes (other hosts may edit the same library):
    // beginLibraryEdit takes the lock and, when the item on disk is no
    // longer what this manager last read or stored, reads it again (while
    // the process holds a library it could not store, that one, with what
    // another process stored meanwhile merged in, see mergeStoredMeanwhile;
    // otherwise with what the process knew of it that the file lacks
    // without a tombstone kept, see keepWhatTheFileLacks; what the merge
    // kept is told once the edit goes on); then it
    // finds the chosen bank and preset in the library as it is now and sets
    // the choice's indices to theirs (the bank list selects the bank's row
    // as it stands now). When one of them is no longer there
    // (or no longer told apart from its like), nothing is changed: the lock
    // is released, the lists are rebuilt, the user is told, and the result
    // is false. Otherwise the command changes sharedBanks and
    // finishLibraryEdit stores the library, releases the lock and, when the
    // store failed, tells the user and notifies the item's bridges itself
    // (the lists of the process follow the library it holds).
    bool beginLibraryEdit(CAppDataItemLock& itemLock, CLibraryChoice& choice);
    void finishLibraryEdit(CAppDataItemLock& itemLock);
    // One edit: beginLibraryEdit, step() (which changes sharedBanks at the
    // choice's indices) and finishLibraryEdit; false, without the step, when
    // what the user chose is gone.
    template <class Step>
    bool editLibrary(CLibraryChoice& choice, Step step)
    {
        CAppDataItemLock itemLock;
        if (!beginLibraryEdit(itemLock, choice))
            return false;
        step();
        finishLibraryEdit(itemLock);
        return true;
    }
    // Stores the preset record as the product's default preset item.
    void storeDefaultPreset(const CByteBlock& bytes);
    // The file writers: the file is replaced only by a complete new one; a
    // failure runs "error-bank-save" / "error-preset-save" with the cause.
    void writeBankFile(const CString& path, const CByteBlock& bytes);
    CError* writePresetFile(const CString& path, const CByteBlock& bytes);

    // The library store (global or per-product).
    CApplicationData* libraryStore() const;
    // The selected row of the bank list (-1 for none), or kFixedBankRows (the
    // first shared bank) without one.
    int32_t selectedBankRow() const;
    // The shared bank the selection names, or -1.
    int32_t selectedSharedBank() const;
    // The selected row of the preset list (-1 for none).
    int32_t selectedPresetRow() const;
    // The channel group of capture and apply requests (-1 for all).
    int32_t channelGroup() const;

    // The record of a preset or a bank as bytes; a write error is logged and
    // the bytes written so far are used.
    template <class Record>
    static void recordBytes(const Record& record, CByteBlock& out)
    {
        CMemoryWriteBuffer buffer;
        logAndDropError(record.save(buffer));
        buffer.takeData(out, false);
    }
    // Opens the name of the bank or preset an Add made (isBankRenamePending,
    // isPresetRenamePending) for the keys; while a message of this window is
    // shown (a notice of what the library kept, a store that failed) the
    // name waits until it is answered: opened under the message, the name
    // ended as the user answered it, and the name he typed then was lost.
    CError* openPendingRename();
    // Whether a modal window blocks this one, or one this window asked for
    // waits to open.
    bool isMessageShown();
    // Records a request whose answer is written to the file, and sends it.
    void requestForFile(const CString& file, bool isBank, bool factory, int32_t index);

private:
    CError* pass(CError* err, int32_t line) const;
    CAudioInterfaceClient* listeningClient();
    // Selects a row without the event and keeps it in view for a second.
    void showRow(CTextView* list, int32_t row);
    CError* publishRows(CTextView* list, const CStringArray& rows);
    // Runs a failure event; a message goes with it as "message".
    CError* runFailureEvent(const char* eventName, int32_t line, const CString& message = emptyString);
    CError* askForFile(int32_t mode, const CString& fileName, const char* extension, const char* description,
                       const char* eventName, const char* folderKey, int32_t line);
    // Writes one compressed section to a file in one step; false on failure
    // (logged), with the system's cause for the user in cause ("File write
    // error: no space left on the device, error 112."), or empty when the
    // system refused nothing.
    bool writeSectionFile(const CString& path, const CByteBlock& bytes, int32_t typeCode, CString& cause);
    CString rowText(CTextView* list, int32_t row) const;
    // The index of the chosen bank in sharedBanks, or -1.
    int32_t findChosenBank(const CLibraryChoice& choice) const;
    // The index of the chosen preset in shared bank bank, or -1.
    int32_t findChosenPreset(const CLibraryChoice& choice, int32_t bank) const;
    // While the process holds the library it could not store: what another
    // process stored meanwhile is merged into bytes (the held library), and
    // what the user should hear of goes to notes. A file there whose section
    // does not read whole (or that is no file) is told as damage, with the
    // copy kept of it, and takes nothing in; one whose banks break off is
    // told the same way, and its whole banks are merged. Nothing held is
    // taken for deleted but by a tombstone; a file removed meanwhile takes
    // nothing in. False (nothing done) when the process holds no such
    // library. takenIn receives the file's section where one that read whole
    // was merged in (empty otherwise).
    bool mergeStoredMeanwhile(const CString& name, CByteBlock& bytes, CLibraryMergeNotes& notes,
                              CByteBlock& takenIn);
    // Makes sharedBanks the banks of the item's bytes; the read error of
    // bytes that do not read whole is shown to the user. The lists' selection
    // follows the bank and preset it named to where they stand in the new
    // library (none when they are gone).
    void takeLibraryBytes(const CByteBlock& bytes);

    // The item's bytes this manager last read or stored, and what that
    // library tells beside its banks: the deletions it remembers (with those
    // this manager made since) and the descent of its banks and presets.
    CByteBlock libraryBytes;
    CLibraryState libraryState;
    // What the merge of the edit under way kept, told once it is stored.
    CLibraryMergeNotes editNotes;
};

} // namespace tmb
