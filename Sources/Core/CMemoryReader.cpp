/*
 * Serves a borrowed block of memory as a positionable stream. All calls share one position, kept
 * between 0 and size, which lets them compute the bytes left without going negative. consume and
 * read either succeed whole or fail without moving, while readStreamed shortens the request
 * instead.
 */
#include "Core/CMemoryReader.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace tmb {

namespace {

constexpr CErrorLocation kLocConsume = {"/libtmb/Sources/Audio/../Core/CMemoryReader", 77};
constexpr CErrorLocation kLocRead = {"/libtmb/Sources/Audio/../Core/CMemoryReader", 96};
constexpr CErrorLocation kLocSetPosition = {"/libtmb/Sources/Audio/../Core/CMemoryReader", 146};

const char* const kMsgConsumeEof =
    "@tmbstr_CMemoryReader_consume_EOF Premature end of memory resource while consuming (pos %1, count %2, size %3).";
const char* const kMsgReadEof =
    "@tmbstr_CMemoryReader_read_EOF Premature end of memory resource while reading (pos %1, count %2, size %3).";
const char* const kMsgSeek =
    "@tmbstr_CMemoryReader_setPosition_seek Positioning beyond memory resource end (newpos %1, size %2).";

// Takes the full unsigned 64-bit range; its longest value has 20 digits, so 24 bytes hold it with
// the terminator.
CString decimal(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIu64, value);
    return CString(text);
}

} // namespace

void CMemoryReader::setData(const void* newData, int32_t newSize)
{
    data = (const uint8_t*)newData;
    // A null block or a negative size becomes an empty block, so the bounds tests below also keep
    // a null pointer from being read.
    size = newSize < 0 || !newData ? 0 : newSize;
    position = 0;
}

// Null at the end of the block as well as for an empty one, so null does not mean failure.
const uint8_t* CMemoryReader::getDataPointer()
{
    return position < size ? data + position : nullptr;
}

CError* CMemoryReader::consume(int32_t count)
{
    // Compared in 64 bits: a huge count cannot wrap around into a pass.
    if (count < 0 || (int64_t)position + count > (int64_t)size)
        return makeError(nullptr, kLocConsume, emptyString, kMsgConsumeEof, CString::fromInt(position),
                         CString::fromInt(count), CString::fromInt(size));
    position += count;
    return nullptr;
}

CError* CMemoryReader::read(void* destination, int32_t count)
{
    if (count < 0 || (int64_t)position + count > (int64_t)size)
        return makeError(nullptr, kLocRead, emptyString, kMsgReadEof, CString::fromInt(position),
                         CString::fromInt(count), CString::fromInt(size));
    // Keeps memcpy away from a null data pointer when an empty block is asked for 0 bytes.
    if (count > 0) {
        std::memcpy(destination, data + position, (size_t)count);
        position += count;
    }
    return nullptr;
}

// With 10 bytes and position 7, a request for 5 copies 3 and sets count to 3; the next request
// reports 0, which marks the end.
CError* CMemoryReader::readStreamed(void* destination, int32_t& count)
{
    int32_t left = size - position;
    if (count <= 0 || left <= 0) {
        count = 0;
        return nullptr;
    }
    if (count > left)
        count = left;
    std::memcpy(destination, data + position, (size_t)count);
    position += count;
    return nullptr;
}

CError* CMemoryReader::getPosition(uint64_t& out)
{
    out = (uint64_t)position;
    return nullptr;
}

CError* CMemoryReader::setPosition(uint64_t newPosition)
{
    // A position equal to size is allowed: it is the end, where reads of 1 byte or more fail.
    if (newPosition > (uint64_t)size)
        return makeError(nullptr, kLocSetPosition, emptyString, kMsgSeek, decimal(newPosition),
                         CString::fromInt(size));
    // The test above bounds the value by size, so the narrowing loses nothing.
    position = (int32_t)newPosition;
    return nullptr;
}

CError* CMemoryReader::getSize(uint64_t& out)
{
    out = (uint64_t)size;
    return nullptr;
}

} // namespace tmb
