// The embedded fonts, palettes and brush set, as the build makes them from
// Gfx/: their statistics, the colour and font names the editor asks for in
// every scheme, and one picture per font and scale for a reviewer to look at
// ("renders/font-<name>-<scale>.png" in the build folder).

#include "Other/GraphicsTestSupport.h"

#include "Core/CMemoryReader.h"
#include "Core/EmbeddedResource.h"
#include "Other/CBrushSet.h"
#include "Other/CFont.h"
#include "Other/CPalette.h"
#include "UI/BitmapPng.h"
#include "UI/CLinearBitmap.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

using namespace tmb;
using namespace tmbtest;

namespace {

const double kScales[3] = {0.8, 1.0, 1.25};
const char* const kSchemes[5] = {"Military", "Default", "Red", "Blue", "Green"};
const char* const kFontFiles[10] = {"base_b", "base", "micro_b", "micro", "micro-sm_b",
                                    "micro-sm", "small_b", "small", "title_b", "title"};

// An embedded blob by its resource name (none when it is not embedded).
bool findBlob(const std::string& name, const uint8_t*& data, int32_t& size)
{
    for (const EmbeddedResourceEntry* e = embeddedResources; e->blob; ++e)
        if (name == e->name) {
            uint32_t n = (uint32_t)e->blob[0] | (uint32_t)e->blob[1] << 8 | (uint32_t)e->blob[2] << 16 |
                         (uint32_t)e->blob[3] << 24;
            data = e->blob + 4;
            size = (int32_t)n;
            return true;
        }
    return false;
}

// Reads an embedded data set at the current user-interface scale.
void loadBlob(CDataSet& set, const std::string& name, int32_t* size = nullptr)
{
    const uint8_t* data = nullptr;
    int32_t n = 0;
    ASSERT_TRUE(findBlob(name, data, n)) << name << " is not embedded";
    if (size)
        *size = n;
    CMemoryReader reader(data, n);
    ASSERT_EQ(take(set.read(reader)), Lines{}) << name;
    uint64_t position = 0;
    ASSERT_EQ(take(reader.getPosition(position)), Lines{});
    EXPECT_EQ(position, (uint64_t)n) << name << " has bytes beyond its data set";
}

std::string fontResource(const std::string& file)
{
    return "../../../Gfx/Fonts/" + file + ".fnt";
}
std::string paletteResource(const std::string& scheme)
{
    return "../../../Gfx/Palettes/" + scheme + ".pal";
}

// The characters every font holds: ASCII, all of Latin-1, the euro sign and
// the letters and signs of the editor's own texts.
std::vector<uint32_t> characterSet()
{
    std::vector<uint32_t> codes;
    for (uint32_t c = 0x20; c <= 0x7E; ++c)
        codes.push_back(c);
    for (uint32_t c = 0xA0; c <= 0xFF; ++c)
        codes.push_back(c);
    for (uint32_t c : {0x131u, 0x141u, 0x142u, 0x152u, 0x153u, 0x160u, 0x161u, 0x178u, 0x17Du, 0x17Eu, 0x192u,
                       0x2DBu, 0x393u, 0x398u, 0x3A3u, 0x3A6u, 0x3A9u, 0x3B1u, 0x3B4u, 0x3B5u, 0x3BCu, 0x3C0u,
                       0x3C3u, 0x3C4u, 0x3C6u, 0x20ACu, 0x2206u})
        codes.push_back(c);
    return codes;
}

// The blocks of which a font holds what its typeface carries, with the
// number of characters Inter (Regular and SemiBold alike) carries of each
// beyond the set above (counted with FreeType from the typeface files).
struct TypefaceBlock {
    uint32_t first, last;
    int32_t interCount;
};
const TypefaceBlock kBlocks[] = {
    {0x100, 0x17F, 127 - 10}, // Latin Extended-A: all but U+0149
    {0x370, 0x3FF, 121 - 13},  // Greek and Coptic
    {0x400, 0x4FF, 254},      // Cyrillic: all but U+049E and U+049F
    {0x2000, 0x206F, 85},     // General Punctuation: no invisible format characters
};

// The invisible signs of the general punctuation that steer the text
// (joiners, direction marks and embeddings, invisible operators).
bool isFormatSign(uint32_t code)
{
    return (code >= 0x200B && code <= 0x200F) || (code >= 0x2028 && code <= 0x202E) ||
           (code >= 0x2060 && code <= 0x206F);
}

// The image of the replacement mark (SUB).
constexpr uint32_t kMark = 0x1A;

struct FontMetrics {
    const char* file;
    int32_t ascent, descent, topGap;
};
const FontMetrics kFontMetrics[10] = {{"base_b", 14, 3, 3},     {"base", 14, 3, 3},     {"micro_b", 14, 3, 2},
                                      {"micro", 14, 3, 2},      {"micro-sm_b", 11, 3, 2}, {"micro-sm", 11, 3, 2},
                                      {"small_b", 10, 3, 3},    {"small", 10, 3, 3},    {"title_b", 17, 5, 5},
                                      {"title", 16, 5, 4}};

// The rows of a layer's kept rendering that hold ink.
std::pair<int32_t, int32_t> inkRows(const CImageLayer& layer)
{
    std::vector<uint8_t> pixels((size_t)layer.storedWidth * (size_t)layer.storedHeight * 4);
    EXPECT_TRUE(layer.decode(pixels.data()));
    int32_t first = -1, last = -1;
    for (int32_t y = 0; y < layer.storedHeight; ++y)
        for (int32_t x = 0; x < layer.storedWidth; ++x)
            if (pixels[((size_t)y * layer.storedWidth + x) * 4 + 3]) {
                if (first < 0)
                    first = y;
                last = y;
            }
    return {first, last};
}

// Whether the fonts were made from Inter rather than the fallback DejaVu
// Sans, whose widths differ.
bool builtWithInter()
{
    return std::string(TMB_GFX_FACE_REGULAR).find("/Inter-") != std::string::npos;
}

} // namespace

