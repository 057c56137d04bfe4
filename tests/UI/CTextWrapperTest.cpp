#include "TextTestSupport.h"

#include "Core/CSystem.h"
#include "AllocationCounter.h"

#include <memory>
#include <string>

using namespace tmb;
using namespace tmbtest;

namespace {

struct LayoutCase {
    const char* name;
    const char* text;
    double width;      // wrap width
    int32_t alignment; // 0 centre, 1 left, 2 right, 3 justify
    bool wrapped;
    bool password;
    double marginRight;
    const char* lines; // describeLines
};

// Expected runs: text index / advance (regular 6, bold 7, italic 8,
// bold-italic 9, superscript 4), colour, image style and baseline where they
// are not plain; widths and positions from the wrapping and alignment rules.
const LayoutCase kLayoutCases[] = {
    {"plain", "ab", 200, 1, false, false, 0, "p0 y0 h13 x0 w12: 0/6 1/6\n"},
    {"bold tags give no runs", "[B]ab[/B]c", 200, 1, false, false, 0, "p0 y0 h13 x0 w20: 3/7 4/7 9/6\n"},
    {"italic, bold-italic, bold", "[I]a[B]b[/I]c[/B]", 200, 1, false, false, 0, "p0 y0 h13 x0 w24: 3/8 7/9 12/7\n"},
    {"colour 2 wins over colour 1", "[C1]a[C2]b[/C2]c[/C1]", 200, 1, false, false, 0,
     "p0 y0 h13 x0 w18: 4/6c1 9/6c2 15/6c1\n"},
    {"superscript is raised half the x-height", "x[SUP]2[/SUP]", 200, 1, false, false, 0,
     "p0 y0 h13 x0 w10: 0/6 6/4b7\n"},
    {"lower-case tag is text", "[b]", 200, 1, false, false, 0, "p0 y0 h13 x0 w18: 0/6 1/6 2/6\n"},
    {"unterminated bracket is text", "a[b", 200, 1, false, false, 0, "p0 y0 h13 x0 w18: 0/6 1/6 2/6\n"},
    {"a lone break gives two empty lines", "[BR]", 200, 1, false, false, 0, "p0 y0 h13 x0 w0:\np0 y13 h13 x0 w0:\n"},
    {"line feed ends the line", "a\nb", 200, 1, false, false, 0, "p0 y0 h13 x0 w6: 0/6\np0 y13 h13 x0 w6: 2/6\n"},
    {"a tab vanishes", "a\tb", 200, 1, false, false, 0, "p0 y0 h13 x0 w12: 0/6 2/6\n"},
    {"a character the font lacks shows its mark", "a\u20ACb", 200, 1, false, false, 0,
     "p0 y0 h13 x0 w18: 0/6 1/6 2/6\n"},
    {"a surrogate pair is one character with one mark", "a\U0001F600b", 200, 1, false, false, 0,
     "p0 y0 h13 x0 w18: 0/6 1/6 3/6\n"},
    {"an ill-formed byte (U+FFFD) shows the mark", "a\xFF" "b", 200, 1, false, false, 0,
     "p0 y0 h13 x0 w18: 0/6 1/6 2/6\n"},
    {"wrap at the last space", "aaaa bbbbbbb", 50, 1, true, false, 0,
     "p0 y0 h13 x0 w25: 0/6 1/6 2/6 3/6\np0 y13 h13 x0 w42: 5/6 6/6 7/6 8/6 9/6 10/6 11/6\n"},
    {"an over-long word stays whole", "aaaaaaaaaaaaaaaaaaaa", 50, 1, true, false, 0,
     "p0 y0 h13 x0 w120: 0/6 1/6 2/6 3/6 4/6 5/6 6/6 7/6 8/6 9/6 10/6 11/6 12/6 13/6 14/6 15/6 16/6 17/6 18/6 "
     "19/6\n"},
    {"justified lines share the rest", "aa bb cc dd", 50, 3, true, false, 0,
     "p0 y0 h13 x0 w49 gap0.5: 0/6 1/6 2/6 3/6 4/6 5/6 6/6 7/6\np0 y13 h13 x0 w12: 9/6 10/6\n"},
    {"right alignment keeps two pixels and the margin", "ab", 100, 2, false, false, 5,
     "p0 y0 h13 x81 w12: 0/6 1/6\n"},
    {"centred", "ab", 100, 0, false, false, 0, "p0 y0 h13 x44 w12: 0/6 1/6\n"},
    {"empty centred paragraph", "", 100, 0, false, false, 0, "p0 y0 h13 x50 w0:\n"},
    {"password stars every stored character", "[B]a", 200, 1, false, true, 0,
     "p0 y0 h13 x0 w24: 0/6 1/6 2/6 3/6\n"},
    {"image of a missing set is text", "[IMG=nope]", 200, 1, false, false, 0,
     "p0 y0 h13 x0 w60: 0/6 1/6 2/6 3/6 4/6 5/6 6/6 7/6 8/6 9/6\n"},
    {"missing range shows the first image", "[IMG=is.button#Nope]", 200, 1, false, false, 0,
     "p0 y0 h13 x0 w8: 0/8img-1b3\n"},
    {"the rule has no advance and starts at 0", "[IMG=is.button#HR:Action]", 100, 0, false, false, 0,
     "p0 y0 h2 x0 w0 top-6: 0/0img0b6\n"},
    {"a tall image raises the line", "a[IMG=is.button#Icon:Action]", 200, 1, false, false, 0,
     "p0 y0 h16 x0 w18 top1: 0/6 1/12img0b-1\n"},
};

class TextWrapperTest : public TextViewTest {};

} // namespace

