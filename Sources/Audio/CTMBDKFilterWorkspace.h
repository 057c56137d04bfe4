#pragma once

#include "Audio/CTMBDKContext.h"

namespace tmb {

// How one filter kind is run: its init, update and processing kernels and the
// bytes of one stage's state.
struct FilterKernelSet {
    const TMBDKKernelDesc* init;
    const TMBDKKernelDesc* update;
    const TMBDKKernelDesc* process;
    int32_t stateSize;
};

// The filter-kind keys of the kernel sets. A key always means the same set.
enum FilterKindKey : int32_t {
    kFilterKeyHalfBand2 = 1,   // half-band, 1 coefficient per branch; keys 2 to 7 likewise
    kFilterKeyHalfBand16 = 8,  // 8 per branch (key = coefficients per branch)
    kFilterKeyLP1 = 9,         // first-order low-pass
    kFilterKeyHP1 = 10,        // first-order high-pass
    kFilterKeyBiquad = 11,     // biquad, general output
    kFilterKeyBiquadLP = 12,
    kFilterKeyBiquadHP = 13,
    kFilterKeyBiquadBP = 14,
    kFilterKeyBiquadNotch = 15,
    kFilterKeyHP1Gain = 16,    // first-order high-pass with gain
    kFilterKeyCount = 16,
};

// The fields of the set of a fixed key (1 to 16); false for any other key.
bool getStandardKernelSet(int32_t key, FilterKernelSet& out);

} // namespace tmb

// The filter workspace of a context (key 0xFFFF): the kernel set of every
// filter kind, by filter-kind key. Generators of one context share the set of
// a key.
class CTMBDKFilterWorkspace : public CTMBDKContextWorkspace {
public:
    explicit CTMBDKFilterWorkspace(tmb::CTMBDKContext* context) : m_context(context) {}
    ~CTMBDKFilterWorkspace() override;

    tmb::CTMBDKContext* getContext() const { return m_context; }
    tmb::CTreeMap<int32_t, tmb::FilterKernelSet>& getKernelSets() { return m_kernelSets; }
    // The set of a filter kind, or none.
    const tmb::FilterKernelSet* findKernelSet(int32_t key) const
    {
        auto* node = m_kernelSets.find(key);
        return node ? &node->value : nullptr;
    }
    // The set of key; when absent it is inserted with the given fields first.
    // A set already there is returned unchanged (the fields are not compared).
    // Its address stays valid as long as the workspace.
    const tmb::FilterKernelSet* lookupKernelSet(int32_t key, const tmb::FilterKernelSet& fields);

private:
    tmb::CTMBDKContext* m_context;
    tmb::CTreeMap<int32_t, tmb::FilterKernelSet> m_kernelSets;
};
