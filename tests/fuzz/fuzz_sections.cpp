// libFuzzer target: arbitrary bytes read as a stream string and as a
// compressed section of every id. Reading must fail cleanly or succeed; what
// was read must write and read back.

#include "Core/CByteBlock.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/COutputStream.h"

#include "FuzzSupport.h"

#include <cstdint>
#include <cstring>

using namespace tmb;

using tmbfuzz::check;
using tmbfuzz::drop;

namespace {

void fuzzString(const uint8_t* data, int32_t size)
{
    CMemoryReader reader(data, size);
    CString text("previous");
    CError* error = reader.readString(text);
    if (error) {
        check(text.isEmpty());
        drop(error);
        return;
    }
    // A decoded text never encodes longer than it was read, so it writes.
    CMemoryWriteBuffer buffer;
    check(buffer.writeString(text) == nullptr);
    CByteBlock written;
    buffer.takeData(written, false);
    CMemoryReader again(written.getData(), written.getSize());
    CString back;
    check(again.readString(back) == nullptr);
}

void fuzzSection(const uint8_t* data, int32_t size, int32_t id)
{
    CMemoryReader reader(data, size);
    CByteBlock block;
    static const uint8_t kOld[3] = {'o', 'l', 'd'};
    block.assign(kOld, 3);
    CError* error = reader.readCompressedData(block, id);
    if (error) {
        // Unchanged (header faults) or empty (data faults), never half filled.
        check(block.getSize() == 0 || (block.getSize() == 3 && std::memcmp(block.getData(), kOld, 3) == 0));
        drop(error);
        return;
    }
    CMemoryWriteBuffer buffer;
    check(buffer.writeCompressedData(block, id) == nullptr);
    CByteBlock written;
    buffer.takeData(written, false);
    CMemoryReader again(written.getData(), written.getSize());
    CByteBlock back;
    check(again.readCompressedData(back, id) == nullptr);
    check(back.getSize() == block.getSize());
    check(block.getSize() == 0 || std::memcmp(back.getData(), block.getData(), (size_t)block.getSize()) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (size_t)INT32_MAX)
        return 0;
    int32_t n = (int32_t)size;
    fuzzString(data, n);
    for (int32_t id : {kSectionBank, kSectionPreset, kSectionList, kSectionData, kSectionString})
        fuzzSection(data, n, id);
    // The input's own id as well, so that any id reaches the header check.
    if (n >= 4) {
        int32_t own;
        std::memcpy(&own, data, 4);
        fuzzSection(data, n, own);
    }
    return 0;
}
