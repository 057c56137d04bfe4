#include "UI/CTextWrapper.h"

#include "Core/AppInit.h"
#include "Core/CError.h"
#include "Other/CFont.h"
#include "Other/CImage.h"
#include "UI/CTextView.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace tmb {

namespace {

constexpr const char* kPath = "/libtmb/Sources/UI/CTextWrapper";

bool differs(double a, double b) { return std::fabs(a - b) > DBL_EPSILON; }

double nearest(double v) { return roundHalfAway(v); }

// Whether the characters of text from start on equal the ASCII word.
bool textAt(const CString& text, int32_t start, int32_t end, const char* word)
{
    int32_t n = 0;
    for (; word[n]; ++n)
        if (start + n >= end || text.charAt(start + n) != (uint8_t)word[n])
            return false;
    return start + n == end;
}

// The markup state of one paragraph's layout.
struct Markup {
    bool bold = false;
    bool italic = false;
    bool color1 = false;
    bool color2 = false;
    bool superscript = false;

    int32_t fontStyle() const
    {
        if (superscript)
            return FontStyleSuperscript;
        if (bold)
            return italic ? FontStyleBoldItalic : FontStyleBold;
        return italic ? FontStyleItalic : FontStyleRegular;
    }
    int32_t colorIndex() const { return color2 ? 2 : (color1 ? 1 : 0); }

    // Applies a switching tag (the text between the brackets); false when
    // the text is no such tag.
    bool apply(const CString& t, int32_t start, int32_t end)
    {
        struct Tag {
            const char* name;
            bool Markup::*flag;
            bool on;
        };
        static const Tag tags[] = {
            {"B", &Markup::bold, true},         {"/B", &Markup::bold, false},
            {"I", &Markup::italic, true},       {"/I", &Markup::italic, false},
            {"C1", &Markup::color1, true},      {"/C1", &Markup::color1, false},
            {"C2", &Markup::color2, true},      {"/C2", &Markup::color2, false},
            {"SUP", &Markup::superscript, true}, {"/SUP", &Markup::superscript, false},
        };
        for (const Tag& tag : tags)
            if (textAt(t, start, end, tag.name)) {
                this->*tag.flag = tag.on;
                return true;
            }
        return false;
    }
};

// The first index of a character in text[start, end), or -1.
int32_t findIn(const CString& text, uint32_t c, int32_t start, int32_t end)
{
    for (int32_t i = start; i < end; ++i)
        if (text.charAt(i) == c)
            return i;
    return -1;
}

// The longest tag, brackets included ("[IMG=set#image:style]" and the like);
// a longer bracketed text is text.
constexpr int32_t kLongestTag = 256;

// The next "]" of a text from a place, found with one look along the text
// however many "[" come before it: places that move on reuse what the last
// look found, and a place before it (a line broken at an earlier space)
// looks only as far as where that look began.
class CloseFinder {
public:
    CloseFinder(const CString& text, int32_t end) : text(text), end(end), from(end) {}
    int32_t after(int32_t place)
    {
        if (place < from) {
            const int32_t k = findIn(text, ']', place, from);
            if (k >= 0)
                found = k;
            from = place;
        } else if (found >= 0 && found < place) {
            from = place;
            found = findIn(text, ']', place, end);
        }
        return found;
    }

private:
    const CString& text;
    int32_t end;
    int32_t from;       // where the looks so far began
    int32_t found = -1; // the first "]" at or after `from`, -1 for none
};

} // namespace

const CString& CTextWrapper::ruleText()
{
    static const CString text("[IMG=is.button#HR:Action]");
    return text;
}

CString CTextWrapper::literal(const CString& name)
{
    static const CString bracket("[[]");
    CString out;
    int32_t from = 0;
    for (int32_t i = 0; i < name.getLength(); ++i)
        if (name.charAt(i) == '[') {
            out.append(name.substring(from, i - from));
            out.append(bracket);
            from = i + 1;
        }
    if (from == 0)
        return name;
    out.append(name.substring(from, name.getLength() - from));
    return out;
}

int32_t CTextWrapper::unitsOfCharAt(const CString& text, int32_t index)
{
    if (index < 0 || index + 1 >= text.getLength())
        return 1;
    uint32_t first = text.charAt(index), second = text.charAt(index + 1);
    return first >= 0xD800 && first <= 0xDBFF && second >= 0xDC00 && second <= 0xDFFF ? 2 : 1;
}

