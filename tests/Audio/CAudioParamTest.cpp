/*
 * Drives parameters taken from a collector through definition, value changes, text access and host
 * reports, and looks at what each step leaves behind. A parameter is first defined, by applyDef(),
 * by ensureDef() or by the fixture's defined(); changes then go through setValues() or setText().
 * The set context names the undo step and the event list that record a change and the time put on
 * its events, and a null pointer there records nothing. Lock holders nest by naming their parent,
 * and host calls deferred inside are made when the outermost one is released. The registry
 * functions are replaced through one global table, which has to be put back after use.
 */
#include "Audio/CAudioParamTestSupport.h"

#include "Audio/CAudioExtParamHostBridge.h"
#include "Audio/CAudioParamUndoStep.h"
#include "Core/CBridge.h"

#include <atomic>
#include <thread>

namespace tmb {
namespace {

using namespace paramtest;

using ParamTest = CollectorTest;

TEST_F(ParamTest, ApplyDefDefinesOnceAndResetsOnANewDefinition)
{
    InfoSpec spec;
    spec.name = "plugin.gain";
    spec.groups = {{1.0, 2.0}, {5.0}};
    CAudioParam* p = collector->getParam(CString("plugin.gain"));
    EXPECT_FALSE(p->isDefined());
    EXPECT_EQ(p->getFullName().toUtf8(), "plugin.gain");
    EXPECT_EQ(p->getCollector(), collector);

    CAudioParamInfo info;
    fillInfo(info, spec);
    CAudioParamEventList events;
    p->applyDef(info, nullptr, CAudioParamSetContext{nullptr, &events, false, 0.5});
    EXPECT_TRUE(p->isDefined());
    EXPECT_EQ(p->info.defVersion, 1);
    // Group 0 through the all-groups change, group 1 its own list.
    EXPECT_EQ(groupOf(p->values, 0), (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(groupOf(p->values, 1), (std::vector<double>{5.0}));
    EXPECT_EQ(groupOf(p->defaults, 1), (std::vector<double>{5.0}));
    auto list = eventsOf(events);
    // Two groups give two events: the all-groups change for group 0 and the row, then group 1 with
    // its own list. The parameter itself is the originator, which tells a change made by a
    // definition from one made by a caller.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->change.group, CAudioParam::kGroupAll);
    EXPECT_EQ(list[0]->time, 0.5);
    EXPECT_EQ(list[0]->change.originator, p);
    EXPECT_EQ(list[1]->change.group, 1);
    events.clear();

    // The same definition again changes nothing, not even edited values.
    setOne(p, 0, 0, 9.0);
    p->applyDef(info, nullptr, CAudioParamSetContext{nullptr, &events, false, 0.0});
    EXPECT_EQ(p->info.defVersion, 1);
    EXPECT_EQ(groupOf(p->values, 0)[0], 9.0);
    EXPECT_TRUE(events.isEmpty());

    // Another definition: new version, every group reset; changes made under
    // the old version are refused by the storage.
    spec.name = "audio.gain";
    spec.groups = {{3.0}};
    fillInfo(info, spec);
    p->applyDef(info, nullptr, CAudioParamSetContext{nullptr, nullptr, true, 0.0});
    EXPECT_EQ(p->info.defVersion, 2);
    EXPECT_EQ(p->values.getGroupCount(), 1);
    EXPECT_EQ(groupOf(p->values, 0), std::vector<double>{3.0});
    double stale = 7.0;
    // makeChange() is given the parameter after its redefinition, so the version is set back to 1
    // by hand to imitate a change prepared under the first definition.
    CAudioParamChange old = makeChange(p, 0, 0, 1, &stale);
    old.format.definitionVersion = 1;
    p->setValues(old, nullptr, CAudioParamSetContext{});
    EXPECT_EQ(groupOf(p->values, 0), std::vector<double>{3.0});
}

TEST_F(ParamTest, GapFillMakesTheChangeContiguousForEventsAndUndo)
{
    InfoSpec spec;
    spec.groups = {{10.0, 11.0, 12.0, 13.0}};
    CAudioParam* p = defined(spec);
    CAudioParamUndoStep step(CString("t"), false, -1);
    CAudioParamEventList events;
    double v = 5.0;
    p->setValues(makeChange(p, 3, 2, 1, &v), nullptr, CAudioParamSetContext{&step, &events, false, 0.0});
    // Group 3 does not exist yet and the change starts at element 2, so elements 0 and 1 come from
    // the default row. The event below reports this widened change, from element 0 with three
    // values, so a listener can replay it without knowing the row.
    EXPECT_EQ(groupOf(p->values, 3), (std::vector<double>{10.0, 11.0, 5.0}));
    auto list = eventsOf(events);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->change.group, 3);
    EXPECT_EQ(list[0]->change.firstElement, 0);
    EXPECT_EQ(valuesOf(list[0]), (std::vector<double>{10.0, 11.0, 5.0}));
    CAudioParamUndoEntry* entry = step.findNode(CString("plugin.p"))->findEntry(3);
    ASSERT_NE(entry, nullptr);
    // The group had no elements before, and the entry covers the fill values as well as the one
    // passed in, so undoing it takes away the whole group content.
    EXPECT_EQ(entry->oldCount, 0);
    EXPECT_EQ(entry->newCount, 3);

    // An all-groups change is never gap-filled; every group then reads it
    // through the default row.
    events.clear();
    double all[2] = {1.0, 2.0};
    p->setValues(makeChange(p, CAudioParam::kGroupAll, 3, 2, all), nullptr,
                 CAudioParamSetContext{nullptr, &events, false, 0.0});
    ASSERT_EQ(events.getCount(), 1);
    EXPECT_EQ(events.front()->change.firstElement, 3);
    // Group 2 is gone after the all-groups change, so the read falls back to the new row {1, 2}
    // and its element 1.
    EXPECT_EQ(p->getElementValues(2, 1)[0], 2.0);

    // A change far beyond what a group may hold is not expanded (nothing is
    // allocated for it) and the storage refuses it.
    double far = 1.0;
    p->setValues(makeChange(p, 1, 1 << 30, 1, &far), nullptr, CAudioParamSetContext{nullptr, &events, false, 0.0});
    EXPECT_EQ(p->values.getElementCount(1), 0);
}

TEST_F(ParamTest, UndoDisabledParametersRecordNothing)
{
    InfoSpec spec;
    spec.undoDisabled = true;
    CAudioParam* p = defined(spec);
    CAudioParamUndoStep step(CString("t"), false, -1);
    double v = 1.0;
    // A step is passed on purpose: the parameter's own flag keeps it empty, while the value still
    // changes.
    p->setValues(makeChange(p, 0, 0, 1, &v), nullptr, CAudioParamSetContext{&step, nullptr, false, 0.0});
    EXPECT_EQ(step.getEntryTotal(), 0);
    EXPECT_EQ(groupOf(p->values, 0), std::vector<double>{1.0});
}

TEST_F(ParamTest, TextValues)
{
    InfoSpec fspec;
    CAudioParam* f = defined(fspec);
    // Text for a parameter of numbers is ignored, and reading its text gives an empty string
    // instead of the number.
    f->setText(0, 0, CString("x"), nullptr, nullptr, nullptr);
    EXPECT_EQ(groupOf(f->values, 0), std::vector<double>{0.0});
    EXPECT_EQ(f->getElementText(0, 0).toUtf8(), "");

    InfoSpec tspec;
    tspec.name = "plugin.names";
    tspec.dataType = 1;
    tspec.texts = {{"L", "R"}};
    CAudioParam* t = defined(tspec);
    EXPECT_EQ(t->getElementText(0, 1).toUtf8(), "R");
    EXPECT_EQ(t->getElementText(4, 1).toUtf8(), "R"); // missing group: default row
    EXPECT_EQ(t->getElementText(0, 7).toUtf8(), "L"); // short row: its first value
    t->setText(1, 1, CString("Side"), nullptr, nullptr, nullptr);
    // Group 1 did not exist, so writing element 1 first fills element 0 with a copy of the row's
    // "L".
    EXPECT_EQ(textsOf(t->values, 1), (std::vector<std::string>{"L", "Side"}));
    EXPECT_EQ(t->getElementText(1, 1).toUtf8(), "Side");
    EXPECT_EQ(collector->getParam(CString("plugin.undefined"))->getElementText(0, 0).toUtf8(), "");
}

TEST_F(ParamTest, LinkedNamesTurnToUserInTheChangedGroupOnly)
{
    InfoSpec nspec;
    nspec.name = "plugin.preset-name";
    nspec.dataType = 1;
    nspec.texts = {{"Default"}};
    CAudioParam* name = defined(nspec);
    // Puts group 1 in the state the linked update would bring about, so that the first call below
    // has nothing to change and nothing to record.
    name->setText(1, 0, CString("User"), nullptr, nullptr, nullptr);
    InfoSpec pspec;
    CAudioParam* p = defined(pspec);
    p->addLinkedName(name);
    p->addLinkedName(name); // once only
    EXPECT_EQ(p->linkedNames.getCount(), 1);

    CAudioParamUndoStep step(CString("t"), false, -1);
    {
        // The linked names are updated while the parameter's own lock is held. The block ends
        // before the texts are read.
        CAudioParamLockHolder hold(p, nullptr);
        p->setLinkedNamesToUser(1, &step); // already "User": untouched
        EXPECT_EQ(step.getEntryTotal(), 0);
        // The name has no group 2 yet and reads "Default" there through its row. The call creates
        // the group with "User" and records one entry; group 0 keeps its text.
        p->setLinkedNamesToUser(2, &step);
    }
    EXPECT_EQ(name->getElementText(2, 0).toUtf8(), "User");
    EXPECT_EQ(name->getElementText(0, 0).toUtf8(), "Default");
    EXPECT_EQ(step.getEntryTotal(), 1);
    p->removeLinkedName(name);
    EXPECT_EQ(p->linkedNames.getCount(), 0);
}

TEST_F(ParamTest, EnsureDefFindsTheDefinitionThroughTheRemapPairs)
{
    CObject* audioNode = add(shared, "core:object", "audio");
    auto* def = dynamic_cast<CAudioParamDef*>(add(audioNode, "audio:param", "oversampling"));
    ASSERT_NE(def, nullptr);
    InfoSpec spec;
    spec.name = "audio.oversampling";
    spec.groups = {{2.0}};
    fillInfo(def->info, spec);

    CAudioParamRemapList remap;
    CAudioParamRemapPair* skip = CAudioParamRemapPair::appendNew(remap);
    skip->orig = CString("other");
    skip->newName = CString("audio");
    CAudioParamRemapPair* pair = CAudioParamRemapPair::appendNew(remap);
    pair->orig = CString("plugin");
    pair->newName = CString("audio");
    // The pairs replace the leading part of the name. "plugin" does not match the first pair and
    // is turned into "audio" by the second, so the definition sought is "audio.oversampling", the
    // full name of the node added above.
    CAudioParam* p = collector->getParam(CString("plugin.oversampling"));
    const CAudioParamSetContext direct{nullptr, nullptr, true, 0.0};
    EXPECT_TRUE(p->ensureDef(remap, nullptr, direct));
    EXPECT_TRUE(p->isDefined());
    EXPECT_EQ(groupOf(p->values, 0), std::vector<double>{2.0});
    EXPECT_TRUE(p->ensureDef(remap, nullptr, direct)); // defined already
    // This name is mapped to "audio.missing", which has no definition. The next one begins with
    // "x", which neither pair covers. Both give false, not an error.
    EXPECT_FALSE(collector->getParam(CString("plugin.missing"))->ensureDef(remap, nullptr, direct));
    EXPECT_FALSE(collector->getParam(CString("x.oversampling"))->ensureDef(remap, nullptr, direct));
}

// A host parameter: listens to the parameter's notices and defers its
// automation call to the outermost scope.
class HostParam : public CBridge, public CAudioExtParamHostBridge {
public:
    explicit HostParam(CAudioParam* p) : param(p) {}
    // Disconnects while the object is still a HostParam, so that no notice can reach it once its
    // members are being destroyed.
    ~HostParam() override { connect(nullptr, 0); }

    void onNotify(const CBridgeNotify* record) override
    {
        // The cast relies on the bridge being connected to a parameter's key, where the notices
        // are of this type. Connecting it to something else would make the cast invalid.
        auto* notice = static_cast<const CAudioParamChangeNotice*>(record);
        ++notices;
        lastOriginator = notice->getOriginator();
        const double* v = notice->param->getElementValues(0, 0);
        // The value is read now, but the call is left to the holder because the lock is still held
        // here. 7 is the index the host gets back in automateParameter().
        notice->holder->defer(this, 7, v ? *v : 0.0);
    }
    void automateParameter(int32_t index, double value) override
    {
        calls.push_back({index, value});
        // The parameter's lock is left before the call.
        std::atomic<bool> free{false};
        // The lock is tried from a second thread because a try from this one could succeed on a
        // re-entrant lock even while it is held. Joining the thread first makes the result ready
        // to read.
        std::thread t([&] {
            if (param->lock.tryEnter()) {
                free = true;
                param->lock.leave();
            }
        });
        t.join();
        lockWasFree = free;
    }

    CAudioParam* param;
    int notices = 0;
    const void* lastOriginator = nullptr;
    std::vector<std::pair<int32_t, double>> calls;
    bool lockWasFree = false;
};

TEST_F(ParamTest, HostAutomationIsReportedOnceAfterTheLockIsLeft)
{
    CAudioParam* p = defined(InfoSpec{});
    HostParam host(p);
    host.connect(collector, CAudioParamCollector::keyOf(p));

    int origin = 0;
    {
        CAudioParamLockHolder outer(p, nullptr);
        for (double v : {0.25, 0.5, 0.75}) {
            CAudioParamChange c = makeChange(p, 0, 0, 1, &v, false, &origin);
            // Passing the outer holder makes each change part of its scope. The notices arrive at
            // once, three of them, while their deferrals collect in the holder and merge into one
            // call with the last value, 0.75.
            p->setValues(c, &outer, CAudioParamSetContext{});
        }
        EXPECT_TRUE(host.calls.empty());
        EXPECT_EQ(host.notices, 3);
        EXPECT_EQ(host.lastOriginator, &origin);
    }
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0], (std::pair<int32_t, double>{7, 0.75}));
    EXPECT_TRUE(host.lockWasFree);

