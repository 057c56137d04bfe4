#include "Audio/CAudioParamTestSupport.h"

#include "Audio/CAudioParamUndo.h"
#include "Audio/CAudioParamUndoStep.h"
#include "Core/CByteBlock.h"

#include <cstring>

namespace tmb {
namespace {

using namespace paramtest;

using Bytes = std::vector<uint8_t>;

void putInt(Bytes& out, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back((uint8_t)((uint32_t)v >> (8 * i)));
}

void putDouble(Bytes& out, double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i)
        out.push_back((uint8_t)(bits >> (8 * i)));
}

// A preset entry: the stored name, then a float storage record of element
// size 1 (version 1 unless given).
Bytes floatEntry(const std::vector<std::vector<double>>& groups, int32_t version = 1, const char* name = "p")
{
    Bytes out;
    putInt(out, (int32_t)std::strlen(name));
    out.insert(out.end(), name, name + std::strlen(name));
    putInt(out, version);
    putInt(out, 1);
    putInt(out, 0);
    putInt(out, (int32_t)groups.size());
    for (const auto& g : groups) {
        putInt(out, (int32_t)g.size());
        for (double v : g)
            putDouble(out, v);
    }
    return out;
}

void toBlock(const Bytes& bytes, CByteBlock& block)
{
    ASSERT_TRUE(block.assign(bytes.data(), (int32_t)bytes.size()));
}

Bytes fromBlock(const CByteBlock& block)
{
    return Bytes(block.getData(), block.getData() + block.getSize());
}

// Float parameters with the range -100 .. 100 and text parameters.
class DefaultsTest : public CollectorTest {
protected:
    CAudioParam* floatParam(const char* name, std::vector<std::vector<double>> groups)
    {
        InfoSpec spec;
        spec.name = name;
        spec.groups = std::move(groups);
        CAudioParam* p = collector->getParam(CString(name));
        CAudioParamInfo info;
        fillInfo(info, spec);
        info.minValues.append(-100.0);
        info.maxValues.append(100.0);
        p->applyDef(info, nullptr, CAudioParamSetContext{nullptr, nullptr, true, 0.0});
        return p;
    }
    CAudioParam* textParam(const char* name, std::vector<std::string> texts)
    {
        InfoSpec spec;
        spec.name = name;
        spec.dataType = CAudioParamData::kTypeString;
        spec.texts = {std::move(texts)};
        CAudioParam* p = collector->getParam(CString(name));
        CAudioParamInfo info;
        fillInfo(info, spec);
        info.minValues.append(0.0);
        info.maxValues.append(8388608.0);
        p->applyDef(info, nullptr, CAudioParamSetContext{nullptr, nullptr, true, 0.0});
        return p;
    }
    // Replaces a whole group.
    static void setGroup(CAudioParam* p, int32_t group, std::vector<double> v)
    {
        CAudioParamChange c = makeChange(p, group, 0, (int32_t)v.size(), v.data(), true);
        p->setValues(c, nullptr, CAudioParamSetContext{});
    }
    CAudioParamSetContext listed(CAudioParamUndoStep* undo = nullptr)
    {
        events.clear();
        return CAudioParamSetContext{undo, &events, false, 0.0};
    }
    // The events collected: group and count of each.
    std::vector<std::pair<int32_t, int32_t>> shapes()
    {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (CAudioParamEvent* e : eventsOf(events))
            out.emplace_back(e->change.group, e->change.count);
        return out;
    }
    static std::vector<std::vector<double>> groupsOf(const CAudioParamStorage& s)
    {
        std::vector<std::vector<double>> out;
        for (int32_t g = 0; g < s.getGroupCount(); ++g)
            out.push_back(groupOf(s, g));
        return out;
    }
    static std::vector<double> rowOf(const CAudioParamStorage& s)
    {
        return std::vector<double>(s.defaultRow.begin(), s.defaultRow.end());
    }

