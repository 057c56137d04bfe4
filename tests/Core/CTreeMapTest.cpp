/*
 * Exercises the red-black tree behind CTreeMap and CTreeSet: lookup, insertion, erasing, copying,
 * stepping and key order. A map object serves as its own nil node, so an empty root and missing
 * children point back at the map, while find and the iterators report absence as null. Fixed key
 * sequences are compared with exact tree texts from shapeOf, and isRedBlack checks the invariants
 * after changes. The last test mixes inserts and erases at random and compares node addresses with
 * a std::map.
 */
#include "Core/CTreeMap.h"

#include "MapTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

using namespace tmb;
using maptest::isRedBlack;
using maptest::shapeOf;

namespace {

using IntMap = CTreeMap<int32_t, int32_t>;

// A value that counts its live instances, to see that every node's value is
// destroyed exactly once.
struct Counted {
    // Shared by all instances, so a test must reset it before counting.
    static int live;
    int32_t v = 0;
    Counted() { ++live; }
    // Copies count as well, because assign creates new values from existing ones; without this the
    // destructor would drive live below the true number.
    Counted(const Counted& o) : v(o.v) { ++live; }
    ~Counted() { --live; }
};
int Counted::live = 0;

// The loop ends when stepping past the largest key leaves the iterator with a null node, so an
// empty map gives an empty vector.
std::vector<int32_t> keysForward(const IntMap& map)
{
    std::vector<int32_t> keys;
    for (auto it = map.begin(); it.node; it.next())
        keys.push_back(it.node->key);
    return keys;
}

std::vector<int32_t> keysBackward(const IntMap& map)
{
    std::vector<int32_t> keys;
    for (auto it = map.last(); it.node; it.prev())
        keys.push_back(it.node->key);
    return keys;
}

// Both ends are included. The value is ten times the key, so a node can be recognised by its value
// after the tree is relinked: key 5 carries 50.
void insertRange(IntMap& map, int from, int to)
{
    for (int k = from; k <= to; ++k)
        map.findOrInsert(k)->value = k * 10;
}

} // namespace

TEST(CTreeMap, EmptyMapIsItsOwnNil)
{
    IntMap map;
    EXPECT_EQ(map.root, map.nil());
    // Since nil's children are nil again, a descent that reaches the map object stays there
    // instead of following a null pointer.
    EXPECT_EQ(map.nil()->left, map.nil());
    EXPECT_EQ(map.nil()->right, map.nil());
    EXPECT_EQ(map.nil()->parent, nullptr);
    EXPECT_EQ(map.getCount(), 0);
    EXPECT_EQ(map.find(1), nullptr);
    EXPECT_EQ(map.begin().node, nullptr);
    EXPECT_EQ(map.last().node, nullptr);
    // Both ways of emptying a map must accept one that has no nodes and leave root at nil.
    map.clear();
    map.destroyTree();
    EXPECT_EQ(map.root, map.nil());
    EXPECT_TRUE(isRedBlack(map));
}

