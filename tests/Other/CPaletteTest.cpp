#include "GraphicsTestSupport.h"

#include "Core/CFileReader.h"
#include "Other/CPalette.h"

using namespace tmb;
using namespace tmbtest;

namespace {

// A colour record: name, opacity and a ramp whose bytes all derive from seed.
void addColor(RecordBuilder& r, const std::string& name, double opacity, uint8_t seed)
{
    r.str(name).f64(opacity);
    for (int i = 0; i < CColor::kRampBytes; ++i)
        r.bytes.push_back((uint8_t)(seed + i));
}

// A sorted palette of "Button", "Default", a 3-step gradient "Alarm" and a
// 1-step gradient "One".
Bytes sortedPalette()
{
    RecordBuilder r;
    r.i32(1).i32(6);
    addColor(r, "Alarm|0", 1.0, 10);
    addColor(r, "Alarm|1", 1.0, 11);
    addColor(r, "Alarm|2", 0.5, 12);
    addColor(r, "Button", 1.0, 20);
    addColor(r, "Default", 0.75, 30);
    addColor(r, "One|0", 1.0, 40);
    r.i32(2).str("Alarm").i32(3).str("One").i32(1);
    return r.bytes;
}

uint8_t seedOf(const CColor* color)
{
    return color->getRamp()[0];
}

} // namespace

TEST(CPaletteTest, ReadsWritesAndReadsBackByteForByte)
{
    Bytes bytes = sortedPalette();
    CPalette palette;
    ASSERT_EQ(readBytes(palette, bytes), Lines{});
    EXPECT_EQ(palette.getKind(), 0x65746C70);
    EXPECT_EQ(palette.getColors().getCount(), 6);
    EXPECT_EQ(palette.getGradientSteps(CString("Alarm")), 3);
    EXPECT_EQ(writeBytes(palette), bytes);

    // Read in place from memory: no private ramps; copied from a stream that
    // offers no memory: private ramps. Both write the same bytes.
    EXPECT_FALSE(palette.findColor(CString("Button"))->ownsRamp());
    CPalette copied;
    CopyingStream stream(bytes);
    ASSERT_EQ(take(copied.read(stream)), Lines{});
    EXPECT_TRUE(copied.findColor(CString("Button"))->ownsRamp());
    EXPECT_EQ(writeBytes(copied), bytes);
}

TEST(CPaletteTest, WritingSortsNamesAndKeepsTheLaterOfRepeatedOnes)
{
    RecordBuilder r;
    r.i32(1).i32(3);
    addColor(r, "Zeta", 1.0, 1);
    addColor(r, "Alpha", 1.0, 2);
    addColor(r, "Zeta", 0.5, 3);
    r.i32(2).str("G").i32(4).str("G").i32(2);
    CPalette palette;
    ASSERT_EQ(readBytes(palette, r.bytes), Lines{});

    RecordBuilder expected;
    expected.i32(1).i32(2);
    addColor(expected, "Alpha", 1.0, 2);
    addColor(expected, "Zeta", 0.5, 3);
    expected.i32(1).str("G").i32(2);
    EXPECT_EQ(writeBytes(palette), expected.bytes);
}

TEST(CPaletteTest, LooksUpColoursAndGradientStepsWithTheFallback)
{
    Bytes bytes = sortedPalette();
    CPalette palette;
    ASSERT_EQ(readBytes(palette, bytes), Lines{});
    const CColor* fallback = palette.getFallback();
    EXPECT_TRUE(fallback->sameAs(*palette.findColor(CString("Default"))));

    struct Case {
        const char* name;
        double position;
        int seed;          // ramp seed of the colour found, -1: the fallback
        const char* logged; // the one log line, or none
    };
    const Case cases[] = {
        {"Button", 0.7, 20, nullptr},         // ordinary colours ignore the position
        {"Alarm", 0.0, 10, nullptr},
        {"Alarm", 0.25, 11, nullptr},         // x = 0.5 rounds away from zero
        {"Alarm", 1.0, 12, nullptr},
        {"Alarm", -0.2, 10, nullptr},         // x = -0.4 rounds to 0
        {"Alarm", -0.3, -1, "Color not found: 'Alarm|-1'"},
        {"Alarm", 1.3, -1, "Color not found: 'Alarm|3'"},
        {"One", 0.9, 40, nullptr},            // one step serves every position
        {"Missing", 0.0, -1, "Color not found: 'Missing'"},
    };
    for (const Case& c : cases) {
        SinkScope log;
        const CColor* color = palette.getColor(CString(c.name), c.position);
        if (c.seed < 0)
            EXPECT_EQ(color, fallback) << c.name << " " << c.position;
        else
            EXPECT_EQ(seedOf(color), c.seed) << c.name << " " << c.position;
        EXPECT_EQ(log.sink.lines, c.logged ? Lines{c.logged} : Lines{}) << c.name << " " << c.position;
    }

    // A position that is not a number names no step.
    SinkScope log;
    EXPECT_EQ(palette.getColor(CString("Alarm"), std::nan("")), fallback);
    EXPECT_EQ(log.sink.lines, Lines{"Color not found: 'Alarm'"});
}