TEST_F(TextWrapperTest, LayoutOfMarkupWrappingAndAlignment)
{
    for (const LayoutCase& c : kLayoutCases) {
        std::unique_ptr<CTextWrapper> w(makeWrapper(c.width));
        w->setAlignment(c.alignment);
        w->setWrapped(c.wrapped);
        w->isPassword = c.password;
        w->marginRight = c.marginRight;
        w->addParagraph(CString::fromUtf8(c.text));
        EXPECT_EQ(describeLines(*w), c.lines) << c.name;
    }
    EXPECT_TRUE(logged("Range not found <Nope>"));
}

// An unwrapped line wider than the room between the margins ends in three
// full stops (6 pixels each, like every regular glyph of the test font)
// after the characters that fit with them: 40 pixels hold three characters
// and the dots (36). The natural width is what the text needs whole (what a
// view whose width follows its text asks for), the cut line's included.
TEST_F(TextWrapperTest, AnEllipsisEndsALineWiderThanTheRoom)
{
    struct Case {
        const char* name;
        const char* text;
        double marginRight;
        bool wrapped;
        const char* lines;
        double natural;
    };
    const Case cases[] = {
        {"cut after the third character", "abcdefghij", 0, false, "p0 y0 h13 x0 w36: 0/6 1/6 2/6 3/6 3/6 3/6\n", 60},
        {"a line that fits stays whole", "abcdef", 0, false, "p0 y0 h13 x0 w36: 0/6 1/6 2/6 3/6 4/6 5/6\n", 36},
        {"no space before the dots", "ab cdefgh", 0, false, "p0 y0 h13 x0 w30: 0/6 1/6 2/6 2/6 2/6\n", 54},
        {"the margin takes room", "abcdefghij", 5, false, "p0 y0 h13 x0 w30: 0/6 1/6 2/6 2/6 2/6\n", 60},
        {"wrapped text wraps instead", "abc defghi", 0, true, "p0 y0 h13 x0 w19: 0/6 1/6 2/6\np0 y13 h13 x0 w36: 4/6 5/6 6/6 7/6 8/6 9/6\n", 36},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CTextWrapper> w(makeWrapper(40));
        w->setAlignment(1);
        w->setWrapped(c.wrapped);
        w->isEllipsis = true;
        w->marginRight = c.marginRight;
        w->addParagraph(CString::fromUtf8(c.text));
        EXPECT_EQ(describeLines(*w), c.lines) << c.name;
        EXPECT_EQ(w->getNaturalTextWidth(), c.natural) << c.name;
    }
}

namespace {

// The glyphs a wrapper draws, line by line ("|" between lines): for each
// run, its character (the font's regular glyph it is), "?" for another.
std::string glyphsOf(CTextWrapper& w, CFont& regular)
{
    w.ensureLayout();
    std::string out;
    for (int32_t p = 0; p < w.getParagraphCount(); ++p)
        for (const TextLine* line : w.getParagraph(p).lines) {
            if (!out.empty() || p > 0)
                out += "|";
            for (const TextRun& r : line->runs) {
                char shown = '?';
                for (uint32_t c = 32; c < 127 && shown == '?'; ++c)
                    if (r.isGlyph && r.image == regular.getGlyph(c) && r.colorIndex == 0 && r.baseline == w.ascent)
                        shown = (char)c;
                out += shown;
            }
        }
    return out;
}

} // namespace

// A name (the user's or a file's) shows as it was typed, however it looks
// like markup: as a paragraph of plain text (a list of names, a field in
// edit) and, made literal, inside a marked-up text. Each character is the
// regular glyph of its own on one line: no tag turns bold, breaks the line,
// draws an image or a rule, and the row is not dimmed.
TEST_F(TextWrapperTest, NamesShowAsTheyWereTyped)
{
    CFont* regular = font->getStyle(FontStyleRegular);
    ASSERT_NE(regular, nullptr);
    const char* names[] = {"[B]Drums[/B]", "a[BR]b", "[IMG=x]", "[IMG=is.button#HR:Action]", "[N/A]x", "[[]",
                           "x[/I]y[", "[I][C1]a[SUP]b"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        std::unique_ptr<CTextWrapper> plain(makeWrapper());
        plain->setPlainText(true);
        plain->addParagraph(CString(name));
        EXPECT_EQ(glyphsOf(*plain, *regular), name);
        EXPECT_FALSE(plain->getParagraph(0).isDisabled);
        EXPECT_FALSE(plain->isRuleParagraph(0));
        EXPECT_EQ(plain->getParagraph(0).text.toUtf8(), name) << "the text is stored as given";

        std::unique_ptr<CTextWrapper> marked(makeWrapper());
        CString text = CTextWrapper::literal(CString(name));
        marked->addParagraph(text);
        EXPECT_EQ(glyphsOf(*marked, *regular), name) << text.toUtf8();
        EXPECT_FALSE(marked->getParagraph(0).isDisabled);
        // Around it the product's own markup still works.
        CString bold("[B]");
        bold.append(text);
        bold.append(CString("[/B]."));
        marked->setParagraph(0, bold);
        marked->ensureLayout();
        const TextLine& line = *marked->getParagraph(0).lines[0];
        EXPECT_EQ(line.runs.getCount(), (int32_t)std::string(name).size() + 1);
        EXPECT_EQ(line.runs[0].advance, 7) << "bold";
        EXPECT_EQ(line.runs[line.runs.getCount() - 1].advance, 6) << "regular after [/B]";
    }
    // A line feed in a name is a character without a glyph, not a break.
    std::unique_ptr<CTextWrapper> plain(makeWrapper());
    plain->setPlainText(true);
    plain->addParagraph(CString("a\nb"));
    EXPECT_EQ(glyphsOf(*plain, *regular), "ab");
}

