#pragma once

#include <cstdint>

namespace tmb {

// 64 bits from the system's random source (getrandom), for ids that must
// differ between processes and runs. Where the source fails, bits mixed from
// the clock, the process and a counter.
uint64_t randomBits64();

} // namespace tmb
