/*
 * Pins the text converter, whose value is the number of an item in a CAudioParamData and whose
 * text is that item's string. Reading goes no further than returning 0, and the mapping is linear.
 */
#include "ConverterTestSupport.h"

#include "Audio/CAudioParamData.h"

using namespace tmb;
using namespace tmb::cvttest;

namespace {

using TextConverterTest = ConverterTest;

TEST_F(TextConverterTest, ShowsTheTextOfTheItemAndNeverReadsText)
{
    auto* cvt = make<CAudioParamConverterText>("audio:cvt-text", {{"is-discrete", "true"}});
    ASSERT_NE(cvt, nullptr);
    EXPECT_TRUE(cvt->isDiscrete);
    auto info = rangeOf(0.0, 8388608.0);
    CAudioParamData data;
    // Items are numbered from 1, which leaves 0 free to mean no item. The raw item takes number 4
    // but has no text.
    ASSERT_EQ(data.addString(CString("Left")), 1);
    ASSERT_EQ(data.addString(CString("Right")), 2);
    ASSERT_EQ(data.addString(CString::fromUtf8("Mitte \xE2\x82\xAC")), 3);
    ASSERT_EQ(data.addRaw(), 4);

    // The value is rounded to an item number: 2.4 gives 2, while 2.5 and 2.6 give 3. Numbers
    // without an item, however large, give an empty text.
    const struct {
        double value;
        const char* text;
    } cases[] = {{1.0, "Left"}, {2.4, "Right"}, {2.6, "Mitte \xE2\x82\xAC"}, {2.5, "Mitte \xE2\x82\xAC"},
                 {4.0, ""},      {5.0, ""},      {0.0, ""},                    {-1.0, ""},
                 {1e300, ""},    {-1e300, ""}};
    for (const auto& c : cases)
        for (int32_t mode : {0, 1, 2, 3})
            EXPECT_EQ(str(cvt->valueToText(*info, 0, c.value, &data, mode)), c.text) << c.value;
    // Without data there is nothing to look up, and the text is empty.
    EXPECT_EQ(str(cvt->valueToText(*info, 0, 1.0, nullptr, 0)), "");

    // Any text counts as valid and reads as 0, even one that names an item.
    expectReads(*cvt, *info, {{"", 0.0, true}, {"Left", 0.0, true}, {"12", 0.0, true}}, false);
    expectReads(*cvt, *info, {{"", 0.0, true}, {"abc", 0.0, true}}, true);
    EXPECT_EQ(cvt->normalizedToValue(*info, 0, 0.5), 4194304.0);
    EXPECT_EQ(cvt->valueToNormalized(*info, 0, 4194304.0), 0.5);
}

} // namespace
