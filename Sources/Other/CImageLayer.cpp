/*
 * Converts pictures to and from run-length coded layer data, and reads and writes the records that
 * hold it at several scales. read picks one scale, checks its data with checkData and keeps it
 * with its geometry, which decode then expands without bounds checks of its own. encode builds the
 * same data from raw pixels and puts it either in the kept rendering or in variants. write uses
 * only variants, so a kept rendering that is not there as well is not written.
 */
#include "Other/CImageLayer.h"

#include <cmath>
#include <cstring>

namespace tmb {

namespace {

constexpr CErrorLocation kLocReadSlot{"/libtmb/Sources/Other/CImageLayer", 61};
constexpr CErrorLocation kLocReadPixelBytes{"/libtmb/Sources/Other/CImageLayer", 63};
constexpr CErrorLocation kLocReadScales{"/libtmb/Sources/Other/CImageLayer", 65};
constexpr CErrorLocation kLocReadFields{"/libtmb/Sources/Other/CImageLayer", 79};
constexpr CErrorLocation kLocReadData{"/libtmb/Sources/Other/CImageLayer", 88};
constexpr CErrorLocation kLocReadSkip{"/libtmb/Sources/Other/CImageLayer", 94};
constexpr CErrorLocation kLocReadInvalid{"/libtmb/Sources/Other/CImageLayer", 97};
constexpr CErrorLocation kLocWriteSlot{"/libtmb/Sources/Other/CImageLayer", 121};
constexpr CErrorLocation kLocWriteScales{"/libtmb/Sources/Other/CImageLayer", 124};
constexpr CErrorLocation kLocWriteFields{"/libtmb/Sources/Other/CImageLayer", 130};
constexpr CErrorLocation kLocWriteData{"/libtmb/Sources/Other/CImageLayer", 139};
constexpr CErrorLocation kLocEncodeArgs{"/libtmb/Sources/Other/CImageLayer", 160};

// The placeholders are filled in the order of the arguments given to makeError: size, stored
// width, stored height, bytes per pixel.
const char* const kMsgInvalidData = "@tmbstr_CImageLayer_read_InvalidData Invalid image layer data (%1 bytes for "
                                    "%2 x %3 pixels of %4 bytes).";
const char* const kMsgEncodeArgs = "@tmbstr_CImageLayer_encode_InvalidArguments Unable to encode %1 x %2 pixels "
                                   "of %3 bits into %4 bytes per pixel.";

// Builds the little-endian value byte by byte, since the row offsets start at byte 2 and so are
// not aligned to 4. The casts come before the shifts to keep the top byte out of the sign bit of
// an int.
uint32_t readU32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

bool isKnownPixelForm(int32_t pixelBytes)
{
    return pixelBytes == 1 || pixelBytes == 2 || pixelBytes == 4;
}

// A growing output of the encoder: grows in steps of 8192 bytes beyond the
// current need, trimmed at the end.
struct EncodeOutput {
    uint8_t* bytes = nullptr;
    int64_t size = 0;
    int64_t capacity = 0;

