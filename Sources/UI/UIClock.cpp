/*
 * Turns the readings of a replaceable time source into seconds since the first advance.
 */
#include "UI/UIClock.h"

#include <chrono>

namespace tmb {

double UIClock = 0.0;

namespace {

double systemSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

UIClockSource clockSource = &systemSeconds;
bool started = false;
double startTime = 0.0;

} // namespace

void setUIClockSource(UIClockSource source)
{
    clockSource = source ? source : &systemSeconds;
    // UIClock keeps its old value until the next advance, which takes a new start time and so
    // gives 0.
    started = false;
}

void advanceUIClock()
{
    double now = clockSource();
    if (!started) {
        started = true;
        startTime = now;
    }
    UIClock = now - startTime;
}

} // namespace tmb
