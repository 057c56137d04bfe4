/*
 * Exercises the layout cell store behind a root area's context: formulas built as lists of words,
 * recomputation of dependent cells, the limits of the store and the lists of areas it queues. The
 * tests work on a fresh Store, take cells from it, give them constants or formulas and read the
 * results through getValue. A formula that cannot be evaluated leaves the old value in place, so
 * evalOps first presets its cell to a marker. Where log lines matter, a SinkScope captures them.
 */
#include "UI/ViewAreaContext.h"

#include "UI/CViewArea.h"

#include "TestSupport.h"

#include <cmath>
#include <initializer_list>
#include <vector>

using namespace tmb;
using namespace tmbtest;

namespace {

// A store with real areas as cell owners: owner i is the i-th child of the root.
struct Store {
    // The order of these members matters: root takes the address of handler and ctx refers into
    // root, so each needs the one before it. Destruction runs in reverse, so handler outlives
    // root.
    CViewAreaUpdateHandler handler;
    CViewArea root{&handler, nullptr, false};
    ViewAreaContext& ctx = *root.context;
    std::vector<CViewArea*> owners;
    Store()
    {
        for (int i = 0; i < 10; ++i)
            owners.push_back(new CViewArea(&handler, &root, false));
        clear();
    }
    ~Store()
    {
        // Deletes the children, last created first, while root still exists; members are destroyed
        // only after this body has run.
        for (auto it = owners.rbegin(); it != owners.rend(); ++it)
            delete *it;
    }
    void clear()
    {
        // Detaching leaves the context without a list, so a test can take a null changedAreas as
        // proof that nothing was queued since.
        ctx.releaseList(ctx.detachList(ctx.structureDirtyAreas));
        ctx.releaseList(ctx.detachList(ctx.changedAreas));
    }
    uint16_t cell(int owner = 0)
    {
        float* v = nullptr;
        return ctx.allocCell(owners[(size_t)owner], &v);
    }
    int k(float value) { return ctx.addConstant(value); }
};

// The values go in by their index in the constant pool and are pushed in order, so the last one is
// on top: {7, 2} with Div gives 7 / 2 = 3.5.
float evalOps(Store& s, std::vector<float> pushes, std::vector<int> ops)
{
    ViewAreaFormula f;
    for (float p : pushes)
        f.pushConstIndex(s.k(p));
    for (int op : ops)
        f.append((uint16_t)op);
    uint16_t id = s.cell();
    s.ctx.setConstant(id, 12345.0); // a value no case yields
    s.ctx.setFormula(id, f);
    return s.ctx.getValue(id);
}

} // namespace

TEST(ViewAreaContext, FormulaOperations)
{
    // SafeDiv takes dividend, divisor and fallback, and a divisor of exactly 0.0001 still yields
    // the fallback. Clamp takes value, lower and upper bound, and the upper bound wins: 45 between
    // 50 and 40 gives 40. MaxN finds its count on top and starts from -1e20, so two smaller values
    // give -1e20, while a count of 0 leaves a term that adds nothing: 7 + 0 = 7. Round takes
    // halves away from zero.
    struct Case {
        const char* what;
        std::vector<float> pushes;
        std::vector<int> ops;
        float expected;
    } cases[] = {
        {"div", {7, 2}, {Div}, 3.5f},
        {"safe div at tolerance", {5, 0.0001f, 9}, {SafeDiv}, 9},
        {"safe div at minus tolerance", {5, -0.0001f, 9}, {SafeDiv}, 9},
        {"safe div divides", {1, 0.00011f, 9}, {SafeDiv}, 1.0f / 0.00011f},
        {"half", {5}, {Half}, 2.5f},
        {"floor -0.5", {-0.5f}, {Floor}, -1},
        {"max", {3, 8}, {Max}, 8},
        {"min", {3, 8}, {Min}, 3},
        {"maxn", {3, 9, 4, 3}, {MaxN}, 9},
        {"maxn of nothing consumes only the count", {7, 0}, {MaxN, Add}, 7},
        {"maxn floor", {-3e20f, -5e20f, 2}, {MaxN}, -1e20f},
        {"clamp lo above hi", {45, 50, 40}, {Clamp}, 40},
        {"clamp inside", {45, 10, 50}, {Clamp}, 45},
        {"sub", {10, 4}, {Sub}, 6},
        {"mul", {2.5f, 4}, {Mul}, 10},
        {"add", {2.5f, 4}, {Add}, 6.5f},
        {"round 2.5", {2.5f}, {Round}, 3},
        {"round -2.5", {-2.5f}, {Round}, -3},
        {"round -2.4", {-2.4f}, {Round}, -2},
        {"round -0.4", {-0.4f}, {Round}, 0},
        {"words above 13 are ignored", {4}, {99, 14, Half}, 2},
        {"two values left: nothing stored", {1, 2}, {}, 12345},
    };
    for (const Case& c : cases) {
        Store s;
        SinkScope log;
        EXPECT_FLOAT_EQ(evalOps(s, c.pushes, c.ops), c.expected) << c.what;
    }
}

