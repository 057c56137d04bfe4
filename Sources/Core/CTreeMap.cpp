/*
 * Keeps a binary tree of bare links balanced and walks it in order, comparing no keys: the caller
 * picks the parent and side for a new node and owns the nodes' memory. Insertion and removal first
 * splice the links, then run a fixup that climbs from the changed spot, recolouring and rotating.
 * Two rules hold between calls: a red node has no red child, and each path from a node down to nil
 * passes the same number of black nodes. The root's null parent stops upward walks, while nil
 * stops downward ones.
 */
#include "Core/CTreeMap.h"

namespace tmb {

// A rotation never writes the parent field of nil.
void CMapBase::rotateLeft(CMapBase* map, CMapLinks* x)
{
    // The right child must be a real node: with nil here, the map's own links would be rewired as
    // if it were one.
    CMapLinks* y = x->right;
    x->right = y->left;
    if (y->left != map)
        y->left->parent = x;
    y->parent = x->parent;
    if (!x->parent)
        map->root = y;
    else if (x == x->parent->left)
        x->parent->left = y;
    else
        x->parent->right = y;
    y->left = x;
    x->parent = y;
}

void CMapBase::rotateRight(CMapBase* map, CMapLinks* x)
{
    CMapLinks* y = x->left;
    x->left = y->right;
    if (y->right != map)
        y->right->parent = x;
    y->parent = x->parent;
    if (!x->parent)
        map->root = y;
    else if (x == x->parent->right)
        x->parent->right = y;
    else
        x->parent->left = y;
    y->right = x;
    x->parent = y;
}

void CMapBase::insertFixup(CMapBase* map, CMapLinks* z)
{
    // The root test comes first because the root's parent is null.
    while (z != map->root && z->parent->colour == Red) {
        CMapLinks* p = z->parent;
        CMapLinks* g = p->parent; // p is red, so it is not the root
        if (p == g->right) {
            CMapLinks* u = g->left;
            // A red uncle allows recolouring alone, but g may now clash with its own parent, so
            // the check resumes two levels up.
            if (u->colour == Red) {
                p->colour = Black;
                u->colour = Black;
                g->colour = Red;
                z = g;
                continue;
            }
            // An inner grandchild is first turned to the outside; g stays the grandparent, and the
            // rotation below then lifts the middle key.
            if (z == p->left) {
                rotateRight(map, p);
                z = p;
                p = z->parent;
            }
            p->colour = Black;
            g->colour = Red;
            rotateLeft(map, g);
        } else {
            CMapLinks* u = g->right;
            if (u->colour == Red) {
                p->colour = Black;
                u->colour = Black;
                g->colour = Red;
                z = g;
                continue;
            }
            if (z == p->right) {
                rotateLeft(map, p);
                z = p;
                p = z->parent;
            }
            p->colour = Black;
            g->colour = Red;
            rotateRight(map, g);
        }
    }
    // Recolouring may have reddened the root. With 2 over red 1 and 3, adding 4 blackens 1 and 3
    // and reddens 2, which turns black again here.
    map->root->colour = Black;
}

void CMapBase::eraseFixup(CMapBase* map, CMapLinks* x)
{
    // Paths through x are one black node short; a red x ends the loop and makes up for it by
    // turning black.
    while (x != map->root && x->colour == Black) {
        CMapLinks* p = x->parent; // set also for nil by the removal
        if (x == p->left) {
            CMapLinks* w = p->right;
            // A red sibling is rotated above p, which gives x a black sibling for the cases below.
            if (w->colour == Red) {
                w->colour = Black;
                p->colour = Red;
                rotateLeft(map, p);
                w = p->right;
            }
            // Reddening w shortens its side equally, so the shortage moves up to p.
            if (w->left->colour == Black && w->right->colour == Black) {
                w->colour = Red;
                x = p;
                continue;
            }
            if (w->right->colour == Black) {
                w->left->colour = Black;
                w->colour = Red;
                rotateRight(map, w);
                w = p->right;
            }
            // The far child is red here, so one rotation restores the missing black, and setting x
            // to the root ends the loop.
            w->colour = p->colour;
            p->colour = Black;
            w->right->colour = Black;
            rotateLeft(map, p);
            x = map->root;
        } else {
            CMapLinks* w = p->left;
            if (w->colour == Red) {
                w->colour = Black;
                p->colour = Red;
                rotateRight(map, p);
                w = p->left;
            }
            if (w->right->colour == Black && w->left->colour == Black) {
                w->colour = Red;
                x = p;
                continue;
            }
            if (w->left->colour == Black) {
                w->right->colour = Black;
                w->colour = Red;
                rotateLeft(map, w);
                w = p->left;
            }
            w->colour = p->colour;
            p->colour = Black;
            w->left->colour = Black;
            rotateRight(map, p);
            x = map->root;
        }
    }
    x->colour = Black;
}

void CMapBase::linkNode(CMapLinks* node, CMapLinks* parent, bool asLeft)
{
    node->parent = parent;
    if (!parent)
        root = node;
    else if (asLeft)
        parent->left = node;
    else
        parent->right = node;
    node->left = this;
    node->right = this;
    node->colour = Red;
    insertFixup(this, node);
    ++count;
}

void CMapBase::unlinkNode(CMapLinks* z)
{
    // y is the node spliced out: z itself when it lacks a child, otherwise its successor, which
    // has no left child.
    CMapLinks* y = z;
    if (z->left != this && z->right != this) {
        y = z->right;
        while (y->left != this)
            y = y->left;
    }
    CMapLinks* x = y->left != this ? y->left : y->right;

    // The only write to nil's parent: the rebalancing reads it when x is nil.
    x->parent = y->parent;
    if (!y->parent)
        root = x;
    else if (y == y->parent->left)
        y->parent->left = x;
    else
        y->parent->right = x;

    // Losing a red node changes no black count. The fixup must run while z is still linked, since
    // its rotations may move or recolour z.
    if (y->colour == Black)
        eraseFixup(this, x);

    if (y != z) {
        // The successor node itself takes z's place as z stands now.
        y->left = z->left;
        y->right = z->right;
        y->colour = z->colour;
        y->parent = z->parent;
        if (z->left != this)
            z->left->parent = y;
        if (z->right != this)
            z->right->parent = y;
        if (!z->parent)
            root = y;
        else if (z->parent->left == z)
            z->parent->left = y;
        else
            z->parent->right = y;
    }
    --count;
}

CMapLinks* CMapBase::firstLinks() const
{
    CMapLinks* n = root;
    // Without this test an empty map would return itself as a node.
    if (n == this)
        return nullptr;
    while (n->left != this)
        n = n->left;
    return n;
}

CMapLinks* CMapBase::lastLinks() const
{
    CMapLinks* n = root;
    if (n == this)
        return nullptr;
    while (n->right != this)
        n = n->right;
    return n;
}

CMapLinks* CMapBase::nextLinks(const CMapLinks* n) const
{
    if (n->right != this) {
        CMapLinks* m = n->right;
        while (m->left != this)
            m = m->left;
        return m;
    }
    // With no right subtree, the next node is the first ancestor reached from its left side;
    // climbing from the last node ends at null.
    while (n->parent && n == n->parent->right)
        n = n->parent;
    return n->parent;
}

CMapLinks* CMapBase::prevLinks(const CMapLinks* n) const
{
    if (n->left != this) {
        CMapLinks* m = n->left;
        while (m->right != this)
            m = m->right;
        return m;
    }
    while (n->parent && n == n->parent->left)
        n = n->parent;
    return n->parent;
}

} // namespace tmb
