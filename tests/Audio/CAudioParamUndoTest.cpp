/*
 * Checks how parameter edits are collected into undo steps, kept in a bounded history and played
 * back as undo and redo. An edit goes through a parameter with a step in its set context, the step
 * is submitted to the undo object, and moving the history position writes recorded values back to
 * the parameters. The fixture ties the undo object to a collector, whose pending events show which
 * steps were replayed and in what order. The history position counts the steps that are applied,
 * so 0 means everything is undone and the step count means nothing is.
 */
#include "Audio/CAudioParamTestSupport.h"

#include "Audio/CAudioParamUndo.h"
#include "Audio/CAudioParamUndoStep.h"

#include <atomic>
#include <thread>

namespace tmb {
namespace {

using namespace paramtest;

// An undo object that counts its history notifications.
class CountingUndo : public CAudioParamUndo {
public:
    void onHistoryChanged() override { ++notified; }
    int notified = 0;
};

// A collector tree and an undo object (limit 32 unless a test lowers it)
// working on the collector's parameters.
class UndoTest : public CollectorTest {
protected:
    // The base set-up runs first because the undo object is pointed at the collector it provides.
    void SetUp() override
    {
        CollectorTest::SetUp();
        undo = makeUndo("32");
        undo->collector = collector;
    }
    void TearDown() override
    {
        // Released before the base tear-down, since the undo object still points at the collector.
        CObject::release(undo);
        CollectorTest::TearDown();
    }

    // The attribute is set before init(), which is where the limit is expected to be taken from. A
    // null countMax leaves the attribute unset, which is a case of its own. The caller owns the
    // returned object and gives it back with CObject::release().
    static CountingUndo* makeUndo(const char* countMax)
    {
        auto* u = new CountingUndo();
        u->resetLinks();
        if (countMax) {
            EXPECT_EQ(u->setAttr(CString("undo-count-max"), CString(countMax), false), nullptr);
        }
        CError* err = u->init();
        EXPECT_EQ(err, nullptr);
        if (err)
            err->destroyAndDelete();
        return u;
    }

    // The outer vector has one item per group and the inner one an item per element, so the
    // default is a single group with a single 0.0, and {{0.5}, {0.25}} is two groups of one
    // element.
    CAudioParam* floatParam(const char* name, std::vector<std::vector<double>> groups = {{0.0}})
    {
        InfoSpec spec;
        spec.name = name;
        spec.groups = std::move(groups);
        return defined(spec);
    }

    // Steps are not mergeable unless a test asks for it. The tests hand each step to submitStep()
    // and do not release it afterwards, even when it is dropped or merged.
    static CAudioParamUndoStep* newStep(const char* title, bool mergeable = false, int32_t mergeId = -1)
    {
        return newPooled<CAudioParamUndoStep>(CString(title), mergeable, mergeId);
    }

    // One element changed within the step.
    static void edit(CAudioParamUndoStep* step, CAudioParam* p, int32_t group, double value)
    {
        // Changes one element, number 0, of the given group. The step travels in the set context,
        // which is how the old and new values end up in it; a set without a step leaves no trace
        // in the history.
        CAudioParamChange c = makeChange(p, group, 0, 1, &value);
        p->setValues(c, nullptr, CAudioParamSetContext{step, nullptr, false, 0.0});
    }
    // A step of one edit, submitted.
    void submitEdit(const char* title, CAudioParam* p, int32_t group, double value, bool mergeable = false,
                    int32_t mergeId = -1)
    {
        CAudioParamUndoStep* step = newStep(title, mergeable, mergeId);
        edit(step, p, group, value);
        undo->submitStep(step, false);
    }

    // The list begins with an entry for the state before the first step, so it is one longer than
    // the history, and the position can be used directly as an index to the current title.
    std::vector<std::string> titles(int32_t* position = nullptr)
    {
        CStringArray list;
        int32_t pos = -1;
        undo->getHistoryTitles(list, pos);
        if (position)
            *position = pos;
        std::vector<std::string> out;
        for (int32_t i = 0; i < list.getCount(); ++i)
            out.push_back(list.get(i).toUtf8());
        return out;
    }
    // The history object does not exist until a step with a real change is submitted, so a null
    // pointer counts as zero steps.
    int32_t count() const { return undo->history ? undo->history->getCount() : 0; }
    int32_t position() const { return undo->history ? undo->history->position : 0; }

