#pragma once

// Shared pieces of the IIR generator tests: design values by name, the
// frequency response of designed stages, and a run of the stages' own kernels
// on a sine to measure the steady-state gain.

#include "Audio/Filters/CAudioFilterGen.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Filters/CAudioFilterBypassGen.h"
#include "Audio/Filters/CAudioFilterLPHP1Gen.h"
#include "Audio/Filters/CAudioFilterMagnusGen.h"
#include "Audio/Filters/CAudioFilterRBJGen.h"
#include "Audio/Filters/CAudioFilterSerialGen.h"
#include "Audio/SignalTestSupport.h"
#include "Audio/TMBDKFilter.h"
#include "Audio/TMBDKTestSupport.h"

#include "Core/ObjectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tmb::fltgentest {

// The design values a filter module hands to generate, by name.
struct DesignValues {
    CNameMap<int32_t> names;
    std::vector<double> values;

    DesignValues() = default;
    DesignValues(std::initializer_list<std::pair<const char*, double>> list)
    {
        for (const auto& [name, value] : list)
            add(name, value);
    }
    void add(const char* name, double value)
    {
        names.findOrInsert(CString(name))->value = (int32_t)values.size();
        values.push_back(value);
    }
    void generate(const CAudioFilterGen& gen, FilterStageList& list, double fs, CTMBDKContext* context = nullptr,
                  void* opaque = nullptr) const
    {
        gen.generate(list, fs, values.data(), (int32_t)values.size(), names, context, opaque);
    }
};

inline std::vector<double> listOf(const CSmallArray<double>& a)
{
    return std::vector<double>(a.begin(), a.end());
}

// The transfer function of a stage at frequency f: a biquad (3 + 2
// coefficients) or a first-order section y = b0 x + b1 x[n-1] - a1 y[n-1]
// (2 + 1 coefficients).
inline std::complex<double> response(const FilterStage& stage, double f, double fs)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / fs); // z^-1
    const double* b = stage.coeffs1.begin();
    const double* a = stage.coeffs2.begin();
    if (stage.coeffs1.getCount() == 3 && stage.coeffs2.getCount() == 2)
        return (b[0] + b[1] * z1 + b[2] * z1 * z1) / (1.0 + a[0] * z1 + a[1] * z1 * z1);
    if (stage.coeffs1.getCount() == 2 && stage.coeffs2.getCount() == 1)
        return (b[0] + b[1] * z1) / (1.0 + a[0] * z1);
    ADD_FAILURE() << "unexpected stage shape " << stage.coeffs1.getCount() << "+" << stage.coeffs2.getCount();
    return 0.0;
}

inline std::complex<double> response(const FilterStageList& list, double f, double fs)
{
    std::complex<double> h = 1.0;
    for (int32_t i = 0; i < list.getCount(); ++i)
        h *= response(*list.getStage(i), f, fs);
    return h;
}

inline double magnitude(const FilterStageList& list, double f, double fs)
{
    return std::abs(response(list, f, fs));
}

// Finite coefficients and, for a biquad, both poles strictly inside the unit
// circle; for a first-order section a smoothing factor 1 + a1 in [0, 2).
inline bool isUsable(const FilterStage& stage)
{
    for (double v : stage.coeffs1)
        if (!std::isfinite(v))
            return false;
    for (double v : stage.coeffs2)
        if (!std::isfinite(v))
            return false;
    const double* a = stage.coeffs2.begin();
    if (stage.coeffs2.getCount() == 2)
        return std::fabs(a[1]) < 1.0 && std::fabs(a[0]) < 1.0 + a[1];
    if (stage.coeffs2.getCount() == 1)
        return std::fabs(a[0]) < 1.0;
    return false;
}

// Runs every stage of the list through its kernel set (init with the sample
// rate, then the process kernel, block by block) on the input.
inline std::vector<double> runStages(CTMBDKContext& ctx, const FilterStageList& list, double fs,
                                     const std::vector<double>& input, int32_t block = 512)
{
    std::vector<double> signal = input;
    for (int32_t i = 0; i < list.getCount(); ++i) {
        const FilterStage& stage = *list.getStage(i);
        const FilterKernelSet* set = stage.kernelSet;
        EXPECT_NE(set, nullptr);
        if (!set)
            return {};
        TMBDKBufferHandle state = kTMBDKNoBuffer, coeffs = kTMBDKNoBuffer, buf = kTMBDKNoBuffer;
        EXPECT_EQ(ctx.acquireBuffer(set->stateSize, state), nullptr);
        EXPECT_EQ(ctx.acquireBuffer(stage.getCoeffTotal() * 8, coeffs), nullptr);
        EXPECT_EQ(ctx.acquireBuffer(block * 8, buf), nullptr);
        stage.copyCoeffs(ctx.bufferData(coeffs));
        EXPECT_TRUE(ctx.runJob(*set->init, 0, fs, state, coeffs));
        for (size_t pos = 0; pos < signal.size(); pos += (size_t)block) {
            const int32_t n = (int32_t)std::min<size_t>((size_t)block, signal.size() - pos);
            double* d = ctx.bufferData(buf);
            std::copy(signal.begin() + (long)pos, signal.begin() + (long)pos + n, d);
            EXPECT_TRUE(ctx.runJob(*set->process, n, 0.0, buf, state, buf));
            std::copy(d, d + n, signal.begin() + (long)pos);
        }
        ctx.releaseBuffer(buf);
        ctx.releaseBuffer(coeffs);
        ctx.releaseBuffer(state);
    }
    return signal;
}

