/*
 * Tests a reference-counted parameter event and the node-based list that queues it: what an event
 * copies from a change, when it is freed, how the list's nodes grow, and when a later change is
 * folded into a pending event. The fixture's helper builds a change that borrows a caller's
 * vector. addEvent turns that into an event owning its values and text items, while mergePending
 * either rewrites a queued event in place or returns false and leaves the list as it was.
 */
#include "Audio/CAudioParamTestSupport.h"

#include <cstring>

namespace tmb {
namespace {

using namespace paramtest;

// Events and lists work on a parameter only as a key: a bare object serves.
class ParamEventTest : public ::testing::Test {
protected:
    // The result borrows v's storage, so v must outlive it and must not be resized before the
    // change is used. With an element size of 1, the element count equals v.size().
    CAudioParamChange change(int32_t group, int32_t first, std::vector<double>& v, bool replacing = false,
                             int32_t version = 1)
    {
        CAudioParamChange c;
        c.group = group;
        c.firstElement = first;
        c.count = (int32_t)v.size();
        c.isReplacing = replacing;
        c.format.elementSize = 1;
        c.format.definitionVersion = version;
        c.values = v.data();
        return c;
    }

    CAudioParam param;
    CAudioParam other;
};

TEST_F(ParamEventTest, AddEventCopiesValuesAndItems)
{
    CAudioParamEventList list;
    // 20 values: beyond the inline buffer.
    std::vector<double> v(20);
    for (int i = 0; i < 20; ++i)
        v[i] = i * 0.5;
    CAudioParamEvent* e = list.addEvent(&param, change(1, 0, v), 0.25);
    // Assigning the same size writes over the storage the change pointed to. An event that had
    // kept the pointer would read -1.0 at index 19 instead of 19 * 0.5 = 9.5.
    v.assign(20, -1.0); // the event does not refer to the caller's array
    EXPECT_EQ(e->getRefCount(), 1);
    EXPECT_EQ(e->time, 0.25);
    EXPECT_EQ(e->param, &param);
    EXPECT_EQ(e->change.count, 20);
    EXPECT_NE(e->valueBuffer, e->inlineValues);
    EXPECT_EQ(e->change.values, e->valueBuffer);
    EXPECT_EQ(e->change.data, &e->items);
    EXPECT_EQ(valuesOf(e)[19], 9.5);

    // Text values: the items are copied into the event's own set.
    CAudioParamData source;
    // A text element holds its item's id, stored as a double. Braced initializers run left to
    // right, so "L" is added before "R".
    std::vector<double> ids{(double)source.addString(CString("L")), (double)source.addString(CString("R"))};
    CAudioParamChange t = change(0, 0, ids);
    t.format.dataType = 1;
    t.data = &source;
    CAudioParamEvent* te = list.addEvent(&param, t, 0.0);
    source.clear();
    EXPECT_EQ(textsOf(te), (std::vector<std::string>{"L", "R"}));

    // A count of 0 has no values.
    std::vector<double> none;
    CAudioParamEvent* ze = list.addEvent(&param, change(0, 0, none, true), 0.0);
    EXPECT_EQ(ze->change.values, nullptr);
}

TEST_F(ParamEventTest, SharedEventIsFreedWithTheLastReference)
{
    std::vector<double> v{1.0};
    // On the heap because destroyAndDelete also deletes the list object itself.
    auto* a = new CAudioParamEventList();
    CAudioParamEventList b;
    CAudioParamEventList c;
    CAudioParamEvent* e = a->addEvent(&param, change(0, 0, v), 0.0);
    b.append(e);
    c.append(e);
    // addEvent leaves one reference with its list and each append takes another: 1 + 1 + 1 = 3.
    EXPECT_EQ(e->getRefCount(), 3);
    a->destroyAndDelete();
    EXPECT_EQ(e->getRefCount(), 2);
    b.clear();
    EXPECT_EQ(e->getRefCount(), 1);
    EXPECT_EQ(valuesOf(c.front()), std::vector<double>{1.0}); // still alive for the last holder
    // The third release frees it (the sanitizer build checks the rest).
}

TEST_F(ParamEventTest, NodePagesDoubleAndStay)
{
    CAudioParamEventList list;
    std::vector<double> v{1.0};
    EXPECT_EQ(list.nodeCount, 0);
    list.addEvent(&param, change(0, 0, v), 0.0);
    EXPECT_EQ(list.nodeCount, 1);
    for (int i = 0; i < 4; ++i)
        list.addEvent(&param, change(0, 0, v), 0.0);
    // Pages of 1, 2 and 4 nodes: the second event needs the page of 2, the fourth the page of 4,
    // and the fifth still fits.
    EXPECT_EQ(list.pageCount, 3);
    EXPECT_EQ(list.nodeCount, 7);
    EXPECT_EQ(list.getCount(), 5);
    // Clearing drops the events but keeps the nodes, so the seven adds below use up exactly the 7
    // already there.
    list.clear();
    EXPECT_TRUE(list.isEmpty());
    for (int i = 0; i < 7; ++i)
        list.addEvent(&param, change(0, 0, v), 0.0);
    EXPECT_EQ(list.nodeCount, 7); // a list at its working size does not grow

    // Queue use: popFront hands the reference over, in insertion order.
    CAudioParamEvent* first = list.front();
    CAudioParamEvent* popped = list.popFront();
    EXPECT_EQ(popped, first);
    EXPECT_EQ(list.getCount(), 6);
    // The list gave up its reference in popFront, so the event would leak without this release.
    popped->release();
}

// One pending event (group 0, elements 0..2 unless stated) and one later change.
struct MergeCase {
    const char* what;
    int32_t eFirst;
    std::vector<double> eValues;
    bool eReplacing;
    int32_t nFirst;
    std::vector<double> nValues;
    bool nReplacing;
    // When false, the three fields below repeat the pending event's, because a refused merge must
    // not alter it.
    bool merged;
    int32_t first;
    std::vector<double> values;
    // Set in the result when either the pending event or the later change is replacing.
    bool replacing;
};

TEST_F(ParamEventTest, MergeCoversTheRunsThePendingListAllows)
{
    // The later change wins wherever both runs hold an element: an event on 2..4 with {1, 2, 3}
    // and a change on 0..2 with {7, 8, 9} give 0..4 with {7, 8, 9, 2, 3}. A gap is refused because
    // the merged run would have elements without a value, such as 3 and 4 between 0..2 and 5.
    const MergeCase cases[] = {
        {"same element, later value wins", 0, {1}, false, 0, {2}, false, true, 0, {2}, false},
        {"gap after the event is refused", 0, {1, 2, 3}, false, 5, {9}, false, false, 0, {1, 2, 3}, false},
        {"adjacent after the event extends it", 0, {1, 2, 3}, false, 3, {4, 5}, false, true, 0, {1, 2, 3, 4, 5}, false},
        {"inside the event overwrites", 0, {1, 2, 3}, false, 1, {7}, false, true, 0, {1, 7, 3}, false},
        {"replacing inside truncates", 0, {1, 2, 3, 4, 5}, false, 1, {7}, true, true, 0, {1, 7}, true},
        {"replacing from the start replaces", 0, {1, 2, 3, 4, 5}, false, 0, {8, 9}, true, true, 0, {8, 9}, true},
        {"before with a gap is refused", 3, {1, 2}, false, 0, {8, 9}, false, false, 3, {1, 2}, false},
        {"before, adjacent", 3, {1, 2}, true, 0, {7, 8, 9}, false, true, 0, {7, 8, 9, 1, 2}, true},
        {"before, overlapping the start", 2, {1, 2, 3}, false, 0, {7, 8, 9}, false, true, 0, {7, 8, 9, 2, 3}, false},
        {"before, covering the event", 1, {1, 2}, true, 0, {7, 8, 9, 6}, false, true, 0, {7, 8, 9, 6}, true},
    };
    for (const MergeCase& mc : cases) {
        SCOPED_TRACE(mc.what);
        CAudioParamEventList list;
        std::vector<double> ev = mc.eValues;
        std::vector<double> nv = mc.nValues;
        list.addEvent(&param, change(0, mc.eFirst, ev, mc.eReplacing), 0.0);
        EXPECT_EQ(list.mergePending(&param, change(0, mc.nFirst, nv, mc.nReplacing), 0.0), mc.merged);
        // A refused change is not queued by mergePending either; adding it is left to the caller.
        ASSERT_EQ(list.getCount(), 1);
        CAudioParamEvent* e = list.front();
        EXPECT_EQ(e->change.firstElement, mc.first);
        EXPECT_EQ(valuesOf(e), mc.values);
        EXPECT_EQ(e->change.isReplacing, mc.replacing);
    }
}

TEST_F(ParamEventTest, MergeNeedsSameParameterGroupTimeAndFormat)
{
    std::vector<double> a{1};
    std::vector<double> b{2};
    CAudioParamEventList list;
    list.addEvent(&param, change(2, 0, a), 0.0);
    EXPECT_FALSE(list.mergePending(&other, change(2, 0, b), 0.0));
    EXPECT_FALSE(list.mergePending(&param, change(1, 0, b), 0.0));
    EXPECT_FALSE(list.mergePending(&param, change(2, 0, b), 1e-9));
    // Times may differ by this much and still count as equal, unlike the 1e-9 above. This is the
    // merge that turns the first event's value from 1 into 2.
    EXPECT_TRUE(list.mergePending(&param, change(2, 0, b), 2.220446049250313e-16));
    EXPECT_FALSE(list.mergePending(&param, change(2, 0, b, false, 2), 0.0)); // definition version
    CAudioParamChange all = change(CAudioParamChange::GroupAll, 0, b);
    list.addEvent(&param, all, 0.0);
    EXPECT_FALSE(list.mergePending(&param, all, 0.0)); // all groups never merge
    // An all-groups event at or after the group's event blocks merging into it.
    EXPECT_FALSE(list.mergePending(&param, change(2, 0, b), 0.0));
    EXPECT_EQ(valuesOf(list.front()), std::vector<double>{2});

    // ... but a later event of the group, after the all-groups one, merges.
    list.addEvent(&param, change(2, 0, a), 0.0);
    // The search must reach the newest event of the group, which now stands behind the all-groups
    // one.
    EXPECT_TRUE(list.mergePending(&param, change(2, 0, b), 0.0));
    EXPECT_EQ(list.getCount(), 3);
}

TEST_F(ParamEventTest, TextMergeKeepsOnlyTheItemsItNames)
{
    CAudioParamData src;
    std::vector<double> e{(double)src.addString(CString("a")), (double)src.addString(CString("b"))};
    std::vector<double> n{(double)src.addString(CString("c"))};
    CAudioParamEventList list;
    CAudioParamChange ce = change(0, 0, e);
    ce.format.dataType = 1;
    ce.data = &src;
    CAudioParamChange cn = change(0, 1, n);
    cn.format.dataType = 1;
    cn.data = &src;
    list.addEvent(&param, ce, 0.0);
    ASSERT_TRUE(list.mergePending(&param, cn, 0.0));
    CAudioParamEvent* ev = list.front();
    EXPECT_EQ(textsOf(ev), (std::vector<std::string>{"a", "c"}));
    // The source set holds three strings, but the event keeps just the two its elements refer to.
    EXPECT_EQ(ev->items.getCount(), 2); // "b" is gone
    cn.isReplacing = true;
    // Replacing from element 0 leaves nothing of the old run, so "a" has to go from the item set
    // as well.
    cn.firstElement = 0;
    ASSERT_TRUE(list.mergePending(&param, cn, 0.0));
    EXPECT_EQ(textsOf(ev), (std::vector<std::string>{"c"}));
    EXPECT_EQ(ev->items.getCount(), 1);
}

} // namespace
} // namespace tmb
