#pragma once

// Text views for tests: a small synthetic monospace font object
// ("shared::font.mono", five styles of distinct advances so that a run's
// advance names its style), the image set "is.button" with the rule, the
// sub-list arrow and a tall two-layer icon, "is.listoutline" with its arrow,
// and a fixture that puts them below the shared root.
//
// Metrics at scale 1 (the wrapper multiplies by the interface scale):
//   regular 6, bold 7, italic 8, bold-italic 9, superscript 4 pixels per
//   character; ascent 10, descent 3, top gap 4 (superscript 6, 2, 2), so a
//   plain line is 13 pixels high and the x-height is 6.

#include "Other/CFont.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/Resources/CFontObject.h"
#include "ViewTestSupport.h"

#include <sstream>
#include <string>
#include <vector>

namespace tmbtest {

using namespace tmb;

struct MonoStyle {
    const char* name;
    int32_t advance;
    int32_t ascent;
    int32_t descent;
    int32_t topGap;
};

inline const MonoStyle kMonoStyles[] = {
    {"regular", 6, 10, 3, 4}, {"bold", 7, 10, 3, 4},       {"italic", 8, 10, 3, 4},
    {"bold-italic", 9, 10, 3, 4}, {"superscript", 4, 6, 2, 2},
};

// A layer of w x h pixels at alpha a (0: nothing visible), origin (ox, oy).
inline CImageLayer* solidLayer(double scale, int32_t slot, int32_t w, int32_t h, uint8_t a, int32_t ox, int32_t oy,
                               double advance)
{
    std::vector<uint8_t> pixels((size_t)std::max(w, 1) * (size_t)std::max(h, 1) * 4, 255);
    for (size_t i = 3; i < pixels.size(); i += 4)
        pixels[i] = a;
    auto* layer = new CImageLayer();
    Lines err = take(layer->encode(scale, slot, pixels.data(), std::max(w, 1), std::max(h, 1), 32, ox, oy, 0, 0,
                                   advance, 1, true));
    EXPECT_TRUE(err.empty());
    return layer;
}

// A monospace font: every printable ASCII character and a few others is a
// block one pixel narrower than the advance from the x-height line down to
// the baseline (capitals and digits from the cap line), the space empty;
// the replacement mark, drawn for the characters the font lacks, is a block
// as wide as a capital.
inline Bytes monoFont(const MonoStyle& s)
{
    CFont font;
    font.ascent = s.ascent;
    font.descent = s.descent;
    font.topGap = s.topGap;
    std::vector<uint32_t> codes;
    for (uint32_t c = 32; c < 127; ++c)
        codes.push_back(c);
    codes.push_back(0x7F01);
    codes.push_back(CFont::kReplacementMark);
    for (uint32_t c : codes) {
        auto* image = new CImage();
        bool tall = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c > 127 ||
                    c == CFont::kReplacementMark;
        int32_t xh = s.ascent - s.topGap;
        // Renderings at the two scales the tests use.
        auto* layer = new CImageLayer();
        for (double scale : {1.0, 1.25}) {
            int32_t h = (int32_t)roundHalfAway((tall ? s.ascent - 1 : xh) * scale);
            int32_t w = (int32_t)roundHalfAway((s.advance - 1) * scale);
            std::vector<uint8_t> pixels((size_t)w * (size_t)h * 4, 255);
            for (size_t i = 3; i < pixels.size(); i += 4)
                pixels[i] = c == 32 ? 0 : 255;
            double advance = roundHalfAway(s.advance * scale);
            Lines err = take(layer->encode(scale, 0, pixels.data(), w, h, 32, 0, -h, 0, 0, advance, 1, true));
            EXPECT_TRUE(err.empty());
        }
        image->layers.append(layer);
        font.setImage((int32_t)c, image);
    }
    return writeBytes(font);
}

// "is.button": the rule (range HR, 100 x 2, slot 0), the sub-list arrow
// (DynListArrow, 4 x 6, slot 0), a tall icon of two layers (Icon, 12 x 16,
// slots 0 and 1) and image 0 (8 x 8) for ranges the set lacks.
inline Bytes buttonImageSet()
{
    CImageSet set;
    auto add = [&](int32_t number, std::vector<std::tuple<int32_t, int32_t, int32_t, uint8_t>> layers) {
        auto* image = new CImage();
        for (auto [slot, w, h, a] : layers) {
            auto* layer = new CImageLayer();
            for (double scale : {1.0, 1.25}) {
                int32_t sw = (int32_t)roundHalfAway(w * scale), sh = (int32_t)roundHalfAway(h * scale);
                std::vector<uint8_t> pixels((size_t)sw * (size_t)sh * 4, 255);
                for (size_t i = 3; i < pixels.size(); i += 4)
                    pixels[i] = a;
                Lines err = take(layer->encode(scale, slot, pixels.data(), sw, sh, 32, 0, 0, 0, 0, 0.0, 1, true));
                EXPECT_TRUE(err.empty());
            }
            image->layers.append(layer);
        }
        set.setImage(number, image);
    };
    add(0, {{0, 8, 8, 255}});
    add(40, {{0, 4, 6, 255}});
    add(43, {{0, 100, 2, 255}});
    add(7, {{0, 12, 16, 255}, {1, 6, 6, 255}});
    set.findOrAddRange(CString("DynListArrow")) = CImageRange{40, 40};
    set.findOrAddRange(CString("HR")) = CImageRange{43, 43};
    set.findOrAddRange(CString("Icon")) = CImageRange{7, 7};
    set.findOrAddRange(CString("Arrow")) = CImageRange{40, 40};
    return writeBytes(set);
}

// A view tree fixture with the mono font and the image sets below the
// shared root; the palette of ViewTreeTest plus the colours text views use.
class TextViewTest : public ViewTreeTest {
protected:
    void SetUp() override
    {
        ViewTreeTest::SetUp();
        // Colours of text, selection and hover, and the style "Action".
        const char* names[] = {"Text", "Text1", "Text2", "Select", "SelectText", "HoverBack", "Action", "Action[1]"};
        uint8_t i = 0;
        for (const char* name : names) {
            CColor color;
            setRampTo(color, (uint8_t)(40 + 25 * i), (uint8_t)(200 - 20 * i), (uint8_t)(90 + 15 * i));
            palette.setColor(CString(name), color);
            ++i;
        }
        palette.updateFallback();
        paletteBytes = writeBytes(palette);
        registerBytes("ViewTestPalette", paletteBytes.data(), (int32_t)paletteBytes.size());
        for (const MonoStyle& s : kMonoStyles) {
            fonts.push_back(monoFont(s));
            std::string name = std::string("mono-") + s.name;
            registerBytes(name.c_str(), fonts.back().data(), (int32_t)fonts.back().size());
        }
        buttonSet = buttonImageSet();
        registerBytes("text-button-set", buttonSet.data(), (int32_t)buttonSet.size());
        makeSharedObjects();
    }

