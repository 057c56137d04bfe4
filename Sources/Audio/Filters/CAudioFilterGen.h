#pragma once

// The filter coefficient generator contract. A filter module picks a generator
// from a generator array and asks it to design its filter for a sample rate
// and the module's design values; the generator appends the stages of the
// design (coefficient lists and the kernel set that runs each stage) to the
// module's stage list and adds the delay its design introduces.
//
// Generators live under the shared root and are shared by every instance of
// the process: generate() only reads what init() stored and writes only into
// the caller's list and the caller's context. It takes no lock. It may run on
// an instance's audio thread, where it allocates the stage records (and the
// kernel sets on their first use in a context) with the framework allocator.

#include "Audio/CTMBDKContext.h"
#include "Audio/CTMBDKFilterWorkspace.h"
#include "Core/CNameMap.h"
#include "Core/CObject.h"
#include "Core/CSmallArray.h"
#include "Core/Memory.h"

#include <cstdint>

namespace tmb {

// One section of a filter. Allocated by the generator (newPooled), owned by
// the stage list it was appended to.
struct FilterStage : public CCheckedObject {
    // The kernels that run the stage: none for a FIR coefficient stage and for
    // any stage designed without a context. Lives as long as the context.
    const FilterKernelSet* kernelSet = nullptr;
    // The two coefficient lists. The kernels receive them as one buffer: the
    // whole first list, then directly the whole second list.
    CSmallArray<double> coeffs1;
    CSmallArray<double> coeffs2;
    // Belong to the filter module (the FIR module loads the taps into a buffer
    // of its context); a generator leaves them at none, -1 and 0.
    CTMBDKContext* context = nullptr;
    TMBDKBufferHandle coeffBuffer = kTMBDKNoBuffer;
    int32_t coeffCount = 0;

    // Values of both lists together.
    int32_t getCoeffTotal() const { return coeffs1.getCount() + coeffs2.getCount(); }
    // Writes the first list, then the second, to out (getCoeffTotal() values).
    void copyCoeffs(double* out) const;
};

// The record generate() appends to (owned by the caller).
struct FilterStageList {
    // Samples of delay at the rate given to generate(); the caller sets it to 0,
    // generators add to it.
    int32_t latency = 0;
    // Owned stages in signal order; generators only append.
    COwnedArray<FilterStage, 4> stages;
    // Stages of earlier designs kept for the next one, so that a module that
    // designs again on the audio thread (a parameter moved) takes no memory
    // once its list has held as many stages as the design needs.
    COwnedArray<FilterStage, 4> spare;

    FilterStageList() = default;
    FilterStageList(const FilterStageList&) = delete;
    FilterStageList& operator=(const FilterStageList&) = delete;

    int32_t getCount() const { return stages.getCount(); }
    FilterStage* getStage(int32_t index) const { return stages[index]; }
    // Takes the stages out (kept as spares, with their coefficient storage,
    // for the next design) and sets the latency to 0. A module that loaded a
    // stage into its context releases that buffer first.
    void clear();
    // A stage in its new state: a spare when there is one, else a new one.
    FilterStage* newStage();
};

class CAudioFilterGen : public CObject {
public:
    // ---- virtual operations: CObject's, then generate ----------------------
    // Designs the filter and appends its stages to list.
    //   sampleRate: Hz, the rate the stages will run at;
    //   values, valueCount: the calling module's design values;
    //   names: parameter name -> position in values (see findValue);
    //   context: the caller's DSP job context, or none (then the stages carry
    //            no kernel set);
    //   opaque: handed on unchanged by serial generators, read by none.
    // Reports nothing: missing values lead to fewer stages, as each generator
    // documents.
    virtual void generate(FilterStageList& list, double sampleRate, const double* values, int32_t valueCount,
                          const CNameMap<int32_t>& names, CTMBDKContext* context, void* opaque) const = 0;

    // ---- helpers shared by the generators -----------------------------------
    // A named design value: present when the name is in the map and its
    // position p satisfies 0 <= p < valueCount (out = values[p]).
    static bool findValue(const double* values, int32_t valueCount, const CNameMap<int32_t>& names,
                          const CString& name, double& out);

    // The "freq", "gain" and "bw" design values of a biquad design: false when
    // one is missing or not finite, when the frequency lies above half the
    // sample rate, or when the rate is not positive. The frequency comes back
    // within [kMinFreqRatio, kMaxFreqRatio] x rate (a design at 0 Hz or at
    // exactly half the rate keeps its poles inside the unit circle) and the
    // gain within +-120 dB; bw comes back as read.
    static constexpr double kMinFreqRatio = 1e-5;
    static constexpr double kMaxFreqRatio = 0.5 - 1e-6;
    static constexpr double kMinGain = 1e-6; // -120 dB
    static constexpr double kMaxGain = 1e6;  // +120 dB
    static bool readBiquadValues(const double* values, int32_t valueCount, const CNameMap<int32_t>& names,
                                 double sampleRate, double& freq, double& gain, double& bw);

    // A normalised biquad (b0 b1 b2, a1 a2) the kernels can run: every
    // coefficient finite and both poles strictly inside the unit circle.
    static bool isUsableBiquad(const double* b, const double* a);

    // Stage creation: a new stage with no kernel set, empty lists and the
    // module fields at none, -1 and 0, appended to the list.
    static FilterStage* appendStage(FilterStageList& list);

    // Kernel-set look-up: the set of key in the context's filter workspace,
    // inserted with the given fields when the key is absent (a set already
    // there is returned unchanged). None without a context.
    static const FilterKernelSet* getKernelSet(CTMBDKContext* context, int32_t key, const FilterKernelSet& fields);
    // The same with the fields of the fixed key table (keys 1 to 16); none for
    // an unknown key or without a context.
    static const FilterKernelSet* getKernelSet(CTMBDKContext* context, int32_t key);
};

} // namespace tmb
