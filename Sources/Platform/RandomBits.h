#pragma once

#include <cstdint>

namespace tmb {

// 64 bits from the system's random source (getrandom), for ids that must
// differ between processes and runs. Where the source fails, bits mixed from
// the clock, the process and a counter.
uint64_t randomBits64();

// The finaliser of splitmix64: every input bit reaches every output bit.
uint64_t mixBits64(uint64_t x);

} // namespace tmb
