#pragma once

// The bank library of the preset manager and the preset menus: an
// application-data item ("alst") holding an int32 bank count and that many
// bank records; the merge of two edits of one library; the list text of a
// preset.

#include "Audio/CAudioPresetBank.h"
#include "Core/CApplicationData.h"
#include "Core/CByteBlock.h"
#include "Core/CError.h"

#include <vector>

namespace tmb {

// The bank lists of the preset manager and of the program menu begin with
// the registry's two banks, "Session Bank" (row 0) and "Factory ROM" (row 1);
// bank k of the library is the row after them, kFixedBankRows + k.
constexpr int32_t kFixedBankRows = 2;

// Reads a library item into out (emptied first). When the bytes do not read
// whole (a count beyond the banks they hold, a bank that breaks off), out
// keeps every bank read whole before the break and the error is returned.
// A count of zero or less is an empty library; bytes after the last bank are
// ignored.
CError* readPresetLibrary(const CByteBlock& bytes, COwnedArray<CAudioPresetBank, 4>& out);

// What a merge kept that its user should hear of. A preset changed on both
// sides in different ways is kept twice: this side's, then the other side's
// (under a name of its own when its name is one the bank holds already). A
// preset or a bank deleted on this side but changed on the other is kept as
// the other side changed it. A bank renamed on both sides keeps this side's
// name.
struct CLibraryMergeNote {
    enum Kind { kPresetChangedOnBoth, kPresetChangedThere, kBankRenamedOnBoth, kBankChangedThere };
    Kind kind = kPresetChangedOnBoth;
    CString bank;  // the bank's name in the merged library
    CString was;   // the preset's display name, or the bank's name, before either side changed it
    CString here;  // this side's name for it
    CString there; // the other side's name for it, as the merged library keeps it
};
using CLibraryMergeNotes = std::vector<CLibraryMergeNote>;

// Merges two libraries edited from one library, base: theirs (stored by
// another process) into ours, bank by bank and, in a bank both sides hold,
// preset by preset, so that neither side's edit is lost. Banks and presets
// are told apart by their records, then by their names, then by their
// contents under another name (a rename). A bank or preset one side deleted
// and the other left as it was goes; one changed on one side only takes
// that change; one the other side added joins ours after the one before it
// there (first when none of those is in ours); one both sides added alike
// is kept once (banks of one name count as alike, and their presets are
// merged). Ours keeps its order. What the user should hear of is appended
// to notes. When theirs does not read whole, its banks that read whole are
// merged, a bank of base it lacks counts as left as it was there (a file
// cut short deletes nothing), and the read error is returned for the
// caller to tell as damage; null otherwise. Of base and ours, the banks
// that read whole count.
CError* mergePresetLibraries(const CByteBlock& base, const CByteBlock& theirs, CByteBlock& ours,
                             CLibraryMergeNotes& notes);

// The text a list shows for a preset: its display name, with "(n/a) " in
// front when the routing is checked and the preset needs mid/side pairs or
// the side-chain that are not available (notAvailable is then set).
CString presetListText(const CAudioPreset& preset, bool checkRouting, bool midSide, bool sidechain,
                       bool& notAvailable);

} // namespace tmb
