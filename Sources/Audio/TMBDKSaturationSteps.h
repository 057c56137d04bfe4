#pragma once

// The steps of the recursive saturation kernels, written once over a lane
// type (TMBDKLanes.h): over double they are the kernels' scalar reference,
// over Lanes2/4/8 each lane runs one independent recursion with the scalar
// order of operations, so every form gives the reference's bits per lane.
// Included by the kernels' unit (double, SSE2) and the units of the wider
// forms; the unnamed namespace keeps each instantiation in its unit.
//
// The triode and the third-order clipper are written for a short chain of
// dependent operations from one sample to the next, which is what bounds
// their speed (a recursion cannot start a sample before the last one has
// ended). Against the plain formulas this reorders some products and sums
// and replaces divisions by the state followers with products by their
// reciprocals, taken once per sample from the previous states and shared by
// every branch: results differ from the written order by rounding only.

#include "Audio/TMBDKLanes.h"
#include "Audio/TMBDKSaturation.h"

namespace tmb {
namespace {

// Results beyond this magnitude (about +300 dB) only come from a recursion
// that diverged (unstable parameter corners of the triode, the chaotic corner
// of the third-order clipper at follower frequencies near the rate): the
// kernels that recurse treat them like a result that is not finite.
constexpr double kDivergenceLimit = 1e15;

inline double finiteOrZero0(double v) { return isFiniteValue(v) ? v : 0.0; }

// Lanes that are not finite or beyond the divergence limit.
template <class V>
inline typename LaneInfo<V>::Mask divergedLanes(V v)
{
    return !(vabs(v) <= V(kDivergenceLimit));
}

// A lane value per recursion: field of lane k's record.
template <class V, class State, class Get>
inline V laneField(State* const* st, Get get)
{
    double v[LaneInfo<V>::kWidth];
    for (int k = 0; k < LaneInfo<V>::kWidth; ++k)
        v[k] = get(*st[k]);
    return LaneInfo<V>::fromLanes(v);
}

// ---- triode ---------------------------------------------------------------------

// The model's states J (bias), K (load), L (dc) and its constants, per lane.
template <class V>
struct TriodeLanes {
    using State = TMBDKTriodeState;
    V J, K, L;
    V h, l, F, I, cK, cL, hip2, hib2, GcK, HcJ, oneMinusCJ, outFactor;
    V J0, K0, L0;

    explicit TriodeLanes(State* const* st)
    {
        J = laneField<V>(st, [](const State& s) { return s.biasState; });
        K = laneField<V>(st, [](const State& s) { return s.loadState; });
        L = laneField<V>(st, [](const State& s) { return s.dcState; });
        h = laneField<V>(st, [](const State& s) { return finiteOrZero0(s.power); });
        l = laneField<V>(st, [](const State& s) { return finiteOrZero0(s.gbias); });
        F = laneField<V>(st, [](const State& s) { return finiteOrZero0(s.ggain); });
        I = laneField<V>(st, [](const State& s) { return finiteOrZero0(s.gain3); });
        cK = laneField<V>(st, [](const State& s) { return s.coef2; });
        cL = laneField<V>(st, [](const State& s) { return s.coef3; });
        // M + |M| = 2 max(M, 0): the 2 goes into the factors.
        hip2 = laneField<V>(st, [](const State& s) { return 2.0 * s.halfInvPower; });
        hib2 = laneField<V>(st, [](const State& s) { return 2.0 * s.halfInvBias; });
        GcK = laneField<V>(st, [](const State& s) { return finiteOrZero0(s.gain2) * s.coef2; });
        HcJ = laneField<V>(st, [](const State& s) { return finiteOrZero0(s.gain1) * s.coef1; });
        oneMinusCJ = laneField<V>(st, [](const State& s) { return 1.0 - s.coef1; });
        outFactor = laneField<V>(st, [](const State& s) { return s.outFactor; });
        J0 = laneField<V>(st, [](const State& s) { return finiteOrZero0(s.quiescentBias); });
        K0 = laneField<V>(st, [](const State& s) { return finiteOrZero0(s.quiescentLoad); });
        L0 = laneField<V>(st, [](const State& s) { return finiteOrZero0(s.quiescentDc); });
    }

    // One step of the model: the states advance, the result is K' - L'.
    // P = M (3 - 3M + M^2) N sqrt(N) with M, N the headroom and grid terms
    // clipped at 0; the new states follow P through their coefficients.
    V step(V x)
    {
        V M = ((h - J) - K) * hip2;
        M = select(M <= V(0.0), V(0.0), M);
        V N = ((F * x + l) - J) * hib2;
        N = select(N <= V(0.0), V(0.0), N);
        // P's factors other than sqrt N meet the followers' gains while the
        // square root is still being taken: after it, one product and one
        // sum to each new state.
        const V base = (M * ((M - V(3.0)) * M + V(3.0))) * N;
        const V root = vsqrt(N);
        const V Kn = (K - (K + I * L) * cK) + (GcK * base) * root;
        const V Jn = J * oneMinusCJ + (HcJ * base) * root;
        const V Ln = L + (K - L) * cL;
        J = Jn;
        K = Kn;
        L = Ln;
        return Kn - Ln;
    }

