// libFuzzer target: arbitrary bytes read as a preset record, a bank record,
// a bank library (a count and that many bank records; the banks read whole
// before a break are kept, and each saves and loads back), and as preset and
// bank files (compressed sections "aprs" and "abnk", both the bytes
// themselves and the bytes wrapped into a valid section), and as the
// library another process stored, merged with this process's. A failed
// load must leave the preset or bank exactly as it was; what loads must save
// and load back, to the same bytes once its texts are normalised.

#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/CByteBlock.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CResourceMap.h"
#include "UI/PresetLibrary.h"

#include "FuzzSupport.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

using namespace tmb;

using tmbfuzz::check;
using tmbfuzz::drop;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes toBytes(CMemoryWriteBuffer& buffer)
{
    CByteBlock block;
    buffer.takeData(block, false);
    return Bytes(block.getData(), block.getData() + block.getSize());
}

template <typename T>
Bytes savedOf(const T& target)
{
    CMemoryWriteBuffer buffer;
    check(target.save(buffer) == nullptr);
    return toBytes(buffer);
}

// A preset and a bank with content of their own, to see that a failed load
// changes nothing.
void fillPreset(CAudioPreset& preset, int seed)
{
    preset.name = "TMBV:Before";
    for (int i = 0; i < 3; ++i) {
        char key[8] = {'k', (char)('0' + i), 0};
        uint8_t bytes[40];
        std::memset(bytes, seed + i, sizeof bytes);
        preset.findOrAddEntry(CString(key)).assign(bytes, i == 2 ? 40 : i * 5);
    }
}

void fillBank(CAudioPresetBank& bank)
{
    bank.name = "Before";
    for (int i = 0; i < 3; ++i)
        fillPreset(*bank.addPreset(), i);
}

// Loads through the given call; on failure the target must keep its bytes,
// on success its bytes must load back unchanged.
template <typename T, typename Load>
void fuzzLoad(Load load)
{
    T target;
    if constexpr (std::is_same_v<T, CAudioPreset>)
        fillPreset(target, 1);
    else
        fillBank(target);
    Bytes before = savedOf(target);
    if (CError* error = load(target)) {
        drop(error);
        check(savedOf(target) == before);
        return;
    }
    // Our own bytes always load. Texts are normalised by one pass (UTF-8
    // decoding is lenient), so from the second pass on the bytes are fixed.
    Bytes after = savedOf(target);
    for (int pass = 0; pass < 2; ++pass) {
        T again;
        CMemoryReader reader(after.data(), (int32_t)after.size());
        check(again.load(reader) == nullptr);
        Bytes next = savedOf(again);
        check(pass == 0 || next == after);
        after = next;
    }
}

template <typename T>
void fuzzRecord(const uint8_t* data, int32_t size)
{
    fuzzLoad<T>([&](T& target) {
        CMemoryReader reader(data, size);
        return target.load(reader);
    });
}

// The bytes as the resource "fuzz-section" (a size, then the bytes).
template <typename T>
void fuzzResource(const Bytes& section)
{
    Bytes blob(4 + section.size());
    uint32_t n = (uint32_t)section.size();
    std::memcpy(blob.data(), &n, 4);
    if (!section.empty())
        std::memcpy(blob.data() + 4, section.data(), section.size());
    check(resourceMap.registerResource(CString("fuzz-section"), blob.data()));
    fuzzLoad<T>([](T& target) { return target.loadResource(CString("fuzz-section")); });
    resourceMap.clear();
}

