// The first-order, serial and biquad generators of the shared document and the
// arrays that offer them, loaded from the embedded "SharedData.xml".

#include "Core/EmbeddedResource.h"

#include "FilterDesignTestSupport.h"

using namespace tmb;
using namespace tmb::fltgentest;

namespace {

// Looks up filter generators and generator arrays by path in the shared document and checks them
// in two ways. First come the stored properties: types, flags, and whether serial items and array
// entries point at the very generator objects found under their own paths. Then generators taken
// from the arrays by index design real stage lists, whose responses and stage counts are compared
// with known values. Both ways rest on the order of the array entries, since an index is all that
// selects a generator there.
class BiquadGenSharedDataTest : public objtest::SharedDocumentTest {
protected:
    template <class T>
    T* find(const std::string& path)
    {
        // "flt.lp1" is looked up as "audio.flt.lp1". The base class has to be named: this template
        // hides the inherited one, and an unqualified call would recurse.
        return SharedDocumentTest::find<T>("audio." + path);
    }
    // Handed to each design; as a fixture member it outlives the stage lists, which are locals of
    // the test bodies.
    std::unique_ptr<CTMBDKContext> ctx{new CTMBDKContext()};
};

TEST_F(BiquadGenSharedDataTest, Generators)
{
    EXPECT_EQ(find<CAudioFilterLPHP1Gen>("flt.lp1")->getType(), 0);
    EXPECT_EQ(find<CAudioFilterLPHP1Gen>("flt.hp1")->getType(), 1);
    struct Rbj {
        const char* name;
        int type;
        bool isQ, isInverted;
    };
    for (const Rbj& r : {Rbj{"lp2_rbj", 0, false, false}, Rbj{"hp2_rbj", 1, false, false}, Rbj{"ls_rbj", 7, false, false},
                         Rbj{"hs_rbj", 8, false, false}, Rbj{"lp2_rbj_q", 0, true, false},
                         Rbj{"hp2_rbj_q", 1, true, false}, Rbj{"hp2_rbj_qi", 1, true, true}}) {
        auto* g = find<CAudioFilterRBJGen>(std::string("flt.") + r.name);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->getType(), r.type) << r.name;
        EXPECT_EQ(g->getIsQ(), r.isQ) << r.name;
        EXPECT_FALSE(g->getIsType2()) << r.name;
        EXPECT_EQ(g->getIsInverted(), r.isInverted) << r.name;
    }
    EXPECT_EQ(find<CAudioFilterMagnusGen>("flt.peak_magnusB")->getType(), 1);

    struct Serial {
        const char *name, *item;
        std::vector<double> adjust;
    };
    // An empty adjust list is a check too: the item must then carry no adjust values at all.
    for (const Serial& s : {Serial{"lp1b", "lp1", {1.55380476}}, Serial{"hp1b", "hp1", {0.6435815012}},
                            Serial{"lp4_lr", "lp2_rbj_q", {}}, Serial{"hp4_lr", "hp2_rbj_q", {}}}) {
        auto* g = find<CAudioFilterSerialGen>(std::string("flt.") + s.name);
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(g->getItemCount(), 2) << s.name;
        for (int i = 0; i < 2; ++i) {
            // Compares pointers, so both items must share the one generator of the document; an
            // equal copy would fail.
            EXPECT_EQ(g->getItem(i)->getGenerator(), find<CAudioFilterGen>(std::string("flt.") + s.item)) << s.name;
            ASSERT_EQ(listOf(g->getItem(i)->getAdjust()).size(), s.adjust.size()) << s.name;
            for (size_t k = 0; k < s.adjust.size(); ++k)
                EXPECT_NEAR(g->getItem(i)->getAdjust()[(int32_t)k], s.adjust[k], 1e-15) << s.name;
        }
    }
}

