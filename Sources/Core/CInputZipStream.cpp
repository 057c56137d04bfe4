/*
 * Adapts zlib's inflate to the input stream interface. The source fills a fixed input buffer,
 * inflate consumes it, and the output goes straight into the caller's memory. The members source
 * and inflateStarted are separate because open can fail between setting the one and the other;
 * read, readToEnd and close test both. A caller that needs the checksum verified calls readToEnd
 * after its last read, since read stops as soon as it has enough bytes.
 */
#include "Core/CInputZipStream.h"

#include <cstring>

namespace tmb {

namespace {

// Places that raise or pass on errors.
constexpr CErrorLocation kLocOpenClose{"/libtmb/Sources/Core/CInputZipStream", 41};
constexpr CErrorLocation kLocOpenNoBuffer{"/libtmb/Sources/Core/CInputZipStream", 45};
constexpr CErrorLocation kLocOpenPrime{"/libtmb/Sources/Core/CInputZipStream", 56};
constexpr CErrorLocation kLocOpenInflateInit{"/libtmb/Sources/Core/CInputZipStream", 62};
constexpr CErrorLocation kLocReadNoStream{"/libtmb/Sources/Core/CInputZipStream", 74};
constexpr CErrorLocation kLocReadInvalidCount{"/libtmb/Sources/Core/CInputZipStream", 77};
constexpr CErrorLocation kLocReadNotStarted{"/libtmb/Sources/Core/CInputZipStream", 82};
constexpr CErrorLocation kLocReadSource{"/libtmb/Sources/Core/CInputZipStream", 91};
constexpr CErrorLocation kLocReadEOF{"/libtmb/Sources/Core/CInputZipStream", 93};
constexpr CErrorLocation kLocReadStreamEnd{"/libtmb/Sources/Core/CInputZipStream", 104};
constexpr CErrorLocation kLocReadInflate{"/libtmb/Sources/Core/CInputZipStream", 106};
constexpr CErrorLocation kLocCloseInflateEnd{"/libtmb/Sources/Core/CInputZipStream", 121};
constexpr CErrorLocation kLocConsume{"/libtmb/Sources/Core/CInputZipStream", 132};
constexpr CErrorLocation kLocEndNoStream{"/libtmb/Sources/Core/CInputZipStream", 140};
constexpr CErrorLocation kLocEndSource{"/libtmb/Sources/Core/CInputZipStream", 152};
constexpr CErrorLocation kLocEndEOF{"/libtmb/Sources/Core/CInputZipStream", 154};
constexpr CErrorLocation kLocEndInflate{"/libtmb/Sources/Core/CInputZipStream", 163};
constexpr CErrorLocation kLocEndTrailing{"/libtmb/Sources/Core/CInputZipStream", 166};

const char* const kMsgNoBuffer =
    "@tmbstr_CInputZipStream_open_NoBuffer Not enough memory for the decompression buffer.";
const char* const kMsgInflateInit = "@tmbstr_CInputZipStream_open_inflateInit zlib inflateInit error %1 (%2).";
const char* const kMsgNoStream = "@tmbstr_CInputZipStream_read_NoStream Input stream not specified.";
const char* const kMsgInvalidCount =
    "@tmbstr_CInputZipStream_read_InvalidCount Invalid byte count %1 when reading a zip stream.";
const char* const kMsgEOF = "@tmbstr_CInputZipStream_read_EOF Premature end of file.";
const char* const kMsgInflate = "@tmbstr_CInputZipStream_read_inflate zlib inflate error %1 (%2).";
const char* const kMsgTrailing =
    "@tmbstr_CInputZipStream_readToEnd_Trailing The compressed data holds more than its declared size.";
const char* const kMsgInflateEnd = "@tmbstr_CInputZipStream_close_inflateEnd zlib inflateEnd error %1 (%2).";
const char* const kMsgConsume =
    "@tmbstr_CInputZipStream_consume_Unsupported Consuming is not supported in zip streams.";

// zlib leaves msg null for results it has no text for.
CString zlibMessage(const z_stream& stream)
{
    return CString(stream.msg ? stream.msg : "");
}

} // namespace

CInputZipStream::CInputZipStream()
{
    // Gives the plain C structure a defined state before the first open.
    std::memset(&zstream, 0, sizeof(zstream));
    // Without the buffer the stream cannot be opened; open reports it.
    buffer.allocate(kBufferSize);
}

CInputZipStream::~CInputZipStream()
{
    // A destructor cannot return the error, so it is logged and then released here.
    if (CError* error = close()) {
        logError(error);
        error->destroyAndDelete();
    }
}

// Overwrites the whole buffer, so it may run only when no unread input is left. The count goes in
// as the request and comes back as the answer; 0 leaves avail_in at 0, which needInput reports as
// the premature end.
CError* CInputZipStream::refill()
{
    int32_t received = kBufferSize;
    if (CError* error = source->readStreamed(buffer.getData(), received))
        return error;
    // A count the buffer cannot hold is treated as no input, so inflate is not pointed at bytes
    // outside it.
    if (received < 0 || received > kBufferSize)
        received = 0;
    zstream.next_in = buffer.getData();
    zstream.avail_in = (uInt)received;
    return nullptr;
}

// Runs before each inflate call, so that inflate has at least one byte to work on. The two places
// let the log tell a failing source from one that simply ran out.
CError* CInputZipStream::needInput(const CErrorLocation& sourceLocation, const CErrorLocation& endLocation)
{
    if (zstream.avail_in > 0)
        return nullptr;
    if (CError* error = refill())
        return passError(error, sourceLocation);
    if (zstream.avail_in == 0)
        return makeError(nullptr, endLocation, emptyString, kMsgEOF);
    return nullptr;
}

CError* CInputZipStream::open(CInputStream& newSource)
{
    if (source) {
        if (CError* error = close())
            return passError(error, kLocOpenClose);
    }
    // Catches the allocation the constructor could not report.
    if (buffer.getSize() != kBufferSize)
        return makeError(nullptr, kLocOpenNoBuffer, emptyString, kMsgNoBuffer);

    // Set before priming because refill reads through it. If a later step fails it stays set while
    // inflateStarted is false: isOpen is then true, read reports an error, and close merely drops
    // the source.
    source = &newSource;
    // Has to come before refill, which stores next_in and avail_in in this structure.
    std::memset(&zstream, 0, sizeof(zstream));
    // zlib takes its allocator from these fields during inflateInit, so they must be in place by
    // then.
    zstream.zalloc = zlibAlloc;
    zstream.zfree = zlibFree;
    zstream.opaque = nullptr;

    // Prime the input; an empty source is fine until something is read.
    if (CError* error = refill())
        return passError(error, kLocOpenPrime);

    int result = inflateInit(&zstream);
    if (result != Z_OK)
        return makeError(nullptr, kLocOpenInflateInit, emptyString, kMsgInflateInit, CString::fromInt(result),
                         zlibMessage(zstream));
    inflateStarted = true;
    // Left over from an earlier stream, a true value would make readToEnd succeed without looking
    // at the new data.
    streamEnded = false;
    return nullptr;
}

// One request may need many inflate calls, and one buffer of input may serve many requests: input
// left over stays in zstream for the next call. On failure the destination may already be partly
// filled.
CError* CInputZipStream::read(void* destination, int32_t count)
{
    if (!source)
        return makeError(nullptr, kLocReadNoStream, emptyString, kMsgNoStream);
    if (count < 0)
        return makeError(nullptr, kLocReadInvalidCount, emptyString, kMsgInvalidCount, CString::fromInt(count));
    if (count == 0)
        return nullptr;
    if (!inflateStarted) // open failed half-way: there is no inflater to ask
        return makeError(nullptr, kLocReadNotStarted, emptyString, kMsgInflate, CString::fromInt(Z_STREAM_ERROR),
                         emptyString);

    zstream.next_out = (Bytef*)destination;
    zstream.avail_out = (uInt)count;
    CError* error = nullptr;
    // inflate moves next_out on and lowers avail_out itself. Z_OK with room left means it wants
    // more input, so the loop goes back to needInput.
    while (zstream.avail_out > 0) {
        if ((error = needInput(kLocReadSource, kLocReadEOF)) != nullptr)
            break;
        int result = inflate(&zstream, Z_SYNC_FLUSH);
        if (result == Z_OK)
            continue;
        if (result == Z_STREAM_END) {
            // Remembered so that readToEnd does not ask the source for more input after the end
            // has been seen.
            streamEnded = true;
            // The compressed data has ended: fine only when nothing more is wanted.
            if (zstream.avail_out > 0)
                error = makeError(nullptr, kLocReadStreamEnd, emptyString, kMsgEOF);
            break;
        }
        error = makeError(nullptr, kLocReadInflate, emptyString, kMsgInflate, CString::fromInt(result),
                          zlibMessage(zstream));
        break;
    }
    // Keep no pointer into the caller's memory.
    zstream.next_out = nullptr;
    zstream.avail_out = 0;
    return error;
}

// read can return with its output full while the trailing checksum is still unprocessed, for
// instance after exactly the declared number of bytes. This drives inflate on until it reports the
// end, and returns at once if read has already seen it.
CError* CInputZipStream::readToEnd()
{
    if (!source || !inflateStarted)
        return makeError(nullptr, kLocEndNoStream, emptyString, kMsgNoStream);
    // Room for one byte only: past the bytes read, the data may hold nothing
    // but the end of its blocks and the checksum, so the first byte it would
    // still give is damage, refused before anything more is inflated.
    uint8_t extra = 0;
    CError* error = nullptr;
    while (!streamEnded) {
        if ((error = needInput(kLocEndSource, kLocEndEOF)) != nullptr)
            break;
        // Set here because read clears both fields when it finishes.
        zstream.next_out = &extra;
        zstream.avail_out = 1;
        int result = inflate(&zstream, Z_SYNC_FLUSH);
        // Tested before the result, because the extra byte can arrive in the same call that
        // reports Z_STREAM_END.
        if (zstream.avail_out == 0) {
            error = makeError(nullptr, kLocEndTrailing, emptyString, kMsgTrailing);
            break;
        }
        if (result == Z_STREAM_END) {
            streamEnded = true;
        } else if (result != Z_OK) {
            // A damaged trailer shows here as a data error (incorrect data check).
            error = makeError(nullptr, kLocEndInflate, emptyString, kMsgInflate, CString::fromInt(result),
                              zlibMessage(zstream));
            break;
        }
    }
    // extra is a local variable, so its address must not stay in zstream.
    zstream.next_out = nullptr;
    zstream.avail_out = 0;
    return error;
}

CError* CInputZipStream::close()
{
    if (!source)
        return nullptr;
    // Both flags are cleared before their step can fail, so the stream counts as closed even after
    // an error, and the close in the destructor does not call inflateEnd a second time.
    source = nullptr;
    if (!inflateStarted)
        return nullptr;
    inflateStarted = false;
    int result = inflateEnd(&zstream);
    if (result != Z_OK)
        return makeError(nullptr, kLocCloseInflateEnd, emptyString, kMsgInflateEnd, CString::fromInt(result),
                         zlibMessage(zstream));
    return nullptr;
}

// Consumes nothing and leaves the stream state unchanged; a caller that wants to pass over bytes
// has to read them.
CError* CInputZipStream::consume(int32_t)
{
    return makeError(nullptr, kLocConsume, emptyString, kMsgConsume);
}

} // namespace tmb