TEST(ViewAreaContext, MalformedFormulasKeepTheValueAndLog)
{
    Store s;
    SinkScope log;
    // Takes more values than pushed.
    EXPECT_FLOAT_EQ(evalOps(s, {1}, {Add}), 12345);
    // More values than the stack holds.
    std::vector<float> many(300, 1.0f);
    EXPECT_FLOAT_EQ(evalOps(s, many, {}), 12345);
    // A negative MaxN count, and a count above what was pushed.
    EXPECT_FLOAT_EQ(evalOps(s, {3, -2}, {MaxN}), 12345);
    EXPECT_FLOAT_EQ(evalOps(s, {3, 5}, {MaxN}), 12345);
    // A PushCell without its operand.
    ViewAreaFormula f;
    // PushCell expects a cell id in the next word, but this formula ends first.
    f.append(PushCell);
    uint16_t id = s.cell();
    s.ctx.setConstant(id, 4);
    s.ctx.setFormula(id, f);
    EXPECT_FLOAT_EQ(s.ctx.getValue(id), 4);
    // One line for each failed formula: Add on one value, 300 pushes, two bad MaxN counts and the
    // cut-off PushCell.
    EXPECT_EQ(log.sink.lines.size(), 5u);
    EXPECT_NE(log.sink.lines[0].find("Malformed layout formula"), std::string::npos);
}

TEST(ViewAreaContext, PropagationTolerancesAndOrder)
{
    Store s;
    uint16_t a = s.cell(0);
    uint16_t b = s.cell(1);
    ViewAreaFormula f;
    f.pushCell(a);
    f.pushCell(a); // the same cell twice: one dependency
    f.append(Add);
    s.ctx.setFormula(b, f);
    EXPECT_EQ(s.ctx.getCell(a)->dependentCount, 1);
    s.ctx.setConstant(a, 3);
    EXPECT_FLOAT_EQ(s.ctx.getValue(b), 6);
    // Within 0.0001: nothing stored, nothing queued.
    s.clear();
    // The step of 0.00005 is under the tolerance, so a stays at 3 itself; the float comparison
    // below is fine enough to tell 3 from 3.00005.
    s.ctx.setConstant(a, 3.00005);
    EXPECT_FLOAT_EQ(s.ctx.getValue(a), 3);
    EXPECT_EQ(s.ctx.changedAreas, nullptr);
    // A new formula on b withdraws the one registration.
    s.ctx.setConstant(b, 1);
    EXPECT_EQ(s.ctx.getCell(a)->dependentCount, 0);
    s.ctx.setConstant(a, 10);
    EXPECT_FLOAT_EQ(s.ctx.getValue(b), 1);
    // An empty formula evaluates to 0.
    ViewAreaFormula empty;
    // Unlike a malformed formula, an empty one does store a result: the 1 set above becomes 0.
    s.ctx.setFormula(b, empty);
    EXPECT_FLOAT_EQ(s.ctx.getValue(b), 0);
}

TEST(ViewAreaContext, ChainQueuesOwnersDeepestFirst)
{
    Store s;
    std::vector<uint16_t> ids;
    for (int i = 0; i < 10; ++i)
        ids.push_back(s.cell(i));
    // Each cell is its predecessor plus 1, so 5 in the first cell gives 5 + 9 = 14 in the last.
    for (int i = 1; i < 10; ++i) {
        ViewAreaFormula f;
        f.pushCell(ids[(size_t)i - 1]);
        f.pushConstIndex(s.k(1));
        f.append(Add);
        s.ctx.setFormula(ids[(size_t)i], f);
    }
    s.clear();
    s.ctx.setConstant(ids[0], 5);
    EXPECT_FLOAT_EQ(s.ctx.getValue(ids[9]), 14);
    ViewAreaList* list = s.ctx.changedAreas;
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->getCount(), 10);
    // An owner is queued after those that depend on it, so owner 9 comes first and owner 0, whose
    // cell was set, last.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ((*list)[i], s.owners[(size_t)(9 - i)]);
}

TEST(ViewAreaContext, CycleStopsAtTheRecursionLimit)
{
    Store s;
    SinkScope log;
    uint16_t a = s.cell(), b = s.cell();
    ViewAreaFormula fa, fb;
    fa.pushCell(b);
    fa.pushConstIndex(s.k(1));
    fa.append(Add);
    fb.pushCell(a);
    fb.pushConstIndex(s.k(1));
    fb.append(Add);
    s.ctx.setFormula(a, fa);
    // Closes the cycle: a = b + 1 and b = a + 1 never settle, so only the depth limit ends the
    // propagation.
    s.ctx.setFormula(b, fb);
    ASSERT_FALSE(log.sink.lines.empty());
    EXPECT_EQ(log.sink.lines.back(), "Too many recursions (level 201)");
    // The store stays usable.
    uint16_t c = s.cell();
    s.ctx.setConstant(c, 7);
    EXPECT_FLOAT_EQ(s.ctx.getValue(c), 7);
}

