// libFuzzer target: arbitrary bytes read as a palette, an image set, a font
// and a brush set, from memory in place and through a stream that copies.
// Reading must fail cleanly or succeed; what was read must draw inside its
// bitmap, and in the tools' mode write and read back to the same bytes.

#include "Core/AppInit.h"
#include "Core/CByteBlock.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Other/CBrushSet.h"
#include "Other/CFont.h"
#include "Other/CImageSet.h"
#include "Other/CPalette.h"
#include "UI/CLinearBitmap.h"

#include "FuzzSupport.h"

#include <cstring>
#include <vector>

using namespace tmb;

using tmbfuzz::check;
using tmbfuzz::drop;

namespace {

// A stream over the bytes that offers no memory in place.
class CopyingStream : public CInputStream {
public:
    CopyingStream(const uint8_t* data, int32_t size) : data(data), size(size) {}
    CError* consume(int32_t count) override
    {
        if (count < 0 || (int64_t)position + count > size)
            return makeError(nullptr, CErrorLocation{"Fuzz/CopyingStream", 1}, emptyString, CString("end"));
        position += count;
        return nullptr;
    }
    CError* read(void* destination, int32_t count) override
    {
        if (CError* error = consume(count))
            return error;
        if (count > 0)
            std::memcpy(destination, data + position - count, (size_t)count);
        return nullptr;
    }

private:
    const uint8_t* data;
    int32_t size;
    int32_t position = 0;
};

std::vector<uint8_t> written(CDataSet& set)
{
    CMemoryWriteBuffer buffer;
    check(set.write(buffer) == nullptr);
    CByteBlock block;
    buffer.takeData(block, false);
    return std::vector<uint8_t>(block.getData(), block.getData() + block.getSize());
}

// In the tools' mode a set that reads writes bytes that read and write again
// to themselves.
template <class Set>
void roundTrip(Set& set)
{
    std::vector<uint8_t> first = written(set);
    Set again;
    if constexpr (requires { again.keepAllVariants; })
        again.keepAllVariants = true;
    CMemoryReader reader(first.data(), (int32_t)first.size());
    check(again.read(reader) == nullptr);
    check(written(again) == first);
}

// Decoded pixels as the encoder classes them by alpha: 0 to 3 transparent
// (all zero), 4 to 248 translucent (kept), 249 to 255 opaque (alpha 255).
// Stored data may hold translucent pixels of any alpha, which therefore come
// back transparent or opaque from a second encoding.
std::vector<uint8_t> byEncoderClass(std::vector<uint8_t> pixels)
{
    for (size_t i = 0; i + 4 <= pixels.size(); i += 4) {
        if (pixels[i + 3] <= 3)
            std::memset(&pixels[i], 0, 4);
        else if (pixels[i + 3] >= 249)
            pixels[i + 3] = 255;
    }
    return pixels;
}

// Draws every layer of the set at a few places with a few clips.
void drawLayers(const CImageSet& set, const uint8_t* data, int32_t size)
{
    CLinearBitmap bitmap;
    bitmap.resize(37, 29);
    std::memset(bitmap.pixels, 0x5A, (size_t)bitmap.stride * 29);
    CColor color;
    int32_t seed = size > 0 ? data[size - 1] : 0;
    for (int32_t n = 0; n < set.getImageCount(); ++n) {
        CImage* image = set.getImage(n);
        for (int32_t i = 0; image && i < image->getLayerCount(); ++i) {
            const CImageLayer& layer = *image->getLayer(i);
            for (int32_t k = 0; k < 3; ++k) {
                // Around the bitmap, and now and then far outside it.
                int64_t x = (int64_t)((seed * (k + 3)) % 50 - 20) - layer.originX;
                int64_t y = (int64_t)((seed * (k + 7)) % 40 - 15) - layer.originY;
                x = x < INT32_MIN ? INT32_MIN : (x > INT32_MAX ? INT32_MAX : x);
                y = y < INT32_MIN ? INT32_MIN : (y > INT32_MAX ? INT32_MAX : y);
                PixelRect clip{k - 1, k, 30 + k * 5, 20 + k * 6};
                bitmap.drawImageLayer(layer, (int32_t)x, (int32_t)y, clip, color, k == 0 ? 1.0 : 0.4, k == 2);
            }
            // The decoded picture, encoded again, decodes to the same picture
            // as the encoder classes its pixels.
            if (layer.storedWidth * (int64_t)layer.storedHeight <= 4096 && layer.data.getSize() > 0) {
                std::vector<uint8_t> pixels((size_t)layer.storedWidth * layer.storedHeight * 4 + 4);
                if (layer.decode(pixels.data())) {
                    CImageLayer copy;
                    check(copy.encode(1.0, 0, pixels.data(), layer.storedWidth, layer.storedHeight, 32, 0, 0, 0, 0,
                                      0, layer.bytesPerPixel, false) == nullptr);
                    std::vector<uint8_t> back(pixels.size());
                    check(copy.decode(back.data()));
                    check(back == byEncoderClass(pixels));
                }
            }
        }
    }
}

template <class Set>
void fuzzSet(const uint8_t* data, int32_t size)
{
    for (int mode = 0; mode < 2; ++mode) {
        Set set;
        if constexpr (requires { set.keepAllVariants; })
            set.keepAllVariants = true;
        CError* error;
        if (mode == 0) {
            CMemoryReader reader(data, size);
            error = set.read(reader);
        } else {
            CopyingStream stream(data, size);
            error = set.read(stream);
        }
        if (error) {
            drop(error);
            continue;
        }
        roundTrip(set);
        if constexpr (std::is_base_of_v<CImageSet, Set>)
            drawLayers(set, data, size);
        if constexpr (std::is_same_v<Set, CBrushSet>) {
            CLinearBitmap bitmap;
            bitmap.resize(20, 20);
            CColor color;
            const CPolylinePoint points[] = {{-3, 2}, {7.5, 9.25}, {25, 4}, {1, 30}};
            for (int32_t i = 0; i < set.getBrushCount(); ++i)
                bitmap.drawPolyline(points, 4, 0, 0, *set.getBrush(i), PixelRect{0, 0, 20, 20}, color, 255, 1.0);
        }
        if constexpr (std::is_same_v<Set, CPalette>) {
            CLogSink* none = nullptr;
            setLogSink(none);
            for (auto* node = set.getGradients().firstNode(); node; node = set.getGradients().next(node))
                check(set.getColor(node->key, 0.5) != nullptr);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (size_t)INT32_MAX)
        return 0;
    const double scales[] = {1.0, 0.8, 1.25, 1.125};
    UIScale = scales[size % 4];
    int32_t n = (int32_t)size;
    fuzzSet<CPalette>(data, n);
    fuzzSet<CImageSet>(data, n);
    fuzzSet<CFont>(data, n);
    fuzzSet<CBrushSet>(data, n);
    return 0;
}