TEST(CTreeMap, AscendingInsertShapeAndIteration)
{
    IntMap map;
    insertRange(map, 1, 10);
    // The exact text pins the rotations and recolouring, not just a valid tree: ascending keys
    // keep growing the right side, and the root has moved from 1 to 4 by the tenth insert.
    EXPECT_EQ(shapeOf(map), "4B(2B(1B,3B),6B(5B,8R(7B,9B(-,10R))))");
    EXPECT_TRUE(isRedBlack(map));
    EXPECT_EQ(map.getCount(), 10);
    EXPECT_EQ(keysForward(map), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(keysBackward(map), (std::vector<int32_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
    // Every missing child is the map object.
    EXPECT_EQ(map.find(10)->left, map.nil());
    EXPECT_EQ(map.find(10)->right, map.nil());
}

TEST(CTreeMap, EraseRelinksSuccessorNodeObject)
{
    IntMap map;
    insertRange(map, 1, 10);
    // Key 5 is the leftmost node in the right subtree of 4, hence its successor. The pointer is
    // taken before the erase to show that the same node object becomes the root.
    IntMap::Node* five = map.find(5);
    map.erase(map.find(4));
    EXPECT_EQ(map.getRoot(), five);
    EXPECT_EQ(five->value, 50); // relinked, not copied
    // Taking 5 out from under 6 leaves that side one black node short. Its red sibling 8 rotates
    // up and turns black, then 6 becomes black and 7 red, which evens the heights.
    EXPECT_EQ(shapeOf(map), "5B(2B(1B,3B),8B(6B(-,7R),9B(-,10R)))");
    EXPECT_TRUE(isRedBlack(map));

    // Removing the black leaf 1 reddens 3, but the subtree of 2 is still one black short. Its
    // sibling 8 has two black children, so 8 turns red and the repair ends at the root.
    map.erase(map.find(1));
    EXPECT_EQ(shapeOf(map), "5B(2B(-,3R),8R(6B(-,7R),9B(-,10R)))");
    EXPECT_TRUE(isRedBlack(map));
    EXPECT_EQ(map.getCount(), 8);
}

TEST(CTreeMap, EraseOnlyNode)
{
    IntMap map;
    map.findOrInsert(7);
    map.erase(map.find(7));
    EXPECT_EQ(map.root, map.nil());
    EXPECT_EQ(map.getCount(), 0);
    EXPECT_EQ(map.begin().node, nullptr);
    // Also confirms that nil still has its own links and black colour after serving as the
    // neighbour of the erased node.
    EXPECT_TRUE(isRedBlack(map));
    // The map works on afterwards.
    map.findOrInsert(3);
    EXPECT_TRUE(isRedBlack(map));
    EXPECT_EQ(map.getCount(), 1);
}

TEST(CTreeMap, FindOrInsertReturnsPresentNode)
{
    IntMap map;
    IntMap::Node* a = map.findOrInsert(5);
    a->value = 42;
    EXPECT_EQ(map.findOrInsert(5), a);
    // Finding a present key must not construct the value again, or 42 would be lost.
    EXPECT_EQ(a->value, 42);
    EXPECT_EQ(map.getCount(), 1);
}

TEST(CTreeMap, KeyOrderOfEachKeyType)
{
    CTreeSet<int32_t> ints;
    // The extremes matter: an order computed by subtraction would overflow on pairs such as min
    // and 1.
    for (int32_t k : {0, -1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 1})
        ints.findOrInsert(k);
    std::vector<int32_t> ik;
    for (auto& n : ints)
        ik.push_back(n.key);
    EXPECT_EQ(ik, (std::vector<int32_t>{std::numeric_limits<int32_t>::min(), -1, 0, 1,
                                        std::numeric_limits<int32_t>::max()}));

    CTreeSet<int64_t> longs;
    // These keys differ above bit 31, so comparing just the low 32 bits would make 1 << 40 equal
    // to 0.
    for (int64_t k : {int64_t(1) << 40, int64_t(-1), int64_t(0), -(int64_t(1) << 40)})
        longs.findOrInsert(k);
    std::vector<int64_t> lk;
    for (auto& n : longs)
        lk.push_back(n.key);
    EXPECT_EQ(lk, (std::vector<int64_t>{-(int64_t(1) << 40), -1, 0, int64_t(1) << 40}));

    // References by address as unsigned numbers: the high half sorts last.
    void* low = reinterpret_cast<void*>(uintptr_t(0x1000));
    // The highest 4096-byte boundary of the address space. Read as a signed number it would be
    // -4096 and sort before 0x1000.
    void* high = reinterpret_cast<void*>(~uintptr_t(0) - 0xfff);
    CTreeSet<void*> refs;
    refs.findOrInsert(high);
    refs.findOrInsert(low);
    EXPECT_EQ(refs.first().node->key, low);
    EXPECT_EQ(refs.last().node->key, high);

    // Doubles by value; -0.0 equals 0.0; NaN sorts last and finds itself.
    CTreeMap<double, int32_t> doubles;
    double nan = std::numeric_limits<double>::quiet_NaN();
    for (double k : {2.5, nan, -1.0, 0.0, 1e300})
        doubles.findOrInsert(k);
    // The lookup with -0.0 returns the node inserted for 0.0, so the count below stays at the five
    // keys of the loop.
    EXPECT_EQ(doubles.findOrInsert(-0.0), doubles.find(0.0));
    EXPECT_EQ(doubles.getCount(), 5);
    std::vector<double> dk;
    for (auto& n : doubles)
        dk.push_back(n.key);
    // Stops the test here on a wrong size, since the lines below index up to dk[4].
    ASSERT_EQ(dk.size(), 5u);
    EXPECT_EQ(dk[0], -1.0);
    EXPECT_EQ(dk[1], 0.0);
    EXPECT_EQ(dk[2], 2.5);
    EXPECT_EQ(dk[3], 1e300);
    // NaN compares unequal to itself, so EXPECT_EQ could not check this element.
    EXPECT_TRUE(std::isnan(dk[4]));
    EXPECT_NE(doubles.find(nan), nullptr);
    EXPECT_TRUE(isRedBlack(doubles));
}

TEST(CTreeMap, FirstLastAndStepping)
{
    CTreeSet<int32_t> set;
    // Three nodes can only be balanced with 20 on top, so stepping from 10 climbs to a parent and
    // stepping from 20 descends to a right child.
    for (int32_t k : {30, 10, 20})
        set.findOrInsert(k);
    auto* n = set.firstNode();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->key, 10);
    EXPECT_EQ(set.prev(n), nullptr);
    n = set.next(n);
    EXPECT_EQ(n->key, 20);
    n = set.next(n);
    EXPECT_EQ(n->key, 30);
    EXPECT_EQ(set.lastNode(), n);
    EXPECT_EQ(set.next(n), nullptr);
    EXPECT_TRUE(set.contains(20));
    EXPECT_FALSE(set.contains(25));
}

TEST(CTreeMap, AssignCopiesShapeColoursAndIsIndependent)
{
    IntMap source;
    insertRange(source, 1, 10);
    source.erase(source.find(4)); // a shape insertion alone would not give
    IntMap copy;
    // An entry the source lacks, to show that assign replaces the old contents instead of merging.
    copy.findOrInsert(99);
    copy.assign(source);
    EXPECT_EQ(shapeOf(copy), shapeOf(source));
    EXPECT_TRUE(isRedBlack(copy));
    EXPECT_EQ(copy.getCount(), source.getCount());
    EXPECT_EQ(copy.find(99), nullptr);
    // Equal keys must live in separate nodes; the changes to both maps below rely on that.
    EXPECT_NE(copy.find(5), source.find(5));

    copy.find(5)->value = -1;
    copy.erase(copy.find(8));
    source.findOrInsert(11);
    EXPECT_EQ(source.find(5)->value, 50);
    EXPECT_NE(source.find(8), nullptr);
    EXPECT_EQ(copy.find(11), nullptr);
    EXPECT_TRUE(isRedBlack(copy));
    EXPECT_TRUE(isRedBlack(source));

    // From an empty map: empty.
    IntMap empty;
    copy.assign(empty);
    EXPECT_EQ(copy.getCount(), 0);
    EXPECT_EQ(copy.root, copy.nil());
    // Onto itself: unchanged.
    source.assign(source);
    // Ten inserts, one erase and the later insert of 11 give 10. A self-assign that cleared its
    // target first would leave 0.
    EXPECT_EQ(source.getCount(), 10);
    EXPECT_TRUE(isRedBlack(source));
}

TEST(CTreeMap, EveryValueDestroyedOnce)
{
    Counted::live = 0;
    {
        CTreeMap<int32_t, Counted> map;
        for (int k = 0; k < 50; ++k)
            map.findOrInsert(k)->value.v = k;
        // Exactly one value per node: the map's built-in nil holds none, or the count would be 51.
        EXPECT_EQ(Counted::live, 50);
        map.erase(map.find(10));
        EXPECT_EQ(Counted::live, 49);

        CTreeMap<int32_t, Counted> copy;
        copy.assign(map);
        // 49 values in the map plus 49 copies.
        EXPECT_EQ(Counted::live, 98);
        EXPECT_EQ(copy.find(20)->value.v, 20);
        copy.clear();
        EXPECT_EQ(Counted::live, 49);
        EXPECT_TRUE(isRedBlack(copy));

        // An explicit destroyTree before the destructor frees nothing twice.
        map.destroyTree();
        EXPECT_EQ(Counted::live, 0);
        EXPECT_EQ(map.getCount(), 0);
    }
    EXPECT_EQ(Counted::live, 0);
}

TEST(CTreeMap, NestedMapValuesCopyDeep)
{
    CTreeMap<int64_t, CTreeSet<int32_t>> outer;
    auto& inner = outer.findOrInsert(7)->value;
    // A set moved or copied bytewise into the node would have a root pointing at its former
    // address.
    EXPECT_EQ(inner.root, inner.nil()); // constructed in place, refers to itself
    inner.findOrInsert(1);
    inner.findOrInsert(2);

    CTreeMap<int64_t, CTreeSet<int32_t>> copy;
    copy.assign(outer);
    // The copied set needs its own nil and nodes. If it shared them with the source, the erase
    // below would also remove 1 from inner.
    auto& copied = copy.find(7)->value;
    EXPECT_EQ(copied.getCount(), 2);
    EXPECT_TRUE(isRedBlack(copied));
    copied.erase(copied.find(1));
    EXPECT_TRUE(inner.contains(1));
}

// Random inserts and erases against a model, checking the invariants and
// that nodes keep their addresses while other keys come and go.
TEST(CTreeMap, RandomOperationsKeepInvariants)
{
    for (uint32_t seed : {1u, 2u, 3u, 12345u}) {
        std::mt19937 rng(seed);
        // Just 401 possible keys for 4000 steps, so inserts often meet present keys and erases
        // often find something.
        std::uniform_int_distribution<int32_t> keyDist(-200, 200);
        IntMap map;
        // Maps each key to the node address first returned for it, which must hold until that key
        // is erased.
        std::map<int32_t, IntMap::Node*> model;
        for (int step = 0; step < 4000; ++step) {
            int32_t key = keyDist(rng);
            // About two steps in three insert, which keeps the tree well filled while erases go
            // on.
            if (rng() % 3 != 0) {
                IntMap::Node* n = map.findOrInsert(key);
                auto it = model.find(key);
                if (it != model.end()) {
                    ASSERT_EQ(it->second, n) << "seed " << seed << " step " << step;
                } else {
                    model[key] = n;
                }
                n->value = key;
            } else if (IntMap::Node* n = map.find(key)) {
                // Must precede the erase, after which n no longer points to a live node.
                ASSERT_EQ(model[key], n);
                map.erase(n);
                model.erase(key);
            } else {
                ASSERT_EQ(model.count(key), 0u);
            }
            // The full check walks the whole tree, so it runs on 42 of the 4000 steps, 0 to 3977.
            if (step % 97 == 0) {
                ASSERT_TRUE(isRedBlack(map)) << "seed " << seed << " step " << step;
            }
        }
        ASSERT_TRUE(isRedBlack(map));
        // Equal sizes also keep the iterator of the parallel walk below from running past the
        // model's end.
        ASSERT_EQ(map.getCount(), (int32_t)model.size());
        auto it = model.begin();
        for (auto* n = map.firstNode(); n; n = map.next(n), ++it) {
            ASSERT_EQ(n, it->second);
            ASSERT_EQ(n->value, n->key);
        }
        // Erase everything in a scrambled order.
        std::vector<int32_t> keys;
        for (auto& [k, n] : model)
            keys.push_back(k);
        std::shuffle(keys.begin(), keys.end(), rng);
        for (int32_t k : keys) {
            // Each key comes from the model, which was just shown to match the map, so find yields
            // a node.
            map.erase(map.find(k));
            ASSERT_TRUE(isRedBlack(map));
        }
        EXPECT_EQ(map.root, map.nil());
    }
}
