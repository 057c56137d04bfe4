#include "Audio/Filters/CAudioFilterGen.h"

#include <cstring>

namespace tmb {

void FilterStage::copyCoeffs(double* out) const
{
    const int32_t n1 = coeffs1.getCount();
    const int32_t n2 = coeffs2.getCount();
    if (n1 > 0)
        std::memcpy(out, coeffs1.begin(), sizeof(double) * (size_t)n1);
    if (n2 > 0)
        std::memcpy(out + n1, coeffs2.begin(), sizeof(double) * (size_t)n2);
}

void FilterStageList::clear()
{
    for (int32_t i = stages.getCount() - 1; i >= 0; --i)
        deletePooled(stages[i]);
    stages.resize(0);
    latency = 0;
}

bool CAudioFilterGen::findValue(const double* values, int32_t valueCount, const CNameMap<int32_t>& names,
                                const CString& name, double& out)
{
    auto* node = names.find(name);
    if (!node || !values)
        return false;
    const int32_t p = node->value;
    if (p < 0 || p >= valueCount)
        return false;
    out = values[p];
    return true;
}

FilterStage* CAudioFilterGen::appendStage(FilterStageList& list)
{
    FilterStage* stage = newPooled<FilterStage>();
    list.stages.append(stage);
    return stage;
}

const FilterKernelSet* CAudioFilterGen::getKernelSet(CTMBDKContext* context, int32_t key,
                                                     const FilterKernelSet& fields)
{
    if (!context)
        return nullptr;
    return context->getFilterWorkspace()->lookupKernelSet(key, fields);
}

const FilterKernelSet* CAudioFilterGen::getKernelSet(CTMBDKContext* context, int32_t key)
{
    FilterKernelSet fields;
    if (!context || !getStandardKernelSet(key, fields))
        return nullptr;
    return getKernelSet(context, key, fields);
}

} // namespace tmb
