#include "UI/PresetLibrary.h"

#include "Audio/CAudioParamRegistry.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

namespace tmb {

namespace {

constexpr CErrorLocation kLocCount{"/libtmb/Sources/UI/PresetLibrary", 18};
constexpr CErrorLocation kLocBank{"/libtmb/Sources/UI/PresetLibrary", 24};
constexpr CErrorLocation kLocMerge{"/libtmb/Sources/UI/PresetLibrary", 60};

// The bytes of a record (a preset's or a bank's).
template <class Record>
std::string recordOf(const Record& record)
{
    CMemoryWriteBuffer buffer;
    logAndDropError(record.save(buffer));
    CByteBlock bytes;
    buffer.takeData(bytes, false);
    return std::string(reinterpret_cast<const char*>(bytes.getData()), (size_t)bytes.getSize());
}

CString displayOf(const CString& name)
{
    CString prefix;
    CString display;
    splitPresetName(name, prefix, display);
    return display;
}

// A bank or a preset of one side of a merge, with what tells it apart: its
// record, its name, and its content without the name (a preset's record
// under no name; a bank's presets' records, or nothing when it holds none,
// which tells no rename).
struct Piece {
    std::string record;
    std::string content;
    CString name;
    const CAudioPreset* preset = nullptr;
    const CAudioPresetBank* bank = nullptr;
    std::vector<Piece> presets; // a bank's
};
using Pieces = std::vector<Piece>;

Piece presetPiece(const CAudioPreset& preset)
{
    Piece piece;
    piece.preset = &preset;
    piece.name = preset.name;
    piece.record = recordOf(preset);
    CAudioPreset unnamed;
    unnamed.assign(preset);
    unnamed.name = CString();
    piece.content = recordOf(unnamed);
    return piece;
}

// The banks of a library read as readPresetLibrary reads them (kept in
// banks); the error of bytes that do not read whole.
CError* bankPieces(const CByteBlock& bytes, COwnedArray<CAudioPresetBank, 4>& banks, Pieces& out)
{
    CError* err = readPresetLibrary(bytes, banks);
    for (int32_t i = 0; i < banks.getCount(); ++i) {
        Piece piece;
        piece.bank = banks[i];
        piece.name = banks[i]->name;
        piece.record = recordOf(*banks[i]);
        for (int32_t k = 0; k < banks[i]->getPresetCount(); ++k) {
            piece.presets.push_back(presetPiece(*banks[i]->getPreset(k)));
            piece.content += piece.presets.back().record;
        }
        out.push_back(std::move(piece));
    }
    return err;
}

using PieceList = std::vector<const Piece*>;

PieceList listOf(const Pieces& pieces)
{
    PieceList list;
    for (const Piece& piece : pieces)
        list.push_back(&piece);
    return list;
}

// For each piece of a, the index of the same piece in b, or -1: each piece
// of b answers for one of a at most, the first of its like for the first of
// a; first the pieces of the same record, then among the rest those of the
// same name (byName), then those of the same content under another name
// (withContent). Looked up by key, so that a library of many banks from
// outside costs no more than its size.
std::vector<int> pairUp(const PieceList& a, const PieceList& b, bool byName, bool withContent)
{
    std::vector<int> match(a.size(), -1);
    std::vector<bool> used(b.size());
    // key gives a piece's bytes to look it up by (empty: none); pieces of
    // one key are the same when same says so.
    auto pass = [&](auto key, auto same) {
        std::unordered_map<std::string, std::vector<size_t>> byKey;
        for (size_t j = b.size(); j-- > 0;)
            if (!used[j])
                if (std::string k = key(*b[j]); !k.empty())
                    byKey[k].push_back(j); // the first of b last, taken first
        for (size_t i = 0; i < a.size(); ++i) {
            if (match[i] >= 0)
                continue;
            const std::string k = key(*a[i]);
            auto found = k.empty() ? byKey.end() : byKey.find(k);
            if (found == byKey.end())
                continue;
            std::vector<size_t>& candidates = found->second;
            for (size_t c = candidates.size(); c-- > 0;)
                if (same(*a[i], *b[candidates[c]])) {
                    match[i] = (int)candidates[c];
                    used[candidates[c]] = true;
                    candidates.erase(candidates.begin() + (long)c);
                    break;
                }
        }
    };
    auto always = [](const Piece&, const Piece&) { return true; };
    pass([](const Piece& x) { return x.record; }, always);
    if (byName)
        pass([](const Piece& x) { return x.name.toUtf8() + "\n"; }, // an empty name is a name
             [](const Piece& x, const Piece& y) { return x.name == y.name; });
    if (withContent)
        pass([](const Piece& x) { return x.content; }, always);
    return match;
}

// One place of a merged list: the piece as base, this side (here) and the
// other side (there) hold it, null where one does not; thereIndex is the
// other side's place of it (-1 for none).
struct Place {
    const Piece* base = nullptr;
    const Piece* here = nullptr;
    const Piece* there = nullptr;
    int thereIndex = -1;
};

// The places of a merged list in their order: this side's pieces in theirs,
// each with what base and the other side hold of it; a piece of base that
// one side deleted and the other left as it was goes. Then each piece only
// the other side holds (added there, or changed there and deleted here)
// after the piece before it there (first when none of those is in the
// list), unless this side added the same (by record, or by name with
// addedByName). A piece of base the other side lacks counts as left as it
// was there unless thereWhole.
std::vector<Place> align(const Pieces& base, const Pieces& there, const Pieces& here, bool thereWhole,
                         bool addedByName)
{
    const PieceList baseList = listOf(base);
    const std::vector<int> toThere = pairUp(baseList, listOf(there), true, true);
    const std::vector<int> toHere = pairUp(baseList, listOf(here), true, true);
    std::vector<int> hereBase(here.size(), -1);
    std::vector<int> thereBase(there.size(), -1);
    for (size_t i = 0; i < base.size(); ++i) {
        if (toHere[i] >= 0)
            hereBase[(size_t)toHere[i]] = (int)i;
        if (toThere[i] >= 0)
            thereBase[(size_t)toThere[i]] = (int)i;
    }
    std::vector<Place> ours;
    for (size_t k = 0; k < here.size(); ++k) {
        Place place;
        place.here = &here[k];
        if (const int i = hereBase[k]; i >= 0) {
            place.base = &base[(size_t)i];
            place.thereIndex = toThere[(size_t)i];
            place.there = place.thereIndex >= 0 ? &there[(size_t)place.thereIndex] : thereWhole ? nullptr : place.base;
            if (!place.there && here[k].record == place.base->record)
                continue;
        }
        ours.push_back(place);
    }
    // What only the other side holds: added there, or deleted here and
    // changed there.
    std::vector<bool> thereOnly(there.size());
    for (size_t j = 0; j < there.size(); ++j) {
        const int i = thereBase[j];
        thereOnly[j] = i < 0 || (toHere[(size_t)i] < 0 && there[j].record != base[(size_t)i].record);
    }
    // Added on both sides alike: one piece.
    PieceList addedThere;
    PieceList addedHere;
    std::vector<size_t> addedThereAt;
    std::vector<size_t> addedHereAt;
    for (size_t j = 0; j < there.size(); ++j)
        if (thereOnly[j] && thereBase[j] < 0) {
            addedThere.push_back(&there[j]);
            addedThereAt.push_back(j);
        }
    for (size_t p = 0; p < ours.size(); ++p)
        if (!ours[p].base) {
            addedHere.push_back(ours[p].here);
            addedHereAt.push_back(p);
        }
    const std::vector<int> alike = pairUp(addedThere, addedHere, addedByName, false);
    for (size_t a = 0; a < alike.size(); ++a)
        if (alike[a] >= 0) {
            Place& place = ours[addedHereAt[(size_t)alike[a]]];
            place.thereIndex = (int)addedThereAt[a];
            place.there = &there[addedThereAt[a]];
            thereOnly[addedThereAt[a]] = false;
        }
    // Each piece only the other side holds follows the last piece before
    // it there that the list holds (after[p + 1]: after ours[p]; after[0]:
    // first), in the other side's order.
    std::vector<int> placeOfThere(there.size(), -1);
    for (size_t p = 0; p < ours.size(); ++p)
        if (ours[p].thereIndex >= 0)
            placeOfThere[(size_t)ours[p].thereIndex] = (int)p;
    std::vector<std::vector<Place>> after(ours.size() + 1);
    size_t anchor = 0;
    for (size_t j = 0; j < there.size(); ++j) {
        if (placeOfThere[j] >= 0) {
            anchor = (size_t)placeOfThere[j] + 1;
        } else if (thereOnly[j]) {
            Place place;
            place.there = &there[j];
            place.thereIndex = (int)j;
            if (thereBase[j] >= 0)
                place.base = &base[(size_t)thereBase[j]];
            after[anchor].push_back(place);
        }
    }
    std::vector<Place> out(after[0]);
    for (size_t p = 0; p < ours.size(); ++p) {
        out.push_back(ours[p]);
        out.insert(out.end(), after[p + 1].begin(), after[p + 1].end());
    }
    return out;
}

// What a place of a merged list keeps: this side's piece (the other side
// left it as base held it, deleted it, or holds it alike), the other
// side's (changed there only, or only there), or both sides' changes.
enum class Take { here, there, both };

Take takeOf(const Place& place)
{
    const std::string* was = place.base ? &place.base->record : nullptr;
    if (place.here && (!place.there || (was && place.there->record == *was) ||
                       place.here->record == place.there->record))
        return Take::here;
    if (!place.here || (was && place.here->record == *was))
        return Take::there;
    return Take::both;
}

// The merged presets of a bank both sides hold, into bank; what the user
// should hear of goes to notes.
void mergePresets(const Pieces& base, const Pieces& there, const Pieces& here, CAudioPresetBank& bank,
                  CLibraryMergeNotes& notes)
{
    // The display names the bank may hold, for a new one to differ from.
    std::vector<CString> taken;
    for (const Pieces* side : {&here, &there})
        for (const Piece& piece : *side)
            taken.push_back(displayOf(piece.name));
    auto note = [&](CLibraryMergeNote::Kind kind, const Place& place, const CString& there) {
        CLibraryMergeNote n;
        n.kind = kind;
        n.bank = bank.name;
        n.was = place.base ? displayOf(place.base->name) : CString();
        n.here = place.here ? displayOf(place.here->name) : CString();
        n.there = there;
        notes.push_back(n);
    };
    for (const Place& place : align(base, there, here, true, false)) {
        const Take take = takeOf(place);
        if (take == Take::here) {
            bank.addPreset()->assign(*place.here->preset);
            continue;
        }
        if (take == Take::there) {
            bank.addPreset()->assign(*place.there->preset);
            if (!place.here && place.base)
                note(CLibraryMergeNote::kPresetChangedThere, place, displayOf(place.there->name));
            continue;
        }
        // Changed on both sides: this side's, then the other side's, whose
        // name is made its own when the bank holds that name already.
        bank.addPreset()->assign(*place.here->preset);
        CAudioPreset* theirs = bank.addPreset();
        theirs->assign(*place.there->preset);
        CString prefix;
        CString display;
        splitPresetName(theirs->name, prefix, display);
        CString name = display;
        if (std::count(taken.begin(), taken.end(), display) > 1)
            for (int32_t n = 2; std::find(taken.begin(), taken.end(), name) != taken.end(); ++n) {
                name = display;
                name.append(CString(" ("));
                name.append(CString::fromInt(n));
                name.append(CString(")"));
            }
        if (name != display) {
            taken.push_back(name);
            CString full = prefix;
            full.append(CString(":"));
            full.append(name);
            theirs->name = full;
        }
        note(CLibraryMergeNote::kPresetChangedOnBoth, place, name);
    }
}

} // namespace

CError* readPresetLibrary(const CByteBlock& bytes, COwnedArray<CAudioPresetBank, 4>& out)
{
    out.release();
    CMemoryReader reader(bytes.getData(), bytes.getSize());
    int32_t count = 0;
    if (CError* err = reader.readInt32(count))
        return passError(err, kLocCount);
    for (int32_t i = 0; i < count; ++i) {
        auto* bank = new CAudioPresetBank();
        out.append(bank);
        if (CError* err = bank->load(reader)) {
            // The bank that broke off goes; the whole ones before it stay.
            out.removeLast();
            deletePooled(bank);
            return passError(err, kLocBank);
        }
    }
    return nullptr;
}

CError* mergePresetLibraries(const CByteBlock& base, const CByteBlock& theirs, CByteBlock& ours,
                             CLibraryMergeNotes& notes)
{
    COwnedArray<CAudioPresetBank, 4> baseBanks, thereBanks, hereBanks;
    Pieces before, there, here;
    logAndDropError(bankPieces(base, baseBanks, before));
    CError* damage = bankPieces(theirs, thereBanks, there);
    logAndDropError(bankPieces(ours, hereBanks, here));
    const std::vector<Place> places = align(before, there, here, damage == nullptr, true);
    CMemoryWriteBuffer buffer;
    CError* err = buffer.writeInt32((int32_t)places.size());
    for (size_t p = 0; p < places.size() && !err; ++p) {
        const Place& place = places[p];
        const Take take = takeOf(place);
        if (take != Take::both) {
            const Piece* whole = take == Take::here ? place.here : place.there;
            if (!place.here && place.base) {
                CLibraryMergeNote n;
                n.kind = CLibraryMergeNote::kBankChangedThere;
                n.bank = n.was = place.base->name;
                n.there = place.there->name;
                notes.push_back(n);
            }
            err = buffer.write(whole->record.data(), (int32_t)whole->record.size());
            continue;
        }
        // Changed on both sides (or added on both under one name): one bank
        // with both sides' presets, under the name one side gave it, this
        // side's when both renamed it.
        CAudioPresetBank bank;
        const CString& baseName = place.base ? place.base->name : place.here->name;
        bank.name = place.here->name == baseName ? place.there->name : place.here->name;
        if (place.here->name != baseName && place.there->name != baseName && place.here->name != place.there->name) {
            CLibraryMergeNote n;
            n.kind = CLibraryMergeNote::kBankRenamedOnBoth;
            n.bank = bank.name;
            n.was = baseName;
            n.here = place.here->name;
            n.there = place.there->name;
            notes.push_back(n);
        }
        mergePresets(place.base ? place.base->presets : Pieces(), place.there->presets, place.here->presets, bank,
                     notes);
        err = bank.save(buffer);
    }
    if (err) {
        // Ours stays as it was.
        logAndDropError(passError(err, kLocMerge));
        return damage;
    }
    buffer.takeData(ours, false);
    return damage;
}

CString presetListText(const CAudioPreset& preset, bool checkRouting, bool midSide, bool sidechain,
                       bool& notAvailable)
{
    CString prefix;
    CString display;
    splitPresetName(preset.name, prefix, display);
    notAvailable = checkRouting && !preset.isRoutingCompatible(midSide, sidechain);
    if (!notAvailable)
        return display;
    CString marked("(n/a) ");
    marked.append(display);
    return marked;
}

} // namespace tmb
