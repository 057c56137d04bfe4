#pragma once

// The bank library of the preset manager and the preset menus: an
// application-data item ("alst") holding an int32 bank count and that many
// bank records, and the list text of a preset.

#include "Audio/CAudioPresetBank.h"
#include "Core/CApplicationData.h"
#include "Core/CByteBlock.h"
#include "Core/CError.h"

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

// Merges two libraries edited from one library, base: theirs (stored by
// another process) into ours, which keeps its banks in its order. A bank of
// base that theirs no longer holds (deleted or changed there) leaves ours
// where ours still holds it as it was; a bank of theirs that base did not
// hold (added or changed there) joins ours after the bank before it in
// theirs (first when it is first there, last when that one is not in ours).
// Banks are compared by their records, so a bank changed on both sides is
// kept in both forms and neither edit is lost. Of bytes that do not read
// whole, the banks read whole count.
CError* mergePresetLibraries(const CByteBlock& base, const CByteBlock& theirs, CByteBlock& ours);

// The text a list shows for a preset: its display name, with "(n/a) " in
// front when the routing is checked and the preset needs mid/side pairs or
// the side-chain that are not available (notAvailable is then set).
CString presetListText(const CAudioPreset& preset, bool checkRouting, bool midSide, bool sidechain,
                       bool& notAvailable);

} // namespace tmb
