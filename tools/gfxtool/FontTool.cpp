// The fonts: every glyph of the editor's character set rasterised with
// FreeType at each user-interface scale, into the module's font format, the
// replacement mark drawn for the characters a font lacks, and the glyph of
// U+FFFD, the replacement character.
//
// Glyphs are hinted vertically only (FreeType's light target): stems and the
// baseline, x-height and cap height snap to whole pixels, so small text stays
// crisp, while the horizontal shapes and spacing keep the typeface's design.
// Coverage is anti-aliased (8-bit alpha). Advances are whole pixels, the
// typeface's unhinted advance rounded.
//
// Each glyph image is a box around the pen: at least the font's cell (one
// pixel left of the pen, one row above the text height, one row below the
// descent; as wide as it is high), grown where the ink of a glyph reaches
// beyond it, with one clear pixel around the ink. Row 0 below the pen is the
// baseline row: the ink of capitals ends on it.

#include "GfxTool.h"

#include "Core/CString.h"
#include "Other/CFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace gfxtool {
namespace {

// The characters every font must hold: ASCII, all of Latin-1, the euro sign
// and the letters and signs the editor's own texts use.
std::vector<uint32_t> requiredCharacters()
{
    std::vector<uint32_t> codes;
    auto span = [&](uint32_t first, uint32_t last) {
        for (uint32_t c = first; c <= last; ++c)
            codes.push_back(c);
    };
    span(0x20, 0x7E);
    span(0xA0, 0xFF);
    for (uint32_t c : {0x131u, 0x141u, 0x142u, 0x152u, 0x153u, 0x160u, 0x161u, 0x178u, 0x17Du, 0x17Eu, 0x192u,
                       0x2DBu, 0x393u, 0x398u, 0x3A3u, 0x3A6u, 0x3A9u, 0x3B1u, 0x3B4u, 0x3B5u, 0x3BCu, 0x3C0u,
                       0x3C3u, 0x3C4u, 0x3C6u, 0x20ACu, 0x2206u})
        codes.push_back(c);
    return codes;
}

// The blocks of the languages typed on European keyboards: Latin
// Extended-A, Greek, Cyrillic and the general punctuation. A font holds
// what its typeface carries of them; any other character is drawn as the
// replacement mark.
struct Block {
    uint32_t first, last;
};
constexpr Block kTypefaceBlocks[] = {{0x100, 0x17F}, {0x370, 0x3FF}, {0x400, 0x4FF}, {0x2000, 0x206F}};

// Where a typeface lacks a character, the one drawn in its place.
uint32_t substitute(uint32_t code)
{
    switch (code) {
    case 0x2206: return 0x394; // increment: the Greek capital delta
    case 0xB5: return 0x3BC;   // micro sign: the Greek small mu
    case 0x3BC: return 0xB5;
    default: return 0;
    }
}

int32_t roundHalfAway(double x)
{
    return (int32_t)(x >= 0 ? std::floor(x + 0.5) : -std::floor(0.5 - x));
}

struct FontRow {
    std::string style; // "regular" or "bold"
    int32_t ascent = 0, descent = 0, topGap = 0;
    double sizes[3] = {};
};

const double kScales[3] = {0.8, 1.0, 1.25};

struct FreeType {
    FT_Library library = nullptr;
    FreeType()
    {
        if (FT_Init_FreeType(&library))
            fail("FreeType does not start");
    }
    ~FreeType() { FT_Done_FreeType(library); }
};

struct Face {
    FT_Face face = nullptr;
    Face(FT_Library library, const std::string& path)
    {
        if (FT_New_Face(library, path.c_str(), 0, &face))
            fail("cannot open the typeface '" + path + "'");
    }
    ~Face() { FT_Done_Face(face); }
};

// The table row of a font for the family of the face.
FontRow findRow(const std::string& tablePath, const std::string& fontName, const std::string& family)
{
    std::string current;
    FontRow row;
    bool found = false;
    for (const TableLine& line : readTable(tablePath)) {
        const auto& f = line.fields;
        if (f[0] == "family") {
            if (f.size() != 2)
                failAt(tablePath, line, "family takes one name");
            current = f[1];
            continue;
        }
        if (f.size() != 8)
            failAt(tablePath, line, "a font row has a name, a style, three metrics and three sizes");
        if (f[0] != fontName || family.compare(0, current.size(), current) != 0 || current.empty())
            continue;
        if (f[1] != "regular" && f[1] != "bold")
            failAt(tablePath, line, "the style is regular or bold");
        row.style = f[1];
        row.ascent = parseInt(tablePath, line, f[2]);
        row.descent = parseInt(tablePath, line, f[3]);
        row.topGap = parseInt(tablePath, line, f[4]);
        for (int i = 0; i < 3; ++i) {
            row.sizes[i] = parseNumber(tablePath, line, f[5 + i]);
            if (!(row.sizes[i] >= 4 && row.sizes[i] <= 100))
                failAt(tablePath, line, "a size is 4 to 100 pixels");
        }
        found = true;
    }
    if (!found)
        fail(tablePath + ": no row for the font '" + fontName + "' in the family '" + family + "'");
    return row;
}

// The typeface's glyph of a character (or of its substitute); 0 for none.
FT_UInt glyphIndex(FT_Face face, uint32_t code)
{
    FT_UInt index = FT_Get_Char_Index(face, code);
    if (index == 0 && substitute(code))
        index = FT_Get_Char_Index(face, substitute(code));
    return index;
}

// Ink to encode: 8-bit coverage rows, the first at `inkTop` below the pen
// (row 0 is the baseline row), the first column at `inkLeft`.
struct Ink {
    const uint8_t* rows = nullptr;
    ptrdiff_t pitch = 0;
    int32_t inkLeft = 0, inkTop = 0, width = 0, height = 0;
};

// The rows from the top of the capitals down to the baseline row, and the
// rows below it, at a scale.
int32_t textHeightAt(double scale, const FontRow& row)
{
    return roundHalfAway(scale * (row.ascent - row.topGap));
}

// Encodes ink into the rendering of a scale, in its box around the pen.
void encodeInk(const Ink& ink, double advance, double scale, const FontRow& row, tmb::CImageLayer& layer)
{
    // The cell, in pixels from the pen (x right, y down; row 0 is the
    // baseline row).
    int32_t textHeight = textHeightAt(scale, row);
    int32_t descent = roundHalfAway(scale * row.descent);
    int32_t top = -(textHeight + 1);
    int32_t bottom = descent + 1; // last row
    int32_t left = -1;
    int32_t right = left + (bottom - top + 1) - 1; // last column
    // The ink, with one clear pixel around it.
    if (ink.width > 0 && ink.height > 0) {
        left = std::min(left, ink.inkLeft - 1);
        top = std::min(top, ink.inkTop - 1);
        right = std::max(right, ink.inkLeft + ink.width);
        bottom = std::max(bottom, ink.inkTop + ink.height);
    }
    int32_t width = right - left + 1, height = bottom - top + 1;
    std::vector<uint8_t> pixels((size_t)width * (size_t)height * 4, 0);
    for (int32_t y = 0; y < ink.height; ++y) {
        const uint8_t* source = ink.rows + (ptrdiff_t)y * ink.pitch;
        for (int32_t x = 0; x < ink.width; ++x) {
            uint8_t* p =
                &pixels[(((size_t)(ink.inkTop + y - top)) * (size_t)width + (size_t)(ink.inkLeft + x - left)) * 4];
            p[3] = source[x];
        }
    }
    check(layer.encode(scale, 0, pixels.data(), width, height, 32, left, top, 0, 0, advance, 1, true),
          "cannot encode a glyph");
}

// Rasterises one glyph at one scale into the layer's renderings.
void renderGlyph(FT_Face face, uint32_t code, double scale, const FontRow& row, tmb::CImageLayer& layer)
{
    FT_UInt index = glyphIndex(face, code);
    if (index == 0) {
        char text[64];
        std::snprintf(text, sizeof text, "the typeface has no glyph for U+%04X", code);
        fail(text);
    }
    if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_LIGHT) || FT_Render_Glyph(face->glyph, FT_RENDER_MODE_LIGHT))
        fail("FreeType cannot render a glyph");
    FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    Ink ink{bitmap.buffer, (ptrdiff_t)bitmap.pitch, slot->bitmap_left, 1 - slot->bitmap_top, (int32_t)bitmap.width,
            (int32_t)bitmap.rows};
    double advance = std::max(0.0, (double)roundHalfAway(slot->linearHoriAdvance / 65536.0));
    encodeInk(ink, advance, scale, row, layer);
}

