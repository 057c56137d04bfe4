// libFuzzer target: arbitrary bytes read as the paragraphs of a text (with
// markup), layout settings and a sequence of keys, clicks and drags for the
// text wrapper's editing engine. Nothing may crash or read outside a
// paragraph; every line found by a hit test belongs to an existing paragraph
// and the cursor's index stays within its paragraph.

#include "Core/CString.h"
#include "Core/CSystem.h"
#include "Other/CFont.h"
#include "Other/CImage.h"
#include "UI/CTextWrapper.h"

#include "FuzzSupport.h"

#include <vector>

using namespace tmb;

using tmbfuzz::check;

namespace {

// A font whose every printable character is a 5 x 7 block with an advance
// of 6, built once.
CFont* blockFont()
{
    // Built once and destroyed at exit (a font kept on the heap would count
    // as a leak: the pool's large blocks are handed out past their start).
    static CFont font;
    static bool built = false;
    if (!built) {
        built = true;
        font.ascent = 10;
        font.descent = 3;
        font.topGap = 4;
        std::vector<uint8_t> pixels(5 * 7 * 4, 255);
        for (int32_t c = 32; c < 256; ++c) {
            auto* image = new CImage();
            auto* layer = new CImageLayer();
            tmbfuzz::drop(layer->encode(1.0, 0, pixels.data(), 5, 7, 32, 0, -7, 0, 0, 6.0, 1, false));
            image->layers.append(layer);
            font.setImage(c, image);
        }
    }
    return &font;
}

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint16_t word()
    {
        uint16_t lo = byte();
        return (uint16_t)(lo | (byte() << 8));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in{data, size};
    // The clipboard outlives a run: empty at the start of each, so that an
    // input does the same alone as after others.
    setClipboardText(CString());
    CTextWrapper w(nullptr);
    for (CFont*& f : w.fonts)
        f = blockFont();
    w.ascent = 10;
    w.descent = 3;
    w.xHeight = 6;
    uint8_t flags = in.byte();
    w.setWrapped(flags & 1);
    w.isPassword = (flags & 2) != 0;
    w.allowNoParagraphs = (flags & 4) != 0;
    w.setTopAligned((flags & 8) ? 1 : 0);
    w.setAlignment((flags >> 4) & 3);
    w.isParagraphHoverable = w.isParagraphSelectable = true;
    w.setWrapWidth(in.byte());
    w.setBoxHeight(in.byte());
    w.marginLeft = in.byte() % 16;
    w.marginRight = in.byte() % 16;
    w.maxParagraphLength = in.byte() % 40;
    w.setLineHeightModifier((int8_t)in.byte() % 8);
    w.setParagraphSpacing(in.byte() % 8);
    if (in.byte() & 1)
        w.setAcceptChars(CString("abc []/BIC12SUPR\n"));
    // Paragraphs: runs of bytes up to a zero byte, at most eight.
    int32_t paragraphs = in.byte() % 9;
    for (int32_t p = 0; p < paragraphs && in.more(); ++p) {
        CString text;
        std::vector<char> bytes;
        while (in.more()) {
            uint8_t b = in.byte();
            if (b == 0)
                break;
            bytes.push_back((char)b);
        }
        bytes.push_back(0);
        text = bytes.data();
        w.addParagraph(text);
    }
    w.placeAtIndex(0, 0, w.cursor, true, true, false);
    // Events: keys, presses, drags, selections and undo.
    while (in.more()) {
        uint8_t op = in.byte();
        double x = in.byte(), y = in.byte();
        bool finished = false;
        switch (op % 8) {
        case 0:
            w.onKey(in.word(), false, false, finished);
            break;
        case 1:
            w.onKey(kKeyFirst + in.byte() % 30, (op & 8) != 0, (op & 16) != 0, finished);
            break;
        case 2:
            w.pressAt(x, y, (op & 8) != 0);
            break;
        case 3:
            w.trackPointer(x, y, true);
            break;
        case 4:
            w.selectParagraphAt(x, y);
            break;
        case 5:
            w.onKey(in.word(), false, false, finished, true);
            break;
        case 6:
            setClipboardText(CString("x\r\n[BR]y\n"));
            w.onKey(kKeyPaste, true, false, finished);
            break;
        default:
            w.setWrapWidth(x);
            break;
        }
        w.ensureLayout();
        if (TextLine* line = w.lineAtY(y, true))
            check(line->paragraphIndex >= 0 && line->paragraphIndex < w.getParagraphCount());
        int32_t p = w.paragraphOf(w.cursor);
        if (p >= 0)
            check(w.cursor.index >= 0 && w.cursor.index <= w.getParagraph(p).text.getLength());
        // Select all, copy and paste double the text at every turn: past a
        // size nobody edits in a text field, a run would only measure the
        // doubling (each edit lays the whole text out again), so it ends.
        int64_t length = 0;
        for (int32_t q = 0; q < w.getParagraphCount(); ++q)
            length += w.getParagraph(q).text.getLength();
        if (w.getParagraphCount() > 2000 || length > 100000)
            break;
    }
    return 0;
}
