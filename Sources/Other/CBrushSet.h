#pragma once

#include "Core/CDataSet.h"
#include "Core/CSmallArray.h"
#include "Other/CBrush.h"

namespace tmb {

// The pens of the anti-aliased lines, in file order.
//
// Format (".bs"): int32 version 1; int32 brush count; per brush float64
// nominal width, int32 sub-pixel bits, int32 rendering count V, V float64
// scales, then per rendering int32 stamp size, float64 centre offset and the
// coverage table as a block.
class CBrushSet : public CDataSet {
public:
    static constexpr int32_t kKind = 0x68737262; // "brsh"

    // The tools' reading mode: every rendering is kept in the variants.
    bool keepAllVariants = false;

    COwnedArray<CBrush> brushes;

    CBrushSet() = default;
    ~CBrushSet() override = default;

    int32_t getKind() const override { return kKind; }
    CError* read(CInputStream& stream) override;
    CError* write(COutputStream& stream) override;

    int32_t getBrushCount() const { return brushes.getCount(); }
    CBrush* getBrush(int32_t index) const
    {
        return index >= 0 && index < brushes.getCount() ? brushes[index] : nullptr;
    }
    // The brush whose nominal width is nearest to the wanted width (the
    // first of equally near ones); none for an empty set.
    CBrush* findBrush(double wantedWidth) const;
};

} // namespace tmb
