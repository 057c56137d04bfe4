// libFuzzer target: arbitrary bytes read as a run of framed visualisation
// records (from a stream that knows its size and from one that does not) and
// as the MIDI controller map item. A record that reads must write and read
// back to the same body; a failed read leaves the caller's record as it was.

#include "Audio/CAudioCCTable.h"
#include "Audio/CAudioVizData.h"
#include "Core/CByteBlock.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"

#include "FuzzSupport.h"

#include <cstdint>
#include <vector>

using namespace tmb;

using tmbfuzz::check;
using tmbfuzz::drop;

namespace {

using Bytes = std::vector<uint8_t>;

class PlainStream : public CInputStream {
public:
    PlainStream(const uint8_t* data, int32_t size) : reader(data, size) {}
    CError* consume(int32_t count) override { return reader.consume(count); }
    CError* read(void* destination, int32_t count) override { return reader.read(destination, count); }
    CMemoryReader reader;
};

Bytes bodyOf(const CAudioVizData& record)
{
    CMemoryWriteBuffer buffer;
    check(record.write(buffer) == nullptr);
    CByteBlock block;
    buffer.takeData(block, true);
    return Bytes(block.getData(), block.getData() + block.getSize());
}

void fuzzRecords(CInputStream& stream)
{
    CAudioVizData* sentinel = new CAudioVizDataRGB();
    for (int i = 0; i < 64; ++i) {
        CAudioVizData* out = sentinel;
        CError* error = CAudioVizData::readRecord(stream, out);
        if (error) {
            drop(error);
            check(out == sentinel);
            break;
        }
        if (!out) {
            sentinel = new CAudioVizDataRGB();
            continue;
        }
        sentinel = new CAudioVizDataRGB();
        const Bytes body = bodyOf(*out);
        CAudioVizData* copy = out->clone();
        check(copy && bodyOf(*copy) == body);
        CMemoryReader again(body.data(), (int32_t)body.size());
        check(copy->read(again) == nullptr);
        check(bodyOf(*copy) == body);
        delete copy;
        delete out;
    }
    delete sentinel;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const int32_t n = (int32_t)size;
    CMemoryReader sized(data, n);
    fuzzRecords(sized);
    PlainStream unsized(data, n);
    fuzzRecords(unsized);

    CAudioCCTable* table = new CAudioCCTable();
    drop(table->loadMap(data, n));
    for (int32_t c = -2; c < CAudioCCTable::kControllers + 2; ++c)
        check(table->getParam(c) == nullptr); // no collector: no parameter
    delete table;
    return 0;
}