// The prefix of the active paragraph (the arrow of the current program)
// stays markup in a list of names.
TEST_F(TextWrapperTest, APlainListKeepsTheMarkupOfTheActiveParagraphsPrefix)
{
    std::unique_ptr<CTextWrapper> w(makeWrapper());
    w->setPlainText(true);
    w->activeParagraphPrefix = CString("[IMG=is.button#Icon:Action] ");
    w->addParagraph(CString("[B]x"));
    w->setActiveParagraph(0);
    EXPECT_EQ(describeLines(*w), "p0 y0 h16 x0 w42 top1: 0/12img0b-1 27/6 28/6 29/6 30/6 31/6\n");
}

TEST_F(TextWrapperTest, WrappingRestartsWithTheMarkupOfTheBreakingSpace)
{
    // The line breaks at "c", after bold has ended: "ab" moves to the next
    // line and stays bold.
    std::unique_ptr<CTextWrapper> w(makeWrapper(30));
    w->setWrapped(true);
    w->addParagraph(CString("[B]x ab[/B]cd"));
    EXPECT_EQ(describeLines(*w), "p0 y0 h13 x0 w8: 3/7\np0 y13 h13 x0 w26: 5/7 6/7 11/6 12/6\n");
}

TEST_F(TextWrapperTest, ParagraphsAreStoredPositionedAndMeasured)
{
    std::unique_ptr<CTextWrapper> w(makeWrapper());
    // An empty wrapper gains one empty paragraph of one plain line.
    double width = -1, height = -1;
    w->getTextSize(width, height);
    EXPECT_EQ(w->getParagraphCount(), 1);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 13);

    // Without paragraphs allowed empty: the height of one line all the same.
    std::unique_ptr<CTextWrapper> none(makeWrapper());
    none->allowNoParagraphs = true;
    none->getTextSize(width, height);
    EXPECT_EQ(none->getParagraphCount(), 0);
    EXPECT_EQ(height, 13);

    // "[N/A]" marks a disabled paragraph and is not stored; the lower-case
    // form is text. The length limit applies after the mark.
    w->clear();
    w->maxParagraphLength = 4;
    w->addParagraph(CString("[N/A]Bells"));
    w->addParagraph(CString("[n/a]"));
    EXPECT_TRUE(w->getParagraph(0).isDisabled);
    EXPECT_EQ(w->getParagraph(0).text.toUtf8(), "Bell");
    EXPECT_FALSE(w->getParagraph(1).isDisabled);
    EXPECT_EQ(w->getParagraph(1).text.toUtf8(), "[n/a");
    EXPECT_EQ(&w->getParagraph(-1), &w->emptyParagraph);
    EXPECT_EQ(&w->getParagraph(2), &w->emptyParagraph);

    // Two one-line paragraphs 14 high with 10 between them.
    w->clear();
    w->maxParagraphLength = 0;
    w->setLineHeightModifier(1);
    w->setParagraphSpacing(10);
    w->addParagraph(CString("a"));
    w->addParagraph(CString("b"));
    EXPECT_EQ(describeLines(*w), "p0 y0 h14 x0 w6: 0/6\np1 y24 h14 x0 w6: 0/6\n");
    EXPECT_EQ(w->getParagraph(1).y, 14);
    w->getTextSize(width, height);
    EXPECT_EQ(height, 38);

    // Unchanged texts and settings mark nothing; a tiny change of width does.
    EXPECT_FALSE(w->setParagraphIfChanged(0, CString("a")));
    EXPECT_EQ(w->dirtyParagraphs.getCount(), 0);
    EXPECT_FALSE(w->setParagraphIfChanged(5, CString("a")));
    w->setWrapWidth(200);
    EXPECT_FALSE(w->isLayoutDirty);
    w->setWrapWidth(200 + 1e-10);
    EXPECT_TRUE(w->isLayoutDirty);

    // Vertical centring moves the lines into the box.
    w->setTopAligned(0);
    w->setBoxHeight(100);
    w->ensureLayout();
    EXPECT_EQ(w->getParagraph(0).lines[0]->y, 31); // (100 - 38) / 2
    EXPECT_EQ(w->getParagraph(1).lines[0]->y, 55);
}

// Positions are kept by the top of their line, so no two lines may share
// one: a rule whose picture is missing shows its tag as text, as high as
// text, and a line height modifier larger than the font leaves each line
// one pixel. The cursor moved down or up passes over the rule.
TEST_F(TextWrapperTest, EveryLineHasATopOfItsOwn)
{
    CObject::release(shared->findChild(CString("is")));
    std::unique_ptr<CTextWrapper> w(makeWrapper(120));
    w->addParagraph(CString("a"));
    w->addParagraph(CTextWrapper::ruleText());
    w->addParagraph(CString());
    auto tops = [&] {
        w->ensureLayout();
        std::vector<std::pair<double, double>> out; // top, height
        for (int32_t p = 0; p < w->getParagraphCount(); ++p)
            for (const TextLine* line : w->getParagraph(p).lines)
                out.emplace_back(line->y, line->height);
        return out;
    };
    using Tops = std::vector<std::pair<double, double>>;
    EXPECT_EQ(tops(), (Tops{{0, 13}, {13, 13}, {26, 13}}));
    w->placeAtIndex(0, 1, w->cursor, false, true, false);
    bool finished = false;
    w->onKey(kKeyDown, false, false, finished);
    EXPECT_EQ(w->paragraphOf(w->cursor), 2);
    EXPECT_EQ(w->cursor.index, 0);
    w->onKey(kKeyUp, false, false, finished);
    EXPECT_EQ(w->paragraphOf(w->cursor), 0);
    EXPECT_EQ(w->cursor.index, 1);

    w->setLineHeightModifier(-40);
    EXPECT_EQ(tops(), (Tops{{0, 1}, {1, 1}, {2, 1}}));
}