CTextWrapper::CTextWrapper(CTextView* owner) : view(owner) {}

CTextWrapper::~CTextWrapper()
{
    undoStates.release();
    paragraphs.release();
}

// ---- paragraphs ----------------------------------------------------------------------------------

void CTextWrapper::listDirty(int32_t index)
{
    areLinesCurrent = false;
    dirtyParagraphs.append(index);
}

int32_t CTextWrapper::addParagraph(const CString& text)
{
    int32_t index = paragraphs.getCount();
    paragraphs.append(new TextParagraph());
    setParagraph(index, text);
    return index;
}

void CTextWrapper::insertParagraph(int32_t index, const CString& text)
{
    paragraphs.append(nullptr);
    for (int32_t i = paragraphs.getCount() - 1; i > index; --i)
        paragraphs[i] = paragraphs[i - 1];
    paragraphs[index] = new TextParagraph();
    setParagraph(index, text);
    for (int32_t i = index + 1; i < paragraphs.getCount(); ++i)
        for (TextLine* line : paragraphs[i]->lines)
            line->paragraphIndex = i;
    isPositionDirty = true;
    areLinesCurrent = false;
}

void CTextWrapper::setParagraph(int32_t index, const CString& text)
{
    TextParagraph& p = *paragraphs[index];
    p.isDisabled = false;
    static const CString mark("[N/A]");
    int32_t start = 0;
    if (!isPlainText && text.getLength() >= 5 && CString::compare(text.substring(0, 5), mark) == 0) {
        p.isDisabled = true;
        start = 5;
    }
    int32_t count = text.getLength() - start;
    if (maxParagraphLength > 0 && count > maxParagraphLength)
        count = maxParagraphLength;
    if (start == 0 && count == text.getLength())
        p.text = text;
    else
        p.text = text.substring(start, count);
    listDirty(index);
}

bool CTextWrapper::setParagraphIfChanged(int32_t index, const CString& text)
{
    if (index < 0 || index >= paragraphs.getCount())
        return false;
    if (paragraphs[index]->text == text)
        return false;
    setParagraph(index, text);
    return true;
}

void CTextWrapper::removeParagraphs(int32_t index, int32_t count)
{
    const int32_t total = paragraphs.getCount();
    if (index < 0 || index >= total || count <= 0)
        return;
    count = std::min(count, total - index);
    for (int32_t i = index; i < index + count; ++i)
        deletePooled(paragraphs[i]);
    for (int32_t i = index; i + count < total; ++i)
        paragraphs[i] = paragraphs[i + count];
    paragraphs.resize(total - count);
    for (int32_t i = index; i < paragraphs.getCount(); ++i)
        for (TextLine* line : paragraphs[i]->lines)
            line->paragraphIndex = i;
    isPositionDirty = true;
    areLinesCurrent = false;
}

void CTextWrapper::clear()
{
    areLinesCurrent = false;
    paragraphs.release();
    dirtyParagraphs.resize(0);
    isLayoutDirty = true;
    isPositionDirty = true;
}

const TextParagraph& CTextWrapper::getParagraph(int32_t index)
{
    ensureLayout();
    if (index < 0 || index >= paragraphs.getCount())
        return emptyParagraph;
    return *paragraphs[index];
}

void CTextWrapper::setParagraphDisabled(int32_t index, bool disabled)
{
    if (index < 0 || index >= paragraphs.getCount() || paragraphs[index]->isDisabled == disabled)
        return;
    paragraphs[index]->isDisabled = disabled;
    listDirty(index);
}

bool CTextWrapper::isRuleParagraph(int32_t index) const
{
    return !isPlainText && index >= 0 && index < paragraphs.getCount() && paragraphs[index]->text == ruleText();
}

// ---- layout settings --------------------------------------------------------------------------------

CError* CTextWrapper::setFontObject(const CFontObject* fontObject)
{
    if (!fontObject)
        return makeError(nullptr, kPath, 154, emptyString,
                         "@tmbstr_CTextWrapper_setFontObject_NoFontObject Font object is empty.");
    ascent = descent = xHeight = 0.0;
    for (int32_t k = 0; k < FontStyleCount; ++k) {
        CFont* font = fontObject->getStyle(k);
        if (!font)
            font = fontObject->getStyle(FontStyleRegular);
        if (font != fonts[k]) {
            fonts[k] = font;
            isLayoutDirty = true;
        }
        if (!font)
            continue;
        double a = nearest(font->ascent * UIScale);
        double d = nearest(font->descent * UIScale);
        double g = nearest(font->topGap * UIScale);
        ascent = std::max(ascent, a);
        descent = std::max(descent, d);
        xHeight = std::max(xHeight, a - g);
    }
    return nullptr;
}

