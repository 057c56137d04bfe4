#include "Audio/CTMBDKContextObject.h"

#include "Core/CObjectFactory.h"
#include "Platform/RealFFT.h"

namespace tmb {

namespace {
constexpr CErrorLocation kLocInit{"/libtmb/Sources/Audio/CTMBDKContextObject", 11};

// FFT orders of the convolvers' transforms; planned when a context is made,
// never on the audio thread.
constexpr int kMinFFTOrder = 1;
constexpr int kMaxFFTOrder = 15;
} // namespace

CTMBDKContextObject::~CTMBDKContextObject()
{
    destroyContext();
}

CError* CTMBDKContextObject::init()
{
    if (CError* e = CObject::init())
        return makeError(e, kLocInit, getFullName(), emptyString);
    if (!context) {
        context = new CTMBDKContext();
        RealFFT::prepare(kMinFFTOrder, kMaxFFTOrder);
    }
    return nullptr;
}

void CTMBDKContextObject::detach()
{
    CObject::detach();
    destroyContext();
}

void CTMBDKContextObject::destroyContext()
{
    if (!context)
        return;
    context->runJobs();
    delete context;
    context = nullptr;
}

CObject* CTMBDKContextObject::create(CClassInfo* info)
{
    return createObjectOf<CTMBDKContextObject>(info);
}

} // namespace tmb
