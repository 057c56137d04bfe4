/*
 * Picks the rendering whose scale is nearest to the user-interface scale, and reads a rendering's
 * bytes by reference or by copy. Both reads reset their object first, so old contents never
 * survive a failed read.
 */
#include "Other/ScaleVariant.h"

#include <cmath>

namespace tmb {

namespace {

constexpr CErrorLocation kLocCount{"/libtmb/Sources/Other/ScaleVariant", 41};
constexpr CErrorLocation kLocScale{"/libtmb/Sources/Other/ScaleVariant", 47};
constexpr CErrorLocation kLocPointerCount{"/libtmb/Sources/Other/ScaleVariant", 63};
constexpr CErrorLocation kLocPointerSize{"/libtmb/Sources/Other/ScaleVariant", 65};
constexpr CErrorLocation kLocPointerSkip{"/libtmb/Sources/Other/ScaleVariant", 67};
constexpr CErrorLocation kLocCopy{"/libtmb/Sources/Other/ScaleVariant", 72};

const char* const kMsgInvalidBlockSize =
    "@tmbstr_CInputStream_readBuffer_InvalidSize Invalid block size %1 (%2 bytes left).";

} // namespace

// Scales 1.0, 1.5 and 2.0 with uiScale 1.75 have distances 0.75, 0.25 and 0.25, which gives index
// 1. An empty list gives -1.
int32_t CScaleChoice::choose(const double* scales, int32_t count, double uiScale)
{
    double best = 99999.0;
    int32_t index = -1;
    for (int32_t i = 0; i < count; ++i) {
        double distance = std::fabs(scales[i] - uiScale);
        if (best > distance) {
            best = distance;
            index = i;
        }
    }
    return index;
}

CError* CScaleChoice::read(CInputStream& stream, double uiScale)
{
    scales.releaseStorage();
    chosen = -1;
    int32_t count = 0;
    if (CError* error = stream.readInt32(count))
        return passError(error, kLocCount);
    for (int32_t i = 0; i < count; ++i) {
        double scale = 0.0;
        if (CError* error = stream.readDouble(scale))
            return passError(error, kLocScale);
        scales.append(scale);
    }
    chosen = choose(scales.begin(), scales.getCount(), uiScale);
    return nullptr;
}

CError* CVariantData::read(CInputStream& stream)
{
    release();
    // The pointer is taken before the count is read, so it still points at the count.
    if (const uint8_t* p = stream.getDataPointer()) {
        int32_t count = 0;
        if (CError* error = stream.readInt32(count))
            return passError(error, kLocPointerCount);
        if (count < 0)
            return makeError(nullptr, kLocPointerSize, emptyString, kMsgInvalidBlockSize, CString::fromInt(count),
                             CString::fromInt((int32_t)remainingBytes(stream)));
        // Checks and skips the block before it is referenced; on failure the object stays empty.
        if (CError* error = stream.consume(count))
            return passError(error, kLocPointerSkip);
        // Steps over the 4-byte count: with count 20 the data is p + 4 up to p + 24.
        setInPlace(p + 4, count);
        return nullptr;
    }
    return passError(stream.readBuffer(owned), kLocCopy);
}

} // namespace tmb