TEST(ViewAreaContext, PagesFreeListAndFreedReferences)
{
    Store s;
    std::vector<uint16_t> ids;
    int used = s.ctx.getCellCount() - 1 - s.ctx.getFreeHead(); // cells left in the first page
    // The first id taken is the free head h, so index 511 - h holds id 511; one more cell forces
    // the second page.
    for (int i = 0; i <= used + 1; ++i)
        ids.push_back(s.cell());
    EXPECT_EQ(ids[(size_t)used], 511);
    EXPECT_EQ(ids[(size_t)used + 1], 512); // the first id of the new page
    EXPECT_EQ(s.ctx.getPageCount(), 2);
    EXPECT_EQ(s.ctx.getCellCount(), 1024);
    // A dependent of a freed cell reads 0 and is no longer recomputed.
    ViewAreaFormula f;
    f.pushCell(ids[1]);
    f.pushCell(ids[2]);
    f.append(Add);
    s.ctx.setConstant(ids[1], 2);
    s.ctx.setConstant(ids[2], 3);
    s.ctx.setFormula(ids[3], f);
    EXPECT_FLOAT_EQ(s.ctx.getValue(ids[3]), 5);
    s.ctx.freeCell(ids[1]);
    EXPECT_FLOAT_EQ(s.ctx.getValue(ids[3]), 0);
    // Freeing one operand drops the whole formula, so the registration with the other operand goes
    // too.
    EXPECT_EQ(s.ctx.getCell(ids[2])->dependentCount, 0);
    s.ctx.setConstant(ids[2], 30);
    EXPECT_FLOAT_EQ(s.ctx.getValue(ids[3]), 0);
    // Freed ids come back last in, first out.
    EXPECT_EQ(s.cell(), ids[1]);
}

TEST(ViewAreaContext, FullStoreHandsOutNoCell)
{
    Store s;
    SinkScope log;
    int count = 11 * kAreaCells; // the areas' own cells
    for (;;) {
        uint16_t id = s.cell();
        if (id == kNoCell)
            break;
        ++count;
    }
    // One of the 65536 values of a uint16_t is left over for kNoCell.
    EXPECT_EQ(count, 65535);
    float* scratch = nullptr;
    EXPECT_EQ(s.ctx.allocCell(s.owners[0], &scratch), kNoCell);
    // Even a refused allocation hands back a usable pointer, so callers can write through it
    // without a check.
    ASSERT_NE(scratch, nullptr);
    s.ctx.setConstant(kNoCell, 4); // ignored
    s.ctx.freeCell(kNoCell);
    // Two allocations were refused, the loop's last and the one above, yet only the first is
    // logged.
    ASSERT_EQ(log.sink.lines.size(), 1u);
    // Freeing one makes room again.
    s.ctx.freeCell(1000);
    EXPECT_EQ(s.cell(), 1000);
}

TEST(ViewAreaContext, ConstantPoolAndLists)
{
    Store s;
    int i1 = s.k(1.5f);
    // Values within the tolerance share a pool entry: 1.50005 is 0.00005 from 1.5, while 1.6 gets
    // its own.
    EXPECT_EQ(s.k(1.50005f), i1);
    EXPECT_NE(s.k(1.6f), i1);
    CViewArea* a1 = s.owners[1];
    CViewArea* a2 = s.owners[2];
    s.ctx.addRepaintArea(a1);
    s.ctx.addRepaintArea(a1);
    s.ctx.addRepaintArea(a2);
    ASSERT_EQ(s.ctx.repaintAreas->getCount(), 2);
    // A detached list loses destroyed areas as blanks; the store has a fresh one.
    ViewAreaList* taken = s.ctx.takeRepaintAreas();
    EXPECT_EQ(s.ctx.repaintAreas, nullptr);
    s.ctx.addRepaintArea(a1); // a fresh list takes it again
    EXPECT_EQ(s.ctx.repaintAreas->getCount(), 1);
    // Reaches both lists: the taken one keeps its length and gets a null, so indices stay valid
    // for whoever walks it, while the current one drops the entry.
    s.ctx.forgetArea(a1);
    EXPECT_EQ((*taken)[0], nullptr);
    EXPECT_EQ((*taken)[1], a2);
    EXPECT_EQ(s.ctx.repaintAreas->getCount(), 0);
    s.ctx.releaseList(taken);
}
