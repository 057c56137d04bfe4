/*
 * Provides what the concrete generators share: recycling of stage records, checked reading of
 * design values, a stability test and the kernel-set look-up. Between designs, clear moves the
 * stages to the spares, and appendStage takes them back through newStage, so repeated designs
 * reuse the same records. The stages stay in the caller's list, and the kernel sets come from the
 * caller's context.
 */
#include "Audio/Filters/CAudioFilterGen.h"

#include <cmath>
#include <cstring>

namespace tmb {

void FilterStage::copyCoeffs(double* out) const
{
    const int32_t n1 = coeffs1.getCount();
    const int32_t n2 = coeffs2.getCount();
    // memcpy needs valid pointers even for 0 bytes, so an empty list is skipped. With 3 and 2
    // values the second list lands in out[3] and out[4].
    if (n1 > 0)
        std::memcpy(out, coeffs1.begin(), sizeof(double) * (size_t)n1);
    if (n2 > 0)
        std::memcpy(out + n1, coeffs2.begin(), sizeof(double) * (size_t)n2);
}

void FilterStageList::clear()
{
    // Runs backwards because newStage takes spares from the end: stages A, B are stored as B, A,
    // so the next design gets A first.
    for (int32_t i = stages.getCount() - 1; i >= 0; --i)
        spare.append(stages[i]);
    stages.resize(0);
    latency = 0;
}

FilterStage* FilterStageList::newStage()
{
    if (spare.getCount() == 0)
        return newPooled<FilterStage>();
    FilterStage* stage = spare[spare.getCount() - 1];
    spare.removeLast();
    // A spare still carries its last design, so its fields are reset here. Until the caller
    // appends the stage, it is in neither array.
    stage->kernelSet = nullptr;
    stage->coeffs1.resize(0);
    stage->coeffs2.resize(0);
    stage->context = nullptr;
    stage->coeffBuffer = kTMBDKNoBuffer;
    stage->coeffCount = 0;
    return stage;
}

bool CAudioFilterGen::findValue(const double* values, int32_t valueCount, const CNameMap<int32_t>& names,
                                const CString& name, double& out)
{
    auto* node = names.find(name);
    if (!node || !values)
        return false;
    // out is written only on success, so a caller's preset value survives a failed look-up.
    const int32_t p = node->value;
    if (p < 0 || p >= valueCount)
        return false;
    out = values[p];
    return true;
}

bool CAudioFilterGen::readBiquadValues(const double* values, int32_t valueCount, const CNameMap<int32_t>& names,
                                       double sampleRate, double& freq, double& gain, double& bw)
{
    static const CString nameFreq("freq");
    static const CString nameGain("gain");
    static const CString nameBw("bw");
    if (!findValue(values, valueCount, names, nameFreq, freq))
        return false;
    if (2.0 * freq > sampleRate)
        return false;
    if (!findValue(values, valueCount, names, nameGain, gain) || !findValue(values, valueCount, names, nameBw, bw))
        return false;
    // A NaN frequency passes the comparison with the rate above, and fmax and fmin would turn it
    // into a limit, so these tests must precede the clamping. At 48000 Hz, 0 Hz becomes 0.48 Hz
    // and 24000 Hz becomes 23999.952 Hz.
    if (!(sampleRate > 0) || !std::isfinite(sampleRate) || !std::isfinite(freq) || !std::isfinite(gain) ||
        !std::isfinite(bw))
        return false;
    freq = std::fmin(std::fmax(freq, kMinFreqRatio * sampleRate), kMaxFreqRatio * sampleRate);
    gain = std::fmin(std::fmax(gain, kMinGain), kMaxGain);
    return true;
}

bool CAudioFilterGen::isUsableBiquad(const double* b, const double* a)
{
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(b[i]))
            return false;
    if (!std::isfinite(a[0]) || !std::isfinite(a[1]))
        return false;
    // The stability triangle of z^2 + a1 z + a2, with a1 in a[0] and a2 in a[1]. For -1.8 and 0.81
    // it holds (1.8 < 1.81, double pole at 0.9); for -1.8 and 0.75 it fails.
    return std::fabs(a[1]) < 1.0 && std::fabs(a[0]) < 1.0 + a[1];
}

FilterStage* CAudioFilterGen::appendStage(FilterStageList& list)
{
    FilterStage* stage = list.newStage();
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
    // An unknown key returns before the workspace is reached, so no entry is inserted for it.
    FilterKernelSet fields;
    if (!context || !getStandardKernelSet(key, fields))
        return nullptr;
    return getKernelSet(context, key, fields);
}

} // namespace tmb