    CAudioParamEventList events;
};

using Groups = std::vector<std::vector<double>>;

TEST_F(DefaultsTest, ResetOfAllGroupsEmptiesGroupsTheDefaultsLack)
{
    CAudioParam* p = floatParam("plugin.p", {{1.0, 2.0}, {5.0}});
    setGroup(p, 0, {9.0});
    setGroup(p, 3, {8.0});
    ASSERT_EQ(p->values.getGroupCount(), 4);

    p->resetToDefaults(-1, -1, nullptr, listed(), false);
    EXPECT_EQ(groupsOf(p->values), (Groups{{1.0, 2.0}, {5.0}, {}, {}}));
    EXPECT_EQ(*p->getElementValues(3, 1), 2.0); // an empty group reads the default row
    EXPECT_EQ(shapes(), (std::vector<std::pair<int32_t, int32_t>>{{0, 2}, {1, 1}, {2, 0}, {3, 0}}));
    EXPECT_EQ(eventsOf(events)[0]->change.originator, p);

    setGroup(p, 1, {7.0, 7.0});
    p->resetToDefaults(1, -1, nullptr, listed(), false);
    EXPECT_EQ(groupOf(p->values, 1), std::vector<double>{5.0});

    // A group the values do not have, and an undefined parameter: nothing.
    p->resetToDefaults(4, -1, nullptr, listed(), false);
    CAudioParam* undefined = collector->getParam(CString("plugin.undefined"));
    undefined->resetToDefaults(-1, -1, nullptr, listed(), false);
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(DefaultsTest, ResetOfOneElement)
{
    CAudioParam* p = floatParam("plugin.p", {{1.0, 2.0, 3.0}, {5.0}});
    // useFirstDefault: element 2 of group 1 takes group 0's element 0 of the
    // defaults; element 1 in front of it is filled from the default row.
    p->resetToDefaults(1, 2, nullptr, listed(), true);
    EXPECT_EQ(groupOf(p->values, 1), (std::vector<double>{5.0, 2.0, 1.0}));
    EXPECT_EQ(shapes(), (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {1, 1}}));

    // Otherwise the defaults' own element, or the row's when they lack it.
    setGroup(p, 0, {9.0, 9.0, 9.0});
    p->resetToDefaults(0, 1, nullptr, listed(), false);
    EXPECT_EQ(groupOf(p->values, 0), (std::vector<double>{9.0, 2.0, 9.0}));
    setGroup(p, 1, {9.0, 9.0, 9.0});
    p->resetToDefaults(1, 2, nullptr, listed(), false);
    EXPECT_EQ(groupOf(p->values, 1), (std::vector<double>{9.0, 9.0, 3.0}));
}

TEST_F(DefaultsTest, ResetElementsToTheDefinitionsDefaults)
{
    CAudioParam* p = floatParam("plugin.p", {{1.0, 2.0}, {5.0}});
    setGroup(p, 0, {9.0});
    setGroup(p, 1, {9.0});

    p->resetElementsToDefaults(-1, -1, false, nullptr, listed());
    EXPECT_EQ(groupsOf(p->values), (Groups{{1.0, 2.0}, {}}));

    // One element of one group takes the row's first element, whatever e.
    p->resetElementsToDefaults(3, 2, false, nullptr, listed());
    EXPECT_EQ(groupOf(p->values, 3), (std::vector<double>{1.0, 2.0, 1.0}));

    p->resetElementsToDefaults(3, -1, false, nullptr, listed());
    EXPECT_EQ(groupOf(p->values, 3), std::vector<double>{});

    // All groups: the definition's list, then one element more (its element
    // 0 when the list is shorter), then only the first.
    setGroup(p, 0, {9.0});
    p->resetElementsToDefaults(CAudioParam::kGroupAll, -1, false, nullptr, listed());
    EXPECT_EQ(groupsOf(p->values), (Groups{{1.0, 2.0}}));
    p->resetElementsToDefaults(CAudioParam::kGroupAll, 2, false, nullptr, listed());
    EXPECT_EQ(rowOf(p->values), (std::vector<double>{1.0, 2.0, 1.0}));
    EXPECT_EQ(groupsOf(p->values), (Groups{{1.0, 2.0, 1.0}}));

    log.take();
    p->resetElementsToDefaults(CAudioParam::kGroupAll, 5, false, nullptr, listed());
    EXPECT_EQ(log.take(), std::vector<std::string>{"Unexpected Element 5 (expected 3), param 'plugin.p'."});
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(rowOf(p->values), (std::vector<double>{1.0, 2.0, 1.0}));

    p->resetElementsToDefaults(CAudioParam::kGroupAll, 0, false, nullptr, listed());
    EXPECT_EQ(rowOf(p->values), std::vector<double>{1.0});
    EXPECT_EQ(groupsOf(p->values), (Groups{{1.0}}));
}

TEST_F(DefaultsTest, SaveWritesTheNameWithoutItsPrefixAndTheRecord)
{
    CAudioParam* p = floatParam("plugin.p", {{1.0}});
    const Bytes record = {0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x00, 0, 0, 0, 0x01, 0, 0, 0, 0x01, 0, 0, 0,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F};
    const struct {
        int32_t prefix;
        Bytes name;
    } cases[] = {
        {0, {0x08, 0, 0, 0, 'p', 'l', 'u', 'g', 'i', 'n', '.', 'p'}},
        {7, {0x01, 0, 0, 0, 'p'}},
        {8, {0x00, 0, 0, 0}},
        {20, {0x00, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        CByteBlock block;
        p->save(block, nullptr, -1, c.prefix);
        Bytes expected = c.name;
        expected.insert(expected.end(), record.begin(), record.end());
        EXPECT_EQ(fromBlock(block), expected) << c.prefix;
    }
    // One group is written as a record of one group.
    setGroup(p, 2, {1.0});
    CByteBlock block;
    p->save(block, nullptr, 2, 8);
    Bytes expected = {0x00, 0, 0, 0};
    expected.insert(expected.end(), record.begin(), record.end());
    EXPECT_EQ(fromBlock(block), expected);
}

TEST_F(DefaultsTest, LoadIntoAllGroupsRaisesEventsAndRecordsVanishedAndAddedGroups)
{
    CAudioParam* p = floatParam("plugin.p", {{0.0}});
    setGroup(p, 0, {1.0});
    setGroup(p, 1, {2.0});
    setGroup(p, 2, {3.0});
    CByteBlock three;
    p->save(three, nullptr, -1, 0);

    auto* undo = new CAudioParamUndo();
    undo->resetLinks();
    undo->collector = collector;

    // Fewer groups: the vanished ones get an event of count 0 and are
    // recorded as absent.
    CAudioParamUndoStep* step = newPooled<CAudioParamUndoStep>(CString("Preset activate"), false, -1);
    CByteBlock one;
    toBlock(floatEntry({{4.0}}), one);
    EXPECT_EQ(p->load(one, nullptr, false, listed(step), -1, -1, false), nullptr);
    EXPECT_EQ(groupsOf(p->values), (Groups{{4.0}}));
    EXPECT_EQ(shapes(), (std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {1, 0}, {2, 0}}));
    for (CAudioParamEvent* e : eventsOf(events)) {
        EXPECT_TRUE(e->change.isReplacing);
        EXPECT_EQ(e->change.originator, p);
    }
    const CAudioParamUndoNode* node = step->findNode(CString("plugin.p"));
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->entries.getCount(), 3);
    for (int32_t g = 0; g < 3; ++g) {
        EXPECT_EQ(node->entries[g]->group, g);
        EXPECT_EQ(node->entries[g]->oldCount, 1);
        EXPECT_EQ(node->entries[g]->newCount, g == 0 ? 1 : 0);
    }
    undo->submitStep(step, false);
    undo->setHistoryPos(0, true);
    EXPECT_EQ(groupsOf(p->values), (Groups{{1.0}, {2.0}, {3.0}}));
    undo->setHistoryPos(1, true);
    EXPECT_EQ(groupsOf(p->values), (Groups{{4.0}, {}, {}}));

    // More groups: the added ones are recorded with no old values, and
    // undoing leaves them empty.
    CAudioParam* q = floatParam("plugin.q", {{0.5}});
    step = newPooled<CAudioParamUndoStep>(CString("Preset activate"), false, -1);
    EXPECT_EQ(q->load(three, nullptr, false, listed(step), -1, -1, false), nullptr);
    EXPECT_EQ(groupsOf(q->values), (Groups{{1.0}, {2.0}, {3.0}}));
    EXPECT_EQ(shapes(), (std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {1, 1}, {2, 1}}));
    node = step->findNode(CString("plugin.q"));
    ASSERT_EQ(node->entries.getCount(), 3);
    EXPECT_EQ(node->entries[0]->oldCount, 1);
    EXPECT_EQ(node->entries[1]->oldCount, 0);
    EXPECT_EQ(node->entries[2]->oldCount, 0);
    EXPECT_EQ(node->entries[2]->newCount, 1);
    undo->submitStep(step, false);
    undo->setHistoryPos(1, true);
    EXPECT_EQ(groupsOf(q->values), (Groups{{0.5}, {}, {}}));
    EXPECT_EQ(groupsOf(p->values), (Groups{{4.0}, {}, {}}));
    CObject::release(undo);
}

