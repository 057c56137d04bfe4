#include "Platform/CFPGuard.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

using namespace tmb;

namespace {

uint16_t x87Control()
{
    uint16_t cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw) : : "memory");
    return cw;
}

void setX87Control(uint16_t cw)
{
    __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(cw) : "memory");
}

uint16_t x87Status()
{
    uint16_t sw;
    __asm__ volatile("fnstsw %0" : "=m"(sw) : : "memory");
    return sw;
}

constexpr uint32_t kFlushToZero = 0x8000;
constexpr uint32_t kDenormalsAreZero = 0x0040;
constexpr uint32_t kMxcsrFlags = 0x003F;

// Saves the thread's floating-point state and puts it back after each test.
class CFPGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mxcsr = _mm_getcsr();
        x87 = x87Control();
    }
    void TearDown() override
    {
        _mm_setcsr(mxcsr & ~kMxcsrFlags);
        setX87Control(x87);
    }
    void setState(uint32_t newMxcsr, uint16_t newX87)
    {
        _mm_setcsr(newMxcsr);
        setX87Control(newX87);
    }

private:
    uint32_t mxcsr = 0;
    uint16_t x87 = 0;
};

struct StateCase {
    const char* name;
    uint32_t mxcsr;
    uint16_t x87;
    bool changes;
};

} // namespace

TEST_F(CFPGuardTest, GuardsMasksAndRoundingOnly)
{
    const StateCase cases[] = {
        // Already right: left untouched, whatever the other bits say.
        {"default", 0x1F80, 0x037F, false},
        {"flush-to-zero, 53-bit x87", 0x1F80 | kFlushToZero | kDenormalsAreZero, 0x027F, false},
        // Wrong: masks and rounding set, everything else kept.
        {"SSE divide-by-zero unmasked", 0x1F80 & ~0x0200u, 0x037F, true},
        {"SSE rounding down, flush-to-zero", 0x1F80 | 0x2000 | kFlushToZero, 0x037F, true},
        {"SSE all unmasked, toward zero", 0x6000, 0x037F, true},
        {"x87 rounding up, 53-bit", 0x1F80, 0x0A7F, true},
        {"x87 invalid unmasked", 0x1F80, 0x037E, true},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        setState(c.mxcsr, c.x87);
        {
            CFPGuard guard;
            EXPECT_EQ(guard.changed(), c.changes);
            const uint32_t mx = _mm_getcsr();
            const uint16_t cw = x87Control();
            EXPECT_EQ(mx & 0x7F80, 0x1F80u);
            EXPECT_EQ(mx & ~0x7F80u, c.mxcsr & ~0x7F80u);
            EXPECT_EQ(cw & 0x0C3F, 0x003F);
            EXPECT_EQ(cw & ~0x0C3F, c.x87 & ~0x0C3F);
            if (!c.changes) {
                EXPECT_EQ(mx, c.mxcsr);
                EXPECT_EQ(cw, c.x87);
            }
            // Arithmetic that would trap under the caller's state runs quietly.
            volatile double zero = 0.0;
            volatile double quotient = 1.0 / zero;
            (void)quotient;
        }
        EXPECT_EQ(_mm_getcsr() & ~kMxcsrFlags, c.mxcsr);
        EXPECT_EQ(x87Control(), c.x87);
        setState(0x1F80, 0x037F);
    }
}

TEST_F(CFPGuardTest, RestoresWhenLeftByAnException)
{
    const uint32_t callers = 0x1F80 & ~0x0400u; // overflow unmasked
    setState(callers | 0x4000, 0x0F7F);         // rounding up, x87 toward zero
    try {
        CFPGuard guard;
        EXPECT_TRUE(guard.changed());
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(_mm_getcsr() & ~kMxcsrFlags, callers | 0x4000);
    EXPECT_EQ(x87Control(), 0x0F7F);
}

// An x87 exception raised while masked inside the guard must not be left
// pending for a caller that has it unmasked: its next x87 instruction would
// fault.
TEST_F(CFPGuardTest, LeavesNoPendingX87Exception)
{
    setState(0x1F80, 0x037B); // x87 divide-by-zero unmasked
    {
        CFPGuard guard;
        EXPECT_TRUE(guard.changed());
        volatile long double zero = 0.0L;
        volatile long double quotient = 1.0L / zero;
        (void)quotient;
        EXPECT_NE(x87Status() & 0x04, 0);
    }
    EXPECT_EQ(x87Control(), 0x037B);
    EXPECT_EQ(x87Status() & ~x87Control() & 0x3F, 0);
}
