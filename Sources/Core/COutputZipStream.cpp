/*
 * Compresses bytes with zlib's deflate and passes the result on to another output stream. Opening
 * ties a deflater to the target, writing feeds it, and closing finishes the compressed data, which
 * is incomplete until then. One fixed buffer collects the output between calls, and the z_stream's
 * avail_out tells how much of it is free. The target is only borrowed and must live until the
 * stream is closed.
 */
#include "Core/COutputZipStream.h"

#include <cstring>

namespace tmb {

namespace {

// Places that raise or pass on errors.
constexpr CErrorLocation kLocOpenClose{"/libtmb/Sources/Core/COutputZipStream", 40};
constexpr CErrorLocation kLocOpenNoBuffer{"/libtmb/Sources/Core/COutputZipStream", 44};
constexpr CErrorLocation kLocOpenDeflateInit{"/libtmb/Sources/Core/COutputZipStream", 54};
constexpr CErrorLocation kLocWriteNoStream{"/libtmb/Sources/Core/COutputZipStream", 67};
constexpr CErrorLocation kLocWriteInvalidCount{"/libtmb/Sources/Core/COutputZipStream", 70};
constexpr CErrorLocation kLocWriteNotStarted{"/libtmb/Sources/Core/COutputZipStream", 74};
constexpr CErrorLocation kLocWriteDeflate{"/libtmb/Sources/Core/COutputZipStream", 86};
constexpr CErrorLocation kLocWriteTarget{"/libtmb/Sources/Core/COutputZipStream", 91};
constexpr CErrorLocation kLocCloseDeflate{"/libtmb/Sources/Core/COutputZipStream", 117};
constexpr CErrorLocation kLocCloseTargetFull{"/libtmb/Sources/Core/COutputZipStream", 122};
constexpr CErrorLocation kLocCloseTargetRest{"/libtmb/Sources/Core/COutputZipStream", 132};
constexpr CErrorLocation kLocCloseDeflateEnd{"/libtmb/Sources/Core/COutputZipStream", 140};

const char* const kMsgNoBuffer =
    "@tmbstr_COutputZipStream_open_NoBuffer Not enough memory for the compression buffer.";
const char* const kMsgDeflateInit = "@tmbstr_COutputZipStream_open_deflateInit zlib deflateInit error %1 (%2).";
const char* const kMsgNoStream = "@tmbstr_COutputZipStream_write_NoStream Output stream not specified.";
const char* const kMsgInvalidCount =
    "@tmbstr_COutputZipStream_write_InvalidCount Invalid byte count %1 when writing a zip stream.";
const char* const kMsgWriteDeflate = "@tmbstr_COutputZipStream_write_deflate zlib deflate error %1 (%2).";
const char* const kMsgCloseDeflate = "@tmbstr_COutputZipStream_close_deflate zlib deflate error %1 (%2).";
const char* const kMsgDeflateEnd = "@tmbstr_COutputZipStream_close_deflateEnd zlib deflateEnd error %1 (%2).";

// zlib leaves msg null when it has no text for an error.
CString zlibMessage(const z_stream& stream)
{
    return CString(stream.msg ? stream.msg : "");
}

} // namespace

COutputZipStream::COutputZipStream()
{
    std::memset(&zstream, 0, sizeof(zstream));
    // Without the buffer the stream cannot be opened; open reports it.
    buffer.allocate(kBufferSize);
}

// Closing here may still write to the target, so the target must outlive an open stream. A
// destructor cannot return the error, so it is logged; call close directly to learn of a failure.
COutputZipStream::~COutputZipStream()
{
    if (CError* error = close()) {
        logError(error);
        error->destroyAndDelete();
    }
}

// A stream that is still open is finished on its old target first; if that fails, the new target
// is not taken. The level goes straight to zlib, where -1 selects the default.
CError* COutputZipStream::open(COutputStream& newTarget, int32_t level)
{
    if (target) {
        if (CError* error = close())
            return passError(error, kLocOpenClose);
    }
    if (buffer.getSize() != kBufferSize)
        return makeError(nullptr, kLocOpenNoBuffer, emptyString, kMsgNoBuffer);

    // Set before deflateInit, so a failed start leaves a target without a deflater. In that state
    // write reports Z_STREAM_ERROR and close merely forgets the target.
    target = &newTarget;
    std::memset(&zstream, 0, sizeof(zstream));
    // deflateInit reads the allocator fields, so they must be set before it is called.
    zstream.zalloc = zlibAlloc;
    zstream.zfree = zlibFree;
    zstream.opaque = nullptr;

    int result = deflateInit(&zstream, level);
    if (result != Z_OK)
        return makeError(nullptr, kLocOpenDeflateInit, emptyString, kMsgDeflateInit, CString::fromInt(result),
                         zlibMessage(zstream));
    deflateStarted = true;
    zstream.next_in = nullptr;
    zstream.avail_in = 0;
    zstream.next_out = buffer.getData();
    zstream.avail_out = kBufferSize;
    return nullptr;
}

CError* COutputZipStream::write(const void* source, int32_t count)
{
    if (!target)
        return makeError(nullptr, kLocWriteNoStream, emptyString, kMsgNoStream);
    if (count < 0)
        return makeError(nullptr, kLocWriteInvalidCount, emptyString, kMsgInvalidCount, CString::fromInt(count));
    if (!deflateStarted) // open failed half-way: there is no deflater to feed
        return makeError(nullptr, kLocWriteNotStarted, emptyString, kMsgWriteDeflate,
                         CString::fromInt(Z_STREAM_ERROR), emptyString);

    zstream.next_in = (Bytef*)source;
    zstream.avail_in = (uInt)count;
    CError* error = nullptr;
    for (;;) {
        // Having used up the input is not enough: when the buffer came back full, deflate may
        // still hold output, so another round with an emptied buffer follows. A count of 0 with
        // room left ends here at once.
        if (zstream.avail_in == 0 && zstream.avail_out > 0)
            break;
        // The buffer is reset here and not right after the target's write, so that a failed write
        // leaves avail_out at 0, the state that close checks for.
        if (zstream.avail_out == 0) {
            zstream.next_out = buffer.getData();
            zstream.avail_out = kBufferSize;
        }
        int result = deflate(&zstream, Z_NO_FLUSH);
        if (result != Z_OK) {
            error = makeError(nullptr, kLocWriteDeflate, emptyString, kMsgWriteDeflate, CString::fromInt(result),
                              zlibMessage(zstream));
            break;
        }
        // Compressed bytes leave only as whole buffers until close.
        if (zstream.avail_out == 0) {
            if (CError* targetError = target->write(buffer.getData(), kBufferSize)) {
                error = passError(targetError, kLocWriteTarget);
                break;
            }
        }
    }
    // Keep no pointer into the caller's memory.
    zstream.next_in = nullptr;
    zstream.avail_in = 0;
    return error;
}

CError* COutputZipStream::close()
{
    if (!target)
        return nullptr;
    COutputStream* out = target;
    // Cleared before anything can fail, so a second close, such as the destructor's, does nothing
    // and the same error is not reported twice.
    target = nullptr;
    if (!deflateStarted)
        return nullptr;

    CError* error = nullptr;
    zstream.next_in = nullptr;
    zstream.avail_in = 0;
    if (zstream.avail_out == 0) { // a full buffer was handed on (or lost) by a failed write
        zstream.next_out = buffer.getData();
        zstream.avail_out = kBufferSize;
    }
    // Z_FINISH is repeated until zlib reports Z_STREAM_END; Z_OK means that it needs more room.
    // Starting from an empty buffer, output of two and a half buffers gives two full writes in
    // this loop and leaves the half for the code after it.
    for (;;) {
        int result = deflate(&zstream, Z_FINISH);
        if (result == Z_STREAM_END)
            break;
        if (result != Z_OK) {
            error = makeError(nullptr, kLocCloseDeflate, emptyString, kMsgCloseDeflate, CString::fromInt(result),
                              zlibMessage(zstream));
            break;
        }
        if (zstream.avail_out == 0) {
            if (CError* targetError = out->write(buffer.getData(), kBufferSize)) {
                error = passError(targetError, kLocCloseTargetFull);
                break;
            }
            zstream.next_out = buffer.getData();
            zstream.avail_out = kBufferSize;
        }
    }
    if (!error) {
        // If the data ends exactly at the end of the buffer, avail_out is 0 and filled equals
        // kBufferSize: the loop stopped before its own write, so the whole buffer goes out here.
        int32_t filled = kBufferSize - (int32_t)zstream.avail_out;
        if (filled > 0) {
            if (CError* targetError = out->write(buffer.getData(), filled))
                error = passError(targetError, kLocCloseTargetRest);
        }
    }

    // zlib's memory is released on every path, also after a failure above.
    deflateStarted = false;
    int result = deflateEnd(&zstream);
    // An earlier error takes precedence, because deflateEnd also reports an error when it frees a
    // stream that was not finished.
    if (!error && result != Z_OK)
        error = makeError(nullptr, kLocCloseDeflateEnd, emptyString, kMsgDeflateEnd, CString::fromInt(result),
                          zlibMessage(zstream));
    return error;
}

} // namespace tmb