    static double valueOf(CAudioParam* p, int32_t group, int32_t element = 0)
    {
        return *p->getElementValues(group, element);
    }

    // The originators of the events waiting for the audio thread; the
    // pending list is emptied.
    std::vector<const void*> takePendingOriginators()
    {
        // Emptying the list makes each call return only what was queued since the previous one.
        // When a history move sets values, the originator is the step being played.
        std::vector<const void*> out;
        if (collector->pending) {
            for (CAudioParamEvent* e : eventsOf(*collector->pending))
                out.push_back(e->change.originator);
            collector->pending->clear();
        }
        return out;
    }

    CountingUndo* undo = nullptr;
};

TEST_F(UndoTest, LimitComesFromUndoCountMaxAndIsAtLeastFour)
{
    // Missing, negative, too small and non-numeric texts all end at 4; "3" and "4" sit on either
    // side of the lower bound.
    const struct {
        const char* text;
        int32_t limit;
    } cases[] = {{nullptr, 4}, {"0", 4}, {"-5", 4}, {"3", 4}, {"many", 4}, {"4", 4}, {"32", 32}};
    for (const auto& c : cases) {
        CountingUndo* u = makeUndo(c.text);
        EXPECT_EQ(u->limit, c.limit) << (c.text ? c.text : "(missing)");
        CObject::release(u);
    }
}

TEST_F(UndoTest, EmptyStepsAreDroppedWithoutNotification)
{
    CAudioParam* p = floatParam("plugin.p");
    undo->submitStep(newStep("Nothing"), false);
    // Only an edited element noted (an undo-disabled parameter): no entry.
    CAudioParamUndoStep* noted = newStep("Noted");
    // Puts a key in the edited elements by hand without any old or new values, so the step has a
    // node but nothing to undo.
    noted->findOrInsertNode(CString("plugin.p"))->editedElements.findOrInsert(CAudioParamUndoStep::editKey(0, 0))->value = p;
    undo->submitStep(noted, false);
    EXPECT_EQ(undo->history, nullptr);
    EXPECT_EQ(undo->notified, 0);

    submitEdit("Gain change", p, 0, 1.0);
    // The same drop is checked again with a history present: the count and the notification total
    // must both stay at 1.
    undo->submitStep(newStep("Nothing"), false);
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(undo->notified, 1);

    int32_t pos = -1;
    EXPECT_EQ(titles(&pos), (std::vector<std::string>{"Undo history start", "Gain change"}));
    EXPECT_EQ(pos, 1);
}

TEST_F(UndoTest, TitlesWithoutHistory)
{
    int32_t pos = -1;
    EXPECT_EQ(titles(&pos), std::vector<std::string>{"Undo history start"});
    EXPECT_EQ(pos, 0);
}

TEST_F(UndoTest, SetHistoryPosUndoesAndRedoesInOrder)
{
    // Each step gets a parameter of its own, so the values show exactly which steps are applied:
    // step i sets parameter i from 0.0 to i + 1.
    std::vector<CAudioParam*> params;
    for (int i = 0; i < 5; ++i)
        params.push_back(floatParam(("plugin.p" + std::to_string(i)).c_str()));
    for (int i = 0; i < 5; ++i)
        submitEdit(("Step " + std::to_string(i)).c_str(), params[(size_t)i], 0, i + 1.0);
    ASSERT_EQ(count(), 5);
    ASSERT_EQ(position(), 5);
    EXPECT_EQ(undo->notified, 5);
    // Throws away the events of the five edits themselves, so that later calls see only those
    // caused by moving the position.
    takePendingOriginators();
    CAudioParamUndoHistory* h = undo->history;

    // Invalid positions and the current one change nothing.
    for (int32_t bad : {-1, 6, 5}) {
        // With five steps the valid positions are 0 to 5; -1 and 6 lie outside, and 5 is where the
        // history already stands.
        undo->setHistoryPos(bad, true);
        EXPECT_EQ(position(), 5);
        EXPECT_TRUE(takePendingOriginators().empty());
    }
    EXPECT_EQ(undo->notified, 5);

    undo->setHistoryPos(2, true);
    EXPECT_EQ(position(), 2);
    EXPECT_EQ(undo->notified, 6);
    // Going from 5 to 2 undoes the steps at index 4, 3 and 2, newest first, yet the whole move
    // gives one notification.
    EXPECT_EQ(takePendingOriginators(), (std::vector<const void*>{h->getStep(4), h->getStep(3), h->getStep(2)}));
    EXPECT_EQ(valueOf(params[1], 0), 2.0);
    for (int i = 2; i < 5; ++i)
        EXPECT_EQ(valueOf(params[(size_t)i], 0), 0.0);

    // With false as the second argument the move happens without a notification, so the total
    // stays at 6. Redo runs oldest first.
    undo->setHistoryPos(5, false);
    EXPECT_EQ(undo->notified, 6);
    EXPECT_EQ(takePendingOriginators(), (std::vector<const void*>{h->getStep(2), h->getStep(3), h->getStep(4)}));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(valueOf(params[(size_t)i], 0), i + 1.0);
    // Undo and redo are not recorded: the history is as it was.
    EXPECT_EQ(count(), 5);
}

TEST_F(UndoTest, ANewStepDiscardsTheRedoSteps)
{
    CAudioParam* p = floatParam("plugin.p");
    for (int i = 1; i <= 10; ++i)
        submitEdit(("Step " + std::to_string(i)).c_str(), p, 0, i);
    undo->setHistoryPos(8, true);
    EXPECT_EQ(valueOf(p, 0), 8.0);
    // At position 8, "Step 9" and "Step 10" are still redoable. The new step replaces both,
    // leaving nine steps and ten titles. Its old value is 8.0, which is what undoing it must bring
    // back.
    submitEdit("New", p, 0, 42.0);
    int32_t pos = -1;
    auto list = titles(&pos);
    EXPECT_EQ(pos, 9);
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list[8], "Step 8");
    EXPECT_EQ(list[9], "New");
    undo->setHistoryPos(8, true);
    EXPECT_EQ(valueOf(p, 0), 8.0);
}

TEST_F(UndoTest, TheOldestStepGoesAtTheLimit)
{
    undo->limit = 4;
    CAudioParam* p = floatParam("plugin.p");
    // Six steps against a limit of 4 push out the first two, and the position stays at the end,
    // now 4. Undoing everything then stops at 2.0, the old value held by "Step 3", not at the
    // initial 0.0.
    for (int i = 1; i <= 6; ++i)
        submitEdit(("Step " + std::to_string(i)).c_str(), p, 0, i);
    int32_t pos = -1;
    EXPECT_EQ(titles(&pos), (std::vector<std::string>{"Undo history start", "Step 3", "Step 4", "Step 5", "Step 6"}));
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(undo->notified, 6);
    undo->setHistoryPos(0, true);
    EXPECT_EQ(valueOf(p, 0), 2.0); // before step 3
}

TEST_F(UndoTest, MergeableStepsOfOneGestureBecomeOneStep)
{
    CAudioParam* p = floatParam("plugin.p", {{0.5}, {0.25}});
    for (int i = 1; i <= 10; ++i)
        submitEdit(("Drag " + std::to_string(i)).c_str(), p, 1, i, true, 7);
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(position(), 1);
    // Only the first step is announced; the nine merges change neither the count nor the titles.
    EXPECT_EQ(undo->notified, 1);
    const CAudioParamUndoEntry* e = undo->history->getStep(0)->findNode(CString("plugin.p"))->findEntry(1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(titles()[1], "Drag 1");
    // The merged step keeps the title and old value of the first edit and takes the new value of
    // the last, so one undo goes from 10.0 straight back to 0.25.
    EXPECT_EQ(e->oldValues[0], 0.25);
    EXPECT_EQ(e->newValues[0], 10.0);
    undo->setHistoryPos(0, true);
    EXPECT_EQ(valueOf(p, 1), 0.25);
    undo->setHistoryPos(1, true);
    EXPECT_EQ(valueOf(p, 1), 10.0);
}

TEST_F(UndoTest, StepsOfAnotherShapeOrIdAreAppended)
{
    CAudioParam* p = floatParam("plugin.p", {{0.0}, {0.0}});
    CAudioParam* q = floatParam("plugin.q");
    submitEdit("One", p, 0, 1.0, true, 7);

    // Shares the merge id 7 with the step before it but touches a second parameter, so it cannot
    // be folded in.
    CAudioParamUndoStep* more = newStep("Two parameters", true, 7);
    edit(more, p, 0, 2.0);
    edit(more, q, 0, 2.0);
    undo->submitStep(more, false);
    EXPECT_EQ(count(), 2);

    // Covers the same two parameters as the previous step but one more group of p, which is enough
    // to keep them apart.
    CAudioParamUndoStep* groups = newStep("Two groups", true, 7);
    edit(groups, p, 0, 3.0);
    edit(groups, p, 1, 3.0);
    edit(groups, q, 0, 3.0);
    undo->submitStep(groups, false);
    EXPECT_EQ(count(), 3);

    submitEdit("Other id", p, 0, 4.0, true, 8);
    // Both sides must be mergeable: this step shares id and target with the one before it but is
    // not mergeable itself, and the next one is mergeable but follows one that is not.
    submitEdit("Not mergeable", p, 0, 5.0, false, 8);
    submitEdit("After unmergeable", p, 0, 6.0, true, 8);
    EXPECT_EQ(count(), 6);
}

TEST_F(UndoTest, AfterAnUndoAMatchingStepMergesIntoTheStepBeforeThePosition)
{
    CAudioParam* p = floatParam("plugin.p");
    CAudioParam* q = floatParam("plugin.q");
    submitEdit("Drag q", q, 0, 1.0, true, 3);
    submitEdit("Set p", p, 0, 2.0);
    // Undoes "Set p", so the step just before the position is "Drag q" again and can take a merge.
    undo->setHistoryPos(1, true);
    submitEdit("Drag q again", q, 0, 5.0, true, 3);
    // A merge, unlike an appended step, leaves the redo part alone: there are still two steps,
    // with the position between them.
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(position(), 1);
    EXPECT_EQ(titles()[1], "Drag q");
    // The undone step is still there and redoes.
    undo->setHistoryPos(2, true);
    EXPECT_EQ(valueOf(p, 0), 2.0);
    undo->setHistoryPos(0, true);
    EXPECT_EQ(valueOf(q, 0), 0.0);
    undo->setHistoryPos(1, true);
    EXPECT_EQ(valueOf(q, 0), 5.0);
}

TEST_F(UndoTest, TextValuesComeBackFromTheStepsOwnItems)
{
    InfoSpec spec;
    spec.name = "plugin.name";
    spec.dataType = CAudioParamData::kTypeString;
    spec.texts = {{"A"}};
    CAudioParam* p = defined(spec);
    for (const char* text : {"B", "C"}) {
        CAudioParamUndoStep* step = newStep("Name change");
        // Records "A" to "B" in the first step and "B" to "C" in the second.
        p->setText(0, 0, CString(text), nullptr, step, nullptr);
        undo->submitStep(step, false);
    }
    // Written past the history: the storage no longer holds "B" or "C".
    p->setText(0, 0, CString("D"), nullptr, nullptr, nullptr);
    EXPECT_EQ(p->values.data.getCount(), 2); // the row's "A" and "D"

    // Undoes only the second step. Its old text "B" is gone from the parameter's storage, so it
    // can only come from the step.
    undo->setHistoryPos(1, true);
    EXPECT_EQ(p->getElementText(0, 0).toUtf8(), "B");
    undo->setHistoryPos(0, true);
    EXPECT_EQ(p->getElementText(0, 0).toUtf8(), "A");
    undo->setHistoryPos(2, true);
    EXPECT_EQ(p->getElementText(0, 0).toUtf8(), "C");
}

TEST_F(UndoTest, DeepCopiedHistoryIsIndependentAndWorks)
{
    CAudioParam* p = floatParam("plugin.p");
    InfoSpec spec;
    spec.name = "plugin.name";
    spec.dataType = CAudioParamData::kTypeString;
    spec.texts = {{"A"}};
    CAudioParam* text = defined(spec);

    CAudioParamUndoStep* step = newStep("Edit", true, 4);
    edit(step, p, 0, 3.0);
    text->setText(0, 0, CString("B"), nullptr, step, nullptr);
    step->findOrInsertNode(CString("plugin.p"))->editedElements.findOrInsert(CAudioParamUndoStep::editKey(2, 1))->value = p;
    undo->submitStep(step, false);
    submitEdit("Second", p, 0, 4.0);
    // Leaves one step applied and one redoable, so the copy has to carry over a position that
    // differs from its count.
    undo->setHistoryPos(1, true);

    CAudioParamUndoHistory* copy = CAudioParamUndoHistory::copyOf(*undo->history);
    undo->setHistory(nullptr); // the original goes: the copy shares nothing with it
    ASSERT_EQ(copy->getCount(), 2);
    EXPECT_EQ(copy->position, 1);
    CAudioParamUndoStep* first = copy->getStep(0);
    EXPECT_EQ(first->title.toUtf8(), "Edit");
    EXPECT_TRUE(first->mergeable);
    EXPECT_EQ(first->mergeId, 4);

    CSmallArray<CAudioParamEditedMap*, 4> edited;
    first->listEditedElements(edited);
    // The maps come in order of parameter name, "plugin.name" before "plugin.p"; the first was not
    // given any edited element and is empty.
    ASSERT_EQ(edited.getCount(), 2); // plugin.name, plugin.p
    EXPECT_EQ(edited[0]->getCount(), 0);
    ASSERT_EQ(edited[1]->getCount(), 1);
    // The key holds the group above the low eight bits and the element in them: group 2, element 1
    // gives 513.
    EXPECT_EQ(edited[1]->firstNode()->key, (2 << 8) | 1);
    EXPECT_EQ(edited[1]->firstNode()->value, p);

    const CAudioParamUndoEntry* e = first->findNode(CString("plugin.name"))->findEntry(0);
    ASSERT_NE(e, nullptr);
    // A text value is stored as an id inside a double, which has meaning only together with the
    // data of the same entry. The lookup would fail if the copy had kept the values without their
    // strings.
    EXPECT_EQ(e->data.getString(CAudioParamData::idFromValue(e->newValues[0])).toUtf8(), "B");

    // Installed as the current history it undoes and redoes.
    undo->setHistory(copy);
    undo->setHistoryPos(0, true);
    EXPECT_EQ(valueOf(p, 0), 0.0);
    EXPECT_EQ(text->getElementText(0, 0).toUtf8(), "A");
    undo->setHistoryPos(2, true);
    EXPECT_EQ(valueOf(p, 0), 4.0);
    EXPECT_EQ(text->getElementText(0, 0).toUtf8(), "B");
}

TEST_F(UndoTest, EditsUndoAndTitlesFromTwoThreads)
{
    undo->limit = 8;
    CAudioParam* p = floatParam("plugin.p");
    std::atomic<bool> stop{false};
    std::thread editor([&] {
        for (int i = 0; i < 300; ++i)
            submitEdit("Edit", p, 0, i, (i % 3) != 0, 1);
        stop = true;
    });
    int rounds = 0;
    // Runs at least ten rounds, even if the editor thread finishes before the first one.
    while (!stop || rounds < 10) {
        CStringArray list;
        int32_t pos = 0;
        undo->getHistoryTitles(list, pos);
        // Eight steps plus the start entry make nine titles at most. List and position come from
        // one call, so they must agree with each other even while edits go on.
        EXPECT_LE(list.getCount(), 9);
        EXPECT_LE(pos, list.getCount() - 1);
        // The position may be outdated by the time it is used here, as the editor can submit in
        // between; a target that is no longer valid is ignored by setHistoryPos().
        undo->setHistoryPos(pos > 0 ? pos - 1 : pos + 1, true);
        ++rounds;
    }
    editor.join();
    EXPECT_LE(count(), 8);
    EXPECT_LE(position(), count());
}

} // namespace
} // namespace tmb
