/*
 * Pins how the enumeration converter splits a state list, writes a value as a state name or plain
 * integer, reads typed integers and maps values to and from the 0..1 scale. Each test builds a
 * converter from document attributes, takes a range from rangeOf and hands both to expectTexts or
 * expectReads, whose rows hold an input and its expected result. The last argument of expectReads
 * picks the reading: with false the result is clamped to the range, with true it is not.
 */
#include "ConverterTestSupport.h"

using namespace tmb;
using namespace tmb::cvttest;

namespace {

class EnumConverterTest : public ConverterTest {
protected:
    // Tests that hold several converters at once pass a different name for each; the default
    // serves those that hold one at a time.
    CAudioParamConverterEnum* withNames(const char* names, const char* name = "enum")
    {
        return make<CAudioParamConverterEnum>("audio:cvt-enum", {{"is-discrete", "true"}, {"state-names", names}},
                                              name);
    }
    // Copies the list into a vector so that one EXPECT_EQ compares count, order and text together.
    static std::vector<std::string> names(const CStringArray& list)
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < list.getCount(); ++i)
            out.push_back(str(list.get(i)));
        return out;
    }
};

using Names = std::vector<std::string>;

TEST_F(EnumConverterTest, StateNamesSplitIntoLongAndShortNames)
{
    // Semicolons separate states and a bar separates the long name from the short one. Empty
    // entries are dropped, so "A;;B;" gives two states, while a bar with nothing on one side stays
    // part of the name. A third part is ignored. Short names are cut to seven characters, so
    // "-212/0.05" becomes "-212/0.".
    const struct {
        const char* text;
        Names longNames;
        Names shortNames;
    } cases[] = {
        {"Off;Peaking;Lo-shelf|Lo-shlf;Hi-shelf|Hi-shlf;Lo-pass;Hi-pass",
         {"Off", "Peaking", "Lo-shelf", "Hi-shelf", "Lo-pass", "Hi-pass"},
         {"Off", "Peaking", "Lo-shlf", "Hi-shlf", "Lo-pass", "Hi-pass"}},
        {"-212/0.05;-186/0.05", {"-212/0.05", "-186/0.05"}, {"-212/0.", "-186/0."}},
        {"A;;B;", {"A", "B"}, {"A", "B"}},
        {";A", {"A"}, {"A"}},
        {"|X", {"|X"}, {"|X"}},
        {"Long|", {"Long|"}, {"Long|"}},
        {"Lin|Ln|Linear", {"Lin"}, {"Ln"}},
        {"Oversampling|Oversampled", {"Oversampling"}, {"Oversam"}},
        {"||", {"||"}, {"||"}},
        {"", {}, {}},
    };
    for (const auto& c : cases) {
        auto* cvt = withNames(c.text);
        ASSERT_NE(cvt, nullptr) << c.text;
        EXPECT_EQ(names(cvt->stateNames), c.longNames) << c.text;
        EXPECT_EQ(names(cvt->shortStateNames), c.shortNames) << c.text;
        // Released before the next pass builds another converter under the same default name.
        CObject::release(cvt);
    }
    // Applied again, the lists are replaced; a value without a text form
    // leaves no names.
    auto* cvt = withNames("A;B;C");
    ASSERT_NE(cvt, nullptr);
    CAttrValue value;
    value.setString(CString("X|x"));
    EXPECT_EQ(cvt->setStateNames(value), nullptr);
    EXPECT_EQ(names(cvt->stateNames), Names{"X"});
    EXPECT_EQ(names(cvt->shortStateNames), Names{"x"});
    // A pointer value empties both lists and still returns null, so a null result does not tell
    // that names were read.
    value.setPointer(cvt);
    EXPECT_EQ(cvt->setStateNames(value), nullptr);
    EXPECT_TRUE(cvt->stateNames.getCount() == 0 && cvt->shortStateNames.getCount() == 0);
}

