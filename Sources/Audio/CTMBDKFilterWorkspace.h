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

private:
    tmb::CTMBDKContext* m_context;
    tmb::CTreeMap<int32_t, tmb::FilterKernelSet> m_kernelSets;
};