// Every bank and preset of a library read has an id, none 0 and none twice;
// what it stores is read back with the same ids, versions and tombstones,
// and stores the same bytes again.
void checkIds(COwnedArray<CAudioPresetBank, 4>& banks, CLibraryState& state)
{
    std::vector<uint64_t> ids;
    for (int32_t i = 0; i < banks.getCount(); ++i) {
        ids.push_back(banks[i]->libraryStamp.id);
        for (int32_t k = 0; k < banks[i]->getPresetCount(); ++k)
            ids.push_back(banks[i]->getPreset(k)->libraryStamp.id);
    }
    std::sort(ids.begin(), ids.end());
    check(std::adjacent_find(ids.begin(), ids.end()) == ids.end());
    check(ids.empty() || ids[0] != 0);
    const size_t tombstones = state.tombstones.size();
    CByteBlock stored;
    check(writePresetLibrary(banks, state, stored) == nullptr);
    check(state.tombstones.size() <= tombstones);
    COwnedArray<CAudioPresetBank, 4> again;
    CLibraryState read;
    check(readPresetLibrary(stored, again, &read) == nullptr);
    check(read.hasIds);
    check(again.getCount() == banks.getCount());
    for (int32_t i = 0; i < banks.getCount(); ++i) {
        check(again[i]->libraryStamp.id == banks[i]->libraryStamp.id);
        check(again[i]->libraryStamp.revision == banks[i]->libraryStamp.revision);
        check(again[i]->getPresetCount() == banks[i]->getPresetCount());
        for (int32_t k = 0; k < banks[i]->getPresetCount(); ++k)
            check(again[i]->getPreset(k)->libraryStamp.id == banks[i]->getPreset(k)->libraryStamp.id);
    }
    check(read.tombstones.size() == state.tombstones.size());
    CByteBlock storedAgain;
    check(writePresetLibrary(again, read, storedAgain) == nullptr);
    check(sameBytes(stored, storedAgain));
}

void fuzzLibrary(const uint8_t* data, int32_t size)
{
    CByteBlock bytes;
    bytes.assign(data, size);
    COwnedArray<CAudioPresetBank, 4> banks;
    CLibraryState state;
    drop(readPresetLibrary(bytes, banks, &state));
    int32_t announced = 0;
    if (size >= 4)
        std::memcpy(&announced, data, 4);
    check(banks.getCount() <= (announced > 0 ? announced : 0));
    check(state.tombstones.size() <= (size_t)size / 32);
    for (int32_t i = 0; i < banks.getCount(); ++i) {
        Bytes saved = savedOf(*banks[i]);
        CAudioPresetBank again;
        CMemoryReader reader(saved.data(), (int32_t)saved.size());
        check(again.load(reader) == nullptr);
    }
    checkIds(banks, state);
}

// A library of the banks' records.
Bytes libraryOf(const std::vector<Bytes>& banks)
{
    CMemoryWriteBuffer buffer;
    check(buffer.writeInt32((int32_t)banks.size()) == nullptr);
    for (const Bytes& bank : banks)
        check(buffer.write(bank.data(), (int32_t)bank.size()) == nullptr);
    return toBytes(buffer);
}

void setBlock(CByteBlock& block, const Bytes& bytes)
{
    block.assign(bytes.data(), (int32_t)bytes.size());
}

// The records of a library's banks, which must read whole.
std::vector<Bytes> bankRecordsOf(const CByteBlock& library)
{
    COwnedArray<CAudioPresetBank, 4> banks;
    check(readPresetLibrary(library, banks) == nullptr);
    std::vector<Bytes> out;
    for (int32_t i = 0; i < banks.getCount(); ++i)
        out.push_back(savedOf(*banks[i]));
    return out;
}

