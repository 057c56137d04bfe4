#include "Core/CSmallArray.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tmb;

namespace {

using PtrArray = CSmallArray<void*>;

void* ptr(uintptr_t i)
{
    return reinterpret_cast<void*>(i * 16);
}

struct Record {
    int32_t a = 7;
    int32_t b = -1;
};

// An owned element that counts its live instances.
struct Owned {
    static int live;
    Owned() { ++live; }
    ~Owned() { --live; }
};
int Owned::live = 0;

} // namespace

TEST(CSmallArray, InlineCapacityFillsAtLeast32Bytes)
{
    EXPECT_EQ(sizeof(CSmallArray<void*>) - sizeof(CSmallArray<void*, 1>), 3 * sizeof(void*));
    struct R24 {
        char c[24];
    };
    struct R40 {
        char c[40];
    };
    // N: 4 pointers, 8 ints, 32 bytes, 2 records of 24, 1 record of 40.
    CSmallArray<int32_t> ints;
    for (int i = 0; i < 7; ++i)
        ints.append(i);
    EXPECT_TRUE(ints.isInline());
    ints.append(7);
    EXPECT_TRUE(ints.hasHeapBlock()); // capacity 15 > 8
    CSmallArray<uint8_t> bytes;
    for (int i = 0; i < 31; ++i)
        bytes.append((uint8_t)i);
    EXPECT_TRUE(bytes.isInline());
    EXPECT_EQ(bytes.getCapacity(), 31);
    CSmallArray<R24> r24;
    r24.appendZero();
    r24.appendZero();
    EXPECT_TRUE(r24.hasHeapBlock()); // capacity 3 > 2
    CSmallArray<R40> r40;
    r40.appendZero();
    EXPECT_TRUE(r40.isInline());
}

TEST(CSmallArray, GrowthSteps)
{
    PtrArray a;
    EXPECT_EQ(a.getCount(), 0);
    EXPECT_EQ(a.getCapacity(), 0);
    EXPECT_EQ(a.begin(), nullptr);
    const int32_t expectedCapacity[] = {1, 3, 3, 7, 7, 7, 7, 15};
    for (int i = 0; i < 8; ++i) {
        a.append(ptr(i + 1));
        EXPECT_EQ(a.getCapacity(), expectedCapacity[i]) << "after append " << i + 1;
        EXPECT_EQ(a.isInline(), i < 3);
        EXPECT_EQ(a.hasHeapBlock(), i >= 3);
    }
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(a[i], ptr(i + 1));
}

TEST(CSmallArray, AppendOfOwnElementAcrossGrowth)
{
    CSmallArray<int32_t, 1> a;
    a.append(11);
    a.append(a[0]); // storage moves inline -> heap
    a.append(a[1]);
    a.append(a[2]); // heap -> larger heap
    EXPECT_EQ(a.getCount(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(a[i], 11);
}

TEST(CSmallArray, Resize)
{
    PtrArray a;
    a.resize(5);
    EXPECT_EQ(a.getCount(), 5);
    EXPECT_EQ(a.getCapacity(), 7);
    EXPECT_TRUE(a.hasHeapBlock());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(a[i], nullptr);

    a[4] = ptr(4);
    void* block = a.begin();
    a.resize(0);
    EXPECT_EQ(a.getCount(), 0);
    EXPECT_EQ(a.getCapacity(), 7);
    EXPECT_EQ(a.begin(), block);
    a.append(ptr(9)); // no move
    EXPECT_EQ(a.begin(), block);
    EXPECT_EQ(a[0], ptr(9));

    // Shrinking leaves the elements beyond the count in place.
    a.resize(3);
    a[2] = ptr(3);
    a.resize(2);
    EXPECT_EQ(*a.at(2), ptr(3));

    // Records get their default values.
    CSmallArray<Record> records;
    records.resize(3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].a, 7);
        EXPECT_EQ(records[i].b, -1);
    }
}

TEST(CSmallArray, RemoveKeepsOrder)
{
    PtrArray a;
    for (int i = 1; i <= 5; ++i)
        a.append(ptr(i));
    a.remove(1);
    a.remove(9); // out of range: nothing
    a.removeLast();
    ASSERT_EQ(a.getCount(), 3);
    EXPECT_EQ(a[0], ptr(1));
    EXPECT_EQ(a[1], ptr(3));
    EXPECT_EQ(a[2], ptr(4));
}

TEST(CSmallArray, ReleaseLeavesNewArrayState)
{
    PtrArray a;
    for (int i = 1; i <= 6; ++i)
        a.append(ptr(i));
    ASSERT_TRUE(a.hasHeapBlock());
    a.releaseStorage();
    EXPECT_EQ(a.getCount(), 0);
    EXPECT_EQ(a.getCapacity(), 0);
    EXPECT_EQ(a.begin(), nullptr);
    EXPECT_FALSE(a.hasHeapBlock());
    a.releaseStorage(); // twice: nothing to free
    // Reusable; the destructor at scope end frees the new block only.
    a.append(ptr(1));
    EXPECT_EQ(a.getCapacity(), 1);
}

TEST(CSmallArray, OwnedElementsReleasedOnce)
{
    Owned::live = 0;
    {
        COwnedArray<Owned> owned;
        for (int i = 0; i < 5; ++i)
            owned.appendNew();
        owned.append(nullptr); // null slots are skipped
        owned.resize(8);
        EXPECT_EQ(Owned::live, 5);
        owned.release();
        EXPECT_EQ(Owned::live, 0);
        EXPECT_EQ(owned.getCapacity(), 0);
        owned.appendNew();
        EXPECT_EQ(Owned::live, 1);
    } // destructor after a release and a reuse
    EXPECT_EQ(Owned::live, 0);

    auto* heapOwned = newPooled<COwnedArray<Owned>>();
    heapOwned->appendNew();
    heapOwned->appendNew();
    heapOwned->destroyAndDelete();
    EXPECT_EQ(Owned::live, 0);
}

TEST(CSmallArray, DestroyAndDeletePlainArray)
{
    // The object and its heap block (ten pointers do not fit inline) both go
    // back: every block taken is given back, and nothing else.
    tmbtest::AllocationCounter counter;
    auto* a = newPooled<PtrArray>();
    for (int i = 1; i <= 10; ++i)
        a->append(ptr(i));
    EXPECT_EQ(counter.allocations() - counter.frees(), 2); // live: the object and its block
    a->destroyAndDelete();
    EXPECT_EQ(counter.frees(), counter.allocations());
}
