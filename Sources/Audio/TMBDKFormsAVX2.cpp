// The AVX2 forms: this unit alone is compiled with -mavx2 (never -mfma), and
// runs only where the processor has AVX2.

#include "Audio/TMBDKFormsBody.h"

namespace tmb {

extern const TMBDKForms kTMBDKFormsAVX2;
constinit const TMBDKForms kTMBDKFormsAVX2 = formsOf<Lanes4>(TMBDKLevel::AVX2, "avx2");

} // namespace tmb
