#pragma once

// Inside the X11 backend: the top-level windows of ours made for another
// window (a message or a question of the editor, its settings, presets
// and routing windows), kept above the top-level window that holds that
// one.
//
// Such a window names the top-level window that holds the window it was
// made for as the window it belongs to (WM_TRANSIENT_FOR): a window
// manager keeps it above that window, raises it with it and gives it no
// place of its own. The name must be the window the manager manages now.
// A host may show the editor's window in another top-level window after
// the editor opened (Qt replaces its window as it shows it, Ardour puts the
// window it gave the editor into its own later), and a manager reads the
// name once, when it takes in the window named or ours: a manager that
// takes in the host's window only after ours knows no bond between them
// and leaves ours below it. So whenever the windows that hold the editor
// change (one put into another or gone), and whenever a manager takes one
// of them in or lets it go (its WM_STATE changes), the top-level window is
// read again and named again; a window named anew that the manager has
// left below it is put back above it. Without a window manager nobody
// keeps our windows above the host's, nor with one the windows it does not
// manage (an on-screen keyboard): whenever the host's top-level window (or
// one of ours) is raised or shown, such a window of ours below the window
// it belongs to is raised again above it. A host that raises its window back
// whenever it is covered would meet that in a loop: a window is raised
// again at most kMaxRaises times until the user next presses a button or
// key in our windows (which also puts it back above).
//
// Used on the display's thread only, with the backend's connection.

#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <vector>

namespace tmb {

class WindowStacking {
public:
    static constexpr int32_t kMaxRaises = 8;

    // What the stacking asks of the backend about the display's windows.
    class Windows {
    public:
        // The top-level window that holds w (the one a window manager
        // manages), 0 when w is gone.
        virtual Window managedTopLevelOf(Window w) = 0;
        // The parent of a window (None for the root, or when it is gone).
        virtual Window parentOf(Window w) = 0;
        // Whether a running window manager lists the feature among those
        // it supports.
        virtual bool managerOffers(Atom feature) = 0;
        // A window this backend made (and that is not gone).
        virtual bool isOurs(Window w) const = 0;
        // A window of another program that holds one of ours.
        virtual bool isHolder(Window w) const = 0;
        // One of ours inside another program's window, or one of ours
        // made as a child of the root.
        virtual bool isHeldOrTopLevel(Window w) const = 0;

    protected:
        ~Windows() = default;
    };

    WindowStacking(Display* display, Windows& windows, Atom wmState, Atom netRestackWindow);

    // A top-level window of ours made for `owner` (ours, or the editor's
    // inside the host's): names the top-level window that holds the owner.
    // One the window manager does not manage (an on-screen keyboard) is
    // kept above it by us, as every window is without a manager.
    void add(Window window, Window owner, bool managed);
    // A window of ours destroyed.
    void forget(Window window) { belonging.erase(window); }
    // An event read: marks what is to be looked at after the events.
    void note(const XEvent& ev);
    // After the events: names again what changed, and puts back above the
    // window it belongs to a window of ours left below it.
    void keepAbove();

private:
    // A window of ours made for another: the window it was made for (ours,
    // or the editor's inside the host's), the top-level window that holds
    // that one as last named, whether it was named since the stacking was
    // last looked at, the order the windows were made in, and how often it
    // was raised again since the user's last press or key in our windows.
    struct Belonging {
        Window owner = None;
        Window top = None;
        bool managed = true; // the window manager handles it, where one runs
        bool named = false;
        uint64_t made = 0;
        int32_t raised = 0;
    };

    bool nameTopLevel(Window window, Belonging& b, bool again);
    bool managerRuns();
    bool isViewable(Window w);
    std::vector<Window> rootOrder();
    void raiseAbove(Window window, Window mine, Window top, Window theirs, bool managed);

    Display* display;
    Window root;
    Windows& windows;
    Atom wmState, netRestackWindow;
    std::map<Window, Belonging> belonging;
    uint64_t belongingMade = 0;
    bool topsToLook = false;     // the windows that hold the editor changed
    bool tellAgain = false;      // a window manager took in or let go one of them
    bool stackingToLook = false; // one of them, or of ours, was restacked or shown
};

} // namespace tmb
