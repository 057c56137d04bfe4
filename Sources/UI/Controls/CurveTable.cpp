#include "UI/Controls/CurveTable.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tmb {

namespace {

// A column written by no step yet holds kUnwritten; any value above
// kWrittenLimit counts as unwritten.
constexpr double kUnwritten = 1e7;
constexpr double kWrittenLimit = 1e5;
// Rows a table keeps at most; a layer asks for 60.
constexpr int32_t kMaxRows = 4096;

// Half away from zero, for column and step numbers; a NaN or a value far
// outside any column range becomes a number no loop reaches.
int64_t roundIndex(double v)
{
    if (v > -1e12 && v < 1e12)
        return (int64_t)std::round(v);
    return v > 0.0 ? (int64_t)1e12 : (int64_t)-1e12;
}

bool isUnwritten(double v)
{
    return v > kWrittenLimit;
}

} // namespace

void CurveTable::resize(int32_t newCount, double newScale)
{
    count = std::clamp(newCount, 1, kMaxRows);
    scale = newScale;
    weights.resize(count);
    for (int32_t k = 0; k < count; ++k) {
        const double d = (double)(k + 1) / count, d2 = d * d, d3 = d2 * d;
        Weights& w = weights[k];
        w.w[0] = -0.5 * d3 + d2 - 0.5 * d;
        w.w[1] = 1.5 * d3 - 2.5 * d2 + 1.0;
        w.w[2] = -1.5 * d3 + 2.0 * d2 + 0.5 * d;
        w.w[3] = 0.5 * d3 - 0.5 * d2;
    }
}

int32_t CurveTable::render(const double* xs, const double* ys, int32_t n, double* out, int32_t m,
                           double fill) const
{
    if (m <= 0)
        return m;
    if (n <= 0) {
        std::fill(out, out + m, 0.0);
        return m;
    }
    if (n == 1) {
        std::fill(out, out + m, ys[0]);
        return m;
    }
    const double c = m - 1;
    std::fill(out, out + m, kUnwritten);
    double px = xs[0], py = ys[0];

    // One step of the curve to (x, y): the columns between the previous
    // position and this one take the line between them.
    auto step = [&](double x, double y) {
        double t = px * c, u = x * c, yv = py, yw = y;
        int64_t v = roundIndex(t), w = roundIndex(u);
        if (v == w) {
            if (v >= 0 && v < m && isUnwritten(out[v]))
                out[v] = y;
        } else {
            if (v > w) {
                std::swap(t, u);
                std::swap(yv, yw);
                std::swap(v, w);
            }
            if (v < m && w > 0) {
                const double slope = (yw - yv) / (u - t);
                double value = yv - (t - (double)v) * slope;
                if (v < 0) {
                    value += (double)-v * slope;
                    v = 0;
                }
                for (int64_t col = v; col < w && col < m; ++col) {
                    if (isUnwritten(out[col]))
                        out[col] = value;
                    value += slope;
                }
            }
        }
        px = x;
        py = y;
    };
    auto stepRow = [&](int32_t a, int32_t b, int32_t e, int32_t f, int32_t row) {
        const double* w = weights[std::clamp(row, 0, count - 1)].w;
        step(w[0] * xs[a] + w[1] * xs[b] + w[2] * xs[e] + w[3] * xs[f],
             w[0] * ys[a] + w[1] * ys[b] + w[2] * ys[e] + w[3] * ys[f]);
    };

    for (int32_t i = 0; i + 1 < n; ++i) {
        const int32_t a = std::max(i - 1, 0), b = i, e = std::min(i + 1, n - 1), f = std::min(i + 2, n - 1);
        const double length = std::hypot(xs[e] - xs[b], ys[e] - ys[b]);
        const int64_t s = roundIndex(length * m * scale);
        if (count <= 0) {
            // A table without rows steps from point to point.
            step(xs[e], ys[e]);
        } else if (s <= 1) {
            // A short segment gives one sample just before its end.
            stepRow(a, b, e, f, count - 2);
        } else if (s < count) {
            const double stride = (double)count / (double)s;
            double at = 0.0;
            for (int64_t j = 1; j <= s; ++j) {
                at += stride;
                stepRow(a, b, e, f, (int32_t)roundIndex(at) - 1);
            }
        } else {
            for (int32_t row = 0; row < count; ++row)
                stepRow(a, b, e, f, row);
        }
    }
    const int64_t last = roundIndex(c * xs[n - 1]);
    if (last >= 0 && last < m && isUnwritten(out[last]))
        out[last] = ys[n - 1];
    for (int32_t col = 0; col < m; ++col)
        if (isUnwritten(out[col]))
            out[col] = fill;
    return m - 1;
}

} // namespace tmb
