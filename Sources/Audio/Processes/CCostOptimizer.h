#pragma once

// A derivative-free minimiser (downhill simplex) of a cost over N real
// coordinates. The deriving class supplies `double cost(const double* p)`;
// the user fills the start simplex (rows and their costs) and calls
// minimize. The search is bounded: it also ends after kMaxCostIterations
// passes (a cost that is not a number never meets the tolerance), leaving the
// best vertex found in row 0 as on a regular end.

#include "Core/Memory.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace tmb {

constexpr int32_t kMaxCostIterations = 5000;

template <class Derived, int N>
class CCostOptimizer : public CCheckedObject {
public:
    double trialPoint[N] = {};
    double vertexCosts[N + 1] = {};
    double vertexStore[N + 1][N] = {};
    double* vertexRows[N + 1];

    CCostOptimizer()
    {
        for (int i = 0; i <= N; ++i)
            vertexRows[i] = vertexStore[i];
    }
    CCostOptimizer(const CCostOptimizer&) = delete;
    CCostOptimizer& operator=(const CCostOptimizer&) = delete;

    // Iterations the last search ran (passes through the ranking).
    int32_t lastIterations = 0;

    void minimize(double** p, double* y, double tolerance)
    {
        double psum[N];
        auto sums = [&] {
            for (int j = 0; j < N; ++j) {
                double s = 0.0;
                for (int i = 0; i <= N; ++i)
                    s += p[i][j];
                psum[j] = s;
            }
        };
        sums();
        lastIterations = 0;
        for (;;) {
            int ilo = 0, ihi, inhi;
            if (y[0] > y[1]) {
                ihi = 0;
                inhi = 1;
            } else {
                ihi = 1;
                inhi = 0;
            }
            for (int i = 0; i <= N; ++i) {
                if (y[i] <= y[ilo])
                    ilo = i;
                if (y[i] > y[ihi]) {
                    inhi = ihi;
                    ihi = i;
                } else if (y[i] > y[inhi] && i != ihi) {
                    inhi = i;
                }
            }
            const double rtol = 2.0 * std::fabs(y[ihi] - y[ilo]) / (std::fabs(y[ihi]) + 1e-15 + std::fabs(y[ilo]));
            if (rtol < tolerance || ++lastIterations > kMaxCostIterations) {
                std::swap(y[0], y[ilo]);
                for (int j = 0; j < N; ++j)
                    std::swap(p[0][j], p[ilo][j]);
                return;
            }
            double ytry = probe(p, y, psum, ihi, -1.0);
            if (ytry <= y[ilo]) {
                probe(p, y, psum, ihi, 2.0);
            } else if (ytry >= y[inhi]) {
                const double ysave = y[ihi];
                ytry = probe(p, y, psum, ihi, 0.5);
                if (ytry >= ysave) {
                    for (int i = 0; i <= N; ++i) {
                        if (i == ilo)
                            continue;
                        for (int j = 0; j < N; ++j)
                            p[i][j] = 0.5 * (p[i][j] + p[ilo][j]);
                        y[i] = self().cost(p[i]);
                    }
                    sums();
                }
            }
        }
    }

private:
    Derived& self() { return *static_cast<Derived*>(this); }

    double probe(double** p, double* y, double* psum, int ihi, double fac)
    {
        const double fac1 = (1.0 - fac) / N;
        const double fac2 = fac1 - fac;
        double q[N];
        for (int j = 0; j < N; ++j)
            q[j] = psum[j] * fac1 - p[ihi][j] * fac2;
        const double ytry = self().cost(q);
        if (ytry < y[ihi]) {
            y[ihi] = ytry;
            for (int j = 0; j < N; ++j) {
                psum[j] = psum[j] + q[j] - p[ihi][j];
                p[ihi][j] = q[j];
            }
        }
        return ytry;
    }
};

} // namespace tmb
