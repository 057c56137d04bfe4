/*
 * Binds names to attribute setters and command entries, with both handler forms reduced to one
 * entry type so that a single lookup serves them.
 */
#include "Core/CClassInfo.h"

namespace tmb {

void CClassInfo::addAttr(const CString& name, CAttrSetter setter)
{
    attributes.findOrInsert(name)->value = setter;
}

void CClassInfo::addCommand(const CString& name, const CCommandEntry& entry)
{
    commands.findOrInsert(name)->value = entry;
}

void CClassInfo::addCommand(const CString& name, CPlainHandler handler)
{
    addCommand(name, CCommandEntry{handler, nullptr, false});
}

void CClassInfo::addCommand(const CString& name, CParamHandler handler)
{
    // The flag must agree with the handler set, as nothing checks the entry when it is stored.
    addCommand(name, CCommandEntry{nullptr, handler, true});
}

CAttrSetter CClassInfo::findSetter(const CString& name) const
{
    auto* node = attributes.find(name);
    // A setter stored as null looks the same as an unknown name.
    return node ? node->value : nullptr;
}

const CCommandEntry* CClassInfo::findCommand(const CString& name) const
{
    auto* node = commands.find(name);
    // Points into the map itself, so it must not be used after clear().
    return node ? &node->value : nullptr;
}

void CClassInfo::clear()
{
    attributes.clear();
    commands.clear();
}

} // namespace tmb
