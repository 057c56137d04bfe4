// gfxsheet: contact sheets of the embedded graphics, for a reviewer's eye.
//
//   usage: gfxsheet output-folder
//
// Writes one PNG per colour scheme and interface scale ("contact-<scheme>-
// <percent>.png", 5 x 3 sheets): every image set with every image (every
// frame of the strips) drawn layer by layer in the colours the editor gives
// its slots, every nine-slice frame assembled into a box, and the glyph set
// of every font. The sets are read from the module's own resources at each
// scale, as the editor reads them. A palette or font that is not embedded is
// replaced by a plain test ramp or left out; the tool fails only when an
// image set cannot be read or a sheet cannot be written.

#include "Core/AppInit.h"
#include "Core/CError.h"
#include "Core/CResourceMap.h"
#include "Core/CString.h"
#include "Other/CColor.h"
#include "Other/CFont.h"
#include "Other/CImageSet.h"
#include "Other/CPalette.h"
#include "UI/BitmapPng.h"
#include "UI/CLinearBitmap.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace tmb;

namespace {

const char* const kSchemes[] = {"Military", "Default", "Red", "Blue", "Green"};
const double kScales[] = {0.8, 1.0, 1.25};

// The image sets in the shared document's order.
const char* const kImageSets[] = {
    "autoscroll", "button",  "buttonreal",  "buttonab", "checkbox", "close",      "csurface",
    "editbox",    "frame",   "globallight", "groupcaption", "history", "instancename", "knob",
    "levelmeter", "listoutline", "multichange", "palicon", "popup",  "popup2",     "ruler",
    "scroller",   "shadow",  "shadowhard",  "shadowknob", "statusbar", "texture",  "tembric"};

const char* const kFonts[] = {"base", "base_b", "micro", "micro_b", "micro-sm", "micro-sm_b",
                              "small", "small_b", "title", "title_b"};

// The colour names the editor gives a set's layers, by colour slot (the
// knob's swatch slot shows the first custom colour, the palette icons their
// own scheme's family, "*" standing for the scheme's name).
struct SetColors {
    const char* set;
    const char* slots[4];
};
const SetColors kSetColors[] = {
    {"autoscroll", {"Action"}},
    {"button", {"Button"}},
    {"buttonreal", {"Button"}},
    {"buttonab", {"ButtonAB"}},
    {"checkbox", {"Checkbox"}},
    {"close", {"Close"}},
    {"csurface", {"CSSliderBar"}},
    {"editbox", {"Panel"}},
    {"frame", {"Panel"}},
    {"globallight", {"ShadowLight"}},
    {"groupcaption", {"Panel"}},
    {"history", {"UndoHistoryButton"}},
    {"instancename", {"Panel"}},
    {"knob", {"Knob", "KnobIndicator", "Custom1"}},
    {"levelmeter", {"LevelMeter"}},
    {"listoutline", {"Action", "Action[1]", "Action[2]"}},
    {"multichange", {"Panel"}},
    {"palicon", {"PalIcon*", "PalIcon*Outer", "PalIcon*Inner", "PalIcon*Text"}},
    {"popup", {"Border"}},
    {"popup2", {"Border"}},
    {"ruler", {"Text"}},
    {"scroller", {"ScrollerBar", "ScrollerBarEdge"}},
    {"shadow", {"Shadow"}},
    {"shadowhard", {"ShadowHard"}},
    {"shadowknob", {"ShadowKnob"}},
    {"statusbar", {"Panel"}},
    {"texture", {"Panel"}},
    {"tembric", {"Default"}},
};

// Images whose users set another colour than the set's (the knob labels'
// backdrop; the control surfaces' bars, shadows, rings and rubber band).
const char* imageColor(const std::string& set, int number)
{
    if (set == "knob" && number == 100)
        return "KnobLabels";
    if (set == "csurface") {
        int piece = number % 100;
        if (number >= 100 && piece >= 2 && piece <= 4)
            return "CSSliderBarPit";
        if (number >= 100 && piece == 5)
            return "CSSliderBarShadow";
        if (number < 100 && ((number >= 10 && number < 30) || number >= 40))
            return "CSSelectLine";
    }
    return nullptr;
}

// Test ramps for colours a palette does not hold: a tint per slot.
const uint8_t kTestTints[4][3] = {{225, 225, 220}, {255, 190, 70}, {80, 200, 230}, {230, 110, 200}};

struct Sheet {
    CLinearBitmap bitmap;
    const CPalette* palette = nullptr;
    std::string scheme;
    CColor testColors[4];
    CColor background;
    CColor text;
    std::unique_ptr<CFont> labelFont;
    std::vector<std::unique_ptr<CFont>> fonts;
    double scale = 1.0;
    int width = 0;
    int margin = 16;
    bool drawing = false; // false: the layout pass only measures
    int y = 0;            // the next free row

