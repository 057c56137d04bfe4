// The meaning of recorded keys: the display's record holds the other
// clients' keyboard-mapping requests and the keys delivered to us in the
// server's order, as the protocol gives them (a ChangeKeyboardMapping
// request: opcode 100, keycode count, length, first keycode, keysyms per
// keycode, two unused bytes, the keysyms; a key event: type, keycode,
// sequence, time, root, event window, child, four positions, state; the
// events that end the record: FocusOut 10, its detail in the second byte
// (2 NotifyInferior), DestroyNotify 17, UnmapNotify 18). A
// key's record carries the binding its keycode had when it was delivered,
// whenever the connection reads it; and the keysym of a key bound through
// the core protocol follows the server's rule for core bindings (seen on
// Xvfb: a lone "Eacute" gives "eacute" without Shift, a lone Unicode
// keysym gives itself).

#include "Platform/RecordedKeys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace tmb;

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, size_t at, uint16_t v, bool swapped)
{
    if (swapped)
        v = (uint16_t)((v >> 8) | (v << 8));
    std::memcpy(&b[at], &v, 2);
}

void put32(Bytes& b, size_t at, uint32_t v, bool swapped)
{
    if (swapped)
        v = __builtin_bswap32(v);
    std::memcpy(&b[at], &v, 4);
}

// A ChangeKeyboardMapping request binding `perKeycode` keysyms to each of
// the keycodes from `first` on; `big` sends it as BIG-REQUESTS does (length
// 0, then the length in a word of its own).
Bytes bindRequest(uint8_t first, const std::vector<std::vector<uint32_t>>& keys, bool swapped = false, bool big = false)
{
    const size_t per = keys.empty() ? 0 : keys[0].size();
    const size_t head = big ? 12 : 8;
    Bytes b(head + 4 * keys.size() * per, 0);
    b[0] = 100;
    b[1] = (uint8_t)keys.size();
    put16(b, 2, big ? 0 : (uint16_t)(b.size() / 4), swapped);
    if (big)
        put32(b, 4, (uint32_t)(b.size() / 4), swapped);
    b[big ? 8 : 4] = first;
    b[big ? 9 : 5] = (uint8_t)per;
    for (size_t k = 0; k < keys.size(); ++k)
        for (size_t s = 0; s < per; ++s)
            put32(b, head + 4 * (k * per + s), keys[k][s], swapped);
    return b;
}

DeliveredKeyEvent key(uint8_t type, uint8_t keycode, uint16_t sequence, uint32_t time)
{
    return DeliveredKeyEvent{type, keycode, sequence, time, 0x400007, 0};
}

// The key event's 32 bytes as the server delivers it.
Bytes eventBytes(const DeliveredKeyEvent& k, bool swapped = false)
{
    Bytes b(32, 0);
    b[0] = k.type;
    b[1] = k.keycode;
    put16(b, 2, k.sequence, swapped);
    put32(b, 4, k.time, swapped);
    put32(b, 8, 0x2a5, swapped); // the root
    put32(b, 12, k.window, swapped);
    put16(b, 28, k.state, swapped);
    b[30] = 1;
    return b;
}

constexpr uint8_t kPress = 2, kRelease = 3, kSpare = 8, kLetterA = 38;
constexpr uint32_t kLambda = 0x10003bb, kEpsilonCapital = 0x1000395;

// A tool types "λλ" on the spare keycode (bind, press, clear, release, for
// each letter) and goes on with another binding before the connection
// reads a key: each press is read with the binding it had.
TEST(RecordedKeys, EachKeyIsReadWithTheBindingItHadWhenItWasDelivered)
{
    RecordedKeys recorded;
    std::vector<DeliveredKeyEvent> keys;
    for (uint16_t n = 0; n < 2; ++n) {
        Bytes bind = bindRequest(kSpare, {{kLambda}}), clear = bindRequest(kSpare, {{0}});
        recorded.mappingRequested(bind.data(), bind.size(), false);
        keys.push_back(key(kPress, kSpare, 12, 1000 + 4 * n));
        recorded.eventDelivered(eventBytes(keys.back()).data(), 32, false);
        recorded.mappingRequested(clear.data(), clear.size(), false);
        keys.push_back(key(kRelease, kSpare, 12, 1002 + 4 * n));
        recorded.eventDelivered(eventBytes(keys.back()).data(), 32, false);
    }
    Bytes next = bindRequest(kSpare, {{kEpsilonCapital}});
    recorded.mappingRequested(next.data(), next.size(), false);
    // A key of the layout, its keycode never bound.
    keys.push_back(key(kPress, kLetterA, 12, 1020));
    recorded.eventDelivered(eventBytes(keys.back()).data(), 32, false);

    std::vector<uint32_t> keySyms;
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_EQ(recorded.take(keys[i], keySyms), RecordedKeys::Meaning::Bound) << "key " << i;
        EXPECT_EQ(keySyms, std::vector<uint32_t>{i % 2 == 0 ? kLambda : 0u}) << "key " << i;
    }
    EXPECT_EQ(recorded.take(keys[4], keySyms), RecordedKeys::Meaning::Layout);
    // Taken once: a key is not read twice.
    EXPECT_EQ(recorded.take(keys[4], keySyms), RecordedKeys::Meaning::NotRecorded);
}

