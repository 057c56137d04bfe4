#pragma once

#include "Core/CInputStream.h"

#include <cstdint>

namespace tmb {

// A positionable input stream over a block of bytes it does not own; the
// block must outlive the reader. Counts must not be negative and a position
// never passes the end of the block.
class CMemoryReader : public CPosInputStream {
public:
    CMemoryReader() = default;
    CMemoryReader(const void* data, int32_t size) { setData(data, size); }
    ~CMemoryReader() override = default;

    // Points the reader at another block, at position 0.
    void setData(const void* data, int32_t size);

    const uint8_t* getDataPointer() override;
    CError* consume(int32_t count) override;
    CError* read(void* destination, int32_t count) override;
    CError* readStreamed(void* destination, int32_t& count) override;
    CError* getPosition(uint64_t& position) override;
    CError* setPosition(uint64_t position) override;
    CError* getSize(uint64_t& size) override;

private:
    const uint8_t* data = nullptr;
    int32_t size = 0;
    int32_t position = 0;
};

} // namespace tmb