// The replacement mark, drawn for a character the font lacks: an open box
// as high as the capitals, standing on the baseline, three fifths as wide
// as high, with a pixel of room on either side.
void renderMark(double scale, const FontRow& row, tmb::CImageLayer& layer)
{
    const int32_t height = std::max(3, textHeightAt(scale, row));
    const int32_t width = std::max(3, roundHalfAway(height * 0.6));
    std::vector<uint8_t> box((size_t)width * (size_t)height, 0);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            if (y == 0 || y == height - 1 || x == 0 || x == width - 1)
                box[(size_t)y * (size_t)width + (size_t)x] = 255;
    Ink ink{box.data(), width, 1, 1 - height, width, height};
    encodeInk(ink, width + 2.0, scale, row, layer);
}

// U+FFFD, the replacement character, which stands for a character that is
// not known: the typeface's own glyph where it has one (DejaVu Sans); else
// drawn as that glyph is, a black diamond with a question mark cut out of
// it (the typeface's own bold one, half as high as the diamond,
// so that it reads in the regular fonts too). The
// diamond reaches from a row above the capitals down into the descent, as
// wide as it is high, with a pixel of room on either side: it reads as a
// character that went wrong, and never as the open box of a character the
// font lacks.
void renderReplacementCharacter(FT_Face face, FT_Face boldFace, double size, double scale, const FontRow& row,
                                tmb::CImageLayer& layer)
{
    if (glyphIndex(face, tmb::CFont::kReplacementCharacter)) {
        renderGlyph(face, tmb::CFont::kReplacementCharacter, scale, row, layer);
        return;
    }
    const int32_t capHeight = textHeightAt(scale, row);
    const int32_t height = std::max(5, capHeight + roundHalfAway(scale * row.descent));
    const int32_t width = height;
    std::vector<uint8_t> ink((size_t)width * (size_t)height, 0);
    // The diamond's coverage, from 4 x 4 samples a pixel.
    constexpr int32_t kSamples = 4;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            int32_t inside = 0;
            for (int32_t sy = 0; sy < kSamples; ++sy)
                for (int32_t sx = 0; sx < kSamples; ++sx) {
                    const double px = x + (sx + 0.5) / kSamples, py = y + (sy + 0.5) / kSamples;
                    inside += std::abs(px - width / 2.0) / (width / 2.0) + std::abs(py - height / 2.0) / (height / 2.0) <= 1.0;
                }
            ink[(size_t)y * (size_t)width + (size_t)x] = (uint8_t)(inside * 255 / (kSamples * kSamples));
        }
    // The question mark, centred, taken out of the diamond.
    const double markSize = size * 0.5 * height / std::max(1, capHeight);
    if (FT_Set_Char_Size(boldFace, 0, (FT_F26Dot6)std::lround(markSize * 64), 72, 72) ||
        FT_Load_Char(boldFace, '?', FT_LOAD_TARGET_LIGHT) || FT_Render_Glyph(boldFace->glyph, FT_RENDER_MODE_LIGHT))
        fail("FreeType cannot render the question mark of the replacement character");
    const FT_Bitmap& mark = boldFace->glyph->bitmap;
    const int32_t left = (width - (int32_t)mark.width) / 2, top = (height - (int32_t)mark.rows) / 2;
    for (int32_t y = 0; y < (int32_t)mark.rows; ++y)
        for (int32_t x = 0; x < (int32_t)mark.width; ++x) {
            const int32_t ix = left + x, iy = top + y;
            if (ix < 0 || iy < 0 || ix >= width || iy >= height)
                continue;
            // The cut made twice as strong as the mark's coverage, so that
            // its thin strokes read at the small sizes.
            const int32_t cut = std::min(255, 2 * (int32_t)mark.buffer[(ptrdiff_t)y * mark.pitch + x]);
            uint8_t& p = ink[(size_t)iy * (size_t)width + (size_t)ix];
            p = (uint8_t)(p * (255 - cut) / 255);
        }
    Ink diamond{ink.data(), width, 1, -capHeight, width, height};
    encodeInk(diamond, width + 2.0, scale, row, layer);
}

} // namespace

