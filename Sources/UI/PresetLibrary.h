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

// The text a list shows for a preset: its display name, with "(n/a) " in
// front when the routing is checked and the preset needs mid/side pairs or
// the side-chain that are not available (notAvailable is then set).
CString presetListText(const CAudioPreset& preset, bool checkRouting, bool midSide, bool sidechain,
                       bool& notAvailable);

} // namespace tmb
