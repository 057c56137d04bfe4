#pragma once

#include "Core/CDataSet.h"
#include "Core/CNameMap.h"
#include "Other/CColor.h"

#include <cstdint>

namespace tmb {

// One colour scheme: named colours and named gradients. A gradient of n
// steps is held as the n colours "name|0" .. "name|n-1" of the colour table;
// the gradient table keeps only the step counts.
//
// Format (".pal"): int32 version 1; int32 colour count, then per colour its
// name (stream string), opacity (float64) and 768 ramp bytes; int32 gradient
// count, then per gradient its name and int32 step count. The writer emits
// both tables in ascending name order.
class CPalette : public CDataSet {
public:
    static constexpr int32_t kKind = 0x65746C70; // "plte"

    CPalette() = default;
    ~CPalette() override;

    int32_t getKind() const override { return kKind; }
    CError* read(CInputStream& stream) override;
    CError* write(COutputStream& stream) override;

    // The colour of a name; for a gradient name the step nearest to position
    // (0..1) of the gradient. A name the palette does not hold is logged
    // ("Color not found: '...'") and answered with the fallback colour, a
    // copy of "Default" (opaque black when there is none).
    const CColor* getColor(const CString& name, double position) const;
    // The colour of exactly that name, or none (no log, no fallback).
    const CColor* findColor(const CString& name) const;
    // The step count of a gradient, 0 when it is none.
    int32_t getGradientSteps(const CString& name) const;

    // Erases the colour table (gradients and fallback stay).
    void clear();

    // Building a palette (tools): sets a colour (copied) and a gradient's
    // step count.
    void setColor(const CString& name, const CColor& color);
    void setGradient(const CString& name, int32_t steps);
    // Makes the fallback colour from "Default", as reading does.
    void updateFallback();

    const CNameMap<CColor*>& getColors() const { return colors; }
    const CNameMap<int32_t>& getGradients() const { return gradients; }
    const CColor* getFallback() const;

private:
    CColor* fallback = nullptr;
    CNameMap<CColor*> colors;
    CNameMap<int32_t> gradients;
};

} // namespace tmb
