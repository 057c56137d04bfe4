#pragma once

// The text of one text view: an ordered list of paragraphs, laid out lazily
// into lines of drawable runs (glyphs and inline images) with positions in
// text coordinates, plus the edit state of the view (cursor, edit selection,
// undo history, hover and selected paragraph).
//
// Text coordinates: x grows to the right from the left edge of the view's
// total rectangle, y downwards from the top of the first paragraph, in device
// pixels (font metrics already multiplied by the user-interface scale).
//
// Changes are cheap: setting a paragraph's text only lists it as dirty and a
// layout setting only sets a flag; ensureLayout (which every reader of lines,
// sizes or positions calls first) does the work. Once the text is laid out,
// reading it allocates nothing.
//
// The file holds the records and the layout; CTextWrapperEdit.cpp the editing
// engine (keys, clipboard, undo) and the pointer operations (hit tests, hover,
// selection). User-interface thread only. Owned by its CTextView; the wrapper
// owns its paragraphs, a paragraph its lines and style names, a line its
// runs; runs only point to images owned by fonts and image sets.

#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CStringArray.h"
#include "Core/CTreeMap.h"
#include "UI/CViewArea.h"

namespace tmb {

class CFont;
class CFontObject;
class CImage;
class CTextView;

// A place in the text: the top of its line (-1: no position), the character
// index in the paragraph's stored text, the x of the place and the x kept for
// vertical moves.
struct TextPosition {
    double lineY = -1.0;
    int32_t index = 0;
    double x = 0.0;
    double preferredX = 0.0;
};

// One glyph or inline image of a line.
struct TextRun {
    int32_t colorIndex = 0;   // 0 text colour, 1 [C1], 2 [C2]
    CImage* image = nullptr;  // not owned
    int32_t styleIndex = -1;  // into the paragraph's imageStyles; -1 none
    double advance = 0.0;
    bool isGlyph = false;
    bool isSpace = false;
    int32_t textIndex = 0;    // character (or an image tag's opening bracket) in the laid-out text
    int32_t textCount = 1;    // code units of the character: 2 for a surrogate pair
    double baseline = 0.0;    // line top (before topOffset) to the drawing origin
};

class TextLine : public CCheckedObject {
public:
    CSmallArray<TextRun, 1> runs;
    double height = 0.0;
    TextLine* next = nullptr;
    int32_t startIndex = 0;
    int32_t paragraphIndex = 0;
    TextLine* prev = nullptr;
    double x = 0.0;
    double y = 0.0;
    double topOffset = 0.0;
    double width = 0.0;
    // The width the line would have whole: its width, or more when it was
    // cut to end in "...".
    double naturalWidth = 0.0;
    double justifyGap = 0.0;
};

class TextParagraph : public CCheckedObject {
public:
    CStringArray imageStyles;
    double height = 0.0;
    bool isDisabled = false;
    COwnedArray<TextLine, 4> lines;
    double y = 0.0;
    CString text;
};

// A snapshot of the text for the undo history: the cursor, the number of
// its line in the text (-1: none), the paragraph it was in and the texts.
// The line number holds only for the layout of the moment; the paragraph
// and the cursor's index hold for any.
class TextUndoState : public CCheckedObject {
public:
    TextPosition cursor;
    int32_t cursorLine = -1;
    CStringArray texts;
    int32_t cursorParagraph = -1;
};

// The key codes the window layer hands to text views: characters are their
// UTF-16 code units below kKeyFirst, keys and commands from kKeyFirst up.
enum TextKeyCode : int32_t {
    kKeyFirst = 32512,
    kKeyEscape = 32513,
    kKeyInsert = 32514,
    kKeyDelete = 32515,
    kKeyBackspace = 32516,
    kKeyTab = 32517,
    kKeyEnter = 32518,
    kKeyHome = 32519,
    kKeyEnd = 32520,
    kKeyPageUp = 32521,
    kKeyPageDown = 32522,
    kKeyLeft = 32523,
    kKeyRight = 32524,
    kKeyUp = 32525,
    kKeyDown = 32526,
    kKeyAlt = 32529,
    kKeyCtrl = 32530,
    kKeyShift = 32531,
    kKeySelectAll = 32532,
    kKeyCut = 32533,
    kKeyCopy = 32534,
    kKeyPaste = 32535,
    kKeyUndo = 32536,
    kKeyRedo = 32537,
};

class CTextWrapper : public CCheckedObject {
public:
    // The paragraph text of the horizontal rule.
    static const CString& ruleText();
    // A name (a text the user or a file gave) put into a marked-up text: the
    // text the layout draws as the name, character for character, whatever
    // brackets it holds ("[B]x" shows as "[B]x", not as a bold "x"). Every
    // "[" becomes the tag "[[]", which the layout draws as "[". A text that
    // is only a name goes into a view of plain text instead (isPlainText),
    // where it stays as it is, for editing too.
    static CString literal(const CString& name);
    // The code units of the character at an index of a text: 2 where a
    // surrogate pair starts (one character, drawn and stepped over as one),
    // else 1.
    static int32_t unitsOfCharAt(const CString& text, int32_t index);