    const CColor& colorOf(const std::string& name, int slot)
    {
        std::string wanted = name;
        size_t star = wanted.find('*');
        if (star != std::string::npos)
            wanted.replace(star, 1, scheme);
        const CColor* color = palette && !wanted.empty() ? palette->findColor(CString::fromUtf8(wanted)) : nullptr;
        return color ? *color : testColors[slot & 3];
    }
    // The colour of a slot in a colour state ("" at rest): the state's form
    // of the name when the palette holds it.
    const CColor& slotColor(const char* set, int slot, int number, const std::string& state = std::string())
    {
        std::string name;
        for (const SetColors& row : kSetColors)
            if (std::string(row.set) == set) {
                const char* n = slot >= 0 && slot < 4 ? row.slots[slot] : nullptr;
                name = n ? n : "";
            }
        if (const char* special = slot == 0 ? imageColor(set, number) : nullptr)
            name = special;
        if (!state.empty() && palette && !name.empty() && name.find('*') == std::string::npos &&
            palette->findColor(CString::fromUtf8(name + "_" + state)))
            name += "_" + state;
        return colorOf(name, slot);
    }

    PixelRect whole() const { return PixelRect{0, 0, bitmap.width, bitmap.height}; }

    // Text in the label font at (x, baseline); returns the advance.
    int drawText(const CFont* font, const std::string& text, int x, int baseline, const CColor& color)
    {
        if (!font)
            return 0;
        double pen = x;
        for (unsigned char ch : text) {
            CImage* glyph = font->getGlyph(ch);
            if (!glyph)
                continue;
            const CImageLayer* layer = glyph->getLayer(0);
            if (drawing)
                bitmap.drawImageLayer(*layer, (int32_t)pen, baseline, whole(), color, 1.0, false);
            pen += layer->advance;
        }
        return (int)(pen - x);
    }
    int measureText(const CFont* font, const std::string& text)
    {
        bool was = drawing;
        drawing = false;
        int width = drawText(font, text, 0, 0, this->text);
        drawing = was;
        return width;
    }
    int lineHeight(const CFont* font) const
    {
        return font ? (int)roundHalfAway((font->ascent + font->descent) * scale) : 0;
    }

    // A heading, wrapped at the sheet's width between words.
    void heading(const std::string& text)
    {
        int h = lineHeight(labelFont.get());
        if (!h) {
            y += 4;
            return;
        }
        std::string line, word;
        auto flush = [&]() {
            if (line.empty())
                return;
            drawText(labelFont.get(), line, margin, y + (int)roundHalfAway(labelFont->ascent * scale), this->text);
            y += h;
            line.clear();
        };
        for (size_t i = 0; i <= text.size(); ++i) {
            if (i < text.size() && text[i] != ' ') {
                word += text[i];
                continue;
            }
            std::string candidate = line.empty() ? word : line + " " + word;
            int width = measureText(labelFont.get(), candidate);
            if (width > this->width - 2 * margin && !line.empty()) {
                flush();
                line = word;
            } else {
                line = candidate;
            }
            word.clear();
        }
        flush();
        y += 4;
    }

    // An image's extent: the union of its layers' stored boxes and its
    // nominal box, relative to the drawing point.
    static PixelRect extentOf(const CImage& image)
    {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        for (int32_t i = 0; i < image.getLayerCount(); ++i) {
            const CImageLayer* layer = image.getLayer(i);
            x0 = std::min({x0, layer->originX});
            y0 = std::min({y0, layer->originY});
            x1 = std::max({x1, layer->width, layer->originX + layer->storedWidth});
            y1 = std::max({y1, layer->height, layer->originY + layer->storedHeight});
        }
        return PixelRect{x0, y0, x1 - x0, y1 - y0};
    }

    void drawImage(const char* set, int number, const CImage& image, int x, int y0)
    {
        if (!drawing)
            return;
        for (int32_t i = 0; i < image.getLayerCount(); ++i) {
            const CImageLayer* layer = image.getLayer(i);
            bitmap.drawImageLayer(*layer, x, y0, whole(), slotColor(set, layer->colorSlot, number), 1.0, false);
        }
    }

