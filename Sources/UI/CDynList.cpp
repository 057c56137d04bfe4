/*
 * Keeps, for each list id, a cache of item marks and numbers beside the texts that a derived list
 * produces. getItemTexts fills the cache through markItem and setItemValue, and the lookups call
 * validateItems when an id has no entry yet. The map holds plain pointers to entries it owns, so
 * they are deleted before the map is emptied or destroyed.
 */
#include "UI/CDynList.h"

namespace tmb {

CDynList::~CDynList()
{
    for (auto* n = itemCache.firstNode(); n; n = itemCache.next(n))
        delete n->value;
}

int32_t CDynList::getSelectedIndex(int32_t)
{
    return -1;
}

CError* CDynList::clearItemProperties(int32_t, int32_t, CAttrValueMap& props)
{
    props.clear();
    return nullptr;
}

int32_t CDynList::getSubListId(int32_t listId, int32_t)
{
    return listId == -1 ? 0 : -1;
}

void CDynList::validateItems(int32_t listId)
{
    CStringArray texts;
    getItemTexts(listId, texts);
}

DynListCacheEntry& CDynList::resetCacheEntry(int32_t listId)
{
    auto* node = itemCache.findOrInsert(listId);
    if (!node->value)
        node->value = new DynListCacheEntry();
    // The entry itself stays, and its presence counts as validated: later lookups do not build the
    // texts again.
    node->value->items.clear();
    node->value->itemCount = 0;
    return *node->value;
}

void CDynList::markItem(int32_t listId, int32_t index, bool notAvailable)
{
    auto* node = itemCache.findOrInsert(listId);
    if (!node->value)
        node->value = new DynListCacheEntry();
    DynListCacheEntry& entry = *node->value;
    auto* item = entry.items.find(index);
    if (!item) {
        item = entry.items.findOrInsert(index);
        // itemCount mirrors the size of the map and is refreshed wherever an item may have been
        // added.
        entry.itemCount = entry.items.getCount();
    }
    item->value.isNotAvailable = notAvailable;
}

DynListCacheItem* CDynList::lookupOrValidate(int32_t listId, int32_t index)
{
    if (!itemCache.find(listId))
        validateItems(listId);
    // Looked up again because validation may have created the entry. A list that recorded nothing
    // still has none, and is validated anew on the next lookup.
    auto* node = itemCache.find(listId);
    if (!node || !node->value)
        return nullptr;
    DynListCacheEntry& entry = *node->value;
    // Asking for an unknown index adds an item with the defaults: available, value -1.
    auto* item = entry.items.findOrInsert(index);
    entry.itemCount = entry.items.getCount();
    return &item->value;
}

bool CDynList::lookupItem(int32_t listId, int32_t index)
{
    DynListCacheItem* item = lookupOrValidate(listId, index);
    return item ? item->isNotAvailable : false;
}

int32_t CDynList::getItemValue(int32_t listId, int32_t index)
{
    DynListCacheItem* item = lookupOrValidate(listId, index);
    return item ? item->value : -1;
}

int32_t CDynList::findItemByValue(int32_t listId, int32_t value)
{
    if (!itemCache.find(listId))
        validateItems(listId);
    auto* node = itemCache.find(listId);
    if (!node || !node->value)
        return -1;
    // Searching for -1 finds items that were never given a number, as that is the default.
    for (auto* item = node->value->items.firstNode(); item; item = node->value->items.next(item))
        if (item->value.value == value)
            return item->key;
    return -1;
}

void CDynList::setItemValue(int32_t listId, int32_t index, int32_t value)
{
    auto* node = itemCache.findOrInsert(listId);
    if (!node->value)
        node->value = new DynListCacheEntry();
    node->value->items.findOrInsert(index)->value.value = value;
    node->value->itemCount = node->value->items.getCount();
}

void CDynList::collectItems(int32_t listId, CStringArray& texts, int32_t flag)
{
    texts.clear();
    // Emptied before the texts are built, so marks from an earlier, different set of items do not
    // survive.
    resetCacheEntry(listId);
    requestFlag = (uint8_t)flag;
    getItemTexts(listId, texts);
}

CString CDynList::getItemTextAt(int32_t listId, int32_t index, int32_t flag)
{
    // Set before getItemTexts so that an implementation can read it. Only the low byte is kept:
    // 256 becomes 0.
    requestFlag = (uint8_t)flag;
    CStringArray texts;
    getItemTexts(listId, texts);
    return index >= 0 && index < texts.getCount() ? texts.get(index) : CString();
}

CError* CDynListObject::notifyListUpdated()
{
    // The cache goes before the event is sent, so a view that reads it in response gets fresh
    // entries.
    for (auto* n = itemCache.firstNode(); n; n = itemCache.next(n))
        delete n->value;
    itemCache.clear();
    if (CError* err = sendEvent("dynamic-list-updated", false))
        return makeError(err, "/libtmb/Sources/UI/CDynListObject", 39, fullName, emptyString);
    return nullptr;
}

} // namespace tmb
