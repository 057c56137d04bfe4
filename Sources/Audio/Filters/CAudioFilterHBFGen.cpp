#include "Audio/Filters/CAudioFilterHBFGen.h"

#include "Core/CObjectFactory.h"
#include "Core/CStringArray.h"

namespace tmb {

namespace {
constexpr const char* kFile = "/libtmb/Sources/Audio/Filters/CAudioFilterHBFGen";
constexpr CErrorLocation kLocInit{kFile, 11};
constexpr CErrorLocation kLocNoCoeffsA{kFile, 18};
constexpr CErrorLocation kLocNoCoeffsB{kFile, 35};
constexpr CErrorLocation kLocCoeffsCount{kFile, 48};
constexpr CErrorLocation kLocTooManyCoeffs{kFile, 53};

// Digits a 64-bit part can take without overflow.
constexpr int32_t kMaxPartDigits = 18;

// Fills list with one value per piece of text split at ",", empty pieces
// dropped; returns the count.
int32_t parseList(const CString& text, CSmallArray<double>& list)
{
    CStringArray pieces;
    text.split(pieces, ',', true);
    list.resize(0);
    for (int32_t i = 0; i < pieces.getCount(); ++i)
        list.append(CAudioFilterHBFGen::parseCoeff(pieces.get(i)));
    return list.getCount();
}
} // namespace

CAudioFilterHBFGen::~CAudioFilterHBFGen()
{
    listA.releaseStorage();
    listB.releaseStorage();
}

double CAudioFilterHBFGen::parseCoeff(const CString& piece)
{
    const int32_t n = piece.getLength();
    int32_t i = 0;
    bool negative = false;
    if (n > 0 && piece.charAt(0) == '-') {
        negative = true;
        i = 1;
    }
    int64_t whole = 0;
    int32_t wholeDigits = 0;
    for (; i < n; ++i) {
        const uint32_t c = piece.charAt(i);
        if (c < '0' || c > '9')
            break;
        if (++wholeDigits > kMaxPartDigits)
            return 0.0; // too large for the integer part: not a number of this syntax
        whole = whole * 10 + (int64_t)(c - '0');
    }
    int64_t numerator = 0;
    int64_t denominator = 1;
    if (i < n && (piece.charAt(i) == '.' || piece.charAt(i) == ',')) {
        int32_t fractionDigits = 0;
        for (++i; i < n; ++i) {
            const uint32_t c = piece.charAt(i);
            if (c < '0' || c > '9')
                return 0.0;
            // Digits beyond what the 64-bit numerator holds are below the
            // resolution of a float64 fraction and are dropped.
            if (++fractionDigits > kMaxPartDigits)
                continue;
            numerator = numerator * 10 + (int64_t)(c - '0');
            denominator *= 10;
        }
    }
    if (i < n)
        return 0.0; // any other character, including a "-" after the first
    const double value = (double)whole + (double)numerator / (double)denominator;
    return negative ? -value : value;
}

CError* CAudioFilterHBFGen::init()
{
    if (CError* e = CObject::init())
        return makeError(e, kLocInit, getFullName(), emptyString);
    if (parseList(getAttrString(CString("a")), listA) == 0)
        return makeError(nullptr, kLocNoCoeffsA, getFullName(),
                         CString("@tmbstr_CAudioFilterHBFGen_init_NoCoeffsA Not enough 'a' coefficients defined."));
    if (parseList(getAttrString(CString("b")), listB) == 0)
        return makeError(nullptr, kLocNoCoeffsB, getFullName(),
                         CString("@tmbstr_CAudioFilterHBFGen_init_NoCoeffsB Not enough 'b' coefficients defined."));
    if (listA.getCount() != listB.getCount())
        return makeError(nullptr, kLocCoeffsCount, getFullName(),
                         CString("@tmbstr_CAudioFilterHBFGen_init_CoeffsCountError Coefficient count should match "
                                 "in 'a' and 'b' coefficient lists."));
    // No half-band kernel takes more than eight sections per branch: such a
    // design could never run, so it is refused where it is defined.
    if (listA.getCount() > kMaxCoeffs)
        return makeError(nullptr, kLocTooManyCoeffs, getFullName(),
                         CString("@tmbstr_CAudioFilterHBFGen_init_TooManyCoeffs Too many coefficients defined "
                                 "(%1 per list, at most %2)."),
                         CString::fromInt(listA.getCount()), CString::fromInt(kMaxCoeffs));
    return nullptr;
}

void CAudioFilterHBFGen::generate(FilterStageList& list, double, const double*, int32_t,
                                  const CNameMap<int32_t>&, CTMBDKContext* context, void*) const
{
    const int32_t n = listA.getCount();
    FilterStage* stage = appendStage(list);
    if (context)
        stage->kernelSet = getKernelSet(context, n);
    for (int32_t i = 0; i < n; ++i)
        stage->coeffs1.append(listA[i]);
    for (int32_t i = 0; i < listB.getCount(); ++i)
        stage->coeffs2.append(listB[i]);
}

CObject* CAudioFilterHBFGen::create(CClassInfo* info)
{
    return createObjectOf<CAudioFilterHBFGen>(info);
}

} // namespace tmb
