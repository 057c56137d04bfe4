/*
 * Checks a list that owns separate copies of the strings put into it: how its capacity grows from
 * the inline slots to a heap block, and which operations keep or release that storage.
 */
#include "Core/CStringArray.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace tmb;
using namespace tmbtest;

namespace {

TEST(CStringArray, AppendCopiesTheStringWithItsWidth)
{
    CStringArray list;
    EXPECT_EQ(list.getCapacity(), 0);
    CString source("first");
    // The returned pointer refers to the list's copy, so changing the source afterwards must not
    // show through it.
    CString* copy = list.append(source);
    source = CString("changed");
    EXPECT_EQ(copy->toLatin1(), "first");
    EXPECT_EQ(list.getCapacity(), 1);

    list.append(wideOf("wide but small"));
    EXPECT_TRUE(list.get(1).isWide());
    EXPECT_EQ(list.get(1).toLatin1(), "wide but small");
    list.append(CString(std::string(50, 'l').c_str()));
    EXPECT_EQ(list.getCapacity(), 3);
    EXPECT_TRUE(list.isInline());
    // Three slots are inline; the fourth string moves the list to a heap block with room for 7.
    list.append(emptyString);
    EXPECT_EQ(list.getCapacity(), 7);
    EXPECT_FALSE(list.isInline());
    EXPECT_TRUE(list.get(3).isEmpty());
}

TEST(CStringArray, AssignStringsCopiesAndKeepsCapacity)
{
    CStringArray source;
    for (int i = 0; i < 5; ++i)
        source.append(CString::fromInt(i, 0, 10));
    source.append(wideOf("w"));

    CStringArray list;
    list.append(CString("old"));
    list.assignStrings(source);
    EXPECT_EQ(list.getCapacity(), 7);
    ASSERT_EQ(list.getCount(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(list.get(i), source.get(i));
        // Equal text at different addresses: sharing one string would leave it with two owners.
        EXPECT_NE(&list.get(i), &source.get(i));
        EXPECT_EQ(list.get(i).isWide(), source.get(i).isWide());
    }
    EXPECT_EQ(source.getCount(), 6);

    list.assignStrings(list); // no change
    EXPECT_EQ(list.getCount(), 6);
    EXPECT_EQ(list.get(5).toLatin1(), "w");

    CStringArray empty;
    // Assigning an empty list drops the strings but keeps the 7 slots.
    list.assignStrings(empty);
    EXPECT_EQ(list.getCount(), 0);
    EXPECT_EQ(list.getCapacity(), 7);
}

TEST(CStringArray, DeleteStringsKeepsStorageAndClearReleasesIt)
{
    CStringArray list;
    for (int i = 0; i < 4; ++i)
        list.append(CString(std::string(40, (char)('a' + i)).c_str()));
    list.deleteStrings();
    EXPECT_EQ(list.getCount(), 0);
    EXPECT_EQ(list.getCapacity(), 7);
    EXPECT_TRUE(list.hasHeapBlock());

    list.append(CString("x"));
    // Slot 0 holds "x"; slots 1 and 2 are new and null.
    list.resize(3); // null slots are skipped when releasing
    list.clear();
    EXPECT_EQ(list.getCount(), 0);
    EXPECT_EQ(list.getCapacity(), 0);
    EXPECT_FALSE(list.hasHeapBlock());
    // After clear the list starts again from no storage.
    list.append(CString("reused after clear"));
    EXPECT_EQ(list.getCount(), 1);
}

} // namespace
