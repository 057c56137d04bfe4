#pragma once

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/Memory.h"

#include <cstdint>

namespace tmb {

// One palette colour: an opacity and a planar ramp of 768 bytes (256 red
// levels, then 256 green, then 256 blue). The colour at level L is
// (ramp[L], ramp[256 + L], ramp[512 + L]); level 255 is the full colour.
// The ramp is either referenced in the memory of the embedded resource it
// was read from, or an owned copy.
class CColor : public CCheckedObject {
public:
    static constexpr int32_t kRampBytes = 768;

    double opacity = 1.0;

    CColor() = default;
    // A copy: the opacity; a referenced ramp stays referenced, an owned one
    // is duplicated.
    CColor(const CColor& source);
    CColor& operator=(const CColor& source);
    ~CColor();

    // The ramp: the owned copy, else the referenced bytes, else 768 zero
    // bytes (a colour that never got a ramp draws black).
    const uint8_t* getRamp() const;
    bool ownsRamp() const { return ownedRamp != nullptr; }
    bool hasRamp() const { return ownedRamp || referencedRamp; }
    // Makes the ramp an owned copy of the given 768 bytes.
    void setRamp(const uint8_t* ramp);
    // Makes the ramp an owned buffer (zero-filled when new) and returns it.
    uint8_t* makeOwnedRamp();

    uint8_t red(int32_t level) const { return getRamp()[level & 255]; }
    uint8_t green(int32_t level) const { return getRamp()[256 + (level & 255)]; }
    uint8_t blue(int32_t level) const { return getRamp()[512 + (level & 255)]; }

    // The opacity, then the ramp: referenced in place when the stream offers
    // its memory, else read into the owned buffer.
    CError* read(CInputStream& stream);
    CError* write(COutputStream& stream) const;

    // Same opacity and ramp bytes.
    bool sameAs(const CColor& other) const;

private:
    const uint8_t* referencedRamp = nullptr;
    uint8_t* ownedRamp = nullptr;
};

} // namespace tmb