// The amplitude of the sinusoid of frequency f in y[from..] (least squares on
// sine and cosine).
inline double amplitudeAt(const std::vector<double>& y, double f, double fs, size_t from)
{
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (size_t i = from; i < y.size(); ++i) {
        const double s = std::sin(2.0 * M_PI * f * (double)i / fs);
        const double c = std::cos(2.0 * M_PI * f * (double)i / fs);
        ss += s * s, cc += c * c, sc += s * c, ys += y[i] * s, yc += y[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double p = (ys * cc - yc * sc) / det;
    const double q = (yc * ss - ys * sc) / det;
    return std::hypot(p, q);
}

// The steady-state gain of the list's kernels for a unit sine of frequency f.
inline double kernelGain(CTMBDKContext& ctx, const FilterStageList& list, double f, double fs)
{
    const size_t n = (size_t)(fs * 0.5);
    std::vector<double> y = runStages(ctx, list, fs, tmbtest::sine(int32_t(n), f, fs));
    if (y.size() != n)
        return -1.0;
    return amplitudeAt(y, f, fs, n / 2);
}

// A generator that records the values of every call and appends nothing.
class CRecordingGen : public CAudioFilterGen {
public:
    struct Call {
        std::vector<double> values;
        double sampleRate;
        CTMBDKContext* context;
        void* opaque;
    };
    static inline std::vector<std::pair<std::string, Call>> calls;

    void generate(FilterStageList&, double sampleRate, const double* values, int32_t valueCount,
                  const CNameMap<int32_t>&, CTMBDKContext* context, void* opaque) const override
    {
        calls.push_back({fullName.toUtf8(), {std::vector<double>(values, values + valueCount), sampleRate, context,
                                             opaque}});
    }
};

inline const ObjectFactoryEntry kFilterGenTable[] = {
    {"core:object", &CObject::create, &CObject::registerAttrs},
    {"audio:fltgen-array", &CAudioFilterGenArray::create, &CObject::registerAttrs},
    {"audio:fltgen-array-item", &CAudioFilterGenArrayItem::create, &CObject::registerAttrs},
    {"audio:fltgen-bypass", &CAudioFilterBypassGen::create, &CObject::registerAttrs},
    {"audio:fltgen-lphp1", &CAudioFilterLPHP1Gen::create, &CObject::registerAttrs},
    {"audio:fltgen-magnus", &CAudioFilterMagnusGen::create, &CObject::registerAttrs},
    {"audio:fltgen-rbj", &CAudioFilterRBJGen::create, &CObject::registerAttrs},
    {"audio:fltgen-serial", &CAudioFilterSerialGen::create, &CObject::registerAttrs},
    {"audio:fltgen-serial-item", &CAudioFilterSerialGenItem::create, &CObject::registerAttrs},
    {"test:recgen", &createObjectOf<CRecordingGen>, &CObject::registerAttrs},
    {nullptr, nullptr, nullptr},
};

// A tree fixture with the generator types and a DSP context.
class FilterGenTreeTest : public objtest::ObjectTreeTest {
protected:
    FilterGenTreeTest() : ObjectTreeTest(kFilterGenTable) {}

    void SetUp() override
    {
        ObjectTreeTest::SetUp();
        CRecordingGen::calls.clear();
    }

    // A generator object of the tag under the root, with the attributes set
    // and init run; the error lines of init go to initLines.
    template <class T>
    T* make(const char* tag, std::initializer_list<std::pair<const char*, const char*>> attrs,
            const char* name = "gen")
    {
        CObject* obj = add(root, tag, name);
        if (!obj)
            return nullptr;
        for (const auto& [attr, value] : attrs)
            EXPECT_EQ(obj->setAttr(CString(attr), CString(value), false), nullptr);
        initLines = objtest::takeLines(obj->init());
        return dynamic_cast<T*>(obj);
    }

    std::unique_ptr<CTMBDKContext> ctx{new CTMBDKContext()};
    std::vector<std::string> initLines;
};

} // namespace tmb::fltgentest
