// The output meter of Pelmora.so's editor, opened in a window of the host
// library on the test run's X display while the host plays a 0 dBFS sine
// through the module and then silence, as a user watches it: what the meter
// shows is read from the window's pixels and compared with the level the
// meter's own arithmetic gives for that signal, written out here.
//
// Time is the stream's: the host plays 1/30 s of audio before every idle
// call, and each reading is judged against the stream position of its idle
// call. The editor shows a record once the stream has reached its time, a
// tick or two after it was measured, so a reading may be up to kLagSeconds
// older than the stream position; nothing is compared with the wall clock.

#include "EditorTestSupport.h"
#include "EditorWindow.h"
#include "HostTestSupport.h"

#include "Audio/VST/AEffect.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include <X11/Xlib.h>

using namespace hosttest;

namespace {

constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 480;
constexpr double kSineSeconds = 1.0;
constexpr double kSilenceSeconds = 1.0;
constexpr double kLagSeconds = 0.1;

// Host parameters (indices of the module's list) that make the output meter
// see the input unchanged but for phase: both saturation stages bypassed and
// the -24 dB/octave crossover, whose two bands sum to an all-pass.
constexpr int32_t kValveBypass = 8;
constexpr int32_t kDigitalBypass = 13;
constexpr int32_t kCrossoverType = 20;

// Where the main window places the output meter at scale 1: the lamps of the
// two channels (x of a pixel inside each column), the bottom row of the lamp
// area, its height, the lamp pitch and the meter's range in dB.
constexpr int32_t kColumnX[2] = {738, 752};
constexpr int32_t kBottomY = 237;
constexpr int32_t kAreaHeight = 174;
constexpr int32_t kPitch = 4;
constexpr double kMinDb = -48.0;
constexpr double kMaxDb = 6.0;
// One lamp of the meter in dB: a reading is good to a lamp.
constexpr double kLampDb = (kMaxDb - kMinDb) * kPitch / kAreaHeight;

// The level meter's arithmetic on one channel: a one-pole follower of the
// mean square (2 ms), a level follower that rises at once and falls with the
// release (750 ms), both with the meters' one-pole coefficient; the tick
// maximum of the mean square, of the follower and of the squared sample
// within the last second is the peak. One reading (level, peak in dB) per
// record, every fs / 30 samples.
struct MeterReference {
    struct Reading {
        double time, levelDb, peakDb;
    };
    std::vector<Reading> readings;

    static double coef(double seconds)
    {
        double c = std::cos(2.0 * std::numbers::pi / (kRate * seconds * 1.3643161));
        return c - 1.0 + std::sqrt((2.0 - c) * (2.0 - c) - 1.0);
    }

    explicit MeterReference(const std::vector<double>& signal)
    {
        const double a1 = coef(0.002), a2 = coef(0.75);
        const int32_t tick = (int32_t)std::lround(kRate / 30.0);
        const int32_t holdTicks = (int32_t)std::lround(1.0 * kRate / tick);
        std::vector<double> history((size_t)holdTicks, 0.0);
        double m = 0.0, f = 0.0, e = 0.0;
        int32_t left = tick;
        size_t write = 0;
        for (size_t n = 0; n < signal.size(); ++n) {
            double p = signal[n] * signal[n];
            m += (p - m) * a1;
            f = m > f ? m : f + (m - f) * a2;
            e = std::max(f, std::max(p, e));
            if (--left == 0) {
                history[write] = e;
                write = (write + 1) % history.size();
                double held = *std::max_element(history.begin(), history.end());
                readings.push_back({(double)(n + 1) / kRate, toDb(f), toDb(held)});
                e = f;
                left = tick;
            }
        }
    }
    static double toDb(double meanSquare) { return 10.0 * std::log10(meanSquare + 1e-40); }

