// The preset manager's bank, preset and file commands. Every command that
// changes the library takes what the user chose in the lists (the bank and
// preset as shown, not their rows), edits the item as it is on disk now,
// where it finds them again, and ends by storing it (editLibrary); the lists
// follow when the item's bridge has "shared-banks-update" run (also after a
// store that failed), or at once when the chosen bank or preset is gone
// (CPresetManager.cpp).

#include "UI/CPresetManager.h"

#include "Audio/CAudioParamRegistry.h"
#include "Core/CByteBlock.h"
#include "Core/CMemoryWriteBuffer.h"
#include "UI/AppDataReport.h"
#include "UI/CFileDialog.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"

namespace tmb {

namespace {

// The place makeError is given together with a number. The numbers passed in this file are fixed
// literals that identify the failing call and do not follow the lines when code moves.
const char* const kPath = "/libtmb/Sources/UI/CPresetManager";

// Moves the entries from index on one place down and puts item at index.
template <typename T, int N>
void insertAt(COwnedArray<T, N>& array, int32_t index, T* item)
{
    // Grows the array by one empty slot, which the loop below fills. An index equal to the old
    // count therefore appends. From here on the array owns item.
    array.append(nullptr);
    // Runs from the end down, so an entry is copied on before its slot is overwritten. Inserting X
    // at 1 in A, B, C gives A, B, B, C after the loop and A, X, B, C at the end.
    for (int32_t i = array.getCount() - 1; i > index; --i)
        array[i] = array[i - 1];
    array[index] = item;
}

// Deletes the entry at index and closes the gap.
template <typename T, int N>
void deleteAt(COwnedArray<T, N>& array, int32_t index)
{
    // The entry is gone after this, so whatever still needs its content has to run before. Both
    // delete commands bury the bank or preset first for that reason.
    delete array[index];
    array.remove(index);
}

// The registry part of a preset name (before its first colon).
CString registryPart(const CString& name)
{
    // For "reg:Pad" the result is "reg". The load commands compare it with registryId to turn away
    // presets of another registry, and presetRename puts it back in front of the typed name.
    CString prefix;
    CString display;
    splitPresetName(name, prefix, display);
    return prefix;
}

CString fileNameOf(CEventParams& params)
{
    // A missing attribute gives an empty name, which the four perform commands take as no file
    // chosen and leave at once.
    CAttrValue* value = params.findValue(CString("filename"));
    return value ? value->getString() : CString();
}

// "path" followed directly by "filename".
CString filePathOf(CEventParams& params)
{
    // No separator is put between the two parts, so "path" has to bring its own: "dir/" and
    // "a.cbf" make "dir/a.cbf".
    CAttrValue* value = params.findValue(CString("path"));
    CString path = value ? value->getString() : CString();
    path.append(fileNameOf(params));
    return path;
}

bool isInsertOf(CEventParams& params)
{
    // A missing attribute counts as false, so a plain add needs no parameter.
    CAttrValue* value = params.findValue(CString("is-insert"));
    return value && value->getString().equals("true");
}

} // namespace

// Opens the dialog and returns without a file: the answer comes later as the event eventName. mode
// is 0 from the two load commands and 1 from the two save commands. folderKey is the same key the
// matching perform command hands to reportDialogFolderFailure.
CError* CPresetManager::askForFile(int32_t mode, const CString& fileName, const char* extension,
                                   const char* description, const char* eventName, const char* folderKey,
                                   int32_t line)
{
    CFileDialogRequest request;
    request.mode = mode;
    request.fileName = fileName;
    request.filters.findOrInsert(CString(extension))->value = CString(description);
    request.eventName = CString(eventName);
    request.folderKey = CString(folderKey);
    if (CError* err = CFileDialog::createDialog(this, request))
        return makeError(err, kPath, line, fullName, emptyString);
    return nullptr;
}

// ---- banks --------------------------------------------------------------------------------

CError* CPresetManager::bankAdd(CEventParams& params)
{
    if (!bankList || !bankList->wrapper)
        return nullptr;
    // An insertion goes before the selected bank (first without one, last
    // below the library).
    const bool isInsert = isInsertOf(params);
    // Read before the edit starts, because beginLibraryEdit may move the list's selection to the
    // row where the bank now stands.
    const int32_t selected = bankList->wrapper->selectedParagraph;
    CLibraryChoice choice;
    if (isInsert)
        choose(selected - kFixedBankRows, -1, choice);
    int32_t index = 0;
    if (!editLibrary(choice, [&] {
            // With two fixed rows, an insertion at row 4 has chosen bank 2, and the new bank takes
            // index 2 unless the bank has moved meanwhile. At row 0 or 1 it takes index 0. A plain
            // add leaves choice.bank at -1 and goes to the end.
            index = isInsert && selected < kFixedBankRows ? 0 : choice.bank >= 0 ? choice.bank : sharedBanks.getCount();
            auto* bank = new CAudioPresetBank();
            bank->name = getAttrString(CString("defbankname"));
            insertAt(sharedBanks, index, bank);
        }))
        return nullptr;
    showRow(bankList, index + kFixedBankRows);
    // Just marks the name as waiting. openPendingRename opens it, and holds it back while a
    // message is shown, which the edit above may have caused.
    isBankRenamePending = true;
    return nullptr;
}

CError* CPresetManager::bankCanRename()
{
    // No selection (-1) and the two fixed rows all lie below kFixedBankRows, so this one
    // comparison refuses them along with a missing list.
    if (!bankList || !bankList->wrapper || bankList->wrapper->selectedParagraph < kFixedBankRows)
        return nullptr;
    if (CError* err = bankList->canRename(-1, false))
        return makeError(err, kPath, 620, fullName, emptyString);
    return nullptr;
}

CError* CPresetManager::bankDelete()
{
    if (!bankList)
        return nullptr;
    CLibraryChoice choice;
    chooseSelected(choice);
    // Has the bank found only as it was shown. If another host edited it since, the edit ends
    // without the step and the user is told, so that host's work is not deleted unseen.
    choice.isWholeBank = true;
    if (choice.bank >= 0)
        editLibrary(choice, [&] {
            // Leaves a tombstone in libraryState before the record is freed. A later merge takes
            // nothing for deleted without one, so leaving this out could bring the bank back.
            buryLibraryBank(*sharedBanks[choice.bank], libraryState);
            deleteAt(sharedBanks, choice.bank);
        });
    return nullptr;
}

CError* CPresetManager::bankRename()
{
    if (!bankList)
        return nullptr;
    CLibraryChoice choice;
    chooseSelected(choice);
    if (choice.bank < 0)
        return nullptr;
    // If another host has renamed the bank since, it is not found and that newer name stays.
    choice.isBankName = true;
    // The text typed in the row the user renamed.
    choice.text = rowText(bankList, choice.bank + kFixedBankRows);
    // The step takes the text saved in choice and not the row, since starting the edit can reread
    // the library and move or rebuild the rows.
    editLibrary(choice, [&] { sharedBanks[choice.bank]->name = choice.text; });
    return nullptr;
}

CError* CPresetManager::bankLoad()
{
    return askForFile(0, CString(), "cbf", "Compressed bank files", "on-bank-load", "defpath-bank", 650);
}

CError* CPresetManager::bankSave()
{
    CString name = getAttrString(CString("filename-prefix"));
    if (bankList && bankList->wrapper)
        name.append(rowText(bankList, bankList->wrapper->selectedParagraph));
    return askForFile(1, name, "cbf", "Compressed bank files", "on-bank-save", "defpath-bank", 658);
}

CError* CPresetManager::performBankLoad(CEventParams& params)
{
    // Comes before the test for a file name, so it also runs for an answer that names no file.
    reportDialogFolderFailure(*this, params, CString("defpath-bank"));
    if (fileNameOf(params).isEmpty())
        return nullptr;
    // The file is read whole and checked before the library changes.
    auto* bank = new CAudioPresetBank();
    // Stays true for a bank without presets, which is accepted. The loop below stops at the first
    // preset of another registry, and that one preset refuses the whole file.
    bool valid = true;
    if (CError* err = bank->loadResource(filePathOf(params))) {
        err->destroyAndDelete();
        valid = false;
    }
    for (int32_t i = 0; valid && i < bank->getPresetCount(); ++i)
        valid = registryPart(bank->getPreset(i)->name) == registryId;
    // The new bank belongs to this method until insertAt hands it to sharedBanks, so each way out
    // before that has to delete it.
    if (!valid) {
        delete bank;
        return runFailureEvent("error-bank-load", 680);
    }
    // Inserted after the selected bank (first without one, last below the
    // library).
    const int32_t selected = bankList && bankList->wrapper ? bankList->wrapper->selectedParagraph - kFixedBankRows : 0;
    CLibraryChoice choice;
    choose(selected, -1, choice);
    int32_t index = 0;
    if (!editLibrary(choice, [&] {
            // With row 3 selected the chosen bank is 1 and the loaded one goes to index 2, shown
            // in row 4. On a fixed row selected is negative, which gives index 0. The index is
            // taken from choice.bank as beginLibraryEdit found it, not from the old row.
            index = selected < 0 ? 0 : choice.bank >= 0 ? choice.bank + 1 : sharedBanks.getCount();
            insertAt(sharedBanks, index, bank);
        })) {
        // The step did not run when editLibrary returns false, so the bank is still owned here.
        delete bank;
        return nullptr;
    }
    showRow(bankList, index + kFixedBankRows);
    return nullptr;
}

CError* CPresetManager::performBankSave(CEventParams& params)
{
    reportDialogFolderFailure(*this, params, CString("defpath-bank"));
    if (fileNameOf(params).isEmpty())
        return nullptr;
    CString file = filePathOf(params);
    int32_t row = selectedBankRow();
    // These two banks are held by the audio side. The file is written when the answer arrives in
    // onBankData; row 1 asks for the factory bank.
    if (bankList && (row == 0 || row == 1)) {
        requestForFile(file, true, row == 1, -1);
        return nullptr;
    }
    int32_t k = row - kFixedBankRows;
    // No selection gives -3 and fails the test. Without a bank list the row is kFixedBankRows, so
    // k is 0, the first shared bank. The bank is written as the lists show it, without taking the
    // library's lock.
    if (k >= 0 && k < sharedBanks.getCount()) {
        CByteBlock bytes;
        recordBytes(*sharedBanks[k], bytes);
        writeBankFile(file, bytes);
    }
    return nullptr;
}

// ---- presets ------------------------------------------------------------------------------

CError* CPresetManager::presetActivate()
{
    CAudioInterfaceClient* client = listeningClient();
    if (!client)
        return nullptr;
    int32_t row = selectedBankRow();
    int32_t r = selectedPresetRow();
    if (r < 0)
        return nullptr;
    // Session and factory presets are named to the client by their index, since the audio side
    // holds them. A shared preset is known only here, so its record is passed along with the
    // channel group.
    if (bankList && row == 0) {
        client->setCurrentProgram(registryListenerId, r);
    } else if (bankList && row == 1) {
        client->activateFactoryPreset(registryListenerId, r);
    } else {
        int32_t k = selectedSharedBank();
        if (k >= 0)
            if (const CAudioPreset* preset = sharedBanks[k]->getPreset(r))
                client->activatePreset(registryListenerId, *preset, channelGroup());
    }
    return nullptr;
}

// The request of preset-add and preset-replace: the live state, for the
// selected shared bank.
static void requestLivePreset(CPresetManager* m, bool isInsert, bool isReplace)
{
    CAudioInterfaceClient* client = m->registryListenerId == -1 ? nullptr : m->interfaceClient.resolve();
    // Without a client or a registry id there is nothing to capture, and the two fixed banks take
    // no presets from here.
    if (!client || (m->bankList && m->selectedBankRow() < kFixedBankRows) || m->registryId.isEmpty())
        return;
    // Gives an empty library a bank for choose to record, as for the window without a bank list,
    // where k is 0. This line stores nothing.
    if (m->sharedBanks.getCount() == 0)
        m->sharedBanks.append(new CAudioPresetBank());
    int32_t k = m->selectedBankRow() - kFixedBankRows;
    if (k >= m->sharedBanks.getCount())
        return;
    int32_t id;
    CPresetManagerRequest* request = m->newRequest(id);
    request->addToBank = true;
    request->isInsert = isInsert;
    request->isReplace = isReplace;
    // The bank and preset are those the user sees now; the answer finds
    // them again wherever they stand when it arrives. A preset without a
    // name is not replaced.
    int32_t r = m->selectedPresetRow();
    if (isReplace && r >= 0 && r < m->sharedBanks[k]->getPresetCount() &&
        m->sharedBanks[k]->getPreset(r)->name.isEmpty())
        r = -1;
    m->choose(k, r, request->choice);
    // Index -1 with factory false asks for the live state instead of a stored program.
    client->requestPreset(m->registryListenerId, id, false, -1, m->channelGroup());
}

CError* CPresetManager::presetAdd(CEventParams& params)
{
    // Nothing is added yet: the preset joins the bank when onPresetData finds the request's record
    // with addToBank set.
    requestLivePreset(this, isInsertOf(params), false);
    return nullptr;
}

CError* CPresetManager::presetReplace()
{
    requestLivePreset(this, false, true);
    return nullptr;
}

CError* CPresetManager::presetCanRename()
{
    // Factory presets keep their names. Session presets may be renamed, which presetRename passes
    // to the client.
    if (bankList && selectedBankRow() == 1)
        return nullptr;
    if (CError* err = presetList->canRename(-1, false))
        return makeError(err, kPath, 770, fullName, emptyString);
    return nullptr;
}

CError* CPresetManager::presetDelete()
{
    CLibraryChoice choice;
    chooseSelected(choice);
    if (choice.preset < 0 ||
        !editLibrary(choice, [&] {
            // As with a bank, the tombstone is made while the preset still exists, so that a merge
            // does not bring it back.
            buryLibraryPreset(*sharedBanks[choice.bank]->getPreset(choice.preset), libraryState);
            deleteAt(sharedBanks[choice.bank]->presets, choice.preset);
        }))
        return nullptr;
    if (bankList)
        if (CError* err = bankList->setSelectedParagraph(true))
            return makeError(err, kPath, 786, fullName, emptyString);
    return nullptr;
}

CError* CPresetManager::presetRename()
{
    int32_t r = selectedPresetRow();
    if (r < 0)
        return nullptr;
    int32_t row = selectedBankRow();
    // Session programs are not part of the library, so the client renames them by index and no
    // edit is made.
    if (bankList && row == 0) {
        if (CAudioInterfaceClient* client = listeningClient())
            client->renamePreset(registryListenerId, r, rowText(presetList, r));
        return nullptr;
    }
    if (bankList && row == 1)
        return nullptr;
    CLibraryChoice choice;
    chooseSelected(choice);
    if (choice.preset < 0)
        return nullptr;
    // The text typed in the row the user renamed.
    choice.text = rowText(presetList, r);
    editLibrary(choice, [&] {
        // The list shows the display name alone, so the registry part is taken from the stored
        // name and put back. Typing "New" over "reg:Old" gives "reg:New". A colon in the typed
        // text does no harm, as names are split at the first one.
        CAudioPreset* preset = sharedBanks[choice.bank]->getPreset(choice.preset);
        CString name = registryPart(preset->name);
        name.append(CString(":"));
        name.append(choice.text);
        preset->name = name;
    });
    return nullptr;
}

CError* CPresetManager::presetSetDefault()
{
    int32_t r = selectedPresetRow();
    if (r < 0)
        return nullptr;
    int32_t row = selectedBankRow();
    if (bankList && row < kFixedBankRows) {
        CAudioInterfaceClient* client = listeningClient();
        if (!client)
            return nullptr;
        int32_t id;
        // The record is marked before the request is sent, as the answer may come at once. The
        // default is stored when it arrives.
        newRequest(id)->setDefault = true;
        client->requestPreset(registryListenerId, id, row == 1, r, -1);
        return nullptr;
    }
    int32_t k = selectedSharedBank();
    if (const CAudioPreset* preset = k >= 0 ? sharedBanks[k]->getPreset(r) : nullptr) {
        CByteBlock bytes;
        recordBytes(*preset, bytes);
        storeDefaultPreset(bytes);
    }
    return nullptr;
}

// ---- preset files -----------------------------------------------------------------------------

CError* CPresetManager::presetLoad()
{
    return askForFile(0, CString(), "cpf", "Compressed preset files", "on-preset-load", "defpath-preset", 850);
}

CError* CPresetManager::presetSave()
{
    CString name = getAttrString(CString("filename-prefix"));
    name.append(rowText(presetList, selectedPresetRow()));
    return askForFile(1, name, "cpf", "Compressed preset files", "on-preset-save", "defpath-preset", 858);
}

CError* CPresetManager::performPresetLoad(CEventParams& params)
{
    reportDialogFolderFailure(*this, params, CString("defpath-preset"));
    if (fileNameOf(params).isEmpty())
        return nullptr;
    CAudioPreset loaded;
    if (CError* err = loaded.loadResource(filePathOf(params))) {
        err->destroyAndDelete();
        return runFailureEvent("error-preset-load", 870);
    }
    // A readable file of another registry is reported with the same event as one that cannot be
    // read.
    if (registryPart(loaded.name) != registryId)
        return runFailureEvent("error-preset-load", 873);
    int32_t row = selectedBankRow();
    if (bankList && row == 0) {
        CAudioInterfaceClient* client = listeningClient();
        // The loaded preset is made active and not put into a bank. A false result from the client
        // is shown as the wrong preset type.
        if (client && !client->activatePreset(registryListenerId, loaded, -1))
            return runFailureEvent("error-preset-type", 879);
        return nullptr;
    }
    if (bankList && row == 1)
        return nullptr;
    // Inserted below the selected preset (first without one).
    CLibraryChoice choice;
    chooseSelected(choice);
    // The copy is made inside the step, so an edit that is refused leaves nothing to free. With no
    // preset chosen, choice.preset is -1 and the new one goes to index 0.
    if (choice.bank >= 0 && editLibrary(choice, [&] {
            auto* preset = new CAudioPreset();
            preset->assign(loaded);
            insertAt(sharedBanks[choice.bank]->presets, choice.preset + 1, preset);
        }))
        showRow(presetList, choice.preset + 1);
    return nullptr;
}

CError* CPresetManager::performPresetSave(CEventParams& params)
{
    reportDialogFolderFailure(*this, params, CString("defpath-preset"));
    if (fileNameOf(params).isEmpty())
        return nullptr;
    CString file = filePathOf(params);
    int32_t r = selectedPresetRow();
    if (r < 0)
        return nullptr;
    int32_t row = selectedBankRow();
    if (bankList && row < kFixedBankRows) {
        requestForFile(file, false, row == 1, r);
        return nullptr;
    }
    int32_t k = selectedSharedBank();
    if (const CAudioPreset* preset = k >= 0 ? sharedBanks[k]->getPreset(r) : nullptr) {
        CByteBlock bytes;
        recordBytes(*preset, bytes);
        // writePresetFile has already run "error-preset-save" for the user when it fails, so the
        // returned error is just logged.
        logAndDropError(writePresetFile(file, bytes));
    }
    return nullptr;
}

void CPresetManager::requestForFile(const CString& file, bool isBank, bool factory, int32_t index)
{
    // Checked before the record is made, so that no request is left waiting for an answer that was
    // not asked for.
    CAudioInterfaceClient* client = listeningClient();
    if (!client)
        return;
    int32_t id;
    CPresetManagerRequest* request = newRequest(id);
    (isBank ? request->saveBankFile : request->savePresetFile) = true;
    request->filePath = file;
    // Recorded before it is sent: the answer may come at once.
    if (isBank)
        client->requestBank(registryListenerId, id, factory);
    else
        client->requestPreset(registryListenerId, id, factory, index, -1);
}

} // namespace tmb
