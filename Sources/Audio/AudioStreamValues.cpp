/*
 * Moves float64 values between memory and the streams by way of a 64-bit integer, so shifts set
 * the byte order and not the machine. The bits are copied with memcpy, which breaks no aliasing
 * rule.
 */
#include "Audio/AudioStreamValues.h"

#include <cstdint>
#include <cstring>

namespace tmb {

namespace {
constexpr CErrorLocation kLocReadFloat64{"/libtmb/Sources/Audio/../Core/CInputStream", 225};
constexpr CErrorLocation kLocWriteFloat64{"/libtmb/Sources/Audio/../Core/COutputStream", 234};
} // namespace

double decodeFloat64(const uint8_t* bytes)
{
    uint64_t bits = 0;
    // Byte 7 is the most significant and goes in first: 00 00 00 00 00 00 F0 3F builds
    // 0x3FF0000000000000, which is 1.0.
    for (int i = 7; i >= 0; --i)
        bits = bits << 8 | bytes[i];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

CError* readFloat64(CInputStream& stream, double& out)
{
    uint8_t bytes[8];
    if (CError* error = stream.read(bytes, 8))
        return passError(error, kLocReadFloat64);
    out = decodeFloat64(bytes);
    return nullptr;
}

// Through a small staging buffer, little-endian.
CError* writeFloat64Block(COutputStream& stream, const double* values, int64_t count)
{
    uint8_t stage[512 * 8];
    int64_t done = 0;
    while (done < count) {
        // A count of 1000 goes out as 4096 and then 3904 bytes; a count of zero or less writes
        // nothing.
        int64_t n = count - done < 512 ? count - done : 512;
        for (int64_t i = 0; i < n; ++i) {
            uint64_t bits;
            std::memcpy(&bits, &values[done + i], sizeof bits);
            for (int b = 0; b < 8; ++b)
                stage[i * 8 + b] = (uint8_t)(bits >> (8 * b));
        }
        if (CError* error = stream.write(stage, (int32_t)(n * 8)))
            return error;
        done += n;
    }
    return nullptr;
}

CError* writeFloat64(COutputStream& stream, double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = (uint8_t)(bits >> (8 * i));
    return passError(stream.write(bytes, 8), kLocWriteFloat64);
}

} // namespace tmb
