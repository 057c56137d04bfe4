#pragma once

#include "Core/CObject.h"
#include "Platform/MessageQueue.h"

#include <cstdint>

namespace tmb {

// The object (factory type "core:timer") that drives a periodic activity of
// the editor: it owns one hidden window carrying one window timer and sends
// the event "tick", without parameters, each time that timer fires. A timer is
// a child of the object that needs the clock, which listens to its "tick".
//
// Attributes: "fps" (ticks per second; 60, 40 and 30 tick every 10, 15 and
// 20 ms) and "interval" (seconds between ticks); the one set last decides.
// A timer whose attributes were never set never ticks.
//
// Timers live on the thread that created their window (the user-interface
// thread) and tick from that thread's message pump.
class CTimer : public CObject {
public:
    PlatformWindow window = nullptr; // the hidden window; none until init
    double period = 0.0;             // seconds between ticks; 0: none set
    bool running = false;            // a window timer is active on the window

    CTimer() = default;
    ~CTimer() override;

    // ---- virtual operations ------------------------------------------------
    CError* init() override;
    CError* initLate() override;
    void done() override;
    // The attribute setters, in this order after the CObject operations.
    virtual CError* attrFps(CAttrValue& value);
    virtual CError* attrInterval(CAttrValue& value);

    // (Re)starts the window timer for the current period; a period of 0
    // leaves it stopped.
    CError* initTimer();

    // Creator and registration of "core:timer".
    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    // The period of an "fps" value and of an "interval" value, in seconds,
    // and the window timer's elapse for a period, in milliseconds (rounded
    // half up, at most 0x7FFFFFFF).
    static double periodForFps(double fps);
    static double periodForInterval(double seconds);
    static uint32_t elapseForPeriod(double seconds);

    // The procedure of every timer window.
    static intptr_t windowProc(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);

private:
    CError* applyPeriod(double newPeriod, const CErrorLocation& where);
};

// The window class of the hidden timer windows: the class-name prefix given at
// start-up followed by "Timer". A class of that name already present is
// accepted and never unregistered by this module.
class CTimerClass {
public:
    constexpr CTimerClass() = default;
    ~CTimerClass() { done(); }
    CTimerClass(const CTimerClass&) = delete;
    CTimerClass& operator=(const CTimerClass&) = delete;

    // Registers the class under the prefix followed by "Timer".
    CError* init(const CString& prefix);
    // Unregisters the class when this module registered it, and frees the name.
    void done();

    const CString& getClassName() const { return className; }
    bool isRegistered() const { return registered; }

private:
    bool registered = false; // true only when this module registered the class
    CString className;       // UTF-16
};

// The process-wide timer window class.
extern CTimerClass timerClass;

} // namespace tmb