    // ---- fields ------------------------------------------------------------------
    double marginLeft = 0.0;
    double marginRight = 0.0;
    double marginTop = 0.0;
    double marginBottom = 0.0;
    CTreeMap<double, TextLine*> lineMap; // every line by its unadjusted top
    int32_t maxParagraphLength = 0;      // 0: no limit
    CTextView* view = nullptr;           // not owned; none in tests of the bare wrapper
    int32_t activeParagraph = -1;
    CString activeParagraphPrefix;
    double boxHeight = 0.0;
    TextParagraph emptyParagraph;
    CFont* fonts[5] = {};                // bold, bold-italic, italic, regular, superscript
    bool isPositionDirty = false;
    bool allowNoParagraphs = false;
    bool isPassword = false;
    // The paragraphs are plain text, never read as markup: no tag, no line
    // break but the paragraph's end, no "[N/A]" mark, no rule; a name shows
    // as it was typed. The active paragraph's prefix is still markup.
    bool isPlainText = false;
    bool isWrapped = false;
    double lineHeightModifier = 0.0;
    double ascent = 0.0;
    double descent = 0.0;
    double xHeight = 0.0;
    bool isLayoutDirty = false;
    double paragraphSpacing = 0.0;
    COwnedArray<TextParagraph, 4> paragraphs;
    int32_t alignment = 0;               // 0 centre, 1 left, 2 right, 3 justify
    int32_t isTopAligned = 1;
    double textHeight = 0.0;
    double textWidth = 0.0;
    // The widest line as it would be whole (textWidth before any "...").
    double naturalTextWidth = 0.0;
    CSmallArray<int32_t, 8> dirtyParagraphs;
    double wrapWidth = 0.0;

    // Edit state.
    TextPosition cursor;
    bool isCursorShown = false;
    bool isCursorBlinkHeld = false;
    COwnedArray<TextUndoState, 4> undoStates;
    int32_t undoIndex = -1;
    int32_t hoverParagraph = -1;
    bool isEscapePressed = false;
    CSmallArray<uint8_t, 32> acceptedChars; // empty: every character
    bool isSelectAllPending = false;
    bool isLineFeedOnCtrlEnter = true;
    bool isSplitOnEnter = true;
    bool isParagraphHoverable = false;
    bool isParagraphSelectable = false;
    bool isReadOnly = false;
    // A line of an unwrapped text wider than the room between the margins
    // ends in "..." after the last characters that fit, instead of running
    // out of the view (where it would be cut mid-glyph).
    bool isEllipsis = false;
    ViewRect editSelectionRects[3];
    int32_t selectedParagraph = -1;
    TextPosition selectionAnchor;
    TextPosition selectionEnd;

    explicit CTextWrapper(CTextView* owner);
    ~CTextWrapper();
    CTextWrapper(const CTextWrapper&) = delete;
    CTextWrapper& operator=(const CTextWrapper&) = delete;

    // ---- paragraphs --------------------------------------------------------------
    int32_t getParagraphCount() const { return paragraphs.getCount(); }
    int32_t addParagraph(const CString& text);
    void insertParagraph(int32_t index, const CString& text);
    void setParagraph(int32_t index, const CString& text);
    bool setParagraphIfChanged(int32_t index, const CString& text);
    // Removes count paragraphs from index on in one step (the later ones
    // move up once; the text is laid out again once, when next read).
    void removeParagraphs(int32_t index, int32_t count);
    void clear();
    // The laid-out paragraph, or the empty paragraph for an index out of range.
    const TextParagraph& getParagraph(int32_t index);

    // ---- layout -----------------------------------------------------------------
    void ensureLayout();
    void getTextSize(double& width, double& height);
    // The width the text needs to show every line whole: what a view whose
    // width follows its text asks for, so that it never cuts itself.
    double getNaturalTextWidth();
    CError* setFontObject(const CFontObject* fontObject);
    void setWrapped(bool value);
    void setAlignment(int32_t value);
    void setTopAligned(int32_t value);
    void setWrapWidth(double value);
    void setBoxHeight(double value);
    void setLineHeightModifier(double value);
    void setParagraphSpacing(double value);
    void invalidateLayout() { isLayoutDirty = true; }
    void setActiveParagraph(int32_t index);
    void layoutParagraph(int32_t index);
    void refreshCursor();
    // Fills acceptedChars from the characters of a text (empty: all accepted).
    void setAcceptChars(const CString& text);
    // Whether a character may be typed.
    bool acceptsChar(int32_t code) const;
    // Paragraphs of plain text: see isPlainText.
    void setPlainText(bool value);
    // Marks a paragraph as an item that is not available (shown dimmed, not
    // hovered or chosen): the "[N/A]" in front of a marked-up text, for a
    // paragraph of plain text.
    void setParagraphDisabled(int32_t index, bool disabled);

