// The connections of ours and the process-wide error handlers (see
// X11Connections.h).

#include "Platform/X11Connections.h"

#include "Platform/NativeWindowBackend.h"

#include <X11/Xlib.h>

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace tmb {

namespace {

// One per connection of ours open now: the backend's, the clipboard's (and
// a broken one waiting to be closed beside its successor), the record's two.
struct Connection {
    std::atomic<Display*> display{nullptr};
    std::atomic<bool> backend{false};
    std::atomic<bool> broken{false};
};
constexpr int32_t kConnections = 8;
Connection connections[kConnections];

std::atomic<uint32_t> backendErrors{0};
std::atomic<uint32_t> otherErrors{0};

// The handlers before ours; kept once ours is taken down again, since a
// handler installed after ours may still call ours for the connections it
// does not know.
std::atomic<XErrorHandler> errorHandlerBefore{nullptr};
std::atomic<XIOErrorHandler> ioErrorHandlerBefore{nullptr};

// Guards the installing of the handlers and the count of our connections.
constinit std::mutex installLock;
int32_t openConnections = 0;

using ExitHandlerSetter = void (*)(Display*, XIOErrorExitHandler, void*);

// libX11 1.7 and later; looked up so that the module still loads with an
// older one.
ExitHandlerSetter exitHandlerSetter()
{
    static const ExitHandlerSetter setter =
        reinterpret_cast<ExitHandlerSetter>(dlsym(RTLD_DEFAULT, "XSetIOErrorExitHandler"));
    return setter;
}

Connection* connectionOf(Display* display)
{
    if (!display)
        return nullptr;
    for (Connection& c : connections)
        if (c.display.load(std::memory_order_acquire) == display)
            return &c;
    return nullptr;
}

int onXError(Display* display, XErrorEvent* event)
{
    if (Connection* c = connectionOf(display)) {
        if (c->backend.load()) {
            backendErrors.fetch_add(1);
            recordPlatformDisplayError(event->error_code);
        } else {
            otherErrors.fetch_add(1);
        }
        return 0;
    }
    const XErrorHandler before = errorHandlerBefore.load();
    return before ? before(display, event) : 0;
}

// Set on a thread that goes on to end the process from a break of ours.
thread_local bool endsInBrokenConnection = false;

// Called by Xlib first at a break of any connection of the process.
int onIOError(Display* display)
{
    if (Connection* c = connectionOf(display)) {
        c->broken.store(true);
        // The connection's exit handler (below) comes next, and returns.
        if (exitHandlerSetter())
            return 0;
        endsInBrokenConnection = true;
    }
    const XIOErrorHandler before = ioErrorHandlerBefore.load();
    return before ? before(display) : 0;
}

// The exit handler of a connection of ours: it does not end the process.
// Xlib has given the display's user lock to the thread that met the break
// (so that no other thread would use the display while the process ends):
// it is given back, so that the connection's owner may close it from any
// thread.
void onConnectionBroken(Display* display, void* connection)
{
    static_cast<Connection*>(connection)->broken.store(true);
    XUnlockDisplay(display);
}

void installHandlersLocked()
{
    const XErrorHandler errorBefore = XSetErrorHandler(&onXError);
    if (errorBefore != &onXError)
        errorHandlerBefore.store(errorBefore);
    const XIOErrorHandler ioBefore = XSetIOErrorHandler(&onIOError);
    if (ioBefore != &onIOError)
        ioErrorHandlerBefore.store(ioBefore);
}

// The handlers before ours go back, unless another was installed after ours.
void restoreHandlersLocked()
{
    const XErrorHandler errorNow = XSetErrorHandler(errorHandlerBefore.load());
    if (errorNow != &onXError)
        XSetErrorHandler(errorNow);
    const XIOErrorHandler ioNow = XSetIOErrorHandler(ioErrorHandlerBefore.load());
    if (ioNow != &onIOError)
        XSetIOErrorHandler(ioNow);
}

} // namespace

void adoptPlatformX11Connection(_XDisplay* display, bool backend)
{
    if (!display)
        return;
    std::lock_guard<std::mutex> hold(installLock);
    for (Connection& c : connections) {
        if (c.display.load() != nullptr)
            continue;
        c.backend.store(backend);
        c.broken.store(false);
        c.display.store(display, std::memory_order_release);
        if (openConnections++ == 0)
            installHandlersLocked();
        if (ExitHandlerSetter setter = exitHandlerSetter())
            setter(display, &onConnectionBroken, &c);
        return;
    }
}

void releasePlatformX11Connection(_XDisplay* display)
{
    if (!display)
        return;
    std::lock_guard<std::mutex> hold(installLock);
    Connection* c = connectionOf(display);
    if (!c)
        return;
    c->display.store(nullptr, std::memory_order_release);
    if (--openConnections == 0)
        restoreHandlersLocked();
}

bool isPlatformX11ConnectionBroken(_XDisplay* display)
{
    Connection* c = connectionOf(display);
    return c && c->broken.load();
}

uint32_t platformX11BackendErrorCount()
{
    return backendErrors.load();
}

uint32_t platformX11ErrorCount()
{
    return otherErrors.load();
}

bool platformX11SurvivesBrokenConnections()
{
    return exitHandlerSetter() != nullptr;
}

bool platformThreadEndsInBrokenConnection()
{
    return endsInBrokenConnection;
}

bool platformConnectionBroke()
{
    for (const Connection& c : connections)
        if (c.display.load(std::memory_order_acquire) && c.broken.load())
            return true;
    return false;
}

} // namespace tmb
