#pragma once

// Records the saturation benchmarks share: a loud valve stage and the set-up
// of a kernel record at a rate.

#include "Audio/TMBDKSaturation.h"

namespace tmbbench {

// Runs a set-up kernel (its record in data 0, the rate as the constant).
inline void initState(tmb::TMBDKKernelFn fn, void* state, double fs)
{
    tmb::TMBDKJob job{};
    job.constant = fs;
    job.data[0] = static_cast<double*>(state);
    fn(&job);
}

// The loud valve stage, before its set-up.
inline tmb::TMBDKTriodeState valveRecord()
{
    tmb::TMBDKTriodeState t{};
    t.power = 350;
    t.gbias = 12;
    t.ggain = 7.08;
    t.freq1 = 1200;
    t.mode1 = 1;
    t.gain1 = 0.4;
    t.freq2 = 16000;
    t.mode2 = 1;
    t.gain2 = 4.0;
    t.freq3 = 5.1;
    t.mode3 = 1;
    t.gain3 = 1.0;
    t.quiescentBias = 0.379;
    t.quiescentLoad = 1.897;
    t.quiescentDc = 1.897;
    return t;
}

// The loud valve stage set up at fs.
inline tmb::TMBDKTriodeState valve(double fs)
{
    tmb::TMBDKTriodeState t = valveRecord();
    initState(&tmb::TMBDK_triodei, &t, fs);
    return t;
}

} // namespace tmbbench
