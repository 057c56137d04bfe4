// The converters of the shared document: every converter resolves by the
// path parameter definitions use, with its class and attributes.

#include "ConverterTestSupport.h"

#include "Core/CObjectFactory.h"
#include "Core/CResourceMap.h"
#include "Core/EmbeddedResource.h"

using namespace tmb;
using namespace tmb::cvttest;

namespace {

// The embedded shared document loaded into a shared root through the
// module's own factory table.
class SharedConvertersTest : public objtest::SharedDocumentTest {};

TEST_F(SharedConvertersTest, NumericConvertersResolveWithTheirAttributes)
{
    auto* gain = find<CAudioParamConverterGain>("shared::audio.paramcvt.gain");
    // A failed ASSERT ends the test here, so a path that does not resolve is reported before its
    // fields are read through null.
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->decimals, 1);
    EXPECT_EQ(str(gain->label), "dB");
    EXPECT_FALSE(gain->isDiscrete);

    auto* freq = find<CAudioParamConverterFreq>("shared::audio.paramcvt.freq");
    ASSERT_NE(freq, nullptr);
    EXPECT_EQ(str(freq->label), "Hz");

    auto* real = find<CAudioParamConverterReal>("shared::audio.paramcvt.real");
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(real->decimals, 2);
    EXPECT_EQ(str(real->label), "");

    auto* percent = find<CAudioParamConverterPercent>("shared::audio.paramcvt.percent");
    ASSERT_NE(percent, nullptr);
    EXPECT_EQ(str(percent->label), "%");

    auto* time = find<CAudioParamConverterTime>("shared::audio.paramcvt.time");
    ASSERT_NE(time, nullptr);
    // Values are kept in seconds and shown in milliseconds, which the label names.
    EXPECT_EQ(time->scale, 0.001);
    EXPECT_FALSE(time->isLog);
    EXPECT_FALSE(time->isExact);
    EXPECT_EQ(time->baseDecimals, 0);
    EXPECT_EQ(str(time->label), "ms");

    auto* text = find<CAudioParamConverterText>("shared::audio.paramcvt.text");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isDiscrete);

    auto* bw = find<CAudioParamConverterBW>("shared::audio.paramcvt.bw");
    ASSERT_NE(bw, nullptr);
    EXPECT_EQ(str(bw->label), "Oct");

    // The document's ranges read through them as the descriptions read them.
    auto info = rangeOf(0, 0);
    // The range starts as 0..0 and is filled by the converter itself. This works because
    // parseValue does not clamp: "0.1" ms becomes 0.0001 s and "500.0" ms becomes 0.5 s.
    info->minValues[0] = time->parseValue(*info, 0, CString("0.1"), nullptr);
    info->maxValues[0] = time->parseValue(*info, 0, CString("500.0"), nullptr);
    // 0.0025 s is 2.5 ms, and times this short are shown with two decimals.
    EXPECT_EQ(str(time->valueToText(*info, 0, 0.0025, nullptr, ConverterDisplayNormal)), "2.50");
    // info holds the limits of the time converter here. The gain text follows from the value
    // alone: a factor of 0.5 is -6.02 dB, shown with the one decimal set in the document.
    EXPECT_EQ(str(gain->valueToText(*info, 0, 0.5, nullptr, ConverterDisplayHost)), "-6.0");
}

