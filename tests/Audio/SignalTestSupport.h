#pragma once

// Signals and states shared by the sound tests: sines, a finiteness check
// and the first stage of the shipped valve saturator.

#include "Audio/TMBDKSaturation.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace tmbtest {

// n samples of amp sin(2 pi f (start + i) / fs).
inline std::vector<double> sine(int32_t n, double f, double fs, double amp = 1.0, int32_t start = 0)
{
    std::vector<double> v((size_t)n);
    for (int32_t i = 0; i < n; ++i)
        v[(size_t)i] = amp * std::sin(2.0 * 3.141592653589793 * f * (start + i) / fs);
    return v;
}

// True when every value is a number within +-bound (finite by default).
inline bool allFinite(const std::vector<double>& v, double bound = std::numeric_limits<double>::max())
{
    for (double x : v)
        if (!(std::fabs(x) <= bound))
            return false;
    return true;
}

// The first valve stage of the shipped saturator, before its fit: the
// module's parameters in the kernel's record, no quiescent point yet.
inline tmb::TMBDKTriodeState shippedValveStage()
{
    const auto dB = [](double v) { return std::pow(10.0, v / 20.0); };
    tmb::TMBDKTriodeState t{};
    t.power = 350;
    t.gbias = 12;
    t.ggain = dB(17);
    t.freq1 = 1200;
    t.mode1 = 1;
    t.gain1 = dB(-8);
    t.freq2 = 16000;
    t.mode2 = 1;
    t.gain2 = dB(12);
    t.freq3 = 5.1;
    t.mode3 = 1;
    t.gain3 = 1.0;
    t.outinv = 1;
    return t;
}

} // namespace tmbtest
