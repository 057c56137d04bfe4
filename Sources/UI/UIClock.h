#pragma once

// The process-wide animation clock in seconds: the tick count in seconds
// minus that of the first render pass of any window. Each render pass sends
// its "render" event first and then advances the clock, so listeners of
// "render" read the time of the previous pass. The clock source is
// injectable (tests drive animations through it).

namespace tmb {

extern double UIClock;

// Seconds of a monotonic clock; the default source is the system's.
using UIClockSource = double (*)();
// Replaces the source (none restores the system clock) and restarts the
// clock at 0 with the next advance.
void setUIClockSource(UIClockSource source);
// Advances UIClock to the source's time since the first advance.
void advanceUIClock();

} // namespace tmb
