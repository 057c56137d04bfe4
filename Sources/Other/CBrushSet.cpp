/*
 * Keeps a list of brushes, loads and stores it as a version, a count and the brush records, and
 * finds the brush nearest to a wanted width. A failed read leaves the brushes completed before the
 * error in the list.
 */
#include "Other/CBrushSet.h"

#include "Core/AppInit.h"

#include <cmath>

namespace tmb {

namespace {

constexpr CErrorLocation kLocReadVersion{"/libtmb/Sources/Other/CBrushSet", 44};
constexpr CErrorLocation kLocReadCount{"/libtmb/Sources/Other/CBrushSet", 49};
constexpr CErrorLocation kLocReadBrush{"/libtmb/Sources/Other/CBrushSet", 55};
constexpr CErrorLocation kLocWrite{"/libtmb/Sources/Other/CBrushSet", 66};

} // namespace

CError* CBrushSet::read(CInputStream& stream)
{
    brushes.release();
    int32_t version = 0;
    if (CError* error = stream.readInt32(version))
        return passError(error, kLocReadVersion);
    // Another version counts as success: the set stays empty and the rest of the stream is unread.
    if (version != 1)
        return nullptr;
    int32_t count = 0;
    if (CError* error = stream.readInt32(count))
        return passError(error, kLocReadCount);
    for (int32_t i = 0; i < count; ++i) {
        CBrush* brush = new CBrush();
        if (CError* error = brush->read(stream, UIScale, keepAllVariants)) {
            // Not in the list yet, so it has to be deleted here.
            delete brush;
            return passError(error, kLocReadBrush);
        }
        brushes.append(brush);
    }
    return nullptr;
}

CError* CBrushSet::write(COutputStream& stream)
{
    CError* error = stream.writeInt32(1);
    if (!error)
        error = stream.writeInt32(brushes.getCount());
    for (int32_t i = 0; i < brushes.getCount() && !error; ++i)
        error = brushes[i]->write(stream);
    return passError(error, kLocWrite);
}

CBrush* CBrushSet::findBrush(double wantedWidth) const
{
    double best = 99999.0;
    CBrush* chosen = nullptr;
    for (CBrush* brush : brushes) {
        double distance = std::fabs(brush->nominalWidth - wantedWidth);
        // The strict comparison lets the first brush win a tie: of widths 1 and 3, a wanted 2 gets
        // whichever comes first. An empty set gives null.
        if (best > distance) {
            best = distance;
            chosen = brush;
        }
    }
    return chosen;
}

} // namespace tmb
