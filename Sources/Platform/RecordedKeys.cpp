// The meaning of recorded keys: keyboard-mapping requests and key events in
// the order the server handled them.

#include "Platform/RecordedKeys.h"

#include <xkbcommon/xkbcommon.h>

#include <cstring>

namespace tmb {

namespace {

constexpr uint8_t kChangeKeyboardMapping = 100; // the core request's opcode
constexpr uint8_t kKeyPress = 2, kKeyRelease = 3, kFocusOut = 10, kDestroyNotify = 17, kUnmapNotify = 18;
constexpr uint8_t kNotifyInferior = 2; // a focus event's detail: the focus went into a window inside

uint16_t read16(const uint8_t* p, bool swapped)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return swapped ? (uint16_t)((v >> 8) | (v << 8)) : v;
}

uint32_t read32(const uint8_t* p, bool swapped)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return swapped ? __builtin_bswap32(v) : v;
}

// A legacy keysym's lower and upper case as the server pairs them: only the
// keysyms of Latin-1 to -4, Cyrillic and Greek have a pair there (Unicode
// keysyms have none).
bool casePair(uint32_t keySym, uint32_t& lower, uint32_t& upper)
{
    const uint32_t page = keySym >> 8;
    if (keySym > 0xffff || !(page <= 3 || page == 6 || page == 7))
        return false;
    lower = xkb_keysym_to_lower(keySym);
    upper = xkb_keysym_to_upper(keySym);
    return lower != upper && lower >> 8 == page && upper >> 8 == page;
}

} // namespace

bool RecordedKeys::mappingRequested(const uint8_t* request, size_t size, bool swapped)
{
    if (endReached || size < 8 || request[0] != kChangeKeyboardMapping)
        return false;
    // A request sent through BIG-REQUESTS carries its length in a word of
    // its own after the first four bytes, the other fields after it.
    const size_t extra = read16(request + 2, swapped) == 0 ? 4 : 0;
    if (size < 8 + extra)
        return false;
    const uint32_t count = request[1], first = request[4 + extra], perKeycode = request[5 + extra];
    const size_t head = 8 + extra;
    const size_t keySyms = (size_t)count * perKeycode;
    if (perKeycode == 0 || first + count > 256 || size < head + 4 * keySyms)
        return false;
    for (uint32_t k = 0; k < count; ++k) {
        std::vector<uint32_t>& binding = bindings[(uint8_t)(first + k)];
        binding.assign(perKeycode, 0);
        for (uint32_t s = 0; s < perKeycode; ++s)
            binding[s] = read32(request + head + 4 * ((size_t)k * perKeycode + s), swapped);
    }
    return true;
}

bool RecordedKeys::keymapReplaced()
{
    if (endReached)
        return false;
    bindings.clear();
    return true;
}

void RecordedKeys::eventDelivered(const uint8_t* event, size_t size, bool swapped)
{
    if (endReached || size < 32)
        return;
    const uint8_t type = event[0] & 0x7f;
    if ((type == kFocusOut && event[1] != kNotifyInferior) || type == kUnmapNotify || type == kDestroyNotify) {
        endReached = true;
        return;
    }
    if (type != kKeyPress && type != kKeyRelease)
        return;
    Record record;
    record.key.type = event[0];
    record.key.keycode = event[1];
    record.key.sequence = read16(event + 2, swapped);
    record.key.time = read32(event + 4, swapped);
    record.key.window = read32(event + 12, swapped);
    record.key.state = read16(event + 28, swapped);
    const auto binding = bindings.find(record.key.keycode);
    if (binding != bindings.end()) {
        record.bound = true;
        record.keySyms = binding->second;
    }
    if (waiting.size() >= kMaxWaiting)
        waiting.pop_front();
    waiting.push_back(std::move(record));
}

RecordedKeys::Meaning RecordedKeys::take(const DeliveredKeyEvent& key, std::vector<uint32_t>& keySyms)
{
    // Both streams hold the keys in the order the server delivered them:
    // the records before the key's own are of keys read without a look.
    for (size_t i = 0; i < waiting.size(); ++i) {
        if (!(waiting[i].key == key))
            continue;
        Record record = std::move(waiting[i]);
        waiting.erase(waiting.begin(), waiting.begin() + (std::ptrdiff_t)i + 1);
        keySyms = std::move(record.keySyms);
        return record.bound ? Meaning::Bound : Meaning::Layout;
    }
    return Meaning::NotRecorded;
}

void RecordedKeys::clear()
{
    bindings.clear();
    waiting.clear();
    endReached = false;
}

uint32_t keySymOfCoreBinding(const std::vector<uint32_t>& keySyms, uint32_t state)
{
    auto at = [&](size_t i) { return i < keySyms.size() ? keySyms[i] : 0u; };
    const bool shift = (state & 1) != 0, lock = (state & 2) != 0;
    size_t group = ((state >> 13) & 3) == 1 && (at(2) || at(3)) ? 2 : 0;
    uint32_t first = at(group), second = at(group + 1);
    uint32_t lower = 0, upper = 0;
    if (!second) {
        if (!casePair(first, lower, upper))
            return first;
        first = lower;
        second = upper;
    } else if (!(casePair(first, lower, upper) && first == lower && second == upper)) {
        return shift ? second : first;
    }
    return shift != lock ? second : first;
}

} // namespace tmb