TEST_F(DefaultsTest, LoadErrorsCarryTheirLineAndChangeNothing)
{
    CAudioParam* p = floatParam("plugin.p", {{1.0, 2.0}});
    setGroup(p, 0, {5.0});
    setGroup(p, 1, {6.0});
    const Bytes bad = floatEntry({{7.0}}, 2);
    Bytes truncated = floatEntry({{7.0, 8.0}, {9.0}});
    truncated.resize(truncated.size() - 4);
    const struct {
        Bytes entry;
        bool intoDefaults;
        int32_t group;
        const char* first;
        const char* last;
    } cases[] = {
        {{}, false, -1, "Premature end of memory resource while reading (pos 0, count 4, size 0).",
         "/libtmb/Sources/Audio/CAudioParam( 530 )"},
        {{0x05, 0, 0, 0, 'a'}, false, 0, nullptr, "/libtmb/Sources/Audio/CAudioParam( 530 )"},
        {bad, true, -1, "Unsupported data set version 2.", "/libtmb/Sources/Audio/CAudioParam( 534 )"},
        {bad, false, 0, "Unsupported data set version 2.", "/libtmb/Sources/Audio/CAudioParam( 547 )"},
        {bad, false, -1, "Unsupported data set version 2.", "/libtmb/Sources/Audio/CAudioParam( 665 )"},
        {truncated, false, -1, nullptr, "/libtmb/Sources/Audio/CAudioParam( 665 )"},
        {truncated, true, -1, nullptr, "/libtmb/Sources/Audio/CAudioParam( 534 )"},
    };
    for (const auto& c : cases) {
        CByteBlock block;
        if (!c.entry.empty())
            toBlock(c.entry, block);
        CAudioParamUndoStep step(CString("Preset activate"), false, -1);
        auto lines = takeLines(p->load(block, nullptr, c.intoDefaults, listed(&step), c.group, -1, false));
        ASSERT_GE(lines.size(), 2u);
        if (c.first) {
            EXPECT_EQ(lines.front(), c.first);
        }
        EXPECT_EQ(lines.back(), c.last);
        // All or nothing: values, defaults, events and the undo step untouched.
        EXPECT_EQ(groupsOf(p->values), (Groups{{5.0}, {6.0}}));
        EXPECT_EQ(groupsOf(p->defaults), (Groups{{1.0, 2.0}}));
        EXPECT_TRUE(events.isEmpty());
        EXPECT_EQ(step.getEntryTotal(), 0);
    }
}

