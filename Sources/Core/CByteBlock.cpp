#include "Core/CByteBlock.h"

#include <cstring>

namespace tmb {

void CByteBlock::clear()
{
    if (data && data != inlineStorage)
        freeMemory(data);
    data = nullptr;
    size = 0;
}

bool CByteBlock::allocate(int32_t newSize)
{
    clear();
    if (newSize < 0)
        return false;
    if (newSize <= kInlineBytes) {
        data = inlineStorage;
        size = newSize;
        return true;
    }
    void* block = allocMemory((uint64_t)newSize);
    if (!block)
        return false;
    data = (uint8_t*)block;
    size = newSize;
    return true;
}

bool CByteBlock::assign(const void* bytes, int32_t newSize)
{
    if (newSize < 0 || (newSize > 0 && !bytes)) {
        clear();
        return false;
    }
    // The source may lie inside this block: build the new contents before
    // the old ones are released.
    if (newSize <= kInlineBytes) {
        uint8_t copy[kInlineBytes];
        if (newSize > 0)
            std::memcpy(copy, bytes, (size_t)newSize);
        clear();
        data = inlineStorage;
        size = newSize;
        if (newSize > 0)
            std::memcpy(inlineStorage, copy, (size_t)newSize);
        return true;
    }
    void* block = allocMemory((uint64_t)newSize);
    if (!block) {
        clear();
        return false;
    }
    std::memcpy(block, bytes, (size_t)newSize);
    clear();
    data = (uint8_t*)block;
    size = newSize;
    return true;
}

void CByteBlock::adopt(void* heapData, int32_t newSize)
{
    if (heapData == data && heapData != nullptr && !isInline()) {
        // Taking over what the block already owns: only the size changes.
        size = newSize < 0 ? 0 : newSize;
        return;
    }
    clear();
    if (!heapData)
        return;
    if (newSize <= kInlineBytes) {
        // Small contents live inline; the heap block is not needed.
        int32_t n = newSize < 0 ? 0 : newSize;
        if (n > 0)
            std::memcpy(inlineStorage, heapData, (size_t)n);
        freeMemory(heapData);
        data = inlineStorage;
        size = n;
        return;
    }
    data = (uint8_t*)heapData;
    size = newSize;
}

} // namespace tmb