TEST_F(TextWrapperTest, FontMetricsFollowTheInterfaceScale)
{
    UIScaleScope scale(1.25);
    std::unique_ptr<CTextWrapper> w(makeWrapper());
    EXPECT_EQ(w->ascent, 13);  // nearest(12.5)
    EXPECT_EQ(w->descent, 4);  // nearest(3.75)
    EXPECT_EQ(w->xHeight, 8);  // 13 - nearest(5)
    EXPECT_TRUE(take(w->setFontObject(nullptr)).size() > 0);
}

// ---- the editing engine -------------------------------------------------------------------------------

namespace {

// One key: a character or a key code with its modifiers.
struct Key {
    int32_t code;
    bool ctrl = false;
    bool shift = false;
};

std::vector<Key> typed(const char* text)
{
    std::vector<Key> keys;
    for (const char* c = text; *c; ++c)
        keys.push_back(Key{(uint8_t)*c});
    return keys;
}

std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<Key> keys(std::initializer_list<Key> k) { return std::vector<Key>(k); }

struct EditCase {
    const char* name;
    std::vector<const char*> initial;
    int32_t paragraph, index; // the cursor's start
    int32_t maxLength;
    const char* acceptChars;
    bool readOnly;
    const char* clipboardBefore;
    std::vector<Key> keys;
    std::vector<const char*> texts; // afterwards
    int32_t cursorParagraph, cursorIndex;
    int32_t anchorIndex, endIndex; // the selection's ends afterwards
    const char* clipboardAfter;
    int32_t undoStates;
    bool plain = false; // a text that reads no markup (a field in edit)
};

std::string joined(CTextWrapper& w)
{
    std::string s;
    for (int32_t p = 0; p < w.getParagraphCount(); ++p)
        s += (p ? "|" : "") + w.getParagraph(p).text.toUtf8();
    return s;
}

std::string joined(const std::vector<const char*>& texts)
{
    std::string s;
    for (size_t p = 0; p < texts.size(); ++p)
        s += (p ? "|" : "") + std::string(texts[p]);
    return s;
}

std::string clipboard()
{
    CString text;
    getClipboardText(text);
    return text.toUtf8();
}

const std::vector<EditCase>& editCases()
{
    static const std::vector<EditCase> cases = {
        {"typing at the limit changes nothing", {"0123456789"}, 0, 10, 10, "", false, "", typed("x"),
         {"0123456789"}, 0, 10, 10, 10, "", 0},
        {"pasting is cut to the room left", {"1234567"}, 0, 7, 10, "", false, "abcdef",
         keys({{kKeyPaste, true}}), {"1234567abc"}, 0, 10, 10, 10, "abcdef", 1},
        {"backspace at a paragraph's start joins it to the one before", {"ab", "cd"}, 1, 0, 0, "", false, "",
         keys({{kKeyBackspace}}), {"abcd"}, 0, 2, 2, 2, "", 1},
        {"delete at the end of the text removes nothing, records all the same", {"ab"}, 0, 2, 0, "", false, "",
         keys({{kKeyDelete}}), {"ab"}, 0, 2, 2, 2, "", 1},
        {"shift extends, a plain move collapses", {"abcdefg"}, 0, 3, 0, "", false, "",
         keys({{kKeyRight, false, true}, {kKeyRight, false, true}}), {"abcdefg"}, 0, 5, 3, 5, "", 0},
        {"left after a selection", {"abcdefg"}, 0, 3, 0, "", false, "",
         keys({{kKeyRight, false, true}, {kKeyRight, false, true}, {kKeyLeft}}), {"abcdefg"}, 0, 4, 4, 4, "", 0},
        {"pasting several lines", {""}, 0, 0, 0, "", false, "one\r\ntwo[BR]three\n\nfour\n",
         keys({{kKeyPaste, true}}), {"one", "two\nthree", "four"}, 2, 4, 4, 4, "one\r\ntwo[BR]three\n\nfour\n", 1},
        // After "x[B" the cursor stands on the next character shown, after
        // the tag the insertion completed, and the split cuts there.
        {"pasting lines that complete a tag", {"]b"}, 0, 0, 0, "", false, "x[B\r\ny", keys({{kKeyPaste, true}}),
         {"x[B]", "yb"}, 1, 1, 1, 1, "x[B\r\ny", 1},
        {"word left", {"abc def"}, 0, 4, 0, "", false, "", keys({{kKeyLeft, true}}), {"abc def"}, 0, 0, 0, 0, "", 0},
        {"word right twice", {"abc def"}, 0, 0, 0, "", false, "", keys({{kKeyRight, true}, {kKeyRight, true}}),
         {"abc def"}, 0, 7, 7, 7, "", 0},
        {"up on the first line goes to its start", {"abc", "def"}, 0, 2, 0, "", false, "", keys({{kKeyUp}}),
         {"abc", "def"}, 0, 0, 0, 0, "", 0},
        {"down on the last line goes to its end", {"abc", "def"}, 1, 1, 0, "", false, "", keys({{kKeyDown}}),
         {"abc", "def"}, 1, 3, 3, 3, "", 0},
        {"down keeps the column", {"abcdef", "abcdef"}, 0, 4, 0, "", false, "", keys({{kKeyDown}}),
         {"abcdef", "abcdef"}, 1, 4, 4, 4, "", 0},
        {"undo goes back to before the space, redo brings the newest text", {""}, 0, 0, 0, "", false, "",
         typed("ab cd") + keys({{kKeyUndo, true}}), {"ab"}, 0, 2, 2, 2, "", 2},
        {"a second undo changes nothing", {""}, 0, 0, 0, "", false, "",
         typed("ab cd") + keys({{kKeyUndo, true}, {kKeyUndo, true}}), {"ab"}, 0, 2, 2, 2, "", 2},
        {"redo restores the newest text", {""}, 0, 0, 0, "", false, "",
         typed("ab cd") + keys({{kKeyUndo, true}, {kKeyRedo, true}}), {"ab cd"}, 0, 5, 5, 5, "", 2},
        {"refused characters", {""}, 0, 0, 0, "0123456789", false, "", typed("a1b2"), {"12"}, 0, 2, 2, 2, "", 0},
        // A minus sign of typeset text pastes as the "-" a field of numbers
        // takes (it was dropped with the other refused characters).
        {"pasting a typographic minus into a field of numbers", {""}, 0, 0, 0, "0123456789.-", false,
         "\u22126.5 dB", keys({{kKeyPaste, true}}), {"-6.5"}, 0, 4, 4, 4, "\u22126.5 dB", 1},
        {"select all, then a letter replaces everything without undo", {"abc", "def"}, 0, 1, 0, "", false, "",
         keys({{kKeySelectAll, true}}) + typed("x"), {"x"}, 0, 1, 1, 1, "", 0},
        {"select all, then a space records first", {"abc"}, 0, 1, 0, "", false, "",
         keys({{kKeySelectAll, true}}) + typed(" "), {" "}, 0, 1, 1, 1, "", 1},
        {"cut without a selection", {"abc"}, 0, 1, 0, "", false, "keep", keys({{kKeyCut, true}}), {"abc"}, 0, 1, 1,
         1, "keep", 1},
        {"cut a selection", {"abcdef"}, 0, 1, 0, "", false, "keep",
         keys({{kKeyRight, false, true}, {kKeyRight, false, true}, {kKeyCut, true}}), {"adef"}, 0, 1, 1, 1, "bc",
         1},
        {"a read-only text takes no key, copy included", {"abc"}, 0, 1, 0, "", true, "keep",
         keys({{kKeySelectAll, true}, {kKeyCopy, true}, {'x'}, {kKeyBackspace}}), {"abc"}, 0, 1, 1, 1, "keep", 0},
        {"enter splits", {"abcd"}, 0, 2, 0, "", false, "", keys({{kKeyEnter}}), {"ab", "cd"}, 1, 0, 0, 0, "", 1},
        {"ctrl+enter breaks the line inside the paragraph", {"abcd"}, 0, 2, 0, "", false, "",
         keys({{kKeyEnter, true}}), {"ab\ncd"}, 0, 3, 3, 3, "", 1},
        {"ctrl+tab inserts four spaces", {"ab"}, 0, 1, 0, "", false, "", keys({{kKeyTab, true}}), {"a    b"}, 0, 5,
         5, 5, "", 1},
        {"home and end", {"abcd"}, 0, 2, 0, "", false, "", keys({{kKeyEnd}}), {"abcd"}, 0, 4, 4, 4, "", 0},
        {"shift+home selects to the start", {"abcd"}, 0, 2, 0, "", false, "", keys({{kKeyHome, false, true}}),
         {"abcd"}, 0, 0, 2, 0, "", 0},
        {"ctrl+backspace deletes the word before", {"abc def"}, 0, 7, 0, "", false, "",
         keys({{kKeyBackspace, true}}), {"abc "}, 0, 4, 4, 4, "", 1},
        {"delete joins the next paragraph", {"ab", "cd"}, 0, 2, 0, "", false, "", keys({{kKeyDelete}}), {"abcd"}, 0,
         2, 2, 2, "", 1},
        // "a", a character beyond 16 bits (two code units) and "b": the
        // cursor, the selection and the deletions take the pair as one.
        {"right steps over a surrogate pair", {"a\U0001F600b"}, 0, 1, 0, "", false, "", keys({{kKeyRight}}),
         {"a\U0001F600b"}, 0, 3, 3, 3, "", 0},
        {"left steps over a surrogate pair", {"a\U0001F600b"}, 0, 3, 0, "", false, "", keys({{kKeyLeft}}),
         {"a\U0001F600b"}, 0, 1, 1, 1, "", 0},
        {"shift+right selects the whole pair", {"a\U0001F600b"}, 0, 1, 0, "", false, "",
         keys({{kKeyRight, false, true}}), {"a\U0001F600b"}, 0, 3, 1, 3, "", 0},
        {"end after a pair at the end of the text", {"a\U0001F600"}, 0, 0, 0, "", false, "", keys({{kKeyEnd}}),
         {"a\U0001F600"}, 0, 3, 3, 3, "", 0},
        {"right onto the end after a pair", {"a\U0001F600"}, 0, 1, 0, "", false, "", keys({{kKeyRight}}),
         {"a\U0001F600"}, 0, 3, 3, 3, "", 0},
        {"backspace deletes the whole pair", {"a\U0001F600b"}, 0, 3, 0, "", false, "", keys({{kKeyBackspace}}),
         {"ab"}, 0, 1, 1, 1, "", 1},
        {"delete deletes the whole pair", {"a\U0001F600b"}, 0, 1, 0, "", false, "", keys({{kKeyDelete}}), {"ab"}, 0,
         1, 1, 1, "", 1},
        {"pasting cut to the room never splits a pair", {"a"}, 0, 1, 3, "", false, "b\U0001F600",
         keys({{kKeyPaste, true}}), {"ab"}, 0, 2, 2, 2, "b\U0001F600", 1},
        // A name in edit is stored as it was typed, brackets and all.
        {"tags typed into plain text stay as typed", {""}, 0, 0, 0, "", false, "", typed("[B]x[/B]"),
         {"[B]x[/B]"}, 0, 8, 8, 8, "", 0, true},
        {"a break pasted into plain text stays its four characters", {"a"}, 0, 1, 0, "", false, "[BR]b",
         keys({{kKeyPaste, true}}), {"a[BR]b"}, 0, 6, 6, 6, "[BR]b", 1, true},
    };
    return cases;
}

} // namespace

