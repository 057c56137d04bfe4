/*
 * Encodes a bitmap as a PNG image in memory and hands it piece by piece to an output stream.
 * writeBitmapPng builds all raw rows, compresses them in one call, then sends the signature, the
 * header, one data chunk and the end chunk, and stops at the first write that fails. The file
 * variant runs the same encoder into a memory buffer first, so the target file is not touched
 * until the whole image exists.
 */
#include "UI/BitmapPng.h"

#include "Core/CByteBlock.h"
#include "Core/CFileWriter.h"
#include "Core/CMemoryWriteBuffer.h"

#include <zlib.h>

namespace tmb {

namespace {

constexpr CErrorLocation kLocEmpty{"/libtmb/Sources/UI/BitmapPng", 31};
constexpr CErrorLocation kLocCompress{"/libtmb/Sources/UI/BitmapPng", 52};
constexpr CErrorLocation kLocWrite{"/libtmb/Sources/UI/BitmapPng", 60};
constexpr CErrorLocation kLocFile{"/libtmb/Sources/UI/BitmapPng", 75};

const char* const kMsgEmpty = "@tmbstr_BitmapPng_write_Empty An empty bitmap has no image.";
const char* const kMsgCompress = "@tmbstr_BitmapPng_write_Compress Unable to compress the image (zlib error %1).";

// PNG integers are big-endian, so 258 is stored as 00 00 01 02.
void putU32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// One chunk: length, type, data, CRC of type and data.
CError* writeChunk(COutputStream& stream, const char* type, const uint8_t* data, uint32_t size)
{
    uint8_t head[8];
    putU32(head, size);
    for (int i = 0; i < 4; ++i)
        head[4 + i] = (uint8_t)type[i];
    // The CRC leaves out the length, so it starts at the type, four bytes into head.
    uLong crc = crc32(0, head + 4, 4);
    if (size > 0)
        crc = crc32(crc, data, size);
    uint8_t tail[4];
    putU32(tail, (uint32_t)crc);
    CError* error = stream.write(head, 8);
    if (!error && size > 0)
        error = stream.write(data, (int32_t)size);
    if (!error)
        error = stream.write(tail, 4);
    return error;
}

} // namespace

CError* writeBitmapPng(const CLinearBitmap& bitmap, COutputStream& stream)
{
    if (bitmap.isEmpty())
        return makeError(nullptr, kLocEmpty, emptyString, kMsgEmpty);
    // Rows of a filter byte (none) and red, green, blue.
    uLong rawSize = (uLong)bitmap.height * (1 + (uLong)bitmap.width * 3);
    // A bitmap 2 wide and 3 high needs 3 x (1 + 6) = 21 bytes.
    uint8_t* raw = (uint8_t*)allocMemory(rawSize);
    uint8_t* o = raw;
    for (int32_t y = 0; y < bitmap.height; ++y) {
        *o++ = 0;
        // Pixels lie in memory as blue, green, red and a fourth byte; PNG wants red first, so the
        // bytes are taken in the order 2, 1, 0.
        const uint8_t* p = bitmap.pixelAt(0, y);
        for (int32_t x = 0; x < bitmap.width; ++x, p += 4) {
            *o++ = p[2];
            *o++ = p[1];
            *o++ = p[0];
        }
    }
    // The bound is the worst case for the buffer; compress2 replaces packedSize with the length
    // really used, which becomes the data chunk's size.
    uLongf packedSize = compressBound(rawSize);
    uint8_t* packed = (uint8_t*)allocMemory(packedSize);
    int result = compress2(packed, &packedSize, raw, rawSize, 6);
    // Freed before the result is looked at, so the failing path has only packed left to release.
    freeMemory(raw);
    if (result != Z_OK) {
        freeMemory(packed);
        return makeError(nullptr, kLocCompress, emptyString, kMsgCompress, CString::fromInt(result));
    }
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    uint8_t header[13];
    putU32(header, (uint32_t)bitmap.width);
    putU32(header + 4, (uint32_t)bitmap.height);
    header[8] = 8;  // bits per sample
    header[9] = 2;  // RGB
    header[10] = 0; // deflate
    header[11] = 0; // adaptive filtering
    header[12] = 0; // no interlace
    CError* error = stream.write(signature, 8);
    if (!error)
        error = writeChunk(stream, "IHDR", header, 13);
    if (!error)
        error = writeChunk(stream, "IDAT", packed, (uint32_t)packedSize);
    if (!error)
        error = writeChunk(stream, "IEND", nullptr, 0);
    freeMemory(packed);
    return passError(error, kLocWrite);
}

CError* writeBitmapPngFile(const CLinearBitmap& bitmap, const CString& fileName)
{
    CMemoryWriteBuffer buffer;
    if (CError* error = writeBitmapPng(bitmap, buffer))
        return passError(error, kLocFile);
    CByteBlock block;
    buffer.takeData(block, false);
    return passError(CFileWriter::writeFileAtomically(fileName, block.getData(), block.getSize()), kLocFile);
}

} // namespace tmb
