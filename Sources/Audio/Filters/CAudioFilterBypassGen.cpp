/*
 * Provides a filter generator whose generate ignores its arguments and leaves the stage list
 * untouched, plus its factory function.
 */
#include "Audio/Filters/CAudioFilterBypassGen.h"

#include "Core/CObjectFactory.h"

namespace tmb {

void CAudioFilterBypassGen::generate(FilterStageList&, double, const double*, int32_t, const CNameMap<int32_t>&,
                                     CTMBDKContext*, void*) const
{
}

CObject* CAudioFilterBypassGen::create(CClassInfo* info)
{
    return createObjectOf<CAudioFilterBypassGen>(info);
}

} // namespace tmb
