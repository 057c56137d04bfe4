// Keeping the editor's windows above the host's top-level window that
// holds the editor now (StackingX11.h tells how).

#include "Platform/StackingX11.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <utility>

namespace tmb {

WindowStacking::WindowStacking(Display* display, Windows& windows, Atom wmState, Atom netRestackWindow)
    : display(display), root(DefaultRootWindow(display)), windows(windows), wmState(wmState),
      netRestackWindow(netRestackWindow)
{
}

void WindowStacking::add(Window window, Window owner, bool managed)
{
    Belonging& b = belonging[window];
    b.owner = owner;
    b.managed = managed;
    b.made = ++belongingMade;
    nameTopLevel(window, b, false);
}

// Names the top-level window that holds the window b was made for;
// `again` names it even when it did not change (the manager then reads
// it again). True when it was named.
bool WindowStacking::nameTopLevel(Window window, Belonging& b, bool again)
{
    const Window top = windows.managedTopLevelOf(b.owner);
    if (!top || (top == b.top && !again))
        return false;
    XSetTransientForHint(display, window, top);
    b.top = top;
    return true;
}

void WindowStacking::note(const XEvent& ev)
{
    if (belonging.empty())
        return;
    const Window w = ev.xany.window;
    if ((ev.type == ButtonPress || ev.type == KeyPress) && windows.isOurs(w)) {
        for (auto& [window, b] : belonging)
            b.raised = 0;
        stackingToLook = true;
        return;
    }
    const bool holder = windows.isHolder(w);
    if (ev.type == PropertyNotify) {
        if (holder && ev.xproperty.atom == wmState)
            topsToLook = tellAgain = true;
        return;
    }
    if (!holder && !windows.isHeldOrTopLevel(w))
        return;
    if (ev.type == ReparentNotify || ev.type == DestroyNotify)
        topsToLook = true;
    if (ev.type == ConfigureNotify || ev.type == MapNotify || ev.type == ReparentNotify)
        stackingToLook = true;
}

// Whether a window manager runs: it redirects the requests that show
// or restack the root's windows.
bool WindowStacking::managerRuns()
{
    XWindowAttributes a{};
    return XGetWindowAttributes(display, root, &a) && (a.all_event_masks & SubstructureRedirectMask) != 0;
}

bool WindowStacking::isViewable(Window w)
{
    XWindowAttributes a{};
    return XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable;
}

// The root's windows, bottom to top.
std::vector<Window> WindowStacking::rootOrder()
{
    Window rootReturn = None, parent = None, *children = nullptr;
    unsigned count = 0;
    std::vector<Window> order;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &count))
        order.assign(children, children + count);
    if (children)
        XFree(children);
    return order;
}

void WindowStacking::keepAbove()
{
    if (!topsToLook && !stackingToLook)
        return;
    if (topsToLook)
        for (auto& [window, b] : belonging)
            if (nameTopLevel(window, b, tellAgain))
                b.named = true;
    topsToLook = stackingToLook = tellAgain = false;
    const bool managerRunning = managerRuns();
    // Those made first first: a window that belongs to another of ours
    // is compared with that one's new place.
    std::vector<std::pair<uint64_t, Window>> inOrder;
    for (const auto& [window, b] : belonging)
        if (b.top && (b.named || !managerRunning || !b.managed))
            inOrder.push_back({b.made, window});
    std::sort(inOrder.begin(), inOrder.end());
    std::vector<Window> order = inOrder.empty() ? std::vector<Window>() : rootOrder();
    // Where the root's window that holds w stands in the order (the
    // order's size when w is gone).
    auto placeInOrder = [&](Window w) {
        for (int32_t depth = 0; w != None && depth < 64; ++depth) {
            const auto at = std::find(order.begin(), order.end(), w);
            if (at != order.end())
                return (size_t)(at - order.begin());
            w = windows.parentOf(w);
        }
        return order.size();
    };
    // The highest of the root's windows that hold a window of the
    // application (ours that the manager handles, or the host's that hold
    // ours): a window the manager does not manage stands just above it,
    // where it stands above the windows it belongs to and, as they do,
    // below another program's window put above them (the manager puts one
    // it activates below nothing that is not its own).
    auto highestOfOurs = [&] {
        size_t highest = order.size();
        auto take = [&](Window w) {
            const size_t at = placeInOrder(w);
            if (at < order.size() && (highest == order.size() || at > highest))
                highest = at;
        };
        for (const auto& [window, b] : belonging) {
            if (b.managed)
                take(window);
            if (b.top)
                take(b.top);
        }
        return highest;
    };
    // Whether `mine` stands just above `theirs`: higher, with none but our
    // own root windows (menus, keyboards) between.
    auto justAbove = [&](size_t mine, size_t theirs) {
        if (mine <= theirs)
            return false;
        for (size_t k = theirs + 1; k < mine; ++k)
            if (!windows.isOurs(order[k]))
                return false;
        return true;
    };
    for (const auto& [made, window] : inOrder) {
        Belonging& b = belonging[window];
        const size_t mine = placeInOrder(window), theirs = b.managed ? placeInOrder(b.top) : highestOfOurs();
        if (mine >= order.size() || theirs >= order.size() || (b.managed ? mine >= theirs : justAbove(mine, theirs))) {
            b.named = false;
            continue;
        }
        if (!isViewable(window) || !isViewable(b.top))
            continue; // looked at again when it shows
        b.named = false;
        if (b.raised >= kMaxRaises)
            continue;
        ++b.raised;
        raiseAbove(window, order[mine], b.top, order[theirs], managerRunning && b.managed);
        order = rootOrder();
    }
    // A window gone meanwhile is no failure of any call: its errors come
    // back here, within the reading of the events.
    XSync(display, False);
}

// Stacks a window of ours (in `mine` below the root) just above the
// top-level window `top` (in `theirs` below the root).
void WindowStacking::raiseAbove(Window window, Window mine, Window top, Window theirs, bool managed)
{
    if (!managed) {
        XWindowChanges changes{};
        changes.sibling = theirs;
        changes.stack_mode = Above;
        XConfigureWindow(display, mine, CWSibling | CWStackMode, &changes);
    } else if (windows.managerOffers(netRestackWindow)) {
        // Asked as a pager asks (source 2): a manager takes an
        // application's request to raise its window for a request to
        // activate it, which it refuses to a window that is not active;
        // this one only puts the window back where the manager keeps it
        // now that it knows the window it belongs to.
        constexpr long kSourcePager = 2;
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.display = display;
        ev.xclient.window = window;
        ev.xclient.message_type = netRestackWindow;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = kSourcePager;
        ev.xclient.data.l[1] = (long)top;
        ev.xclient.data.l[2] = Above;
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    } else {
        XRaiseWindow(display, window);
    }
}

} // namespace tmb