TEST_F(BiquadGenSharedDataTest, Arrays)
{
    // Order matters as much as content: the crossover test takes entry 0 as the low-pass and entry
    // 1 as the high-pass.
    const std::pair<const char*, std::vector<const char*>> arrays[] = {
        {"std", {"bypass", "peak_magnusB", "ls_rbj", "hs_rbj", "lp2_rbj", "hp2_rbj"}},
        {"lp1", {"bypass", "lp1", "lp1b"}},
        {"hp1", {"bypass", "hp1", "hp1b"}},
        {"lriley12", {"lp2_rbj_q", "hp2_rbj_qi"}},
        {"lriley", {"lp4_lr", "hp4_lr"}},
    };
    for (const auto& [name, items] : arrays) {
        auto* array = find<CAudioFilterGenArray>(std::string("fltarray.") + name);
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(array->getTableSize(), (int32_t)items.size()) << name;
        for (size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(array->getItemGen((int32_t)i), find<CAudioFilterGen>(std::string("flt.") + items[i]))
                << name << " " << i;
    }
}

// The crossover arrays: the two branches of "lriley12" (Q 0.5, high-pass
// inverted) and of "lriley" (two sections of Q 0.7071 each) add up to an
// all-pass, each -6 dB at the crossover frequency; the first-order arrays
// give one and two sections.
TEST_F(BiquadGenSharedDataTest, CrossoverBranchesSumFlat)
{
    const double fs = 44100.0, f = 800.0;
    struct Case {
        const char* array;
        double q;
        int32_t stages;
    };
    for (const Case& c : {Case{"lriley12", 0.5, 1}, Case{"lriley", 0.7071067811865476, 2}}) {
        SCOPED_TRACE(c.array);
        auto* array = find<CAudioFilterGenArray>(std::string("fltarray.") + c.array);
        ASSERT_NE(array, nullptr);
        FilterStageList lp, hp;
        // "bw" carries the Q here, as these arrays lead to generators with the Q flag set.
        const DesignValues v{{"freq", f}, {"gain", 1.0}, {"bw", c.q}};
        v.generate(*array->getItemGen(0), lp, fs, ctx.get());
        v.generate(*array->getItemGen(1), hp, fs, ctx.get());
        ASSERT_EQ(lp.getCount(), c.stages);
        ASSERT_EQ(hp.getCount(), c.stages);
        // The responses are added as complex numbers, so phase counts. With Q 0.5 the plain
        // branches at the crossover would be -0.5j and +0.5j and cancel; the inverted high-pass
        // makes the sum -1j, magnitude 1.
        for (double fx : {20.0, 200.0, f, 3000.0, 15000.0})
            EXPECT_NEAR(std::abs(response(lp, fx, fs) + response(hp, fx, fs)), 1.0, 1e-9) << fx;
        // One section of Q 0.5 has gain 0.5 at its own frequency; two of Q 0.7071 give 0.7071 *
        // 0.7071 = 0.5.
        EXPECT_NEAR(magnitude(lp, f, fs), 0.5, 1e-9);
        EXPECT_NEAR(magnitude(hp, f, fs), 0.5, 1e-9);
        EXPECT_NEAR(kernelGain(*ctx, hp, f, fs), 0.5, 1e-6);
    }
    for (const char* name : {"lp1", "hp1"}) {
        auto* array = find<CAudioFilterGenArray>(std::string("fltarray.") + name);
        ASSERT_NE(array, nullptr);
        for (int32_t index = 0; index < 3; ++index) {
            // The index doubles as the expected stage count: bypass adds none, the single filter
            // one, the serial pair two.
            FilterStageList list;
            DesignValues{{"freq", f}}.generate(*array->getItemGen(index), list, fs, ctx.get());
            EXPECT_EQ(list.getCount(), index) << name << " " << index;
        }
    }
    // The pre-filter's peaking entry.
    FilterStageList peak;
    DesignValues{{"freq", 700.0}, {"gain", 2.0}, {"bw", 2.5}}.generate(
        *find<CAudioFilterGenArray>("fltarray.std")->getItemGen(1), peak, fs, ctx.get());
    ASSERT_EQ(peak.getCount(), 1);
    // The gain is a linear factor, not decibels: 2.0 going in is a magnitude of 2.0 at the centre
    // frequency.
    EXPECT_NEAR(magnitude(peak, 700.0, fs), 2.0, 1e-6);
}

} // namespace