    // ---- editing engine (CTextWrapperEdit.cpp) --------------------------------------
    // Handles one key; isChar marks a code that is a typed character whatever
    // its value (a character that collides with a key code).
    void onKey(int32_t keycode, bool ctrl, bool shift, bool& finished, bool isChar = false);
    void placeAtIndex(int32_t paragraph, int32_t index, TextPosition& position, bool invalidate, bool setPreferredX,
                      bool snapDown);
    void placeAtX(double x, const TextLine* line, TextPosition& position, bool invalidate, bool setPreferredX);
    void updateSelectionRects();
    void collapseSelection(bool invalidateOld);
    void insertChar(int32_t code, bool moveCursor);
    void insertText(const CString& text, bool moveCursor);
    void deleteRange(int32_t p1, int32_t i1, int32_t p2, int32_t i2, int32_t& paragraph, int32_t& index);
    void deleteSelection(bool recordUndo);
    void splitParagraph();
    void copySelection();
    // Ctrl+V: the clipboard's text in place of the selection, through the
    // view (which may wait for the clipboard's owner: CTextView::paste), or
    // at once for a wrapper without one.
    void pasteClipboard();
    // A pasted text in place of the selection, at the caret; an empty text
    // changes nothing.
    void replaceSelection(const CString& clip);
    void pushUndoState();
    void restoreUndoState();
    void undo();
    void redo();
    void onFocus(bool selectAll, bool pending);
    void onBlur();
    void blinkCursor();

    // Position helpers.
    // Brings (paragraph, index) to the nearest place of the text.
    void normalize(int32_t& paragraph, int32_t& index) const;
    // The line of a position (none when it has none).
    TextLine* lineOf(const TextPosition& position);
    // The paragraph of a position, -1 when it has no line.
    int32_t paragraphOf(const TextPosition& position);
    bool isSelectionEmpty() const;
    ViewRect rowRect(int32_t paragraph);
    ViewRect cursorRect(const TextPosition& position);
    void invalidateRect(const ViewRect& rect);
    void invalidateSelection();
    void invalidateView();

    // ---- pointer ----------------------------------------------------------------------
    TextLine* lineAtY(double y, bool anyText);
    bool isNothingAt(double x, double y);
    void trackPointer(double x, double y, bool isButtonL);
    void pressAt(double x, double y, bool isDoubleClick);
    void selectParagraphAt(double x, double y);
    bool selectParagraph(int32_t index);
    void selectAll(bool moveCursor);
    // The character place on a line under x: its index and its x.
    static void positionOnLine(const TextLine& line, double x, int32_t& index, double& placeX);
    // Whether a paragraph is the horizontal rule.
    bool isRuleParagraph(int32_t index) const;

private:
    // Laying out: the runs of the line being built (kept between layouts).
    CSmallArray<TextRun, 16> lineRuns;
    // The laid-out text of the paragraph being built (kept between layouts).
    CString laidOutText;
    void endLine(TextParagraph& p, int32_t paragraphIndex, double h, double topOffset, double width, double x,
                 int32_t start, bool wrapped, int32_t spaces, bool rule);
    // Cuts the runs of the line being built to the room, ending in three
    // full stops of the font style given; x is the line's end, moved.
    void endInEllipsis(double& x, double room, int32_t fontStyle, int32_t colorIndex);
    // The width of the line endInEllipsis cut last, for the next endLine.
    double cutLineWidth = 0.0;
    void position();
    void listDirty(int32_t index);
    void requestContentSize();
    TextLine* floorLine(double y) const;
    // The line at y in the current line map, without laying anything out.
    TextLine* findLine(double y, bool anyText) const;
    // Whether every line in lineMap is alive and keyed where it lies: no
    // paragraph was changed, added or removed since the last layout.
    bool areLinesCurrent = false;
    // Keeps the cursor and the edit selection on their paragraph and
    // character when the lines move under them.
    void replacePositions(const int32_t (&kept)[3][2]);
    void finishCollapsed();
    void finishExtended();
    // The pasted pieces between line feeds go in at the caret.
    void pasteText(const CString& clip);
    void moveVertical(int32_t n);
    int32_t wordOffset(int32_t direction);
    // The step of one character from index i of paragraph p in a direction
    // (+1 or -1): two code units over a surrogate pair.
    int32_t characterOffset(int32_t p, int32_t i, int32_t direction) const;
    void deleteKey(bool forward, bool ctrl);
    void makeUndoState(TextUndoState& state);
    void restoreState(int32_t which);
};

} // namespace tmb
