/*
 * Gives kernel tests a context of their own and moves values in and out of its buffers. Values go
 * in through a handle, a job runs on it, and the results are copied out, so they outlast the
 * buffer. Free helpers add repeatable noise and the list of available kernel forms.
 */
#pragma once

#include "Audio/CTMBDKContext.h"
#include "Audio/TMBDKForms.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

// A context with helpers to make buffers from values and read them back.
class TMBDKFixture : public ::testing::Test {
protected:
    std::unique_ptr<tmb::CTMBDKContext> ctx{new tmb::CTMBDKContext()};

    tmb::TMBDKBufferHandle acquire(int32_t bytes)
    {
        tmb::TMBDKBufferHandle h = tmb::kTMBDKNoBuffer;
        tmb::CError* err = ctx->acquireBuffer(bytes, h);
        EXPECT_EQ(err, nullptr);
        if (err)
            err->destroyAndDelete();
        return h;
    }
    tmb::TMBDKBufferHandle buffer(const std::vector<double>& values, int32_t extra = 0)
    {
        // The extra doubles are room only and are not written here: five values with an extra of 1
        // take 48 bytes.
        tmb::TMBDKBufferHandle h = acquire(int32_t((values.size() + extra) * sizeof(double)));
        double* d = ctx->bufferData(h);
        for (size_t i = 0; i < values.size(); ++i)
            d[i] = values[i];
        return h;
    }
    std::vector<double> read(tmb::TMBDKBufferHandle h, int32_t n) const
    {
        const double* d = ctx->bufferData(h);
        return std::vector<double>(d, d + n);
    }
};

inline std::vector<double> randomSignal(size_t n, uint32_t seed, double scale = 1.0)
{
    // A fixed seed repeats the same signal, though the distribution's values may differ between
    // standard libraries.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-scale, scale);
    std::vector<double> v(n);
    for (double& x : v)
        x = dist(gen);
    return v;
}

// The kernel forms of every level the processor runs, the scalar one first.
inline std::vector<const tmb::TMBDKForms*> everyFormLevel()
{
    std::vector<const tmb::TMBDKForms*> found;
    for (int32_t l = 0; l < tmb::kTMBDKLevelCount; ++l)
        if (const tmb::TMBDKForms* f = tmb::tmbdkFormsAt(tmb::TMBDKLevel(l)))
            found.push_back(f);
    return found;
}
