#pragma once

// The column sampler of a layer's freeform drawing: steps along the uniform
// Catmull-Rom spline (tension 0.5) through a list of points and writes the
// curve into a fixed number of equally spaced columns, joining the columns
// between two steps linearly. A plain value object.

#include "Core/CSmallArray.h"

#include <cstdint>

namespace tmb {

class CurveTable {
public:
    struct Weights {
        double w[4] = {0.0, 0.0, 0.0, 0.0};
    };

    int32_t count = 0;  // rows: one per sub-step of a segment
    double scale = 0.0; // sub-steps per output column of segment length
    CSmallArray<Weights, 1> weights;

    // Stores count and scale and recomputes the weights of every row; row k
    // belongs to the curve parameter (k + 1) / count.
    void resize(int32_t count, double scale);
    // Samples the curve through the n points (xs, ys), x in [0, 1], into the
    // m columns of out (column = x * (m - 1)); columns no step reaches take
    // fill. Returns m - 1 for two points or more, else m.
    int32_t render(const double* xs, const double* ys, int32_t n, double* out, int32_t m, double fill) const;
};

} // namespace tmb
