#pragma once

#include "Core/Memory.h"

#include <cstdint>

namespace tmb {

// A block of bytes: 32 bytes of inline storage, a data pointer (null while the
// block never held data, the inline storage while the size is at most 32
// bytes, else a block of the pooled allocator) and the size. The block owns its
// heap data and frees it when it is refilled or destroyed.
class CByteBlock {
public:
    static constexpr int32_t kInlineBytes = 32;

    CByteBlock() = default;
    CByteBlock(const CByteBlock&) = delete;
    CByteBlock& operator=(const CByteBlock&) = delete;
    ~CByteBlock() { clear(); }

    // Releases heap data; null data, size 0.
    void clear();
    // Replaces the contents with size uninitialised bytes (inline up to 32
    // bytes). Returns false, leaving the block empty, when memory is short.
    bool allocate(int32_t size);
    // Replaces the contents with a copy of the bytes.
    bool assign(const void* bytes, int32_t size);
    // Takes over a heap block of the pooled allocator holding size bytes. A
    // size of at most 32 bytes is copied inline and the heap block released.
    void adopt(void* heapData, int32_t size);
    // Makes the block an independent copy of another.
    bool copyFrom(const CByteBlock& other) { return assign(other.data, other.size); }

    uint8_t* getData() { return data; }
    const uint8_t* getData() const { return data; }
    int32_t getSize() const { return size; }
    bool isInline() const { return data == inlineStorage; }

    static void* operator new(std::size_t n) { return allocMemory(n); }
    static void operator delete(void* p) noexcept { freeMemory(p); }

private:
    alignas(16) uint8_t inlineStorage[kInlineBytes];
    uint8_t* data = nullptr;
    int32_t size = 0;
};

} // namespace tmb
