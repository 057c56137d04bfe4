/*
 * Tears down a shared string table once its last reference goes; the private destructor leaves
 * releaseRef as the way to delete it.
 */
#include "Core/CStringPool.h"

namespace tmb {

CStringPool::~CStringPool()
{
    for (int32_t i = strings.getCount() - 1; i >= 0; --i)
        if (strings[i])
            strings[i]->destroyAndDelete();
    strings.releaseStorage();
    if (!isTableBorrowed && ownedBytes)
        freeMemory(ownedBytes);
}

void CStringPool::releaseRef()
{
    if (--refCount <= 0)
        delete this;
}

} // namespace tmb