void CTextWrapper::setWrapped(bool value)
{
    if (value != isWrapped) {
        isWrapped = value;
        isLayoutDirty = true;
    }
}

void CTextWrapper::setAlignment(int32_t value)
{
    if (value != alignment) {
        alignment = value;
        isLayoutDirty = true;
    }
}

void CTextWrapper::setTopAligned(int32_t value)
{
    if (value != isTopAligned) {
        isTopAligned = value;
        isLayoutDirty = true;
    }
}

void CTextWrapper::setWrapWidth(double value)
{
    if (differs(value, wrapWidth)) {
        wrapWidth = value;
        isLayoutDirty = true;
    }
}

void CTextWrapper::setBoxHeight(double value)
{
    if (differs(value, boxHeight)) {
        boxHeight = value;
        isLayoutDirty = true;
    }
}

void CTextWrapper::setLineHeightModifier(double value)
{
    // Line heights take the modifier when the lines are built: the lines are
    // built again, not only placed again.
    if (differs(value, lineHeightModifier)) {
        lineHeightModifier = value;
        isLayoutDirty = true;
    }
}

void CTextWrapper::setParagraphSpacing(double value)
{
    if (differs(value, paragraphSpacing)) {
        paragraphSpacing = value;
        isPositionDirty = true;
    }
}

void CTextWrapper::setActiveParagraph(int32_t index)
{
    if (index == activeParagraph)
        return;
    auto listOnce = [this](int32_t i) {
        for (int32_t d : dirtyParagraphs)
            if (d == i)
                return;
        listDirty(i);
    };
    listOnce(activeParagraph);
    activeParagraph = index;
    listOnce(index);
    requestContentSize();
}

void CTextWrapper::requestContentSize()
{
    if (view)
        view->requestContentSizeUpdate();
}

void CTextWrapper::setAcceptChars(const CString& text)
{
    if (text.isEmpty()) {
        acceptedChars.resize(0);
        return;
    }
    uint32_t m = 0;
    for (int32_t i = 0; i < text.getLength(); ++i)
        m = std::max(m, text.charAt(i));
    acceptedChars.resize(0);
    acceptedChars.resize((int32_t)m + 1);
    for (int32_t i = 0; i < text.getLength(); ++i)
        acceptedChars[(int32_t)text.charAt(i)] = 1;
}

void CTextWrapper::setPlainText(bool value)
{
    if (value != isPlainText) {
        isPlainText = value;
        isLayoutDirty = true;
    }
}

bool CTextWrapper::acceptsChar(int32_t code) const
{
    if (code < 0)
        return false;
    if (acceptedChars.getCount() == 0)
        return true;
    return code < acceptedChars.getCount() && acceptedChars[code] != 0;
}

// ---- layout ---------------------------------------------------------------------------------------------

void CTextWrapper::ensureLayout()
{
    if (paragraphs.getCount() == 0 && !allowNoParagraphs)
        addParagraph(emptyString);
    // A position is the top of its line and an index: when only the layout
    // settings changed (width, margins, spacing), note each position's
    // paragraph and index first, so that it can be found again on the new
    // lines instead of pointing at whatever line now lies at its old top.
    int32_t kept[3][2] = {{-1, 0}, {-1, 0}, {-1, 0}};
    bool moves = isLayoutDirty || isPositionDirty || dirtyParagraphs.getCount() > 0;
    if (moves && areLinesCurrent) {
        const TextPosition* positions[3] = {&cursor, &selectionAnchor, &selectionEnd};
        for (int32_t k = 0; k < 3; ++k)
            if (TextLine* line = positions[k]->lineY >= 0.0 ? findLine(positions[k]->lineY, true) : nullptr) {
                kept[k][0] = line->paragraphIndex;
                kept[k][1] = positions[k]->index;
            }
    }
    if (isLayoutDirty) {
        isLayoutDirty = false;
        isPositionDirty = true; // also when there is no paragraph to lay out
        for (int32_t i = 0; i < paragraphs.getCount(); ++i)
            layoutParagraph(i);
    } else {
        for (int32_t i = 0; i < dirtyParagraphs.getCount(); ++i)
            layoutParagraph(dirtyParagraphs[i]);
    }
    dirtyParagraphs.resize(0);
    if (isPositionDirty) {
        isPositionDirty = false;
        position();
    }
    areLinesCurrent = true;
    if (moves)
        replacePositions(kept);
}

