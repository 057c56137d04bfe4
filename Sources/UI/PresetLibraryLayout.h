#pragma once

// The bank library's stored layout as the merge uses it (the callers use
// PresetLibrary.h): where each record stands in a library's bytes, the
// stamps read with them, the tombstones, and the writer of a library whose
// pieces come from several libraries' bytes.

#include "UI/PresetLibrary.h"

#include <string>
#include <string_view>
#include <vector>

namespace tmb::presetlibrary {

// Where a record stands in a library's bytes.
struct Span {
    uint64_t begin = 0;
    uint64_t end = 0;
};
// Per bank: its record, its name (the start of its record) and its presets'
// records.
struct RecordSpans {
    Span bank;
    Span name;
    std::vector<Span> presets;
};

// A bank's or preset's stamp as a library stores it.
struct Stamp {
    uint64_t id = 0;
    CLibraryVersion version; // revision 0: not known (made-up ids)
    CLibraryDescent descent;
    // The piece its line began with: the piece itself, or the one it was
    // copied from.
    uint64_t root() const { return descent.lineage ? descent.lineage : id; }
};

// Reads a library: the banks (with their objects' stamps set), where each
// record stands (spans, when given), the stamps in reading order (each
// bank's, then its presets'), the tombstones and whether the stamps were
// stored and read whole (else made up from the records: see
// readPresetLibrary).
CError* readLibrary(const CByteBlock& bytes, COwnedArray<CAudioPresetBank, 4>& banks,
                    std::vector<RecordSpans>* spans, std::vector<Stamp>& stamps, CLibraryTombstones& tombstones,
                    bool& hasIds);

// The stamps and tombstones of a library read without reading its records
// into objects: they are stepped over by their lengths and hashed as a
// reader takes them. False where they do not step whole, or the stamps or
// their descents do not read whole and fit them.
bool readStampsOnly(const CByteBlock& bytes, std::vector<Stamp>& stamps, CLibraryTombstones& tombstones);

// Whether version v (of a piece with that descent) is the version of stamp
// s or one it was made from. By revision and hash; by hash alone where
// either was made up (its first version had no descent).
bool isAtOrBefore(const CLibraryVersion& v, const CLibraryDescent& vDescent, const CLibraryVersion& s,
                  const CLibraryDescent& sDescent);

// A piece to write: the stamp it takes (id and lineage; 0 gives a new id),
// and the versions it was made from (basis: the record written is a new
// version after them, unless it is the one version there).
struct OutStamp {
    uint64_t id = 0;
    uint64_t lineage = 0;
    bool isMadeUp = false;
    std::vector<const Stamp*> basis;
    Stamp written; // the stamp as written
};
// A preset to write: its record, or under another name (rename not empty:
// that name, then content, the record after its name).
struct OutPreset {
    std::string_view record;
    std::string_view content;
    CString rename;
    OutStamp stamp;
};
// A bank to write: its name as its record holds it (nameBytes: a stream
// string), its presets, and its stamp.
struct OutBank {
    std::string nameBytes;
    OutStamp stamp;
    std::vector<OutPreset> presets;
};

// Writes a library item of the banks: the bank count and the banks' records,
// then the stamps (ids made unique, versions made from their basis), set
// into each piece's written, and every tombstone but those of pieces the
// library holds, each id once (its last): those into keptOut when given.
CError* writeLibrary(std::vector<OutBank>& banks, const CLibraryTombstones& tombstones, CByteBlock& out,
                     CLibraryTombstones* keptOut = nullptr);

// The bytes of a text as a stream string (a bank's name in its record).
std::string streamStringOf(const CString& text);

} // namespace tmb::presetlibrary