TEST_F(TextWrapperTest, EditingEngineKeys)
{
    for (const EditCase& c : editCases()) {
        std::unique_ptr<CTextWrapper> w(makeWrapper());
        for (const char* text : c.initial)
            w->addParagraph(CString::fromUtf8(text));
        w->maxParagraphLength = c.maxLength;
        w->setAcceptChars(CString(c.acceptChars));
        w->isReadOnly = c.readOnly;
        w->setPlainText(c.plain);
        setClipboardText(CString::fromUtf8(c.clipboardBefore));
        w->placeAtIndex(c.paragraph, c.index, w->cursor, false, true, false);
        w->collapseSelection(false);
        bool finished = false;
        for (const Key& k : c.keys)
            w->onKey(k.code, k.ctrl, k.shift, finished);
        EXPECT_EQ(joined(*w), joined(c.texts)) << c.name;
        EXPECT_EQ(w->paragraphOf(w->cursor), c.cursorParagraph) << c.name;
        EXPECT_EQ(w->cursor.index, c.cursorIndex) << c.name;
        EXPECT_EQ(w->selectionAnchor.index, c.anchorIndex) << c.name;
        EXPECT_EQ(w->selectionEnd.index, c.endIndex) << c.name;
        EXPECT_EQ(clipboard(), c.clipboardAfter) << c.name;
        int32_t recorded = w->undoStates.getCount();
        EXPECT_EQ(recorded, c.undoStates) << c.name;
        EXPECT_FALSE(finished) << c.name;
    }
}

