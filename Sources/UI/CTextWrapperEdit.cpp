// The editing engine and the pointer operations of CTextWrapper: keys,
// cursor and edit selection, insertion and deletion, clipboard, undo
// history, hit tests, hover and paragraph selection. Every change is made
// visible by invalidating only the rectangles it touched on the owning view.

#include "UI/CTextWrapper.h"

#include "Core/CSystem.h"
#include "Core/NumberText.h"
#include "UI/CTextView.h"

#include <cfloat>
#include <cmath>

namespace tmb {

namespace {

// A string of code units, 8-bit unless a unit needs 16 bits.
class TextBuilder {
public:
    void add(uint32_t c)
    {
        if (c > 255 && !text.isWide())
            text.makeWide();
        if (length == text.getLength())
            text.resize(length * 2 + 8, true);
        text.setCharAt(length++, c);
    }
    void add(const CString& s, int32_t start, int32_t end)
    {
        for (int32_t i = start; i < end; ++i)
            add(s.charAt(i));
    }
    void add(const char* s)
    {
        while (*s)
            add((uint8_t)*s++);
    }
    CString take()
    {
        text.resize(length, true);
        return text;
    }

private:
    CString text;
    int32_t length = 0;
};

bool sameX(double a, double b) { return std::fabs(a - b) <= DBL_EPSILON; }

// The characters before and from an index of a text.
CString headOf(const CString& text, int32_t i) { return text.substring(0, std::min(std::max(i, 0), text.getLength())); }
CString tailOf(const CString& text, int32_t i)
{
    return i >= text.getLength() ? CString() : text.substring(std::max(i, 0), -1);
}

// Where placeAtIndex puts (p, i), from paragraph p's lines alone: the line
// (none when the paragraph has none), with p and i normalised and i moved
// onto a run (snapDown: the run it lies in, else the first at or after it),
// and foundX the run's place.
const TextLine* findPlace(const CTextWrapper& w, int32_t& p, int32_t& i, bool snapDown, double& foundX)
{
    w.normalize(p, i);
    const TextLine* found = nullptr;
    foundX = 0.0;
    if (p < w.paragraphs.getCount()) {
        for (const TextLine* line : w.paragraphs[p]->lines) {
            if (line->startIndex > i)
                break;
            found = line;
            double x = line->x;
            int32_t count = line->runs.getCount();
            bool stopped = false;
            for (int32_t j = 0; j < count; ++j) {
                const TextRun& run = line->runs[j];
                bool stop = snapDown ? (j == count - 1 || i < line->runs[j + 1].textIndex) : run.textIndex >= i;
                if (stop) {
                    i = run.textIndex;
                    stopped = true;
                    break;
                }
                x += run.advance;
                if (run.isSpace)
                    x += line->justifyGap;
            }
            foundX = x;
            if (stopped)
                break;
            // A place inside the line's last character (between the halves
            // of a surrogate pair) is the place after it.
            if (count > 0) {
                const TextRun& last = line->runs[count - 1];
                if (i > last.textIndex && i < last.textIndex + last.textCount)
                    i = last.textIndex + last.textCount;
            }
        }
    }
    return found;
}

// The text edit of insertText at index i of paragraph p, without placing
// the cursor (invalidate: also the row): the text is cut to the room left
// (false: none, nothing changes); i becomes the index it went in at, n the
// count inserted.
bool insertInParagraph(CTextWrapper& w, int32_t p, int32_t& i, const CString& inserted, int32_t& n, bool invalidate)
{
    const CString& text = w.paragraphs[p]->text;
    int32_t room = (w.maxParagraphLength > 0 ? w.maxParagraphLength : 999999999) - text.getLength();
    if (room <= 0)
        return false;
    n = std::min(inserted.getLength(), room);
    // A cut never splits a surrogate pair.
    if (n < inserted.getLength() && n > 0 && CTextWrapper::unitsOfCharAt(inserted, n - 1) == 2)
        --n;
    i = std::min(std::max(i, 0), text.getLength());
    TextBuilder b;
    b.add(text, 0, i);
    b.add(inserted, 0, n);
    b.add(text, i, text.getLength());
    if (invalidate)
        w.invalidateRect(w.rowRect(p));
    w.setParagraphIfChanged(p, b.take());
    if (invalidate)
        w.invalidateRect(w.rowRect(p));
    return true;
}

// The text edits of splitParagraph at index i of paragraph p, without
// placing the cursor (invalidate: also the rows).
void splitParagraphAt(CTextWrapper& w, int32_t p, int32_t i, bool invalidate)
{
    CString text = w.paragraphs[p]->text;
    if (invalidate)
        w.invalidateRect(w.rowRect(p));
    w.insertParagraph(p, emptyString);
    w.setParagraphIfChanged(p, headOf(text, i));
    w.setParagraphIfChanged(p + 1, tailOf(text, i));
    if (invalidate) {
        w.invalidateRect(w.rowRect(p));
        w.invalidateRect(w.rowRect(p + 1));
    }
}

// Moves a place as placeAtIndex would move a position to it, laying out only
// the paragraph it falls on; false (p = -1) when that paragraph has no line.
bool settlePlace(CTextWrapper& w, int32_t& p, int32_t& i)
{
    int32_t q = p, k = i;
    w.normalize(q, k);
    if (q < w.paragraphs.getCount())
        w.layoutParagraph(q);
    double x = 0.0;
    if (!findPlace(w, p, i, false, x)) {
        p = -1;
        return false;
    }
    return true;
}

} // namespace

// ---- positions and rectangles ------------------------------------------------------------------------

void CTextWrapper::normalize(int32_t& p, int32_t& i) const
{
    int32_t count = paragraphs.getCount();
    if (count == 0) {
        p = 0;
        i = 0;
        return;
    }
    if (p < 0) {
        p = 0;
        i = 0;
    } else if (p >= count) {
        p = count - 1;
        i = paragraphs[p]->text.getLength();
    }
    while (i < 0) {
        if (p == 0) {
            i = 0;
            break;
        }
        --p;
        i += paragraphs[p]->text.getLength() + 1;
    }
    while (i > paragraphs[p]->text.getLength()) {
        if (p == count - 1) {
            i = paragraphs[p]->text.getLength();
            break;
        }
        i -= paragraphs[p]->text.getLength() + 1;
        ++p;
    }
}

TextLine* CTextWrapper::lineOf(const TextPosition& position)
{
    // Laid out first: laying out may move the position to its new line.
    ensureLayout();
    return lineAtY(position.lineY, false);
}

int32_t CTextWrapper::paragraphOf(const TextPosition& position)
{
    TextLine* line = lineOf(position);
    return line ? line->paragraphIndex : -1;
}

bool CTextWrapper::isSelectionEmpty() const
{
    return selectionAnchor.index == selectionEnd.index && sameX(selectionAnchor.lineY, selectionEnd.lineY) &&
           sameX(selectionAnchor.x, selectionEnd.x);
}

ViewRect CTextWrapper::rowRect(int32_t paragraph)
{
    const TextParagraph& p = getParagraph(paragraph);
    return ViewRect{-4.0, p.y, wrapWidth + 8.0, p.height + 1.0};
}

ViewRect CTextWrapper::cursorRect(const TextPosition& position)
{
    TextLine* line = lineOf(position);
    if (!line)
        return ViewRect{};
    return ViewRect{position.x, line->y, 2.0, line->height};
}

void CTextWrapper::invalidateRect(const ViewRect& rect)
{
    if (view)
        view->invalidateTextRect(rect);
}

void CTextWrapper::invalidateSelection()
{
    for (const ViewRect& r : editSelectionRects)
        invalidateRect(r);
}

void CTextWrapper::invalidateView()
{
    if (view)
        view->invalidate();
}

void CTextWrapper::positionOnLine(const TextLine& line, double x, int32_t& index, double& placeX)
{
    double h = line.x;
    int32_t count = line.runs.getCount();
    int32_t k = count;
    for (int32_t i = 0; i < count; ++i) {
        double w = line.runs[i].advance;
        if (x < h + w / 2.0) {
            k = i;
            break;
        }
        h += w;
        if (x < h) {
            k = i + 1;
            break;
        }
        if (line.runs[i].isSpace)
            h += line.justifyGap;
    }
    if (count == 0)
        index = line.startIndex;
    else if (k < count)
        index = line.runs[k].textIndex;
    else
        index = line.runs[count - 1].textIndex + line.runs[count - 1].textCount;
    placeX = h < 0.0 ? 0.0 : h;
}

void CTextWrapper::placeAtIndex(int32_t p, int32_t i, TextPosition& position, bool invalidate, bool setPreferredX,
                                bool snapDown)
{
    if (invalidate && lineOf(position))
        invalidateRect(cursorRect(position));
    ensureLayout();
    double foundX = 0.0;
    const TextLine* found = findPlace(*this, p, i, snapDown, foundX);
    position.lineY = found ? found->y : -1.0;
    position.index = i;
    position.x = found ? foundX : 0.0;
    if (setPreferredX)
        position.preferredX = position.x;
    if (invalidate && lineOf(position))
        invalidateRect(cursorRect(position));
}

void CTextWrapper::placeAtX(double x, const TextLine* line, TextPosition& position, bool invalidate,
                            bool setPreferredX)
{
    if (invalidate && lineOf(position))
        invalidateRect(cursorRect(position));
    int32_t index = 0;
    double placeX = 0.0;
    positionOnLine(*line, x, index, placeX);
    position.lineY = line->y;
    position.index = index;
    position.x = placeX;
    if (setPreferredX)
        position.preferredX = placeX;
    if (invalidate)
        invalidateRect(cursorRect(position));
}

// ---- selection ---------------------------------------------------------------------------------------

void CTextWrapper::updateSelectionRects()
{
    for (ViewRect& r : editSelectionRects)
        r = ViewRect{};
    if (isReadOnly)
        return;
    TextLine* la = lineOf(selectionAnchor);
    TextLine* le = lineOf(selectionEnd);
    if (!la || !le || isSelectionEmpty())
        return;
    int32_t pa = la->paragraphIndex, ia = selectionAnchor.index;
    int32_t pe = le->paragraphIndex, ie = selectionEnd.index;
    normalize(pa, ia);
    normalize(pe, ie);
    bool anchorFirst = pa < pe || (pa == pe && ia <= ie);
    const TextLine* ls = anchorFirst ? la : le;
    const TextLine* lf = anchorFirst ? le : la;
    double xs = anchorFirst ? selectionAnchor.x : selectionEnd.x;
    double xe = anchorFirst ? selectionEnd.x : selectionAnchor.x;
    if (ls == lf) {
        editSelectionRects[0] = ViewRect{xs, ls->y, xe - xs + 1.0, ls->height};
        return;
    }
    editSelectionRects[0] = ViewRect{xs, ls->y, wrapWidth - xs, ls->height};
    editSelectionRects[2] = ViewRect{0.0, lf->y, xe + 1.0, lf->height};
    double between = lf->y - (ls->y + ls->height);
    if (between >= 0.0)
        editSelectionRects[1] = ViewRect{0.0, ls->y + ls->height, wrapWidth, between};
}

void CTextWrapper::collapseSelection(bool invalidateOld)
{
    if (invalidateOld)
        invalidateSelection();
    selectionAnchor = cursor;
    selectionEnd = cursor;
    updateSelectionRects();
    invalidateSelection();
}

void CTextWrapper::finishCollapsed()
{
    collapseSelection(true);
}

void CTextWrapper::finishExtended()
{
    invalidateSelection();
    selectionEnd = cursor;
    updateSelectionRects();
    invalidateSelection();
}

// ---- keys ------------------------------------------------------------------------------------------------

void CTextWrapper::onKey(int32_t keycode, bool ctrl, bool shift, bool& finished, bool isChar)
{
    isCursorShown = true;
    isCursorBlinkHeld = true;
    finished = false;
    if (isReadOnly || keycode < 0)
        return;
    bool character = isChar || keycode < kKeyFirst;
    // Code units only: anything beyond 16 bits is no character of the text.
    if (character && (keycode > 0xFFFF || !acceptsChar(keycode)))
        return;
    if (!lineOf(cursor))
        return;
    if (!character && keycode == kKeyRedo) {
        redo();
        return;
    }
    if (!character && keycode == kKeyUndo) {
        undo();
        return;
    }
    if (isSelectionEmpty())
        collapseSelection(true);
    if (character) {
        if (keycode == 32)
            pushUndoState();
        deleteSelection(false);
        insertChar(keycode, true);
        finishCollapsed();
        return;
    }
    bool moved = false;
    switch (keycode) {
    case kKeyEscape:
        isEscapePressed = true;
        finished = true;
        finishCollapsed();
        return;
    case kKeyDelete:
    case kKeyBackspace:
        deleteKey(keycode == kKeyDelete, ctrl);
        return;
    case kKeyTab:
        deleteSelection(true);
        insertText(CString("    "), true);
        finishCollapsed();
        return;
    case kKeyEnter:
        deleteSelection(true);
        if (ctrl && isLineFeedOnCtrlEnter)
            insertChar(10, true);
        else if (!ctrl && isSplitOnEnter)
            splitParagraph();
        finishCollapsed();
        return;
    case kKeyHome:
    case kKeyEnd: {
        TextLine* line = lineOf(cursor);
        if (ctrl) {
            if (keycode == kKeyHome)
                while (line->prev)
                    line = line->prev;
            else
                while (line->next)
                    line = line->next;
        }
        placeAtX(keycode == kKeyHome ? 0.0 : wrapWidth, line, cursor, true, true);
        moved = true;
        break;
    }
    case kKeyPageUp:
        moveVertical(-10);
        moved = true;
        break;
    case kKeyPageDown:
        moveVertical(10);
        moved = true;
        break;
    case kKeyUp:
        moveVertical(-1);
        moved = true;
        break;
    case kKeyDown:
        moveVertical(1);
        moved = true;
        break;
    case kKeyLeft:
    case kKeyRight: {
        int32_t direction = keycode == kKeyLeft ? -1 : 1;
        int32_t p = paragraphOf(cursor);
        int32_t offset = ctrl ? wordOffset(direction) : characterOffset(p, cursor.index, direction);
        placeAtIndex(p, cursor.index + offset, cursor, true, true, offset < 0);
        isCursorShown = true;
        moved = true;
        break;
    }
    case kKeySelectAll:
        selectAll(true);
        return;
    case kKeyCut:
        copySelection();
        deleteSelection(true);
        return;
    case kKeyCopy:
        copySelection();
        return;
    case kKeyPaste:
        pasteClipboard();
        return;
    default:
        // Insert, the lock keys, Alt, Ctrl, Shift and unknown codes.
        return;
    }
    if (moved) {
        if (shift)
            finishExtended();
        else
            finishCollapsed();
    }
}

void CTextWrapper::moveVertical(int32_t n)
{
    TextLine* line = lineOf(cursor);
    if (!line)
        return;
    if (n < 0 && !line->prev) {
        placeAtX(0.0, line, cursor, true, true);
        return;
    }
    if (n > 0 && !line->next) {
        placeAtX(wrapWidth, line, cursor, true, true);
        return;
    }
    // A rule is no line of text: the cursor passes over it.
    for (int32_t k = n < 0 ? -n : n; k > 0; --k) {
        TextLine* step = n < 0 ? line->prev : line->next;
        while (step && isRuleParagraph(step->paragraphIndex))
            step = n < 0 ? step->prev : step->next;
        if (!step)
            break;
        line = step;
    }
    placeAtX(cursor.preferredX, line, cursor, true, false);
}

int32_t CTextWrapper::characterOffset(int32_t p, int32_t i, int32_t d) const
{
    if (p < 0 || p >= paragraphs.getCount())
        return d;
    const CString& text = paragraphs[p]->text;
    if (d > 0)
        return unitsOfCharAt(text, i);
    return i >= 2 && unitsOfCharAt(text, i - 2) == 2 ? -2 : -1;
}

int32_t CTextWrapper::wordOffset(int32_t d)
{
    int32_t p = paragraphOf(cursor);
    if (p < 0)
        return 0;
    int32_t j = d < 0 ? cursor.index - 1 : cursor.index;
    int32_t k = 0;
    // Every step moves one place; the text's places bound the scan.
    int32_t limit = 2;
    for (const TextParagraph* paragraph : paragraphs)
        limit += paragraph->text.getLength() + 1;
    for (int32_t step = 0; step < limit; ++step) {
        j += d;
        k += d;
        normalize(p, j);
        const CString& text = paragraphs[p]->text;
        if (d < 0) {
            if (j <= 0)
                return k - 1;
            if (j < text.getLength() && text.charAt(j) == 32)
                return k;
        } else {
            if (j >= text.getLength() - 1)
                return k + 1;
            if (text.charAt(j) == 32)
                return k;
        }
    }
    return k;
}

// ---- insertion and deletion ----------------------------------------------------------------------------

void CTextWrapper::insertChar(int32_t code, bool moveCursor)
{
    int32_t p = paragraphOf(cursor);
    if (p < 0)
        return;
    const CString& text = paragraphs[p]->text;
    if (maxParagraphLength > 0 && text.getLength() >= maxParagraphLength)
        return;
    int32_t i = std::min(std::max(cursor.index, 0), text.getLength());
    TextBuilder b;
    b.add(text, 0, i);
    b.add((uint32_t)code);
    b.add(text, i, text.getLength());
    invalidateRect(rowRect(p));
    setParagraphIfChanged(p, b.take());
    invalidateRect(rowRect(p));
    placeAtIndex(p, i + (moveCursor ? 1 : 0), cursor, true, true, false);
}

void CTextWrapper::insertText(const CString& inserted, bool moveCursor)
{
    int32_t p = paragraphOf(cursor);
    if (p < 0)
        return;
    int32_t i = cursor.index;
    int32_t n = 0;
    if (insertInParagraph(*this, p, i, inserted, n, true))
        placeAtIndex(p, i + (moveCursor ? n : 0), cursor, true, true, false);
}

void CTextWrapper::deleteRange(int32_t p1, int32_t i1, int32_t p2, int32_t i2, int32_t& paragraph, int32_t& index)
{
    normalize(p1, i1);
    normalize(p2, i2);
    if (p2 < p1 || (p2 == p1 && i2 < i1)) {
        std::swap(p1, p2);
        std::swap(i1, i2);
    }
    paragraph = p1;
    index = i1;
    if (p1 >= paragraphs.getCount())
        return;
    const CString& first = paragraphs[p1]->text;
    const CString& last = paragraphs[p2]->text;
    TextBuilder b;
    b.add(first, 0, std::min(i1, first.getLength()));
    b.add(last, std::min(i2, last.getLength()), last.getLength());
    CString joined = b.take();
    if (lineOf(cursor))
        invalidateRect(cursorRect(cursor));
    // The rows as they show now, then the paragraphs after the first go in
    // one step: a paragraph removed at a time would lay the rest of the text
    // out again for the next row, at a cost of the square of their number.
    for (int32_t q = p1; q <= p2; ++q)
        invalidateRect(rowRect(q));
    removeParagraphs(p1 + 1, p2 - p1);
    setParagraphIfChanged(p1, joined);
    invalidateRect(rowRect(p1));
}

void CTextWrapper::deleteSelection(bool recordUndo)
{
    if (recordUndo)
        pushUndoState();
    invalidateSelection();
    TextLine* la = lineOf(selectionAnchor);
    TextLine* le = lineOf(selectionEnd);
    if (la && le && !isSelectionEmpty()) {
        int32_t pa = la->paragraphIndex, pe = le->paragraphIndex;
        int32_t p = 0, i = 0;
        deleteRange(pa, selectionAnchor.index, pe, selectionEnd.index, p, i);
        placeAtIndex(p, i, cursor, true, true, false);
    }
    selectionAnchor = cursor;
    selectionEnd = cursor;
    updateSelectionRects();
    invalidateSelection();
}

void CTextWrapper::deleteKey(bool forward, bool ctrl)
{
    pushUndoState();
    if (!isSelectionEmpty()) {
        deleteSelection(false);
        return;
    }
    int32_t d = forward ? 1 : -1;
    int32_t p = paragraphOf(cursor);
    int32_t n = ctrl ? wordOffset(d) : characterOffset(p, cursor.index, d);
    int32_t rp = 0, ri = 0;
    deleteRange(p, cursor.index, p, cursor.index + n, rp, ri);
    placeAtIndex(rp, ri, cursor, true, true, false);
    finishCollapsed();
}

void CTextWrapper::splitParagraph()
{
    int32_t p = paragraphOf(cursor);
    if (p < 0)
        return;
    splitParagraphAt(*this, p, cursor.index, true);
    placeAtIndex(p + 1, 0, cursor, true, true, false);
}

// ---- clipboard --------------------------------------------------------------------------------------------

void CTextWrapper::copySelection()
{
    // A password never leaves the field.
    if (isPassword)
        return;
    TextLine* la = lineOf(selectionAnchor);
    TextLine* le = lineOf(selectionEnd);
    if (!la || !le || isSelectionEmpty())
        return;
    int32_t ps = la->paragraphIndex, is = selectionAnchor.index;
    int32_t pf = le->paragraphIndex, ie = selectionEnd.index;
    normalize(ps, is);
    normalize(pf, ie);
    if (pf < ps || (pf == ps && ie < is)) {
        std::swap(ps, pf);
        std::swap(is, ie);
    }
    TextBuilder b;
    if (ps == pf) {
        const CString& text = paragraphs[ps]->text;
        b.add(text, std::min(is, text.getLength()), std::min(ie, text.getLength()));
    } else {
        for (int32_t q = ps; q <= pf; ++q) {
            const CString& text = paragraphs[q]->text;
            int32_t from = q == ps ? std::min(is, text.getLength()) : 0;
            int32_t to = q == pf ? std::min(ie, text.getLength()) : text.getLength();
            for (int32_t k = from; k < to; ++k) {
                if (text.charAt(k) == 10 && !isPlainText)
                    b.add("[BR]");
                else
                    b.add(text.charAt(k));
            }
            if (q < pf) {
                b.add(13);
                b.add(10);
            }
        }
    }
    setClipboardText(b.take());
}

void CTextWrapper::pasteClipboard()
{
    if (view) {
        logAndDropError(view->paste(CTextView::PasteMode::AtCaret));
        return;
    }
    CString clip;
    getClipboardText(clip);
    replaceSelection(clip);
}

void CTextWrapper::replaceSelection(const CString& clip)
{
    if (clip.isEmpty())
        return;
    deleteSelection(true);
    pasteText(clip);
    invalidateView();
}

void CTextWrapper::pasteText(const CString& clip)
{
    // Pieces between line feeds, without carriage returns, "[BR]" back to
    // line feeds (in marked-up text); refused characters dropped first, a
    // typographic minus sign taken as the "-" a field of numbers takes.
    int32_t length = clip.getLength();
    TextBuilder kept;
    int32_t keptLength = 0;
    for (int32_t i = 0; i < length; ++i) {
        uint32_t c = clip.charAt(i);
        if (acceptedChars.getCount() > 0 && !acceptsChar((int32_t)c)) {
            if (!isMinusSign(c) || !acceptsChar('-'))
                continue;
            c = '-';
        }
        kept.add(c);
        ++keptLength;
    }
    CString text = kept.take();
    // The pieces go in as the cursor would take them (a split before every
    // piece but the first, then the insertion), at a place (paragraph,
    // index) that moves as the cursor would, laying out only the paragraph
    // the place is on; the cursor is placed once at the end. Pasting many
    // lines thus lays the whole text out once, not once per line.
    int32_t place = paragraphOf(cursor);
    int32_t index = cursor.index;
    int32_t lastP = 0, lastI = 0;
    bool placed = false;
    bool firstPiece = true;
    int32_t start = 0;
    for (int32_t i = 0; i <= keptLength && place >= 0; ++i) {
        if (i < keptLength && text.charAt(i) != 10)
            continue;
        if (i > start) {
            TextBuilder piece;
            for (int32_t k = start; k < i; ++k) {
                uint32_t c = text.charAt(k);
                if (c == 13)
                    continue;
                // In plain text "[BR]" is the four characters it shows.
                if (!isPlainText && c == '[' && k + 3 < i && text.charAt(k + 1) == 'B' &&
                    text.charAt(k + 2) == 'R' && text.charAt(k + 3) == ']') {
                    piece.add(10);
                    k += 3;
                    continue;
                }
                piece.add(c);
            }
            if (!firstPiece) {
                splitParagraphAt(*this, place, index, false);
                lastP = place = place + 1;
                lastI = index = 0;
                placed = true;
                if (!settlePlace(*this, place, index))
                    break;
            }
            int32_t n = 0;
            if (insertInParagraph(*this, place, index, piece.take(), n, false)) {
                lastP = place;
                lastI = index = index + n;
                placed = true;
                settlePlace(*this, place, index);
            }
            firstPiece = false;
        }
        start = i + 1;
    }
    if (placed) {
        placeAtIndex(lastP, lastI, cursor, false, true, false);
        invalidateView();
    }
    finishCollapsed();
}

// ---- undo history -----------------------------------------------------------------------------------------

void CTextWrapper::makeUndoState(TextUndoState& state)
{
    ensureLayout();
    state.cursor = cursor;
    state.cursorLine = -1;
    state.cursorParagraph = -1;
    if (TextLine* line = lineOf(cursor)) {
        state.cursorLine = 0;
        for (TextLine* l = line->prev; l; l = l->prev)
            ++state.cursorLine;
        state.cursorParagraph = line->paragraphIndex;
    }
    for (const TextParagraph* p : paragraphs)
        state.texts.append(p->text);
}

void CTextWrapper::pushUndoState()
{
    TextUndoState* state = new TextUndoState();
    makeUndoState(*state);
    ++undoIndex;
    while (undoStates.getCount() > undoIndex) {
        deletePooled(undoStates[undoStates.getCount() - 1]);
        undoStates.removeLast();
    }
    undoStates.append(state);
}

void CTextWrapper::restoreUndoState()
{
    restoreState(undoIndex);
}

void CTextWrapper::restoreState(int32_t which)
{
    if (which < 0 || which >= undoStates.getCount())
        return;
    const TextUndoState& state = *undoStates[which];
    clear();
    for (const CString* text : state.texts)
        addParagraph(*text);
    ensureLayout();
    cursor.index = state.cursor.index;
    cursor.x = state.cursor.x;
    cursor.preferredX = state.cursor.preferredX;
    cursor.lineY = -1.0;
    if (state.cursorLine >= 0 && lineMap.getCount() > 0) {
        TextLine* line = lineMap.firstNode()->value;
        for (int32_t n = 0; line && n < state.cursorLine; ++n)
            line = line->next;
        if (line && line->paragraphIndex == state.cursorParagraph && sameX(line->y, state.cursor.lineY)) {
            cursor.lineY = line->y;
        } else {
            // The layout changed since the state was recorded (another
            // width, margin or spacing): the line number now names another
            // line, maybe of another paragraph, where the index could lie
            // beyond the text. The cursor goes back to its paragraph and
            // character instead.
            placeAtIndex(state.cursorParagraph, state.cursor.index, cursor, false, false, false);
        }
    }
    selectionAnchor = cursor;
    selectionEnd = cursor;
    updateSelectionRects();
    invalidateSelection();
    invalidateView();
}

void CTextWrapper::undo()
{
    if (undoIndex < 0)
        return;
    // Leaving the newest text for the first time keeps it, so that redo can
    // bring it back.
    if (undoIndex == undoStates.getCount() - 1) {
        TextUndoState* live = new TextUndoState();
        makeUndoState(*live);
        undoStates.append(live);
    }
    restoreUndoState();
    --undoIndex;
}

void CTextWrapper::redo()
{
    // The state after the one the last undo restored.
    if (undoIndex + 2 >= undoStates.getCount())
        return;
    ++undoIndex;
    restoreState(undoIndex + 1);
}

// ---- editing start, end and blink -------------------------------------------------------------------------

void CTextWrapper::onFocus(bool selectAllText, bool pending)
{
    isCursorShown = true;
    isCursorBlinkHeld = true;
    isEscapePressed = false;
    if (lineOf(cursor))
        invalidateRect(cursorRect(cursor));
    if (selectAllText && !isReadOnly) {
        isSelectAllPending = pending;
        selectAll(true);
    }
}

void CTextWrapper::onBlur()
{
    isCursorShown = false;
    isCursorBlinkHeld = false;
    if (lineOf(cursor))
        invalidateRect(cursorRect(cursor));
    cursor = TextPosition{};
    collapseSelection(true);
}

void CTextWrapper::blinkCursor()
{
    if (isCursorBlinkHeld) {
        isCursorBlinkHeld = false;
        return;
    }
    isCursorShown = !isCursorShown;
    if (lineOf(cursor))
        invalidateRect(cursorRect(cursor));
}

// ---- pointer -------------------------------------------------------------------------------------------------

TextLine* CTextWrapper::floorLine(double y) const
{
    using Map = CTreeMap<double, TextLine*>;
    const Map::Node* best = nullptr;
    for (const Map::Node* n = lineMap.getRoot(); n;) {
        if (n->key <= y) {
            best = n;
            n = lineMap.rightOf(n);
        } else {
            n = lineMap.leftOf(n);
        }
    }
    return best ? best->value : nullptr;
}

TextLine* CTextWrapper::lineAtY(double y, bool anyText)
{
    ensureLayout();
    return findLine(y, anyText);
}

TextLine* CTextWrapper::findLine(double y, bool anyText) const
{
    if (lineMap.getCount() == 1)
        return lineMap.firstNode()->value;
    if (!(y >= 0.0) || lineMap.getCount() == 0)
        return nullptr;
    TextLine* line = floorLine(y);
    if (!line)
        line = lineMap.firstNode()->value;
    if (!(line->y <= y && y < line->y + line->height))
        return nullptr;
    if (!anyText && isRuleParagraph(line->paragraphIndex))
        return nullptr;
    return line;
}

bool CTextWrapper::isNothingAt(double, double y)
{
    TextLine* line = lineAtY(y, false);
    return !line || paragraphs[line->paragraphIndex]->isDisabled;
}

void CTextWrapper::trackPointer(double x, double y, bool isButtonL)
{
    TextLine* hit = lineAtY(y, false);
    if (x < 0.0 || x > wrapWidth)
        hit = nullptr;
    if (isParagraphHoverable) {
        int32_t hover = hit ? hit->paragraphIndex : -1;
        if (hover >= 0 && paragraphs[hover]->isDisabled)
            hover = -1;
        if (hover != hoverParagraph) {
            invalidateRect(rowRect(hoverParagraph));
            hoverParagraph = hover;
            invalidateRect(rowRect(hoverParagraph));
        }
    }
    if (isButtonL && !isSelectAllPending) {
        if (TextLine* line = lineAtY(y, false)) {
            invalidateSelection();
            int32_t index = 0;
            double placeX = 0.0;
            positionOnLine(*line, x, index, placeX);
            selectionEnd = TextPosition{line->y, index, placeX, 0.0};
            updateSelectionRects();
            invalidateSelection();
        }
    }
}

void CTextWrapper::pressAt(double x, double y, bool isDoubleClick)
{
    if (isNothingAt(x, y))
        return;
    if (!isReadOnly) {
        if (isDoubleClick) {
            selectAll(true);
        } else if (TextLine* line = lineAtY(y, false)) {
            int32_t index = 0;
            double placeX = 0.0;
            positionOnLine(*line, x, index, placeX);
            if (lineOf(cursor))
                invalidateRect(cursorRect(cursor));
            cursor = TextPosition{line->y, index, placeX, placeX};
            invalidateRect(cursorRect(cursor));
            collapseSelection(true);
        }
    }
    if (isSelectAllPending)
        selectAll(true);
}

void CTextWrapper::selectParagraphAt(double x, double y)
{
    if (!isNothingAt(x, y)) {
        TextLine* line = lineAtY(y, true);
        if (line && !isRuleParagraph(line->paragraphIndex))
            selectParagraph(line->paragraphIndex);
    }
    if (isSelectAllPending) {
        isSelectAllPending = false;
        selectAll(true);
    }
}

bool CTextWrapper::selectParagraph(int32_t index)
{
    auto disabled = [this](int32_t i) { return i >= 0 && i < paragraphs.getCount() && paragraphs[i]->isDisabled; };
    if (disabled(index))
        index = disabled(selectedParagraph) ? -1 : selectedParagraph;
    if (!isParagraphSelectable || index == selectedParagraph)
        return false;
    invalidateRect(rowRect(selectedParagraph));
    selectedParagraph = index;
    invalidateRect(rowRect(selectedParagraph));
    return true;
}

void CTextWrapper::selectAll(bool moveCursor)
{
    if (moveCursor) {
        if (TextLine* line = lineAtY(0.0, false)) {
            int32_t index = 0;
            double placeX = 0.0;
            positionOnLine(*line, 9999.0, index, placeX);
            if (!sameX(line->y, cursor.lineY) || index != cursor.index || !sameX(placeX, cursor.x)) {
                if (lineOf(cursor))
                    invalidateRect(cursorRect(cursor));
                cursor = TextPosition{line->y, index, placeX, placeX};
                invalidateRect(cursorRect(cursor));
                collapseSelection(true);
            }
        }
    }
    invalidateSelection();
    int32_t last = std::max(paragraphs.getCount() - 1, 0);
    int32_t end = paragraphs.getCount() > 0 ? paragraphs[last]->text.getLength() : 0;
    placeAtIndex(0, 0, selectionAnchor, false, false, false);
    placeAtIndex(last, end, selectionEnd, false, false, false);
    updateSelectionRects();
    invalidateSelection();
}

} // namespace tmb