// ---------------------------------------------------------------------------
// Fonts

TEST(ShippedFonts, EveryFontHoldsTheCharacterSetAtThreeScalesWithItsMetrics)
{
    std::vector<uint32_t> codes = characterSet();
    ASSERT_EQ(codes.size(), 218u);
    std::set<uint32_t> wanted(codes.begin(), codes.end());
    auto inBlock = [](uint32_t code) {
        for (const TypefaceBlock& b : kBlocks)
            if (code >= b.first && code <= b.last)
                return &b - kBlocks;
        return (ptrdiff_t)-1;
    };
    for (const FontMetrics& m : kFontMetrics) {
        SCOPED_TRACE(m.file);
        CFont font;
        font.keepAllVariants = true;
        loadBlob(font, fontResource(m.file));
        EXPECT_EQ(font.ascent, m.ascent);
        EXPECT_EQ(font.descent, m.descent);
        EXPECT_EQ(font.topGap, m.topGap);
        EXPECT_EQ(font.getRanges().getCount(), 0);
        EXPECT_EQ(font.getImageCount(), 0x2206 + 1);
        int32_t glyphs = 0;
        int32_t blockGlyphs[std::size(kBlocks)] = {};
        for (int32_t code = 0; code < font.getImageCount(); ++code) {
            CImage* image = font.getImage(code);
            if (!image)
                continue;
            if (wanted.count((uint32_t)code))
                ++glyphs;
            else if (inBlock((uint32_t)code) >= 0)
                ++blockGlyphs[inBlock((uint32_t)code)];
            else
                ASSERT_TRUE((uint32_t)code == kMark || (uint32_t)code == CFont::kReplacementCharacterImage)
                    << "an image at U+" << std::hex << code;
            ASSERT_EQ(image->getLayerCount(), 1);
            const CImageLayer& layer = *image->getLayer(0);
            EXPECT_EQ(layer.colorSlot, 0);
            EXPECT_EQ(layer.bytesPerPixel, 1);
            ASSERT_EQ(layer.variants.getCount(), 3);
            int32_t s = 0;
            for (auto* node = layer.variants.firstNode(); node; node = layer.variants.next(node), ++s) {
                EXPECT_EQ(node->key, kScales[s]);
                const CImageLayerVariant& v = node->value;
                EXPECT_EQ(v.advance, std::floor(v.advance)) << "U+" << std::hex << code;
                // Only the invisible format signs and the combining signs
                // (drawn over the letter before them) have no width.
                EXPECT_TRUE(v.advance > 0.0 || isFormatSign(code) || (code >= 0x483 && code <= 0x489))
                    << "U+" << std::hex << code;
                EXPECT_TRUE(CImageLayer::checkData(v.data.getData(), v.data.getSize(), v.storedWidth, v.storedHeight, 1));
            }
        }
        EXPECT_EQ(glyphs, 218);
        EXPECT_NE(font.getImage((int32_t)kMark), nullptr);
        EXPECT_NE(font.getImage((int32_t)CFont::kReplacementCharacterImage), nullptr);
        if (builtWithInter()) {
            for (size_t b = 0; b < std::size(kBlocks); ++b)
                EXPECT_EQ(blockGlyphs[b], kBlocks[b].interCount) << "block " << b;
        }
    }
}

namespace {

// Runs the check on every font, loaded at each scale (the scale's index
// given), the font and scale named in the test's trace.
void forEachFontAtEveryScale(const std::function<void(const CFont&, const FontMetrics&, int)>& check)
{
    for (int s = 0; s < 3; ++s) {
        UIScaleScope scope(kScales[s]);
        for (const FontMetrics& m : kFontMetrics) {
            SCOPED_TRACE(std::string(m.file) + " at " + std::to_string(kScales[s]));
            CFont font;
            loadBlob(font, fontResource(m.file));
            check(font, m, s);
        }
    }
}

} // namespace