TEST_F(SharedConvertersTest, EnumerationsResolveWithTheirStatesAndShortHostNames)
{
    using Names = std::vector<std::string>;
    // Each row gives a path and the long names expected in order; a change to the states in the
    // document needs the same change here. The first row is the enumeration without names, and the
    // last one is reached by a path that starts with a slash instead of the shared prefix.
    const struct {
        const char* path;
        Names states;
    } cases[] = {
        {"shared::audio.paramcvt.enum", {}},
        {"shared::audio.paramcvt.enum-enable", {"Off", "On"}},
        {"shared::audio.paramcvt.enum-filters-std", {"Off", "Peaking", "Lo-shelf", "Hi-shelf", "Lo-pass", "Hi-pass"}},
        {"shared::audio.paramcvt.enum-filters-lp1", {"Off", "LP-6dB", "LP-12dB"}},
        {"shared::audio.paramcvt.enum-filters-hp1", {"Off", "HP-6dB", "HP-12dB"}},
        {"shared::audio.paramcvt.enum-filters-hbf-steep5",
         {"-212/0.05", "-186/0.05", "-159/0.05", "-133/0.05", "-106/0.05", "-80/0.05", "-53/0.05"}},
        {"shared::audio.paramcvt.enum-filters-hbf-soft", {"-225/0.25", "-171/0.25", "-116/0.25", "-62/0.25"}},
        {"shared::audio.paramcvt.enum-mscoder", {"Encoder", "Decoder"}},
        {"shared::audio.paramcvt.enum-mspairs", {"---", "MS1", "MS2", "MS3", "MS4"}},
        {"shared::audio.paramcvt.enum-sat", {"Direct", "Multipl"}},
        {"shared::audio.paramcvt.enum-xover", {"-6", "-12", "-24"}},
        {"shared::audio.paramcvt.enum-oversampling", {"Auto", "1x", "2x", "4x", "8x"}},
        {"/audio.paramcvt-dgtl-mode", {"Hard", "Soft"}},
    };
    for (const auto& c : cases) {
        auto* cvt = find<CAudioParamConverterEnum>(c.path);
        ASSERT_NE(cvt, nullptr) << c.path;
        EXPECT_TRUE(cvt->isDiscrete) << c.path;
        EXPECT_EQ(str(cvt->label), "") << c.path;
        // Cast once to the type of getCount, so that the comparisons and the loop below stay
        // signed.
        const int32_t count = (int32_t)c.states.size();
        // The counts must match before the texts are compared. Both lists have the same length,
        // because a state without a short name of its own still gets one.
        ASSERT_EQ(cvt->stateNames.getCount(), count) << c.path;
        ASSERT_EQ(cvt->shortStateNames.getCount(), count) << c.path;
        // The minimum is 0, so the value i is also the index of state i. With no names, count - 1
        // would be -1 and turn the range round, so the upper limit is 16 instead.
        auto info = rangeOf(0, count > 1 ? count - 1 : 16);
        for (int32_t i = 0; i < count; ++i) {
            EXPECT_EQ(str(cvt->valueToText(*info, 0, i, nullptr, ConverterDisplayNormal)), c.states[(size_t)i]);
            const std::string host = str(cvt->valueToText(*info, 0, i, nullptr, ConverterDisplayHost));
            // Host texts have at most seven characters, whether the short name is given or cut.
            EXPECT_LE(host.size(), 7u) << c.path << " " << i;
            // Only the two shelves carry a short name of their own in these lists. Cutting
            // "Lo-shelf" would give "Lo-shel", while the document supplies "Lo-shlf".
            if (c.states[(size_t)i] == "Lo-shelf" || c.states[(size_t)i] == "Hi-shelf")
                EXPECT_EQ(host, c.states[(size_t)i].substr(0, 2) + "-shlf");
            else
                EXPECT_EQ(host, c.states[(size_t)i].substr(0, 7)) << c.path << " " << i;
        }
    }
    auto* steep = find<CAudioParamConverterEnum>("shared::audio.paramcvt.enum-filters-hbf-steep5");
    ASSERT_NE(steep, nullptr);
    // Spelled out as literals, these last checks do not rest on the cutting rule used in the loop:
    // the first name, "-212/0.05", loses its last two characters.
    EXPECT_EQ(str(steep->valueToText(*rangeOf(0, 6), 0, 0, nullptr, ConverterDisplayHost)), "-212/0.");
    auto* filters = find<CAudioParamConverterEnum>("shared::audio.paramcvt.enum-filters-std");
    ASSERT_NE(filters, nullptr);
    // Value 3 is the fourth state, "Hi-shelf", which shows its own short name.
    EXPECT_EQ(str(filters->valueToText(*rangeOf(0, 5), 0, 3, nullptr, ConverterDisplayHost)), "Hi-shlf");
}

} // namespace
