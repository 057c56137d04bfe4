#include "Core/CResourceMap.h"

namespace tmb {

CResourceMap resourceMap;

bool CResourceMap::registerResource(const CString& name, const unsigned char* blob)
{
    if (!blob || !CNameMap<CResourceData>::isValidKey(name))
        return false;
    uint32_t size = (uint32_t)blob[0] | (uint32_t)blob[1] << 8 | (uint32_t)blob[2] << 16 | (uint32_t)blob[3] << 24;
    // A size the readers' int32 counts cannot hold would read as negative.
    if (size > (uint32_t)INT32_MAX)
        return false;
    auto* node = map.findOrInsert(name);
    node->value.data = blob + 4;
    node->value.size = (int32_t)size;
    return true;
}

void CResourceMap::registerDirectory(const EmbeddedResourceEntry* directory)
{
    if (!directory)
        return;
    for (const EmbeddedResourceEntry* row = directory; row->blob; ++row)
        registerResource(CString(row->name ? row->name : ""), row->blob);
}

bool CResourceMap::find(const CString& name, CResourceData& out) const
{
    auto* node = map.find(name);
    if (!node)
        return false;
    out = node->value;
    return true;
}

void CResourceMap::clear()
{
    map.clear();
}

} // namespace tmb