    // A nine-slice box of the eight images first.. (as the frame views draw
    // it: corners, tiled edges, the centre in the class colour at the fill
    // level of the first layer of image first + 5).
    void drawFrameBox(const char* set, const CImageSet& images, int first, int x, int y0, int w, int h,
                      const std::string& state)
    {
        const CImageLayer* part[8];
        for (int k = 0; k < 8; ++k) {
            CImage* image = images.getImage(first + k);
            if (!image || !image->getLayer(0))
                return;
            part[k] = image->getLayer(0);
        }
        if (!drawing)
            return;
        int L = std::max(part[4]->width, part[6]->width), R = std::max(part[7]->width, part[5]->width);
        int T = std::max(part[7]->height, part[6]->height), B = std::max(part[4]->height, part[5]->height);
        const CColor& fill = slotColor(set, part[5]->colorSlot, first + 5, state);
        bitmap.fillRect(PixelRect{x + L, y0 + T, w - L - R, h - T - B}, fill, part[5]->fillLevel, 1.0);
        auto tile = [&](int k, PixelRect clip, bool alongX) {
            const CImageLayer* layer = part[k];
            int step = alongX ? layer->width : layer->height;
            if (step <= 0)
                return;
            for (int p = 0; p < (alongX ? clip.width : clip.height); p += step)
                bitmap.drawImageLayer(*layer, alongX ? clip.x + p : clip.x, alongX ? clip.y : clip.y + p, clip,
                                      slotColor(set, layer->colorSlot, first + k, state), 1.0, false);
        };
        tile(0, PixelRect{x + L, y0 + h - B, w - L - R, B}, true);
        tile(3, PixelRect{x + L, y0, w - L - R, T}, true);
        tile(1, PixelRect{x, y0 + T, L, h - T - B}, false);
        tile(2, PixelRect{x + w - R, y0 + T, R, h - T - B}, false);
        PixelRect all{x, y0, w, h};
        auto corner = [&](int k, int cx, int cy) {
            bitmap.drawImageLayer(*part[k], cx, cy, all, slotColor(set, part[k]->colorSlot, first + k, state), 1.0,
                                  false);
        };
        corner(4, x, y0 + h - part[4]->height);
        corner(5, x + w - part[5]->width, y0 + h - part[5]->height);
        corner(6, x, y0);
        corner(7, x + w - part[7]->width, y0);
    }

    // One set: its heading, every image in number order (wrapping), then the
    // nine-slice ranges assembled.
    void drawSet(const char* name, const CImageSet& images)
    {
        std::string title = name;
        title += "  (" + std::to_string(images.getImageCount()) + " numbers";
        for (auto* node = images.getRanges().firstNode(); node; node = images.getRanges().next(node))
            title += ", \"" + node->key.toUtf8() + "\" " + std::to_string(node->value.first) + ".." +
                     std::to_string(node->value.last);
        title += ")";
        heading(title);
        int gap = (int)roundHalfAway(8 * scale);
        int x = margin, rowHeight = 0;
        int limit = std::min(width - margin, (int)roundHalfAway(1200 * scale));
        for (int32_t n = 0; n < images.getImageCount(); ++n) {
            CImage* image = images.getImage(n);
            if (!image || image->getLayerCount() == 0)
                continue;
            PixelRect e = extentOf(*image);
            int w = std::min(e.width, width - 2 * margin);
            if (x > margin && x + w > limit) {
                x = margin;
                y += rowHeight + gap;
                rowHeight = 0;
            }
            drawImage(name, n, *image, x - e.x, y - e.y);
            x += w + gap;
            rowHeight = std::max(rowHeight, e.height);
        }
        y += rowHeight + gap;
        // Nine-slice ranges: every range of eight images, and a set of just
        // eight images without ranges.
        x = margin;
        int boxW = (int)roundHalfAway(150 * scale), boxH = (int)roundHalfAway(70 * scale);
        bool any = false;
        // Each box carries a label in the text colour its users draw on it
        // (the buttons' label colour in the range's state), to judge
        // legibility.
        auto box = [&](int first, const std::string& range) {
            if (x + boxW > width - margin) {
                x = margin;
                y += boxH + gap;
            }
            drawFrameBox(name, images, first, x, y, boxW, boxH, range);
            bool button = std::string(name) == "button" || std::string(name) == "buttonreal";
            std::string label = range.empty() ? (button ? "Button" : name) : range;
            std::string textName = button ? "ButtonText" + (range.empty() ? std::string() : "_" + range) : "Text";
            const CColor& color = colorOf(textName, 0);
            int textWidth = measureText(labelFont.get(), label);
            int lineH = lineHeight(labelFont.get());
            if (labelFont)
                drawText(labelFont.get(), label, x + (boxW - textWidth) / 2,
                         y + (boxH - lineH) / 2 + (int)roundHalfAway(labelFont->ascent * scale), color);
            x += boxW + gap;
            any = true;
        };
        for (auto* node = images.getRanges().firstNode(); node; node = images.getRanges().next(node))
            if (node->value.last - node->value.first == 7)
                box(node->value.first, node->key.toUtf8());
        if (images.getRanges().getCount() == 0 && images.getImageCount() == 8)
            box(0, std::string());
        if (any)
            y += boxH + gap;
        y += gap;
    }