    // The calibrated output of a step.
    V output(V x) { return step(x) * outFactor; }

    void rest(typename LaneInfo<V>::Mask m)
    {
        J = select(m, J0, J);
        K = select(m, K0, K);
        L = select(m, L0, L);
    }

    // The states of the lanes in m go back to J0, K0, L0 (a step before).
    void keep(typename LaneInfo<V>::Mask m, V j0, V k0, V l0)
    {
        J = select(m, j0, J);
        K = select(m, k0, K);
        L = select(m, l0, L);
    }

    // Writes lane k's states back to its record (a state that is not
    // finite at the end of a run rests instead).
    void store(State* st, int k) const
    {
        using Li = LaneInfo<V>;
        const double j = Li::lane(J, k), kk = Li::lane(K, k), ll = Li::lane(L, k);
        const bool finite = isFiniteValue(j) && isFiniteValue(kk) && isFiniteValue(ll);
        st->biasState = finite ? j : finiteOrZero0(st->quiescentBias);
        st->loadState = finite ? kk : finiteOrZero0(st->quiescentLoad);
        st->dcState = finite ? ll : finiteOrZero0(st->quiescentDc);
    }
};

// ---- third-order soft clipper ----------------------------------------------------

template <class V, bool kGainOnly>
struct ThirdLanes {
    using State = SatThirdFState;
    V s1, s2, s3;
    V k, g, oneMinusG, c1, c2, c3, oneMinusC3, outFactor;

    explicit ThirdLanes(State* const* st)
    {
        s1 = laneField<V>(st, [](const State& s) { return s.s1; });
        s2 = laneField<V>(st, [](const State& s) { return s.s2; });
        s3 = laneField<V>(st, [](const State& s) { return s.s3; });
        k = laneField<V>(st, [](const State& s) { return finiteOrZero0(s.k); });
        g = laneField<V>(st, [](const State& s) { return finiteOrZero0(s.g); });
        oneMinusG = laneField<V>(st, [](const State& s) { return s.oneMinusG; });
        c1 = laneField<V>(st, [](const State& s) { return s.c1; });
        c2 = laneField<V>(st, [](const State& s) { return s.c2; });
        c3 = laneField<V>(st, [](const State& s) { return s.c3; });
        oneMinusC3 = laneField<V>(st, [](const State& s) { return 1.0 - s.c3; });
        outFactor = laneField<V>(st, [](const State& s) { return s.outFactor; });
    }

    // One sample: the output d x out factor x s1', or with kGainOnly the
    // gain s2 s3 k x out factor x s1' (previous s2, s3). The curve gain is
    // f = 3 near silence, 1/e from e = 1 on, and g ((e-1)^3 + 1) / e + 1 - g
    // between. A follower whose divided coefficient reaches 1 takes its
    // target: stepping past it would overshoot and, beyond 2, diverge.
    //
    // Each follower step s + (t - s) c is taken as s (1 - c) + t c, and the
    // factors that come from the previous states alone (their reciprocals,
    // the divided coefficients) are multiplied together before f is known,
    // so that from f on each new state is one product and one sum away.
    V output(V x)
    {
        const V r1 = V(1.0) / s1;
        const V r2 = V(1.0) / s2;
        const V s23 = s2 * s3;
        const V s2sq = s2 * s2;
        const V s3sq = s3 * s3;
        const V w1 = c1 * (r2 * r2);
        const V w2 = c2 / s3sq;
        const V r12 = r1 * r2;
        const V d = (x * k) * s23;
        const V e = vabs(d);
        const V re = V(1.0) / e;
        const V em1 = e - V(1.0);
        const V cubic = (em1 * em1) * em1 + V(1.0);
        const V mid = (cubic * g) * re + oneMinusG;
        const V f = select(e < V(1e-10), V(3.0), select(e >= V(1.0), re, mid));
        const V s1n = select(s2sq > c1, s1 * (V(1.0) - w1) + f * w1, f);
        const V u = f * r1;
        const V follow = select(s3sq > c2, s2 * (V(1.0) - w2) + f * (r1 * w2), u);
        const V s2n = select(s2 >= u, u, follow);
        const V v = f * r12;
        const V s3n = select(s3 >= v, v, s3 * oneMinusC3 + f * (r12 * c3));
        const V o = kGainOnly ? ((s23 * k) * outFactor) * s1n : (d * outFactor) * s1n;
        s1 = s1n;
        s2 = s2n;
        s3 = s3n;
        return o;
    }