// Pasting lines lays the text out once, not once per line: the work (here
// counted in allocations) grows with the number of lines, not with its
// square.
TEST_F(TextWrapperTest, PastingManyLinesCostsInProportionToTheirNumber)
{
    auto pasteCost = [&](int32_t lines) {
        std::unique_ptr<CTextWrapper> w(makeWrapper());
        w->addParagraph(CString("start "));
        w->placeAtIndex(0, 6, w->cursor, false, true, false);
        w->collapseSelection(false);
        std::string text;
        for (int32_t k = 0; k < lines; ++k)
            text += "line " + std::to_string(k) + "\r\n";
        setClipboardText(CString::fromUtf8(text.c_str()));
        bool finished = false;
        AllocationCounter counter;
        w->onKey(kKeyPaste, true, false, finished);
        const int64_t cost = counter.allocations();
        EXPECT_EQ(w->getParagraphCount(), lines);
        EXPECT_EQ(w->getParagraph(0).text.toUtf8(), "start line 0");
        const std::string last = "line " + std::to_string(lines - 1);
        EXPECT_EQ(w->getParagraph(lines - 1).text.toUtf8(), last);
        EXPECT_EQ(w->paragraphOf(w->cursor), lines - 1);
        EXPECT_EQ(w->cursor.index, int32_t(last.size()));
        return cost;
    };
    const int64_t few = pasteCost(200);
    const int64_t many = pasteCost(800);
    EXPECT_LT(many, 6 * few) << few << " allocations for 200 lines, " << many << " for 800";
}

// Deleting a selection over many paragraphs removes them in one step: the
// work grows with their number, not with its square (each paragraph removed
// alone laid the rest of the text out again). The rows that stay keep their
// texts and are found where they lie.
TEST_F(TextWrapperTest, DeletingManyParagraphsCostsInProportionToTheirNumber)
{
    auto deleteCost = [&](int32_t lines, int32_t p1, int32_t i1, int32_t p2, int32_t i2,
                          const std::vector<std::string>& after) {
        std::unique_ptr<CTextWrapper> w(makeWrapper());
        for (int32_t k = 0; k < lines; ++k)
            w->addParagraph(CString::fromUtf8(("line " + std::to_string(k)).c_str()));
        w->placeAtIndex(p1, i1, w->selectionAnchor, false, false, false);
        w->placeAtIndex(p2, i2, w->selectionEnd, false, false, false);
        w->placeAtIndex(p2, i2, w->cursor, false, true, false);
        bool finished = false;
        AllocationCounter counter;
        w->onKey(kKeyDelete, false, false, finished);
        const int64_t cost = counter.allocations();
        std::vector<std::string> texts;
        for (int32_t p = 0; p < w->getParagraphCount(); ++p)
            texts.push_back(w->getParagraph(p).text.toUtf8());
        EXPECT_EQ(texts, after) << lines << " lines";
        EXPECT_EQ(w->paragraphOf(w->cursor), p1);
        EXPECT_EQ(w->cursor.index, i1);
        // Every row is found where it lies, by the paragraph it now is.
        for (int32_t p = 0; p < w->getParagraphCount(); ++p) {
            const TextLine* line = w->lineAtY(w->getParagraph(p).y, true);
            EXPECT_TRUE(line && line->paragraphIndex == p) << lines << " lines, paragraph " << p;
        }
        return cost;
    };
    auto line = [](int32_t k) { return "line " + std::to_string(k); };
    for (int32_t lines : {200, 800})
        deleteCost(lines, 1, 2, lines - 2, 3, {line(0), "li" + line(lines - 2).substr(3), line(lines - 1)});
    const int64_t few = deleteCost(200, 0, 0, 199, 8, {""});
    const int64_t many = deleteCost(800, 0, 0, 799, 8, {""});
    EXPECT_LT(many, 6 * few) << few << " allocations for 200 paragraphs, " << many << " for 800";
}