    // A change with its own scope reports at its end.
    setOne(p, 0, 0, 0.125);
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[1].second, 0.125);
}

TEST_F(ParamTest, DeferralsOfInnerScopesGoToTheOutermostHolder)
{
    CAudioParam* p = defined(InfoSpec{});
    HostParam a(p);
    HostParam b(p);
    CAudioParamLockHolder outer(p, nullptr);
    CAudioParamLockHolder inner(p, &outer);
    CAudioParamLockHolder innerInner(p, &inner);
    EXPECT_EQ(innerInner.root, &outer);
    // A nested holder has no lock of its own to leave, so releasing it neither frees the parameter
    // nor makes a call.
    EXPECT_EQ(innerInner.lock, nullptr);
    innerInner.defer(&a, 1, 0.1);
    inner.defer(&b, 1, 0.2);
    innerInner.defer(&a, 1, 0.3);
    innerInner.defer(&a, 2, 0.4);
    innerInner.release();
    inner.release();
    EXPECT_TRUE(a.calls.empty());
    outer.release();
    // Deferrals are merged by host and index together. The second one for a and 1 overwrites 0.1
    // with 0.3 and keeps its place ahead of index 2, while the same index of b stays separate.
    EXPECT_EQ(a.calls, (std::vector<std::pair<int32_t, double>>{{1, 0.3}, {2, 0.4}}));
    EXPECT_EQ(b.calls, (std::vector<std::pair<int32_t, double>>{{1, 0.2}}));
}

