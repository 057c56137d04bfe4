#pragma once

// Inside the X11 backend: the display connections of ours (the backend's,
// the clipboard's and the key record's two) and what the process's error
// handlers do with them.
//
// Xlib's error handlers are the process's, shared with the host's toolkit.
// While a connection of ours is open ours are installed: an error of one of
// ours is counted (the backend's is also told to the call in progress,
// recordPlatformDisplayError) and never passed on, since a toolkit may end
// the process at any error it did not expect (GDK does); the errors of
// other connections (the host's) go on to the handler that was there before
// ours. When the last of ours closes the handlers before ours are put back,
// unless another was installed after ours: it stays, and ours, which it may
// call for the connections it does not know, keeps passing those on.
//
// A connection of ours that breaks (its server ends, or another program
// kills it, as `xkill -id` on one of its windows does) never ends or stops
// the process. With libX11 1.7 or later (XSetIOErrorExitHandler, looked up
// when the first connection opens) the connection's own exit handler marks
// it broken and returns: the call that met the break returns at once, as
// every later call on it does, with no answer (whatever it gives is not to
// be trusted), on any thread. Its owner looks at the mark, stops using it
// and drops what it served; XCloseDisplay still frees it. Older libX11 have
// no such handler: there the break ends the process as the handler before
// ours decides (as in any X program), and the mark, set first, keeps the
// module's exit-time clean-up off the connection.

#include <cstdint>

struct _XDisplay;

namespace tmb {

// Registers a connection of ours just opened (the backend's with
// `backend`); it counts as ours until releasePlatformX11Connection, called
// after its XCloseDisplay. Any thread.
void adoptPlatformX11Connection(_XDisplay* display, bool backend = false);
void releasePlatformX11Connection(_XDisplay* display);

// Whether a connection of ours broke (false for any other).
bool isPlatformX11ConnectionBroken(_XDisplay* display);

// The errors of our connections so far: the backend's, and all the others'.
uint32_t platformX11BackendErrorCount();
uint32_t platformX11ErrorCount();

// Whether the break of a connection of ours leaves the process running
// (libX11 has XSetIOErrorExitHandler).
bool platformX11SurvivesBrokenConnections();

} // namespace tmb
