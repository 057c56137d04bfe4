#pragma once

#include "Core/CError.h"

#include <cstdint>

namespace tmb {

class CByteBlock;

// Byte input stream. Every operation returns an error, none on success.
// Counts are int32; positions and sizes travel as unsigned 64-bit values.
class CInputStream : public CCheckedObject {
public:
    virtual ~CInputStream() = default;
    // The bytes at the current position when the stream can offer them in
    // place, else null.
    virtual const uint8_t* getDataPointer() { return nullptr; }
    virtual CError* consume(int32_t count) = 0;
    // Reads exactly count bytes, or fails.
    virtual CError* read(void* destination, int32_t count) = 0;
    // Reads up to count bytes and reports how many were read (0 at the end).
    // The base reads the full count.
    virtual CError* readStreamed(void* destination, int32_t& count);

    // 4 bytes, little-endian two's complement.
    CError* readInt32(int32_t& out);
    // 8 bytes, little-endian IEEE binary64.
    CError* readDouble(double& out);
    // One stream string record (length, then UTF-8 text).
    CError* readString(CString& out);
    // One compressed section with the expected id into the block.
    CError* readCompressedData(CByteBlock& block, int32_t expectedId);
    // One byte block (int32 count, then the bytes) into the buffer, which is
    // emptied first. A negative count, or one beyond what the stream holds,
    // fails before anything is allocated.
    CError* readBuffer(CByteBlock& buffer);
    // Steps over one byte block; a negative count fails.
    CError* skipBlock();

    // The largest uncompressed section size readCompressedData accepts.
    static constexpr int32_t kMaxSectionSize = 64 * 1024 * 1024;
    // The longest stream string (in UTF-8 bytes) a reader accepts.
    static constexpr int32_t kMaxStringBytes = 61440;
};

class CPosInputStream : public CInputStream {
public:
    virtual CError* getPosition(uint64_t& position) = 0;
    virtual CError* setPosition(uint64_t position) = 0;
    virtual CError* getSize(uint64_t& size) = 0;
};

// The number of bytes the stream still holds when it can tell (a
// positionable stream), else -1. Record readers bound counts from outside
// with it before they allocate.
int64_t remainingBytes(CInputStream& stream);

// The four-letter section ids as int32 (little-endian letters).
constexpr int32_t makeSectionId(char a, char b, char c, char d)
{
    return (int32_t)((uint32_t)(uint8_t)a | (uint32_t)(uint8_t)b << 8 | (uint32_t)(uint8_t)c << 16 |
                     (uint32_t)(uint8_t)d << 24);
}
constexpr int32_t kSectionBank = makeSectionId('a', 'b', 'n', 'k');    // "abnk"
constexpr int32_t kSectionPreset = makeSectionId('a', 'p', 'r', 's');  // "aprs"
constexpr int32_t kSectionList = makeSectionId('a', 'l', 's', 't');    // "alst"
constexpr int32_t kSectionData = makeSectionId('a', 'd', 'a', 't');    // "adat"
constexpr int32_t kSectionString = makeSectionId('d', 's', 't', 'r');  // "dstr"

} // namespace tmb
