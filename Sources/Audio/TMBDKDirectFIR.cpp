#include "Audio/TMBDKDirectFIR.h"

#include <algorithm>
#include <cstring>

namespace tmb {

TMBDKDirectFIR::TMBDKDirectFIR(const double* taps, int32_t count, int32_t delay, const TMBDKForms& forms)
    : m_forms(&forms), m_delay(std::max(delay, 0))
{
    count = std::max(count, 0);
    m_reversed.assign(taps, taps + count);
    std::reverse(m_reversed.begin(), m_reversed.end());
    for (int32_t t = 0; t < count; ++t)
        m_phaseTaps[t & 1].push_back(m_reversed[size_t(t)]);
    m_keep = std::max(count - 1, 0) + m_delay;
    // The kept past (one more sample when it starts at an odd index) and
    // kRoom new samples, halved, rounded up.
    m_capacity = (m_keep + 1 + kRoom + 1) / 2;
    m_stream[0].assign(size_t(m_capacity), 0.0);
    m_stream[1].assign(size_t(m_capacity), 0.0);
    m_phaseOut[0].assign(kPass / 2 + 1, 0.0);
    m_phaseOut[1].assign(kPass / 2 + 1, 0.0);
    m_zeros.assign(kPass / 2 + 1, 0.0);
}

// Appends in[0 .. k) to the split stream (moving the kept past back to the
// start of the arrays first when the samples would not fit) and tells, for
// each stream parity, whether all its new samples are 0 (or -0): the or
// of their bits, the split form gives it on the way (a value is 0 exactly
// when its bits other than the sign are).
void TMBDKDirectFIR::take(const double* in, int32_t k, bool* newZero)
{
    const int64_t p = m_position;
    if (((p + k - 1 - m_base) >> 1) >= m_capacity) {
        const int64_t from = (p - m_keep) - ((p - m_keep) & 1);
        const int64_t skip = (from - m_base) >> 1;
        for (int32_t parity = 0; parity < 2; ++parity) {
            // Kept samples of this parity: from + parity, from + parity + 2, ... < p.
            const int64_t kept = (p - from - parity + 1) >> 1;
            if (kept > 0)
                std::memmove(m_stream[parity].data(), m_stream[parity].data() + skip, sizeof(double) * size_t(kept));
        }
        m_base = from;
    }
    double* even = m_stream[0].data();
    double* odd = m_stream[1].data();
    uint64_t bits[2] = {0, 0};
    int32_t i = 0;
    if (p & 1) {
        // An odd start: the first sample alone, the rest in even pairs.
        std::memcpy(&bits[1], in, sizeof(double));
        odd[(p - m_base) >> 1] = in[0];
        i = 1;
    }
    // From here in[i] is an even stream sample, at element e of both arrays
    // with its odd neighbour.
    const int64_t e = (p + i - m_base) >> 1;
    const int32_t pairs = (k - i) >> 1;
    m_forms->splitPairs(in + i, even + e, odd + e, pairs, bits);
    if (i + 2 * pairs < k) {
        uint64_t a;
        std::memcpy(&a, in + k - 1, sizeof a);
        bits[0] |= a;
        even[e + pairs] = in[k - 1];
    }
    newZero[0] = (bits[0] << 1) == 0;
    newZero[1] = (bits[1] << 1) == 0;
}

void TMBDKDirectFIR::splitSums(double* y, int32_t j0, int32_t count) const
{
    if (count <= 0)
        return;
    // Output j reads stream samples s0 .. s0 + taps - 1: its first sample,
    // then alternately the other parity's.
    const int64_t s0 = m_position - m_keep + j0;
    const int32_t a = int32_t(s0 & 1);
    const double* first = m_stream[a].data() + ((s0 - m_base) >> 1);
    const double* second = m_stream[a ^ 1].data() + ((s0 + 1 - m_base) >> 1);
    m_forms->firDotSplit(y, first, second, m_reversed.data(), getTapCount(), count);
}

void TMBDKDirectFIR::interleave(double* out, const double* even, const double* odd, int32_t k) const
{
    m_forms->joinPairs(out, even, odd, k >> 1);
    if (k & 1)
        out[k - 1] = even[k >> 1];
}

void TMBDKDirectFIR::run(const double* in, double* out, int32_t frames)
{
    if (frames <= 0)
        return;
    const int32_t taps = getTapCount();
    if (m_new) {
        // The past held at the first sample.
        m_base = (m_position - m_keep) - ((m_position - m_keep) & 1);
        const size_t held = size_t((m_position - m_base + 1) >> 1);
        std::fill(m_stream[0].begin(), m_stream[0].begin() + ptrdiff_t(held), in[0]);
        std::fill(m_stream[1].begin(), m_stream[1].begin() + ptrdiff_t(held), in[0]);
        m_keptZero[0] = m_keptZero[1] = in[0] == 0.0;
        m_new = false;
    }
    double* even = m_phaseOut[0].data();
    double* odd = m_phaseOut[1].data();
    while (frames > 0) {
        const int32_t k = std::min(frames, kPass);
        bool newZero[2];
        take(in, k, newZero);
        // The stream parity whose window samples are all zero, if any.
        int32_t zero = -1;
        for (int32_t p = 0; p < 2 && zero < 0; ++p)
            if (newZero[p] && m_keptZero[p])
                zero = p;
        if (taps == 0) {
            std::fill(out, out + k, 0.0);
        } else if (zero >= 0 && taps > 1) {
            // Polyphase: output j meets the non-zero parity r only through
            // the taps of parity q = (r - s0) mod 2, from stream sample s0 + q
            // on, in the same order as the full sum.
            ++m_polyphasePasses;
            const int32_t r = zero ^ 1;
            for (int32_t j0 = 0; j0 < 2; ++j0) {
                const int32_t outputs = (k - j0 + 1) / 2;
                double* y = m_phaseOut[j0].data();
                const int64_t s0 = m_position - m_keep + j0;
                const int32_t q = int32_t((r - s0) & 1);
                const std::vector<double>& phaseTaps = m_phaseTaps[q];
                if (outputs <= 0)
                    continue;
                if (phaseTaps.empty())
                    std::fill(y, y + outputs, 0.0);
                else
                    m_forms->firDot(y, m_stream[r].data() + ((s0 + q - m_base) >> 1), phaseTaps.data(),
                                    int32_t(phaseTaps.size()), outputs);
            }
            interleave(out, even, odd, k);
        } else if (m_keptParity >= 0) {
            // Only the outputs the reader keeps, 0 between them.
            ++m_halfPasses;
            const int32_t s = int32_t((m_keptParity - m_position) & 1);
            double* kept = m_phaseOut[s].data();
            splitSums(kept, s, (k - s + 1) >> 1);
            const double* zeros = m_zeros.data();
            interleave(out, s == 0 ? kept : zeros, s == 0 ? zeros : kept, k);
        } else {
            splitSums(even, 0, (k + 1) >> 1);
            splitSums(odd, 1, k >> 1);
            interleave(out, even, odd, k);
        }
        for (int32_t p = 0; p < 2; ++p)
            m_keptZero[p] = newZero[p] && (k >= m_keep || m_keptZero[p]);
        m_position += k;
        in += k;
        out += k;
        frames -= k;
    }
}

} // namespace tmb
