#pragma once

// Checks shared by the ordered-map tests: the red-black invariants and a
// compact text of a tree's shape and colours.

#include "Core/CTreeMap.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace maptest {

using tmb::CMapLinks;

// Walks the subtree of n; returns its black height or -1 after writing the
// first broken invariant to err.
template <typename Map>
int checkSubtree(const Map& map, const CMapLinks* n, const CMapLinks* parent, int& nodes,
                 std::string& err)
{
    if (map.isNil(n))
        return 1;
    if (n == nullptr) {
        err = "null child";
        return -1;
    }
    if (n->parent != parent) {
        err = "wrong parent link";
        return -1;
    }
    if (n->colour != 0 && n->colour != 1) {
        err = "colour neither red nor black";
        return -1;
    }
    if (n->colour == 1 && (n->left->colour == 1 || n->right->colour == 1)) {
        err = "red node with a red child";
        return -1;
    }
    ++nodes;
    int hl = checkSubtree(map, n->left, n, nodes, err);
    if (hl < 0)
        return -1;
    int hr = checkSubtree(map, n->right, n, nodes, err);
    if (hr < 0)
        return -1;
    if (hl != hr) {
        err = "black heights differ";
        return -1;
    }
    return hl + (n->colour == 0 ? 1 : 0);
}

// Every invariant of the map: nil intact, root black with no parent, no red
// child of a red node, equal black heights, parent links, strictly
// increasing keys in order, count equal to the nodes.
template <typename Map>
::testing::AssertionResult isRedBlack(const Map& map)
{
    const CMapLinks* nil = map.nil();
    if (nil->left != nil || nil->right != nil || nil->colour != 0)
        return ::testing::AssertionFailure() << "nil node changed";
    if (map.endNode != nullptr)
        return ::testing::AssertionFailure() << "end is not null";
    if (map.isNil(map.root))
        return map.count == 0 ? ::testing::AssertionSuccess()
                              : ::testing::AssertionFailure() << "empty tree with count " << map.count;
    if (map.root->parent != nullptr)
        return ::testing::AssertionFailure() << "root has a parent";
    if (map.root->colour != 0)
        return ::testing::AssertionFailure() << "root is red";
    int nodes = 0;
    std::string err;
    if (checkSubtree(map, map.root, nullptr, nodes, err) < 0)
        return ::testing::AssertionFailure() << err;
    if (nodes != map.count)
        return ::testing::AssertionFailure() << "count " << map.count << " but " << nodes << " nodes";
    int steps = 0;
    for (auto* n = map.firstNode(); n; n = map.next(n)) {
        auto* following = map.next(n);
        if (following && Map::KeyOrder::compare(n->key, following->key) >= 0)
            return ::testing::AssertionFailure() << "keys out of order";
        ++steps;
    }
    if (steps != nodes)
        return ::testing::AssertionFailure() << "iteration visits " << steps << " of " << nodes;
    return ::testing::AssertionSuccess();
}

// "4B(2B(1B,3B),6B(...))": key, colour, and the two children when either
// exists ("-" for a missing one).
template <typename Map, typename KeyText>
std::string shapeOf(const Map& map, const typename Map::Node* n, KeyText keyText)
{
    if (!n)
        return "-";
    std::string s = keyText(n->key) + (n->colour == 1 ? "R" : "B");
    auto* l = map.leftOf(n);
    auto* r = map.rightOf(n);
    if (l || r)
        s += "(" + shapeOf(map, l, keyText) + "," + shapeOf(map, r, keyText) + ")";
    return s;
}

template <typename Map>
std::string shapeOf(const Map& map)
{
    return shapeOf(map, map.getRoot(), [](const auto& k) {
        if constexpr (requires { k.toUtf8(); }) {
            return k.toUtf8();
        } else {
            std::ostringstream o;
            o << k;
            return o.str();
        }
    });
}

} // namespace maptest
