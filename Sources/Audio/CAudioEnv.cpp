#include "Audio/CAudioEnv.h"

#include "Core/CObjectFactory.h"

#include <atomic>
#include <chrono>

namespace tmb {

namespace {
constexpr CErrorLocation kLocInit{"/libtmb/Sources/Audio/CAudioEnv", 13};

uint32_t tickCountNow()
{
    using namespace std::chrono;
    return (uint32_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Distinct seeds are wanted; the atomic only keeps concurrent takers from
// tearing the counter.
std::atomic<uint32_t> noiseSeedCounter{tickCountNow()};
} // namespace

uint32_t CAudioEnv::takeNoiseSeed()
{
    return noiseSeedCounter.fetch_add(1, std::memory_order_relaxed);
}

void CAudioEnv::setNoiseSeed(uint32_t next) { noiseSeedCounter.store(next, std::memory_order_relaxed); }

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
    if (sampleRate > 0.0) {
        std::atomic_ref<double> position(streamPosition);
        position.store(position.load(std::memory_order_relaxed) + (double)frames / sampleRate,
                       std::memory_order_relaxed);
    }
}

double CAudioEnv::getStreamPosition() const
{
    return std::atomic_ref<double>(const_cast<double&>(streamPosition)).load(std::memory_order_relaxed);
}

} // namespace tmb
