/*
 * Keeps the processing flag under the lock, while the stream position is accessed as a relaxed
 * atomic so that its readers never wait.
 */
#include "Audio/CAudioEnv.h"

#include "Core/CObjectFactory.h"

#include <atomic>

namespace tmb {

namespace {
constexpr CErrorLocation kLocInit{"/libtmb/Sources/Audio/CAudioEnv", 13};
} // namespace

CError* CAudioEnv::init()
{
    if (CError* e = CObject::init())
        return makeError(e, kLocInit, getFullName(), emptyString);
    vizFps = getAttrDouble(CString("viz-fps"));
    return nullptr;
}

CObject* CAudioEnv::create(CClassInfo* info)
{
    return createObjectOf<CAudioEnv>(info);
}

void CAudioEnv::setProcessing(bool processing)
{
    CCriticalSectionLock hold(lock);
    isProcessing = processing;
}

bool CAudioEnv::getProcessing()
{
    CCriticalSectionLock hold(lock);
    return isProcessing;
}

void CAudioEnv::advance(int32_t frames)
{
    // At 44100 Hz, 512 frames add about 0.0116 seconds. Load and store are separate steps, so two
    // threads advancing at once could lose an update.
    if (sampleRate > 0.0) {
        std::atomic_ref<double> position(streamPosition);
        position.store(position.load(std::memory_order_relaxed) + (double)frames / sampleRate,
                       std::memory_order_relaxed);
    }
}

double CAudioEnv::getStreamPosition() const
{
    // The cast is needed because atomic_ref takes a non-const double; nothing is written.
    return std::atomic_ref<double>(const_cast<double&>(streamPosition)).load(std::memory_order_relaxed);
}

} // namespace tmb
