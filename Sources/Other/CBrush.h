#pragma once

#include "Core/CByteBlock.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/CTreeMap.h"
#include "Other/ScaleVariant.h"

#include <cstdint>

namespace tmb {

// One rendering of a brush: the stamp side, the pen centre and the coverage
// table of 2^(2b) stamps of N x N bytes.
struct CBrushVariant {
    int32_t stampSize = 0;
    double centreOffset = 0.0;
    CByteBlock table;
};

// A round pen stored pre-rendered: for every sub-pixel position of the pen
// centre (2^b per axis) a square stamp of N x N coverage bytes; stamp k =
// sx + (sy << b), rows top to bottom. The loaded rendering is the one
// nearest to the user-interface scale.
class CBrush : public CCheckedObject {
public:
    // The sub-pixel bits the line drawing can honour (its positions have 22
    // fractional bits), and the largest stamp side it accepts.
    static constexpr int32_t kMaxSubPixelBits = 8;
    static constexpr int32_t kMaxStampSize = 256;

    double nominalWidth = 0.0;
    int32_t subPixelBits = 0;
    int32_t stampSize = 0;
    double centreOffset = 0.0;
    CVariantData coverage;
    CTreeMap<double, CBrushVariant> variants;

    CBrush() = default;
    CBrush(const CBrush&) = delete;
    CBrush& operator=(const CBrush&) = delete;

    // Reads a brush record (keepAll: every rendering also into variants).
    // The kept table must hold exactly 2^(2b) x N x N bytes.
    CError* read(CInputStream& stream, double uiScale, bool keepAll = false);
    CError* write(COutputStream& stream) const;

    // The coverage table of the kept rendering (none when there is none).
    const uint8_t* getTable() const { return stampSize > 0 ? coverage.getData() : nullptr; }
    // The byte count a table of these dimensions has, or -1 when they are
    // out of range.
    static int64_t tableBytes(int32_t bits, int32_t size);
    // Whether the line drawing can draw with the brush.
    bool isDrawable() const { return getTable() != nullptr; }
};

} // namespace tmb
