// The generator contract: named design values, stage creation and lists,
// and the kernel sets a context's filter workspace keeps per filter kind.

#include "FilterGenTreeSupport.h"

#include "Audio/TMBDKFilter.h"

#include <memory>

using namespace tmb;
using namespace tmb::gentest;

namespace {

TEST(FilterGenContractTest, NamedValueIsPresentOnlyWithinTheValues)
{
    CNameMap<int32_t> names;
    names.findOrInsert(CString("a"))->value = 0;
    names.findOrInsert(CString("b"))->value = 2;
    names.findOrInsert(CString("c"))->value = 3;
    names.findOrInsert(CString("d"))->value = -1;
    const double values[] = {1.5, 2.5, 3.5};
    const struct {
        const char* name;
        bool present;
        double value;
    } cases[] = {{"a", true, 1.5}, {"b", true, 3.5}, {"c", false, 0}, {"d", false, 0}, {"e", false, 0}};
    for (const auto& c : cases) {
        double out = -7;
        EXPECT_EQ(CAudioFilterGen::findValue(values, 3, names, CString(c.name), out), c.present) << c.name;
        EXPECT_EQ(out, c.present ? c.value : -7.0) << c.name;
    }
    double out = 0;
    EXPECT_FALSE(CAudioFilterGen::findValue(values, 0, names, CString("a"), out));
    EXPECT_FALSE(CAudioFilterGen::findValue(nullptr, 3, names, CString("a"), out));
}

TEST(FilterGenContractTest, StagesStartEmptyAndTheListOwnsThem)
{
    FilterStageList list;
    EXPECT_EQ(list.latency, 0);
    FilterStage* first = CAudioFilterGen::appendStage(list);
    FilterStage* second = CAudioFilterGen::appendStage(list);
    ASSERT_EQ(list.getCount(), 2);
    EXPECT_EQ(list.getStage(0), first);
    EXPECT_EQ(list.getStage(1), second);
    EXPECT_EQ(first->kernelSet, nullptr);
    EXPECT_EQ(first->coeffs1.getCount(), 0);
    EXPECT_EQ(first->coeffs2.getCount(), 0);
    EXPECT_EQ(first->context, nullptr);
    EXPECT_EQ(first->coeffBuffer, kTMBDKNoBuffer);
    EXPECT_EQ(first->coeffCount, 0);
    // The kernels receive both lists as one buffer, first list first.
    first->coeffs1.append(1);
    first->coeffs1.append(2);
    first->coeffs2.append(3);
    EXPECT_EQ(coeffsOf(*first), (std::vector<double>{1, 2, 3}));
    list.latency = 9;
    list.clear();
    EXPECT_EQ(list.getCount(), 0);
    EXPECT_EQ(list.latency, 0);
    CAudioFilterGen::appendStage(list); // reused storage; the destructor frees it
    EXPECT_EQ(list.getCount(), 1);
}

TEST(FilterGenContractTest, FixedKeysNameTheirKernelSets)
{
    struct Row {
        int32_t key;
        const TMBDKKernelDesc* init;
        const TMBDKKernelDesc* update;
        const TMBDKKernelDesc* process;
        int32_t stateSize;
    };
    std::vector<Row> rows;
    for (int32_t n = 1; n <= 8; ++n)
        rows.push_back({n, &kTMBDK_flthbfi[n - 1], &kTMBDK_flthbfi[n - 1], &kTMBDK_flthbf[n - 1], 80 * (n + 1)});
    rows.push_back({9, &kTMBDK_fltlphp1i, &kTMBDK_fltlphp1u, &kTMBDK_fltlp1, 104});
    rows.push_back({10, &kTMBDK_fltlphp1i, &kTMBDK_fltlphp1u, &kTMBDK_flthp1, 104});
    rows.push_back({11, &kTMBDK_fltbiqi, &kTMBDK_fltbiqu, &kTMBDK_fltbiqcommon, 200});
    rows.push_back({12, &kTMBDK_fltbiqi, &kTMBDK_fltbiqu, &kTMBDK_fltbiqlp, 200});
    rows.push_back({13, &kTMBDK_fltbiqi, &kTMBDK_fltbiqu, &kTMBDK_fltbiqhp, 200});
    rows.push_back({14, &kTMBDK_fltbiqi, &kTMBDK_fltbiqu, &kTMBDK_fltbiqbp, 200});
    rows.push_back({15, &kTMBDK_fltbiqi, &kTMBDK_fltbiqu, &kTMBDK_fltbiqnotch, 200});
    rows.push_back({16, &kTMBDK_fltlphp1i, &kTMBDK_fltlphp1u, &kTMBDK_flthp1g, 104});
    std::unique_ptr<CTMBDKContext> ctx(new CTMBDKContext());
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        const FilterKernelSet* set = CAudioFilterGen::getKernelSet(ctx.get(), r.key);
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->init, r.init);
        EXPECT_EQ(set->update, r.update);
        EXPECT_EQ(set->process, r.process);
        EXPECT_EQ(set->stateSize, r.stateSize);
    }
    // The half-band processing kernel of key n takes 2n coefficients.
    EXPECT_STREQ(CAudioFilterGen::getKernelSet(ctx.get(), 8)->process->name, "TMBDK_flthbf16");
    EXPECT_STREQ(CAudioFilterGen::getKernelSet(ctx.get(), 1)->init->name, "TMBDK_flthbf2i");
    EXPECT_EQ(CAudioFilterGen::getKernelSet(ctx.get(), 0), nullptr);
    EXPECT_EQ(CAudioFilterGen::getKernelSet(ctx.get(), 17), nullptr);
    EXPECT_EQ(CAudioFilterGen::getKernelSet(nullptr, 1), nullptr);
}

