// The scalar and SSE2 forms (the plain build) and the choice of the best
// form at start-up. The AVX2 and AVX-512 forms live in their own units,
// compiled for those instruction sets.

#include "Audio/TMBDKFormsBody.h"

namespace tmb {

extern const TMBDKForms kTMBDKFormsAVX2;
extern const TMBDKForms kTMBDKFormsAVX512;

namespace {

constexpr TMBDKForms kScalar = formsOf<double>(TMBDKLevel::Scalar, "scalar");
constexpr TMBDKForms kSSE2 = formsOf<Lanes2>(TMBDKLevel::SSE2, "sse2");

bool runs(TMBDKLevel level)
{
    switch (level) {
    case TMBDKLevel::Scalar:
    case TMBDKLevel::SSE2:
        return true;
    case TMBDKLevel::AVX2:
        return __builtin_cpu_supports("avx2");
    case TMBDKLevel::AVX512:
        return __builtin_cpu_supports("avx512f");
    }
    return false;
}

} // namespace

const TMBDKForms* tmbdkFormsAt(TMBDKLevel level)
{
    if (!runs(level))
        return nullptr;
    switch (level) {
    case TMBDKLevel::Scalar:
        return &kScalar;
    case TMBDKLevel::SSE2:
        return &kSSE2;
    case TMBDKLevel::AVX2:
        return &kTMBDKFormsAVX2;
    case TMBDKLevel::AVX512:
        return &kTMBDKFormsAVX512;
    }
    return nullptr;
}

const TMBDKForms& tmbdkForms()
{
    static const TMBDKForms* const best = [] {
        for (int32_t l = kTMBDKLevelCount - 1; l > 0; --l)
            if (const TMBDKForms* f = tmbdkFormsAt(TMBDKLevel(l)))
                return f;
        return &kSSE2;
    }();
    return *best;
}

const TMBDKForms& tmbdkFormsForLanes(int32_t count)
{
    // Measured (bench/KernelFormsBench): a pair of recursions runs as fast
    // or faster in the four lanes of AVX2 as in the two of SSE2 (the
    // clipper's divisions), while eight lanes pay only from five up.
    static const TMBDKForms* const avx2 = tmbdkFormsAt(TMBDKLevel::AVX2) ? tmbdkFormsAt(TMBDKLevel::AVX2) : &kSSE2;
    static const TMBDKForms* const avx512 = tmbdkFormsAt(TMBDKLevel::AVX512) ? tmbdkFormsAt(TMBDKLevel::AVX512) : avx2;
    return count <= 4 ? *avx2 : *avx512;
}

} // namespace tmb
