#pragma once

#include "Core/Memory.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <type_traits>

namespace tmb {

// The links and colour every node of an ordered map starts with. The map
// object starts with the same four fields and serves as the nil node: every
// missing child of every node refers to it.
struct CMapLinks {
    CMapLinks* left;
    CMapLinks* right;
    CMapLinks* parent;
    int32_t colour; // 1 red, 0 black
};

// The part of every ordered map that does not depend on key or value: the
// nil node, the root and the count, and the red-black algorithms that work on
// links and colours alone. A map refers to itself, so it is never copied or
// moved; its contents are copied with assign().
class CMapBase : public CMapLinks {
public:
    static constexpr int32_t Black = 0;
    static constexpr int32_t Red = 1;

    CMapLinks* root;     // the map object itself while the map is empty
    int32_t count;       // number of nodes
    CMapLinks* endNode;  // always null: the position past either end

    CMapBase() : CMapLinks{this, this, nullptr, Black}, root(this), count(0), endNode(nullptr) {}
    CMapBase(const CMapBase&) = delete;
    CMapBase& operator=(const CMapBase&) = delete;

    int32_t getCount() const { return count; }
    bool isEmpty() const { return count == 0; }
    // The nil node (the map object); every missing child refers to it.
    const CMapLinks* nil() const { return this; }
    bool isNil(const CMapLinks* n) const { return n == this; }

    // Rebalancing, shared by every map. insertFixup takes the new red node;
    // eraseFixup the node (possibly nil) that took the removed node's place.
    static void rotateLeft(CMapBase* map, CMapLinks* x);
    static void rotateRight(CMapBase* map, CMapLinks* x);
    static void insertFixup(CMapBase* map, CMapLinks* z);
    static void eraseFixup(CMapBase* map, CMapLinks* x);

protected:
    // Attaches a new node below parent (null: as the root), left or right,
    // makes it red with nil children, rebalances and counts it.
    void linkNode(CMapLinks* node, CMapLinks* parent, bool asLeft);
    // Takes z out of the tree and uncounts it; the caller destroys it. The
    // in-order successor, when it is needed, is relinked into z's place.
    void unlinkNode(CMapLinks* z);

    // In-order positions; null past either end. Never the nil node.
    CMapLinks* firstLinks() const;
    CMapLinks* lastLinks() const;
    CMapLinks* nextLinks(const CMapLinks* n) const;
    CMapLinks* prevLinks(const CMapLinks* n) const;

    CMapLinks* self() const { return const_cast<CMapBase*>(this); }
};

// Maps nested as values of other maps are copied with assign().
template <typename V>
concept CMapValue = std::is_base_of_v<CMapBase, V>;

// The value type of a set.
struct CEmpty {};

// Key order of numeric maps: integers by value with their own signedness,
// references by address as unsigned numbers, doubles by numeric value (a NaN
// sorts after every number and equals another NaN, so the order stays total).
template <typename K>
struct CKeyOrder {
    static int compare(const K& a, const K& b)
    {
        if constexpr (std::is_pointer_v<K>) {
            uintptr_t x = reinterpret_cast<uintptr_t>(a);
            uintptr_t y = reinterpret_cast<uintptr_t>(b);
            return x < y ? -1 : (x > y ? 1 : 0);
        } else if constexpr (std::is_floating_point_v<K>) {
            if (a < b)
                return -1;
            if (a > b)
                return 1;
            if (a == b)
                return 0;
            bool nanA = std::isnan(a);
            bool nanB = std::isnan(b);
            return nanA == nanB ? 0 : (nanA ? 1 : -1);
        } else {
            return a < b ? -1 : (b < a ? 1 : 0);
        }
    }
};

// The framework's ordered map: a red-black tree of nodes, each one block of
// the pooled allocator holding links, colour, key and value. A node keeps its
// address from its insertion until its own erasure. Keys are numbers or
// references (CNameMap adds string keys); a CEmpty value makes a set.
template <typename K, typename V, typename Order = CKeyOrder<K>>
class CTreeMap : public CMapBase {
public:
    using KeyType = K;
    using ValueType = V;
    using KeyOrder = Order;

    struct Node : CMapLinks {
        K key;
        [[no_unique_address]] V value;

        explicit Node(const K& k) : CMapLinks(), key(k), value() {}
        Node(const K& k, const V& v) requires(!CMapValue<V>) : CMapLinks(), key(k), value(v) {}
        Node(const K& k, const V& v) requires CMapValue<V> : CMapLinks(), key(k), value()
        {
            value.assign(v);
        }

        // Destroys key and value and frees the node.
        void destroyAndDelete()
        {
            this->~Node();
            freeMemory(this);
        }
    };
    static_assert(alignof(Node) <= 16, "nodes come from 16-byte aligned blocks");

    // A position in key order; a null node is the end.
    struct Iterator {
        Node* node;
        const CTreeMap* map;

