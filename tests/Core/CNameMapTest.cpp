/*
 * Checks an ordered map from strings to values that is kept as a red-black tree. Keys are compared
 * by the values of their units up to the first zero, whatever their width, so 8-bit and UTF-16
 * forms of a name meet in one node. The tests look at the order of a walk, at the tree's
 * invariants, and at copies that must share nothing with their source. A random run compares the
 * map with a std::set.
 */
#include "Core/CNameMap.h"

#include "MapTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

using namespace tmb;
using namespace tmbtest;
using maptest::isRedBlack;

namespace {

// The walk ends when the iterator's node is null. Converting to UTF-8 lets keys of both widths be
// compared as plain strings.
std::vector<std::string> keysOf(const CNameMap<int32_t>& map)
{
    std::vector<std::string> keys;
    for (auto it = map.begin(); it.node; it.next())
        keys.push_back(it.node->key.toUtf8());
    return keys;
}

} // namespace

TEST(CNameMap, KeyOrderAcrossWidths)
{
    CNameMap<int32_t> map;
    for (const char* k : {"b", "ab", "a", "B", ""})
        map.findOrInsert(CString(k));
    map.findOrInsert(stringOf({127}, false));
    map.findOrInsert(stringOf({128}, true));
    map.findOrInsert(stringOf({0x100}, true));
    EXPECT_TRUE(isRedBlack(map));
    // Order goes by unit value, not length: "B" (66) precedes "a" (97), and "ab" precedes "b".
    std::vector<std::string> expected{"", "B", "a", "ab", "b", "\x7f", "\u0080", "\u0100"};
    EXPECT_EQ(keysOf(map), expected);

    // 8-bit 233 and UTF-16 233 are one key; the stored key keeps its width.
    auto* narrow = map.findOrInsert(stringOf({'x', 233}, false));
    EXPECT_EQ(map.findOrInsert(stringOf({'x', 233}, true)), narrow);
    EXPECT_EQ(map.find(stringOf({'x', 233}, true)), narrow);
    EXPECT_FALSE(narrow->key.isWide());
    // Eight keys from above plus one for both forms of the last name.
    EXPECT_EQ(map.getCount(), 9);

    // A key ends at its first zero unit.
    CString withNul = stringOf({'a', 'b', 0, 'c'}, false);
    EXPECT_EQ(map.find(withNul), map.find(CString("ab")));
}

TEST(CNameMap, IsValidKeyRefusesEmbeddedNul)
{
    EXPECT_TRUE(CNameMap<int32_t>::isValidKey(CString("name")));
    EXPECT_TRUE(CNameMap<int32_t>::isValidKey(CString("")));
    // The map would stop at the zero and take this key for "a", so such names must be refused
    // beforehand. A lone zero would likewise match the empty key, which is itself valid.
    EXPECT_FALSE(CNameMap<int32_t>::isValidKey(stringOf({'a', 0, 'b'}, false)));
    EXPECT_FALSE(CNameMap<int32_t>::isValidKey(stringOf({'a', 0}, true)));
    EXPECT_FALSE(CNameMap<int32_t>::isValidKey(stringOf({0}, false)));
}

TEST(CNameMap, NewValueIsEmptyAndKeyIsACopy)
{
    CNameMap<CString> map;
    CString key("key");
    auto* node = map.findOrInsert(key);
    EXPECT_TRUE(node->value.isEmpty());
    key = "changed";
    EXPECT_EQ(node->key.toUtf8(), "key");
    node->value = "v";
    EXPECT_EQ(map.find(CString("key"))->value.toUtf8(), "v");
}

TEST(CNameMap, AssignCopiesWidthsShapeAndIsIndependent)
{
    CNameMap<CString> source;
    for (int i = 0; i < 40; ++i) {
        // 7919 and 1000 share no factor, so the 40 keys are distinct and arrive unsorted: 0, 919,
        // 838 and so on.
        CString k = CString::fromInt(i * 7919 % 1000);
        if (i % 3 == 0)
            k.makeWide();
        source.findOrInsert(k)->value = k;
    }
    CNameMap<CString> copy;
    // An entry already in the target must disappear, since assign replaces the contents and does
    // not merge.
    copy.findOrInsert(CString("stale"));
    copy.assign(source);
    EXPECT_EQ(maptest::shapeOf(copy), maptest::shapeOf(source));
    EXPECT_TRUE(isRedBlack(copy));
    auto* s = source.firstNode();
    // Both maps are walked in step; the source must run out at the same moment as the copy.
    for (auto* c = copy.firstNode(); c; c = copy.next(c), s = source.next(s)) {
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(c->key.isWide(), s->key.isWide());
        EXPECT_EQ(c->key, s->key);
        EXPECT_EQ(c->value.isWide(), s->value.isWide());
    }
    EXPECT_EQ(s, nullptr);

    copy.firstNode()->value = "changed";
    copy.erase(copy.lastNode());
    EXPECT_NE(source.firstNode()->value.toUtf8(), "changed");
    EXPECT_EQ(source.getCount(), 40);
    EXPECT_EQ(copy.getCount(), 39);
}

// Random names against a model of their order.
TEST(CNameMap, RandomNamesKeepOrderAndInvariants)
{
    // The fixed seed repeats the same steps on every run.
    std::mt19937 rng(77);
    CNameMap<int32_t> map;
    std::set<std::string> model;
    for (int step = 0; step < 3000; ++step) {
        std::string name;
        // Lengths 0 to 3 over three letters give only 1 + 3 + 9 + 27 = 40 names, so repeated
        // inserts and successful erases are frequent.
        int len = (int)(rng() % 4);
        for (int i = 0; i < len; ++i)
            name += (char)('a' + rng() % 3);
        CString key(name.c_str());
        // The model ignores width, so a wide and a narrow form must count as one name.
        if (rng() % 2)
            key.makeWide();
        if (rng() % 3) {
            map.findOrInsert(key);
            model.insert(name);
        } else if (auto* n = map.find(key)) {
            // The model erases only what the map found, so a key the map had lost would remain in
            // the model and show up in the final comparison.
            map.erase(n);
            model.erase(name);
        }
        if (step % 101 == 0) {
            ASSERT_TRUE(isRedBlack(map));
        }
    }
    ASSERT_TRUE(isRedBlack(map));
    EXPECT_EQ(keysOf(map), std::vector<std::string>(model.begin(), model.end()));
}