    ~EncodeOutput() { freeMemory(bytes); }
    // Makes room but leaves size alone; the caller adds what it wrote. The buffer may move, so
    // pointers into it from before the call must not be used afterwards.
    uint8_t* reserve(int64_t more)
    {
        if (size + more > capacity) {
            capacity = size + more + 8192;
            bytes = (uint8_t*)reallocMemory(bytes, (uint64_t)capacity);
        }
        return bytes + size;
    }
    void put(uint8_t b)
    {
        *reserve(1) = b;
        ++size;
    }
};

} // namespace

// Reads in record order, which must match write. The first failure stops the chain, and the later
// fields keep their values.
CError* CImageLayerGeometry::read(CInputStream& s)
{
    CError* e = s.readInt32(width);
    if (!e)
        e = s.readInt32(height);
    if (!e)
        e = s.readDouble(advance);
    if (!e)
        e = s.readInt32(originX);
    if (!e)
        e = s.readInt32(originY);
    if (!e)
        e = s.readInt32(storedWidth);
    if (!e)
        e = s.readInt32(storedHeight);
    return e;
}

CError* CImageLayerGeometry::write(COutputStream& s) const
{
    CError* e = s.writeInt32(width);
    if (!e)
        e = s.writeInt32(height);
    if (!e)
        e = s.writeDouble(advance);
    if (!e)
        e = s.writeInt32(originX);
    if (!e)
        e = s.writeInt32(originY);
    if (!e)
        e = s.writeInt32(storedWidth);
    if (!e)
        e = s.writeInt32(storedHeight);
    return e;
}

// Walks every row as decode does, but with each step tested against size. Positions and lengths
// are 64-bit, so a large offset from the data cannot wrap around and pass a test.
bool CImageLayer::checkData(const uint8_t* bytes, int32_t size, int32_t storedW, int32_t storedH,
                            int32_t pixelBytes)
{
    if (storedW < 0 || storedH < 0 || storedH > kMaxStoredHeight || size < 2 || !bytes)
        return false;
    int32_t rows = bytes[0] | bytes[1] << 8;
    // The row count must equal the stored height, because decode indexes the offset table by that
    // height. For 3 rows the table ends at byte 14, so size must be at least 14.
    if (rows != storedH || 2 + 4 * (int64_t)rows > size)
        return false;
    if (!isKnownPixelForm(pixelBytes))
        return true; // never drawn
    for (int32_t r = 0; r < rows; ++r) {
        int64_t pos = readU32(bytes + 2 + 4 * r);
        if (pos == 0)
            continue;
        int64_t covered = 0;
        // A run of length 0 covers nothing but still moves pos by its header, so the loop ends at
        // the latest when pos reaches size.
        while (covered < storedW) {
            if (pos >= size)
                return false;
            uint32_t first = bytes[pos];
            int64_t length = first >> 3;
            if (first & 4) {
                if (pos + 1 >= size)
                    return false;
                // Example: bytes 0x25 and 3 give state 1 and length 4 + 32 * 3 = 100, so with 4
                // bytes per pixel 400 pixel bytes follow.
                length += 32 * (int64_t)bytes[pos + 1];
                pos += 2;
            } else {
                pos += 1;
            }
            uint32_t state = first & 3;
            if (state == 3)
                return false;
            int64_t perPixel = state == 0 ? 0 : (state == 1 ? pixelBytes : pixelBytes - 1);
            pos += length * perPixel;
            // pos may equal size here, as when the last run ends the data; a further header would
            // then fail the test at the top of the loop.
            if (pos > size)
                return false;
            covered += length;
        }
        // Runs must end exactly at the row's width: two runs of 6 in a row of 10 give 12 and are
        // refused.
        if (covered != storedW)
            return false;
    }
    return true;
}

// Looks at up to ten bytes, from row 0's offset p to p + 18 in steps of two, the size of a long
// run header. The first with state 1 or 2 gives the byte two places on, or 128 if that lies past
// the end.
int32_t CImageLayer::computeFillLevel(const uint8_t* bytes, int32_t size)
{
    if (!bytes || size < 2)
        return 128;
    if ((bytes[0] | bytes[1] << 8) == 0)
        return 255;
    if (size < 6)
        return 128;
    int64_t p = readU32(bytes + 2);
    for (int64_t i = p; i <= p + 18; i += 2) {
        if (i >= size)
            break;
        uint32_t state = bytes[i] & 3;
        if (state == 1 || state == 2)
            return i + 2 < size ? bytes[i + 2] : 128;
    }
    return 128;
}

void CImageLayer::clear()
{
    data.release();
    // The cast limits the assignment to the geometry base, so the other members keep their values.
    static_cast<CImageLayerGeometry&>(*this) = CImageLayerGeometry{};
}

CError* CImageLayer::read(CInputStream& stream, double uiScale, bool keepAll)
{
    clear();
    if (CError* error = stream.readInt32(colorSlot))
        return passError(error, kLocReadSlot);
    if (CError* error = stream.readInt32(bytesPerPixel))
        return passError(error, kLocReadPixelBytes);
    CScaleChoice choice;
    if (CError* error = choice.read(stream, uiScale))
        return passError(error, kLocReadScales);

    // Each scale has its own geometry and block in the stream, in the order of the scales. Both
    // must be consumed even for a rendering that is dropped, or the next one would be read from
    // the wrong place.
    for (int32_t i = 0; i < choice.scales.getCount(); ++i) {
        CImageLayerGeometry fields;
        if (CError* error = fields.read(stream))
            return passError(error, kLocReadFields);
        bool kept = i == choice.chosen;
        if (!kept && !keepAll) {
            if (CError* error = stream.skipBlock())
                return passError(error, kLocReadSkip);
            continue;
        }
        CVariantData spare;
        // The chosen rendering is read straight into data; with keepAll the others go through a
        // spare that lives for one pass.
        CVariantData& block = kept ? data : spare;
        if (CError* error = block.read(stream))
            return passError(error, kLocReadData);
        // An empty block is accepted unchecked and means a rendering without pixels. A bad block
        // fails the whole read and releases the kept data, even when the bad one belongs to
        // another scale.
        if (block.getSize() > 0 &&
            !checkData(block.getData(), block.getSize(), fields.storedWidth, fields.storedHeight, bytesPerPixel)) {
            int32_t size = block.getSize();
            data.release();
            return makeError(nullptr, kLocReadInvalid, emptyString, kMsgInvalidData, CString::fromInt(size),
                             CString::fromInt(fields.storedWidth), CString::fromInt(fields.storedHeight),
                             CString::fromInt(bytesPerPixel));
        }
        if (keepAll) {
            CImageLayerVariant& v = variants.findOrInsert(choice.scales[i])->value;
            static_cast<CImageLayerGeometry&>(v) = fields;
            v.data.assign(block.getData(), block.getSize());
        }
        if (kept)
            static_cast<CImageLayerGeometry&>(*this) = fields;
    }
    // Without data, fillLevel keeps the value it had before the read.
    if (!data.isEmpty() && data.getSize() > 0)
        fillLevel = computeFillLevel(data.getData(), data.getSize());
    return nullptr;
}

CError* CImageLayer::write(COutputStream& stream) const
{
    if (CError* error = stream.writeInt32(colorSlot))
        return passError(error, kLocWriteSlot);
    if (CError* error = stream.writeInt32(bytesPerPixel))
        return passError(error, kLocWriteSlot);
    if (CError* error = writeVariantScales(stream, variants))
        return passError(error, kLocWriteScales);
    // The records must follow in the same order as the scales written above, since read matches
    // them by position.
    for (auto* node = variants.firstNode(); node; node = variants.next(node)) {
        if (CError* error = node->value.write(stream))
            return passError(error, kLocWriteFields);
        if (CError* error = stream.writeBlock(node->value.data.getData(), node->value.data.getSize()))
            return passError(error, kLocWriteData);
    }
    return nullptr;
}

CError* CImageLayer::encode(double scale, int32_t slot, const void* pixels, int32_t storedW, int32_t storedH,
                            int32_t sourceBits, int32_t x, int32_t y, int32_t extraWidth, int32_t extraHeight,
                            double glyphAdvance, int32_t pixelBytes, bool toVariants)
{
    int32_t sourceBytes = sourceBits / 8;
    // The products are taken in 64 bits so that large sizes cannot overflow before they are
    // compared. Null pixels are allowed only when the picture has no pixels.
    bool valid = (sourceBits == 8 || sourceBits == 16 || sourceBits == 24 || sourceBits == 32) &&
                 isKnownPixelForm(pixelBytes) && storedW >= 0 && storedH >= 0 && storedH <= kMaxStoredHeight &&
                 (int64_t)storedW * storedH <= kMaxEncodedPixels &&
                 (pixels != nullptr || (int64_t)storedW * storedH == 0);
    if (!valid)
        return makeError(nullptr, kLocEncodeArgs, emptyString, kMsgEncodeArgs, CString::fromInt(storedW),
                         CString::fromInt(storedH), CString::fromInt(sourceBits), CString::fromInt(pixelBytes));

    const uint8_t* source = (const uint8_t*)pixels;
    bool hasAlpha = sourceBits == 32;
    // Small alpha differences are lost here: an alpha of 250 is stored as opaque and decodes to
    // 255, and one of 3 decodes to a pixel of zeros.
    auto stateOf = [&](const uint8_t* p) -> uint32_t {
        if (!hasAlpha)
            return 2;
        uint8_t a = p[3];
        return a <= 3 ? 0 : (a <= 248 ? 1 : 2);
    };

    EncodeOutput out;
    int64_t tableBytes = 2 + 4 * (int64_t)storedH;
    // The row count and offset table are reserved first and zeroed; each offset is filled in once
    // its row has been coded.
    std::memset(out.reserve(tableBytes), 0, (size_t)tableBytes);
    out.size = tableBytes;
    out.bytes[0] = (uint8_t)storedH;
    out.bytes[1] = (uint8_t)(storedH >> 8);

    auto flush = [&](uint32_t state, const uint8_t* first, int32_t length) {
        // Each row starts as a transparent run of length 0, so a row whose first pixel is visible
        // reaches this with nothing to write.
        if (state == 0 && length == 0)
            return;
        if (length <= 31) {
            out.put((uint8_t)(state | (uint32_t)length << 3));
        } else {
            // A length of 100 in state 1 gives 1 + 4 + (4 << 3) = 37, then 100 >> 5 = 3. At the
            // longest run, 8191, the second byte is 255, the most it can hold.
            out.put((uint8_t)(state | 4 | ((uint32_t)length & 31) << 3));
            out.put((uint8_t)(length >> 5));
        }
        if (state == 0)
            return;
        // Gives 3, 1 or 0 colour bytes for forms 4, 2 and 1, so an opaque run of a mask is a
        // header alone.
        int32_t colourBytes = pixelBytes == 4 ? 3 : pixelBytes - 1;
        int32_t perPixel = colourBytes + (state == 1 ? 1 : 0);
        uint8_t* o = out.reserve((int64_t)perPixel * length);
        for (int32_t i = 0; i < length; ++i) {
            const uint8_t* p = first + (int64_t)i * sourceBytes;
            if (colourBytes >= 1)
                *o++ = p[0];
            if (colourBytes == 3) {
                *o++ = sourceBytes >= 2 ? p[1] : p[0];
                *o++ = sourceBytes >= 3 ? p[2] : p[0];
            }
            // State 1 arises only from 32-bit sources, so the fourth byte exists.
            if (state == 1)
                *o++ = p[3];
        }
        out.size += (int64_t)perPixel * length;
    };

    for (int32_t r = 0; r < storedH; ++r) {
        int64_t rowStart = out.size;
        const uint8_t* row = source + (int64_t)r * storedW * sourceBytes;
        uint32_t state = 0;
        int32_t length = 0;
        const uint8_t* first = row;
        bool allTransparent = true;
        for (int32_t c = 0; c < storedW; ++c) {
            const uint8_t* p = row + (int64_t)c * sourceBytes;
            uint32_t s = stateOf(p);
            allTransparent = allTransparent && s == 0;
            // A run also ends at the longest length, so 10000 equal-state pixels become runs of
            // 8191 and 1809.
            if (s == state && length < kMaxRunLength) {
                ++length;
                continue;
            }
            flush(state, first, length);
            state = s;
            length = 1;
            first = p;
        }
        flush(state, first, length);
        // A row of one transparent run shows nothing: no offset.
        bool empty = storedW == 0 || (allTransparent && storedW <= kMaxRunLength);
        // A real row start is at least 6, past the table, so 0 is free to mean an empty row. A
        // transparent row wider than 8191 takes several runs and keeps its offset.
        uint32_t entry = empty ? 0 : (uint32_t)rowStart;
        // Computed from out.bytes anew for each row, because flush may have moved the buffer.
        uint8_t* e = out.bytes + 2 + 4 * (int64_t)r;
        e[0] = (uint8_t)entry;
        e[1] = (uint8_t)(entry >> 8);
        e[2] = (uint8_t)(entry >> 16);
        e[3] = (uint8_t)(entry >> 24);
    }

    // Rounds halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    double rounded = glyphAdvance >= 0 ? std::floor(glyphAdvance + 0.5) : -std::floor(0.5 - glyphAdvance);
    // Fits in 32 bits: a pixel costs at most 5 bytes (a one-byte header and 4 pixel bytes), so the
    // pixel limit keeps the total near 336 million.
    int32_t n = (int32_t)out.size;
    uint8_t* bytes = (uint8_t*)reallocMemory(out.bytes, (uint64_t)(n > 0 ? n : 1));
    // The buffer now belongs to bytes and is adopted below; clearing the pointer stops the
    // destructor of out from freeing it.
    out.bytes = nullptr;
    // The slot and pixel form are shared by all variants and written once per record, so every
    // scale of a layer must be encoded with the same two values.
    colorSlot = slot;
    bytesPerPixel = pixelBytes;
    CImageLayerGeometry geometry{storedW + extraWidth, storedH + extraHeight, rounded, x, y, storedW, storedH};
    if (toVariants) {
        CImageLayerVariant& v = variants.findOrInsert(scale)->value;
        static_cast<CImageLayerGeometry&>(v) = geometry;
        v.data.adopt(bytes, n);
    } else {
        static_cast<CImageLayerGeometry&>(*this) = geometry;
        data.release();
        data.getOwned().adopt(bytes, n);
    }
    return nullptr;
}

// The caller's buffer must hold storedWidth * storedHeight * 4 bytes. Reads through p are not
// tested against size, so the data must satisfy checkData for the current geometry and pixel form.
bool CImageLayer::decode(uint8_t* out) const
{
    const uint8_t* bytes = data.getData();
    int32_t size = data.getSize();
    if (!bytes || size < 2 || !isKnownPixelForm(bytesPerPixel))
        return false;
    // Clearing first lets transparent runs and empty rows be skipped, and leaves zeros in the
    // colour bytes that a form lacks.
    std::memset(out, 0, (size_t)storedWidth * (size_t)storedHeight * 4);
    for (int32_t r = 0; r < storedHeight; ++r) {
        uint32_t pos = readU32(bytes + 2 + 4 * r);
        if (pos == 0)
            continue;
        const uint8_t* p = bytes + pos;
        int32_t column = 0;
        while (column < storedWidth) {
            uint32_t first = *p++;
            int32_t length = (int32_t)(first >> 3);
            if (first & 4)
                length += 32 * *p++;
            uint32_t state = first & 3;
            for (int32_t i = 0; i < length && column < storedWidth; ++i, ++column) {
                uint8_t* o = out + ((int64_t)r * storedWidth + column) * 4;
                if (state == 0)
                    continue;
                if (bytesPerPixel == 4) {
                    o[0] = *p++;
                    o[1] = *p++;
                    o[2] = *p++;
                } else if (bytesPerPixel == 2) {
                    o[0] = *p++;
                }
                // The alpha follows the colour bytes only in a translucent run. In a 2-byte layer,
                // level 200 and alpha 128 give (200, 0, 0, 128), while an opaque pixel takes just
                // the level byte.
                o[3] = state == 1 ? *p++ : 255;
            }
        }
    }
    return true;
}

} // namespace tmb
