#pragma once

#include "Core/CByteBlock.h"
#include "Core/COutputStream.h"

#include <zlib.h>

namespace tmb {

// Deflates written bytes into a zlib stream (RFC 1950) pushed to another
// output stream in writes of 32768 bytes, the rest at close. Order of use:
// construct, open, writes, close, destroy; the target must outlive the use.
class COutputZipStream : public COutputStream {
public:
    static constexpr int32_t kBufferSize = 32768;

    COutputZipStream();
    // Closes the stream; an error of that close is logged and dropped.
    ~COutputZipStream() override;
    COutputZipStream(const COutputZipStream&) = delete;
    COutputZipStream& operator=(const COutputZipStream&) = delete;

    // Starts deflating into the target at a level (-1 for zlib's default,
    // or 0 to 9), closing an open stream first.
    CError* open(COutputStream& target, int32_t level);
    // Finishes the compressed stream and hands the rest to the target;
    // closing a closed stream does nothing.
    CError* close();

    CError* write(const void* source, int32_t count) override;

    bool isOpen() const { return target != nullptr; }

private:
    CByteBlock buffer;
    z_stream zstream;
    COutputStream* target = nullptr;
    bool deflateStarted = false;
};

} // namespace tmb