// Registries through the seam: an object tagged "reg" is a registry.
struct FakeRegistries {
    // Shared by the whole program, so a test clears it before it looks at the entries.
    static inline std::vector<std::string> log;
    static CAudioParamRegistry* asRegistry(CObject* o)
    {
        // An object counts as a registry if its "kind" attribute is not empty. The cast merely
        // disguises the object's pointer: it must go back through obj() before use and must not be
        // used as a real registry.
        return o && o->getAttrString(CString("kind")).getLength() ? reinterpret_cast<CAudioParamRegistry*>(o)
                                                                   : nullptr;
    }
    static CObject* obj(CAudioParamRegistry* r) { return reinterpret_cast<CObject*>(r); }
    static bool isEnumerated(CAudioParamRegistry* r) { return obj(r)->getAttrString(CString("kind")) == "enum"; }
    static int32_t prefixLength(CAudioParamRegistry* r)
    {
        // One more than the hierarchy's length, for the dot that follows it, in step with the
        // prefix built in addParam().
        return obj(r)->getAttrString(CString("hierarchy")).getLength() + 1;
    }
    static bool addParam(CAudioParamRegistry* r, const CString& name, CAudioParam*)
    {
        std::string prefix = obj(r)->getAttrString(CString("hierarchy")).toUtf8() + ".";
        std::string n = name.toUtf8();
        // The name has to be longer than the prefix with its dot. For hierarchy "a", "a.b" is
        // taken, while "a." and "ab" are refused.
        bool takes = n.size() > prefix.size() && n.compare(0, prefix.size(), prefix) == 0;
        log.push_back(obj(r)->getFullName().toUtf8() + (takes ? " takes " : " refuses ") + n);
        return takes;
    }
    static int32_t applyInitialProgram(CAudioParamRegistry* r)
    {
        log.push_back("program " + obj(r)->getFullName().toUtf8());
        return obj(r)->getAttrInt(CString("result"));
    }
    static void onEnumParamChange(CAudioParamRegistry* r, const CAudioParamChange& c, const CAudioParamSetContext&)
    {
        log.push_back("enum " + obj(r)->getFullName().toUtf8() + " " + std::to_string(c.values ? c.values[0] : -1));
    }
    // The entries are matched to the structure by position, so their order must follow its fields.
    static inline const CAudioParamRegistryOps ops{&asRegistry, &obj, &isEnumerated, &prefixLength,
                                                   &addParam, &applyInitialProgram, &onEnumParamChange};
};

TEST_F(ParamTest, ASelectorParameterTellsItsEnumeratedRegistry)
{
    setAudioParamRegistryOps(&FakeRegistries::ops);
    FakeRegistries::log.clear();
    CObject* reg = add(root, "core:object", "styles");
    ASSERT_EQ(reg->setAttr(CString("kind"), CString("enum"), false), nullptr);
    CAudioParam* p = collector->getParam(CString("plugin.mode"));
    CAudioParamInfo info;
    fillInfo(info, InfoSpec{});
    info.registryName = CString("^styles");
    // The registry object is in the tree before this call, which is when the name "^styles" is
    // looked up and the pointer stored.
    p->applyDef(info, nullptr, CAudioParamSetContext{nullptr, nullptr, true, 0.0});
    EXPECT_EQ(p->enumRegistry, reinterpret_cast<CAudioParamRegistry*>(reg));
    setOne(p, 0, 0, 2.0);
    // The selected value reaches the registry through the change itself, and std::to_string()
    // prints a double with six decimals.
    EXPECT_EQ(FakeRegistries::log.back(), "enum styles 2.000000");
    // The table is global, so it is taken out again for the tests that run later in the same
    // program.
    setAudioParamRegistryOps(nullptr);
}

} // namespace
} // namespace tmb
