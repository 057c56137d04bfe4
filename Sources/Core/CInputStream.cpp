/*
 * Builds the record formats on top of the virtual read: little-endian integers, length-prefixed
 * strings and checked compressed sections. Each reader stops at the first error and passes it on
 * with its own place added. A compressed section is an id, a size, a check of the size bytes and a
 * zlib stream, which CInputZipStream inflates with this stream as its source. The inflater takes
 * its input in whole pieces, so afterwards the source may stand beyond the section's last
 * compressed byte.
 */
#include "Core/CInputStream.h"

#include "Core/CByteBlock.h"
#include "Core/CInputZipStream.h"
#include "Core/CStringUtf8.h"

#include <zlib.h>

namespace tmb {

namespace {

// Places that raise or pass on errors. readInt32 is compiled into the audio
// folder's files, hence its relative path.
constexpr CErrorLocation kLocReadInt32{"/libtmb/Sources/Audio/../Core/CInputStream", 123};
constexpr CErrorLocation kLocReadStringLength{"/libtmb/Sources/Core/CInputStream", 148};
constexpr CErrorLocation kLocReadStringTooLong{"/libtmb/Sources/Core/CInputStream", 152};
constexpr CErrorLocation kLocReadStringText{"/libtmb/Sources/Core/CInputStream", 166};
constexpr CErrorLocation kLocReadDataId{"/libtmb/Sources/Core/CInputStream", 241};
constexpr CErrorLocation kLocReadDataInvalidId{"/libtmb/Sources/Core/CInputStream", 244};
constexpr CErrorLocation kLocReadDataSize{"/libtmb/Sources/Core/CInputStream", 249};
constexpr CErrorLocation kLocReadDataCheck{"/libtmb/Sources/Core/CInputStream", 253};
constexpr CErrorLocation kLocReadDataHeadCRC{"/libtmb/Sources/Core/CInputStream", 257};
constexpr CErrorLocation kLocReadDataInvalidSize{"/libtmb/Sources/Core/CInputStream", 264};
constexpr CErrorLocation kLocReadDataNoMemory{"/libtmb/Sources/Core/CInputStream", 268};
constexpr CErrorLocation kLocReadDataOpen{"/libtmb/Sources/Core/CInputStream", 274};
constexpr CErrorLocation kLocReadDataRead{"/libtmb/Sources/Core/CInputStream", 276};
constexpr CErrorLocation kLocReadDataEnd{"/libtmb/Sources/Core/CInputStream", 278};
constexpr CErrorLocation kLocReadDataClose{"/libtmb/Sources/Core/CInputStream", 279};

const char* const kMsgStringTooLong =
    "@tmbstr_CInputStream_readString_StringDataTooLong String length %1 too long in readString().";
const char* const kMsgInvalidId = "@tmbstr_CInputStream_readCompressedData_InvalidData Invalid ID encountered when "
                                  "reading compressed data (expected %1, read %2).";
const char* const kMsgHeadCRC = "@tmbstr_CInputStream_readCompressedData_HeadCRC Invalid CRC encountered when "
                                "reading compressed data (expected %1, read %2).";
const char* const kMsgInvalidSize = "@tmbstr_CInputStream_readCompressedData_InvalidSize Invalid data size %1 "
                                    "encountered when reading compressed data.";
const char* const kMsgNoMemory = "@tmbstr_CInputStream_readCompressedData_NoMemory Not enough memory for %1 bytes "
                                 "of compressed data.";

// Strings of up to this many bytes are decoded from the stack.
constexpr int32_t kLocalStringBytes = 32;

} // namespace

// A source that can end early has to override this: CInputZipStream asks for 32768 bytes at a
// time, and with this version a shorter source fails instead of giving what it has.
CError* CInputStream::readStreamed(void* destination, int32_t& count)
{
    // The base can only read everything or fail; the count stays as asked.
    return read(destination, count);
}

CError* CInputStream::readInt32(int32_t& out)
{
    // A failed read leaves out as it was.
    uint8_t b[4];
    if (CError* error = read(b, 4))
        return passError(error, kLocReadInt32);
    // Widening to uint32_t before the shift keeps the top byte from being shifted into the sign of
    // an int, and building by shifts makes the result independent of the machine's byte order. The
    // bytes FE FF FF FF give -2.
    out = (int32_t)((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24);
    return nullptr;
}

// The length counts UTF-8 bytes, not characters. Since out is emptied first, a failure at any
// later step leaves an empty string and no earlier text.
CError* CInputStream::readString(CString& out)
{
    out.resize(0, false); // the storage width stays as it was

    int32_t length = 0;
    if (CError* error = readInt32(length))
        return passError(error, kLocReadStringLength);
    // Tested before the allocation, so a damaged length cannot request a huge block: 61440 passes,
    // 61441 fails with the text still unread.
    if (length > kMaxStringBytes)
        return makeError(nullptr, kLocReadStringTooLong, emptyString, kMsgStringTooLong, CString::fromInt(length));
    if (length <= 0)
        return nullptr; // a negative length stands for the empty string

    uint8_t local[kLocalStringBytes];
    uint8_t* bytes = length <= kLocalStringBytes ? local : (uint8_t*)allocMemory((uint64_t)length);
    CError* error = read(bytes, length);
    if (error)
        error = passError(error, kLocReadStringText);
    else
        decodeUtf8Into(out, (const char*)bytes, length, true, true);
    // Both the failed and the decoded path arrive here, and only a length above 32 took heap
    // memory.
    if (bytes != local)
        freeMemory(bytes);
    return error;
}

CError* CInputStream::readCompressedData(CByteBlock& block, int32_t expectedId)
{
    // The id comes first, so a section of another kind is refused before its next bytes are taken
    // for a size.
    int32_t id = 0;
    if (CError* error = readInt32(id))
        return passError(error, kLocReadDataId);
    if (id != expectedId)
        return makeError(nullptr, kLocReadDataInvalidId, emptyString, kMsgInvalidId, CString::fromInt(expectedId),
                         CString::fromInt(id));

    // Kept as raw bytes because the check is computed over the stored form.
    uint8_t sizeBytes[4];
    if (CError* error = read(sizeBytes, 4))
        return passError(error, kLocReadDataSize);
    int32_t storedCheck = 0;
    if (CError* error = readInt32(storedCheck))
        return passError(error, kLocReadDataCheck);
    // For a size of 16 the bytes are 10 00 00 00: the low sum is 1 + 16 = 17, the high sum 17 * 4
    // = 68, so the check is 0x00440011.
    int32_t computedCheck = (int32_t)adler32(1, sizeBytes, 4);
    if (computedCheck != storedCheck)
        return makeError(nullptr, kLocReadDataHeadCRC, emptyString, kMsgHeadCRC, CString::fromInt(storedCheck),
                         CString::fromInt(computedCheck));

    // The header check guards only against damage, not against a hostile
    // size: refuse what no writer produces before allocating anything.
    int32_t size = (int32_t)((uint32_t)sizeBytes[0] | (uint32_t)sizeBytes[1] << 8 | (uint32_t)sizeBytes[2] << 16 |
                             (uint32_t)sizeBytes[3] << 24);
    // A size of 0 passes; its zlib stream is still opened and followed to the end.
    if (size < 0 || size > kMaxSectionSize)
        return makeError(nullptr, kLocReadDataInvalidSize, emptyString, kMsgInvalidSize, CString::fromInt(size));
    if (!block.allocate(size))
        return makeError(nullptr, kLocReadDataNoMemory, emptyString, kMsgNoMemory, CString::fromInt(size));

    // From here a failure leaves the block empty, never half filled.
    CError* error = nullptr;
    {
        // When a step fails the close below is skipped, and the destructor ends the inflater at
        // the end of this scope.
        CInputZipStream zip;
        if ((error = zip.open(*this)) != nullptr) {
            error = passError(error, kLocReadDataOpen);
        } else if ((error = zip.read(block.getData(), size)) != nullptr) {
            error = passError(error, kLocReadDataRead);
        } else if ((error = zip.readToEnd()) != nullptr) {
            // Damage after the declared size (the trailing checksum among it)
            // must not let the block pass as whole.
            error = passError(error, kLocReadDataEnd);
        } else if ((error = zip.close()) != nullptr) {
            error = passError(error, kLocReadDataClose);
        }
    }
    if (error)
        block.clear();
    return error;
}

// Keeps "cannot tell" (-1) apart from "nothing left" (0), so callers must test for -1 before using
// the result as a limit.
int64_t remainingBytes(CInputStream& stream)
{
    CPosInputStream* positioned = dynamic_cast<CPosInputStream*>(&stream);
    if (!positioned)
        return -1;
    uint64_t position = 0;
    uint64_t size = 0;
    CError* error = positioned->getPosition(position);
    if (!error)
        error = positioned->getSize(size);
    if (error) {
        // The caller gets only -1, so the error has to be released here.
        error->destroyAndDelete();
        return -1;
    }
    // Comparing first avoids unsigned wrap-around: size 10 at position 12 gives 0, not a huge
    // count.
    return size > position ? (int64_t)(size - position) : 0;
}

} // namespace tmb
