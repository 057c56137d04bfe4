/*
 * Keeps a colour's opacity with a ramp that is owned, borrowed or absent, and getRamp hides which
 * of these applies. An owned ramp wins over a borrowed one, and the code that sets one clears the
 * other. Borrowed bytes are not freed here, so their memory must last as long as this colour or a
 * copy of it still uses them.
 */
#include "Other/CColor.h"

#include <cstring>

namespace tmb {

namespace {

constexpr CErrorLocation kLocReadOpacity{"/libtmb/Sources/Other/CColor", 48};
constexpr CErrorLocation kLocReadRampSkip{"/libtmb/Sources/Other/CColor", 55};
constexpr CErrorLocation kLocReadRamp{"/libtmb/Sources/Other/CColor", 61};
constexpr CErrorLocation kLocWriteOpacity{"/libtmb/Sources/Other/CColor", 70};
constexpr CErrorLocation kLocWriteRamp{"/libtmb/Sources/Other/CColor", 72};

const uint8_t kBlackRamp[CColor::kRampBytes] = {};

} // namespace

CColor::CColor(const CColor& source) : opacity(source.opacity), referencedRamp(source.referencedRamp)
{
    // ownedRamp is still null here, so setRamp allocates a separate buffer and the two destructors
    // free different memory.
    if (source.ownedRamp)
        setRamp(source.ownedRamp);
}

CColor& CColor::operator=(const CColor& source)
{
    if (this == &source)
        return *this;
    opacity = source.opacity;
    if (source.ownedRamp) {
        setRamp(source.ownedRamp);
    } else {
        freeMemory(ownedRamp);
        ownedRamp = nullptr;
        referencedRamp = source.referencedRamp;
    }
    return *this;
}

CColor::~CColor()
{
    freeMemory(ownedRamp);
}

const uint8_t* CColor::getRamp() const
{
    if (ownedRamp)
        return ownedRamp;
    return referencedRamp ? referencedRamp : kBlackRamp;
}

uint8_t* CColor::makeOwnedRamp()
{
    referencedRamp = nullptr;
    if (!ownedRamp) {
        ownedRamp = (uint8_t*)allocMemory(kRampBytes);
        std::memset(ownedRamp, 0, kRampBytes);
    }
    return ownedRamp;
}

void CColor::setRamp(const uint8_t* ramp)
{
    // Skips copying the owned buffer onto itself, which memcpy does not allow. Null without an
    // owned ramp also returns here and keeps a referenced ramp; null with an owned ramp fills it
    // with zeros.
    if (ramp == ownedRamp)
        return;
    const uint8_t* from = ramp ? ramp : kBlackRamp;
    std::memcpy(makeOwnedRamp(), from, kRampBytes);
}

CError* CColor::read(CInputStream& stream)
{
    if (CError* error = stream.readDouble(opacity))
        return passError(error, kLocReadOpacity);
    // The pointer is taken before consume moves the stream on, so it marks the first ramp byte.
    if (const uint8_t* p = stream.getDataPointer()) {
        if (CError* error = stream.consume(kRampBytes))
            return passError(error, kLocReadRampSkip);
        freeMemory(ownedRamp);
        ownedRamp = nullptr;
        referencedRamp = p;
        return nullptr;
    }
    // Read into a fresh buffer first: a ramp cut short leaves the colour as
    // it was.
    uint8_t* fresh = (uint8_t*)allocMemory(kRampBytes);
    if (CError* error = stream.read(fresh, kRampBytes)) {
        freeMemory(fresh);
        return passError(error, kLocReadRamp);
    }
    freeMemory(ownedRamp);
    ownedRamp = fresh;
    referencedRamp = nullptr;
    return nullptr;
}

CError* CColor::write(COutputStream& stream) const
{
    if (CError* error = stream.writeDouble(opacity))
        return passError(error, kLocWriteOpacity);
    return passError(stream.write(getRamp(), kRampBytes), kLocWriteRamp);
}

// Opacity is compared by its bits, so 0.0 and -0.0 differ. A colour without a ramp equals one
// whose 768 bytes are all zero.
bool CColor::sameAs(const CColor& other) const
{
    uint64_t a, b;
    std::memcpy(&a, &opacity, 8);
    std::memcpy(&b, &other.opacity, 8);
    return a == b && std::memcmp(getRamp(), other.getRamp(), kRampBytes) == 0;
}

} // namespace tmb