void CTextWrapper::replacePositions(const int32_t (&kept)[3][2])
{
    TextPosition* positions[3] = {&cursor, &selectionAnchor, &selectionEnd};
    for (int32_t k = 0; k < 3; ++k) {
        TextPosition& position = *positions[k];
        if (kept[k][0] >= 0) {
            double preferredX = position.preferredX;
            placeAtIndex(kept[k][0], kept[k][1], position, false, false, false);
            position.preferredX = preferredX;
            continue;
        }
        // Not noted (the text itself changed; whoever changed it places the
        // cursor again): at least keep the index within the paragraph the
        // position now falls on.
        if (TextLine* line = position.lineY >= 0.0 ? findLine(position.lineY, true) : nullptr) {
            int32_t length = paragraphs[line->paragraphIndex]->text.getLength();
            if (position.index > length)
                position.index = length;
            if (position.index < 0)
                position.index = 0;
        }
    }
}

void CTextWrapper::getTextSize(double& width, double& height)
{
    ensureLayout();
    width = textWidth;
    height = textHeight;
}

double CTextWrapper::getNaturalTextWidth()
{
    ensureLayout();
    return naturalTextWidth;
}

void CTextWrapper::position()
{
    lineMap.clear();
    textWidth = 0.0;
    naturalTextWidth = 0.0;
    double a = 0.0;
    TextLine* previous = nullptr;
    for (int32_t i = 0; i < paragraphs.getCount(); ++i) {
        TextParagraph& p = *paragraphs[i];
        p.y = nearest(a);
        p.height = 0.0;
        if (i > 0)
            a += paragraphSpacing;
        for (TextLine* line : p.lines) {
            line->prev = previous;
            if (previous)
                previous->next = line;
            line->next = nullptr;
            line->y = nearest(a);
            lineMap.findOrInsert(a)->value = line;
            p.height += line->height;
            textWidth = std::max(textWidth, line->width);
            naturalTextWidth = std::max(naturalTextWidth, line->naturalWidth);
            a += line->height;
            previous = line;
        }
    }
    textHeight = previous ? a : ascent + descent;
    if (isTopAligned == 0) {
        double offset = (boxHeight - textHeight) * 0.5;
        for (TextParagraph* p : paragraphs) {
            p->y += offset;
            for (TextLine* line : p->lines)
                line->y = nearest(line->y + offset);
        }
    }
}

void CTextWrapper::endLine(TextParagraph& p, int32_t paragraphIndex, double h, double topOffset, double width,
                           double x, int32_t start, bool wrapped, int32_t spaces, bool rule)
{
    width = std::max(width, x);
    TextLine* line = new TextLine();
    for (const TextRun& run : lineRuns)
        line->runs.append(run);
    // Lines are found by their tops: every line takes room of its own,
    // whatever the modifier and the pictures make of it.
    line->height = std::max(1.0, h + lineHeightModifier);
    line->startIndex = start;
    line->paragraphIndex = paragraphIndex;
    line->topOffset = topOffset;
    line->width = width;
    line->naturalWidth = std::max(width, cutLineWidth);
    cutLineWidth = 0.0;
    if (!rule) {
        double W = wrapWidth - marginLeft - marginRight;
        switch (alignment) {
        case 1:
            line->x = marginLeft;
            break;
        case 2:
            line->x = wrapWidth - 2.0 - marginRight - width;
            break;
        case 3:
            line->x = marginLeft;
            if (wrapped && spaces > 0)
                line->justifyGap = (W - width) / spaces;
            break;
        default:
            line->x = (wrapWidth - width) * 0.5;
            break;
        }
    }
    p.lines.append(line);
    lineRuns.resize(0);
}