TEST_F(EnumConverterTest, StateTextsByModeAndIndex)
{
    auto* oversampling = withNames("Auto;1x;2x;4x;8x", "os");
    ASSERT_NE(oversampling, nullptr);
    // The index is rounded half away from zero: 2.4 gives state 2, 2.5 gives state 3, and -0.5
    // becomes -1, which has no name and shows as "Reserve".
    expectTexts(*oversampling, *rangeOf(0, 4),
                {{1, 0, "1x"}, {2.4, 0, "2x"}, {2.5, 0, "4x"}, {5, 0, "Reserve"}, {-0.4, 0, "Auto"},
                 {-0.5, 0, "Reserve"}, {1e12, 0, "Reserve"}, {-1e12, 2, "Reserve"}});

    auto* mode = withNames("Hard;Soft", "mode");
    ASSERT_NE(mode, nullptr);
    // The range reaches 6 but only two states are named, so value 3 has no name in any mode.
    for (int32_t m : {0, 1, 2, 3})
        EXPECT_EQ(str(mode->valueToText(*rangeOf(0, 6), 0, 3, nullptr, m)), "Reserve");
    EXPECT_EQ(str(mode->valueToText(*rangeOf(0, 6), 0, 1, nullptr, 2)), "Soft");

    auto* filters = withNames("Off;Peaking;Lo-shelf|Lo-shlf;Hi-shelf|Hi-shlf;Lo-pass;Hi-pass", "filters");
    ASSERT_NE(filters, nullptr);
    // Mode 2 alone takes the short name; the other modes, the unlisted -1 included, take the long
    // one.
    expectTexts(*filters, *rangeOf(0, 5),
                {{2, 0, "Lo-shelf"}, {2, 1, "Lo-shelf"}, {2, 3, "Lo-shelf"}, {2, 2, "Lo-shlf"}, {2, -1, "Lo-shelf"}});
    // State i names R(min) + i.
    expectTexts(*filters, *rangeOf(1.4, 6), {{1, 0, "Off"}, {2, 2, "Peaking"}});

    auto* plain = make<CAudioParamConverterEnum>("audio:cvt-enum", {{"is-discrete", "true"}}, "plain");
    ASSERT_NE(plain, nullptr);
    // Without names the text is the distance from the minimum: 2 in a range from 1 gives "1", and
    // 0 gives "-1".
    expectTexts(*plain, *rangeOf(1, 64), {{2, 0, "1"}, {2, 2, "1"}, {0, 0, "-1"}});
    expectTexts(*plain, *rangeOf(0, 16), {{3, 0, "3"}, {3, 1, "3"}});
    // Values and minima beyond the int32 range are held at its ends.
    expectTexts(*plain, *rangeOf(0, 1), {{1e12, 0, "2147483647"}, {-1e12, 0, "-2147483648"}});
    // The minimum is held at -2147483648 and the value at 2147483647. Their difference,
    // 4294967295, does not fit int32 either and is held at the upper end.
    expectTexts(*plain, *rangeOf(-1e12, 1), {{1e12, 0, "2147483647"}});
}

TEST_F(EnumConverterTest, ReadsIntegersClampedIntoTheRange)
{
    auto* cvt = withNames("Auto;1x;2x;4x;8x");
    ASSERT_NE(cvt, nullptr);
    auto info = rangeOf(0, 4);
    // State names are not read back: "2x" is the name of state 2 and is still invalid.
    expectReads(*cvt, *info,
                {{"2", 2, true},     {"7", 4, true},     {"-1", 0, true},   {"0x3", 3, true},  {"#3", 3, true},
                 {"$3", 3, true},    {"03", 3, true},    {"0", 0, true},    {"-0", 0, true},   {"1.5", 0, false},
                 {"On", 0, false},   {"x3", 0, false},   {"", 0, false},    {"2x", 0, false},
                 {"99999999999999999999", 4, true}, {"-99999999999999999999", 0, true}},
                false);
    // Unclamped reading keeps -2 and 16 although the range is 0..4, and invalid text gives 0
    // instead of the minimum.
    expectReads(*cvt, *info, {{"On", 0, false}, {"-2", -2, true}, {"0x10", 16, true}}, true);
    // Invalid text gives the minimum rounded half away from zero, clamped.
    expectReads(*cvt, *rangeOf(1.5, 8), {{"x", 2, false}}, false);
    // -2.5 rounds to -3, which lies below the range, so the clamp brings it back to -2.5, which is
    // not a whole number.
    expectReads(*cvt, *rangeOf(-2.5, -2.2), {{"x", -2.5, false}}, false);
}

TEST_F(EnumConverterTest, MappingRoundsOnlyTowardsTheValue)
{
    auto* cvt = make<CAudioParamConverterEnum>("audio:cvt-enum");
    ASSERT_NE(cvt, nullptr);
    auto info = rangeOf(0, 4);
    EXPECT_EQ(cvt->normalizedToValue(*info, 0, 0.5), 2.0);
    // 0.625 * 4 is 2.5 and rounds up to 3. The way back does not round, so 2.5 gives 0.625 below.
    EXPECT_EQ(cvt->normalizedToValue(*info, 0, 0.625), 3.0);
    EXPECT_EQ(cvt->normalizedToValue(*info, 0, 0.375), 2.0);
    EXPECT_EQ(cvt->normalizedToValue(*info, 0, 1.5), 6.0);
    EXPECT_EQ(cvt->valueToNormalized(*info, 0, 3), 0.75);
    EXPECT_EQ(cvt->valueToNormalized(*info, 0, 2.5), 0.625);
    // -4 + 0.375 * 4 is -2.5, and a half rounds away from zero to -3.
    EXPECT_EQ(cvt->normalizedToValue(*rangeOf(-4, 0), 0, 0.375), -3.0);
}

} // namespace
