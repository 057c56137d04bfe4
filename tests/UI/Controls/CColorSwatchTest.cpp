// Colour swatches: the entries read from the swatch's children, and the
// colour a knob takes from a swatch it names.

#include "KnobTestSupport.h"

#include "UI/CViewColorTable.h"
#include "UI/Controls/CColorSwatch.h"

using namespace tmb;
using namespace tmb::knobtest;
using tmbtest::Node;

namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

Node entry(Attrs attrs)
{
    return Node{"core:object", "color", std::move(attrs), {}};
}

class ColorSwatchTest : public KnobTest {
protected:
    CColorSwatch* swatch(const std::string& name) { return at<CColorSwatch>("ui." + name); }
};

} // namespace

TEST_F(ColorSwatchTest, EntriesComeFromChildrenThatDeclareAColour)
{
    Node s{"ui:color-swatch",
           "swatch",
           {},
           {
               entry({{"is-color", "true"}, {"index", "2"}, {"color", "Custom3"}}),
               entry({{"is-color", "true"}, {"index", "2"}, {"color", "Later"}}),       // same index: later wins
               entry({{"index", "4"}, {"color", "NoFlag"}}),                            // no "is-color"
               entry({{"is-color", "false"}, {"index", "5"}, {"color", "Off"}}),
               entry({{"is-color", "maybe"}, {"index", "6"}, {"color", "Unreadable"}}),
               entry({{"is-color", "true"}, {"color", "NoIndex"}}),                     // index 0
               entry({{"is-color", "true"}, {"index", "7"}}),                           // empty name
               entry({{"is-color", "true"}, {"index", "-3"}, {"color", "Negative"}}),
               Node{"core:object", "holder", {}, {entry({{"is-color", "true"}, {"index", "9"}, {"color", "Deep"}})}},
           }};
    loadKnobs({}, {}, {s});
    CColorSwatch* sw = swatch("swatch");
    ASSERT_NE(sw, nullptr);
    // Index 9 reads as empty because its entry sits one level down, inside "holder", and nested
    // entries are not picked up. The flag "maybe" at index 6 counts as no, just like "false" at
    // index 5.
    const std::vector<std::pair<int32_t, std::string>> expected = {
        {2, "Later"}, {4, ""}, {5, ""}, {6, ""}, {0, "NoIndex"}, {7, ""}, {-3, "Negative"}, {9, ""}, {1, ""}};
    for (const auto& [index, name] : expected)
        EXPECT_EQ(sw->getColor(index).toUtf8(), name) << index;
    // Index 7 is an entry with an empty name, index 1 none at all.
    CString found("x");
    // getColor gives an empty string for index 7 and for index 1 alike, so the return value of
    // getColorName is what tells an unnamed entry from an absent one. The variable starts as "x"
    // so that the empty result proves it was overwritten.
    EXPECT_TRUE(sw->getColorName(7, found));
    EXPECT_EQ(found.toUtf8(), "");
    EXPECT_FALSE(sw->getColorName(1, found));
    // Five direct children have a true flag, but the two at index 2 share one entry, which leaves
    // 2, 0, 7 and -3.
    EXPECT_EQ(sw->colors.getCount(), 4);
}

TEST_F(ColorSwatchTest, KnobTakesItsIndexColourFromTheSwatchItNames)
{
    Node s{"ui:color-swatch",
           "swatch",
           {},
           {entry({{"is-color", "true"}, {"index", "0"}, {"color", "CustomSpec1"}}),
            entry({{"is-color", "true"}, {"index", "1"}, {"color", "CustomSpec2"}})}};
    loadKnobs({knobContainer("named", "drymix-bridge", 0, 10, {{"color-swatch", "ui.swatch"}, {"color-index", "1"}}),
               knobContainer("missing", "drymix-bridge", 0, 90, {{"color-swatch", "ui.swatch"}, {"color-index", "5"}}),
               knobContainer("plain", "drymix-bridge", 0, 170, {{"color-index", "1"}})},
              {}, {s});
    auto slot2 = [&](const std::string& container) {
        CKnob* k = knob(container);
        return k && k->colorTable && k->colorTable->classSlotNames.getCount() > 2
                   ? k->colorTable->classSlotNames.get(2).toUtf8()
                   : std::string("<none>");
    };
    EXPECT_EQ(slot2("named"), "/CustomSpec2");
    EXPECT_EQ(slot2("missing"), "/"); // a swatch without that entry gives no colour name
    // With no swatch named, index 1 gives a built-in name. The "missing" knob above does not fall
    // back to such a name.
    EXPECT_EQ(slot2("plain"), "/Custom2");
}