TEST_F(TextWrapperTest, CopyingSelectionsAcrossParagraphs)
{
    std::unique_ptr<CTextWrapper> w(makeWrapper());
    w->addParagraph(CString("alpha"));
    w->addParagraph(CString("be\nta"));
    auto select = [&](int32_t p1, int32_t i1, int32_t p2, int32_t i2) {
        w->placeAtIndex(p1, i1, w->selectionAnchor, false, false, false);
        w->placeAtIndex(p2, i2, w->selectionEnd, false, false, false);
        w->copySelection();
        return clipboard();
    };
    EXPECT_EQ(select(0, 2, 1, 4), "pha\r\nbe[BR]t");
    EXPECT_EQ(select(1, 1, 1, 4), "e\nt");
    // A password never reaches the clipboard.
    setClipboardText(CString("keep"));
    w->isPassword = true;
    EXPECT_EQ(select(0, 0, 1, 5), "keep");
}

TEST_F(TextWrapperTest, EscapeFinishesAndTypedKeyCodesArriveAsText)
{
    std::unique_ptr<CTextWrapper> w(makeWrapper());
    w->addParagraph(CString("ab"));
    w->placeAtIndex(0, 2, w->cursor, false, true, false);
    bool finished = false;
    // A character whose code unit equals Escape's key code is typed.
    w->onKey(kKeyEscape, false, false, finished, true);
    EXPECT_FALSE(finished);
    EXPECT_EQ(w->getParagraph(0).text.getLength(), 3);
    EXPECT_EQ(w->getParagraph(0).text.charAt(2), (uint32_t)kKeyEscape);
    w->onKey(kKeyEscape, false, false, finished);
    EXPECT_TRUE(finished);
    EXPECT_TRUE(w->isEscapePressed);
    EXPECT_EQ(w->getParagraph(0).text.getLength(), 3);
}

TEST_F(TextWrapperTest, HitTestsHoverAndParagraphSelection)
{
    std::unique_ptr<CTextWrapper> w(makeWrapper(100));
    w->isParagraphHoverable = true;
    w->isParagraphSelectable = true;
    w->addParagraph(CString("one"));
    w->addParagraph(CString("[IMG=is.button#HR:Action]"));
    w->addParagraph(CString("[N/A]off"));
    w->addParagraph(CString(""));
    // Lines: "one" 0..13, the rule 13..15, "off" 15..28, the empty one 28..41.
    EXPECT_EQ(w->lineAtY(5, false)->paragraphIndex, 0);
    EXPECT_EQ(w->lineAtY(14, false), nullptr);
    EXPECT_EQ(w->lineAtY(14, true)->paragraphIndex, 1);
    EXPECT_EQ(w->lineAtY(30, false)->paragraphIndex, 3);
    EXPECT_EQ(w->lineAtY(-1, false), nullptr);
    EXPECT_EQ(w->lineAtY(41, false), nullptr);
    EXPECT_TRUE(w->isNothingAt(0, 20)); // disabled
    EXPECT_FALSE(w->isNothingAt(0, 30));

    w->trackPointer(10, 5, false);
    EXPECT_EQ(w->hoverParagraph, 0);
    w->trackPointer(10, 20, false); // a disabled paragraph is not hovered
    EXPECT_EQ(w->hoverParagraph, -1);
    w->trackPointer(101, 5, false); // beyond the wrap width
    EXPECT_EQ(w->hoverParagraph, -1);

    w->selectParagraphAt(10, 5);
    EXPECT_EQ(w->selectedParagraph, 0);
    w->selectParagraphAt(10, 20); // disabled: the selection stays
    EXPECT_EQ(w->selectedParagraph, 0);
    EXPECT_FALSE(w->selectParagraph(2));
    EXPECT_TRUE(w->selectParagraph(3));
    w->isParagraphSelectable = false;
    EXPECT_FALSE(w->selectParagraph(0));

    // A single line is hit at any height.
    std::unique_ptr<CTextWrapper> one(makeWrapper(100));
    one->addParagraph(CString("x"));
    EXPECT_NE(one->lineAtY(-50, false), nullptr);
    EXPECT_NE(one->lineAtY(500, false), nullptr);
}

