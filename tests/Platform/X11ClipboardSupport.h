#pragma once

// Other programs on the desktop's clipboard, for the tests on a real X
// display: one that asks for the clipboard in a form and waits for the
// answer on its own thread with nothing else done meanwhile, and a host that
// owns the clipboard on its own connection and answers between two calls
// of the plug-in on the same thread, as a Qt host does; and the threads of
// the process by name (the clipboard's own thread is "tmb-clipboard").

#include <X11/Xlib.h>

#include <poll.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace tmb::testing {

// Another program asking for the clipboard in a form, without waiting: ask()
// sends the request, answered() looks for the owner's answer.
class ClipboardRequest {
public:
    explicit ClipboardRequest(Display* display) : display(display)
    {
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        property = XInternAtom(display, "TEST_CLIPBOARD", False);
    }
    ~ClipboardRequest() { XDestroyWindow(display, window); }
    ClipboardRequest(const ClipboardRequest&) = delete;
    ClipboardRequest& operator=(const ClipboardRequest&) = delete;

    void ask(Atom target)
    {
        XConvertSelection(display, XInternAtom(display, "CLIPBOARD", False), target, property, window, CurrentTime);
        XFlush(display);
    }
    // True once the owner answered: refused (no property) or with `type`
    // and `bytes`.
    bool answered()
    {
        XEvent ev;
        if (!XCheckTypedWindowEvent(display, window, SelectionNotify, &ev))
            return false;
        refused = ev.xselection.property == None;
        if (!refused) {
            unsigned char* data = nullptr;
            int format = 0;
            unsigned long items = 0, after = 0;
            XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items,
                               &after, &data);
            const size_t size = format == 32 ? items * sizeof(long) : items * (size_t)(format / 8);
            bytes.assign(reinterpret_cast<const char*>(data), size);
            if (data)
                XFree(data);
        }
        return true;
    }

    // True once the owner answered with data; a refusal (while the
    // clipboard has no owner yet, say) asks again.
    bool received(Atom target)
    {
        if (!answered())
            return false;
        if (refused)
            ask(target);
        return !refused;
    }

    // Waits, on this thread and doing nothing else (no idle call, no pump),
    // for the owner's answer (true) or until `patienceMs` have passed
    // (false).
    bool awaitAnswer(int32_t patienceMs)
    {
        for (int32_t waited = 0; waited < patienceMs; waited += 10) {
            if (answered())
                return true;
            pollfd wait{ConnectionNumber(display), POLLIN, 0};
            poll(&wait, 1, 10);
        }
        return answered();
    }

    bool refused = false;
    Atom type = None;
    std::string bytes;

private:
    Display* display;
    Window window;
    Atom property;
};

// A host that owns the clipboard on its own connection and answers for it
// on the thread that makes the editor's idle calls, between two of them
// (serve), as a Qt host does: with the text as UTF-8, or (text none)
// refusing every form.
class HostClipboard {
public:
    HostClipboard(Display* display, const char* text) : display(display), text(text ? text : ""), refuses(!text)
    {
        clipboard = XInternAtom(display, "CLIPBOARD", False);
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display, clipboard, window, CurrentTime);
        owning = XGetSelectionOwner(display, clipboard) == window;
    }
    ~HostClipboard()
    {
        XDestroyWindow(display, window);
        XSync(display, False);
    }
    HostClipboard(const HostClipboard&) = delete;
    HostClipboard& operator=(const HostClipboard&) = delete;
    // Answers the requests that have come, without waiting for any.
    void serve()
    {
        XSync(display, False);
        const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
        XEvent ev;
        while (XCheckTypedWindowEvent(display, window, SelectionRequest, &ev)) {
            const XSelectionRequestEvent& request = ev.xselectionrequest;
            XSelectionEvent reply{};
            reply.type = SelectionNotify;
            reply.requestor = request.requestor;
            reply.selection = request.selection;
            reply.target = request.target;
            reply.time = request.time;
            reply.property = None;
            if (!refuses && request.target == utf8) {
                XChangeProperty(display, request.requestor, request.property, utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(text.data()), (int)text.size());
                reply.property = request.property;
            }
            XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
            ++answered;
        }
        XFlush(display);
    }
    bool owning = false;
    int32_t answered = 0; // requests answered so far

private:
    Display* display;
    std::string text;
    bool refuses;
    Atom clipboard;
    Window window;
};

// The threads of this process named so (/proc/self/task/*/comm).
inline int32_t threadsNamed(const std::string& name)
{
    int32_t count = 0;
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
        std::FILE* file = std::fopen((task.path() / "comm").c_str(), "r");
        if (!file)
            continue;
        char comm[64] = {};
        const bool read = std::fgets(comm, sizeof comm, file) != nullptr;
        std::fclose(file);
        std::string shown = read ? comm : "";
        if (!shown.empty() && shown.back() == '\n')
            shown.pop_back();
        count += shown == name;
    }
    return count;
}

} // namespace tmb::testing
