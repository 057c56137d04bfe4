#pragma once

#include "Core/CError.h"

#include <cstdint>

namespace tmb {

class CByteBlock;

// Byte output stream. Every operation returns an error, none on success.
class COutputStream : public CCheckedObject {
public:
    virtual ~COutputStream() = default;
    virtual CError* write(const void* source, int32_t count) = 0;

    // 4 bytes, little-endian two's complement, in one write.
    CError* writeInt32(int32_t value);
    // 8 bytes, little-endian IEEE binary64, in one write.
    CError* writeDouble(double value);
    // One byte block: int32 count, then the bytes.
    CError* writeBlock(const void* bytes, int32_t count);
    // One stream string record. Fails, writing nothing, when the UTF-8 form is
    // longer than a reader accepts.
    CError* writeString(const CString& text);
    // The characters as UTF-8 with no length; with the flag a 0 byte follows.
    CError* writeText(const CString& text, bool terminator);
    // The block as one compressed section with the id.
    CError* writeCompressedData(const CByteBlock& block, int32_t id);
};

class CPosOutputStream : public COutputStream {
public:
    virtual CError* getPosition(uint64_t& position) = 0;
    virtual CError* setPosition(uint64_t position) = 0;
    virtual CError* getSize(uint64_t& size) = 0;
};

// A stream string (int32 byte count, then the UTF-8 bytes) written into
// memory without a buffer of its own: its size in bytes, and the bytes
// written to out (streamStringSize bytes). Same bytes as writeString.
int64_t streamStringSize(const CString& text);
void encodeStreamString(const CString& text, uint8_t* out);

} // namespace tmb
