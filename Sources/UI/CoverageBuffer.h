#pragma once

#include "Core/Memory.h"

#include <cstdint>

namespace tmb {

// The polyline work buffer of a bitmap: rows of coverage bytes in buffer
// coordinates (bitmap coordinates shifted by 8, so stamps may start up to 8
// pixels left of and above the clip). Each row holds one span [start, end)
// of defined bytes (start -1: empty): an int32 start, an int32 end, then the
// bytes, column x at offset 8 + x.
struct CoverageBuffer : CCheckedObject {
    // The allowed positions of a stamp's top-left corner.
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    const uint8_t* table = nullptr;
    double step = 0;
    int32_t stampSize = 0;
    int32_t stampArea = 0;
    int32_t subPixelBits = 0;
    int32_t subPixelMask = 0;
    int32_t phaseShift = 0;
    // Size class: 2^columnBits > bitmap width, 2^rowBits > bitmap height.
    int32_t columnBits = 0;
    int32_t columns = 0;
    int32_t rowBits = 0;
    int32_t rowCount = 0; // 2^rowBits + 16
    uint8_t* rows = nullptr;
    int32_t rowStride = 0; // 2^columnBits + 24

    CoverageBuffer() = default;
    CoverageBuffer(const CoverageBuffer&) = delete;
    CoverageBuffer& operator=(const CoverageBuffer&) = delete;
    ~CoverageBuffer() { freeMemory(rows); }

    // (Re)allocates the rows for a size class; nothing when it is the same.
    void setSizeClass(int32_t newColumnBits, int32_t newRowBits);

    int32_t* spanOf(int32_t row) { return (int32_t*)(rows + (int64_t)row * rowStride); }
    uint8_t* bytesOf(int32_t row) { return rows + (int64_t)row * rowStride + 8; }
    // Bytes a row can hold.
    int32_t rowBytes() const { return columns + 16; }

    // Merges one N x N stamp with its top-left at buffer (x, y); a stamp not
    // wholly inside the buffer is left out.
    void placeStamp(int32_t x, int32_t y, const uint8_t* stamp);
};

} // namespace tmb
