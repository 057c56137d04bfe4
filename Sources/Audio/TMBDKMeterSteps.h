#pragma once

// The level meter's steps, written once over a lane type (TMBDKLanes.h):
// over double the kernels' own per-sample step, over Lanes2/4/8 one meter
// per lane with the kernel's order of operations, so that every form gives
// each meter the kernel's bits. Included by the meter kernels' unit and by
// the units of the kernel forms; the unnamed namespace keeps each
// instantiation in its unit.

#include "Audio/TMBDKLanes.h"
#include "Audio/TMBDKMeter.h"

namespace tmb {
namespace {

template <class V>
inline V maxOf(V a, V b)
{
    return vmax(a, b);
}
// One sample of the level meter: the mean square, its release follower and
// the tick's extreme; over double or a lane type.
template <class V>
inline void levelStep(V x, V a1, V a2, V& m1, V& f, V& e)
{
    const V p = x * x;
    m1 = m1 + (p - m1) * a1;
    f = selectSum(m1 > f, m1, f, (m1 - f) * a2);
    e = maxOf(f, maxOf(p, e));
}

template <class V>
inline V minOf(V a, V b)
{
    return vmin(a, b);
}
// A level ratio; where it has no finite value (zero or vanishing
// denominator) the neutral ratio 1.
template <class V>
inline V ratioOf(V num, V den)
{
    const V r = num / den;
    return select((den == V(0.0)) | !finiteLanes(r), V(1.0), r);
}
inline double ratioOf(double num, double den)
{
    const double r = num / den;
    return (den == 0.0 || !isFiniteValue(r)) ? 1.0 : r;
}
// One sample of the difference meter: the mean squares of both inputs;
// with the bias, their ratio, its follower, the ratio normalised by it and
// the tick's minimum. Over double or a lane type.
template <class V>
inline void differenceStep(V A, V B, V a1, V a3, bool bias, V& m1, V& m2, V& q, V& f, V& e)
{
    m1 = m1 + (A * A - m1) * a1;
    m2 = m2 + (B * B - m2) * a1;
    if (!bias)
        return;
    const V r = ratioOf(m1, m2);
    q = q + (r - q) * a3;
    f = ratioOf(r, q);
    e = minOf(f, e);
}

// The tick step: records the tick extreme, keeps the window extreme and its
// lifetime, and restarts the tick.
template <bool IsMax>
void tickStep(TMBDKMeterState* st, double* history, double& e, double f)
{
    const int32_t H = st->hCount < 1 ? 1 : st->hCount;
    int32_t wp = st->writePos;
    if (wp < 0 || wp >= H)
        wp = H - 1;
    history[wp] = e;
    wp = wp == 0 ? H - 1 : wp - 1;
    st->writePos = wp;
    if (IsMax ? e >= st->x : e <= st->x) {
        st->x = e;
        st->life = H - 1;
    } else if (st->life > 0) {
        --st->life;
    } else {
        // From the oldest entry towards the newest; the newest of equal
        // extremes wins.
        int32_t idx = wp;
        double best = history[idx];
        int32_t dist = 0;
        for (int32_t j = 1; j < H; ++j) {
            idx = idx == 0 ? H - 1 : idx - 1;
            const double v = history[idx];
            if (IsMax ? v >= best : v <= best) {
                best = v;
                dist = j;
            }
        }
        st->x = best;
        st->life = dist;
    }
    st->held = st->x;
    e = f;
    st->left = st->tickLength < 1 ? 1 : st->tickLength;
}

// The samples left in the running tick (a new tick when none are).
inline int32_t tickLeft(const TMBDKMeterState* st)
{
    return st->left >= 1 ? st->left : (st->tickLength < 1 ? 1 : st->tickLength);
}

// The samples from i on (of n) that the running tick holds; the first
// meter's tick stands for all of a lane group.
inline int32_t tickRun(const TMBDKMeterState* st, int32_t i, int32_t n)
{
    const int32_t left = tickLeft(st);
    return left < n - i ? left : n - i;
}

// After `run` samples of the running tick: every meter's count, and at the
// tick's end the tick step per meter on its lane's extreme E and follower F.
template <bool IsMax, class V>
inline void afterRun(TMBDKMeterState* const* st, double* const* history, int32_t run, V& E, V F)
{
    using L = LaneInfo<V>;
    constexpr int W = L::kWidth;
    const int32_t left = tickLeft(st[0]) - run;
    for (int k = 0; k < W; ++k)
        st[k]->left = left;
    if (left == 0) {
        double e[W];
        for (int k = 0; k < W; ++k) {
            e[k] = L::lane(E, k);
            tickStep<IsMax>(st[k], history[k], e[k], L::lane(F, k));
        }
        E = L::fromLanes(e);
    }
}

// W level meters, one per lane, at the same place of ticks of the same
// length (tmbdkMeterCanPair), from tick boundary to tick boundary; each tick
// step runs per meter on its lane's values.
template <class V>
void meterLevelLanes(TMBDKMeterState* const* st, double* const* history, const double* const* in, int32_t n)
{
    using L = LaneInfo<V>;
    constexpr int W = L::kWidth;
    double a1[W], a2[W], m1[W], f[W], e[W];
    for (int k = 0; k < W; ++k) {
        a1[k] = st[k]->a1;
        a2[k] = st[k]->a2;
        m1[k] = st[k]->m1;
        f[k] = st[k]->f;
        e[k] = st[k]->e;
    }
    const V A1 = L::fromLanes(a1), A2 = L::fromLanes(a2);
    V M1 = L::fromLanes(m1), F = L::fromLanes(f), E = L::fromLanes(e);
    for (int32_t i = 0; i < n;) {
        const int32_t run = tickRun(st[0], i, n);
        for (const int32_t end = i + run; i < end; ++i)
            levelStep(L::gather(in, i), A1, A2, M1, F, E);
        afterRun<true>(st, history, run, E, F);
    }
    for (int k = 0; k < W; ++k) {
        st[k]->m1 = L::lane(M1, k);
        st[k]->f = L::lane(F, k);
        st[k]->e = L::lane(E, k);
    }
}

// W difference meters, one per lane, all with the bias or all without it,
// at the same place of ticks of the same length (tmbdkMeterCanPair); each
// tick step runs per meter on its lane's values. Without the bias there are
// no ticks: only the mean squares run.
template <class V>
void meterDiffLanes(TMBDKMeterState* const* st, double* const* history, const double* const* a,
                    const double* const* b, int32_t n)
{
    using L = LaneInfo<V>;
    constexpr int W = L::kWidth;
    if (n < 1)
        return;
    const bool bias = st[0]->useBias != 0;
    double a1[W], a3[W], m1[W], m2[W], q[W], f[W], e[W];
    for (int k = 0; k < W; ++k) {
        a1[k] = st[k]->a1;
        a3[k] = st[k]->a3;
        m1[k] = st[k]->m1;
        m2[k] = st[k]->m2;
        q[k] = st[k]->q;
        f[k] = st[k]->f;
        e[k] = st[k]->e;
    }
    const V A1 = L::fromLanes(a1), A3 = L::fromLanes(a3);
    V M1 = L::fromLanes(m1), M2 = L::fromLanes(m2), Q = L::fromLanes(q), F = L::fromLanes(f), E = L::fromLanes(e);
    int32_t i = 0;
    if (!bias) {
        for (; i < n; ++i)
            differenceStep(L::gather(a, i), L::gather(b, i), A1, A3, false, M1, M2, Q, F, E);
    }
    while (i < n) {
        const int32_t run = tickRun(st[0], i, n);
        for (const int32_t end = i + run; i < end; ++i)
            differenceStep(L::gather(a, i), L::gather(b, i), A1, A3, true, M1, M2, Q, F, E);
        afterRun<false>(st, history, run, E, F);
    }
    for (int k = 0; k < W; ++k) {
        st[k]->m1 = L::lane(M1, k);
        st[k]->m2 = L::lane(M2, k);
        if (bias) {
            st[k]->q = L::lane(Q, k);
            st[k]->f = L::lane(F, k);
            st[k]->e = L::lane(E, k);
        }
    }
}

// A meter batch of at most R x W lanes (tmbdkMeterBatch) in R vectors,
// stepped together sample by sample: their recursions overlap in one loop
// instead of each waiting on its own. A lane past `count` repeats the first
// lane's input into a state of its own that is dropped. The ticks are those
// of the first level lane; at a tick's end each level lane takes its tick
// step on its own values.
template <class V, int R>
void meterBatchBlock(const TMBDKMeterLane* lanes, int32_t count, int32_t n)
{
    using L = LaneInfo<V>;
    constexpr int W = L::kWidth;
    constexpr int N = R * W;
    const double* in[N];
    double a1[N], a2[N], m[N], f[N], e[N];
    bool level[N];
    TMBDKMeterState* ticks = nullptr;
    for (int k = 0; k < N; ++k) {
        const bool real = k < count;
        const TMBDKMeterLane& l = lanes[real ? k : 0];
        level[k] = real && l.history;
        in[k] = l.in;
        a1[k] = real ? l.st->a1 : 0.0;
        a2[k] = level[k] ? l.st->a2 : 0.0;
        m[k] = real ? *l.mean : 0.0;
        f[k] = level[k] ? l.st->f : 0.0;
        e[k] = level[k] ? l.st->e : 0.0;
        if (level[k] && !ticks)
            ticks = l.st;
    }
    V A1[R], A2[R], M[R], F[R], E[R];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
        A1[r] = L::fromLanes(a1 + r * W);
        A2[r] = L::fromLanes(a2 + r * W);
        M[r] = L::fromLanes(m + r * W);
        F[r] = L::fromLanes(f + r * W);
        E[r] = L::fromLanes(e + r * W);
    }
    for (int32_t i = 0; i < n;) {
        const int32_t run = ticks ? tickRun(ticks, i, n) : n - i;
        const int32_t end = i + run;
        if constexpr (R <= 2 && requires { L::gather4(in, 0, nullptr); }) {
            // Four samples at a time, the next four gathered while these
            // run, so that the gathers stay off the recursions' path; each
            // lane still takes its samples one by one in order. Reads stay
            // within the run.
            if (end - i >= 4) {
                V cur[R][4], next[R][4];
#pragma GCC unroll 2
                for (int r = 0; r < R; ++r)
                    L::gather4(in + r * W, i, cur[r]);
                for (; end - i >= 8; i += 4) {
#pragma GCC unroll 2
                    for (int r = 0; r < R; ++r)
                        L::gather4(in + r * W, i + 4, next[r]);
#pragma GCC unroll 4
                    for (int j = 0; j < 4; ++j)
#pragma GCC unroll 2
                        for (int r = 0; r < R; ++r)
                            levelStep(cur[r][j], A1[r], A2[r], M[r], F[r], E[r]);
#pragma GCC unroll 2
                    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
                        for (int j = 0; j < 4; ++j)
                            cur[r][j] = next[r][j];
                }
#pragma GCC unroll 4
                for (int j = 0; j < 4; ++j)
#pragma GCC unroll 2
                    for (int r = 0; r < R; ++r)
                        levelStep(cur[r][j], A1[r], A2[r], M[r], F[r], E[r]);
                i += 4;
            }
        }
        for (; i < end; ++i) {
#pragma GCC unroll 4
            for (int r = 0; r < R; ++r)
                levelStep(L::gather(in + r * W, i), A1[r], A2[r], M[r], F[r], E[r]);
        }
        if (!ticks)
            continue;
        const int32_t left = tickLeft(ticks) - run;
        for (int k = 0; k < count; ++k)
            if (level[k])
                lanes[k].st->left = left;
        if (left != 0)
            continue;
        for (int r = 0; r < R; ++r)
            for (int k = 0; k < W; ++k) {
                e[r * W + k] = L::lane(E[r], k);
                f[r * W + k] = L::lane(F[r], k);
            }
        for (int k = 0; k < count; ++k)
            if (level[k])
                tickStep<true>(lanes[k].st, lanes[k].history, e[k], f[k]);
        for (int r = 0; r < R; ++r)
            E[r] = L::fromLanes(e + r * W);
    }
    for (int r = 0; r < R; ++r)
        for (int k = 0; k < W; ++k) {
            m[r * W + k] = L::lane(M[r], k);
            f[r * W + k] = L::lane(F[r], k);
            e[r * W + k] = L::lane(E[r], k);
        }
    for (int k = 0; k < count; ++k) {
        *lanes[k].mean = m[k];
        if (level[k]) {
            lanes[k].st->f = f[k];
            lanes[k].st->e = e[k];
        }
    }
}

// A meter batch in vectors of this form: up to four a loop, more in loops
// of four.
template <class V>
void meterBatchRun(const TMBDKMeterLane* lanes, int32_t count, int32_t n)
{
    constexpr int W = LaneInfo<V>::kWidth;
    if (n < 1)
        return;
    for (int32_t i = 0; i < count;) {
        const int32_t c = count - i < 4 * W ? count - i : 4 * W;
        switch ((c + W - 1) / W) {
        case 1:
            meterBatchBlock<V, 1>(lanes + i, c, n);
            break;
        case 2:
            meterBatchBlock<V, 2>(lanes + i, c, n);
            break;
        case 3:
            meterBatchBlock<V, 3>(lanes + i, c, n);
            break;
        default:
            meterBatchBlock<V, 4>(lanes + i, c, n);
            break;
        }
        i += c;
    }
}

} // namespace
} // namespace tmb