TEST(ShippedFonts, LoadedGlyphsFitTheLineMetricsAtEveryScale)
{
    forEachFontAtEveryScale([](const CFont& font, const FontMetrics& m, int s) {
        // The line a font object lays out at this scale (rounded half
        // away from zero), and the ink of every glyph within it: capitals
        // end on the baseline row and no glyph reaches more
        // than a row beyond the line. (Round letters overshoot by a
        // row; the flat ones show the line.)
        int32_t ascent = (int32_t)std::floor(m.ascent * kScales[s] + 0.5);
        int32_t descent = (int32_t)std::floor(m.descent * kScales[s] + 0.5);
        int32_t textHeight = ascent - (int32_t)std::floor(m.topGap * kScales[s] + 0.5);
        for (uint32_t code : characterSet())
            ASSERT_NE(font.getGlyph(code), nullptr) << "U+" << std::hex << code;
        for (int32_t number = 0; number < font.getImageCount(); ++number) {
            const uint32_t code = (uint32_t)number;
            if (!font.getImage(number))
                continue;
            const CImageLayer& layer = *font.getImage(number)->getLayer(0);
            auto [first, last] = inkRows(layer);
            if (first < 0) {
                // Only the spaces and the invisible format signs show no
                // ink.
                EXPECT_TRUE(code == 0x20 || code == 0xA0 || (code >= 0x2000 && code <= 0x200A) || code == 0x202F ||
                            code == 0x205F || isFormatSign(code))
                    << "U+" << std::hex << code;
                continue;
            }
            EXPECT_GE(layer.originY + first, -ascent - 1) << "U+" << std::hex << code;
            // The caret sign (U+2038) hangs below the line by design.
            if (code != 0x2038) {
                EXPECT_LE(layer.originY + last, descent + 1) << "U+" << std::hex << code;
            }
            // The replacement mark stands as high as the capitals.
            if (code == kMark || (code < 0x80 && std::string("EFHIKLNTZ").find((char)code) != std::string::npos)) {
                EXPECT_EQ(layer.originY + last, 0) << "U+" << std::hex << code;
                EXPECT_LE(-(layer.originY + first), textHeight) << "U+" << std::hex << code;
            }
        }
    });
}

