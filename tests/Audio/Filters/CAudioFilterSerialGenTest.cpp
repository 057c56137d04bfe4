/*
 * Checks a generator that designs nothing itself: it runs other generators in item order, handing
 * each one the caller's values scaled by that item's multipliers, and collects their stages in one
 * list. The tests describe a small generator tree as nested initialisers, write it to an in-memory
 * document, load it into the fixture's root and look up the resulting objects by path. Loading
 * returns its messages as lines, so an empty list stands for success and the failure tests compare
 * the lines in order. The first half covers parsing and multiplying, the second half real cascades
 * and the references that have to be refused at load time.
 */
#include "Audio/Filters/CAudioFilterSerialGen.h"

#include "FilterDesignTestSupport.h"

using namespace tmb;
using namespace tmb::fltgentest;

namespace {

using Lines = std::vector<std::string>;

// Builds documents of generators: the root holds "flt" with the given
// children, each a (tag, name, attributes, items) where items are serial
// items (fltgen, adjust).
struct GenNode {
    const char* tag;
    const char* name;
    std::vector<std::pair<const char*, const char*>> attrs;
    std::vector<std::pair<const char*, const char*>> items; // fltgen, adjust (null: absent)
};

// Pointers obtained through find() belong to the tree under root, so they must not be used after a
// test releases root and builds a new one.
class SerialGenTest : public FilterGenTreeTest {
protected:
    // Places every node below "flt", so paths read "flt.<name>", and items refer to siblings of
    // their generator with "^^": the first "^" climbs from the item to its generator, the second
    // to "flt".
    Lines load(const std::vector<GenNode>& nodes)
    {
        CObjectDocumentWriter w;
        int32_t flt = w.addObject(CObjectDocumentWriter::kRoot, CString("core:object"), CString("flt"));
        for (const GenNode& n : nodes) {
            int32_t id = w.addObject(flt, CString(n.tag), CString(n.name));
            for (const auto& [attr, value] : n.attrs)
                w.addAttr(id, CString(attr), CString(value));
            // Numbering restarts for each node, so its first item is "item1"; the expected
            // location "flt.s.item1" in a later test depends on that.
            int i = 0;
            for (const auto& [fltgen, adjust] : n.items) {
                std::string name = "item" + std::to_string(++i);
                int32_t item = w.addObject(id, CString("audio:fltgen-serial-item"), CString(name.c_str()));
                // A null pointer leaves the attribute out, whereas an empty string is written as
                // an empty attribute. The tests use both forms.
                if (fltgen)
                    w.addAttr(item, CString("fltgen"), CString(fltgen));
                if (adjust)
                    w.addAttr(item, CString("adjust"), CString(adjust));
            }
        }
        // The counter gives each load in a test its own resource name, which matters where a loop
        // loads several documents in turn.
        std::string doc = "serial-" + std::to_string(++documents) + ".xml";
        registerDocument(doc.c_str(), w);
        return objtest::takeLines(root->loadFromResource(CString(doc.c_str()), true));
    }
    template <class T>
    T* find(const char* path)
    {
        // The cast gives null when the object is of another type, so callers assert on the result
        // before using it.
        return dynamic_cast<T*>(root->findObject(CString(path)));
    }
    int documents = 0;
};

TEST_F(SerialGenTest, ItemsResolveTheirGeneratorAndParseAdjust)
{
    ASSERT_EQ(load({{"audio:fltgen-lphp1", "lp1", {{"type", "0"}}, {}},
                    {"audio:fltgen-serial",
                     "lp1b",
                     {},
                     {{"^^lp1", "1.55380476"}, {"^^lp1", ",1.5,,2,"}, {"^^lp1", nullptr}}}}),
              Lines{});
    auto* lp1 = find<CAudioFilterLPHP1Gen>("flt.lp1");
    auto* serial = find<CAudioFilterSerialGen>("flt.lp1b");
    ASSERT_NE(serial, nullptr);
    ASSERT_EQ(serial->getItemCount(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(serial->getItem(i)->getGenerator(), lp1);
    // The expected value is built from the integer digits plus the fraction digits over a power of
    // ten, 1 + 55380476 / 10^8, because the comparison is exact and allows no rounding difference.
    EXPECT_EQ(listOf(serial->getItem(0)->getAdjust()), (std::vector<double>{1.0 + 55380476.0 / 1e8}));
    // Empty pieces between, before and after commas are dropped rather than counted as 1:
    // ",1.5,,2," has five pieces but gives two multipliers, so 2 applies to the second value.
    EXPECT_EQ(listOf(serial->getItem(1)->getAdjust()), (std::vector<double>{1.5, 2.0}));
    EXPECT_TRUE(listOf(serial->getItem(2)->getAdjust()).empty());
}

TEST_F(SerialGenTest, AdjustPieces)
{
    // Text that is no plain number gives the neutral multiplier 1, so a value stays unscaled;
    // spaces, a plus sign, exponents and a missing digit on either side of the point all count as
    // such. A comma works as a decimal point only in this direct call, since in the attribute it
    // separates pieces and "1,5" would mean the two multipliers 1 and 5.
    const std::pair<const char*, double> cases[] = {
        {"2", 2.0},     {"-0.25", -0.25}, {"1,5", 1.5},  {"007.50", 7.5}, {"2x", 1.0}, {"1.5.5", 1.0},
        {"-", 1.0},     {".5", 1.0},      {"5.", 1.0},   {" 2", 1.0},     {"+2", 1.0}, {"1e3", 1.0},
        {"0", 0.0},     {"123456789.123456789", 123456789.0 + 123456789.0 / 1e9},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(CAudioFilterSerialGenItem::parseAdjust(CString(text)), value) << text;
    // A piece with more digits than a float64 holds is a huge number, not an
    // infinity; one beyond the float64 range is no number.
    EXPECT_NEAR(CAudioFilterSerialGenItem::parseAdjust(CString(("1." + std::string(400, '5')).c_str())), 14.0 / 9.0,
                1e-15);
    // 400 nines exceed the largest float64, about 1.8e308, so the fallback of 1 applies.
    EXPECT_EQ(CAudioFilterSerialGenItem::parseAdjust(CString(std::string(400, '9').c_str())), 1.0);
}

// Every item sees the caller's values times its own multipliers (missing
// multipliers count as 1), with the same rate, context and opaque pointer.
TEST_F(SerialGenTest, ItemsSeeTheCallersValuesTimesTheirMultipliers)
{
    ASSERT_EQ(load({{"test:recgen", "rec", {}, {}},
                    {"audio:fltgen-serial", "s", {}, {{"^^rec", "2"}, {"^^rec", "10,-1,3,4,5,6"}, {"^^rec", ""}}}}),
              Lines{});
    auto* serial = find<CAudioFilterSerialGen>("flt.s");
    ASSERT_NE(serial, nullptr);
    int token = 0;
    FilterStageList list;
    DesignValues{{"freq", 1000.0}, {"gain", 0.5}, {"bw", 3.0}}.generate(*serial, list, 44100.0, ctx.get(), &token);
    ASSERT_EQ(CRecordingGen::calls.size(), 3u);
    EXPECT_EQ(CRecordingGen::calls[0].second.values, (std::vector<double>{2000.0, 0.5, 3.0}));
    // Values and multipliers pair up by position: 1000 x 10, 0.5 x -1 and 3 x 3. The multipliers
    // 4, 5 and 6 have no value to act on and are ignored. The third call shows that the scaling
    // starts afresh from the caller's values for each item.
    EXPECT_EQ(CRecordingGen::calls[1].second.values, (std::vector<double>{10000.0, -0.5, 9.0}));
    EXPECT_EQ(CRecordingGen::calls[2].second.values, (std::vector<double>{1000.0, 0.5, 3.0}));
    for (const auto& [name, call] : CRecordingGen::calls) {
        EXPECT_EQ(name, "flt.rec");
        EXPECT_EQ(call.sampleRate, 44100.0);
        EXPECT_EQ(call.context, ctx.get());
        EXPECT_EQ(call.opaque, &token);
    }
    // More values than the work array keeps inline.
    CRecordingGen::calls.clear();
    DesignValues many;
    for (int i = 0; i < 9; ++i)
        many.add(("v" + std::to_string(i)).c_str(), i + 1.0);
    many.generate(*serial, list, 44100.0);
    ASSERT_EQ(CRecordingGen::calls.size(), 3u);
    // The values are 1 to 9 and the item has six multipliers, so the first six become 1 x 10, 2 x
    // -1, 3 x 3, 4 x 4, 5 x 5 and 6 x 6, while 7, 8 and 9 pass unchanged.
    EXPECT_EQ(CRecordingGen::calls[1].second.values,
              (std::vector<double>{10.0, -2.0, 9.0, 16.0, 25.0, 36.0, 7.0, 8.0, 9.0}));
    // The recording generator adds no stage, so the list stays empty after both runs.
    EXPECT_EQ(list.getCount(), 0);
}

// Each item's stage equals its generator's stage at the adjusted frequency,
// and the stages follow in item order. Two low-pass sections at 1.55380476
// times the cut-off are -3 dB at the cut-off (0.6435815012 is the analog
// counterpart for the high-pass; the digital high-pass x - s is not -3 dB at
// its own cut-off, so its cascade is not either).
TEST_F(SerialGenTest, FirstOrderCascadesAreMinus3dBAtTheCutoff)
{
    ASSERT_EQ(load({{"audio:fltgen-lphp1", "lp1", {{"type", "0"}}, {}},
                    {"audio:fltgen-serial", "lp1b", {}, {{"^^lp1", "1.55380476"}, {"^^lp1", "1.55380476"}}},
                    {"audio:fltgen-lphp1", "hp1", {{"type", "1"}}, {}},
                    {"audio:fltgen-serial", "hp1b", {}, {{"^^hp1", "0.6435815012"}, {"^^hp1", "0.6435815012"}}}}),
              Lines{});
    // The factor follows from the analog first-order low-pass: with the corner at 1.55380476 times
    // the cut-off, one section has gain 1 / sqrt(1 + 1 / 1.5538^2) = 0.8409 at the cut-off, and
    // two in series give 0.7071, which is -3 dB. The high-pass factor is the reciprocal, 1 /
    // 1.55380476 = 0.64358.
    struct Case {
        const char *serial, *single;
        double adjust;
    };
    for (const Case& c : {Case{"flt.lp1b", "flt.lp1", 1.55380476}, Case{"flt.hp1b", "flt.hp1", 0.6435815012}}) {
        SCOPED_TRACE(c.serial);
        FilterStageList cascade, single;
        DesignValues{{"freq", 1000.0}}.generate(*find<CAudioFilterGen>(c.serial), cascade, 48000.0, ctx.get());
        // Designed without a context, since only the coefficients and the computed response of
        // this stage are used; the cascade needs one for the kernel run below.
        DesignValues{{"freq", 1000.0 * c.adjust}}.generate(*find<CAudioFilterGen>(c.single), single, 48000.0);
        ASSERT_EQ(cascade.getCount(), 2);
        ASSERT_EQ(single.getCount(), 1);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(listOf(cascade.getStage(i)->coeffs1), listOf(single.getStage(0)->coeffs1));
            EXPECT_EQ(listOf(cascade.getStage(i)->coeffs2), listOf(single.getStage(0)->coeffs2));
        }
        const std::complex<double> h = response(single, 1000.0, 48000.0);
        // Stages in series multiply their complex responses, so two equal stages give the square,
        // phase included.
        EXPECT_NEAR(std::abs(response(cascade, 1000.0, 48000.0) - h * h), 0.0, 1e-15);
        if (c.adjust > 1.0) {
            // The tolerance is wide because the factor is exact only for the analog filter, not
            // for the digital one.
            EXPECT_NEAR(magnitude(cascade, 1000.0, 48000.0), std::sqrt(0.5), 2e-3);
        }
        EXPECT_NEAR(kernelGain(*ctx, cascade, 1000.0, 48000.0), magnitude(cascade, 1000.0, 48000.0), 1e-6);
    }
}

TEST_F(SerialGenTest, WithoutItemsNothingIsDesigned)
{
    ASSERT_EQ(load({{"audio:fltgen-lphp1", "lp1", {}, {}}, {"audio:fltgen-serial", "empty", {}, {}}}), Lines{});
    auto* serial = find<CAudioFilterSerialGen>("flt.empty");
    ASSERT_NE(serial, nullptr);
    // Children that are not items are not collected.
    CObject* other = add(serial, "core:object", "other");
    ASSERT_NE(other, nullptr);
    // Collects the children again, now that a plain object has been added after loading; null
    // means success.
    ASSERT_EQ(serial->initChilds(), nullptr);
    EXPECT_EQ(serial->getItemCount(), 0);
    FilterStageList list;
    DesignValues{{"freq", 1000.0}}.generate(*serial, list, 48000.0, ctx.get());
    EXPECT_EQ(list.getCount(), 0);
}

TEST_F(SerialGenTest, AnItemWhoseGeneratorCannotBeResolvedFailsToLoad)
{
    // The item reports the failure under its own path, below the message and the line from the
    // name lookup, hence index 2.
    const char* const loc = "/libtmb/Sources/Audio/Filters/CAudioFilterSerialGen( 13 ) // flt.s.item1";
    struct Case {
        const char* fltgen;
        const char* message;
    };
    const Case cases[] = {
        {nullptr, "Object name attribute 'fltgen' cannot be empty."},
        {"^^none", "Name attribute 'fltgen' refers to a non-existent object '^^none' ('flt.none')"},
        {"^^plain", "Name attribute 'fltgen' refers to object '^^plain' ('flt.plain') of incompatible type."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Lines lines = load({{"core:object", "plain", {}, {}}, {"audio:fltgen-serial", "s", {}, {{c.fltgen, "2"}}}});
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], c.message);
        // Only the start of this location is compared, so the number in its brackets may change
        // without breaking the test.
        EXPECT_NE(lines[1].find("Core/CObject( "), std::string::npos) << lines[1];
        EXPECT_EQ(lines[2], loc);
        // The failed tree is dropped so that the next case can load "flt" into an empty root.
        CObject::release(root);
        root = newRoot();
    }
}

// A serial generator that reaches itself through its items would recurse
// without end: it fails to load instead.
TEST_F(SerialGenTest, ASerialGeneratorThatContainsItselfFailsToLoad)
{
    // From "flt.self.item1" the single "^" leads to "flt.self", the shortest possible cycle.
    Lines lines = load({{"audio:fltgen-serial", "self", {}, {{"^", nullptr}}}});
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Serial filter generator 'flt.self' names itself through its items.");
    EXPECT_EQ(lines[1], "/libtmb/Sources/Audio/Filters/CAudioFilterSerialGen( 40 ) // flt.self");
    CObject::release(root);
    root = newRoot();

    // Through another serial generator nested inside it.
    CObjectDocumentWriter w;
    // Written by hand because load() cannot nest one generator inside another.
    int32_t flt = w.addObject(CObjectDocumentWriter::kRoot, CString("core:object"), CString("flt"));
    int32_t outer = w.addObject(flt, CString("audio:fltgen-serial"), CString("outer"));
    int32_t inner = w.addObject(outer, CString("audio:fltgen-serial"), CString("inner"));
    int32_t innerItem = w.addObject(inner, CString("audio:fltgen-serial-item"), CString("i"));
    // From "flt.outer.inner.i" this climbs to "flt.outer", while "^inner" on the outer item leads
    // back down, closing the loop outer, inner, outer.
    w.addAttr(innerItem, CString("fltgen"), CString("^^"));
    int32_t outerItem = w.addObject(outer, CString("audio:fltgen-serial-item"), CString("o"));
    w.addAttr(outerItem, CString("fltgen"), CString("^inner"));
    registerDocument("serial-cycle.xml", w);
    lines = objtest::takeLines(root->loadFromResource(CString("serial-cycle.xml"), true));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Serial filter generator 'flt.outer' names itself through its items.");

    // Naming the same generator twice, or a serial generator that is no
    // ancestor, is no cycle.
    CObject::release(root);
    root = newRoot();
    EXPECT_EQ(load({{"audio:fltgen-lphp1", "lp1", {}, {}},
                    {"audio:fltgen-serial", "a", {}, {{"^^lp1", nullptr}, {"^^lp1", nullptr}}},
                    {"audio:fltgen-serial", "b", {}, {{"^^a", nullptr}, {"^^a", nullptr}}}}),
              Lines{});
    FilterStageList list;
    DesignValues{{"freq", 1000.0}}.generate(*find<CAudioFilterGen>("flt.b"), list, 48000.0);
    // Both items of "b" run "a", which runs "lp1" twice, so 2 x 2 stages arrive in one list.
    EXPECT_EQ(list.getCount(), 4);
}

} // namespace
