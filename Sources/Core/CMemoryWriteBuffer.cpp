/*
 * Collects written bytes in a linked chain of memory chunks, so growing does not move what is
 * already stored. The chunks cover the offsets from 0 to allocated without gaps; size marks how
 * much of that is content, and position is where the next write starts. Writes may overwrite,
 * extend or skip ahead, and currentChunk remembers where the last one ended. The content leaves as
 * a run of writes to another stream or as one block, and takeData can empty the buffer as it does
 * so.
 */
#include "Core/CMemoryWriteBuffer.h"

#include "Core/CByteBlock.h"

#include <zlib.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

namespace tmb {

namespace {

constexpr CErrorLocation kLocWriteCount = {"/libtmb/Sources/Core/CMemoryWriteBuffer", 58};
constexpr CErrorLocation kLocWriteLimit = {"/libtmb/Sources/Core/CMemoryWriteBuffer", 63};
constexpr CErrorLocation kLocWriteToPartial = {"/libtmb/Sources/Core/CMemoryWriteBuffer", 121};
constexpr CErrorLocation kLocWriteToWhole = {"/libtmb/Sources/Core/CMemoryWriteBuffer", 125};
constexpr CErrorLocation kLocSetPosition = {"/libtmb/Sources/Core/CMemoryWriteBuffer", 150};

const char* const kMsgWriteCount =
    "@tmbstr_CMemoryWriteBuffer_write_Count Invalid count when writing to memory buffer (pos %1, count %2).";
const char* const kMsgWriteLimit =
    "@tmbstr_CMemoryWriteBuffer_write_Limit Memory buffer limit exceeded while writing (pos %1, count %2).";
const char* const kMsgSetPosition =
    "@tmbstr_CMemoryWriteBuffer_setPosition_Limit Positioning beyond memory buffer limit (newpos %1).";

CString decimal(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIu64, value);
    return CString(text);
}

} // namespace

// A chunk size of 0 or less falls back to the default, since appendChunk can only double a
// positive size.
CMemoryWriteBuffer::CMemoryWriteBuffer(int32_t initialChunkSize)
    : chunkSize(initialChunkSize > 0 ? initialChunkSize : kDefaultChunkSize)
{
}

CMemoryWriteBuffer::~CMemoryWriteBuffer()
{
    clear();
}

// chunkSize keeps any growth it had, so a buffer filled again starts with the larger chunks.
void CMemoryWriteBuffer::clear()
{
    Chunk* chunk = firstChunk;
    while (chunk) {
        // Read before the chunk that holds the link is freed.
        Chunk* next = chunk->next;
        freeMemory(chunk->data);
        freeMemory(chunk);
        chunk = next;
    }
    firstChunk = nullptr;
    currentChunk = nullptr;
    allocated = 0;
    size = 0;
    position = 0;
}

CMemoryWriteBuffer::Chunk* CMemoryWriteBuffer::findChunk(int32_t offset)
{
    // Writes that follow one another mostly stay in the chunk the last one ended in, which saves
    // the walk from the start.
    Chunk* chunk = currentChunk;
    if (chunk && offset >= chunk->start && offset - chunk->start < chunk->length)
        return chunk;
    for (chunk = firstChunk; chunk; chunk = chunk->next)
        if (offset >= chunk->start && offset - chunk->start < chunk->length)
            return chunk;
    return nullptr;
}

// Adds one chunk that reaches at least to end. With chunkSize 100 and allocated 100, an end of 150
// gives a chunk of 100; an end of 350 gives one of 250 and doubles chunkSize to 200 for later
// chunks.
CMemoryWriteBuffer::Chunk* CMemoryWriteBuffer::appendChunk(int32_t end)
{
    int32_t start = allocated;
    int32_t length = chunkSize;
    if (end - start >= chunkSize) {
        length = end - start;
        if (chunkSize <= INT32_MAX / 2)
            chunkSize *= 2;
    }
    // The chunks never reach past the largest int32 offset; end is at most
    // that, so the chunk still covers end - 1.
    if ((int64_t)start + length > (int64_t)INT32_MAX)
        length = INT32_MAX - start;

    Chunk* chunk = (Chunk*)allocMemory(sizeof(Chunk));
    chunk->data = (uint8_t*)allocMemory((uint64_t)length);
    chunk->start = start;
    chunk->length = length;
    chunk->next = nullptr;
    if (!firstChunk) {
        firstChunk = chunk;
    } else {
        // The current chunk lies in the chain: walking on from it is shorter.
        Chunk* last = currentChunk ? currentChunk : firstChunk;
        while (last->next)
            last = last->next;
        last->next = chunk;
    }
    // Moves on by exactly the new length, which keeps the chain free of gaps.
    allocated = start + length;
    return chunk;
}

