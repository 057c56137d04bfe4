/*
 * Stores an image as a layer count followed by that many layer records, and hands the scale and
 * the keep-all choice down to each layer's own read.
 */
#include "Other/CImage.h"

namespace tmb {

namespace {

constexpr CErrorLocation kLocReadCount{"/libtmb/Sources/Other/CImage", 31};
constexpr CErrorLocation kLocReadLayer{"/libtmb/Sources/Other/CImage", 37};
constexpr CErrorLocation kLocWriteCount{"/libtmb/Sources/Other/CImage", 47};
constexpr CErrorLocation kLocWriteLayer{"/libtmb/Sources/Other/CImage", 50};

} // namespace

CError* CImage::read(CInputStream& stream, double uiScale, bool keepAll)
{
    clear();
    // A count of zero or less gives an empty image without an error.
    int32_t count = 0;
    if (CError* error = stream.readInt32(count))
        return passError(error, kLocReadCount);
    // The list grows with the layers read, never ahead of the data.
    for (int32_t i = 0; i < count; ++i) {
        CImageLayer* layer = new CImageLayer();
        if (CError* error = layer->read(stream, uiScale, keepAll)) {
            // The list takes over a layer only at append, so one that fails to read must be
            // deleted here.
            delete layer;
            return passError(error, kLocReadLayer);
        }
        layers.append(layer);
    }
    return nullptr;
}

CError* CImage::write(COutputStream& stream) const
{
    if (CError* error = stream.writeInt32(layers.getCount()))
        return passError(error, kLocWriteCount);
    for (CImageLayer* layer : layers)
        if (CError* error = layer->write(stream))
            return passError(error, kLocWriteLayer);
    return nullptr;
}

} // namespace tmb
