#pragma once

#include "Core/CByteBlock.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/CTreeMap.h"
#include "Core/Memory.h"
#include "Other/ScaleVariant.h"

#include <cstdint>

namespace tmb {

// The per-rendering fields of a layer, in record order: the nominal size
// the views lay out with, the advance (a glyph's pen step), the position of
// the stored pixels relative to the nominal box and their size.
struct CImageLayerGeometry {
    int32_t width = 0;
    int32_t height = 0;
    double advance = 0.0;
    int32_t originX = 0;
    int32_t originY = 0;
    int32_t storedWidth = 0;
    int32_t storedHeight = 0;

    CError* read(CInputStream& stream);
    CError* write(COutputStream& stream) const;
};

// One rendering of a layer, as the encoder makes it for writing.
struct CImageLayerVariant : CImageLayerGeometry {
    CByteBlock data;
};

// One picture of an image, for one colour slot of the drawing view, kept in
// the rendering nearest to the user-interface scale.
//
// The pixels are run-length coded ("layer data"): a uint16 row count (the
// stored height), a uint32 offset per row from the start of the data (0: the
// row shows nothing), then the rows' runs. A run is a header of one byte
// (state in bits 0-1, length in bits 3-7) or, when bit 2 is set, two bytes
// (length = first byte >> 3 plus 32 times the second byte, up to 8191),
// followed by its pixels: none for a transparent run (state 0), bytesPerPixel
// bytes per pixel for a translucent one (state 1: the colour bytes, then the
// alpha), bytesPerPixel - 1 for an opaque one (state 2: the alpha left out).
// The colour bytes are: none (1: an alpha mask), a ramp level (2), or blue,
// green, red (4). The runs of a row cover exactly the stored width.
//
// Layer data read from outside is checked whole before it is kept, so
// drawing never reads beyond it.
class CImageLayer : public CCheckedObject, public CImageLayerGeometry {
public:
    // The longest run and the highest stored height the data can express.
    static constexpr int32_t kMaxRunLength = 8191;
    static constexpr int32_t kMaxStoredHeight = 65535;
    // The largest picture the encoder accepts, in pixels.
    static constexpr int64_t kMaxEncodedPixels = (int64_t)1 << 26;

    int32_t colorSlot = 0;
    int32_t bytesPerPixel = 0;
    int32_t fillLevel = 128;
    // The kept rendering: its geometry (the base) and its data.
    CVariantData data;
    // The renderings that write() writes, by scale (filled by encode, and by
    // read in the keep-all mode of the tools).
    CTreeMap<double, CImageLayerVariant> variants;

    CImageLayer() = default;
    CImageLayer(const CImageLayer&) = delete;
    CImageLayer& operator=(const CImageLayer&) = delete;

    // Reads a layer record, keeping the rendering nearest to uiScale. With
    // keepAll every rendering is also copied into variants, so that write()
    // gives the record back.
    CError* read(CInputStream& stream, double uiScale, bool keepAll = false);
    CError* write(COutputStream& stream) const;
    // Releases the kept rendering (slot, pixel form, fill level and variants
    // stay).
    void clear();

    // Run-length codes a picture of storedWidth x storedHeight source pixels
    // (rows top to bottom without gaps, sourceBits 8, 16, 24 or 32; a 32-bit
    // pixel is blue, green, red, alpha) into bytesPerPixel 1, 2 or 4. Alpha 0
    // to 3 is transparent, 4 to 248 translucent, 249 to 255 opaque; sources
    // without alpha are opaque. The result becomes the rendering of the scale
    // in variants (toVariants), or the kept rendering. The colour bytes a
    // source of fewer than 24 bits lacks repeat its first byte.
    CError* encode(double scale, int32_t slot, const void* pixels, int32_t storedW, int32_t storedH,
                   int32_t sourceBits, int32_t x, int32_t y, int32_t extraWidth, int32_t extraHeight,
                   double glyphAdvance, int32_t pixelBytes, bool toVariants);

    // Decodes the kept rendering into storedWidth x storedHeight pixels of 4
    // bytes: (blue, green, red, alpha) for 4-byte layers, (level, 0, 0,
    // alpha) for 2-byte layers, (0, 0, 0, alpha) for masks; transparent
    // pixels are all zero, opaque ones have alpha 255. False when the layer
    // has no data or an unknown pixel form.
    bool decode(uint8_t* out) const;

    // Whether layer data is well formed for the stored size and pixel form
    // (every byte that drawing reads lies inside the data).
    static bool checkData(const uint8_t* bytes, int32_t size, int32_t storedW, int32_t storedH,
                          int32_t pixelBytes);
    // The fill level of layer data: 255 without rows, else the level byte of
    // the first run found near the start of row 0, else 128.
    static int32_t computeFillLevel(const uint8_t* bytes, int32_t size);
};

} // namespace tmb