void CTextWrapper::endInEllipsis(double& x, double room, int32_t fontStyle, int32_t colorIndex)
{
    CFont* font = fonts[fontStyle];
    CImage* dot = font ? font->getGlyph('.') : nullptr;
    CImageLayer* layer = dot ? dot->getLayer(0) : nullptr;
    if (!layer)
        return;
    const double dots = 3.0 * layer->advance;
    cutLineWidth = x;
    // Whole runs leave from the end until the rest and the dots fit, then
    // the spaces before the dots.
    int32_t n = lineRuns.getCount();
    int32_t cutAt = n > 0 ? lineRuns[n - 1].textIndex + lineRuns[n - 1].textCount : 0;
    while (n > 0 && (x + dots > room || lineRuns[n - 1].isSpace)) {
        --n;
        x -= lineRuns[n].advance;
        cutAt = lineRuns[n].textIndex;
    }
    lineRuns.resize(n);
    TextRun run;
    run.colorIndex = colorIndex;
    run.image = dot;
    run.advance = layer->advance;
    run.isGlyph = true;
    run.textIndex = cutAt;
    run.baseline = ascent;
    for (int32_t k = 0; k < 3; ++k)
        lineRuns.append(run);
    x += dots;
}

void CTextWrapper::layoutParagraph(int32_t index)
{
    if (index < 0 || index >= paragraphs.getCount())
        return;
    TextParagraph& p = *paragraphs[index];
    p.imageStyles.clear();
    p.lines.release();
    isPositionDirty = true;
    double W = wrapWidth - marginLeft - marginRight;
    if (isWrapped && W < 1.0)
        return;

    // The laid-out text: stars in password mode, the prefix of the active
    // paragraph in front.
    CString& T = laidOutText;
    if (isPassword) {
        T.resize(p.text.getLength(), false);
        for (int32_t i = 0; i < T.getLength(); ++i)
            T.setCharAt(i, '*');
    } else {
        T = p.text;
    }
    // Markup is read before markupEnd only: in the prefix of a paragraph
    // of plain text, or in the whole of a marked-up one.
    int32_t prefixLength = 0;
    if (index == activeParagraph && !activeParagraphPrefix.isEmpty()) {
        CString joined = activeParagraphPrefix;
        joined.append(T);
        T = joined;
        prefixLength = activeParagraphPrefix.getLength();
    }
    const int32_t length = T.getLength();
    const int32_t markupEnd = isPlainText ? prefixLength : length;
    lineRuns.resize(0);

    if (length == 0) {
        TextLine* line = new TextLine();
        line->height = std::max(1.0, ascent + descent + lineHeightModifier);
        line->paragraphIndex = index;
        line->x = (alignment == 1 || alignment == 3) ? marginLeft
                  : alignment == 2                   ? wrapWidth - 2.0 - marginRight
                                                     : wrapWidth * 0.5;
        p.lines.append(line);
        return;
    }

    double x = 0.0, width = 0.0, topOffset = 0.0;
    double h = !isPlainText && T == ruleText() ? 0.0 : ascent + descent;
    int32_t spaces = 0, lineStart = 0;
    bool rule = false;
    Markup markup;
    // Break memory: the last space with the line's height, width, offset and
    // markup as they were before it, and the line's last run of a space
    // after its first run (-1: none), where a line too long breaks.
    int32_t lastSpace = -1, spaceRun = -1;
    double savedH = h, savedWidth = 0.0, savedTop = 0.0;
    Markup savedMarkup;

    CloseFinder closes(T, markupEnd);
    int32_t i = 0;
    while (i <= length) {
        uint32_t c = i < length ? T.charAt(i) : 10;
        int32_t after = i < length ? i + unitsOfCharAt(T, i) : i + 1;
        // A line feed of plain text is a character without a glyph, as any
        // other control character: only the text's end ends its line.
        if (c == 10 && i >= markupEnd && i < length)
            c = 13;
        if (c == 32) {
            ++spaces;
            lastSpace = i;
            savedH = h;
            savedWidth = width;
            savedTop = topOffset;
            savedMarkup = markup;
        }
        CImage* image = nullptr;
        bool isGlyph = true;
        int32_t styleIndex = -1;
        double v = 0.0;
        if (c == '[' && i + 1 < markupEnd) {
            // Each bracket costs at most a tag's length: a text of many "["
            // costs in proportion to its length.
            const int32_t close = closes.after(i + 1);
            if (close >= 0 && close - i < kLongestTag) {
                if (markup.apply(T, i + 1, close)) {
                    // A switching tag gives no run.
                    i = close + 1;
                    continue;
                }
                if (textAt(T, i + 1, close, "[")) {
                    // "[[]": a bracket of a name, drawn as the character.
                    after = close + 1;
                } else if (textAt(T, i + 1, close, "BR")) {
                    c = 10;
                    after = close + 1;
                } else if (textAt(T, i + 1, std::min(close, i + 5), "IMG=")) {
                    // [IMG=set#image:style]
                    int32_t start = i + 5;
                    int32_t colon = findIn(T, ':', start, close);
                    int32_t refEnd = colon < 0 ? close : colon;
                    int32_t hash = findIn(T, '#', start, refEnd);
                    CString setName = T.substring(start, (hash < 0 ? refEnd : hash) - start);
                    CString imageName = hash < 0 ? CString() : T.substring(hash + 1, refEnd - hash - 1);
                    image = CImageSetObject::findImage(setName, imageName, true);
                    if (image) {
                        isGlyph = false;
                        after = close + 1;
                        CImageLayer* layer = image->getLayer(0);
                        double ih = layer ? layer->storedHeight : 0.0;
                        v = -(xHeight + ih) * 0.5;
                        if (h < ih) {
                            topOffset = -v - ascent;
                            h = ih;
                        }
                        if (setName.equals("is.button") && imageName.equals("HR"))
                            rule = true;
                        if (colon >= 0 && colon + 1 < close) {
                            CString style = T.substring(colon + 1, close - colon - 1);
                            for (int32_t k = 0; k < p.imageStyles.getCount(); ++k)
                                if (p.imageStyles.get(k) == style)
                                    styleIndex = k;
                            if (styleIndex < 0) {
                                p.imageStyles.append(style);
                                styleIndex = p.imageStyles.getCount() - 1;
                            }
                        }
                    }
                }
            }
        }
        if (isGlyph && c != 10) {
            int32_t style = markup.fontStyle();
            if (markup.superscript)
                v = -xHeight * 0.5;
            CFont* font = fonts[style];
            // A character the font lacks shows as its replacement mark.
            image = font ? font->getGlyphOrMark(c) : nullptr;
        }
        CImageLayer* first = image ? image->getLayer(0) : nullptr;
        if (!first) {
            if (c == 10 && isEllipsis && !isWrapped && x > W)
                endInEllipsis(x, W, markup.fontStyle(), markup.colorIndex());
            width = x;
            if (c == 10) {
                endLine(p, index, h, topOffset, width, x, lineStart, false, spaces, rule);
                x = width = topOffset = 0.0;
                spaces = 0;
                spaceRun = -1;
                rule = false;
                h = ascent + descent;
                lineStart = after;
            }
            i = after;
            continue;
        }
        double a = isGlyph ? first->advance : (rule ? 0.0 : (double)first->width);
        width = x + 1.0 + a;
        x += a;
        if (isWrapped && x > W) {
            // Known without a look back along the line: a word longer than
            // the line would look back over all of it at every character.
            const int32_t k = c == 32 ? lineRuns.getCount() : std::max(spaceRun, 0);
            if (k > 0) {
                lineRuns.resize(k);
                --spaces;
                h = savedH;
                width = savedWidth;
                topOffset = savedTop;
                markup = savedMarkup;
                x = width;
                endLine(p, index, h, topOffset, width, x, lineStart, true, spaces, rule);
                x = width = topOffset = 0.0;
                spaces = 0;
                spaceRun = -1;
                rule = false;
                h = ascent + descent;
                lineStart = lastSpace + 1;
                i = lastSpace + 1;
                continue;
            }
        }
        // A rule's line is as high as its picture; where the picture is
        // missing, its tag is shown as text and needs the text's height.
        if (isGlyph)
            h = std::max(h, ascent + descent);
        TextRun run;
        run.colorIndex = markup.colorIndex();
        run.image = image;
        run.styleIndex = styleIndex;
        run.advance = a;
        run.isSpace = c == 32;
        run.isGlyph = isGlyph;
        run.textIndex = i;
        run.textCount = isGlyph ? after - i : 1;
        run.baseline = v + ascent;
        if (run.isSpace && lineRuns.getCount() >= 1)
            spaceRun = lineRuns.getCount();
        lineRuns.append(run);
        i = after;
    }
}

void CTextWrapper::refreshCursor()
{
    TextLine* line = lineOf(cursor);
    if (!line)
        return;
    invalidateRect(cursorRect(cursor));
    placeAtIndex(line->paragraphIndex, cursor.index, cursor, true, true, false);
    invalidateRect(cursorRect(cursor));
}

} // namespace tmb