// Keys our connection read without a look (or before the record began)
// leave their records behind: the records before a key's own are dropped,
// and a key without a record is NotRecorded, its record possibly to come.
TEST(RecordedKeys, RecordsOfKeysReadBeforeAreDroppedAndAMissingRecordIsTold)
{
    RecordedKeys recorded;
    const DeliveredKeyEvent first = key(kPress, kLetterA, 3, 500), second = key(kRelease, kLetterA, 3, 510),
                            third = key(kPress, kLetterA, 4, 520);
    std::vector<uint32_t> keySyms;
    EXPECT_EQ(recorded.take(first, keySyms), RecordedKeys::Meaning::NotRecorded);
    for (const DeliveredKeyEvent& k : {first, second, third})
        recorded.eventDelivered(eventBytes(k).data(), 32, false);
    EXPECT_EQ(recorded.take(second, keySyms), RecordedKeys::Meaning::Layout);
    EXPECT_EQ(recorded.take(first, keySyms), RecordedKeys::Meaning::NotRecorded);
    // A key that differs in any field of the event is another key.
    DeliveredKeyEvent other = third;
    other.window = 0x400009;
    EXPECT_EQ(recorded.take(other, keySyms), RecordedKeys::Meaning::NotRecorded);
    other = third;
    other.type |= 0x80; // the same key sent by a client
    EXPECT_EQ(recorded.take(other, keySyms), RecordedKeys::Meaning::NotRecorded);
    EXPECT_EQ(recorded.take(third, keySyms), RecordedKeys::Meaning::Layout);
}

// A keymap loaded by another client (setxkbmap) replaces every binding made
// before it; a binding made after holds.
TEST(RecordedKeys, ANewKeymapEndsTheBindingsBeforeIt)
{
    RecordedKeys recorded;
    Bytes bind = bindRequest(kSpare, {{kLambda}, {kEpsilonCapital}});
    recorded.mappingRequested(bind.data(), bind.size(), false);
    recorded.keymapReplaced();
    Bytes again = bindRequest(kSpare + 1, {{kLambda}});
    recorded.mappingRequested(again.data(), again.size(), false);
    const DeliveredKeyEvent a = key(kPress, kSpare, 9, 1), b = key(kPress, kSpare + 1, 9, 2);
    recorded.eventDelivered(eventBytes(a).data(), 32, false);
    recorded.eventDelivered(eventBytes(b).data(), 32, false);
    std::vector<uint32_t> keySyms;
    EXPECT_EQ(recorded.take(a, keySyms), RecordedKeys::Meaning::Layout);
    EXPECT_EQ(recorded.take(b, keySyms), RecordedKeys::Meaning::Bound);
    EXPECT_EQ(keySyms, std::vector<uint32_t>{kLambda});
}

