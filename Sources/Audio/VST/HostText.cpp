#include "Audio/VST/HostText.h"

#include "Core/CStringUtf8.h"

#include <cstring>

namespace tmb {

int32_t hostTextFit(const char* text, int32_t maxBytes)
{
    const int32_t size = (int32_t)strnlen(text, (size_t)maxBytes + 1);
    if (size <= maxBytes)
        return size;
    // The decoder sees the byte after the room too, so a sequence that goes
    // on past it is told from one that is ill-formed within it.
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    int32_t fit = 0;
    while (fit < maxBytes) {
        uint32_t value = 0;
        const int32_t taken = decodeUtf8Sequence(bytes + fit, size - fit, value);
        if (fit + taken > maxBytes)
            break;
        fit += taken;
    }
    return fit;
}

int32_t hostTextTake(const char* text, int32_t maxBytes)
{
    const int32_t size = hostTextFit(text, maxBytes);
    // A text the room cut goes on after it: its last sequence was decoded
    // with the byte that follows, and is whole or ill-formed.
    if (text[size] != 0)
        return size;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    int32_t last = 0;
    uint32_t value = 0;
    for (int32_t pos = 0; pos < size; pos += last) {
        last = decodeUtf8Sequence(bytes + pos, size - pos, value);
        // The decoder stops an ill-formed sequence before the byte that does
        // not continue it: one that reaches the end and begins with a lead
        // byte was cut there.
        if (pos + last == size && value == kUtf8IllFormed && bytes[pos] >= 0xC2 && bytes[pos] <= 0xF4)
            return pos;
    }
    return size;
}

void writeHostText(char* dst, const CString& text, int32_t maxBytes)
{
    static constexpr uint8_t kReplacement[3] = {0xEF, 0xBF, 0xBD};
    int32_t used = 0;
    for (int32_t i = 0; i < text.getLength() && text.charAt(i) != 0;) {
        uint8_t sequence[4];
        int32_t count = encodeUtf8Char(text, i, sequence);
        const uint8_t* from = sequence;
        if (count == 1 && sequence[0] >= 0x80) {
            // A byte kept from an ill-formed stored name, alone no UTF-8.
            from = kReplacement;
            count = 3;
        }
        if (used + count > maxBytes)
            break;
        std::memcpy(dst + used, from, (size_t)count);
        used += count;
    }
    std::memset(dst + used, 0, (size_t)(maxBytes - used) + 1);
}

} // namespace tmb