CMemoryWriteBuffer::Chunk* CMemoryWriteBuffer::chunkHolding(int32_t offset)
{
    // Chunks cover 0 to allocated without gaps, so a missing chunk is always
    // the one after the last.
    Chunk* chunk = findChunk(offset);
    // The end is exclusive, hence offset + 1; an offset far beyond the last chunk gets a single
    // chunk that spans the whole distance.
    return chunk ? chunk : appendChunk(offset + 1);
}

// Clears from up to but not including to, across chunk borders. Chunks kept by a takeData reset
// still hold old bytes, which would otherwise show up in a skipped range.
void CMemoryWriteBuffer::fillZero(int32_t from, int32_t to)
{
    Chunk* chunk = findChunk(from);
    while (chunk && from < to) {
        int32_t chunkEnd = chunk->start + chunk->length;
        int32_t stop = to < chunkEnd ? to : chunkEnd;
        std::memset(chunk->data + (from - chunk->start), 0, (size_t)(stop - from));
        from = stop;
        chunk = chunk->next;
    }
}

// Works in three steps: provide memory up to the last byte, zero any skipped range, then copy. A
// bad count or a write past the int32 limit is refused before anything changes.
CError* CMemoryWriteBuffer::write(const void* source, int32_t count)
{
    if (count < 0)
        return makeError(nullptr, kLocWriteCount, emptyString, kMsgWriteCount, CString::fromInt(position),
                         CString::fromInt(count));
    if ((int64_t)position + count > (int64_t)INT32_MAX)
        return makeError(nullptr, kLocWriteLimit, emptyString, kMsgWriteLimit, CString::fromInt(position),
                         CString::fromInt(count));
    int32_t end = position + count;

    if (end > size) {
        // Securing the last byte first means that all chunks before it exist too, so the copy loop
        // can follow next without testing for null.
        currentChunk = chunkHolding(end - 1);
        // The old size is needed as the start of the skipped range once size has moved.
        int32_t oldSize = size;
        size = end;
        // Bytes skipped by a position set beyond the old end become zeros.
        if (position > oldSize)
            fillZero(oldSize, position);
    }

    // Looked up separately, because the write may start in an earlier chunk than the one holding
    // its last byte.
    Chunk* chunk = chunkHolding(position);
    int32_t offset = position - chunk->start;
    const uint8_t* from = (const uint8_t*)source;
    int32_t remaining = count;
    while (remaining > 0) {
        // With chunks of 100 and 200, a write of 50 bytes at position 90 copies 10 into the first
        // chunk, then 40 from offset 0 of the second.
        int32_t n = chunk->length - offset;
        if (n > remaining)
            n = remaining;
        std::memcpy(chunk->data + offset, from, (size_t)n);
        from += n;
        remaining -= n;
        offset += n;
        if (remaining > 0) {
            chunk = chunk->next;
            offset = 0;
        }
    }
    // A write that ends exactly on a border leaves the next chunk current, so a following write
    // finds its place at once.
    if (offset == chunk->length && chunk->next)
        chunk = chunk->next;
    currentChunk = chunk;
    position = end;
    return nullptr;
}

CError* CMemoryWriteBuffer::getPosition(uint64_t& out)
{
    out = (uint64_t)position;
    return nullptr;
}

// Moves only the position. Going beyond the end leaves size alone until the next write, and even a
// write of 0 bytes there extends the content with zeros.
CError* CMemoryWriteBuffer::setPosition(uint64_t newPosition)
{
    if (newPosition > (uint64_t)INT32_MAX)
        return makeError(nullptr, kLocSetPosition, emptyString, kMsgSetPosition, decimal(newPosition));
    position = (int32_t)newPosition;
    return nullptr;
}