        void next() { node = static_cast<Node*>(map->nextLinks(node)); }
        void prev() { node = static_cast<Node*>(map->prevLinks(node)); }

        Node& operator*() const { return *node; }
        Node* operator->() const { return node; }
        Iterator& operator++()
        {
            next();
            return *this;
        }
        bool operator==(const Iterator& other) const { return node == other.node; }
        bool operator!=(const Iterator& other) const { return node != other.node; }
    };

    CTreeMap() = default;
    ~CTreeMap() { destroyTree(); }

    // The node of the key; a new node (value empty / zero) when it is absent.
    Node* findOrInsert(const K& key)
    {
        CMapLinks* parent = nullptr;
        int c = 0;
        CMapLinks* n = root;
        while (n != this) {
            Node* node = static_cast<Node*>(n);
            c = Order::compare(node->key, key);
            if (c == 0)
                return node;
            parent = n;
            n = c < 0 ? n->right : n->left;
        }
        Node* node = ::new (allocMemory(sizeof(Node))) Node(key);
        linkNode(node, parent, c > 0);
        return node;
    }

    // The node of the key, or null.
    Node* find(const K& key) const
    {
        const CMapLinks* n = root;
        while (n != this) {
            const Node* node = static_cast<const Node*>(n);
            int c = Order::compare(node->key, key);
            if (c == 0)
                return const_cast<Node*>(node);
            n = c < 0 ? n->right : n->left;
        }
        return nullptr;
    }

    bool contains(const K& key) const { return find(key) != nullptr; }

    // Removes and destroys a node of this map.
    void erase(Node* node)
    {
        unlinkNode(node);
        node->destroyAndDelete();
    }

    // Destroys every node; the map is empty afterwards.
    void clear() { destroyTree(); }

    // The map's destruction: destroys every node, left subtree before right
    // and both before their node. The map is left empty (not dangling), so a
    // destructor running after an explicit call frees nothing twice.
    void destroyTree()
    {
        if (root == this)
            return;
        CMapLinks* top = root;
        root = this;
        count = 0;
        eraseSubtree(top);
    }

    Iterator begin() const { return Iterator{static_cast<Node*>(firstLinks()), this}; }
    Iterator first() const { return begin(); }
    Iterator last() const { return Iterator{static_cast<Node*>(lastLinks()), this}; }
    Iterator end() const { return Iterator{nullptr, this}; }

    Node* firstNode() const { return static_cast<Node*>(firstLinks()); }
    Node* lastNode() const { return static_cast<Node*>(lastLinks()); }
    // The node with the next higher / lower key, null past either end.
    Node* next(const Node* node) const { return static_cast<Node*>(nextLinks(node)); }
    Node* prev(const Node* node) const { return static_cast<Node*>(prevLinks(node)); }

    // Calls f(key, value) for every node in key order. The next node is
    // taken before the call, so f may erase the node it is given.
    template <typename F>
    void forEach(F&& f)
    {
        for (Node* n = firstNode(); n;) {
            Node* following = next(n);
            f(static_cast<const K&>(n->key), n->value);
            n = following;
        }
    }

    // Makes this map an independent copy of source with the same shape and
    // colours; no key is compared. Assigning a map to itself changes nothing.
    void assign(const CTreeMap& source)
    {
        if (&source == this)
            return;
        clear();
        if (source.root == &source)
            return;
        root = copySubtree(source.root, nullptr, source);
        count = source.count;
    }

    // Tree shape, for checks: the root and the neighbours of a node, null
    // where the tree has nil (or, for the root, no parent).
    Node* getRoot() const { return root == this ? nullptr : static_cast<Node*>(root); }
    Node* leftOf(const Node* n) const { return n->left == this ? nullptr : static_cast<Node*>(n->left); }
    Node* rightOf(const Node* n) const { return n->right == this ? nullptr : static_cast<Node*>(n->right); }
    Node* parentOf(const Node* n) const { return static_cast<Node*>(n->parent); }

protected:
    void eraseSubtree(CMapLinks* n)
    {
        if (n->left != this)
            eraseSubtree(n->left);
        if (n->right != this)
            eraseSubtree(n->right);
        static_cast<Node*>(n)->destroyAndDelete();
    }

    // A new node copying s and everything below it, parent first, left
    // subtree before right.
    CMapLinks* copySubtree(const CMapLinks* s, CMapLinks* parent, const CTreeMap& source)
    {
        const Node* from = static_cast<const Node*>(s);
        Node* node = ::new (allocMemory(sizeof(Node))) Node(from->key, from->value);
        node->parent = parent;
        node->colour = s->colour;
        node->left = s->left == &source ? self() : copySubtree(s->left, node, source);
        node->right = s->right == &source ? self() : copySubtree(s->right, node, source);
        return node;
    }
};

// An ordered set of numbers or references.
template <typename K>
using CTreeSet = CTreeMap<K, CEmpty>;

} // namespace tmb
