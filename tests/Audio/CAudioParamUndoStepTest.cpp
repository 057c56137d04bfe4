/*
 * Checks how an undo step records parameter groups around an edit, filed by parameter name and
 * group. A test takes the old values from a storage, changes that storage, then takes the new
 * values, in that order, because new values are not recorded for a parameter that has no old
 * recording. The fixture's group starts as 1, 2, 3, 4. Later tests cover text values, copying a
 * step and listing edited elements.
 */
#include "Audio/CAudioParamTestSupport.h"

#include "Audio/CAudioParamUndoStep.h"

namespace tmb {
namespace {

using namespace paramtest;

// A float storage of element size 2 with one group of two elements.
class UndoStepTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        format.elementSize = 2;
        format.definitionVersion = 1;
        storage.reset(format);
        set(0, {1, 2, 3, 4});
    }
    void set(int32_t group, std::vector<double> v, bool replacing = true)
    {
        CAudioParamChange c;
        c.group = group;
        // The count is in elements of two values, so four values give 2 and an odd last value
        // would be left out.
        c.count = (int32_t)v.size() / 2;
        c.isReplacing = replacing;
        c.format = format;
        c.values = v.data();
        // The change only points into v, which ends with this call, yet the tests read the values
        // from the storage afterwards.
        storage.setValues(c);
    }
    std::vector<double> of(const CAudioParamUndoEntry::ValueArray& a)
    {
        return std::vector<double>(a.begin(), a.end());
    }

    CAudioParamFormat format;
    CAudioParamStorage storage;
    CAudioParamUndoStep step{CString("Gain change"), true, 3};
    CString name{"plugin.gain"};
};