// U+FFFD, the replacement character, is drawn as a glyph of its own, a
// filled shape (the diamond around its question mark), never as the mark of
// a character the font lacks, an open box whose rows hold ink only at its
// two sides.
TEST(ShippedFonts, TheReplacementCharacterIsAFilledGlyphOfItsOwnNotTheMark)
{
    forEachFontAtEveryScale([](const CFont& font, const FontMetrics&, int) {
        CImage* glyph = font.getGlyphOrMark(CFont::kReplacementCharacter);
        ASSERT_NE(glyph, nullptr);
        EXPECT_EQ(glyph, font.getGlyph(CFont::kReplacementCharacter));
        EXPECT_NE(glyph, font.getGlyphOrMark(0x4E2D)) << "U+FFFD draws as the mark";
        // The widest row of its ink holds ink over most of the ink's width.
        const CImageLayer& layer = *glyph->getLayer(0);
        std::vector<uint8_t> pixels((size_t)layer.storedWidth * (size_t)layer.storedHeight * 4);
        ASSERT_TRUE(layer.decode(pixels.data()));
        int32_t left = layer.storedWidth, right = -1, widestRow = 0;
        for (int32_t y = 0; y < layer.storedHeight; ++y) {
            int32_t row = 0;
            for (int32_t x = 0; x < layer.storedWidth; ++x)
                if (pixels[((size_t)y * layer.storedWidth + x) * 4 + 3] >= 128) {
                    ++row;
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            widestRow = std::max(widestRow, row);
        }
        ASSERT_GE(right, left) << "no ink";
        EXPECT_GT(widestRow * 3, (right - left + 1) * 2);
    });
}

TEST(ShippedFonts, TheBaseFontsCapitalAAndSpace)
{
    if (!builtWithInter())
        GTEST_SKIP() << "the widths are those of Inter";
    UIScaleScope scope(1.0);
    CFont font;
    loadBlob(font, fontResource("base"));
    const CImageLayer& a = *font.getGlyph('A')->getLayer(0);
    EXPECT_EQ(a.width, 17);
    EXPECT_EQ(a.height, 17);
    EXPECT_EQ(a.storedWidth, 17);
    EXPECT_EQ(a.storedHeight, 17);
    EXPECT_EQ(a.originX, -1);
    EXPECT_EQ(a.originY, -12);
    EXPECT_EQ(a.advance, 10.0);
    EXPECT_EQ(inkRows(a), std::make_pair(1, 12));
    EXPECT_EQ(font.getGlyph(' ')->getLayer(0)->advance, 4.0);

    UIScaleScope larger(1.25);
    CFont font125;
    loadBlob(font125, fontResource("base"));
    EXPECT_EQ(font125.getGlyph('A')->getLayer(0)->advance, 12.0);
}

// The knob scale labels' font (micro-sm) is a clear step below the small
// print (small) at every scale, regular and bold: its capitals and digits
// stand at least a row lower and its figures are narrower.
TEST(ShippedFonts, TheTwoSmallestFontsDifferInSize)
{
    for (int s = 0; s < 3; ++s) {
        UIScaleScope scope(kScales[s]);
        for (const char* suffix : {"", "_b"}) {
            SCOPED_TRACE(std::string(suffix) + " at " + std::to_string(kScales[s]));
            CFont smallest, small;
            loadBlob(smallest, fontResource(std::string("micro-sm") + suffix));
            loadBlob(small, fontResource(std::string("small") + suffix));
            int32_t heightSmallest = 0, heightSmall = 0, widthSmallest = 0, widthSmall = 0;
            for (char c : std::string("0123456789EHT")) {
                auto [f0, l0] = inkRows(*smallest.getGlyph(c)->getLayer(0));
                auto [f1, l1] = inkRows(*small.getGlyph(c)->getLayer(0));
                heightSmallest = std::max(heightSmallest, l0 - f0 + 1);
                heightSmall = std::max(heightSmall, l1 - f1 + 1);
                widthSmallest += (int32_t)smallest.getGlyph(c)->getLayer(0)->advance;
                widthSmall += (int32_t)small.getGlyph(c)->getLayer(0)->advance;
            }
            EXPECT_LE(heightSmallest + 1, heightSmall);
            EXPECT_LT(widthSmallest, widthSmall);
        }
    }
}

// One sheet per font and scale: every glyph in a grid, then sample lines set
// with the advances, light text on the panel colour of the default scheme.
TEST(ShippedFonts, SheetsForAReviewer)
{
    CPalette palette;
    loadBlob(palette, paletteResource("Military"));
    const CColor* background = palette.getColor(CString("Panel"), 0);
    const CColor* text = palette.getColor(CString("Text"), 0);
    const CColor* accent = palette.getColor(CString("Action"), 0);
    const char* samples[] = {"Pelmora  Input Gain  -12.5 dB  Drive 73%  Ceiling -0.3 dBTP",
                             "The quick brown fox jumps over the lazy dog. 0123456789",
                             "\xC3\x80\xC3\x89\xC3\x8E\xC3\x95\xC3\x9C \xC3\xA6\xC3\xB8\xC3\xA5\xC3\x9F \xCE\x94 "
                             "\xCE\xA9 \xCE\xBC \xCF\x80  (L+R)/2  [A/B]  {x|y}  @#$%&*",
                             // "€5 °C ±1 © Ελλάδα Україна Łódź – “” …", a CJK character (the mark)
                             // and U+FFFD (the replacement character)
                             "\xE2\x82\xAC" "5 \xC2\xB0" "C \xC2\xB1" "1 \xC2\xA9 \xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4"
                             "\xCE\xB1 \xD0\xA3\xD0\xBA\xD1\x80\xD0\xB0\xD1\x97\xD0\xBD\xD0\xB0 \xC5\x81\xC3\xB3"
                             "d\xC5\xBA \xE2\x80\x93 \xE2\x80\x9C\xE2\x80\x9D \xE2\x80\xA6 \xE4\xB8\xAD \xEF\xBF\xBD"};
    for (int s = 0; s < 3; ++s) {
        UIScaleScope scope(kScales[s]);
        for (const char* file : kFontFiles) {
            CFont font;
            loadBlob(font, fontResource(file));
            int32_t line = (int32_t)std::ceil((font.ascent + font.descent) * kScales[s]) + 4;
            int32_t cell = line + 4;
            int32_t columns = 32;
            std::vector<CImage*> images;
            for (int32_t number = 0; number < font.getImageCount(); ++number)
                if (font.getImage(number))
                    images.push_back(font.getImage(number));
            int32_t rows = ((int32_t)images.size() + columns - 1) / columns;
            CLinearBitmap bitmap;
            int32_t width = std::max(columns * cell + 16, (int32_t)(620 * kScales[s] + 16));
            int32_t height = rows * cell + 4 * line + 32;
            ASSERT_EQ(take(bitmap.resize(width, height)), Lines{});
            PixelRect all{0, 0, width, height};
            bitmap.fillRect(all, *background, 255, 1.0);
            int32_t i = 0;
            for (CImage* image : images) {
                int32_t x = 8 + (i % columns) * cell, y = 8 + (i / columns) * cell;
                bitmap.fillRect(PixelRect{x, y + cell - 3, cell - 2, 1}, *accent, 255, 0.3);
                bitmap.drawImageLayer(*image->getLayer(0), x + 2,
                                      y + (int32_t)std::floor(font.ascent * kScales[s] + 0.5), all, *text, 1.0, false);
                ++i;
            }
            int32_t y = 8 + rows * cell + 8 + (int32_t)std::floor(font.ascent * kScales[s] + 0.5);
            for (const char* sample : samples) {
                CString line16 = CString::fromUtf8(sample);
                int32_t x = 8;
                for (int32_t k = 0; k < line16.getLength(); ++k) {
                    CImage* glyph = font.getGlyphOrMark(line16.charAt(k));
                    if (!glyph)
                        continue;
                    bitmap.drawImageLayer(*glyph->getLayer(0), x, y, all, *text, 1.0, false);
                    x += (int32_t)glyph->getLayer(0)->advance;
                }
                y += line;
            }
            char scale[16];
            std::snprintf(scale, sizeof scale, "%.2f", kScales[s]);
            std::string path = rendersPath(std::string("font-") + file + "-" + scale + ".png");
            EXPECT_EQ(take(writeBitmapPngFile(bitmap, CString::fromUtf8(path))), Lines{}) << path;
        }
    }
}

// ---------------------------------------------------------------------------
// Palettes

namespace {

struct GradientCount {
    const char* name;
    int32_t steps;
};
const GradientCount kGradients[10] = {
    {"Alarm", 32},         {"Alarm_Active", 32},         {"Alarm_ActiveHover", 32},
    {"Alarm_Hover", 32},   {"Bypass_Active", 32},        {"Bypass_ActiveHover", 32},
    {"LevelMeterZoneGradient", 64}, {"LevelMeterZoneGradient_Hover", 64},
    {"OfflineRender_Active", 32},   {"OfflineRender_ActiveHover", 32}};

bool rampRises(const CColor& colour)
{
    const uint8_t* ramp = colour.getRamp();
    for (int c = 0; c < 3; ++c)
        for (int level = 1; level < 256; ++level)
            if (ramp[c * 256 + level] < ramp[c * 256 + level - 1])
                return false;
    return true;
}

} // namespace

TEST(ShippedPalettes, EverySchemeHasTheStatedShape)
{
    CPalette reference;
    loadBlob(reference, paletteResource("Default"));
    for (const char* scheme : kSchemes) {
        SCOPED_TRACE(scheme);
        CPalette palette;
        int32_t size = 0;
        loadBlob(palette, paletteResource(scheme), &size);
        EXPECT_EQ(size, 678750);
        EXPECT_EQ(palette.getColors().getCount(), 849);
        ASSERT_EQ(palette.getGradients().getCount(), 10);
        for (const GradientCount& g : kGradients) {
            EXPECT_EQ(palette.getGradientSteps(CString(g.name)), g.steps) << g.name;
            EXPECT_EQ(palette.findColor(CString(g.name)), nullptr) << g.name << " is also a colour";
            for (int32_t k = 0; k < g.steps; ++k)
                EXPECT_NE(palette.findColor(CString::fromUtf8(std::string(g.name) + "|" + std::to_string(k))),
                          nullptr);
        }
        // The same names as "Default", with the stated number of shared
        // colours; lower opacities on a few; ramps that rise.
        int32_t shared = 0, translucent = 0, rising = 0;
        for (auto* node = palette.getColors().firstNode(); node; node = palette.getColors().next(node)) {
            const CColor* other = reference.findColor(node->key);
            ASSERT_NE(other, nullptr) << node->key.toUtf8();
            shared += node->value->sameAs(*other) ? 1 : 0;
            translucent += node->value->opacity < 1.0 ? 1 : 0;
            rising += rampRises(*node->value) ? 1 : 0;
        }
        std::string name = scheme;
        EXPECT_EQ(shared, name == "Default" ? 849 : name == "Military" ? 748 : 720);
        EXPECT_GE(translucent, 32);
        EXPECT_LE(translucent, 34);
        EXPECT_GT(rising, 825);
        // Read in place; written back it is the same bytes.
        const uint8_t* data = nullptr;
        int32_t n = 0;
        ASSERT_TRUE(findBlob(paletteResource(scheme), data, n));
        EXPECT_EQ(writeBytes(palette), Bytes(data, data + n));
    }
}

TEST(ShippedPalettes, TheStatedColoursOfDefault)
{
    CPalette palette;
    loadBlob(palette, paletteResource("Default"));
    const CColor* def = palette.findColor(CString("Default"));
    const CColor* button = palette.findColor(CString("Button"));
    ASSERT_NE(def, nullptr);
    ASSERT_NE(button, nullptr);
    auto rgb = [](const CColor* c, int level) {
        return std::vector<int>{c->red(level), c->green(level), c->blue(level)};
    };
    EXPECT_EQ(rgb(def, 0), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(rgb(def, 255), (std::vector<int>{69, 69, 69}));
    EXPECT_EQ(rgb(button, 0), (std::vector<int>{11, 1, 0}));
    EXPECT_EQ(rgb(button, 255), (std::vector<int>{255, 248, 216}));
    EXPECT_EQ(palette.findColor(CString("WindowBlocker"))->opacity, 0.5);
    EXPECT_EQ(palette.findColor(CString("CSSelectBG"))->opacity, 0.25);
    EXPECT_EQ(palette.findColor(CString("CSPointUnderlay"))->opacity, 0.0);
    // Gradient lookups of the stated examples.
    EXPECT_EQ(palette.getColor(CString("Alarm"), 0.5), palette.findColor(CString("Alarm|16")));
    EXPECT_EQ(palette.getColor(CString("LevelMeterZoneGradient"), 1.0),
              palette.findColor(CString("LevelMeterZoneGradient|63")));
}

// Text reads on the faces it is drawn on: 4.5:1 at least (WCAG's floor for
// text), from the relative luminance of the colours at full level, in every
// scheme; the dim captions, units and ruler numbers as much as the rest.
TEST(ShippedPalettes, TextReadsOnItsFacesInEveryScheme)
{
    auto luminance = [](const CColor& c) {
        auto linear = [](uint8_t v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.red(255)) + 0.7152 * linear(c.green(255)) + 0.0722 * linear(c.blue(255));
    };
    const char* const texts[] = {"Text", "TextDim", "TextHint", "TextValue", "PopupText", "PopupTextDim",
                                 "KnobLabelsText", "KnobLabelsText_Hover", "LevelMeterScaleText", "ScaleRulerText",
                                 "ValueReadoutUnit", "StatusBarText", "StatusBarHint", "MultiChangePanelText",
                                 "ProductVersion", "RoutingLabelText", "OversamplingText"};
    const char* const faces[] = {"Panel", "RealisticPanel", "Popup", "Background"};
    for (const char* scheme : kSchemes) {
        CPalette palette;
        loadBlob(palette, paletteResource(scheme));
        for (const char* text : texts)
            for (const char* face : faces) {
                const CColor* t = palette.findColor(CString(text));
                const CColor* f = palette.findColor(CString(face));
                ASSERT_TRUE(t && f) << scheme << " " << text << " " << face;
                const double a = luminance(*t), b = luminance(*f);
                EXPECT_GE((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05), 4.5)
                    << scheme << ": " << text << " on " << face;
            }
    }
}

TEST(ShippedPalettes, PaletteButtonsLookAlikeInEveryScheme)
{
    // Each colour-scheme button shows its own scheme, whichever is in use.
    CPalette reference;
    loadBlob(reference, paletteResource("Military"));
    for (const char* scheme : kSchemes) {
        CPalette palette;
        loadBlob(palette, paletteResource(scheme));
        int32_t icons = 0;
        for (auto* node = reference.getColors().firstNode(); node; node = reference.getColors().next(node)) {
            if (node->key.toUtf8().rfind("PalIcon", 0) != 0)
                continue;
            ++icons;
            EXPECT_TRUE(palette.findColor(node->key)->sameAs(*node->value)) << scheme << " " << node->key.toUtf8();
        }
        EXPECT_EQ(icons, 80);
    }
}

// ---------------------------------------------------------------------------
// The manifest: every colour and font the editor asks for exists in every
// scheme (a missing colour would draw in "Default").

namespace {

// The colour names the editor's views, templates and code ask for.
std::vector<std::string> editorColourNames()
{
    std::vector<std::string> names = {
        "Action", "Action[1]", "Background", "Border", "Button", "ButtonABIndicator", "ButtonABIndicator_Hover",
        "ButtonText", "ButtonText_Error", "ButtonText_Hover", "Button_Active", "Button_ActiveHover",
        "Button_ActiveHoverHover", "Button_Hover", "CSPointUnderlay", "CSSegment", "CSSegmentUnderlay",
        "CSSegmentUnderlay_Hover", "CSSegment_Hover", "CSSelectBG", "CSSelectBG_Hover", "CSSelectLine",
        "CSSelectLine_Hover", "CSSliderBar", "CSSliderBarPit", "CSSliderBarPit_Hover", "CSSliderBar_Hover",
        "CrosshairLine", "CrosshairLine_Hover", "Default", "Disabled", "DisabledText", "GraphCurrentLines",
        "GraphCurrentLines_Hover", "HIDIcon[2]", "Knob", "KnobIndicator", "KnobIndicator_Hover", "KnobLabels",
        "Knob_Hover", "LevelMeter", "LevelMeterPeak", "LevelMeterPeakRed", "LevelMeterPeakRed_Hover",
        "LevelMeterPeak_Hover", "LevelMeterThreshold", "LevelMeterThreshold_Hover", "ListItemMarker", "Panel",
        "PanelGradient", "RealisticPanel", "RealisticPanelGradient", "ScrollerBar", "ScrollerBarEdge",
        "ScrollerBarEdge_Hilite", "ScrollerBarEdge_Hover", "ScrollerBar_Hilite", "ScrollerBar_Hover", "ShadowLight",
        "WindowBlocker"};
    for (int i = 1; i <= 8; ++i) {
        names.push_back("Custom" + std::to_string(i));
        names.push_back("Custom" + std::to_string(i) + "_Hover");
    }
    for (int i = 1; i <= 16; ++i)
        names.push_back("CustomSpec" + std::to_string(i));
    // The colour-scheme buttons: "PalIcon" + scheme, slots ".|Outer|Inner|Text",
    // at rest, hovered, active and both.
    for (const char* scheme : kSchemes)
        for (const char* slot : {"", "Outer", "Inner", "Text"})
            for (const char* state : {"", "_Hover", "_Active", "_ActiveHover"})
                names.push_back(std::string("PalIcon") + scheme + slot + state);
    return names;
}

// The gradients the editor looks up by position.
const char* const kEditorGradients[] = {"LevelMeterZoneGradient", "LevelMeterZoneGradient_Hover", "Alarm",
                                        "Alarm_Active", "Alarm_ActiveHover", "Alarm_Hover", "Bypass_Active",
                                        "Bypass_ActiveHover", "OfflineRender_Active", "OfflineRender_ActiveHover"};

const char* const kEditorFonts[] = {"base", "micro", "micro-sm", "small", "title"};

std::string readSource(const std::string& relative)
{
    const char* data = std::getenv("TMB_TEST_DATA");
    std::string path = std::string(data ? data : "tests/data") + "/../../" + relative;
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The colour names and font objects an editor document names in its
// attributes: every colour attribute's value (a leading "/" names a palette
// colour as it stands) and the font objects of "font-name" values. Values
// that are live links ("{...}") are resolved at run time and left out.
void namesInDocument(const std::string& xml, std::set<std::string>& colours, std::set<std::string>& fonts)
{
    static const std::regex attribute(
        R"re((?:^|\s)(color|text-color|text-color1|text-color2|paragraph-hover-color|paragraph-select-color|paragraph-select-text-color|segment-underlay-color|font-name)="([^"]*)")re");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), attribute); it != std::sregex_iterator(); ++it) {
        std::string key = (*it)[1], value = (*it)[2];
        if (value.empty())
            continue;
        if (key == "font-name") {
            std::smatch font;
            static const std::regex fontPath(R"re(^\{?\??(?:shared::)?(?:font\.)?([A-Za-z0-9_-]+)\}?$)re");
            if (std::regex_match(value, font, fontPath))
                fonts.insert(font[1]);
            else if (value.find('{') == std::string::npos)
                fonts.insert(value);
            continue;
        }
        if (value.find('{') != std::string::npos)
            continue;
        colours.insert(value[0] == '/' ? value.substr(1) : value);
    }
}

} // namespace

TEST(GraphicsManifest, EveryColourTheEditorAsksForIsInEveryScheme)
{
    std::set<std::string> fromDocuments, fonts;
    namesInDocument(readSource("Data/UserInterface.xml"), fromDocuments, fonts);
    for (const char* scheme : kSchemes) {
        SCOPED_TRACE(scheme);
        CPalette palette;
        loadBlob(palette, paletteResource(scheme));
        for (const std::string& name : editorColourNames())
            EXPECT_NE(palette.findColor(CString::fromUtf8(name)), nullptr) << "missing colour " << name;
        for (const std::string& name : fromDocuments)
            EXPECT_TRUE(palette.findColor(CString::fromUtf8(name)) ||
                        palette.getGradientSteps(CString::fromUtf8(name)) > 0)
                << "missing colour " << name << " named in UserInterface.xml";
        for (const char* gradient : kEditorGradients)
            EXPECT_GT(palette.getGradientSteps(CString(gradient)), 0) << "missing gradient " << gradient;
    }
}

TEST(GraphicsManifest, EveryFontTheEditorAsksForIsDeclaredAndEmbedded)
{
    std::string shared = readSource("Data/SharedData.xml");
    std::set<std::string> colours, fonts(std::begin(kEditorFonts), std::end(kEditorFonts));
    namesInDocument(readSource("Data/UserInterface.xml"), colours, fonts);
    for (const std::string& font : fonts) {
        std::string declaration = "<node tag=\"font\" name=\"" + font + "\">";
        size_t at = shared.find(declaration);
        ASSERT_NE(at, std::string::npos) << "no font object " << font << " in SharedData.xml";
        // Its styles name embedded fonts.
        size_t end = shared.find("</node>", at);
        std::string body = shared.substr(at, end - at);
        static const std::regex file(R"re(file="([^"]*)")re");
        int32_t styles = 0;
        for (auto it = std::sregex_iterator(body.begin(), body.end(), file); it != std::sregex_iterator(); ++it) {
            const uint8_t* data = nullptr;
            int32_t n = 0;
            EXPECT_TRUE(findBlob((*it)[1], data, n)) << (*it)[1] << " is not embedded";
            ++styles;
        }
        EXPECT_GE(styles, 2) << font;
    }
    for (const char* scheme : kSchemes)
        EXPECT_NE(shared.find(std::string("<node tag=\"palette\" name=\"") + scheme + "\" file=\"" +
                              paletteResource(scheme) + "\"/>"),
                  std::string::npos)
            << scheme;
}

// ---------------------------------------------------------------------------
// The brush set

TEST(ShippedBrushes, FourPensAtThreeScales)
{
    CBrushSet set;
    set.keepAllVariants = true;
    int32_t size = 0;
    loadBlob(set, "../../../Gfx/Brushes/brushes.bs", &size);
    EXPECT_EQ(size, 73576);
    ASSERT_EQ(set.getBrushCount(), 4);
    struct Variant {
        int32_t n;
        double centre;
    };
    const double widths[4] = {0.0, 1.48, 2.5, 4.5};
    const Variant variants[4][3] = {{{2, 0.5}, {2, 0.5}, {2, 0.5}},
                                    {{4, 1.092}, {4, 1.24}, {4, 1.425}},
                                    {{4, 1.5}, {5, 1.75}, {6, 2.0625}},
                                    {{6, 2.3}, {7, 2.75}, {8, 3.3125}}};
    for (int b = 0; b < 4; ++b) {
        const CBrush& brush = *set.getBrush(b);
        EXPECT_EQ(brush.nominalWidth, widths[b]);
        EXPECT_EQ(brush.subPixelBits, 4);
        ASSERT_EQ(brush.variants.getCount(), 3);
        int s = 0;
        for (auto* node = brush.variants.firstNode(); node; node = brush.variants.next(node), ++s) {
            SCOPED_TRACE("brush " + std::to_string(b) + " scale " + std::to_string(node->key));
            EXPECT_EQ(node->key, kScales[s]);
            EXPECT_EQ(node->value.stampSize, variants[b][s].n);
            EXPECT_EQ(node->value.centreOffset, variants[b][s].centre);
            const CByteBlock& table = node->value.table;
            ASSERT_EQ(table.getSize(), 256 * variants[b][s].n * variants[b][s].n);
            int greatest = 0;
            for (int32_t i = 0; i < table.getSize(); ++i)
                greatest = std::max<int>(greatest, table.getData()[i]);
            // The pen that draws nothing, the thin pen that never covers a
            // whole pixel (212, 243, 254 in the stated set), the others full.
            const int thinGreatest[3] = {212, 243, 254};
            if (b == 0) {
                EXPECT_EQ(greatest, 0);
            } else if (b == 1) {
                EXPECT_NEAR(greatest, thinGreatest[s], 6);
            } else {
                EXPECT_EQ(greatest, 255);
            }
        }
    }
}

TEST(ShippedBrushes, TheWidePenAtScaleOne)
{
    UIScaleScope scope(1.0);
    CBrushSet set;
    loadBlob(set, "../../../Gfx/Brushes/brushes.bs");
    const CBrush& pen = *set.getBrush(3);
    ASSERT_EQ(pen.stampSize, 7);
    const uint8_t* table = pen.getTable();
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(pen.coverage.isInPlace());
    // Stamp (0, 0): full at row 2, column 2; its first row close to the
    // stated 0, 36, 114, 84, 7, 0, 0; stamp (8, 0) the same shape half a
    // pixel to the right (0, 6, 83, 114, 37, 0, 0).
    EXPECT_EQ(table[2 * 7 + 2], 255);
    const int first[7] = {0, 36, 114, 84, 7, 0, 0};
    const int shifted[7] = {0, 6, 83, 114, 37, 0, 0};
    for (int i = 0; i < 7; ++i) {
        EXPECT_NEAR(table[i], first[i], 6) << i;
        EXPECT_NEAR(table[8 * 49 + i], shifted[i], 6) << i;
    }
    // The stated choices of a pen by width.
    EXPECT_EQ(set.findBrush(3)->nominalWidth, 2.5);
    EXPECT_EQ(set.findBrush(4.5)->nominalWidth, 4.5);
    EXPECT_EQ(set.findBrush(2)->nominalWidth, 2.5);
    EXPECT_EQ(set.findBrush(1)->nominalWidth, 1.48);
    EXPECT_EQ(set.findBrush(0)->nominalWidth, 0.0);
}