// The record ends at the first event of ours after which the keyboard
// focus may be elsewhere: a focus-out (but one into a window inside the
// window that loses it), a window unmapped or destroyed. A key recorded
// before it keeps the binding it had; a binding or a keymap loaded after it
// (a tool typing into another program once the focus left) is never taken
// in, nor a key. Once cleared, a new record begins whole.
TEST(RecordedKeys, TheRecordEndsAtTheFirstEventAfterWhichTheFocusMayBeElsewhere)
{
    struct Case {
        const char* what;
        uint8_t type, detail; // the event's first two bytes
        bool ends;
    };
    const Case cases[] = {
        {"a focus-out to another program's window", 10, 3, true},
        {"a focus-out to the window's parent", 10, 0, true},
        {"a focus-out to the pointer's window", 10, 5, true},
        {"a focus-out into a window inside", 10, 2, false},
        {"a focus-in", 9, 3, false},
        {"an unmap", 18, 0, true},
        {"a destroy", 17, 0, true},
        {"an exposure", 12, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordedKeys recorded;
        const Bytes bind = bindRequest(kSpare, {{kLambda}}), next = bindRequest(kSpare, {{kEpsilonCapital}});
        const DeliveredKeyEvent before = key(kPress, kSpare, 5, 100), after = key(kPress, kSpare, 6, 200);
        recorded.mappingRequested(bind.data(), bind.size(), false);
        recorded.eventDelivered(eventBytes(before).data(), 32, false);
        Bytes event(32, 0);
        event[0] = c.type;
        event[1] = c.detail;
        recorded.eventDelivered(event.data(), 32, false);
        EXPECT_EQ(recorded.keymapReplaced(), !c.ends) << "a keymap loaded after it taken in";
        EXPECT_EQ(recorded.mappingRequested(next.data(), next.size(), false), !c.ends)
            << "a binding made after it taken in";
        recorded.eventDelivered(eventBytes(after).data(), 32, false);
        EXPECT_EQ(recorded.ended(), c.ends);
        std::vector<uint32_t> keySyms;
        ASSERT_EQ(recorded.take(before, keySyms), RecordedKeys::Meaning::Bound);
        EXPECT_EQ(keySyms, std::vector<uint32_t>{kLambda});
        keySyms.clear();
        EXPECT_EQ(recorded.take(after, keySyms),
                  c.ends ? RecordedKeys::Meaning::NotRecorded : RecordedKeys::Meaning::Bound);
        EXPECT_EQ(keySyms, c.ends ? std::vector<uint32_t>{} : std::vector<uint32_t>{kEpsilonCapital});

        recorded.clear();
        EXPECT_FALSE(recorded.ended());
        recorded.mappingRequested(next.data(), next.size(), false);
        recorded.eventDelivered(eventBytes(after).data(), 32, false);
        EXPECT_EQ(recorded.take(after, keySyms), RecordedKeys::Meaning::Bound);
    }
}

// Requests of a client of the other byte order and requests sent through
// BIG-REQUESTS read the same; a request that does not read whole is no
// binding.
TEST(RecordedKeys, RequestsInEitherByteOrderAndFormReadTheSameAndBrokenOnesAreIgnored)
{
    const std::vector<std::vector<uint32_t>> keys = {{0x6c6, 0x6e6}, {kLambda, 0}};
    for (bool swapped : {false, true})
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::string(swapped ? "swapped" : "ours") + (big ? ", big" : ""));
            RecordedKeys recorded;
            Bytes request = bindRequest(kSpare, keys, swapped, big);
            EXPECT_TRUE(recorded.mappingRequested(request.data(), request.size(), swapped));
            const DeliveredKeyEvent k = key(kPress, kSpare + 1, 1, 7);
            recorded.eventDelivered(eventBytes(k).data(), 32, false);
            std::vector<uint32_t> keySyms;
            ASSERT_EQ(recorded.take(k, keySyms), RecordedKeys::Meaning::Bound);
            EXPECT_EQ(keySyms, keys[1]);
        }
    RecordedKeys recorded;
    Bytes cut = bindRequest(kSpare, keys);
    cut.resize(cut.size() - 4);
    EXPECT_FALSE(recorded.mappingRequested(cut.data(), cut.size(), false));
    Bytes past = bindRequest(250, {{kLambda}, {kLambda}, {kLambda}, {kLambda}, {kLambda}, {kLambda}, {kLambda}});
    EXPECT_FALSE(recorded.mappingRequested(past.data(), past.size(), false));
    const DeliveredKeyEvent k = key(kPress, kSpare, 1, 7), last = key(kPress, 255, 1, 8);
    recorded.eventDelivered(eventBytes(k).data(), 32, false);
    recorded.eventDelivered(eventBytes(last).data(), 32, false);
    std::vector<uint32_t> keySyms;
    EXPECT_EQ(recorded.take(k, keySyms), RecordedKeys::Meaning::Layout);
    EXPECT_EQ(recorded.take(last, keySyms), RecordedKeys::Meaning::Layout);
}

struct BindingCase {
    const char* what;
    std::vector<uint32_t> keySyms;
    uint32_t state;
    uint32_t keySym;
};

constexpr uint32_t kShift = 1, kLock = 2, kGroup2 = 1 << 13;

TEST(RecordedKeys, ACoreBindingGivesTheKeysymTheServerMakesOfIt)
{
    const BindingCase cases[] = {
        {"a Unicode keysym alone is one level", {kEpsilonCapital}, 0, kEpsilonCapital},
        {"... also with Shift", {kEpsilonCapital}, kShift, kEpsilonCapital},
        {"a lone legacy capital pairs with its lower case", {0xc9}, 0, 0xe9},
        {"... whose upper case Shift gives", {0xc9}, kShift, 0xc9},
        {"... and Lock", {0xc9}, kLock, 0xc9},
        {"... and both the lower", {0xc9}, kShift | kLock, 0xe9},
        {"Cyrillic pairs", {0x6e6}, 0, 0x6c6},
        {"Greek pairs", {0x7c1, 0}, 0, 0x7e1},
        {"a sign without case is one level", {0xa9}, kShift, 0xa9},
        {"two keysyms are two levels", {'a', '@'}, kShift, '@'},
        {"... Lock leaves the first", {'a', '@'}, kLock, 'a'},
        {"a case pair given whole answers to Lock", {'a', 'A'}, kLock, 'A'},
        {"the second group", {'a', 'A', 0x6c6, 0x6e6}, kGroup2, 0x6c6},
        {"... with Shift", {'a', 'A', 0x6c6, 0x6e6}, kGroup2 | kShift, 0x6e6},
        {"a group without keysyms takes the first", {'a', 'A'}, kGroup2, 'a'},
        {"no keysyms", {0, 0}, 0, 0},
        {"an empty list", {}, kShift, 0},
    };
    for (const BindingCase& c : cases)
        EXPECT_EQ(keySymOfCoreBinding(c.keySyms, c.state), c.keySym) << c.what;
}

} // namespace
