#pragma once

// The biquad's steady step, written once over a lane type (TMBDKLanes.h):
// the processing kernels run it over double, and the cascade form runs
// whole cascades of several channels or bands side by side, their sections
// pipelined in one loop. Each lane keeps the kernel's order of operations,
// so every output and state has the kernel's bits.

#include "Audio/TMBDKFilter.h"
#include "Audio/TMBDKLanes.h"

namespace tmb {
namespace {

// Output of one biquad step from the feedback sum w and the previous state,
// over double or a lane type (the output forms of TMBDKBiquadKind).
template <int Kind, class V>
inline V biquadOut(const V* c, V w, V s1, V s2)
{
    if constexpr (Kind == kTMBDKBiquadCommon)
        return (c[0] * w + c[1] * s1) + c[2] * s2;
    else if constexpr (Kind == kTMBDKBiquadLP)
        return ((w + V(2.0) * s1) + s2) * c[0];
    else if constexpr (Kind == kTMBDKBiquadHP)
        return ((w - V(2.0) * s1) + s2) * c[0];
    else if constexpr (Kind == kTMBDKBiquadBP)
        return (w - s2) * c[0];
    else
        return c[1] * s1 + (s2 + w) * c[0];
}

// The steady step (no fade): the kernel's and the lanes'.
template <int Kind, class V>
inline void biquadSteady(const V* c, V& s1, V& s2, V x, V& y)
{
    const V w = (c[3] * s1 + c[4] * s2) + x;
    y = biquadOut<Kind>(c, w, s1, s2);
    s2 = s1;
    s1 = w;
}

// Bits of output forms (1 << TMBDKBiquadKind) that lanes may mix.
constexpr uint32_t kBiquadLPHP = (1u << kTMBDKBiquadLP) | (1u << kTMBDKBiquadHP);
constexpr uint32_t kBiquadAnyKind = (1u << kTMBDKBiquadKinds) - 1;

// One section of W cascades: each lane its own coefficients, state and
// output form, among the forms of Kinds. Where Kinds holds more than one,
// every one of them is computed and each lane takes its own by its mask,
// so each lane gets its own form's bits.
template <class V, uint32_t Kinds>
struct BiquadSectionLanes {
    using L = LaneInfo<V>;
    using Mask = typename L::Mask;
    static constexpr int W = L::kWidth;
    static constexpr bool kMixed = (Kinds & (Kinds - 1)) != 0;

    V c[5];
    V s1, s2;
    Mask is[kTMBDKBiquadKinds];

    void load(TMBDKBiquadState* const* st, const uint8_t* kind)
    {
        double v[W];
        for (int m = 0; m < 5; ++m) {
            for (int k = 0; k < W; ++k)
                v[k] = st[k]->c[m];
            c[m] = L::fromLanes(v);
        }
        for (int k = 0; k < W; ++k)
            v[k] = st[k]->s1;
        s1 = L::fromLanes(v);
        for (int k = 0; k < W; ++k)
            v[k] = st[k]->s2;
        s2 = L::fromLanes(v);
        for (int k = 0; k < W; ++k)
            v[k] = kind[k];
        const V lanesKind = L::fromLanes(v);
        for (int f = 0; f < kTMBDKBiquadKinds; ++f)
            is[f] = lanesKind == V(double(f));
    }

    void store(TMBDKBiquadState* st, int lane) const
    {
        st->s1 = L::lane(s1, lane);
        st->s2 = L::lane(s2, lane);
    }

    template <int Kind>
    __attribute__((always_inline)) inline void blend(V w, V& y) const
    {
        if constexpr ((Kinds & (1u << Kind)) != 0) {
            const V o = biquadOut<Kind>(c, w, s1, s2);
            if constexpr (!kMixed || (Kinds & ((1u << Kind) - 1)) == 0)
                y = o;
            else
                y = select(is[Kind], o, y);
        }
    }