    void drawFonts()
    {
        for (size_t i = 0; i < fonts.size(); ++i) {
            if (!fonts[i])
                continue;
            heading(std::string(kFonts[i]) + ".fnt");
            const CFont& font = *fonts[i];
            int x = margin, h = lineHeight(&font);
            int baseline = y + (int)roundHalfAway(font.ascent * scale);
            for (int32_t code = 32; code < font.getImageCount(); ++code) {
                CImage* glyph = font.getGlyph((uint32_t)code);
                if (!glyph)
                    continue;
                const CImageLayer* layer = glyph->getLayer(0);
                if (x + layer->advance > width - margin) {
                    x = margin;
                    y += h + 2;
                    baseline = y + (int)roundHalfAway(font.ascent * scale);
                }
                if (drawing)
                    bitmap.drawImageLayer(*layer, x, baseline, whole(), text, 1.0, false);
                x += (int)layer->advance + 1;
            }
            y += h + 10;
        }
    }
};

void setTestRamp(CColor& color, const uint8_t* rgb)
{
    uint8_t* ramp = color.makeOwnedRamp();
    for (int L = 0; L < 256; ++L)
        for (int c = 0; c < 3; ++c)
            ramp[256 * c + L] = (uint8_t)(rgb[c] * L / 255);
}

bool loadSet(CDataSet& set, const std::string& name)
{
    CError* error = set.load(CString::fromUtf8(name));
    if (!error)
        return true;
    error->destroyAndDelete();
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: gfxsheet output-folder\n");
        return 2;
    }
    std::string folder = argv[1];
    resourceMap.registerDirectory(embeddedResources);
    int failures = 0;
    for (const char* scheme : kSchemes) {
        CPalette palette;
        bool hasPalette = loadSet(palette, std::string("../../../Gfx/Palettes/") + scheme + ".pal");
        for (double scale : kScales) {
            UIScale = scale;
            Sheet sheet;
            sheet.scheme = scheme;
            sheet.scale = scale;
            sheet.palette = hasPalette ? &palette : nullptr;
            sheet.width = (int)roundHalfAway(1280 * scale);
            for (int i = 0; i < 4; ++i)
                setTestRamp(sheet.testColors[i], kTestTints[i]);
            const uint8_t dark[3] = {255, 255, 255};
            setTestRamp(sheet.background, dark);
            const CColor* backdrop = hasPalette ? palette.findColor(CString("Background")) : nullptr;
            const CColor* text = hasPalette ? palette.findColor(CString("Text")) : nullptr;
            if (backdrop)
                sheet.background = *backdrop;
            if (text)
                sheet.text = *text;
            else
                setTestRamp(sheet.text, kTestTints[0]);
            auto label = std::make_unique<CFont>();
            if (loadSet(*label, "../../../Gfx/Fonts/base.fnt"))
                sheet.labelFont = std::move(label);
            for (const char* font : kFonts) {
                auto f = std::make_unique<CFont>();
                sheet.fonts.push_back(loadSet(*f, std::string("../../../Gfx/Fonts/") + font + ".fnt") ? std::move(f)
                                                                                                       : nullptr);
            }
            std::vector<std::unique_ptr<CImageSet>> sets;
            for (const char* name : kImageSets) {
                auto set = std::make_unique<CImageSet>();
                if (!loadSet(*set, std::string("../../../Gfx/Imagesets/") + name + ".is")) {
                    std::fprintf(stderr, "gfxsheet: image set %s is not embedded or cannot be read\n", name);
                    ++failures;
                    set.reset();
                }
                sets.push_back(std::move(set));
            }
            // Measure, then draw.
            int height = 1;
            for (int pass = 0; pass < 2; ++pass) {
                sheet.drawing = pass == 1;
                sheet.y = sheet.margin;
                if (sheet.drawing) {
                    if (CError* error = sheet.bitmap.resize(sheet.width, height)) {
                        error->destroyAndDelete();
                        return 1;
                    }
                    sheet.bitmap.fillRect(sheet.whole(), sheet.background, backdrop ? 255 : 34, 1.0);
                }
                sheet.heading(std::string("Pelmora graphics: ") + scheme + (hasPalette ? "" : " (test colours)") +
                              ", scale " + std::to_string((int)roundHalfAway(scale * 100)) + "%");
                for (size_t i = 0; i < sets.size(); ++i)
                    if (sets[i])
                        sheet.drawSet(kImageSets[i], *sets[i]);
                sheet.drawFonts();
                height = sheet.y + sheet.margin;
            }
            std::string file = folder + "/contact-" + scheme + "-" + std::to_string((int)roundHalfAway(scale * 100)) +
                               ".png";
            if (CError* error = writeBitmapPngFile(sheet.bitmap, CString::fromUtf8(file))) {
                std::fprintf(stderr, "gfxsheet: cannot write %s\n", file.c_str());
                error->destroyAndDelete();
                ++failures;
            }
        }
    }
    UIScale = 1.0;
    return failures ? 1 : 0;
}
