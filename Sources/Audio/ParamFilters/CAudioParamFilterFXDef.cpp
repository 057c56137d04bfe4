/*
 * Makes the linear-map filter for its definition: createFilter returns a new, still unbound filter
 * whose init must follow.
 */
#include "Audio/ParamFilters/CAudioParamFilterFXDef.h"

#include "Audio/ParamFilters/CAudioParamFilterFX.h"
#include "Core/CObjectFactory.h"

namespace tmb {

CAudioParamFilter* CAudioParamFilterFXDef::createFilter()
{
    return new CAudioParamFilterFX();
}

CObject* CAudioParamFilterFXDef::create(CClassInfo* info)
{
    return createObjectOf<CAudioParamFilterFXDef>(info);
}

} // namespace tmb
