#include "Core/COutputStream.h"

#include "Core/CByteBlock.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/COutputZipStream.h"
#include "Core/CStringUtf8.h"

#include <cstring>
#include <string>

namespace tmb {

namespace {

// Places that raise or pass on errors. writeInt32 is compiled into the audio
// folder's files, hence its relative path.
constexpr CErrorLocation kLocWriteInt32{"/libtmb/Sources/Audio/../Core/COutputStream", 85};
constexpr CErrorLocation kLocWriteStringTooLong{"/libtmb/Sources/Core/COutputStream", 131};
constexpr CErrorLocation kLocWriteStringEncode{"/libtmb/Sources/Core/COutputStream", 137};
constexpr CErrorLocation kLocWriteStringLength{"/libtmb/Sources/Core/COutputStream", 141};
constexpr CErrorLocation kLocWriteStringText{"/libtmb/Sources/Core/COutputStream", 144};
constexpr CErrorLocation kLocWriteText{"/libtmb/Sources/Core/COutputStream", 162};
constexpr CErrorLocation kLocWriteDataId{"/libtmb/Sources/Core/COutputStream", 181};
constexpr CErrorLocation kLocWriteDataSize{"/libtmb/Sources/Core/COutputStream", 186};
constexpr CErrorLocation kLocWriteDataSizeCopy{"/libtmb/Sources/Core/COutputStream", 188};
constexpr CErrorLocation kLocWriteDataCheck{"/libtmb/Sources/Core/COutputStream", 190};
constexpr CErrorLocation kLocWriteDataOpen{"/libtmb/Sources/Core/COutputStream", 195};
constexpr CErrorLocation kLocWriteDataWrite{"/libtmb/Sources/Core/COutputStream", 197};
constexpr CErrorLocation kLocWriteDataClose{"/libtmb/Sources/Core/COutputStream", 199};

const char* const kMsgStringTooLong =
    "@tmbstr_COutputStream_writeString_StringDataTooLong String length %1 too long in writeString().";

constexpr int32_t kStageBytes = 128;

// The number of UTF-8 bytes the characters up to the end or the first NUL
// encode to.
int64_t utf8Length(const CString& text)
{
    int64_t total = 0;
    uint8_t bytes[4];
    for (int32_t i = 0; i < text.getLength() && text.charAt(i) != 0;)
        total += encodeUtf8Char(text, i, bytes);
    return total;
}

// Encodes the characters as UTF-8 (encodeUtf8Char) through a 128-byte
// staging buffer handed to flush(bytes, count) whenever it cannot take the
// next character (up to 4 bytes), and at the end. Encoding stops at the end or the first
// NUL; with the terminator flag that NUL is written as one 0 byte.
template <typename Flush>
CError* encodeUtf8(const CString& text, bool terminator, Flush flush)
{
    uint8_t stage[kStageBytes];
    int32_t used = 0;
    const int32_t length = text.getLength();
    for (int32_t i = 0;;) {
        const uint32_t c = i < length ? text.charAt(i) : 0;
        if (c < 0x80) {
            if (c == 0 && !terminator)
                break;
            if (used == kStageBytes) {
                if (CError* error = flush(stage, used))
                    return error;
                used = 0;
            }
            stage[used++] = (uint8_t)c;
            if (c == 0)
                break;
            ++i;
            continue;
        }
        if (kStageBytes - used < 4) {
            if (CError* error = flush(stage, used))
                return error;
            used = 0;
        }
        used += encodeUtf8Char(text, i, stage + used);
    }
    if (used > 0)
        return flush(stage, used);
    return nullptr;
}

} // namespace

int64_t streamStringSize(const CString& text)
{
    return 4 + utf8Length(text);
}

void encodeStreamString(const CString& text, uint8_t* out)
{
    const uint32_t v = (uint32_t)utf8Length(text);
    for (int i = 0; i < 4; ++i)
        out[i] = (uint8_t)(v >> (8 * i) & 0xFF);
    uint8_t* at = out + 4;
    encodeUtf8(text, false, [&at](const uint8_t* stage, int32_t count) -> CError* {
        std::memcpy(at, stage, (size_t)count);
        at += count;
        return nullptr;
    });
}

CError* COutputStream::writeInt32(int32_t value)
{
    uint32_t v = (uint32_t)value;
    uint8_t b[4] = {(uint8_t)(v & 0xFF), (uint8_t)(v >> 8 & 0xFF), (uint8_t)(v >> 16 & 0xFF),
                    (uint8_t)(v >> 24 & 0xFF)};
    return passError(write(b, 4), kLocWriteInt32);
}

CError* COutputStream::writeString(const CString& text)
{
    // A reader refuses longer texts: fail now, writing nothing, rather than
    // store a record that can never be read back.
    int64_t bytes = utf8Length(text);
    if (bytes > CInputStream::kMaxStringBytes)
        return makeError(nullptr, kLocWriteStringTooLong, emptyString, kMsgStringTooLong,
                         CString(std::to_string(bytes).c_str()));

    CMemoryWriteBuffer buffer(CMemoryWriteBuffer::kDefaultChunkSize);
    CError* error = encodeUtf8(text, false, [&buffer](const uint8_t* stage, int32_t count) {
        return buffer.write(stage, count);
    });
    if (error)
        return passError(error, kLocWriteStringEncode);
    uint64_t size = 0;
    buffer.getSize(size);
    if ((error = writeInt32((int32_t)size)) != nullptr)
        return passError(error, kLocWriteStringLength);
    return passError(buffer.writeTo(*this), kLocWriteStringText);
}

CError* COutputStream::writeText(const CString& text, bool terminator)
{
    CError* error = encodeUtf8(text, terminator, [this](const uint8_t* stage, int32_t count) {
        return write(stage, count);
    });
    return passError(error, kLocWriteText);
}

CError* COutputStream::writeCompressedData(const CByteBlock& block, int32_t id)
{
    if (CError* error = writeInt32(id))
        return passError(error, kLocWriteDataId);

    // The header check is the Adler-32 of the four size bytes alone.
    {
        CMemoryWriteBuffer sizeBuffer(CMemoryWriteBuffer::kDefaultChunkSize);
        if (CError* error = sizeBuffer.writeInt32(block.getSize()))
            return passError(error, kLocWriteDataSize);
        if (CError* error = sizeBuffer.writeTo(*this))
            return passError(error, kLocWriteDataSizeCopy);
        if (CError* error = writeInt32((int32_t)sizeBuffer.getAdler32()))
            return passError(error, kLocWriteDataCheck);
    }

    COutputZipStream zip;
    if (CError* error = zip.open(*this, -1))
        return passError(error, kLocWriteDataOpen);
    if (CError* error = zip.write(block.getData(), block.getSize()))
        return passError(error, kLocWriteDataWrite);
    return passError(zip.close(), kLocWriteDataClose);
}

} // namespace tmb
