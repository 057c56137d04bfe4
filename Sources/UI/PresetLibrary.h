#pragma once

// The bank library of the preset manager and the preset menus: an
// application-data item ("alst") holding an int32 bank count, that many bank
// records, and after them what tells the banks and presets apart across
// hosts (their library ids and the deletions the library remembers); the
// merge of two edits of one library; the list text of a preset.

#include "Audio/CAudioPresetBank.h"
#include "Core/CApplicationData.h"
#include "Core/CByteBlock.h"
#include "Core/CError.h"

#include <vector>

namespace tmb {

class CView;

// The bank lists of the preset manager and of the program menu begin with
// the registry's two banks, "Session Bank" (row 0) and "Factory ROM" (row 1);
// bank k of the library is the row after them, kFixedBankRows + k.
constexpr int32_t kFixedBankRows = 2;

// A bank or preset deleted from the library. Hosts that still hold it take
// only such a record for its deletion, never its absence from a library
// another host stored (which may never have seen it).
struct CLibraryTombstone {
    uint64_t id = 0;       // the bank's or preset's library id
    uint64_t revision = 0; // the revision it had as it was deleted
    uint64_t record = 0;   // libraryRecordHash of its record then
    uint64_t deleter = 0;  // libraryHostId of the process that deleted it
};
using CLibraryTombstones = std::vector<CLibraryTombstone>;

// A library holds the newest deletions up to this many; an older one is
// forgotten (a host still holding that bank keeps it, and is told).
constexpr size_t kMaxLibraryTombstones = 1024;

// The id of this process as the deleter of a tombstone: random, made once
// per process.
uint64_t libraryHostId();
// The hash of a record's bytes that tombstones keep (FNV-1a, 64 bits: the
// same in every version and on every machine).
uint64_t libraryRecordHash(const void* bytes, size_t size);

// Reads a library item into out (emptied first), each bank and preset with
// its library stamp: the one stored with it, or, in a library an earlier
// version wrote (no stamps stored) or whose stamps do not read whole, an id
// made from its record and place, the same in every process that reads the
// same bytes, and no revision. An id a library repeats is made anew the same
// way. tombstones (when given) receives the deletions it remembers and
// hasIds whether its stamps were stored. When the bytes do not read whole (a count beyond the banks they
// hold, a bank that breaks off), out keeps every bank read whole before the
// break and the error is returned. A count of zero or less is an empty
// library.
CError* readPresetLibrary(const CByteBlock& bytes, COwnedArray<CAudioPresetBank, 4>& out,
                          CLibraryTombstones* tombstones = nullptr, bool* hasIds = nullptr);

// Writes a library item: the bank count and the banks' records (all an
// earlier version reads), then the banks' and presets' stamps and the newest
// kMaxLibraryTombstones tombstones. A bank or preset without an id (0), or
// with one that a bank or preset before it holds, is given a new one first;
// one whose record is not the one its stamp names (changed since it was
// read, or new) is given the next revision. The stamps are set as written.
CError* writePresetLibrary(const COwnedArray<CAudioPresetBank, 4>& banks, const CLibraryTombstones& tombstones,
                           CByteBlock& out);

// What a merge kept that its user should hear of.
struct CLibraryMergeNote {
    enum Kind {
        // A preset changed on both sides in different ways is kept twice:
        // this side's, then the other side's (under a name of its own when
        // its name is one the bank holds already).
        kPresetChangedOnBoth,
        // A preset or bank deleted on this side but changed on the other is
        // kept as the other side changed it.
        kPresetChangedThere,
        kBankChangedThere,
        // A bank renamed on both sides keeps this side's name.
        kBankRenamedOnBoth,
        // A preset or bank changed on this side but deleted on the other is
        // kept as this side changed it.
        kPresetDeletedThere,
        kBankDeletedThere,
        // A preset or bank the other side's library lacks, without a
        // tombstone of it, is kept: that side never saw it (the file was
        // removed or replaced meanwhile, or an earlier version wrote it).
        kPresetLackedThere,
        kBankLackedThere,
        // A preset or bank this process deleted is back in the other side's
        // library: a host that had changed it kept it.
        kPresetBack,
        kBankBack,
    };
    Kind kind = kPresetChangedOnBoth;
    uint64_t id = 0; // the library id of the bank or preset kept (this side's, when kept twice)
    CString bank;  // the bank's name in the merged library
    CString was;   // the preset's display name, or the bank's name, before either side changed it
    CString here;  // this side's name for it
    CString there; // the other side's name for it, as the merged library keeps it
};
using CLibraryMergeNotes = std::vector<CLibraryMergeNote>;

// Merges two libraries edited from one library, base: theirs (stored by
// another process) into ours, bank by bank and, in a bank both sides hold,
// preset by preset, so that neither side's edit is lost. Banks and presets
// are paired by their library ids; where a side's ids were not stored (an
// earlier version wrote it), by their records, then by a name that is unique
// on both sides, then by a content that is unique on both sides, never by
// the first of several alike. Pieces added on both sides are two pieces
// unless they have one id.
//
// A piece one side changed takes that change; one both sides changed is, for
// a bank, one bank holding both sides' presets merged the same way, and for
// a preset, kept twice. A piece is deleted only by a tombstone: a piece
// deleted on one side and left as it was on the other goes; one changed on
// the other side stays as changed there (and is told). A piece the other
// side lacks without a tombstone stays (and is told when base held it).
// What only the other side holds joins ours after the piece before it there
// (first when none of those is in ours). Ours keeps its order; the merged
// pieces keep the other side's ids, and the tombstones of both sides are
// kept but for the pieces the merge keeps. What the user should hear of is
// appended to notes. When theirs does not read whole, its banks that read
// whole are merged (a bank that broke off deletes nothing) and the read
// error is returned for the caller to tell as damage; null otherwise. Of
// base and ours, the banks that read whole count.
CError* mergePresetLibraries(const CByteBlock& base, const CByteBlock& theirs, CByteBlock& ours,
                             CLibraryMergeNotes& notes);

// What this process knew of the library (known: the library it last read or
// stored, with the tombstones of its own deletions) against the library on
// disk now (theirs), which holds every change another host stored since.
// Into out: theirs with every bank and preset of known that theirs lacks
// without a tombstone kept (each told in notes), and true when that kept
// anything (out must then be stored); false and out empty otherwise. A bank
// or preset this process deleted in known that theirs holds again is told in
// notes too (kBankBack, kPresetBack), whatever the result.
bool keepWhatTheFileLacks(const CByteBlock& known, const CByteBlock& theirs, CByteBlock& out,
                          CLibraryMergeNotes& notes);

// Whether two blocks hold the same bytes.
bool sameBytes(const CByteBlock& a, const CByteBlock& b);

// What a window or menu of this process reads of the library item.
struct CSharedLibraryRead {
    CByteBlock bytes;                // the library it shows
    CError* damage = nullptr;        // the file did not read whole, as readData tells it (the caller's)
    bool isStored = false;           // what the file lacked was stored (or tried to be)
    CError* storeFailure = nullptr;  // that store failed (the caller's)
    CLibraryMergeNotes notes;        // what the user should hear of
};

// Reads the library item as readData does (reload: from the files again);
// what this process knew of it (the store's memory) that a file read again
// lacks without a tombstone is kept (keepWhatTheFileLacks): the library with
// it is stored at once, under the item's lock, with source as the store's
// originator (a store that fails leaves it held in memory, as any failed
// store does). Whatever it is, the user should hear of it (notes).
void readSharedLibrary(CApplicationData& store, const CString& name, bool reload, const void* source,
                       CSharedLibraryRead& out);

// Tells the user the notes of a merge or a read, in the view's error-message
// window, one message each, and those of pieces kept against another host's
// library that lacked them in one message; hasBanks: the user sees the
// library's banks (the routing presets window shows the presets of its one
// bank, and names none).
void tellLibraryNotes(CView& view, const CLibraryMergeNotes& notes, bool hasBanks);

// The text a list shows for a preset: its display name, with "(n/a) " in
// front when the routing is checked and the preset needs mid/side pairs or
// the side-chain that are not available (notAvailable is then set).
CString presetListText(const CAudioPreset& preset, bool checkRouting, bool midSide, bool sidechain,
                       bool& notAvailable);

} // namespace tmb
