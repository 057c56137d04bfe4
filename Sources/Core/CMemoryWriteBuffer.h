#pragma once

#include "Core/COutputStream.h"

#include <cstdint>

namespace tmb {

class CByteBlock;

// A positionable output stream that collects the written bytes in a chain of
// heap chunks. Bytes once written never move: the buffer grows by appending
// chunks, each as long as the chunk size (2048 bytes at first), or longer
// when one write needs more, in which case the chunk size doubles.
class CMemoryWriteBuffer : public CPosOutputStream {
public:
    static constexpr int32_t kDefaultChunkSize = 2048;

    explicit CMemoryWriteBuffer(int32_t chunkSize = kDefaultChunkSize);
    CMemoryWriteBuffer(const CMemoryWriteBuffer&) = delete;
    CMemoryWriteBuffer& operator=(const CMemoryWriteBuffer&) = delete;
    ~CMemoryWriteBuffer() override;

    // Writes at the position; the size rises to the new position when it
    // passes it, and bytes skipped by a position set beyond the size read as
    // 0. Fails only for a negative count or beyond 2 GiB of data.
    CError* write(const void* source, int32_t count) override;
    CError* getPosition(uint64_t& position) override;
    // Any position up to 2 GiB, also beyond the size.
    CError* setPosition(uint64_t position) override;
    CError* getSize(uint64_t& size) override;

    // Writes the bytes from 0 to the size to another stream, chunk by chunk.
    CError* writeTo(COutputStream& target) const;
    // Adler-32 (starting value 1) of the bytes from 0 to the size.
    uint32_t getAdler32() const;
    // Hands the written bytes over to the block: at most 32 bytes are copied
    // inline, bytes in one chunk are handed over without a copy, bytes spread
    // over several chunks are copied into one heap block of their size. With
    // reset the buffer starts again at size and position 0, otherwise it is
    // spent when its single chunk was handed over (it is then left empty).
    void takeData(CByteBlock& block, bool reset);
    // Releases every chunk; the buffer is empty again.
    void clear();

    // Layout, for tests and diagnostics.
    int32_t getAllocated() const { return allocated; }
    int32_t getChunkSize() const { return chunkSize; }
    int32_t getChunkCount() const;
    int32_t getChunkLength(int32_t index) const;
    const uint8_t* getChunkData(int32_t index) const;

private:
    struct Chunk {
        uint8_t* data;
        int32_t start;
        int32_t length;
        Chunk* next;
    };

    Chunk* findChunk(int32_t offset);
    Chunk* chunkHolding(int32_t offset);
    Chunk* appendChunk(int32_t end);
    const Chunk* chunkAt(int32_t index) const;
    void fillZero(int32_t from, int32_t to);

    Chunk* firstChunk = nullptr;
    int32_t allocated = 0;
    int32_t size = 0;
    int32_t chunkSize = kDefaultChunkSize;
    int32_t position = 0;
    Chunk* currentChunk = nullptr;
};

} // namespace tmb