TEST_F(TextWrapperTest, PressDragAndSelectAll)
{
    std::unique_ptr<CTextWrapper> w(makeWrapper(100));
    w->addParagraph(CString("abcdef"));
    w->addParagraph(CString("ghi"));
    w->pressAt(14, 5, false); // between b and c (12 + 6 / 2 = 15)
    EXPECT_EQ(w->cursor.index, 2);
    EXPECT_EQ(w->cursor.x, 12);
    w->trackPointer(8, 20, true); // drag onto "ghi", after g
    EXPECT_EQ(w->selectionAnchor.index, 2);
    EXPECT_EQ(w->selectionEnd.index, 1);
    EXPECT_EQ(w->selectionEnd.lineY, 13);
    // Selection rectangles: from c to the right edge, then from the left
    // edge to after g.
    EXPECT_EQ(w->editSelectionRects[0].x, 12);
    EXPECT_EQ(w->editSelectionRects[0].width, 88);
    EXPECT_EQ(w->editSelectionRects[2].width, 7);
    EXPECT_EQ(w->editSelectionRects[1].height, 0);

    w->pressAt(3, 20, true); // double press: everything, cursor at the end of the first line
    EXPECT_EQ(w->cursor.index, 6);
    EXPECT_EQ(w->selectionAnchor.index, 0);
    EXPECT_EQ(w->paragraphOf(w->selectionEnd), 1);
    EXPECT_EQ(w->selectionEnd.index, 3);
}

// A position is the top of its line and an index: when a new width moves
// the lines, the cursor and the selection stay on their paragraph and
// character instead of landing on whatever line now lies at the old top.
TEST_F(TextWrapperTest, ANewWidthKeepsTheCursorAndSelectionOnTheirCharacters)
{
    std::unique_ptr<CTextWrapper> w(makeWrapper(200));
    w->setWrapped(true);
    w->addParagraph(CString("aaaa bbbb cccc"));
    w->addParagraph(CString("xy"));
    w->addParagraph(CString("z"));
    w->placeAtIndex(1, 2, w->cursor, false, true, false);
    w->placeAtIndex(1, 1, w->selectionAnchor, false, true, false);
    w->placeAtIndex(2, 1, w->selectionEnd, false, true, false);
    ASSERT_EQ(w->cursor.lineY, 13);

    // 30 pixels hold one five-character word per line: the first paragraph
    // takes three lines, "xy" moves to the fourth.
    w->setWrapWidth(30);
    w->ensureLayout();
    EXPECT_EQ(w->paragraphOf(w->cursor), 1);
    EXPECT_EQ(w->cursor.index, 2);
    EXPECT_EQ(w->cursor.lineY, 39);
    EXPECT_EQ(w->cursor.x, 12);
    EXPECT_EQ(w->paragraphOf(w->selectionAnchor), 1);
    EXPECT_EQ(w->selectionAnchor.index, 1);
    EXPECT_EQ(w->paragraphOf(w->selectionEnd), 2);
    EXPECT_EQ(w->selectionEnd.index, 1);
    EXPECT_EQ(w->selectionEnd.lineY, 52);

    w->setWrapWidth(200);
    EXPECT_EQ(w->paragraphOf(w->cursor), 1);
    EXPECT_EQ(w->cursor.index, 2);
    EXPECT_EQ(w->cursor.lineY, 13);
    EXPECT_EQ(w->selectionEnd.lineY, 26);
}

// An undo state notes the cursor's line by its number in the text: after a
// new width that number names another line, here one of the first
// paragraph. Undo brings the cursor back to its paragraph and character.
TEST_F(TextWrapperTest, UndoAfterANewWidthPutsTheCursorBackOnItsCharacter)
{
    std::unique_ptr<CTextWrapper> w(makeWrapper(200));
    w->setWrapped(true);
    w->addParagraph(CString("aaaa bbbb cccc"));
    w->addParagraph(CString("wxyz"));
    w->placeAtIndex(1, 4, w->cursor, false, true, false);
    w->collapseSelection(false);
    bool finished = false;
    w->onKey(' ', false, false, finished); // records "wxyz" with the cursor at its end, line 1

    // 30 pixels hold one five-character word per line: line 1 is now
    // "bbbb", "wxyz" the fourth line.
    w->setWrapWidth(30);
    w->onKey(kKeyUndo, true, false, finished);
    EXPECT_EQ(joined(*w), "aaaa bbbb cccc|wxyz");
    EXPECT_EQ(w->paragraphOf(w->cursor), 1);
    EXPECT_EQ(w->cursor.index, 4);
    EXPECT_EQ(w->cursor.lineY, 39);
    EXPECT_EQ(w->cursor.x, 24);
    EXPECT_EQ(w->paragraphOf(w->selectionEnd), 1);
    EXPECT_EQ(w->selectionEnd.index, 4);

    // In the layout it was recorded in, the state comes back as it was.
    w->setWrapWidth(200);
    w->onKey(kKeyRedo, true, false, finished);
    w->onKey(kKeyUndo, true, false, finished);
    EXPECT_EQ(w->paragraphOf(w->cursor), 1);
    EXPECT_EQ(w->cursor.index, 4);
    EXPECT_EQ(w->cursor.lineY, 13);
    EXPECT_EQ(w->cursor.x, 24);
}

TEST_F(TextWrapperTest, ALaidOutListAllocatesNothingToMeasureHitOrHover)
{
    std::unique_ptr<CTextWrapper> w(makeWrapper(120));
    w->isParagraphHoverable = true;
    w->isParagraphSelectable = true;
    for (int i = 0; i < 300; ++i)
        w->addParagraph(CString(("[B]Preset[/B] " + std::to_string(i)).c_str()));
    double width = 0, height = 0;
    w->getTextSize(width, height);
    w->placeAtIndex(5, 2, w->cursor, false, true, false);
    AllocationCounter counter;
    for (int i = 0; i < 300; ++i) {
        w->getTextSize(width, height);
        double y = w->getParagraph(i).y + 3;
        EXPECT_NE(w->lineAtY(y, false), nullptr);
        w->trackPointer(10, y, false);
        w->selectParagraph(i);
        w->blinkCursor();
    }
    EXPECT_EQ(counter.allocations(), 0);
    EXPECT_EQ(w->hoverParagraph, 299);
}
