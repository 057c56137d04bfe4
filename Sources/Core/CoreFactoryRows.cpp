#include "Core/CoreFactoryRows.h"

#include "Core/CAttrDoubler.h"
#include "Core/CObject.h"
#include "Core/CSharedAttribute.h"
#include "Core/CTimer.h"

namespace tmb {

std::span<const ObjectFactoryEntry> coreFactoryRows()
{
    // A new type's row goes here, at its place in the order of the type names.
    static const ObjectFactoryEntry rows[] = {
        {"core:attr-doubler", &CAttrDoubler::create, &CAttrDoubler::registerAttrs},
        {"core:object", &CObject::create, &CObject::registerAttrs},
        {"core:shared-attribute", &CSharedAttribute::create, &CSharedAttribute::registerAttrs},
        {"core:timer", &CTimer::create, &CTimer::registerAttrs},
    };
    return rows;
}

} // namespace tmb
