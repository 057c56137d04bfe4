#include "Platform/CFPGuard.h"

#include <xmmintrin.h>

namespace tmb {

namespace {

inline uint16_t readX87Control()
{
    uint16_t cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw) : : "memory");
    return cw;
}

inline void writeX87Control(uint16_t cw)
{
    __asm__ volatile("fldcw %0" : : "m"(cw) : "memory");
}

inline uint16_t readX87Status()
{
    uint16_t sw;
    __asm__ volatile("fnstsw %0" : "=m"(sw) : : "memory");
    return sw;
}

inline void clearX87Exceptions()
{
    __asm__ volatile("fnclex" : : : "memory");
}

} // namespace

CFPGuard::CFPGuard()
{
    savedMxcsr = _mm_getcsr();
    savedX87 = readX87Control();
    if ((savedMxcsr & kMxcsrControl) != kMxcsrGuarded || (savedX87 & kX87Control) != kX87Guarded) {
        wasChanged = true;
        _mm_setcsr((savedMxcsr & ~kMxcsrControl) | kMxcsrGuarded);
        writeX87Control((uint16_t)((savedX87 & ~kX87Control) | kX87Guarded));
    }
}

CFPGuard::~CFPGuard()
{
    if (!wasChanged)
        return;
    // Only the managed bits go back; the exception flags raised meanwhile stay.
    _mm_setcsr((_mm_getcsr() & ~kMxcsrControl) | (savedMxcsr & kMxcsrControl));
    // An x87 exception flag raised while masked would fault at the caller's
    // next x87 instruction once its exception is unmasked again: clear the
    // flags when any of them is about to become unmasked.
    if (readX87Status() & ~savedX87 & 0x3F)
        clearX87Exceptions();
    uint16_t cw = readX87Control();
    writeX87Control((uint16_t)((cw & ~kX87Control) | (savedX87 & kX87Control)));
}

} // namespace tmb
