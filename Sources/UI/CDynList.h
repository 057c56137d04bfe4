#pragma once

// The interface of the dynamic lists (preset menus, value-list menus, the
// version history) that a text view's "text-source" may name: objects of the
// tree that carry it beside their CObject base. A list answers by list id
// (0 is the root list; an item may open a sub-list of another id) with the
// texts of its items, the current item, the sub-list an item opens and the
// extra properties a chosen item hands back. It sends "dynamic-list-updated"
// when its items change.
//
// Every list keeps a cache of the items it showed as not available, filled
// by getItemTexts (through markItem) and read by text views through
// lookupItem, so such items are shown dimmed and cannot be chosen.
//
// User-interface thread only.

#include "Core/CAttrValueMap.h"
#include "Core/CObject.h"
#include "Core/CStringArray.h"
#include "Core/CTreeMap.h"

#include <cstdint>

namespace tmb {

// One list id's entry of the item cache.
struct DynListCacheItem {
    bool isNotAvailable = false;
    int32_t value = -1;
};

struct DynListCacheEntry : CCheckedObject {
    CTreeMap<int32_t, DynListCacheItem> items;
    int32_t itemCount = 0;
};

class CDynList {
public:
    CTreeMap<int32_t, DynListCacheEntry*> itemCache; // entries owned
    uint8_t requestFlag = 0;

    CDynList() = default;
    CDynList(const CDynList&) = delete;
    CDynList& operator=(const CDynList&) = delete;
    virtual ~CDynList();

    // The index of the list's current item, -1 for none.
    virtual int32_t getSelectedIndex(int32_t listId);
    // Fills props with the extra properties of an item (by default none).
    virtual CError* clearItemProperties(int32_t listId, int32_t index, CAttrValueMap& props);
    // The id of the list an item opens, -1 for none; the parent id -1 names
    // the root list 0.
    virtual int32_t getSubListId(int32_t listId, int32_t index);
    // Fills texts with the item texts of a list and marks the items that are
    // not available (markItem).
    virtual void getItemTexts(int32_t listId, CStringArray& texts) = 0;
    // Builds the item texts and drops them, so that the marks are recorded.
    virtual void validateItems(int32_t listId);

    // The not-available mark of an item; a list id the cache lacks is
    // validated first.
    bool lookupItem(int32_t listId, int32_t index);
    // The cache entry of a list id, emptied (created when missing).
    DynListCacheEntry& resetCacheEntry(int32_t listId);
    // Records the mark of an item in its list's entry (created when missing).
    void markItem(int32_t listId, int32_t index, bool notAvailable);
    // Records the number a list attaches to an item (created when missing).
    void setItemValue(int32_t listId, int32_t index, int32_t value);

    // The number of an item (-1 when none); a list id the cache lacks is
    // validated first.
    int32_t getItemValue(int32_t listId, int32_t index);
    // The smallest item index whose number is value, -1 when none.
    int32_t findItemByValue(int32_t listId, int32_t value);
    // The texts of a list into texts (its old strings deleted), with the
    // list's cache entry emptied first.
    void collectItems(int32_t listId, CStringArray& texts, int32_t flag);
    // The text of one item, empty for an index outside the list.
    CString getItemTextAt(int32_t listId, int32_t index, int32_t flag);

private:
    // The item of a list, created with the defaults when missing; null when
    // the list has no entry even after validation.
    DynListCacheItem* lookupOrValidate(int32_t listId, int32_t index);
};

// A dynamic list that is an object of the tree. notifyListUpdated empties
// the cache and sends "dynamic-list-updated", on which the views that show
// the list build it again.
class CDynListObject : public CObject, public CDynList {
public:
    CError* notifyListUpdated();
};

} // namespace tmb
