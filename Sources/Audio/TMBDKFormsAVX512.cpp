// The AVX-512 forms: this unit alone is compiled with -mavx512f (never
// -mfma), and runs only where the processor has AVX-512.

#include "Audio/TMBDKFormsBody.h"

namespace tmb {

extern const TMBDKForms kTMBDKFormsAVX512;
constinit const TMBDKForms kTMBDKFormsAVX512 = formsOf<Lanes8>(TMBDKLevel::AVX512, "avx512");

} // namespace tmb
