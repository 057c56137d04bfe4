#pragma once

#include "Core/CByteBlock.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/CSmallArray.h"

#include <cstdint>

namespace tmb {

// The data of the rendering an element keeps: in place in the memory of the
// stream it was read from (an embedded resource, which lives as long as the
// module), else an owned copy (32 bytes inline, heap above). The size is kept
// with the pointer, so that nothing is ever read beyond the block.
class CVariantData {
public:
    CVariantData() = default;
    CVariantData(const CVariantData&) = delete;
    CVariantData& operator=(const CVariantData&) = delete;

    const uint8_t* getData() const { return inPlace ? inPlace : owned.getData(); }
    int32_t getSize() const { return inPlace ? inPlaceSize : owned.getSize(); }
    bool isInPlace() const { return inPlace != nullptr; }
    bool isEmpty() const { return getData() == nullptr; }
    CByteBlock& getOwned() { return owned; }
    const CByteBlock& getOwned() const { return owned; }

    void release()
    {
        inPlace = nullptr;
        inPlaceSize = 0;
        owned.clear();
    }
    void setInPlace(const uint8_t* data, int32_t size)
    {
        owned.clear();
        inPlace = data;
        inPlaceSize = size;
    }

    // Reads one byte block: referenced in place when the stream offers its
    // memory, else copied into the owned buffer.
    CError* read(CInputStream& stream);

private:
    const uint8_t* inPlace = nullptr;
    int32_t inPlaceSize = 0;
    CByteBlock owned;
};

// The renderings of a brush or an image layer, one per user-interface scale:
// the element's variant count and scales as read.
class CScaleChoice {
public:
    CSmallArray<double, 4> scales;
    int32_t chosen = -1; // index of the kept rendering; -1: none

    // Reads the int32 count and the scales (never more than the data holds)
    // and chooses the rendering nearest to uiScale: the best distance starts
    // at 99999.0 and only a strictly smaller one wins, so the first of equal
    // distances wins and a distance that is not a number never does.
    CError* read(CInputStream& stream, double uiScale);

    static int32_t choose(const double* scales, int32_t count, double uiScale);
};

// Writes a variant count and the scales of an ordered scale-to-variant map.
template <typename Map>
CError* writeVariantScales(COutputStream& stream, const Map& variants)
{
    if (CError* error = stream.writeInt32(variants.getCount()))
        return error;
    for (auto* node = variants.firstNode(); node; node = variants.next(node))
        if (CError* error = stream.writeDouble(node->key))
            return error;
    return nullptr;
}

} // namespace tmb