    __attribute__((always_inline)) inline V step(V x)
    {
        const V w = (c[3] * s1 + c[4] * s2) + x;
        V y;
        blend<kTMBDKBiquadCommon>(w, y);
        blend<kTMBDKBiquadLP>(w, y);
        blend<kTMBDKBiquadHP>(w, y);
        blend<kTMBDKBiquadBP>(w, y);
        blend<kTMBDKBiquadNotch>(w, y);
        s2 = s1;
        s1 = w;
        return y;
    }
};

// S sections of W cascades, each a member of its own (so that the compiler
// keeps every state in a register): step() takes the first section's input
// and gives the last section's output S - 1 samples earlier, each section
// working on its predecessor's output of the pass before.
template <class V, uint32_t Kinds, int S>
struct BiquadPipe {
    BiquadSectionLanes<V, Kinds> head;
    V carry = V(0.0); // head's output of the pass before
    BiquadPipe<V, Kinds, S - 1> tail;

    void load(TMBDKBiquadState* const (*st)[LaneInfo<V>::kWidth], const uint8_t (*kind)[LaneInfo<V>::kWidth])
    {
        head.load(st[0], kind[0]);
        tail.load(st + 1, kind + 1);
    }
    void store(TMBDKBiquadState* const (*st)[LaneInfo<V>::kWidth], int32_t stored) const
    {
        for (int k = 0; k < stored; ++k)
            head.store(st[0][k], k);
        tail.store(st + 1, stored);
    }
    __attribute__((always_inline)) inline V step(V x)
    {
        const V y = tail.step(carry);
        carry = head.step(x);
        return y;
    }
    // The same with only the sections from lo to hi working (this one is
    // section d): the pipe filling or draining.
    V stepSome(V x, int32_t d, int32_t lo, int32_t hi)
    {
        const V y = tail.stepSome(carry, d + 1, lo, hi);
        if (d >= lo && d <= hi)
            carry = head.step(x);
        return y;
    }
};

template <class V, uint32_t Kinds>
struct BiquadPipe<V, Kinds, 1> {
    BiquadSectionLanes<V, Kinds> head;

