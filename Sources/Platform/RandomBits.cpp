/*
 * Takes 64 bits from the kernel without blocking, else hashes clock, process id and a counter.
 */
#include "Platform/RandomBits.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <sys/random.h>
#include <unistd.h>

namespace tmb {

// Every step is reversible, so different inputs never collide; 0 maps to 0.
uint64_t mixBits64(uint64_t x)
{
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

uint64_t randomBits64()
{
    uint64_t bits = 0;
    ssize_t got = -1;
    do
        got = ::getrandom(&bits, sizeof bits, GRND_NONBLOCK);
    while (got < 0 && errno == EINTR);
    if (got == (ssize_t)sizeof bits)
        return bits;
    // Atomic, so concurrent calls reading the same clock value still mix different counts and get
    // different results.
    static std::atomic<uint64_t> counter{0};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return mixBits64(((uint64_t)now.tv_sec << 32) ^ (uint64_t)now.tv_nsec ^ ((uint64_t)::getpid() << 16) ^
                     mixBits64(counter.fetch_add(1) + 0x9e3779b97f4a7c15ull));
}

} // namespace tmb
