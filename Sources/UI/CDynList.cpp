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
        entry.itemCount = entry.items.getCount();
    }
    item->value.isNotAvailable = notAvailable;
}

bool CDynList::lookupItem(int32_t listId, int32_t index)
{
    if (!itemCache.find(listId))
        validateItems(listId);
    auto* node = itemCache.find(listId);
    if (!node || !node->value)
        return false;
    auto* item = node->value->items.find(index);
    return item ? item->value.isNotAvailable : false;
}

} // namespace tmb