TEST(CPaletteTest, AGradientWhoseStepsNameItselfEndsAsAColourNotFound)
{
    // U+C0000 keeps only its low 16 bits, a 0 unit, and names compare up to
    // the first 0: every step name of this gradient compares equal to the
    // gradient itself. The lookup must end instead of following itself.
    // A resource holding such a name is refused; a palette given one by a
    // caller still ends its lookups.
    RecordBuilder r;
    r.i32(1).i32(1);
    addColor(r, "Default", 1.0, 30);
    r.i32(1).str("\xf3\x80\x80\x80G").i32(0);
    CPalette palette;
    ASSERT_EQ(readBytes(palette, r.bytes)[0], "Invalid palette entry name.");
    CString name;
    name.makeWide();
    name.resize(2, false);
    name.setCharAt(0, 0);
    name.setCharAt(1, 'G');
    palette.setGradient(name, 0);
    SinkScope log;
    EXPECT_EQ(palette.getGradients().firstNode() ? palette.getColor(palette.getGradients().firstNode()->key, 0.5) : nullptr, palette.getFallback());
    ASSERT_EQ(log.sink.lines.size(), 1u);
    EXPECT_EQ(log.sink.lines[0].rfind("Color not found: '", 0), 0u);
}

TEST(CPaletteTest, OtherVersionsGiveAnEmptyPaletteThatStillAnswersAColour)
{
    RecordBuilder r;
    r.i32(2).i32(1);
    addColor(r, "Default", 1.0, 1);
    CPalette palette;
    EXPECT_EQ(readBytes(palette, r.bytes), Lines{});
    EXPECT_EQ(palette.getColors().getCount(), 0);
    SinkScope log;
    const CColor* color = palette.getColor(CString("Default"), 0.0);
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->opacity, 1.0);
    EXPECT_EQ(color->getRamp()[255], 0);
}

TEST(CPaletteTest, DamagedDataFailsWithTheLinesOfEveryLevel)
{
    Bytes bytes = sortedPalette();
    // Cut inside the ramp of the second colour.
    Bytes cut(bytes.begin(), bytes.begin() + 8 + (4 + 7 + 8 + 768) + 4 + 7 + 8 + 100);
    CPalette palette;
    Lines lines = readBytes(palette, cut);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Premature end of memory resource while consuming (pos 814, count 768, size 914).");
    EXPECT_EQ(lines[2], "/libtmb/Sources/Other/CColor( 55 )");
    EXPECT_EQ(lines[3], "/libtmb/Sources/Other/CPalette( 108 )");
    // The colour read before the failure stays.
    EXPECT_EQ(palette.getColors().getCount(), 1);

    // A string record that is too long.
    RecordBuilder r;
    r.i32(1).i32(1).i32(70000);
    EXPECT_EQ(readBytes(palette, r.bytes)[0], "String length 70000 too long in readString().");

    // Names with surrogate units (the kept bytes of an encoded lone
    // surrogate; a four-byte character) are refused, in colours and in
    // gradients.
    const std::string surrogate = "A\xED\xA0\x80", pair = "B\xF0\x90\x80\x80";
    for (const std::string& name : {surrogate, pair}) {
        RecordBuilder colour;
        colour.i32(1).i32(1);
        addColor(colour, name, 1.0, 5);
        colour.i32(0);
        EXPECT_EQ(readBytes(palette, colour.bytes), (Lines{"Invalid palette entry name.", "/libtmb/Sources/Other/CPalette( 110 )"}));
        RecordBuilder gradient;
        gradient.i32(1).i32(0).i32(1).str(name).i32(2);
        EXPECT_EQ(readBytes(palette, gradient.bytes)[0], "Invalid palette entry name.");
    }
}

TEST(CPaletteTest, CopiesOfColoursShareReferencedRampsAndDuplicateOwnedOnes)
{
    Bytes bytes = sortedPalette();
    CPalette palette;
    ASSERT_EQ(readBytes(palette, bytes), Lines{});
    const CColor* button = palette.findColor(CString("Button"));
    CColor shared(*button);
    EXPECT_EQ(shared.getRamp(), button->getRamp());
    CColor owned;
    setRampTo(owned, 255, 128, 0);
    CColor copy(owned);
    EXPECT_NE(copy.getRamp(), owned.getRamp());
    EXPECT_TRUE(copy.sameAs(owned));
}
