#include "Core/CByteBlock.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"

#include <cstring>

namespace tmb {

namespace {

// The block readers are compiled for the graphic data sets, hence the path
// relative to their folder.
constexpr CErrorLocation kLocBufferCount{"/libtmb/Sources/Other/../Core/CInputStream", 183};
constexpr CErrorLocation kLocBufferSize{"/libtmb/Sources/Other/../Core/CInputStream", 186};
constexpr CErrorLocation kLocBufferRead{"/libtmb/Sources/Other/../Core/CInputStream", 196};
constexpr CErrorLocation kLocSkipCount{"/libtmb/Sources/Other/../Core/CInputStream", 207};
constexpr CErrorLocation kLocSkipSize{"/libtmb/Sources/Other/../Core/CInputStream", 209};
constexpr CErrorLocation kLocSkipConsume{"/libtmb/Sources/Other/../Core/CInputStream", 211};
constexpr CErrorLocation kLocReadDouble{"/libtmb/Sources/Other/../Core/CInputStream", 131};
constexpr CErrorLocation kLocWriteDouble{"/libtmb/Sources/Other/../Core/COutputStream", 61};
constexpr CErrorLocation kLocWriteBlockCount{"/libtmb/Sources/Other/../Core/COutputStream", 70};
constexpr CErrorLocation kLocWriteBlockBytes{"/libtmb/Sources/Other/../Core/COutputStream", 72};

const char* const kMsgInvalidBlockSize =
    "@tmbstr_CInputStream_readBuffer_InvalidSize Invalid block size %1 (%2 bytes left).";

// Streams that cannot tell their size are read in pieces of at most this
// many bytes, so that a damaged count allocates no more than the data holds.
constexpr int32_t kPieceBytes = 1 << 20;

} // namespace

CError* CInputStream::readDouble(double& out)
{
    uint8_t b[8];
    if (CError* error = read(b, 8))
        return passError(error, kLocReadDouble);
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = bits << 8 | b[i];
    std::memcpy(&out, &bits, 8);
    return nullptr;
}

CError* COutputStream::writeDouble(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    uint8_t b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = (uint8_t)(bits >> (8 * i));
    return passError(write(b, 8), kLocWriteDouble);
}

CError* COutputStream::writeBlock(const void* bytes, int32_t count)
{
    if (CError* error = writeInt32(count))
        return passError(error, kLocWriteBlockCount);
    if (count <= 0)
        return nullptr;
    return passError(write(bytes, count), kLocWriteBlockBytes);
}

CError* CInputStream::readBuffer(CByteBlock& buffer)
{
    buffer.clear();
    int32_t count = 0;
    if (CError* error = readInt32(count))
        return passError(error, kLocBufferCount);
    int64_t left = remainingBytes(*this);
    if (count < 0 || (left >= 0 && count > left))
        return makeError(nullptr, kLocBufferSize, emptyString, kMsgInvalidBlockSize, CString::fromInt(count),
                         CString::fromInt((int32_t)(left > INT32_MAX ? INT32_MAX : left)));
    if (left >= 0 || count <= kPieceBytes) {
        buffer.allocate(count);
        if (CError* error = read(buffer.getData(), count)) {
            buffer.clear();
            return passError(error, kLocBufferRead);
        }
        return nullptr;
    }
    // Unknown size: grow with the data actually read.
    uint8_t* data = nullptr;
    int32_t have = 0;
    while (have < count) {
        int32_t piece = count - have < kPieceBytes ? count - have : kPieceBytes;
        data = (uint8_t*)reallocMemory(data, (uint64_t)have + (uint64_t)piece);
        if (CError* error = read(data + have, piece)) {
            freeMemory(data);
            return passError(error, kLocBufferRead);
        }
        have += piece;
    }
    buffer.adopt(data, count);
    return nullptr;
}

CError* CInputStream::skipBlock()
{
    int32_t count = 0;
    if (CError* error = readInt32(count))
        return passError(error, kLocSkipCount);
    if (count < 0)
        return makeError(nullptr, kLocSkipSize, emptyString, kMsgInvalidBlockSize, CString::fromInt(count),
                         CString::fromInt(-1));
    return passError(consume(count), kLocSkipConsume);
}

} // namespace tmb
