/*
 * Loads and stores a brush as a head (width and sub-pixel bits), a list of scales and one stamp
 * table per scale. Reading lets the scale choice pick one rendering, whose table goes into
 * coverage; the others are skipped, or also stored in variants when all are to be kept. Each table
 * that is loaded is checked against its dimensions before its size and centre are taken over.
 * Writing works from variants alone, so it needs a brush read with keepAll or filled by other
 * means.
 */
#include "Other/CBrush.h"

#include <cmath>

namespace tmb {

namespace {

constexpr CErrorLocation kLocReadHead{"/libtmb/Sources/Other/CBrush", 58};
constexpr CErrorLocation kLocReadScales{"/libtmb/Sources/Other/CBrush", 62};
constexpr CErrorLocation kLocReadVariant{"/libtmb/Sources/Other/CBrush", 70};
constexpr CErrorLocation kLocReadSkip{"/libtmb/Sources/Other/CBrush", 76};
constexpr CErrorLocation kLocReadTable{"/libtmb/Sources/Other/CBrush", 80};
constexpr CErrorLocation kLocInvalid{"/libtmb/Sources/Other/CBrush", 83};
constexpr CErrorLocation kLocWrite{"/libtmb/Sources/Other/CBrush", 112};

const char* const kMsgInvalid = "@tmbstr_CBrush_read_InvalidTable Invalid brush rendering (width %1, sub-pixel "
                                "bits %2, stamp size %3, %4 table bytes).";

} // namespace

int64_t CBrush::tableBytes(int32_t bits, int32_t size)
{
    if (bits < 0 || bits > kMaxSubPixelBits || size < 0 || size > kMaxStampSize)
        return -1;
    // The range check keeps the shift defined. The largest table, 2^16 stamps of 256 x 256 bytes,
    // has 2^32 bytes and needs the 64-bit result; 2 bits and size 5 give 16 * 25 = 400.
    return ((int64_t)1 << (2 * bits)) * size * size;
}

CError* CBrush::read(CInputStream& stream, double uiScale, bool keepAll)
{
    coverage.release();
    stampSize = 0;
    centreOffset = 0.0;
    nominalWidth = 0.0;
    subPixelBits = 0;

    CError* error = stream.readDouble(nominalWidth);
    if (!error)
        error = stream.readInt32(subPixelBits);
    if (error)
        return passError(error, kLocReadHead);
    CScaleChoice choice;
    if ((error = choice.read(stream, uiScale)) != nullptr)
        return passError(error, kLocReadScales);

    for (int32_t i = 0; i < choice.scales.getCount(); ++i) {
        int32_t size = 0;
        double centre = 0.0;
        error = stream.readInt32(size);
        if (!error)
            error = stream.readDouble(centre);
        if (error)
            return passError(error, kLocReadVariant);
        bool kept = i == choice.chosen;
        if (!kept && !keepAll) {
            // The block must still be passed over, or the next rendering would be read from the
            // middle of this one.
            if ((error = stream.skipBlock()) != nullptr)
                return passError(error, kLocReadSkip);
            continue;
        }
        CVariantData spare;
        // Only the chosen rendering is read into coverage, so reading the others cannot overwrite
        // it.
        CVariantData& block = kept ? coverage : spare;
        if ((error = block.read(stream)) != nullptr)
            return passError(error, kLocReadTable);
        // The line drawing reads whole stamps at positions it computes from
        // the centre: the table must match its dimensions, and the width and
        // centre must be numbers.
        if (block.getSize() != tableBytes(subPixelBits, size) || !std::isfinite(centre) ||
            !std::isfinite(nominalWidth) || nominalWidth < 0 || std::fabs(centre) > kMaxStampSize) {
            // Taken before the release, because block may be coverage itself.
            int32_t bytes = block.getSize();
            coverage.release();
            return makeError(nullptr, kLocInvalid, emptyString, kMsgInvalid,
                             CString::fromDouble(nominalWidth, 3), CString::fromInt(subPixelBits),
                             CString::fromInt(size), CString::fromInt(bytes));
        }
        if (keepAll) {
            CBrushVariant& v = variants.findOrInsert(choice.scales[i])->value;
            v.stampSize = size;
            v.centreOffset = centre;
            v.table.assign(block.getData(), block.getSize());
        }
        // Set only after the check: until a valid chosen table is in, stampSize stays 0 and
        // getTable returns null.
        if (kept) {
            stampSize = size;
            centreOffset = centre;
        }
    }
    return nullptr;
}

CError* CBrush::write(COutputStream& stream) const
{
    CError* error = stream.writeDouble(nominalWidth);
    if (!error)
        error = stream.writeInt32(subPixelBits);
    if (!error)
        error = writeVariantScales(stream, variants);
    // The field order mirrors read, which pairs the i-th rendering with the i-th scale; the loop
    // ends at the first error.
    for (auto* node = variants.firstNode(); node && !error; node = variants.next(node)) {
        error = stream.writeInt32(node->value.stampSize);
        if (!error)
            error = stream.writeDouble(node->value.centreOffset);
        if (!error)
            error = stream.writeBlock(node->value.table.getData(), node->value.table.getSize());
    }
    return passError(error, kLocWrite);
}

} // namespace tmb
