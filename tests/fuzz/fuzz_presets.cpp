// libFuzzer target: arbitrary bytes read as a preset record, a bank record,
// a bank library (a count and that many bank records; the banks read whole
// before a break are kept, and each saves and loads back), and as preset and
// bank files (compressed sections "aprs" and "abnk", both the bytes
// themselves and the bytes wrapped into a valid section). A failed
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

void fuzzLibrary(const uint8_t* data, int32_t size)
{
    CByteBlock bytes;
    bytes.assign(data, size);
    COwnedArray<CAudioPresetBank, 4> banks;
    drop(readPresetLibrary(bytes, banks));
    int32_t announced = 0;
    if (size >= 4)
        std::memcpy(&announced, data, 4);
    check(banks.getCount() <= (announced > 0 ? announced : 0));
    for (int32_t i = 0; i < banks.getCount(); ++i) {
        Bytes saved = savedOf(*banks[i]);
        CAudioPresetBank again;
        CMemoryReader reader(saved.data(), (int32_t)saved.size());
        check(again.load(reader) == nullptr);
    }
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

    Bytes raw(data, data + size);
    fuzzResource<CAudioPreset>(raw);
    fuzzResource<CAudioPresetBank>(raw);
    fuzzResource<CAudioPreset>(wrapped(data, n, kSectionPreset));
    fuzzResource<CAudioPresetBank>(wrapped(data, n, kSectionBank));
    return 0;
}
