/*
 * Maps filter-kind keys to the kernels and state size that run them, and keeps one such set per
 * key for a context. getStandardKernelSet only fills in the fields; lookupKernelSet stores them on
 * first use and returns the stored set from then on.
 */
#include "Audio/CTMBDKFilterWorkspace.h"

#include "Audio/TMBDKFilter.h"

namespace tmb {

bool getStandardKernelSet(int32_t key, FilterKernelSet& out)
{
    if (key >= kFilterKeyHalfBand2 && key <= kFilterKeyHalfBand16) {
        const int32_t i = key - kFilterKeyHalfBand2;
        // One descriptor serves as both init and update here. Key 3 picks index 2 and a state
        // sized for 2 * 3 = 6 coefficients, 3 for each branch.
        out = {&kTMBDK_flthbfi[i], &kTMBDK_flthbfi[i], &kTMBDK_flthbf[i], tmbdkHalfBandStateSize(2 * key)};
        return true;
    }
    switch (key) {
    case kFilterKeyLP1:
        out = {&kTMBDK_fltlphp1i, &kTMBDK_fltlphp1u, &kTMBDK_fltlp1, 104};
        return true;
    case kFilterKeyHP1:
        out = {&kTMBDK_fltlphp1i, &kTMBDK_fltlphp1u, &kTMBDK_flthp1, 104};
        return true;
    // The biquad kinds share init, update and state size and differ only in the processing kernel.
    case kFilterKeyBiquad:
        out = {&kTMBDK_fltbiqi, &kTMBDK_fltbiqu, &kTMBDK_fltbiqcommon, 200};
        return true;
    case kFilterKeyBiquadLP:
        out = {&kTMBDK_fltbiqi, &kTMBDK_fltbiqu, &kTMBDK_fltbiqlp, 200};
        return true;
    case kFilterKeyBiquadHP:
        out = {&kTMBDK_fltbiqi, &kTMBDK_fltbiqu, &kTMBDK_fltbiqhp, 200};
        return true;
    case kFilterKeyBiquadBP:
        out = {&kTMBDK_fltbiqi, &kTMBDK_fltbiqu, &kTMBDK_fltbiqbp, 200};
        return true;
    case kFilterKeyBiquadNotch:
        out = {&kTMBDK_fltbiqi, &kTMBDK_fltbiqu, &kTMBDK_fltbiqnotch, 200};
        return true;
    case kFilterKeyHP1Gain:
        out = {&kTMBDK_fltlphp1i, &kTMBDK_fltlphp1u, &kTMBDK_flthp1g, 104};
        return true;
    default:
        return false;
    }
}

} // namespace tmb

CTMBDKFilterWorkspace::~CTMBDKFilterWorkspace()
{
    m_kernelSets.clear();
}

const tmb::FilterKernelSet* CTMBDKFilterWorkspace::lookupKernelSet(int32_t key, const tmb::FilterKernelSet& fields)
{
    // Searching first keeps a stored set from being overwritten while callers hold its address.
    if (auto* node = m_kernelSets.find(key))
        return &node->value;
    auto* node = m_kernelSets.findOrInsert(key);
    node->value = fields;
    return &node->value;
}