    // The lowest and highest level (or peak) of the readings a display at
    // stream time t may show.
    std::pair<double, double> range(double t, bool peak) const
    {
        double lo = 1e9, hi = -1e9;
        for (const Reading& r : readings)
            if (r.time <= t + 1e-9 && r.time >= t - kLagSeconds - 1e-9) {
                double v = peak ? r.peakDb : r.levelDb;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        return {lo, hi};
    }
};

// A pixel of a lit lamp or of the peak mark: clearly coloured, or near white.
// Unlit lamps are dark and near grey.
bool isLit(uint32_t rgb)
{
    int r = (int)(rgb >> 16 & 255), g = (int)(rgb >> 8 & 255), b = (int)(rgb & 255);
    return std::max({r, g, b}) - std::min({r, g, b}) >= 30 || std::min({r, g, b}) >= 0xc0;
}

// The level at the top edge of a pixel row of the lamp area, in dB.
double rowLevel(int32_t y)
{
    return kMinDb + (kMaxDb - kMinDb) * (kBottomY + 1 - y) / kAreaHeight;
}

// The level the bar of a column shows: the top of the run of lit rows from
// the bottom (the one-row separators between lamps may be dark); kMinDb when
// nothing is lit.
double shownLevel(const EditorImage& image, int32_t x)
{
    int32_t top = kBottomY + 1, gap = 0;
    for (int32_t y = kBottomY; y > kBottomY - kAreaHeight && gap < 2; --y) {
        if (isLit(image.pixel(x, y))) {
            top = y;
            gap = 0;
        } else {
            ++gap;
        }
    }
    return rowLevel(top);
}

// The peak mark of a column: the highest lit row (the bar's top when no mark
// stands above it); kMinDb when nothing is lit.
double shownPeak(const EditorImage& image, int32_t x)
{
    for (int32_t y = kBottomY - kAreaHeight + 1; y <= kBottomY; ++y)
        if (isLit(image.pixel(x, y)))
            return rowLevel(y);
    return kMinDb;
}

struct Shown {
    double streamTime;
    double level[2];
    double peak[2];
};

TEST(PelmoraEditorMeter, ASineShowsTheMeteredLevelAndFallsBackWithTheRelease)
{
#if defined(__SANITIZE_THREAD__)
    // The meter is judged while the host plays in real time; a thread-checked
    // build processes many times slower than that.
    GTEST_SKIP() << "needs real-time playback";
#endif
    HOSTTEST_REQUIRE_DISPLAY(hostConnection);

    // One play of the sine and the silence with the editor open; every
    // frame that carries a reading is checked, and the counts say how many.
    struct Counts {
        int sine = 0, release = 0, hold = 0, blank = 0;
        bool enough() const { return blank <= (sine + release) / 4 && sine >= 5 && release >= 10 && hold >= 10; }
    };
    const int64_t sineFrames = (int64_t)(kSineSeconds * kRate);
    const int64_t totalFrames = sineFrames + (int64_t)(kSilenceSeconds * kRate);
    const std::vector<double> signal = [&] {
        std::vector<double> v((size_t)totalFrames, 0.0);
        for (int64_t n = 0; n < sineFrames; ++n)
            v[(size_t)n] = std::sin(2.0 * std::numbers::pi * 1000.0 * (double)n / kRate);
        return v;
    }();
    const MeterReference reference(signal);
    auto play = [&]() -> Counts {
        auto plugin = makePelmora(kRate, kBlock);
        if (!plugin) {
            ADD_FAILURE() << "the module does not load";
            return Counts{};
        }
        plugin->setParameter(kValveBypass, 1.0f);
        plugin->setParameter(kDigitalBypass, 1.0f);
        plugin->setParameter(kCrossoverType, 1.0f);

        // 1/30 s of the signal (in host blocks) before every idle call.
        HostBlocks blocks(*plugin, kBlock);
        auto& in = blocks.in;
        int64_t played = 0;
        plugin->resume();
        EditorRun run;
        run.idles = 1000;
        // Away from the screen's corner, where windows of other tests open.
        run.x = 1000;
        run.y = 600;
        run.beforeIdle = [&] {
            int64_t until = std::min(totalFrames, played + (int64_t)(kRate / 30.0));
            while (played < until) {
                int32_t n = (int32_t)std::min<int64_t>(kBlock, until - played);
                for (size_t c = 0; c < in.size(); ++c)
                    for (int32_t i = 0; i < n; ++i)
                        in[c][(size_t)i] = c < 2 ? (float)signal[(size_t)(played + i)] : 0.0f;
                plugin->process(blocks.inPointers.data(), blocks.outPointers.data(), n);
                played += n;
            }
        };
        std::vector<Shown> shown;
        run.afterIdle = [&](int32_t, const EditorWindowAccess& window) {
            EditorImage image = window.capture();
            Shown s{(double)played / kRate, {}, {}};
            for (int c = 0; c < 2; ++c) {
                s.level[c] = shownLevel(image, kColumnX[c]);
                s.peak[c] = shownPeak(image, kColumnX[c]);
            }
            shown.push_back(s);
            return played < totalFrames;
        };
        std::string error;
        std::FILE* devnull = std::fopen("/dev/null", "w");
        bool ok = runEditor(*plugin, run, devnull, error);
        std::fclose(devnull);
        plugin->suspend();
        if (!ok) {
            ADD_FAILURE() << error;
            return Counts{};
        }

        Counts counts;
        int &checkedSine = counts.sine, &checkedRelease = counts.release, &checkedHold = counts.hold,
            &blank = counts.blank;
        for (const Shown& s : shown) {
            double sinceStop = s.streamTime - kSineSeconds;
            bool steady = s.streamTime >= 0.5 && sinceStop <= 0.0;
            bool falling = sinceStop >= kLagSeconds && sinceStop <= kSilenceSeconds;
            if (!steady && !falling)
                continue;
            auto [lo, hi] = reference.range(s.streamTime, false);
            // Below the meter's floor nothing is lit.
            if (hi < kMinDb + kLampDb)
                continue;
            // A frame with nothing lit at all follows a stall of the host longer
            // than the meter's inactivity time-out (a busy machine): the meter
            // was reset and shows the next record again. It carries no reading.
            if (s.level[0] == kMinDb && s.level[1] == kMinDb && s.peak[0] == kMinDb && s.peak[1] == kMinDb) {
                ++blank;
                continue;
            }
            for (int c = 0; c < 2; ++c) {
                EXPECT_GE(s.level[c], std::max(kMinDb, lo - kLampDb))
                    << "channel " << c << " at stream time " << s.streamTime << " s";
                EXPECT_LE(s.level[c], hi + 2 * kLampDb) << "channel " << c << " at stream time " << s.streamTime << " s";
            }
            // The bar shows the mean square, not the peak: while the sine plays
            // it stands as far below the peak mark as the two readings differ.
            if (steady) {
                auto [plo, phi] = reference.range(s.streamTime, true);
                for (int c = 0; c < 2; ++c)
                    EXPECT_NEAR(s.peak[c] - s.level[c], plo - hi, kLampDb)
                        << "channel " << c << " at " << s.streamTime << " s";
            }
            (steady ? checkedSine : checkedRelease) += 1;
            // The peak of the sine (0 dBFS) holds for the meter's peak time, a
            // second after the signal stopped.
            if (sinceStop <= 0.8 && s.streamTime >= 0.2) {
                auto [plo, phi] = reference.range(s.streamTime, true);
                for (int c = 0; c < 2; ++c) {
                    EXPECT_GE(s.peak[c], plo - 1.5 * kLampDb) << "peak of channel " << c << " at " << s.streamTime << " s";
                    EXPECT_LE(s.peak[c], phi + 1.5 * kLampDb) << "peak of channel " << c << " at " << s.streamTime << " s";
                }
                ++checkedHold;
            }
        }
        return counts;
    };
    // The meter's time-outs run on the user's clock: a host that stalls
    // longer than them (a machine busy with other work) resets the meter
    // and leaves frames without a reading. Such a play is repeated; a
    // meter that shows nothing fails every play.
    Counts counts;
    for (int attempt = 0; attempt < 4 && !counts.enough() && !HasFailure(); ++attempt)
        counts = play();
    // The sine's level and the fall: about -2.3 dB, then about 27 dB a second.
    EXPECT_NEAR(reference.range(kSineSeconds, false).second, -2.3, 0.2);
    EXPECT_NEAR(reference.range(kSineSeconds + 0.5, false).first, -2.3 - 13.4, 0.5);
    EXPECT_LE(counts.blank, (counts.sine + counts.release) / 4);
    EXPECT_GE(counts.sine, 5);
    EXPECT_GE(counts.release, 10);
    EXPECT_GE(counts.hold, 10);
}

} // namespace