CError* CMemoryWriteBuffer::getSize(uint64_t& out)
{
    out = (uint64_t)size;
    return nullptr;
}

// The chain can reach beyond the content, so the last chunk in use is cut: chunks of 100 and 200
// with size 140 give writes of 100 and 40. After an error the target keeps the chunks already
// written.
CError* CMemoryWriteBuffer::writeTo(COutputStream& target) const
{
    int32_t remaining = size;
    for (const Chunk* chunk = firstChunk; chunk && remaining > 0; chunk = chunk->next) {
        bool partial = remaining < chunk->length;
        int32_t n = partial ? remaining : chunk->length;
        if (CError* error = target.write(chunk->data, n))
            return passError(error, partial ? kLocWriteToPartial : kLocWriteToWhole);
        remaining -= n;
    }
    return nullptr;
}

uint32_t CMemoryWriteBuffer::getAdler32() const
{
    uLong sum = adler32(0L, Z_NULL, 0); // 1
    int32_t remaining = size;
    for (const Chunk* chunk = firstChunk; chunk && remaining > 0; chunk = chunk->next) {
        int32_t n = remaining < chunk->length ? remaining : chunk->length;
        // Carrying the sum from chunk to chunk gives the same value as one pass over joined data,
        // so the chunk borders do not matter.
        sum = adler32(sum, chunk->data, (uInt)n);
        remaining -= n;
    }
    return (uint32_t)sum;
}

// What remains depends on the layout: content within the first chunk is moved out and the buffer
// emptied, while content over several chunks is copied and stays unless reset is true.
void CMemoryWriteBuffer::takeData(CByteBlock& block, bool reset)
{
    if (size == 0) {
        block.clear();
        return;
    }
    if (size <= firstChunk->length) {
        // One chunk holds everything: hand its memory over, or copy a few
        // bytes inline.
        block.clear();
        if (size > CByteBlock::kInlineBytes) {
            block.adopt(firstChunk->data, size);
        } else {
            block.assign(firstChunk->data, size);
            freeMemory(firstChunk->data);
        }
        // Keeps clear from freeing memory that the block now holds or that was freed just above.
        firstChunk->data = nullptr;
        // The chunk's memory is gone: the buffer cannot keep its bytes, so
        // it is emptied whether or not a reset was asked for.
        clear();
        return;
    }
    block.clear();
    // If this fails the buffer keeps its content and position, even when a reset was requested.
    if (!block.allocate(size))
        return;
    uint8_t* to = block.getData();
    int32_t remaining = size;
    for (const Chunk* chunk = firstChunk; chunk && remaining > 0; chunk = chunk->next) {
        int32_t n = remaining < chunk->length ? remaining : chunk->length;
        std::memcpy(to, chunk->data, (size_t)n);
        to += n;
        remaining -= n;
    }
    // Rewinds without freeing: the chunks and allocated stay, so the next content reuses the
    // memory.
    if (reset) {
        size = 0;
        position = 0;
        currentChunk = firstChunk;
    }
}

// Counts allocated chunks, including those beyond the content or kept after a reset.
int32_t CMemoryWriteBuffer::getChunkCount() const
{
    int32_t n = 0;
    for (const Chunk* chunk = firstChunk; chunk; chunk = chunk->next)
        ++n;
    return n;
}

// Gives null past the last chunk. A negative index would yield the first chunk, which is why both
// callers rule it out beforehand.
const CMemoryWriteBuffer::Chunk* CMemoryWriteBuffer::chunkAt(int32_t index) const
{
    const Chunk* chunk = firstChunk;
    for (int32_t i = 0; chunk && i < index; ++i)
        chunk = chunk->next;
    return chunk;
}

// The allocated length, not the bytes in use: with chunks of 100 and 200 and size 140, index 1
// gives 200.
int32_t CMemoryWriteBuffer::getChunkLength(int32_t index) const
{
    const Chunk* chunk = index >= 0 ? chunkAt(index) : nullptr;
    return chunk ? chunk->length : 0;
}

// The pointer holds until clear, or a takeData that gives the first chunk away.
const uint8_t* CMemoryWriteBuffer::getChunkData(int32_t index) const
{
    const Chunk* chunk = index >= 0 ? chunkAt(index) : nullptr;
    return chunk ? chunk->data : nullptr;
}

} // namespace tmb
