#pragma once

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"

namespace tmb {

// float64 fields of the audio records and messages: the 8 bytes of the IEEE
// 754 binary64 value, little-endian. A failure of the stream comes back with
// the decoder's or encoder's own location line added; the target of a read
// is unchanged then.
CError* readFloat64(CInputStream& stream, double& out);
CError* writeFloat64(COutputStream& stream, double value);

// A run of count float64 values written as one block of 8 count bytes (no
// location line of its own).
CError* writeFloat64Block(COutputStream& stream, const double* values, int64_t count);
// The value of 8 little-endian bytes.
double decodeFloat64(const uint8_t* bytes);

} // namespace tmb
