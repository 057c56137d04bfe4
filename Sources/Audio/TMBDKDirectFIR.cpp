#include "Audio/TMBDKDirectFIR.h"

#include <algorithm>
#include <cstring>
#include <emmintrin.h>

namespace tmb {

namespace {

// zero[p]: every sample of stream parity p among in[0 .. k) is 0 (or -0);
// the sample in[0] has parity `first`. The bits of each parity are or-ed
// without branches (a value is 0 exactly when its bits other than the sign
// are), two samples a register: its low half gathers the even positions of
// in, its high half the odd ones.
void nonZeroParities(const double* in, int32_t k, int32_t first, bool* zero)
{
    __m128i bits = _mm_setzero_si128();
    int32_t i = 0;
    for (; i + 4 <= k; i += 4)
        bits = _mm_or_si128(bits, _mm_or_si128(_mm_castpd_si128(_mm_loadu_pd(in + i)),
                                               _mm_castpd_si128(_mm_loadu_pd(in + i + 2))));
    for (; i + 2 <= k; i += 2)
        bits = _mm_or_si128(bits, _mm_castpd_si128(_mm_loadu_pd(in + i)));
    bits = _mm_slli_epi64(bits, 1);
    uint64_t parity[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(parity), bits);
    if (i < k) {
        uint64_t a;
        std::memcpy(&a, in + i, sizeof a);
        parity[0] |= a << 1;
    }
    zero[first] = parity[0] == 0;
    zero[first ^ 1] = parity[1] == 0;
}

} // namespace

TMBDKDirectFIR::TMBDKDirectFIR(const double* taps, int32_t count, int32_t delay, const TMBDKForms& forms)
    : m_forms(&forms), m_delay(std::max(delay, 0))
{
    count = std::max(count, 0);
    m_reversed.assign(taps, taps + count);
    std::reverse(m_reversed.begin(), m_reversed.end());
    for (int32_t t = 0; t < count; ++t)
        m_phaseTaps[t & 1].push_back(m_reversed[size_t(t)]);
    m_keep = std::max(count - 1, 0) + m_delay;
    m_history.assign(size_t(m_keep + kPass), 0.0);
    m_compact.assign(size_t((m_keep + kPass) / 2 + 2), 0.0);
    m_phaseOut[0].assign(kPass / 2 + 1, 0.0);
    m_phaseOut[1].assign(kPass / 2 + 1, 0.0);
    m_split[0].assign(size_t((kPass + count) / 2 + 2), 0.0);
    m_split[1].assign(size_t((kPass + count) / 2 + 2), 0.0);
}

void TMBDKDirectFIR::run(const double* in, double* out, int32_t frames)
{
    if (frames <= 0)
        return;
    double* history = m_history.data();
    if (m_new) {
        std::fill(history, history + m_keep, in[0]);
        m_keptZero[0] = m_keptZero[1] = in[0] == 0.0;
        m_new = false;
    }
    while (frames > 0) {
        const int32_t k = std::min(frames, kPass);
        std::memcpy(history + m_keep, in, sizeof(double) * size_t(k));
        // Stream parities whose new samples are all zero.
        bool newZero[2];
        nonZeroParities(in, k, int32_t(m_position & 1), newZero);
        int32_t zeroPhase = -1;   // window index parity of the zero samples
        for (int32_t p = 0; p < 2 && zeroPhase < 0; ++p)
            if (newZero[p] && m_keptZero[p])
                zeroPhase = int32_t((p - (m_position - m_keep)) & 1);
        if (zeroPhase < 0 && m_keptParity >= 0 && getTapCount() > 0)
            runHalfPass(out, k, int32_t((m_keptParity - m_position) & 1));
        else
            runPass(out, k, getTapCount() > 1 ? zeroPhase : -1);
        for (int32_t p = 0; p < 2; ++p)
            m_keptZero[p] = newZero[p] && (k >= m_keep || m_keptZero[p]);
        std::memmove(history, history + k, sizeof(double) * size_t(m_keep));
        m_position += k;
        in += k;
        out += k;
        frames -= k;
    }
}

// One pass of k outputs from the window history[0 .. k + taps - 1) (the
// delay is in the kept part: the window starts at the oldest kept sample).
void TMBDKDirectFIR::runPass(double* out, int32_t k, int32_t zeroPhase)
{
    const int32_t taps = getTapCount();
    const double* window = m_history.data();
    if (taps == 0) {
        std::fill(out, out + k, 0.0);
        return;
    }
    if (zeroPhase < 0) {
        m_forms->firDot(out, window, m_reversed.data(), taps, k);
        return;
    }
    // Output j = 2m + a meets window samples of the non-zero phase r only
    // through taps t = 2u + q with q = (r - a) mod 2, at compact index
    // m + u + (a + q - r) / 2.
    ++m_polyphasePasses;
    const int32_t r = 1 - zeroPhase;
    const int32_t span = k + taps - 1;
    // The non-zero phase packed, two samples a register: the low halves of
    // window[i .. i + 1] and window[i + 2 .. i + 3].
    double* compact = m_compact.data();
    int32_t count = 0;
    int32_t i = r;
    for (; i + 3 < span; i += 4, count += 2)
        _mm_storeu_pd(compact + count, _mm_unpacklo_pd(_mm_loadu_pd(window + i), _mm_loadu_pd(window + i + 2)));
    for (; i < span; i += 2)
        compact[count++] = window[i];
    for (int32_t a = 0; a < 2; ++a) {
        const int32_t outputs = (k - a + 1) / 2;
        if (outputs <= 0)
            continue;
        const int32_t q = (r - a) & 1;
        const int32_t offset = (a + q - r) / 2;
        const std::vector<double>& phaseTaps = m_phaseTaps[q];
        double* phaseOut = m_phaseOut[a].data();
        if (phaseTaps.empty())
            std::fill(phaseOut, phaseOut + outputs, 0.0);
        else
            m_forms->firDot(phaseOut, compact + offset, phaseTaps.data(), int32_t(phaseTaps.size()), outputs);
    }
    // The two phases' outputs interleaved: out[2m] of the even one,
    // out[2m + 1] of the odd one, two pairs a pass.
    const double* even = m_phaseOut[0].data();
    const double* odd = m_phaseOut[1].data();
    int32_t m = 0;
    for (; 2 * m + 3 < k; m += 2) {
        const __m128d e = _mm_loadu_pd(even + m), o = _mm_loadu_pd(odd + m);
        _mm_storeu_pd(out + 2 * m, _mm_unpacklo_pd(e, o));
        _mm_storeu_pd(out + 2 * m + 2, _mm_unpackhi_pd(e, o));
    }
    for (; 2 * m < k; ++m) {
        out[2 * m] = even[m];
        if (2 * m + 1 < k)
            out[2 * m + 1] = odd[m];
    }
}

// The outputs j = s + 2m of one pass: the window from history[s] split into
// its even and odd samples, each output summed over every tap in tap order
// (firDotSplit), the outputs between them 0.
void TMBDKDirectFIR::runHalfPass(double* out, int32_t k, int32_t s)
{
    ++m_halfPasses;
    const int32_t taps = getTapCount();
    const int32_t outputs = (k - s + 1) >> 1;
    const double* window = m_history.data() + s;
    double* even = m_split[0].data();
    double* odd = m_split[1].data();
    // Samples of the window the outputs meet: 2 * outputs + taps - 2.
    const int32_t span = 2 * outputs + taps - 2;
    const int32_t evens = (span + 1) >> 1, odds = span >> 1;
    int32_t i = 0;
    for (; 2 * i + 3 < span; i += 2) {
        const __m128d a = _mm_loadu_pd(window + 2 * i), b = _mm_loadu_pd(window + 2 * i + 2);
        _mm_storeu_pd(even + i, _mm_unpacklo_pd(a, b));
        _mm_storeu_pd(odd + i, _mm_unpackhi_pd(a, b));
    }
    for (int32_t e = i; e < evens; ++e)
        even[e] = window[2 * e];
    for (int32_t o = i; o < odds; ++o)
        odd[o] = window[2 * o + 1];
    double* kept = m_phaseOut[0].data();
    if (outputs > 0)
        m_forms->firDotSplit(kept, even, odd, m_reversed.data(), taps, outputs);
    // Interleaved with zeros: two outputs a pass.
    const __m128d zero = _mm_setzero_pd();
    double* base = out + s;
    int32_t m = 0;
    for (; m + 1 < outputs && 2 * m + 3 + s < k; m += 2) {
        const __m128d v = _mm_loadu_pd(kept + m);
        _mm_storeu_pd(base + 2 * m, _mm_unpacklo_pd(v, zero));
        _mm_storeu_pd(base + 2 * m + 2, _mm_unpackhi_pd(v, zero));
    }
    for (; m < outputs; ++m) {
        base[2 * m] = kept[m];
        if (2 * m + 1 + s < k)
            base[2 * m + 1] = 0.0;
    }
    if (s == 1)
        out[0] = 0.0;
}

} // namespace tmb
