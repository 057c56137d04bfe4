#pragma once

#include "Core/CByteBlock.h"
#include "Core/CInputStream.h"

#include <zlib.h>

namespace tmb {

// Inflates a zlib stream (RFC 1950) pulled from another input stream in
// pieces of up to 32768 bytes. Order of use: construct, open, reads, close,
// destroy; the source must outlive the use.
class CInputZipStream : public CInputStream {
public:
    static constexpr int32_t kBufferSize = 32768;

    CInputZipStream();
    // Closes the stream; an error of that close is logged and dropped.
    ~CInputZipStream() override;
    CInputZipStream(const CInputZipStream&) = delete;
    CInputZipStream& operator=(const CInputZipStream&) = delete;

    // Starts inflating from the source (closing an open stream first).
    CError* open(CInputStream& source);
    // Ends inflating; closing a closed stream does nothing.
    CError* close();

    const uint8_t* getDataPointer() override { return nullptr; }
    // Always fails: decompressed data cannot be skipped.
    CError* consume(int32_t count) override;
    // Fills exactly count decompressed bytes, or fails.
    CError* read(void* destination, int32_t count) override;
    // Reads on to the end of the compressed data, which must end there with
    // its checksum intact and without one more byte of output: damage after
    // the last byte read goes unnoticed otherwise, and data that goes on
    // (however far it would inflate) is refused at its first extra byte.
    CError* readToEnd();

    bool isOpen() const { return source != nullptr; }

private:
    CError* refill();
    // With the input used up, refills it; the source's error, or the
    // premature end when the source has no more, at the given places.
    CError* needInput(const CErrorLocation& sourceLocation, const CErrorLocation& endLocation);

    CByteBlock buffer;
    z_stream zstream;
    CInputStream* source = nullptr;
    bool inflateStarted = false;
    // inflate has reported the end of the compressed data, checksum included.
    bool streamEnded = false;
};

} // namespace tmb