TEST(FilterGenContractTest, KernelSetsAreSharedPerContextAndKeptOnceMade)
{
    std::unique_ptr<CTMBDKContext> a(new CTMBDKContext());
    std::unique_ptr<CTMBDKContext> b(new CTMBDKContext());
    const FilterKernelSet custom{&kTMBDK_fltbiqi, &kTMBDK_fltbiqu, &kTMBDK_fltbiqlp, 200};
    const FilterKernelSet other{&kTMBDK_fltlphp1i, &kTMBDK_fltlphp1u, &kTMBDK_flthp1, 104};
    const FilterKernelSet* first = CAudioFilterGen::getKernelSet(a.get(), 12, custom);
    ASSERT_NE(first, nullptr);
    // The first to ask creates the set; later fields are not compared.
    EXPECT_EQ(CAudioFilterGen::getKernelSet(a.get(), 12, other), first);
    EXPECT_EQ(first->process, &kTMBDK_fltbiqlp);
    EXPECT_EQ(CAudioFilterGen::getKernelSet(a.get(), 12), first);
    EXPECT_EQ(a->getFilterWorkspace()->findKernelSet(12), first);
    // Each context has its own.
    const FilterKernelSet* inB = CAudioFilterGen::getKernelSet(b.get(), 12, other);
    EXPECT_NE(inB, first);
    EXPECT_EQ(inB->process, &kTMBDK_flthp1);
    // Sets keep their addresses while others are added.
    for (int32_t key = 1; key <= 16; ++key)
        CAudioFilterGen::getKernelSet(a.get(), key);
    EXPECT_EQ(CAudioFilterGen::getKernelSet(a.get(), 12), first);
    EXPECT_EQ(a->getFilterWorkspace()->getKernelSets().getCount(), 16);
}

class FilterGenTest : public GenTreeTest {};

TEST_F(FilterGenTest, BypassAppendsNothing)
{
    ASSERT_EQ(load({{"audio:fltgen-bypass", "bypass", {}, {}}}), Lines{});
    auto* gen = find<CAudioFilterBypassGen>("bypass");
    ASSERT_NE(gen, nullptr);
    std::unique_ptr<CTMBDKContext> ctx(new CTMBDKContext());
    FilterStageList list;
    list.latency = 4;
    Values({{"freq", 1000}}).generate(*gen, list, 44100, ctx.get());
    EXPECT_EQ(list.getCount(), 0);
    EXPECT_EQ(list.latency, 4);
    EXPECT_EQ(ctx->getFilterWorkspace()->getKernelSets().getCount(), 0);
}

} // namespace
