// libFuzzer target: arbitrary bytes read as a data item record, a value
// storage record and a value-change record, each from a stream that knows its
// size and from one that does not. A failed read must leave its target as it
// was; what was read must write and read back to the same bytes.

#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CByteBlock.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"

#include "FuzzSupport.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace tmb;

using tmbfuzz::check;
using tmbfuzz::drop;

namespace {

using Bytes = std::vector<uint8_t>;

// An input stream that cannot tell its size.
class PlainStream : public CInputStream {
public:
    PlainStream(const uint8_t* data, int32_t size) : reader(data, size) {}
    CError* consume(int32_t count) override { return reader.consume(count); }
    CError* read(void* destination, int32_t count) override { return reader.read(destination, count); }
    CMemoryReader reader;
};

template <typename Save>
Bytes bytesOf(Save save)
{
    CMemoryWriteBuffer buffer;
    check(save(buffer) == nullptr);
    CByteBlock block;
    buffer.takeData(block, false);
    return Bytes(block.getData(), block.getData() + block.getSize());
}

Bytes savedData(const CAudioParamData& set)
{
    return bytesOf([&](COutputStream& out) { return set.save(out); });
}

Bytes savedStorage(const CAudioParamStorage& storage)
{
    return bytesOf([&](COutputStream& out) { return storage.save(out, -1); });
}

Bytes writtenChange(const CAudioParamChange& change)
{
    return bytesOf([&](COutputStream& out) { return change.write(out); });
}

int32_t int32At(const uint8_t* data, int32_t size, int32_t at)
{
    if (at + 4 > size)
        return 0;
    return (int32_t)((uint32_t)data[at] | (uint32_t)data[at + 1] << 8 | (uint32_t)data[at + 2] << 16 |
                     (uint32_t)data[at + 3] << 24);
}

void fuzzData(CInputStream& stream)
{
    CAudioParamData set;
    set.addString("L");
    set.addRaw();
    const Bytes before = savedData(set);
    CError* error = set.load(stream);
    if (error) {
        drop(error);
        check(set.lastId == 2 && savedData(set) == before);
        return;
    }
    const Bytes bytes = savedData(set);
    CMemoryReader again(bytes.data(), (int32_t)bytes.size());
    CAudioParamData back;
    check(back.load(again) == nullptr);
    check(savedData(back) == bytes);
}

// The storage takes the element size and data type the record names, when
// they are sound, so that the reader gets past the format check.
void fuzzStorage(const uint8_t* data, int32_t size, bool plain)
{
    CAudioParamFormat format;
    format.elementSize = int32At(data, size, 4);
    format.dataType = int32At(data, size, 8);
    if (format.elementSize < 1 || format.elementSize > 64 || format.dataType < 0 || format.dataType > 2)
        format.elementSize = 1;
    if (format.dataType < 0 || format.dataType > 2)
        format.dataType = 0;
    if (format.dataType != 0)
        format.elementSize = 1;

    CAudioParamStorage storage;
    storage.reset(format);
    CAudioParamData items;
    items.addString("a");
    items.addRaw();
    const std::vector<double> row((size_t)format.elementSize, 1.0);
    storage.setDefaults(row.data(), (int32_t)row.size(), items);
    std::vector<double> values((size_t)format.elementSize * 2, 2.0);
    CAudioParamChange change;
    change.group = 1;
    change.count = 2;
    change.format = format;
    change.values = values.data();
    change.data = &items;
    storage.setValues(change);

    const Bytes before = savedStorage(storage);
    const int32_t lastIdBefore = storage.data.lastId;
    const int32_t itemsBefore = storage.data.getCount();

    CMemoryReader sized(data, size);
    PlainStream unsized(data, size);
    CError* error = plain ? storage.load(unsized) : storage.load(sized);
    if (error) {
        drop(error);
        check(savedStorage(storage) == before);
        check(storage.data.lastId == lastIdBefore && storage.data.getCount() == itemsBefore);
        return;
    }
    const Bytes bytes = savedStorage(storage);
    CAudioParamStorage back;
    back.reset(format);
    CMemoryReader again(bytes.data(), (int32_t)bytes.size());
    check(back.load(again) == nullptr);
    check(savedStorage(back) == bytes);
}

void fuzzChange(const uint8_t* data, int32_t size, bool plain)
{
    // A received text change of one element sits in the record and buffer.
    static const uint8_t kKnown[] = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
                                     1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
                                     1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'R'};
    CAudioParamChange change;
    CAudioParamChangeBuffer buffer;
    CMemoryReader known(kKnown, (int32_t)sizeof kKnown);
    check(change.read(known, buffer) == nullptr);
    const Bytes before = writtenChange(change);
    const double* valuesBefore = change.values;

    CMemoryReader sized(data, size);
    PlainStream unsized(data, size);
    CError* error = plain ? change.read(unsized, buffer) : change.read(sized, buffer);
    if (error) {
        drop(error);
        check(change.values == valuesBefore && change.data == &buffer.data);
        check(writtenChange(change) == before);
        return;
    }
    const Bytes bytes = writtenChange(change);
    CMemoryReader again(bytes.data(), (int32_t)bytes.size());
    CAudioParamChange back;
    CAudioParamChangeBuffer backBuffer;
    check(back.read(again, backBuffer) == nullptr);
    check(writtenChange(back) == bytes);

    // A change the reader accepted is safe to apply. Large gaps are left out
    // only to keep the runs fast: a text change far from the start fills the
    // gap with one new empty item per element, three times over, which was
    // most of this target's time (a few hundred runs per second).
    if (((int64_t)change.firstElement + change.count) * change.format.elementSize > 4096)
        return;
    CAudioParamStorage storage;
    storage.reset(change.format);
    storage.setValues(change);
    storage.setValues(change);
    CAudioParamChange all = change;
    all.group = CAudioParamChange::GroupAll;
    storage.setValues(all);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (size_t)INT32_MAX)
        return 0;
    const int32_t n = (int32_t)size;
    for (bool plain : {false, true}) {
        CMemoryReader sized(data, n);
        PlainStream unsized(data, n);
        fuzzData(plain ? static_cast<CInputStream&>(unsized) : static_cast<CInputStream&>(sized));
        fuzzStorage(data, n, plain);
        fuzzChange(data, n, plain);
    }
    return 0;
}
