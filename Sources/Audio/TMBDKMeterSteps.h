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
    return select(a > b, a, b);
}
// One sample of the level meter: the mean square, its release follower and
// the tick's extreme; over double or a lane type.
template <class V>
inline void levelStep(V x, V a1, V a2, V& m1, V& f, V& e)
{
    const V p = x * x;
    m1 = m1 + (p - m1) * a1;
    f = select(m1 > f, m1, f + (m1 - f) * a2);
    e = maxOf(f, maxOf(p, e));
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
    int32_t i = 0;
    while (i < n) {
        int32_t left = st[0]->left;
        if (left < 1)
            left = st[0]->tickLength < 1 ? 1 : st[0]->tickLength;
        const int32_t run = left < n - i ? left : n - i;
        for (const int32_t end = i + run; i < end; ++i)
            levelStep(L::gather(in, i), A1, A2, M1, F, E);
        left -= run;
        for (int k = 0; k < W; ++k)
            st[k]->left = left;
        if (left == 0) {
            for (int k = 0; k < W; ++k) {
                e[k] = L::lane(E, k);
                tickStep<true>(st[k], history[k], e[k], L::lane(F, k));
            }
            E = L::fromLanes(e);
        }
    }
    for (int k = 0; k < W; ++k) {
        st[k]->m1 = L::lane(M1, k);
        st[k]->f = L::lane(F, k);
        st[k]->e = L::lane(E, k);
    }
}

} // namespace
} // namespace tmb