    // The font and image sets again, read at another interface scale.
    void remakeSharedObjects(double scale)
    {
        CObject::release(shared->findChild(CString("font")));
        CObject::release(shared->findChild(CString("is")));
        UIScale = scale;
        makeSharedObjects();
    }

    void makeSharedObjects()
    {
        CObject* fontGroup = add(shared, "core:object", "font");
        font = dynamic_cast<CFontObject*>(add(fontGroup, "font", "mono"));
        for (const MonoStyle& s : kMonoStyles) {
            CObject* child = add(font, "core:object", s.name);
            EXPECT_TRUE(take(child->setAttr(CString("is-font-style"), CString("true"), true)).empty());
            std::string file = std::string("mono-") + s.name;
            EXPECT_TRUE(take(child->setAttr(CString("file"), CString(file.c_str()), true)).empty());
        }
        EXPECT_TRUE(take(font->initChilds()).empty());
        CObject* is = add(shared, "core:object", "is");
        for (const char* name : {"button", "listoutline"}) {
            CObject* set = add(is, "imageset", name);
            EXPECT_TRUE(take(set->setAttr(CString("file"), CString("text-button-set"), true)).empty());
        }
    }

    // A bare wrapper with the mono font, left-aligned and top-aligned in a
    // box of the given width.
    CTextWrapper* makeWrapper(double width = 200.0)
    {
        auto* w = new CTextWrapper(nullptr);
        EXPECT_TRUE(take(w->setFontObject(font)).empty());
        w->setWrapWidth(width);
        w->setAlignment(1);
        w->setTopAligned(1);
        return w;
    }

    std::vector<Bytes> fonts;
    Bytes buttonSet;
    CFontObject* font = nullptr;
};

// A text view node with the mono font and the usual colours.
inline Node textView(const std::string& name, std::vector<std::pair<std::string, std::string>> attrs,
                     std::vector<Node> kids = {})
{
    Node n{"ui:textview", name,
           {{"font-name", "shared::font.mono"}, {"text-color", "/Text"}, {"text-color1", "/Text1"},
            {"text-color2", "/Text2"}, {"disabled-paragraph-opacity", "0.33"}, {"paragraph-spacing", "0"},
            {"selected-paragraph", "-1"}, {"value-list-manual-tag", "ui:value-list-manual"},
            {"text-source-single-value", "-1"}, {"dynamic-list-parent-id", "-1"}},
           std::move(kids)};
    for (auto& a : attrs) {
        bool replaced = false;
        for (auto& existing : n.attrs)
            if (existing.first == a.first) {
                existing.second = a.second;
                replaced = true;
            }
        if (!replaced)
            n.attrs.push_back(a);
    }
    return n;
}

// A "ui:textview-p" paragraph child.
inline Node para(const std::string& text)
{
    return Node{"ui:textview-p", "p", {{"content", text}}, {}};
}

// The lines of a wrapper, one per line: "y h x w gap: runs" with each run as
// index/advance (and c1/c2 for colours, img for images, ^ for raised ones).
inline std::string describeLines(CTextWrapper& w)
{
    w.ensureLayout();
    std::ostringstream out;
    for (int32_t p = 0; p < w.getParagraphCount(); ++p) {
        const TextParagraph& para = w.getParagraph(p);
        for (const TextLine* line : para.lines) {
            out << "p" << p << " y" << line->y << " h" << line->height << " x" << line->x << " w" << line->width;
            if (line->justifyGap != 0.0)
                out << " gap" << line->justifyGap;
            if (line->topOffset != 0.0)
                out << " top" << line->topOffset;
            out << ":";
            for (const TextRun& r : line->runs) {
                out << " " << r.textIndex << "/" << r.advance;
                if (r.colorIndex)
                    out << "c" << r.colorIndex;
                if (!r.isGlyph)
                    out << "img" << r.styleIndex;
                if (r.baseline != w.ascent)
                    out << "b" << r.baseline;
            }
            out << "\n";
        }
    }
    return out.str();
}

} // namespace tmbtest
