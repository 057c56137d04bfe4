#pragma once

// Other programs on the desktop's clipboard, for the tests on a real X
// display: one that asks for the clipboard in a form and waits for the
// answer on its own thread with nothing else done meanwhile, and a host that
// owns the clipboard on its own connection and answers between two calls
// of the plug-in on the same thread, as a Qt host does; and the threads of
// the process by name (the clipboard's own thread is "tmb-clipboard").

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// Tells the requestor of a selection that its request is done: in the
// request's property, or (refused) in none.
inline void answerRequest(Display* display, const XSelectionRequestEvent& request, bool done)
{
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = done ? request.property : None;
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display);
}

// Answers a request for the clipboard: with the text as UTF-8 when asked for
// that form and there is one (text not null), else refusing it.
inline void answerWithText(Display* display, const XSelectionRequestEvent& request, const std::string* text)
{
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const bool given = text && request.target == utf8;
    if (given)
        XChangeProperty(display, request.requestor, request.property, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text->data()), (int)text->size());
    answerRequest(display, request, given);
}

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
        XEvent ev;
        while (XCheckTypedWindowEvent(display, window, SelectionRequest, &ev)) {
            answerWithText(display, ev.xselectionrequest, refuses ? nullptr : &text);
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

// A desktop's clipboard manager, on a connection and a thread of its own: it
// owns CLIPBOARD_MANAGER and, asked by the clipboard's owner to save the
// clipboard (SAVE_TARGETS), reads the text as UTF-8 (the first of the forms
// the owner named in the request's property), takes the clipboard and
// answers for it from then on, then tells the owner it is done; or (with
// `answers` false) it owns the selection and never answers. The manager of
// a session saves the clipboard only when its owner asks (the convention's
// managers that take every copy at once are another kind).
class ClipboardManager {
public:
    explicit ClipboardManager(bool answers) : answers(answers)
    {
        std::promise<bool> owned;
        auto ownedNow = owned.get_future();
        thread = std::thread([this, &owned] { run(owned); });
        owning = ownedNow.get();
    }
    ~ClipboardManager()
    {
        stop.store(true);
        thread.join();
    }
    ClipboardManager(const ClipboardManager&) = delete;
    ClipboardManager& operator=(const ClipboardManager&) = delete;

    bool owning = false;
    // What it saved, and the forms the owner asked it to save.
    std::string saved() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return savedText;
    }
    std::vector<std::string> asked() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return askedForms;
    }
    // Its window (the clipboard's owner once it saved).
    Window window() const { return own; }

private:
    void run(std::promise<bool>& owned)
    {
        Display* display = XOpenDisplay(nullptr);
        if (!display) {
            owned.set_value(false);
            return;
        }
        const Atom manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
        own = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display, manager, own, CurrentTime);
        owned.set_value(XGetSelectionOwner(display, manager) == own);
        while (!stop.load()) {
            XEvent ev;
            while (XPending(display) > 0) {
                XNextEvent(display, &ev);
                if (ev.type == SelectionRequest)
                    answer(display, ev.xselectionrequest);
            }
            pollfd wait{ConnectionNumber(display), POLLIN, 0};
            poll(&wait, 1, 10);
        }
        XDestroyWindow(display, own);
        XCloseDisplay(display);
    }

    void answer(Display* display, const XSelectionRequestEvent& request)
    {
        const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
        if (request.selection == clipboard) {
            const std::string text = saved();
            answerWithText(display, request, request.owner == own ? &text : nullptr);
            return;
        }
        // The manager's own selection: SAVE_TARGETS is answered once the
        // text is saved (the property named, as for a target of side
        // effects), or refused.
        if (!answers)
            return;
        const bool saving = request.target == XInternAtom(display, "SAVE_TARGETS", False);
        answerRequest(display, request, saving && save(display, request));
    }

    // Reads the forms the owner named, then the clipboard's text, and takes
    // the clipboard.
    bool save(Display* display, const XSelectionRequestEvent& request)
    {
        std::vector<std::string> forms;
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (request.property != None &&
            XGetWindowProperty(display, request.requestor, request.property, 0, 64, False, XA_ATOM, &type, &format,
                               &items, &after, &data) == Success &&
            type == XA_ATOM && format == 32)
            for (unsigned long i = 0; i < items; ++i) {
                char* name = XGetAtomName(display, reinterpret_cast<const Atom*>(data)[i]);
                forms.push_back(name ? name : "");
                if (name)
                    XFree(name);
            }
        if (data)
            XFree(data);
        ClipboardRequest text(display);
        text.ask(XInternAtom(display, "UTF8_STRING", False));
        const bool read = text.awaitAnswer(10000) && !text.refused;
        {
            std::lock_guard<std::mutex> lock(mutex);
            askedForms = forms;
            if (read)
                savedText = text.bytes;
        }
        if (!read)
            return false;
        XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), own, CurrentTime);
        return true;
    }

    const bool answers;
    std::atomic<bool> stop{false};
    Window own = 0;
    mutable std::mutex mutex;
    std::string savedText;
    std::vector<std::string> askedForms;
    std::thread thread;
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
