/*
 * Holds one text for the whole process and converts clipboard text between UTF-16 and UTF-8. Calls
 * to clipboardBackend() reach the installed backend or, when none is set, the in-process one,
 * whose mutex lets several threads share it. The base class answers a paste at once through
 * getText, so a backend without later answers need not override takeAnswer or forgetAsk. The
 * conversions replace broken input instead of failing.
 */
#include "Platform/Clipboard.h"

#include <atomic>
#include <limits>
#include <mutex>

namespace tmb {

namespace {

class InProcessClipboard final : public ClipboardBackend {
public:
    bool getText(std::u16string& out) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!hasText)
            return false;
        out = text;
        return true;
    }

    bool setText(const std::u16string& newText) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        text = newText;
        hasText = true;
        return true;
    }

    void clear() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        text.clear();
        hasText = false;
    }

private:
    std::mutex mutex;
    std::u16string text;
    // Tells an empty text from no text: after setText with an empty string, getText still returns
    // true.
    bool hasText = false;
};

InProcessClipboard& inProcessClipboard()
{
    // Never destroyed: usable during the process's static destruction.
    static InProcessClipboard* clipboard = new InProcessClipboard;
    return *clipboard;
}

std::atomic<ClipboardBackend*> installedBackend{nullptr};

} // namespace

ClipboardBackend::Ask ClipboardBackend::askText(std::u16string& out, PlatformWindow, uint32_t, ClipboardTicket& ticket,
                                                size_t maxUnits)
{
    // Zero is never a valid ticket, so it tells the asker that no later answer is due.
    ticket = 0;
    if (!getText(out))
        return Ask::None;
    cutClipboardText(out, maxUnits);
    return Ask::Text;
}

bool ClipboardBackend::takeAnswer(ClipboardTicket, std::u16string&)
{
    return false;
}

void ClipboardBackend::forgetAsk(ClipboardTicket) {}

ClipboardBackend& clipboardBackend()
{
    // Pairs with the release store in setClipboardBackend: a thread that sees the new pointer also
    // sees the backend's construction.
    ClipboardBackend* backend = installedBackend.load(std::memory_order_acquire);
    return backend ? *backend : inProcessClipboard();
}

void setClipboardBackend(ClipboardBackend* backend)
{
    installedBackend.store(backend, std::memory_order_release);
}

ClipboardBackend& inProcessClipboardBackend()
{
    return inProcessClipboard();
}

std::string clipboardTextToUtf8(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // The low half is consumed here by ++i. For d83d de00: 0x10000 + (0x3d << 10) + 0x200 =
        // U+1F600.
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < text.size() && text[i + 1] >= 0xdc00 && text[i + 1] < 0xe000)
            c = 0x10000 + ((c - 0xd800) << 10) + (char32_t)(text[++i] - 0xdc00);
        else if (c >= 0xd800 && c < 0xe000)
            c = 0xfffd; // a lone surrogate
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xc0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            // U+20AC, for example, becomes e2 82 ac.
            out += (char)(0xe0 | (c >> 12));
            out += (char)(0x80 | ((c >> 6) & 0x3f));
            out += (char)(0x80 | (c & 0x3f));
        } else {
            out += (char)(0xf0 | (c >> 18));
            out += (char)(0x80 | ((c >> 12) & 0x3f));
            out += (char)(0x80 | ((c >> 6) & 0x3f));
            out += (char)(0x80 | (c & 0x3f));
        }
    }
    return out;
}

void cutClipboardText(std::u16string& text, size_t maxUnits)
{
    if (text.size() <= maxUnits)
        return;
    // Not between the two halves of a surrogate pair.
    size_t end = maxUnits;
    // text[end] exists because the text is longer than maxUnits. Cutting "a" plus a pair to 2
    // units leaves just "a".
    if (end > 0 && text[end] >= 0xdc00 && text[end] < 0xe000 && text[end - 1] >= 0xd800 && text[end - 1] < 0xdc00)
        --end;
    text.resize(end);
}

// Saturates instead of wrapping, so kWholeText gives the largest size_t again.
size_t clipboardUtf8Bytes(size_t maxUnits)
{
    // A unit takes up to three bytes (a pair of units four).
    return maxUnits > std::numeric_limits<size_t>::max() / 3 ? std::numeric_limits<size_t>::max() : maxUnits * 3;
}

std::u16string clipboardTextFromUtf8(const std::string& utf8)
{
    std::u16string out;
    out.reserve(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    for (size_t i = 0; i < n;) {
        const unsigned char lead = p[i];
        // Counts the continuation bytes to follow. -1 marks a byte that cannot lead: a
        // continuation byte, c0 and c1 (overlong forms only), or f5 and above (past U+10FFFF).
        int32_t more = lead < 0x80 ? 0 : lead >= 0xc2 && lead < 0xe0 ? 1 : lead >= 0xe0 && lead < 0xf0 ? 2
                                     : lead >= 0xf0 && lead < 0xf5 ? 3 : -1;
        char32_t c = more == 0 ? lead : more == 1 ? lead & 0x1f : more == 2 ? lead & 0x0f : lead & 0x07;
        size_t j = i + 1;
        for (int32_t k = 0; k < more; ++k, ++j) {
            // The text ended or the next byte is no continuation; j stays on that byte, so it can
            // be read as a new lead.
            if (j >= n || (p[j] & 0xc0) != 0x80) {
                more = -1;
                break;
            }
            c = (c << 6) | (p[j] & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF are broken too.
        if (more < 0 || (more == 2 && (c < 0x800 || (c >= 0xd800 && c < 0xe000))) ||
            (more == 3 && (c < 0x10000 || c > 0x10ffff))) {
            out += u'\ufffd';
            // A sequence broken off midway is skipped as one: e2 82 41 gives one U+FFFD, then "A".
            // A complete but forbidden one advances a single byte, so ed a0 80 gives three U+FFFD.
            // Either way i moves on, which ends the loop.
            i = more < 0 && j > i + 1 ? j : i + 1;
            continue;
        }
        if (c >= 0x10000) {
            // U+1F600 leaves 0xf600 after the subtraction: its top ten bits give d83d, its low ten
            // de00.
            out += (char16_t)(0xd800 + ((c - 0x10000) >> 10));
            out += (char16_t)(0xdc00 + ((c - 0x10000) & 0x3ff));
        } else {
            out += (char16_t)c;
        }
        i = j;
    }
    return out;
}

} // namespace tmb