TEST_F(UndoStepTest, FirstOldRecordingAndLastNewRecordingWin)
{
    EXPECT_EQ(step.title.toUtf8(), "Gain change");
    EXPECT_TRUE(step.mergeable);
    EXPECT_EQ(step.mergeId, 3);
    step.recordOldValues(name, 0, storage, false);
    set(0, {5, 6});
    step.recordOldValues(name, 0, storage, false); // ignored
    step.recordNewValues(name, 0, storage, false);
    set(0, {7, 8, 9, 10, 11, 12});
    step.recordNewValues(name, 0, storage, false);
    CAudioParamUndoEntry* e = step.findNode(name)->findEntry(0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->oldCount, 2);
    EXPECT_EQ(of(e->oldValues), (std::vector<double>{1, 2, 3, 4}));
    // Six values at element size 2 make three elements; the 5, 6 recorded in between is gone.
    EXPECT_EQ(e->newCount, 3);
    EXPECT_EQ(of(e->newValues), (std::vector<double>{7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(e->format, format);
    // All four recordings name the same parameter and group, so they share one entry.
    EXPECT_EQ(step.getEntryTotal(), 1);
}

TEST_F(UndoStepTest, AbsentAndMissingGroupsRecordNoValues)
{
    step.recordOldValues(name, 0, storage, true); // absent
    step.recordOldValues(name, 5, storage, false); // no such group
    step.recordNewValues(CString("plugin.other"), 0, storage, false); // no node: nothing
    EXPECT_EQ(step.findNode(CString("plugin.other")), nullptr);
    EXPECT_EQ(step.findNode(name)->findEntry(0)->oldCount, 0);
    EXPECT_EQ(step.findNode(name)->findEntry(5)->oldCount, 0);
    // An entry whose old side is empty still takes new values, here the two elements of group 0.
    step.recordNewValues(name, 0, storage, false);
    EXPECT_EQ(step.findNode(name)->findEntry(0)->newCount, 2);
    // The absent flag overrides what the storage holds, so this later recording takes the count
    // from 2 back to 0.
    step.recordNewValues(name, 0, storage, true);
    EXPECT_EQ(step.findNode(name)->findEntry(0)->newCount, 0);
    // Entries for groups 0 and 5 both count, though neither holds values.
    EXPECT_EQ(step.getEntryTotal(), 2);
}

TEST_F(UndoStepTest, NewValuesNeedTheRecordedFormat)
{
    step.recordOldValues(name, 0, storage, false);
    CAudioParamFormat redefined = format;
    // Element size and data type stay the same, so the version alone, 2 against the recorded 1,
    // sets the formats apart.
    redefined.definitionVersion = 2;
    storage.reset(redefined);
    set(0, {1, 1});
    step.recordNewValues(name, 0, storage, false);
    EXPECT_EQ(step.findNode(name)->findEntry(0)->newCount, 0);
}

TEST_F(UndoStepTest, TextEntriesKeepTheirOwnItems)
{
    CAudioParamFormat text;
    text.elementSize = 1;
    text.dataType = 1;
    CAudioParamStorage names;
    names.reset(text);
    CAudioParamData items;
    // Text values are item ids held as doubles and can be read only with the data that issued
    // them, hence the data pointer in the change.
    double ids[2] = {(double)items.addString(CString("L")), (double)items.addString(CString("R"))};
    CAudioParamChange c;
    c.group = 0;
    c.count = 2;
    c.isReplacing = true;
    c.format = text;
    c.values = ids;
    c.data = &items;
    names.setValues(c);
    step.recordOldValues(name, 0, names, false);
    double side = (double)items.addString(CString("Side"));
    c.count = 1;
    // Only element 1 changes, so L, R becomes L, Side.
    c.firstElement = 1;
    c.values = &side;
    names.setValues(c);
    step.recordNewValues(name, 0, names, false);
    step.recordNewValues(name, 0, names, false); // replaces the items of the earlier recording
    // Emptying the storage before the checks means the texts below can come only from the entry's
    // own data.
    names.clear(); // the storage drops its items

    CAudioParamUndoEntry* e = step.findNode(name)->findEntry(0);
    auto texts = [&](const CAudioParamUndoEntry::ValueArray& a) {
        std::vector<std::string> out;
        for (double id : a)
            out.push_back(e->data.getString(CAudioParamData::idFromValue(id)).toUtf8());
        return out;
    };
    EXPECT_EQ(texts(e->oldValues), (std::vector<std::string>{"L", "R"}));
    EXPECT_EQ(texts(e->newValues), (std::vector<std::string>{"L", "Side"}));
    // L and R for the old side plus L and Side for the new one; had the repeated recording added
    // its items, there would be 6.
    EXPECT_EQ(e->data.getCount(), 4);

    // A deep copy is independent of the original.
    CAudioParamUndoStep copy;
    copy.assign(step);
    // From here on read through the copy, not through e, which belongs to the original step.
    step.parameters.clear();
    CAudioParamUndoEntry* ce = copy.findNode(name)->findEntry(0);
    ASSERT_NE(ce, nullptr);
    EXPECT_EQ(ce->data.getString(CAudioParamData::idFromValue(ce->newValues[1])).toUtf8(), "Side");
    EXPECT_EQ(copy.title.toUtf8(), "Gain change");
}

TEST_F(UndoStepTest, EditedElementsAreListedInNameOrder)
{
    CAudioParam a, b;
    // Inserted z before a, so the order checked below cannot come from insertion.
    step.findOrInsertNode(CString("z.p"))->editedElements.findOrInsert(CAudioParamUndoStep::editKey(3, 1))->value = &a;
    step.findOrInsertNode(CString("a.p"))->editedElements.findOrInsert(CAudioParamUndoStep::editKey(0, 2))->value = &b;
    // The first argument sits above the low eight bits: 3 * 256 + 1 = 0x301.
    EXPECT_EQ(CAudioParamUndoStep::editKey(3, 1), 0x301);
    CSmallArray<CAudioParamEditedMap*, 4> maps;
    step.listEditedElements(maps);
    ASSERT_EQ(maps.getCount(), 2);
    EXPECT_EQ(maps[0]->firstNode()->value, &b);
    EXPECT_EQ(maps[1]->firstNode()->key, 0x301);
    EXPECT_EQ(step.getEntryTotal(), 0); // edited elements alone make no entry
}

} // namespace
} // namespace tmb