int makeFont(const std::string& tablePath, const std::string& fontName, const std::string& regularFace,
             const std::string& boldFace, const std::string& outputPath)
{
    FreeType freeType;
    Face regular(freeType.library, regularFace);
    std::string family = regular.face->family_name ? regular.face->family_name : "";
    FontRow row = findRow(tablePath, fontName, family);
    Face bold(freeType.library, boldFace);
    FT_Face face = row.style == "bold" ? bold.face : regular.face;

    tmb::CFont font;
    font.ascent = row.ascent;
    font.descent = row.descent;
    font.topGap = row.topGap;
    // The characters of the font: the required ones, then what the
    // typeface carries of the blocks.
    std::vector<uint32_t> codes = requiredCharacters();
    std::set<uint32_t> held(codes.begin(), codes.end());
    for (const Block& block : kTypefaceBlocks)
        for (uint32_t c = block.first; c <= block.last; ++c)
            if (!held.count(c) && glyphIndex(face, c) != 0) {
                codes.push_back(c);
                held.insert(c);
            }
    auto newImage = [&](uint32_t number) {
        tmb::CImage* image = new tmb::CImage();
        image->layers.append(new tmb::CImageLayer());
        if (!font.setImage((int32_t)number, image)) {
            delete image;
            fail("a character code beyond the image numbers");
        }
        return image;
    };
    std::map<uint32_t, tmb::CImage*> images;
    for (uint32_t code : codes)
        images[code] = newImage(code);
    tmb::CImage* mark = newImage(tmb::CFont::kReplacementMark);
    tmb::CImage* replacement = newImage(tmb::CFont::kReplacementCharacterImage);
    for (int s = 0; s < 3; ++s) {
        if (FT_Set_Char_Size(face, 0, (FT_F26Dot6)std::lround(row.sizes[s] * 64), 72, 72))
            fail("FreeType cannot set the size");
        for (uint32_t code : codes)
            renderGlyph(face, code, kScales[s], row, *images[code]->layers[0]);
        renderMark(kScales[s], row, *mark->layers[0]);
        renderReplacementCharacter(face, bold.face, row.sizes[s], kScales[s], row, *replacement->layers[0]);
    }
    writeDataSet(font, outputPath);
    return 0;
}

} // namespace gfxtool
