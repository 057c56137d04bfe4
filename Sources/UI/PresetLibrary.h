#pragma once

// The bank library of the preset manager and the preset menus: an
// application-data item ("alst") holding an int32 bank count, that many bank
// records, and after them what tells the banks and presets apart across
// hosts and what they descend from (their stamps and the deletions the
// library remembers). Three files hold it:
// - PresetLibraryLayout.cpp: the stored layout (reading and writing the item
//   with its stamps and tombstones, the record hash, the host's id);
// - PresetLibraryMerge.cpp: the merge of two hosts' libraries, what a file
//   lacks of what a process knew, and the read of the item by a window or menu;
// - PresetLibraryNotes.cpp: what the user is told of a merge, and the list
//   text of a preset.

#include "Audio/CAudioPresetBank.h"
#include "Core/CApplicationData.h"
#include "Core/CByteBlock.h"
#include "Core/CError.h"

#include <unordered_map>
#include <vector>

namespace tmb {

class CView;

// The bank lists of the preset manager and of the program menu begin with
// the registry's two banks, "Session Bank" (row 0) and "Factory ROM" (row 1);
// bank k of the library is the row after them, kFixedBankRows + k.
constexpr int32_t kFixedBankRows = 2;

// One version of a bank's name or of a preset's record: its revision (one
// more than the latest of the versions it was made from; 1 for a first
// version; 0: not known, a library without stamps) and the hash of its
// bytes (libraryRecordHash of the preset's record, or of the bank's name as
// its record writes it).
struct CLibraryVersion {
    uint64_t revision = 0;
    uint64_t hash = 0;
    friend bool operator==(const CLibraryVersion& a, const CLibraryVersion& b)
    {
        return a.revision == b.revision && a.hash == b.hash;
    }
    friend bool operator<(const CLibraryVersion& a, const CLibraryVersion& b)
    {
        return a.revision != b.revision ? a.revision < b.revision : a.hash < b.hash;
    }
};
// Versions in ascending order, each once.
using CLibraryVersions = std::vector<CLibraryVersion>;

// What a library tells of a bank's or preset's descent beyond its stamp:
// every version it was made from (so that a host tells an older version of
// it from one changed apart from it), the piece it was copied from when two
// hosts had changed one piece apart and both versions were kept, and
// whether its id was made from its record (a library without stamps), which
// pairs it with the piece a host knows under another id. A piece read from
// a library that holds its id and version but not what that was made from
// (the previous release stored it) is marked so too: its versions are told
// apart by their records.
struct CLibraryDescent {
    uint64_t lineage = 0; // the id of the piece its line began with (0: its own)
    bool isMadeUp = false;
    CLibraryVersions ancestors;
};

// A bank or preset deleted from the library. Hosts that still hold it take
// only such a record for its deletion, never its absence from a library
// another host stored (which may never have seen it). It deletes the
// versions it names and the older ones, not a version changed apart from it
// or after it.
struct CLibraryTombstone {
    uint64_t id = 0;          // the bank's or preset's library id
    CLibraryVersion version;  // its version as it was deleted
    CLibraryDescent descent;  // and what that version was made from
    uint64_t record = 0;      // the hash of its whole record then (a bank's with its presets; 0: version's)
    uint64_t deleter = 0;     // libraryHostId of the process that deleted it
    uint64_t bank = 0;        // a preset deleted with its bank: that bank's id (0: deleted on its own)
};
using CLibraryTombstones = std::vector<CLibraryTombstone>;

// What a read of a library tells beside its banks, and what a write of it
// stores beside them: the deletions it remembers (every one), the descent
// of its banks and presets by id, and whether its stamps were stored and
// read whole (else every id was made from the records).
struct CLibraryState {
    CLibraryTombstones tombstones;
    std::unordered_map<uint64_t, CLibraryDescent> descents;
    bool hasIds = false;
};

// The id of this process as the deleter of a tombstone: random, made once
// per process (and again in a child it forks).
uint64_t libraryHostId();
// The hash of a record's bytes that stamps and tombstones keep (FNV-1a over
// 64-bit words, mixed: the same in every version and on every machine).
uint64_t libraryRecordHash(const void* bytes, size_t size);

// Reads a library item into out (emptied first), each bank and preset with
// its library stamp (id, revision, hash of its own record: a preset's
// record, a bank's name), and into state (when given) the tombstones and
// descents stored with them. A library an earlier version or another program
// wrote (no stamps), or whose stamps do not read whole, do not fit the banks
// before them, name an id twice or the id 0, or name a record other than the
// one they follow, reads with ids made from each bank's record and place
// (the same in every process that reads the same bytes), marked as made
// up, no revision and no tombstones. One whose stamps read but whose
// descents do not (the previous release stored it, which keeps the first
// and drops the second; or the second is damaged) keeps its ids, revisions
// and tombstones, each marked as made up and made from nothing known. When
// the bytes do not read whole (a count beyond the banks they hold, a bank
// that breaks off), out keeps every bank read whole before the break and
// the error is returned. A count of zero or less is an empty library.
CError* readPresetLibrary(const CByteBlock& bytes, COwnedArray<CAudioPresetBank, 4>& out,
                          CLibraryState* state = nullptr);

// Writes a library item: the bank count and the banks' records (all an
// earlier version reads), then the banks' and presets' stamps and every
// tombstone of state but those of pieces the library holds: their ids and
// revisions as the previous release reads them, then their descents. A bank
// or preset without an id (0), or with one that a piece before it holds, is
// given a new one first; one whose record is not the one its stamp names
// (changed since it was read, or new) is given a new version made from the
// one it had. The stamps are set as written, and state's descents and
// tombstones become those written.
CError* writePresetLibrary(const COwnedArray<CAudioPresetBank, 4>& banks, CLibraryState& state, CByteBlock& out);

// Keeps a tombstone of a preset of the library, as it is now, that an edit
// deletes, in state (deleted with the bank of that id when bank is not 0);
// one without an id was never stored and leaves none. A bank's deletion
// keeps one of the bank and one of each of its presets.
void buryLibraryPreset(const CAudioPreset& preset, CLibraryState& state, uint64_t bank = 0);
void buryLibraryBank(const CAudioPresetBank& bank, CLibraryState& state);

// What a merge kept that its user should hear of. "Here" is this process:
// while it held a change it could not store (a full or read-only disk), its
// own changes; else the library as it last read or stored it.
struct CLibraryMergeNote {
    enum Kind {
        // A preset changed both here, while this host could not store the
        // library, and by another host: both kept (one under a name of its
        // own when the bank holds its name already).
        kPresetChangedOnBoth,
        // A preset the other host changed from an earlier version than the
        // one this host holds, without seeing it (the library's file was
        // removed or replaced meanwhile, or that host could not store it at
        // the time): both kept.
        kPresetChangedApart,
        // Either of those, where the edit that merged then deleted the
        // version this host held (the one its list showed): the other
        // host's version stays.
        kPresetChangedOnBothDeletedHere,
        kPresetChangedApartDeletedHere,
        // A preset or bank deleted here while this host could not store the
        // library, but changed by another host: kept as that host changed it.
        kPresetChangedThere,
        kBankChangedThere,
        // A bank renamed both here, while this host could not store the
        // library, and by another host; or renamed by another host that had
        // not seen the name this host holds: it keeps one of the names, the
        // same whichever host merges (kept).
        kBankRenamedOnBoth,
        kBankRenamedApart,
        // A preset or bank changed here while this host could not store the
        // library, but deleted by another host: kept as changed here.
        kPresetDeletedThere,
        kBankDeletedThere,
        // A preset or bank deleted by another host that had not seen the
        // version this host holds: kept as this host holds it.
        kPresetDeletedApart,
        kBankDeletedApart,
        // A preset or bank the library on disk lacks, without a record of
        // its deletion, is kept: whoever wrote it had not seen it (the file
        // was removed or replaced meanwhile, or an earlier version wrote it).
        kPresetLackedThere,
        kBankLackedThere,
        // A preset or bank this process deleted is back in the other side's
        // library: a host that had not seen the deletion changed it.
        kPresetBack,
        kBankBack,
        // A preset under the id of one this process deleted, which another
        // host took for it by its settings from a library read without ids
        // (the guess may be right or wrong): in the library again, as
        // "there" (the name it is kept under).
        kPresetTakenForDeleted,
        // A preset held here unchanged that a library without ids lacked,
        // taken for the other preset there with the same settings, renamed
        // (the guess it was paired by): it keeps the other name (there).
        kPresetTakenForRenamed,
    };
    Kind kind = kPresetChangedOnBoth;
    uint64_t id = 0; // the library id of the bank or preset kept
    CString bank;  // the bank's name in the merged library
    CString was;   // the preset's display name, or the bank's name, before either side changed it
    CString here;  // this side's name for it (as the merged library keeps it, where it does)
    CString there; // the other side's name for it (likewise)
    CString kept;  // a renamed bank: the name it keeps
    uint64_t otherId = 0; // a preset kept twice: the id of the other version
};
using CLibraryMergeNotes = std::vector<CLibraryMergeNote>;

// Merges two libraries edited from one library, base (what the file held
// when this process last read or stored it): theirs (stored by another
// process since) into ours, bank by bank and, in a bank both sides hold,
// preset by preset, so that neither side's edit is lost. Banks and presets
// are paired by their library ids; a piece whose id was made up (a side
// whose stamps were not stored) pairs by its record, then by a name unique
// on both sides, then by a content unique on both sides, never by the first
// of several alike (nor by name or content with a piece the other side
// holds deleted: by its id, or, its id made up, by its whole record; nor
// so where either shares a version with a third piece, of whose line it
// is), and
// takes the id the other side stored. Pieces added on both sides are two
// pieces unless they have one id.
//
// Versions decide, by what each was made from: a version made from the
// other side's (or the same) is taken, an older one changes nothing, and
// two made apart from one version are both kept: a preset twice (the later
// revision's, then the greater hash's, under its id, the same one whichever
// host merges; the other after it as a copy of its line, under an id made
// from its id and version, named "<name> (n)" where the bank holds its
// name; not one that the other side holds changed since under another id,
// made up from a library without ids; the one piece the other side alone
// holds under an id made up with that version's settings under another
// name is that copy), a bank's name once (the later revision's, the same
// one whichever host merges), each told. A piece whose version was made up
// is taken as changed from base unless its record is one its counterpart
// had (a preset held as base held it, taken for one of another name that a
// library without ids holds by its settings alone, is told); one made up that is only a copy of a piece the other side holds in
// another version, or holds where this side deleted another version of it
// (a host read a library without ids with an older view) is taken for that
// piece, and so is one a host held on and renamed or
// changed since a side took it so: a later version of that piece, where it
// was made from the version the merge keeps. A piece is deleted only by a
// tombstone of its version or a later one (one made up matches a tombstone
// by its record, or by one it was made from); one changed after or apart
// from the deletion stays (and is told), as a version made from the one
// deleted too (so a later deletion of it deletes that one with it), named
// as a copy is where the bank keeps another version of it, changed apart,
// under its name. A piece the
// other side lacks without a tombstone stays (and is told when base held
// it). What only the other side holds joins ours after the piece before it
// there (first when none of those is in ours). Ours
// keeps its order; the tombstones of both sides are kept but for the pieces
// the merge keeps (of a piece both sides deleted, the deletion of the later
// version; of a preset deleted on its own on one side and with its bank on
// the other, the deletion on its own where it deletes all that the other
// does). What the user should hear of is appended to notes. When
// theirs does not read whole, its banks that read whole are merged (a bank
// that broke off deletes nothing) and the read error is returned for the
// caller to tell as damage; null otherwise. Of base and ours, the banks
// that read whole count.
CError* mergePresetLibraries(const CByteBlock& base, const CByteBlock& theirs, CByteBlock& ours,
                             CLibraryMergeNotes& notes);

// What this process knew of the library (known: the library it last read or
// stored, with the tombstones of its own deletions) against the library on
// disk now (theirs), which holds every change another host stored since.
// Into out: theirs merged with known as mergePresetLibraries merges (known
// as its base), keeping every bank and preset of known that theirs lacks
// without a tombstone, and true when that differs from theirs (out must then
// be stored): so also whenever theirs holds no stamps (or made-up ids known
// here by the ids stored), which takes the ids, versions and tombstones this
// process knew. False and out empty otherwise. What the user should hear of
// goes to notes, whatever the result.
bool keepWhatTheFileLacks(const CByteBlock& known, const CByteBlock& theirs, CByteBlock& out,
                          CLibraryMergeNotes& notes);

// Where preset p of bank b of one library (from) stands in another (to), as
// a merge pairs them: its bank paired with one of to (by id; where the ids
// of either were made up, by record, then a name unique on both sides, then
// a content unique on both sides), and in that bank the preset likewise.
// False when either finds none.
bool pairLibraryPreset(const CByteBlock& from, int32_t bank, int32_t preset, const CByteBlock& to, int32_t& toBank,
                       int32_t& toPreset);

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

// Reads the library item as readData does (reload: from the user's file
// again; a file removed gives what the process holds, never the defaults
// below it); what this process knew of it (the store's memory) is merged
// as keepWhatTheFileLacks says: where that differs from the file, the
// library is stored at once, under the item's lock, with source as the
// store's originator (a store that fails leaves it held in memory, as any
// failed store does). Whatever it is, the user should hear of it (notes).
void readSharedLibrary(CApplicationData& store, const CString& name, bool reload, const void* source,
                       CSharedLibraryRead& out);

// Tells the user the notes of a merge or a read, in the view's error-message
// window, one message each, and those of pieces kept against a library that
// lacked them in one message; hasBanks: the user sees the library's banks
// (the routing presets window shows the presets of its one bank, and names
// none).
void tellLibraryNotes(CView& view, const CLibraryMergeNotes& notes, bool hasBanks);

// The text a list shows for a preset: its display name, with "(n/a) " in
// front when the routing is checked and the preset needs mid/side pairs or
// the side-chain that are not available (notAvailable is then set).
CString presetListText(const CAudioPreset& preset, bool checkRouting, bool midSide, bool sidechain,
                       bool& notAvailable);

} // namespace tmb