    void rest(typename LaneInfo<V>::Mask m)
    {
        s1 = select(m, V(1.0), s1);
        s2 = select(m, V(1.0), s2);
        s3 = select(m, V(1.0), s3);
    }

    void store(State* st, int k) const
    {
        using Li = LaneInfo<V>;
        const double a = Li::lane(s1, k), b = Li::lane(s2, k), c = Li::lane(s3, k);
        const bool finite = isFiniteValue(a) && isFiniteValue(b) && isFiniteValue(c);
        st->s1 = finite ? a : 1.0;
        st->s2 = finite ? b : 1.0;
        st->s3 = finite ? c : 1.0;
    }
};

// ---- the run shape ---------------------------------------------------------------

// One sample of a model's lanes: a sample that is not finite enters as 0; a
// lane whose output diverges rests and outputs 0.
template <class V, class Model>
inline V laneStep(Model& m, V x)
{
    V o = m.output(finiteOrZero(x));
    const auto bad = divergedLanes(o);
    if (anyOf(bad)) {
        m.rest(bad);
        o = select(bad, V(0.0), o);
    }
    return o;
}

// `count` independent recursions of one family (Model over V), each with its
// record, input and output, W at a time. Lanes beyond the recursions left
// for the last group repeat the group's first one on a copy of its record:
// they compute the same bits, write the same outputs, and are not stored.
// A sample that is not finite enters as 0; a lane whose output diverges
// rests and outputs 0 from that sample on, apart from the others.
template <class V, class Model>
void runLanes(typename Model::State* const* records, const double* const* in, double* const* out, int32_t count,
              int32_t frames)
{
    using L = LaneInfo<V>;
    constexpr int W = L::kWidth;
    for (int32_t first = 0; first < count; first += W) {
        const int32_t n = count - first < W ? count - first : W;
        typename Model::State* st[W];
        const double* ip[W];
        double* op[W];
        for (int k = 0; k < W; ++k) {
            const int32_t source = first + (k < n ? k : 0);
            st[k] = records[source];
            ip[k] = in[source];
            op[k] = out[source];
        }
        Model m(st);
        for (int32_t i = 0; i < frames; ++i) {
            L::scatter(op, i, laneStep<V>(m, L::gather(ip, i)));
        }
        for (int k = 0; k < n; ++k)
            m.store(st[k], k);
    }
}

template <class V>
void triodeRunLanes(TMBDKTriodeState* const* records, const double* const* in, double* const* out, int32_t count,
                    int32_t frames)
{
    runLanes<V, TriodeLanes<V>>(records, in, out, count, frames);
}

// The lane type of half the width of V (the chains of a pipelined pair of
// stages fill V's two halves; one recursion after them fills a half).
template <class V>
struct HalfLanes;
template <>
struct HalfLanes<Lanes2> {
    using Type = double;
};
#if defined(__AVX2__)
template <>
struct HalfLanes<Lanes4> {
    using Type = Lanes2;
};
#endif
#if defined(__AVX512F__)
template <>
struct HalfLanes<Lanes8> {
    using Type = Lanes4;
};
#endif

// `count` chains of two triode stages, the second fed by the first's output
// (mid). With W lanes, W/2 chains a pass: the lower half of the lanes runs
// the first stages on sample i while the upper half runs the second stages
// on sample i - 2, whose input the first stages gave two passes before (a
// skew of two keeps the first stages' outputs off the chain from one pass
// to the next); in the passes before the second stages' first sample and
// after the first stages' last one the idle half keeps its states. Each
// lane keeps its recursion's order of operations, input rule and
// divergence reset, so every output and state has the bits of the two
// stages run one after the other. The scalar form runs them so.
// With kClip the third-order clipper follows each chain on the second
// stage's output (out) into clip, its step in the same loop one pass behind
// the sample the second stages give, so that its recursion runs while
// theirs does: the bits of the chains run first and the clipper after them.
template <class V, bool kClip>
void triodeChainLanes(TMBDKTriodeState* const* first, TMBDKTriodeState* const* second,
                          SatThirdFState* const* third, const double* const* in, double* const* mid,
                          double* const* out, double* const* clip, int32_t count, int32_t frames)
{
    using L = LaneInfo<V>;
    constexpr int W = L::kWidth;
    if constexpr (W < 2) {
        runLanes<V, TriodeLanes<V>>(first, in, mid, count, frames);
        runLanes<V, TriodeLanes<V>>(second, mid, out, count, frames);
        if constexpr (kClip)
            runLanes<V, ThirdLanes<V, false>>(third, out, clip, count, frames);
    } else {
        using C = typename HalfLanes<V>::Type;
        using LC = LaneInfo<C>;
        constexpr int H = W / 2;
        static_assert(LC::kWidth == H);
        double index[W];
        for (int k = 0; k < W; ++k)
            index[k] = k;
        const auto upper = !(L::fromLanes(index) < V(double(H)));
        const auto lower = !upper;
        for (int32_t group = 0; group < count && frames > 0; group += H) {
            const int32_t n = count - group < H ? count - group : H;
            TMBDKTriodeState* st[W];
            SatThirdFState* ct[H];
            const double* ip[H];
            double* mp[H];
            double* op[H];
            double* cp[H];
            for (int k = 0; k < H; ++k) {
                const int32_t source = group + (k < n ? k : 0);
                st[k] = first[source];
                st[H + k] = second[source];
                ct[k] = kClip ? third[source] : nullptr;
                ip[k] = in[source];
                mp[k] = mid[source];
                op[k] = out[source];
                cp[k] = kClip ? clip[source] : nullptr;
            }
            TriodeLanes<V> m(st);
            // The clipper's lanes (unused without kClip).
            SatThirdFState idle{};
            idle.s1 = idle.s2 = idle.s3 = 1.0;
            SatThirdFState* clipRecords[H];
            for (int k = 0; k < H; ++k)
                clipRecords[k] = kClip ? ct[k] : &idle;
            ThirdLanes<C, false> c(clipRecords);
            const auto pass = [&](V x, int32_t i) {
                const V j0 = m.J, k0 = m.K, l0 = m.L;
                V y = m.output(finiteOrZero(x));
                const auto bad = divergedLanes(y);
                if (anyOf(bad)) {
                    m.rest(bad);
                    y = select(bad, V(0.0), y);
                }
                if (i < 2)
                    m.keep(upper, j0, k0, l0);
                if (i >= frames)
                    m.keep(lower, j0, k0, l0);
                return y;
            };
            // The clipper's step on sample j of out.
            const auto clipStep = [&](int32_t j) {
                if constexpr (!kClip)
                    return;
                LC::scatter(cp, j, laneStep<C>(c, LC::gather(op, j)));
            };
            const auto edgePass = [&](int32_t i) {
                double x[W], o[W];
                for (int k = 0; k < H; ++k) {
                    x[k] = i < frames ? ip[k][i] : 0.0;
                    x[H + k] = i >= 2 ? mp[k][i - 2] : 0.0;
                }
                L::store(o, pass(L::fromLanes(x), i));
                for (int k = 0; k < H; ++k) {
                    if (i < frames)
                        mp[k][i] = o[k];
                    if (i >= 2)
                        op[k][i - 2] = o[H + k];
                }
                if (i >= 3)
                    clipStep(i - 3);
            };
            edgePass(0);
            edgePass(1);
            const int32_t inner = frames > 2 ? frames : 2;
            if (frames > 2) {
                const double* from[W];
                double* to[W];
                for (int k = 0; k < H; ++k) {
                    from[k] = ip[k] + 2;
                    from[H + k] = mp[k];
                    to[k] = mp[k] + 2;
                    to[H + k] = op[k];
                }
                for (int32_t i = 2; i < frames; ++i) {
                    L::scatter(to, i - 2, pass(L::gather(from, i - 2), i));
                    if (i >= 3)
                        clipStep(i - 3);
                }
            }
            for (int32_t i = inner; i < frames + 2; ++i)
                edgePass(i);
            clipStep(frames - 1);
            for (int k = 0; k < n; ++k) {
                m.store(st[k], k);
                m.store(st[H + k], H + k);
                if constexpr (kClip)
                    c.store(ct[k], k);
            }
        }
    }
}

template <class V>
void triodeChainRun(TMBDKTriodeState* const* first, TMBDKTriodeState* const* second, const double* const* in,
                    double* const* mid, double* const* out, int32_t count, int32_t frames)
{
    triodeChainLanes<V, false>(first, second, nullptr, in, mid, out, nullptr, count, frames);
}

template <class V>
void triodeChainClipRun(TMBDKTriodeState* const* first, TMBDKTriodeState* const* second, SatThirdFState* const* third,
                        const double* const* in, double* const* mid, double* const* out, double* const* clip,
                        int32_t count, int32_t frames)
{
    triodeChainLanes<V, true>(first, second, third, in, mid, out, clip, count, frames);
}

template <class V>
void thirdRunLanes(bool gainOnly, SatThirdFState* const* records, const double* const* in, double* const* out,
                   int32_t count, int32_t frames)
{
    if (gainOnly)
        runLanes<V, ThirdLanes<V, true>>(records, in, out, count, frames);
    else
        runLanes<V, ThirdLanes<V, false>>(records, in, out, count, frames);
}

} // namespace
} // namespace tmb