TEST_F(DefaultsTest, LoadOfOneGroupOrElement)
{
    CAudioParam* p = floatParam("plugin.p", {{1.0, 2.0}});
    CByteBlock entry;
    toBlock(floatEntry({{4.0, 500.0}, {8.0}}), entry); // 500 is clamped to 100

    EXPECT_EQ(p->load(entry, nullptr, false, listed(), 1, -1, false), nullptr);
    EXPECT_EQ(groupOf(p->values, 1), (std::vector<double>{4.0, 100.0}));
    EXPECT_EQ(p->load(entry, nullptr, false, listed(), 2, 1, false), nullptr);
    EXPECT_EQ(groupOf(p->values, 2), (std::vector<double>{1.0, 4.0}));

    // All groups from one element: element 0 resets the row, element d
    // extends it, any other element is refused with a log line.
    p->load(entry, nullptr, false, listed(), CAudioParam::kGroupAll, 0, false);
    EXPECT_EQ(rowOf(p->values), std::vector<double>{4.0});
    setGroup(p, 0, {9.0});
    log.take();
    p->load(entry, nullptr, false, listed(), CAudioParam::kGroupAll, 3, false);
    EXPECT_EQ(log.take(), std::vector<std::string>{"Unexpected LoadElement 3 (expected 1), param 'plugin.p'."});
    EXPECT_TRUE(events.isEmpty());
    p->load(entry, nullptr, false, listed(), CAudioParam::kGroupAll, 1, false);
    EXPECT_EQ(rowOf(p->values), (std::vector<double>{4.0, 4.0}));
    EXPECT_EQ(groupsOf(p->values), (Groups{{4.0, 4.0}}));

    // An entry without values resets the scope to the definition's defaults.
    setGroup(p, 0, {9.0});
    CByteBlock empty;
    toBlock(floatEntry({}), empty);
    EXPECT_EQ(p->load(empty, nullptr, false, listed(), 0, -1, false), nullptr);
    EXPECT_EQ(groupOf(p->values, 0), (std::vector<double>{4.0, 4.0}));
    toBlock(floatEntry({{}}), empty);
    setGroup(p, 0, {9.0, 9.0});
    EXPECT_EQ(p->load(empty, nullptr, false, listed(), 0, 1, true), nullptr);
    EXPECT_EQ(groupOf(p->values, 0), (std::vector<double>{9.0, 4.0}));
}

