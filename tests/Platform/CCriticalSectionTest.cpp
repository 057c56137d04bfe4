/*
 * Checks that the section lets its owner in again, counts the entries and keeps other threads out
 * until the last one is left.
 */
#include "Platform/CCriticalSection.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tmb;

namespace {
// The owner would simply re-enter, so it takes another thread to tell whether the section is held.
bool tryFromOtherThread(CCriticalSection& cs)
{
    bool entered = false;
    std::thread([&] {
        entered = cs.tryEnter();
        if (entered)
            cs.leave();
    }).join();
    return entered;
}
} // namespace

TEST(CCriticalSection, ReentryAndTryEnterFromAnotherThread)
{
    CCriticalSection cs;
    EXPECT_TRUE(tryFromOtherThread(cs));
    cs.enter();
    EXPECT_TRUE(cs.tryEnter()); // the owner enters again, without waiting
    {
        // Third entry: held three times here, twice after this block, once after the first leave.
        CCriticalSectionLock again(cs);
        EXPECT_FALSE(tryFromOtherThread(cs));
    }
    cs.leave();
    EXPECT_FALSE(tryFromOtherThread(cs)); // still held once
    cs.leave();
    EXPECT_TRUE(tryFromOtherThread(cs));
}

TEST(CCriticalSection, SerialisesThreads)
{
    CCriticalSection cs;
    long counter = 0;
    std::thread threads[4];
    for (std::thread& t : threads)
        t = std::thread([&] {
            for (int i = 0; i < 20000; ++i) {
                CCriticalSectionLock hold(cs);
                CCriticalSectionLock nested(cs);
                ++counter;
            }
        });
    for (std::thread& t : threads)
        t.join();
    // 4 threads times 20000; a lost increment would give less.
    EXPECT_EQ(counter, 80000);
}
