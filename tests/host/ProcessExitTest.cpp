// A host's process that exits with instances open while its audio thread
// still processes them, as a host ends when its display's server goes (its
// toolkit calls exit from the user-interface thread): the process's exit
// handlers run with that thread still in the plug-in. A forked process of
// the test's own is that host; it ends with status 0 and no fault reported.
// Before, the module's exit-time clean-up released the application and the
// memory pools (and the FFT plans) under the running audio thread, which
// then crashed in the graph's processing.

#include "EndingProcess.h"
#include "HostTestSupport.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace hosttest;

namespace {

// Blocks the audio thread has processed before the process exits.
constexpr int32_t kBlocksBeforeExit = 40;

TEST(PelmoraProcessExit, AudioProcessedWhileTheProcessExitsMeetsNothingReleased)
{
    EndingProcess host((workDir("process-exit") / "host.txt").string());
    ASSERT_TRUE(host.fork([] {
        std::string error;
        // Kept open through the exit (and never destroyed), as the host's
        // own state is.
        static VstModule* module = VstModule::load(PELMORA_MODULE, error).release();
        static VstPlugin* tracks[2] = {};
        if (!module)
            return 2;
        HostSettings settings;
        settings.offline = false;
        const float oversampling[2] = {0.25f, 1.0f}; // 1x, and 8x (linear phase, the FFT plans)
        for (int32_t i = 0; i < 2; ++i) {
            tracks[i] = VstPlugin::create(*module, settings, error).release();
            if (!tracks[i])
                return 3;
            tracks[i]->setParameter(tracks[i]->findParameter("Oversmp"), oversampling[i]);
            tracks[i]->resume();
        }
        static std::atomic<int32_t> blocks{0};
        std::thread([] {
            HostBlocks buffers(*tracks[0], 512);
            for (;;) {
                for (VstPlugin* track : tracks)
                    track->process(buffers.inPointers.data(), buffers.outPointers.data(), 512);
                blocks.fetch_add(1);
            }
        }).detach();
        while (blocks.load() < kBlocksBeforeExit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    }));
    const ProcessEnd end = host.waitForEnd(60);
    EXPECT_TRUE(end.ended && end.exited && end.status == 0 && !end.faultReported()) << end.describe();
}

} // namespace
