#include "Core/CTimer.h"

#include "Core/CClassInfo.h"
#include "Core/CObjectFactory.h"
#include "Platform/CFPGuard.h"

#include <cfloat>
#include <cmath>

namespace tmb {

namespace {

constexpr CErrorLocation kLocClassRegister{"/libtmb/Sources/Core/CTimer", 66};
constexpr CErrorLocation kLocInit{"/libtmb/Sources/Core/CTimer", 98};
constexpr CErrorLocation kLocAttrFps{"/libtmb/Sources/Core/CTimer", 100};
constexpr CErrorLocation kLocAttrInterval{"/libtmb/Sources/Core/CTimer", 101};
constexpr CErrorLocation kLocTick{"/libtmb/Sources/Core/CTimer", 109};
constexpr CErrorLocation kLocCreateWindow{"/libtmb/Sources/Core/CTimer", 118};
constexpr CErrorLocation kLocInitLate{"/libtmb/Sources/Core/CTimer", 135};
constexpr CErrorLocation kLocFpsApply{"/libtmb/Sources/Core/CTimer", 179};
constexpr CErrorLocation kLocIntervalApply{"/libtmb/Sources/Core/CTimer", 200};
constexpr CErrorLocation kLocCreateTimer{"/libtmb/Sources/Core/CTimer", 246};

// Two periods closer than this are the same period.
constexpr double kEpsilon = DBL_EPSILON;

// The window timer's identifier on the timer window.
constexpr uintptr_t kTimerEventId = 0;

// An attribute value as a number; a value that does not convert counts as 0.
double attrNumber(CAttrValue& value)
{
    return value.getDouble(0.0);
}

} // namespace

CTimerClass timerClass;

// ---- CTimerClass ----------------------------------------------------------------

CError* CTimerClass::init(const CString& prefix)
{
    CString name(prefix);
    name.append(CString("Timer"));
    name.makeWide();
    className = name;
    int32_t code = registerPlatformWindowClass(className.toUtf8().c_str(), &CTimer::windowProc);
    if (code == 0) {
        registered = true;
        return nullptr;
    }
    // Present already (a class of another copy of the module, or registered
    // earlier): used as it is and left alone at unload.
    if (code == kErrorClassAlreadyExists)
        return nullptr;
    return makeError(nullptr, kLocClassRegister, emptyString,
                     "@tmbstr_CTimerClass_init_ClassRegError Unable to register timer window class '%1': error %2.",
                     className, CString::fromInt(code));
}

void CTimerClass::done()
{
    if (registered)
        unregisterPlatformWindowClass(className.toUtf8().c_str());
    registered = false;
    className.freeBuffer();
}

// ---- CTimer ---------------------------------------------------------------------

CTimer::~CTimer()
{
    // Released without done (which destroys the window): the window, and
    // its timer, go whichever thread deletes this object.
    if (window)
        destroyPlatformWindow(window);
}

CObject* CTimer::create(CClassInfo* info)
{
    return createObjectOf<CTimer>(info);
}

void CTimer::registerAttrs(CClassInfo& info)
{
    CObject::registerAttrs(info);
    TMB_ATTR(info, CTimer, "fps", attrFps, kLocAttrFps);
    TMB_ATTR(info, CTimer, "interval", attrInterval, kLocAttrInterval);
}

CError* CTimer::init()
{
    if (CError* err = CObject::init())
        return passError(err, kLocInit, fullName);
    int32_t code = 0;
    window = createPlatformWindowOfClass(timerClass.getClassName().toUtf8().c_str(), nullptr, &code);
    if (!window)
        return makeError(nullptr, kLocCreateWindow, fullName,
                         "@tmbstr_CTimer_init_CreateWindow Timer window creation error %1.", CString::fromInt(code));
    setPlatformWindowUserData(window, this);
    period = 0.0;
    return nullptr;
}

CError* CTimer::initLate()
{
    // The attribute values read with the node are applied here: an "fps" or
    // "interval" of the document starts the timer now. Nothing else does.
    return passError(CObject::initLate(), kLocInitLate, fullName);
}

void CTimer::done()
{
    // Its timer goes with the window, also when another thread than the
    // window's ends this one.
    running = false;
    if (window) {
        destroyPlatformWindow(window);
        window = nullptr;
    }
    CObject::done();
}

// NaN (a text such as "nan" may convert to it) counts as 0, like a value
// that does not convert.
double CTimer::periodForFps(double fps)
{
    double v = std::isnan(fps) ? 0.0 : fps;
    if (v <= 0.0001)
        v = 30.0;
    // The common rates tick faster than their nominal rate.
    if (std::fabs(v - 60.0) <= kEpsilon)
        return 0.010;
    if (std::fabs(v - 40.0) <= kEpsilon)
        return 0.015;
    if (std::fabs(v - 30.0) <= kEpsilon)
        return 0.020;
    return std::fabs(1.0 / v);
}

double CTimer::periodForInterval(double seconds)
{
    double v = std::isnan(seconds) ? 0.0 : seconds;
    return v <= 0.0001 ? 1.0 / 30.0 : v;
}

uint32_t CTimer::elapseForPeriod(double seconds)
{
    double ms = std::floor(seconds * 1000.0 + 0.5);
    if (!(ms > 0.0))
        return 0;
    if (ms >= (double)kMaxTimerPeriodMs)
        return kMaxTimerPeriodMs;
    return (uint32_t)ms;
}

CError* CTimer::attrFps(CAttrValue& value)
{
    return applyPeriod(periodForFps(attrNumber(value)), kLocFpsApply);
}

CError* CTimer::attrInterval(CAttrValue& value)
{
    return applyPeriod(periodForInterval(attrNumber(value)), kLocIntervalApply);
}

CError* CTimer::applyPeriod(double newPeriod, const CErrorLocation& where)
{
    // The same period keeps the running timer and its phase.
    if (std::fabs(newPeriod - period) <= kEpsilon)
        return nullptr;
    period = newPeriod;
    return passError(initTimer(), where, fullName);
}

CError* CTimer::initTimer()
{
    if (running) {
        killPlatformTimer(window, kTimerEventId);
        running = false;
    }
    if (!(period > 0.0))
        return nullptr;
    int32_t code = setPlatformTimer(window, kTimerEventId, elapseForPeriod(period));
    if (code != 0)
        return makeError(nullptr, kLocCreateTimer, fullName,
                         "@tmbstr_CTimer_initTimer_createTimer Timer creation error %1.", CString::fromInt(code));
    running = true;
    return nullptr;
}

intptr_t CTimer::windowProc(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    CFPGuard guard;
    CTimer* timer = static_cast<CTimer*>(getPlatformWindowUserData(window));
    if (!timer || message != kPlatformTimerMessage)
        return defaultPlatformWindowProc(window, message, wParam, lParam);
    // Every timer message is one tick, whatever its timer identifier. A
    // listener's error is logged; the timer keeps running.
    if (CError* err = timer->sendEvent(CString("tick"), false)) {
        err = passError(err, kLocTick, timer->fullName);
        logError(err);
        err->destroyAndDelete();
    }
    return 0;
}

} // namespace tmb