// The bytes as the library another process stored (see
// mergePresetLibraries). Merged into nothing, its banks that read whole come
// in their order (and, as what a process knew, they are kept against a file
// that lacks them); merged as left as it was (the base), ours stays as it
// is; with nothing as the base, every preset of either side is kept, ours
// here being its banks less their last preset and with one of its own.
void fuzzMerge(const uint8_t* data, int32_t size)
{
    CByteBlock theirs;
    theirs.assign(data, size);
    COwnedArray<CAudioPresetBank, 4> banks;
    CError* readError = readPresetLibrary(theirs, banks);
    const bool whole = readError == nullptr;
    drop(readError);
    std::vector<Bytes> records;
    for (int32_t i = 0; i < banks.getCount(); ++i)
        records.push_back(savedOf(*banks[i]));
    CByteBlock none;
    setBlock(none, libraryOf({}));

    CLibraryMergeNotes notes;
    CByteBlock ours;
    setBlock(ours, libraryOf({}));
    CError* damage = mergePresetLibraries(none, theirs, ours, notes);
    check((damage == nullptr) == whole);
    drop(damage);
    check(bankRecordsOf(ours) == records);
    check(notes.empty());
    // What a process knew is kept against a file that lacks it, and a file
    // that holds it lacks nothing.
    CByteBlock repaired;
    check(!keepWhatTheFileLacks(ours, ours, repaired, notes) && notes.empty());
    if (!records.empty()) {
        check(keepWhatTheFileLacks(ours, none, repaired, notes));
        check(bankRecordsOf(repaired) == records);
        notes.clear();
    }

    // From here on the whole banks as stored and read back: their texts are
    // normalised by the first pass and stay as they are from the second.
    CByteBlock stored;
    setBlock(stored, libraryOf(records));
    COwnedArray<CAudioPresetBank, 4> again;
    check(readPresetLibrary(stored, again) == nullptr);
    std::vector<Bytes> reversed;
    for (int32_t i = again.getCount() - 1; i >= 0; --i)
        reversed.push_back(savedOf(*again[i]));
    setBlock(ours, libraryOf(reversed));
    check(mergePresetLibraries(stored, stored, ours, notes) == nullptr);
    check(bankRecordsOf(ours) == reversed);
    check(notes.empty());

    std::vector<Bytes> edited;
    std::vector<Bytes> presets; // every preset of either side
    for (int32_t i = 0; i < again.getCount(); ++i) {
        CAudioPresetBank bank;
        bank.assign(*again[i]);
        for (int32_t k = 0; k < bank.getPresetCount(); ++k)
            presets.push_back(savedOf(*bank.getPreset(k)));
        if (bank.getPresetCount() > 0)
            bank.setPresetCount(bank.getPresetCount() - 1);
        bank.addPreset()->name = "TMBV:Ours";
        presets.push_back(savedOf(*bank.getPreset(bank.getPresetCount() - 1)));
        edited.push_back(savedOf(bank));
    }
    setBlock(ours, libraryOf(edited));
    check(mergePresetLibraries(none, stored, ours, notes) == nullptr);
    COwnedArray<CAudioPresetBank, 4> result;
    check(readPresetLibrary(ours, result) == nullptr);
    std::vector<Bytes> kept;
    for (int32_t i = 0; i < result.getCount(); ++i)
        for (int32_t k = 0; k < result[i]->getPresetCount(); ++k)
            kept.push_back(savedOf(*result[i]->getPreset(k)));
    std::sort(kept.begin(), kept.end());
    for (const Bytes& preset : presets)
        check(std::binary_search(kept.begin(), kept.end(), preset));
}

Bytes wrapped(const uint8_t* data, int32_t size, int32_t id)
{
    CByteBlock block;
    block.assign(data, size);
    CMemoryWriteBuffer buffer;
    check(buffer.writeCompressedData(block, id) == nullptr);
    return toBytes(buffer);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (size_t)(1 << 20))
        return 0;
    int32_t n = (int32_t)size;
    fuzzRecord<CAudioPreset>(data, n);
    fuzzRecord<CAudioPresetBank>(data, n);
    fuzzLibrary(data, n);
    fuzzMerge(data, n);

    Bytes raw(data, data + size);
    fuzzResource<CAudioPreset>(raw);
    fuzzResource<CAudioPresetBank>(raw);
    fuzzResource<CAudioPreset>(wrapped(data, n, kSectionPreset));
    fuzzResource<CAudioPresetBank>(wrapped(data, n, kSectionBank));
    return 0;
}