TEST_F(DefaultsTest, LoadIntoTheDefaultsChangesNoValue)
{
    CAudioParam* p = floatParam("plugin.p", {{1.0}});
    CByteBlock entry;
    toBlock(floatEntry({{50.0, -300.0}}), entry);
    EXPECT_EQ(p->load(entry, nullptr, true, listed(), -1, -1, false), nullptr);
    EXPECT_EQ(groupsOf(p->defaults), (Groups{{50.0, -100.0}}));
    EXPECT_EQ(groupsOf(p->values), (Groups{{1.0}}));
    EXPECT_TRUE(events.isEmpty());
    p->resetToDefaults(-1, -1, nullptr, listed(), false);
    EXPECT_EQ(groupsOf(p->values), (Groups{{50.0, -100.0}}));
}

TEST_F(DefaultsTest, TextEntriesRoundTrip)
{
    CAudioParam* p = textParam("plugin.names", {"L", "R"});
    CByteBlock block;
    p->save(block, nullptr, -1, 7);
    p->setText(0, 1, CString("Side"), nullptr, nullptr, nullptr);
    ASSERT_EQ(p->getElementText(0, 1).toUtf8(), "Side");
    EXPECT_EQ(p->load(block, nullptr, false, listed(), -1, -1, false), nullptr);
    EXPECT_EQ(textsOf(p->values, 0), (std::vector<std::string>{"L", "R"}));
    ASSERT_EQ(eventsOf(events).size(), 1u);
    EXPECT_EQ(textsOf(eventsOf(events)[0]), (std::vector<std::string>{"L", "R"}));

    // One element of all groups appended from an entry.
    CAudioParam* q = textParam("plugin.other", {"X"});
    q->setText(0, 0, CString("Mid"), nullptr, nullptr, nullptr);
    CByteBlock mid;
    q->save(mid, nullptr, 0, 0);
    EXPECT_EQ(p->load(mid, nullptr, false, listed(), CAudioParam::kGroupAll, 2, false), nullptr);
    EXPECT_EQ(textsOf(p->values, 0), (std::vector<std::string>{"L", "R", "Mid"}));
    EXPECT_EQ(p->getElementText(5, 2).toUtf8(), "Mid");
}

} // namespace
} // namespace tmb