    void load(TMBDKBiquadState* const (*st)[LaneInfo<V>::kWidth], const uint8_t (*kind)[LaneInfo<V>::kWidth])
    {
        head.load(st[0], kind[0]);
    }
    void store(TMBDKBiquadState* const (*st)[LaneInfo<V>::kWidth], int32_t stored) const
    {
        for (int k = 0; k < stored; ++k)
            head.store(st[0][k], k);
    }
    __attribute__((always_inline)) inline V step(V x) { return head.step(x); }
    V stepSome(V x, int32_t d, int32_t lo, int32_t hi) { return d >= lo && d <= hi ? head.step(x) : V(0.0); }
};

// S sections of W cascades in one loop: section s works on sample i - s
// while section 0 takes sample i. The last section writes sample
// i - S + 1, never ahead of what the first has read, so out may be in.
template <class V, uint32_t Kinds, int S>
void biquadSectionsPass(TMBDKBiquadState* const (*st)[LaneInfo<V>::kWidth], const uint8_t (*kind)[LaneInfo<V>::kWidth],
                        int32_t stored, const double* const* in, double* const* out, int32_t frames)
{
    using L = LaneInfo<V>;
    BiquadPipe<V, Kinds, S> pipe;
    pipe.load(st, kind);
    const int32_t total = frames + S - 1;
    int32_t i = 0;
    // Filling: sections up to i work (none on samples past the last),
    // and the last gives nothing yet.
    for (; i < S - 1 && i < total; ++i)
        pipe.stepSome(i < frames ? L::gather(in, i) : V(0.0), 0, i - frames + 1 > 0 ? i - frames + 1 : 0, i);
    for (; i < frames; ++i)
        L::scatter(out, i - (S - 1), pipe.step(L::gather(in, i)));
    // Draining: sections from i - frames + 1 on work.
    for (; i < total; ++i)
        L::scatter(out, i - (S - 1), pipe.stepSome(V(0.0), 0, i - frames + 1, S - 1));
    pipe.store(st, stored);
}

template <class V, uint32_t Kinds>
void biquadSectionsRun(TMBDKBiquadState* const (*st)[LaneInfo<V>::kWidth], const uint8_t (*kind)[LaneInfo<V>::kWidth],
                       int32_t sections, int32_t stored, const double* const* in, double* const* out, int32_t frames)
{
    switch (sections) {
    case 1:
        biquadSectionsPass<V, Kinds, 1>(st, kind, stored, in, out, frames);
        break;
    case 2:
        biquadSectionsPass<V, Kinds, 2>(st, kind, stored, in, out, frames);
        break;
    case 3:
        biquadSectionsPass<V, Kinds, 3>(st, kind, stored, in, out, frames);
        break;
    default:
        biquadSectionsPass<V, Kinds, 4>(st, kind, stored, in, out, frames);
        break;
    }
}

// At most this many sections run pipelined in one pass; longer cascades
// run in passes of that many, each on the last one's output.
constexpr int32_t kBiquadPipelined = 4;

// `count` cascades of `sections` biquads each, W at a time (see
// TMBDKForms::biquadCascadeRun). Lanes beyond the cascades left for the last
// group repeat the group's first one on copies of its states: they compute
// the same bits, write the same outputs, and are not stored.
template <class V>
void biquadCascadeRun(const TMBDKBiquadCascade* cascades, int32_t count, int32_t sections, int32_t frames)
{
    using L = LaneInfo<V>;
    constexpr int W = L::kWidth;
    if (frames < 1 || sections < 1)
        return;
    for (int32_t first = 0; first < count; first += W) {
        const int32_t n = count - first < W ? count - first : W;
        const TMBDKBiquadCascade* lane[W];
        const double* ip[W];
        double* op[W];
        for (int k = 0; k < W; ++k) {
            lane[k] = &cascades[first + (k < n ? k : 0)];
            ip[k] = lane[k]->in;
            op[k] = lane[k]->out;
        }
        for (int32_t s0 = 0; s0 < sections; s0 += kBiquadPipelined) {
            const int32_t run = sections - s0 < kBiquadPipelined ? sections - s0 : kBiquadPipelined;
            TMBDKBiquadState* st[kBiquadPipelined][W];
            uint8_t kind[kBiquadPipelined][W];
            uint32_t kinds = 0;
            for (int32_t s = 0; s < run; ++s)
                for (int k = 0; k < W; ++k) {
                    st[s][k] = lane[k]->stages[s0 + s];
                    kind[s][k] = lane[k]->kinds[s0 + s] < kTMBDKBiquadKinds ? lane[k]->kinds[s0 + s] : 0;
                    kinds |= 1u << kind[s][k];
                }
            const double* const* from = s0 == 0 ? ip : op;
            // The forms a crossover and a pre-filter use have passes of
            // their own; any other mix computes every form.
            switch (kinds) {
            case 1u << kTMBDKBiquadCommon:
                biquadSectionsRun<V, 1u << kTMBDKBiquadCommon>(st, kind, run, n, from, op, frames);
                break;
            case 1u << kTMBDKBiquadLP:
                biquadSectionsRun<V, 1u << kTMBDKBiquadLP>(st, kind, run, n, from, op, frames);
                break;
            case 1u << kTMBDKBiquadHP:
                biquadSectionsRun<V, 1u << kTMBDKBiquadHP>(st, kind, run, n, from, op, frames);
                break;
            case kBiquadLPHP:
                biquadSectionsRun<V, kBiquadLPHP>(st, kind, run, n, from, op, frames);
                break;
            default:
                biquadSectionsRun<V, kBiquadAnyKind>(st, kind, run, n, from, op, frames);
                break;
            }
        }
    }
}

} // namespace
} // namespace tmb
