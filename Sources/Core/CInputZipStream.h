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
    // Inflates on to the end of the compressed data, dropping what it still
    // holds, and fails unless the data ends there with its checksum intact:
    // without this, damage after the last byte read goes unnoticed.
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
