// The native-window layer: window records, painting, capture, focus, key
// state and the translation of input events into window messages, over the
// display backend (X11) or off-screen.

#include "Platform/NativeWindow.h"

#include "Platform/Clipboard.h"
#include "Platform/ModuleUse.h"
#include "Platform/NativeKeys.h"
#include "Platform/NativeWindowBackend.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tmb {

struct PlatformDCRecord {
    uint64_t window = 0;
    int32_t originX = 0;
    int32_t originY = 0;
    PlatformRect paintClip; // the update region of a paint, or the whole window
    bool hasClip = false;
    PlatformRect clip;      // device coordinates
    bool inPaint = false;
};

namespace {

constexpr int32_t kMaxWindowSize = 32767;
// Round trips a parent that the server does not know yet is given.
constexpr int32_t kParentSyncRounds = 3;
constexpr NativeWindowHandle kFirstOffscreenHandle = 0x7e000001;

struct NativeRecord {
    uint64_t id = 0;
    std::thread::id thread;
    NativeWindowHandle handle = 0; // 0 once the native window is gone
    bool onDisplay = false;        // handle is a window of the display
    NativeWindowHandle parent = 0;
    uint64_t owner = 0;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    uint32_t classStyle = 0;
    int32_t x = 0; // relative to the parent for a child, screen otherwise
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool visible = false;
    bool destroying = false;
    // The window's group (its owner's, see MessageQueue.h), and whether its
    // owner let go of it while a procedure of it may run on (it is then off
    // the display and hidden, and keeps the display open for nobody).
    PlatformWindowGroup group = 0;
    bool letGo = false;
    PlatformRect update;          // empty: no update region
    std::vector<uint32_t> pixels; // what the window shows (the layer's copy)

    bool isChild() const { return (style & kWsChild) != 0; }
    bool isPopup() const { return !isChild(); }
    bool takesFocus() const { return (exStyle & kWsExNoFocus) == 0; }
};

struct LastClick {
    uint64_t window = 0;
    uint32_t button = 0;
    uint32_t time = 0;
    int32_t x = 0;
    int32_t y = 0;
    bool valid = false;
};

struct DeliveredKey {
    bool active = false;
    uint32_t virtualKey = 0;
    bool dead = false;
    char16_t text[kPlatformKeyTextUnits] = {};
    int32_t count = 0;
};

struct NativeState {
    std::mutex mutex;
    std::map<uint64_t, std::unique_ptr<NativeRecord>> records;
    std::map<NativeWindowHandle, uint64_t> byHandle;
    NativeDisplayBackend* backend = nullptr;
    std::thread::id displayThread;
    bool forcedHeadless = false;
    NativeWindowHandle nextOffscreen = kFirstOffscreenHandle;
    int32_t screenWidth = 1920;
    int32_t screenHeight = 1080;
    std::vector<PlatformRect> workAreas;

    uint64_t capture = 0;
    uint64_t focus = 0;
    uint64_t active = 0;
    uint64_t tracked = 0; // the window waiting for a leave message
    uint64_t hover = 0;   // the window under the pointer
    PlatformPoint cursor;
    int32_t cursorCounter = 0;
    uint32_t warps = 0; // pointer warps made on the display
    uint8_t keys[256] = {};
    LastClick lastClick;
    DeliveredKey delivered;
    std::atomic<int32_t> lastError{0};
};

// Whether a window of ours needs the display open: one that its owner has
// not let go of (a window made without a display counts too, so that one
// display is never mixed with windows made without it).
bool displayNeededLocked(const NativeState& s)
{
    for (const auto& [id, r] : s.records)
        if (!r->letGo)
            return true;
    return false;
}

// Set once the state is made: a module that never made it (no window was
// ever asked for) has nothing to close as it goes, and makes nothing then.
std::atomic<bool> stateMade{false};

NativeState& state()
{
    static NativeState* s = [] {
        NativeState* made = new NativeState;
        stateMade.store(true);
        return made;
    }();
    return *s;
}

// Closes the display when the module goes while windows of it still exist,
// so that no handler or connection of the module outlives it. The module
// stays loaded once started (VSTPluginMain.cpp): this runs as the process
// exits, with the host's other threads still running. While an instance
// lives it leaves everything as it is (ModuleUse.h), and so it does once a
// connection of ours broke: the process may end from inside a call of ours
// on it (X11Connections.h), whose thread may hold the state's lock or the
// clipboard's.
struct ModuleUnloadGuard {
    ~ModuleUnloadGuard()
    {
        if (!stateMade.load() || isPlatformModuleInUse() || platformConnectionBroke())
            return;
        NativeState& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        delete s.backend;
        s.backend = nullptr;
    }
} moduleUnloadGuard;

thread_local std::deque<PlatformInputEvent> injectedEvents;
// Events a pump left for the next one (with whether the display gave them),
// delivered before any read after them.
thread_local std::deque<std::pair<PlatformInputEvent, bool>> heldEvents;

PlatformWindow handleOf(uint64_t id)
{
    return (PlatformWindow)(uintptr_t)id;
}

uint64_t idOf(PlatformWindow window)
{
    return (uint64_t)(uintptr_t)window;
}

NativeRecord* findLocked(NativeState& s, uint64_t id)
{
    auto it = s.records.find(id);
    return it == s.records.end() ? nullptr : it->second.get();
}

NativeRecord* findLocked(NativeState& s, PlatformWindow window)
{
    return findLocked(s, idOf(window));
}

// The state's lock and the record of a window, held together.
struct LockedRecord {
    NativeState& s = state();
    std::unique_lock<std::mutex> lock{s.mutex};
    NativeRecord* r;

    explicit LockedRecord(uint64_t id) : r(findLocked(s, id)) {}
    explicit LockedRecord(PlatformWindow window) : r(findLocked(s, window)) {}
    explicit operator bool() const { return r != nullptr; }
    NativeRecord* operator->() const { return r; }
};

PlatformRect intersect(const PlatformRect& a, const PlatformRect& b)
{
    PlatformRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                   std::min(a.bottom, b.bottom)};
    if (r.isEmpty())
        return PlatformRect{};
    return r;
}

PlatformRect unite(const PlatformRect& a, const PlatformRect& b)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    return PlatformRect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                        std::max(a.bottom, b.bottom)};
}

PlatformRect clientRect(const NativeRecord& r)
{
    return PlatformRect{0, 0, r.width, r.height};
}

// The screen position of the client area's top-left corner.
PlatformPoint clientOriginLocked(NativeState& s, const NativeRecord& r, int depth = 0)
{
    PlatformPoint p;
    if (s.backend && r.onDisplay && r.handle && s.backend->screenOrigin(r.handle, &p))
        return p;
    p = PlatformPoint{r.x, r.y};
    if (!r.parent || depth > 32)
        return p;
    auto own = s.byHandle.find(r.parent);
    if (own != s.byHandle.end()) {
        if (NativeRecord* parent = findLocked(s, own->second)) {
            PlatformPoint o = clientOriginLocked(s, *parent, depth + 1);
            return PlatformPoint{p.x + o.x, p.y + o.y};
        }
    }
    PlatformPoint o;
    if (s.backend && s.backend->screenOrigin(r.parent, &o))
        return PlatformPoint{p.x + o.x, p.y + o.y};
    return p;
}

// The clipboard over the display: the CLIPBOARD selection on the thread that
// has the display open, the in-process clipboard on every other thread and
// while no display is open. What is copied is kept in the process too, so
// that it can be pasted after the display has closed (and the ownership with
// it) as long as no other program owns the clipboard. Nothing here waits for
// another program: the text another program owns is asked for (askText) and
// taken once its answer has come.
class DisplayClipboard final : public ClipboardBackend {
public:
    bool getText(std::u16string& out) override
    {
        ClipboardTicket ticket = 0;
        return askText(out, nullptr, 0, ticket, kWholeText) == Ask::Text;
    }

    bool setText(const std::u16string& text) override
    {
        inProcessClipboardBackend().setText(text);
        NativeState& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.backend && s.displayThread == std::this_thread::get_id())
            return s.backend->ownClipboard(clipboardTextToUtf8(text));
        return true;
    }

    void clear() override
    {
        inProcessClipboardBackend().clear();
        NativeState& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.backend && s.displayThread == std::this_thread::get_id())
            s.backend->releaseClipboard();
    }

    Ask askText(std::u16string& out, PlatformWindow window, uint32_t message, ClipboardTicket& ticket,
                size_t maxUnits) override
    {
        ticket = 0;
        {
            NativeState& s = state();
            std::lock_guard<std::mutex> lock(s.mutex);
            if (s.backend && s.displayThread == std::this_thread::get_id()) {
                std::string utf8;
                switch (s.backend->askClipboard(utf8, window, message, ticket, maxUnits)) {
                case NativeDisplayBackend::ClipboardRead::Text:
                    out = clipboardTextFromUtf8(utf8);
                    return Ask::Text;
                case NativeDisplayBackend::ClipboardRead::Asked:
                    return Ask::Later;
                case NativeDisplayBackend::ClipboardRead::Failed:
                    return Ask::None;
                case NativeDisplayBackend::ClipboardRead::NoOwner:
                    break;
                }
            }
        }
        return inProcessClipboardBackend().askText(out, window, message, ticket, maxUnits);
    }

    bool takeAnswer(ClipboardTicket ticket, std::u16string& out) override
    {
        NativeState& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        std::string utf8;
        if (!s.backend || !s.backend->takeClipboardAnswer(ticket, utf8))
            return false;
        out = clipboardTextFromUtf8(utf8);
        return true;
    }

    void forgetAsk(ClipboardTicket ticket) override
    {
        NativeState& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.backend)
            s.backend->forgetClipboardAsk(ticket);
    }
};

// Opens the display for the calling thread; once one was open, the
// clipboard goes through the display layer.
void openBackendLocked(NativeState& s)
{
    s.backend = openNativeDisplayBackend();
    if (!s.backend)
        return;
    s.displayThread = std::this_thread::get_id();
    // A cursor hidden by a thread whose windows left the display before it
    // showed it again hides nothing on the new one.
    s.cursorCounter = 0;
    static DisplayClipboard* clipboard = [] {
        auto* made = new DisplayClipboard; // kept for the process: other threads may be in it
        setClipboardBackend(made);
        return made;
    }();
    (void)clipboard;
}

void closeBackendLocked(NativeState& s)
{
    delete s.backend;
    s.backend = nullptr;
    s.displayThread = std::thread::id();
}

// The display's connection broke (its server ended, or another program
// killed it): it serves nothing more, and is closed. The windows that were
// on it stay, hidden and off any display, doing nothing until their owners
// destroy them; until then windows made are made without a display.
void dropBrokenDisplayLocked(NativeState& s)
{
    if (!s.backend || !s.backend->broken())
        return;
    for (auto& [id, r] : s.records) {
        if (!r->onDisplay)
            continue;
        r->onDisplay = false;
        r->visible = false;
        r->update = PlatformRect{};
    }
    s.capture = 0;
    closeBackendLocked(s);
}

// Whether the display knows a window that is not ours (a host's), true
// without a display. A host may pass a window it has only just made on its
// own connection: the server is given a few round trips to handle what the
// host sent before the window counts as unknown.
bool foreignWindowKnownLocked(NativeState& s, NativeWindowHandle handle)
{
    if (!s.backend)
        return true;
    bool known = s.backend->windowExists(handle);
    for (int32_t round = 0; !known && round < kParentSyncRounds; ++round) {
        s.backend->sync();
        known = s.backend->windowExists(handle);
    }
    return known;
}

// Calls the window's procedure when the window belongs to this thread.
intptr_t deliver(uint64_t window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return deliverToOwnPlatformWindow(handleOf(window), message, wParam, lParam);
}

// ---- key and button state ---------------------------------------------------

void setKeyLocked(NativeState& s, uint32_t vk, bool down)
{
    if (vk == 0 || vk > 255)
        return;
    uint8_t& k = s.keys[vk];
    if (down && !(k & 0x80))
        k ^= 0x01;
    k = (uint8_t)((k & 0x01) | (down ? 0x80 : 0));
}

bool keyDownLocked(const NativeState& s, uint32_t vk)
{
    return (s.keys[vk & 0xff] & 0x80) != 0;
}

// The modifier and button state of an event (as before the event) is taken
// as the truth for keys the layer did not see change (pressed while another
// program had the focus).
void syncModifiersLocked(NativeState& s, uint32_t mask)
{
    struct Sync {
        uint32_t bit;
        uint32_t vk;
        uint32_t left;
        uint32_t right;
    };
    constexpr Sync kSync[] = {{kInputShift, kVkShift, kVkLShift, kVkRShift},
                              {kInputControl, kVkControl, kVkLControl, kVkRControl},
                              {kInputAlt, kVkMenu, kVkLMenu, kVkRMenu}};
    for (const Sync& m : kSync) {
        bool down = (mask & m.bit) != 0;
        if (down != keyDownLocked(s, m.vk)) {
            setKeyLocked(s, m.vk, down);
            if (!down) {
                setKeyLocked(s, m.left, false);
                setKeyLocked(s, m.right, false);
            } else if (!keyDownLocked(s, m.left) && !keyDownLocked(s, m.right)) {
                setKeyLocked(s, m.left, true);
            }
        }
    }
    constexpr std::pair<uint32_t, uint32_t> kButtons[] = {
        {kInputButton1, kVkLButton}, {kInputButton2, kVkMButton}, {kInputButton3, kVkRButton}};
    for (const auto& [bit, vk] : kButtons)
        if (((mask & bit) != 0) != keyDownLocked(s, vk))
            setKeyLocked(s, vk, (mask & bit) != 0);
}

uint32_t mouseKeyFlagsLocked(const NativeState& s)
{
    uint32_t flags = 0;
    if (keyDownLocked(s, kVkLButton))
        flags |= kMkLButton;
    if (keyDownLocked(s, kVkRButton))
        flags |= kMkRButton;
    if (keyDownLocked(s, kVkShift))
        flags |= kMkShift;
    if (keyDownLocked(s, kVkControl))
        flags |= kMkControl;
    if (keyDownLocked(s, kVkMButton))
        flags |= kMkMButton;
    if (keyDownLocked(s, kVkXButton1))
        flags |= kMkXButton1;
    if (keyDownLocked(s, kVkXButton2))
        flags |= kMkXButton2;
    return flags;
}

// The side-specific code of a modifier key, by keysym.
uint32_t sideKeyOf(uint32_t keySym)
{
    switch (keySym) {
    case 0xffe1: return kVkLShift;
    case 0xffe2: return kVkRShift;
    case 0xffe3: return kVkLControl;
    case 0xffe4: return kVkRControl;
    case 0xffe9:
    case 0xffe7: return kVkLMenu;
    case 0xffea:
    case 0xffe8:
    case 0xfe03: return kVkRMenu;
    default: return 0;
    }
}

// ---- messages collected under the lock, delivered after it ------------------

struct Pending {
    uint64_t window;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

void deliverAll(const std::vector<Pending>& pending)
{
    for (const Pending& p : pending)
        deliver(p.window, p.message, p.wParam, p.lParam);
}

// Focus change (under the lock): the messages go to pending.
void changeFocusLocked(NativeState& s, uint64_t window, bool tellDisplay, std::vector<Pending>& pending)
{
    uint64_t old = s.focus;
    if (old == window)
        return;
    // A window that never takes the focus leaves it where it is, and so
    // does one let go.
    if (NativeRecord* r = window ? findLocked(s, window) : nullptr; r && (!r->takesFocus() || r->letGo))
        return;
    s.focus = window;
    if (tellDisplay && window && s.backend)
        if (NativeRecord* r = findLocked(s, window); r && r->onDisplay && r->handle && r->visible)
            s.backend->setInputFocus(r->handle);
    if (old && findLocked(s, old))
        pending.push_back({old, kWmKillFocus, (uintptr_t)window, 0});
    if (window)
        pending.push_back({window, kWmSetFocus, (uintptr_t)old, 0});
}

// Activation of a top-level window of ours (0: a window that is not ours).
void changeActiveLocked(NativeState& s, uint64_t window, uint32_t how, std::vector<Pending>& pending)
{
    uint64_t old = s.active;
    if (old == window)
        return;
    s.active = window;
    if (old && findLocked(s, old))
        pending.push_back({old, kWmActivate, makePlatformWParam(kWaInactive, 0), (intptr_t)window});
    if (window) {
        pending.push_back({window, kWmActivate, makePlatformWParam(how, 0), (intptr_t)old});
        changeFocusLocked(s, window, true, pending);
    }
}

void releaseCaptureLocked(NativeState& s, std::vector<Pending>& pending)
{
    uint64_t old = s.capture;
    if (!old)
        return;
    s.capture = 0;
    if (s.backend)
        s.backend->ungrabPointer();
    pending.push_back({old, kWmCaptureChanged, 0, 0});
}

// Size of the layer's pixel copy follows the window, keeping what overlaps.
void resizePixels(NativeRecord& r, int32_t width, int32_t height)
{
    std::vector<uint32_t> fresh((size_t)width * (size_t)height, 0);
    int32_t w = std::min(width, r.width);
    int32_t h = std::min(height, r.height);
    for (int32_t row = 0; row < h; ++row)
        std::memcpy(&fresh[(size_t)row * width], &r.pixels[(size_t)row * r.width], (size_t)w * 4);
    r.pixels.swap(fresh);
}

// The topmost visible window of ours under a screen point (popups first).
uint64_t windowAtLocked(NativeState& s, int32_t x, int32_t y)
{
    uint64_t child = 0;
    for (auto it = s.records.rbegin(); it != s.records.rend(); ++it) {
        NativeRecord& r = *it->second;
        if (!r.visible || !r.handle)
            continue;
        PlatformPoint o = clientOriginLocked(s, r);
        if (x < o.x || y < o.y || x >= o.x + r.width || y >= o.y + r.height)
            continue;
        if (r.isPopup())
            return r.id;
        if (!child)
            child = r.id;
    }
    return child;
}

// Takes a record's native window down and forgets every link to it (the
// caller erases the record).
void dropRecordLocked(NativeState& s, NativeRecord& r)
{
    dropBrokenDisplayLocked(s);
    const uint64_t id = r.id;
    if (s.capture == id) {
        s.capture = 0;
        if (s.backend)
            s.backend->ungrabPointer();
    }
    for (uint64_t* link : {&s.focus, &s.active, &s.tracked, &s.hover})
        if (*link == id)
            *link = 0;
    if (s.lastClick.window == id)
        s.lastClick.valid = false;
    if (s.backend && r.onDisplay && r.handle)
        s.backend->destroyWindow(r.handle);
    // A handle that went with its parent is gone from byHandle already.
    std::erase_if(s.byHandle, [id](const auto& entry) { return entry.second == id; });
}

// ---- the translation of input events ----------------------------------------

uint32_t eventTime(const PlatformInputEvent& e)
{
    return e.time ? e.time : (uint32_t)platformTickCount();
}

// The window a pointer event goes to and its client position there.
bool pointerTargetLocked(NativeState& s, const PlatformInputEvent& e, uint64_t& target, int32_t& cx, int32_t& cy)
{
    target = s.capture ? s.capture : idOf(e.window);
    NativeRecord* r = findLocked(s, target);
    if (!r)
        return false;
    // The display gives the position in the window where the window stood
    // when the pointer moved; a top-level window of ours may have moved
    // since (a drag moves it with the pointer), and the position counts
    // from where it stands now, as the screen position says.
    if (target == idOf(e.window) && !(r->isPopup() && r->onDisplay)) {
        cx = e.x;
        cy = e.y;
    } else {
        PlatformPoint o = clientOriginLocked(s, *r);
        cx = e.rootX - o.x;
        cy = e.rootY - o.y;
    }
    return true;
}

void leaveTrackedLocked(NativeState& s, std::vector<Pending>& pending)
{
    if (s.tracked) {
        pending.push_back({s.tracked, kWmMouseLeave, 0, 0});
        s.tracked = 0;
    }
}

void translateButton(NativeState& s, const PlatformInputEvent& e, bool press, std::vector<Pending>& pending)
{
    uint64_t target;
    int32_t cx, cy;
    if (e.button >= 4 && e.button <= 7) {
        if (!press)
            return;
        target = s.capture ? s.capture : idOf(e.window);
        if (!findLocked(s, target))
            return;
        bool horizontal = e.button >= 6;
        int32_t amount = (e.button == 4 || e.button == 7) ? kWheelDelta : -kWheelDelta;
        pending.push_back({target, horizontal ? kWmMouseHWheel : kWmMouseWheel,
                           makePlatformWParam(mouseKeyFlagsLocked(s), (uint32_t)(int16_t)amount),
                           makePlatformLParam(e.rootX, e.rootY)});
        return;
    }
    uint32_t vk, down, up, dbl, xbutton = 0;
    switch (e.button) {
    case 1: vk = kVkLButton; down = kWmLButtonDown; up = kWmLButtonUp; dbl = kWmLButtonDblClk; break;
    case 2: vk = kVkMButton; down = kWmMButtonDown; up = kWmMButtonUp; dbl = kWmMButtonDblClk; break;
    case 3: vk = kVkRButton; down = kWmRButtonDown; up = kWmRButtonUp; dbl = kWmRButtonDblClk; break;
    case 8: vk = kVkXButton1; xbutton = kXButton1; down = kWmXButtonDown; up = kWmXButtonUp; dbl = kWmXButtonDblClk; break;
    case 9: vk = kVkXButton2; xbutton = kXButton2; down = kWmXButtonDown; up = kWmXButtonUp; dbl = kWmXButtonDblClk; break;
    default: return;
    }
    setKeyLocked(s, vk, press);
    if (!pointerTargetLocked(s, e, target, cx, cy))
        return;
    uint32_t message = up;
    if (press) {
        // A press activates the top-level window it falls in: one of our
        // popups, or (for a child of the host's window) a window that is not
        // ours, which deactivates our popup.
        uint64_t topLevel = target;
        for (int depth = 0; depth < 32; ++depth) {
            NativeRecord* r = findLocked(s, topLevel);
            if (!r || r->isPopup())
                break;
            auto own = s.byHandle.find(r->parent);
            topLevel = own == s.byHandle.end() ? 0 : own->second;
        }
        // A press in a window that never takes the focus (an on-screen
        // keyboard) changes no activation: the keys stay where they were.
        NativeRecord* top = findLocked(s, topLevel);
        if (!top || top->takesFocus())
            changeActiveLocked(s, top && top->isPopup() ? topLevel : 0, kWaClickActive, pending);

        message = down;
        NativeRecord* r = findLocked(s, target);
        const uint32_t time = eventTime(e);
        LastClick& last = s.lastClick;
        if (r && (r->classStyle & kCsDblClks) && last.valid && last.window == target && last.button == e.button &&
            time - last.time <= kDoubleClickTimeMs && std::abs(e.rootX - last.x) <= kDoubleClickBox / 2 &&
            std::abs(e.rootY - last.y) <= kDoubleClickBox / 2) {
            message = dbl;
            last.valid = false; // a third press starts anew
        } else {
            last = LastClick{target, e.button, time, e.rootX, e.rootY, true};
        }
    }
    pending.push_back({target, message, makePlatformWParam(mouseKeyFlagsLocked(s), xbutton), makePlatformLParam(cx, cy)});
}

void translateMotion(NativeState& s, const PlatformInputEvent& e, std::vector<Pending>& pending)
{
    uint64_t target;
    int32_t cx, cy;
    if (!s.capture && s.tracked && s.tracked != idOf(e.window))
        leaveTrackedLocked(s, pending);
    s.hover = idOf(e.window);
    if (!pointerTargetLocked(s, e, target, cx, cy))
        return;
    pending.push_back({target, kWmMouseMove, makePlatformWParam(mouseKeyFlagsLocked(s), 0), makePlatformLParam(cx, cy)});
}

void translateKey(NativeState& s, const PlatformInputEvent& e, bool press, std::vector<Pending>& pending,
                  DeliveredKey& key)
{
    uint32_t vk = platformVirtualKeyOfKeySym(e.keySym);
    if (!vk)
        return;
    bool wasDown = keyDownLocked(s, vk);
    setKeyLocked(s, vk, press);
    if (uint32_t side = sideKeyOf(e.keySym))
        setKeyLocked(s, side, press);
    // Keys go to the focused window of ours, else to the window of the event.
    uint64_t target = s.focus && findLocked(s, s.focus) ? s.focus : idOf(e.window);
    if (!findLocked(s, target))
        return;
    key.active = true;
    key.virtualKey = vk;
    // The display's keys come with their characters, or marked dead; an
    // injected key without characters gives its keysym's, on the US layout.
    key.dead = e.dead || (!e.text[0] && isPlatformDeadKeySym(e.keySym));
    key.count = 0;
    if (!key.dead) {
        if (e.text[0]) {
            while (key.count < kPlatformKeyTextUnits && e.text[key.count])
                key.text[key.count] = e.text[key.count], ++key.count;
        } else {
            char32_t c = platformCharOfKeySym(e.keySym);
            if (c && (keyDownLocked(s, kVkShift) != ((s.keys[kVkCapital] & 1) != 0 && c >= 'a' && c <= 'z')))
                c = platformShiftedChar(c);
            key.count = platformKeyText(c, keyDownLocked(s, kVkControl), key.text, kPlatformKeyTextUnits);
        }
    }
    uint32_t flags = 1;
    if (!press)
        flags |= kKeyFlagReleased | kKeyFlagWasDown;
    else if (wasDown)
        flags |= kKeyFlagWasDown;
    pending.push_back({target, press ? kMsgHookKeyDown : kMsgHookKeyUp, vk, (intptr_t)(int32_t)flags});
}

// Whether a window is on the display and shown, with the windows of ours
// that hold it.
bool shownLocked(NativeState& s, const NativeRecord& r)
{
    const NativeRecord* w = &r;
    for (int depth = 0; w && depth < 32; ++depth) {
        if (!w->visible || w->letGo || !w->onDisplay || !w->handle)
            return false;
        const auto own = w->parent ? s.byHandle.find(w->parent) : s.byHandle.end();
        w = own == s.byHandle.end() ? nullptr : findLocked(s, own->second);
    }
    return true;
}

bool isPointerEvent(const PlatformInputEvent& e)
{
    return e.kind == PlatformInputKind::ButtonDown || e.kind == PlatformInputKind::ButtonUp ||
           e.kind == PlatformInputKind::PointerMove;
}

// Whether the window of an event is gone from the screen, or hidden.
bool windowGoneLocked(NativeState& s, const PlatformInputEvent& e)
{
    const NativeRecord* r = findLocked(s, e.window);
    return !r || !shownLocked(s, *r);
}

// A press, release or move the display gave to a window of ours that has
// left the screen since, by our own doing (an on-screen keyboard whose edit
// ended, a menu that closed, as the events read before this one were
// handled): the display gave it to that window only because those events
// had not been handled yet. It goes to the window of ours under its point
// now, as it would have had they been handled at once (to the capture when
// none of ours is there); false when there is neither.
bool retargetFromWindowGoneLocked(NativeState& s, PlatformInputEvent& e)
{
    if (!windowGoneLocked(s, e))
        return true;
    if (!s.backend)
        return false;
    const auto own = s.byHandle.find(s.backend->ownWindowAt(e.rootX, e.rootY));
    NativeRecord* to = own == s.byHandle.end() ? nullptr : findLocked(s, own->second);
    if (!to || !shownLocked(s, *to))
        to = s.capture ? findLocked(s, s.capture) : nullptr;
    if (!to || to->thread != std::this_thread::get_id())
        return false;
    const PlatformPoint o = clientOriginLocked(s, *to);
    e.window = handleOf(to->id);
    e.x = e.rootX - o.x;
    e.y = e.rootY - o.y;
    return true;
}

// Translates one event and delivers its messages. A key message is
// delivered with its characters available to platformToUnicode.
int32_t translateAndDeliver(PlatformInputEvent e, bool fromDisplay)
{
    NativeState& s = state();
    std::vector<Pending> pending;
    DeliveredKey key;
    std::vector<uint64_t> destroyed;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (fromDisplay && isPointerEvent(e) && !retargetFromWindowGoneLocked(s, e))
            return 0;
        NativeRecord* r = findLocked(s, e.window);
        // Events read before the window was let go are its no more.
        if (!r || r->letGo)
            return 0;
        switch (e.kind) {
        case PlatformInputKind::ButtonDown:
        case PlatformInputKind::ButtonUp:
            syncModifiersLocked(s, e.state);
            s.cursor = PlatformPoint{e.rootX, e.rootY};
            translateButton(s, e, e.kind == PlatformInputKind::ButtonDown, pending);
            break;
        case PlatformInputKind::PointerMove:
            syncModifiersLocked(s, e.state);
            s.cursor = PlatformPoint{e.rootX, e.rootY};
            translateMotion(s, e, pending);
            break;
        case PlatformInputKind::KeyDown:
        case PlatformInputKind::KeyUp:
            syncModifiersLocked(s, e.state & ~(kInputButton1 | kInputButton2 | kInputButton3));
            translateKey(s, e, e.kind == PlatformInputKind::KeyDown, pending, key);
            break;
        case PlatformInputKind::PointerEnter:
            s.hover = r->id;
            break;
        case PlatformInputKind::PointerLeave:
            if (s.hover == r->id)
                s.hover = 0;
            if (s.tracked == r->id && !s.capture)
                leaveTrackedLocked(s, pending);
            break;
        case PlatformInputKind::FocusGained:
            changeFocusLocked(s, r->id, false, pending);
            break;
        case PlatformInputKind::FocusLost:
            if (s.focus == r->id) {
                s.focus = 0;
                // The window losing the focus hears which window of ours
                // takes it (an on-screen keyboard a window manager focused
                // keeps the keys in the editor), as when we move it.
                const uint64_t to = e.focusTo && findLocked(s, idOf(e.focusTo)) ? idOf(e.focusTo) : 0;
                pending.push_back({r->id, kWmKillFocus, (uintptr_t)to, 0});
            }
            break;
        case PlatformInputKind::Exposed:
            r->update = unite(r->update, intersect(PlatformRect{e.x, e.y, e.x + e.width, e.y + e.height},
                                                   clientRect(*r)));
            break;
        case PlatformInputKind::Configured:
            if (e.width != r->width || e.height != r->height) {
                resizePixels(*r, e.width, e.height);
                r->width = e.width;
                r->height = e.height;
                r->update = clientRect(*r);
                pending.push_back({r->id, kWmSize, 0, makePlatformLParam(e.width, e.height)});
            }
            if (e.x != r->x || e.y != r->y) {
                r->x = e.x;
                r->y = e.y;
                pending.push_back({r->id, kWmMove, 0, makePlatformLParam(e.x, e.y)});
            }
            break;
        case PlatformInputKind::ScreenMoved:
            pending.push_back({r->id, kWmScreenMoved, 0, makePlatformLParam(e.x, e.y)});
            break;
        case PlatformInputKind::Destroyed:
            // The parent went first: the native window is gone with it, and
            // so is the window (as a child window is destroyed with its
            // parent). Nothing is asked of the display for it any more.
            r->handle = 0;
            r->onDisplay = false;
            destroyed.push_back(r->id);
            break;
        case PlatformInputKind::CloseRequest:
            pending.push_back({r->id, kWmClose, 0, 0});
            break;
        case PlatformInputKind::AppDeactivated:
            if (s.active)
                changeActiveLocked(s, 0, kWaInactive, pending);
            for (auto& [id, rec] : s.records)
                if (rec->isPopup() && rec->thread == std::this_thread::get_id())
                    pending.push_back({id, kWmActivateApp, 0, 0});
            break;
        }
    }
    int32_t count = 0;
    for (const Pending& p : pending) {
        if (key.active && (p.message == kMsgHookKeyDown || p.message == kMsgHookKeyUp)) {
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                s.delivered = key;
            }
            deliver(p.window, p.message, p.wParam, p.lParam);
            std::lock_guard<std::mutex> lock(s.mutex);
            s.delivered.active = false;
        } else {
            deliver(p.window, p.message, p.wParam, p.lParam);
        }
        ++count;
    }
    for (uint64_t id : destroyed)
        if (destroyPlatformWindow(handleOf(id)))
            ++count;
    return count;
}

} // namespace

// ---- creation and destruction ------------------------------------------------

PlatformWindow createPlatformNativeWindow(const PlatformNativeWindowCreate& c, int32_t* error)
{
    auto fail = [&](int32_t code) -> PlatformWindow {
        if (error)
            *error = code;
        return nullptr;
    };
    if (c.width < 0 || c.height < 0 || c.width > kMaxWindowSize || c.height > kMaxWindowSize || !c.className)
        return fail(kErrorInvalidParameter);
    const bool child = (c.style & kWsChild) != 0;
    if (child && !c.parent)
        return fail(kErrorInvalidWindowHandle);
    const uint32_t classStyle = platformWindowClassStyle(c.className);

    NativeState& s = state();
    PlatformWindow window;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        dropBrokenDisplayLocked(s);
        if (!displayNeededLocked(s) && !s.backend && !s.forcedHeadless)
            openBackendLocked(s);
        if (s.backend && s.displayThread != std::this_thread::get_id())
            return fail(kErrorWindowOfOtherThread);
        bool parentOurs = false;
        if (c.parent) {
            parentOurs = s.byHandle.count(c.parent) != 0;
            if (!parentOurs && !foreignWindowKnownLocked(s, c.parent))
                return fail(kErrorInvalidWindowHandle);
        }
        int32_t code = 0;
        window = createPlatformWindowOfClass(c.className, c.userData, &code);
        if (!window)
            return fail(code);
        auto record = std::make_unique<NativeRecord>();
        record->id = idOf(window);
        record->thread = std::this_thread::get_id();
        record->group = getPlatformWindowGroup(window);
        record->parent = child ? c.parent : 0;
        record->owner = child ? 0 : idOf(c.owner);
        record->style = c.style & ~kWsVisible;
        record->exStyle = c.exStyle;
        record->classStyle = classStyle;
        record->x = c.x;
        record->y = c.y;
        record->width = c.width;
        record->height = c.height;
        record->pixels.assign((size_t)c.width * (size_t)c.height, 0);
        if (s.backend) {
            NativeCreateInfo info;
            info.parent = record->parent;
            info.popup = !child && (c.exStyle & kWsExNoActivate) != 0;
            info.topmost = (c.exStyle & kWsExTopmost) != 0;
            info.noFocus = !child && !info.popup && (c.exStyle & kWsExNoFocus) != 0;
            if (!child && !info.popup && c.owner)
                if (NativeRecord* owner = findLocked(s, c.owner))
                    info.transientFor = owner->handle;
            info.x = c.x;
            info.y = c.y;
            info.width = c.width;
            info.height = c.height;
            NativeWindowHandle handle = 0;
            code = s.backend->createWindow(info, &handle);
            if (code) {
                // Not known to this layer yet: the window goes without messages.
                s.mutex.unlock();
                destroyPlatformWindow(window);
                s.mutex.lock();
                if (!displayNeededLocked(s))
                    closeBackendLocked(s);
                return fail(code);
            }
            record->handle = handle;
            record->onDisplay = true;
        } else {
            record->handle = s.nextOffscreen++;
        }
        s.byHandle[record->handle] = record->id;
        s.records[record->id] = std::move(record);
    }
    if (error)
        *error = 0;
    if (c.style & kWsVisible)
        showPlatformWindow(window, kSwShowNoActivate);
    return window;
}

bool beginPlatformWindowDestroy(PlatformWindow window)
{
    NativeState& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        NativeRecord* r = findLocked(s, window);
        if (!r)
            return true;
        if (r->destroying)
            return false;
        r->destroying = true;
    }
    deliver(idOf(window), kWmDestroy, 0, 0);

    // The windows it owns and its child windows go with it.
    std::vector<uint64_t> dependents;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        NativeRecord* r = findLocked(s, window);
        NativeWindowHandle handle = r ? r->handle : 0;
        for (auto& [id, rec] : s.records)
            if (id != idOf(window) && (rec->owner == idOf(window) || (handle && rec->parent == handle)))
                dependents.push_back(id);
    }
    for (uint64_t id : dependents)
        destroyPlatformWindow(handleOf(id));

    std::lock_guard<std::mutex> lock(s.mutex);
    NativeRecord* r = findLocked(s, window);
    if (!r)
        return true;
    dropRecordLocked(s, *r);
    s.records.erase(idOf(window));
    if (!displayNeededLocked(s) && s.backend)
        closeBackendLocked(s);
    return true;
}

void takePlatformWindowGroupOffDisplay(PlatformWindowGroup group)
{
    if (!group || !stateMade.load())
        return;
    NativeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The newest first, so that a child window goes before its parent.
    std::vector<NativeRecord*> going;
    for (auto it = s.records.rbegin(); it != s.records.rend(); ++it)
        if (it->second->group == group && !it->second->letGo)
            going.push_back(it->second.get());
    if (going.empty())
        return;
    // A child of a window of ours still goes with it, found by its id once
    // the handles are gone.
    for (NativeRecord* r : going)
        if (auto parent = r->parent ? s.byHandle.find(r->parent) : s.byHandle.end(); parent != s.byHandle.end()) {
            r->owner = parent->second;
            r->parent = 0;
        }
    for (NativeRecord* r : going) {
        r->letGo = true;
        dropRecordLocked(s, *r);
        r->handle = 0;
        r->onDisplay = false;
        r->visible = false;
        r->update = PlatformRect{};
    }
    if (!displayNeededLocked(s) && s.backend)
        closeBackendLocked(s);
}

bool isPlatformNativeWindow(PlatformWindow window)
{
    NativeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return findLocked(s, window) != nullptr;
}

NativeWindowHandle getPlatformNativeHandle(PlatformWindow window)
{
    LockedRecord locked(window);
    NativeRecord* r = locked.r;
    return r ? r->handle : 0;
}

bool isPlatformParentWindowKnown(NativeWindowHandle handle)
{
    if (!handle)
        return false;
    NativeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.byHandle.count(handle))
        return true;
    // The display is opened for the question when no window has it open.
    const bool opened = !s.backend && !displayNeededLocked(s) && !s.forcedHeadless;
    if (opened)
        openBackendLocked(s);
    if (s.backend && s.displayThread != std::this_thread::get_id())
        return true; // another thread's display: the window's creation answers
    const bool known = foreignWindowKnownLocked(s, handle);
    if (opened && s.backend && !displayNeededLocked(s))
        closeBackendLocked(s);
    return known;
}

NativeWindowHandle getPlatformTopLevelHandle(PlatformWindow window)
{
    LockedRecord locked(window);
    NativeRecord* r = locked.r;
    if (!r || !r->onDisplay || !locked.s.backend)
        return 0;
    return locked.s.backend->topLevelOf(r->handle);
}

PlatformWindow findPlatformWindowOfNativeHandle(NativeWindowHandle handle)
{
    NativeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.byHandle.find(handle);
    return it == s.byHandle.end() || !handle ? nullptr : handleOf(it->second);
}

PlatformWindow platformWindowOfHandle(NativeWindowHandle handle)
{
    // Called by the backend with the state's lock held.
    NativeState& s = state();
    auto it = s.byHandle.find(handle);
    return it == s.byHandle.end() || !handle ? nullptr : handleOf(it->second);
}

bool setPlatformWindowText(PlatformWindow window, const char* utf8)
{
    LockedRecord locked(window);
    NativeState& s = locked.s;
    NativeRecord* r = locked.r;
    if (!r)
        return false;
    if (s.backend && r->onDisplay && r->handle)
        s.backend->setTitle(r->handle, utf8 ? utf8 : "");
    return true;
}

bool showPlatformWindow(PlatformWindow window, int32_t command)
{
    NativeState& s = state();
    std::vector<Pending> pending;
    bool was;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        NativeRecord* r = findLocked(s, window);
        if (!r)
            return false;
        was = r->visible;
        const bool visible = command != kSwHide && !r->letGo;
        if (visible != was) {
            r->visible = visible;
            if (visible)
                r->update = clientRect(*r);
            if (s.backend && r->onDisplay && r->handle) {
                s.backend->show(r->handle, visible, command == kSwShow);
                if (visible && s.cursorCounter < 0)
                    s.backend->setCursorHidden(r->handle, true);
            }
        }
        if (!visible) {
            if (s.capture == r->id)
                releaseCaptureLocked(s, pending);
            if (s.active == r->id)
                changeActiveLocked(s, 0, kWaInactive, pending);
        } else if (command == kSwShow && r->isPopup() && r->takesFocus()) {
            changeActiveLocked(s, r->id, kWaActive, pending);
        }
    }
    deliverAll(pending);
    return was;
}

bool isPlatformWindowVisible(PlatformWindow window)
{
    LockedRecord locked(window);
    NativeRecord* r = locked.r;
    return r && r->visible;
}

bool setPlatformWindowPos(PlatformWindow window, int32_t x, int32_t y, int32_t width, int32_t height,
                          uint32_t flags)
{
    NativeState& s = state();
    std::vector<Pending> pending;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        NativeRecord* r = findLocked(s, window);
        if (!r)
            return false;
        if (flags & kSwpNoMove) {
            x = r->x;
            y = r->y;
        }
        if (flags & kSwpNoSize) {
            width = r->width;
            height = r->height;
        }
        width = std::clamp(width, 0, kMaxWindowSize);
        height = std::clamp(height, 0, kMaxWindowSize);
        const bool moved = x != r->x || y != r->y;
        const bool sized = width != r->width || height != r->height;
        if (sized) {
            resizePixels(*r, width, height);
            r->width = width;
            r->height = height;
            r->update = clientRect(*r);
        }
        if (moved) {
            r->x = x;
            r->y = y;
        }
        if ((moved || sized) && s.backend && r->onDisplay && r->handle)
            s.backend->moveResize(r->handle, x, y, width, height);
        if (moved)
            pending.push_back({r->id, kWmMove, 0, makePlatformLParam(x, y)});
        if (sized)
            pending.push_back({r->id, kWmSize, 0, makePlatformLParam(width, height)});
    }
    deliverAll(pending);
    return true;
}

bool getPlatformWindowRect(PlatformWindow window, PlatformRect* screenRect)
{
    LockedRecord locked(window);
    NativeState& s = locked.s;
    NativeRecord* r = locked.r;
    if (!r || !screenRect)
        return false;
    PlatformPoint o = clientOriginLocked(s, *r);
    *screenRect = PlatformRect{o.x, o.y, o.x + r->width, o.y + r->height};
    return true;
}

bool getPlatformClientOrigin(PlatformWindow window, PlatformPoint* screenPoint)
{
    LockedRecord locked(window);
    NativeState& s = locked.s;
    NativeRecord* r = locked.r;
    if (!r || !screenPoint)
        return false;
    *screenPoint = clientOriginLocked(s, *r);
    return true;
}

bool getPlatformDesktopRect(PlatformRect* desktop)
{
    NativeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!desktop)
        return false;
    if (s.backend)
        return s.backend->desktopRect(desktop);
    *desktop = PlatformRect{0, 0, s.screenWidth, s.screenHeight};
    return true;
}

bool getPlatformMonitorWorkArea(const PlatformRect& rect, PlatformRect* workArea)
{
    NativeState& s = state();
    std::vector<PlatformRect> areas;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.backend)
            s.backend->workAreas(areas);
        else if (!s.workAreas.empty())
            areas = s.workAreas;
        else
            areas.push_back(PlatformRect{0, 0, s.screenWidth, s.screenHeight});
    }
    if (areas.empty() || !workArea)
        return false;
    // The monitor with the largest overlap; without overlap the nearest one.
    int64_t bestOverlap = -1;
    int64_t bestDistance = INT64_MAX;
    size_t best = 0;
    for (size_t i = 0; i < areas.size(); ++i) {
        PlatformRect common = intersect(areas[i], rect);
        int64_t overlap = (int64_t)common.width() * common.height();
        int64_t dx = std::max<int64_t>({0, (int64_t)areas[i].left - rect.right, (int64_t)rect.left - areas[i].right});
        int64_t dy = std::max<int64_t>({0, (int64_t)areas[i].top - rect.bottom, (int64_t)rect.top - areas[i].bottom});
        int64_t distance = dx * dx + dy * dy;
        if (overlap > bestOverlap || (overlap == bestOverlap && overlap == 0 && distance < bestDistance)) {
            bestOverlap = overlap;
            bestDistance = distance;
            best = i;
        }
    }
    *workArea = areas[best];
    return true;
}

intptr_t sendPlatformMessage(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return deliver(idOf(window), message, wParam, lParam);
}

// ---- painting ----------------------------------------------------------------

bool invalidatePlatformRect(PlatformWindow window, const PlatformRect* rect)
{
    LockedRecord locked(window);
    NativeRecord* r = locked.r;
    if (!r)
        return false;
    r->update = unite(r->update, rect ? intersect(*rect, clientRect(*r)) : clientRect(*r));
    return true;
}

bool validatePlatformRect(PlatformWindow window, const PlatformRect* rect)
{
    LockedRecord locked(window);
    NativeRecord* r = locked.r;
    if (!r)
        return false;
    PlatformRect& u = r->update;
    if (!rect || (rect->left <= u.left && rect->right >= u.right && rect->top <= u.top && rect->bottom >= u.bottom)) {
        u = PlatformRect{};
    } else if (rect->left <= u.left && rect->right >= u.right) {
        if (rect->top <= u.top && rect->bottom > u.top)
            u.top = rect->bottom;
        else if (rect->bottom >= u.bottom && rect->top < u.bottom)
            u.bottom = rect->top;
    } else if (rect->top <= u.top && rect->bottom >= u.bottom) {
        if (rect->left <= u.left && rect->right > u.left)
            u.left = rect->right;
        else if (rect->right >= u.right && rect->left < u.right)
            u.right = rect->left;
    }
    if (u.isEmpty())
        u = PlatformRect{};
    return true;
}

bool getPlatformUpdateRect(PlatformWindow window, PlatformRect* updateRect)
{
    LockedRecord locked(window);
    NativeRecord* r = locked.r;
    if (!r || r->update.isEmpty())
        return false;
    if (updateRect)
        *updateRect = r->update;
    return true;
}

PlatformDC beginPlatformPaint(PlatformWindow window, PlatformRect* updateRect)
{
    LockedRecord locked(window);
    NativeRecord* r = locked.r;
    if (!r)
        return nullptr;
    auto* dc = new PlatformDCRecord;
    dc->window = r->id;
    dc->paintClip = r->update;
    dc->inPaint = true;
    if (updateRect)
        *updateRect = r->update;
    r->update = PlatformRect{};
    return dc;
}

void endPlatformPaint(PlatformWindow, PlatformDC dc)
{
    if (!dc)
        return;
    NativeState& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.backend) {
            s.backend->finishPixels();
            s.backend->flush();
        }
    }
    delete dc;
}

PlatformDC getPlatformWindowDC(PlatformWindow window)
{
    LockedRecord locked(window);
    NativeRecord* r = locked.r;
    if (!r)
        return nullptr;
    auto* dc = new PlatformDCRecord;
    dc->window = r->id;
    dc->paintClip = clientRect(*r);
    return dc;
}

void releasePlatformWindowDC(PlatformWindow window, PlatformDC dc)
{
    endPlatformPaint(window, dc);
}

bool setPlatformDCOrigin(PlatformDC dc, int32_t x, int32_t y)
{
    if (!dc)
        return false;
    dc->originX = x;
    dc->originY = y;
    return true;
}

bool clipPlatformDC(PlatformDC dc, const PlatformRect* clip)
{
    if (!dc)
        return false;
    dc->hasClip = clip != nullptr;
    if (clip)
        dc->clip = *clip;
    return true;
}

bool blitPlatformPixels(PlatformDC dc, int32_t dstX, int32_t dstY, int32_t width, int32_t height,
                        const uint32_t* pixels, int32_t strideBytes)
{
    if (!dc || !pixels || width <= 0 || height <= 0 || strideBytes < width * 4)
        return false;
    NativeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    NativeRecord* r = findLocked(s, dc->window);
    if (!r)
        return false;
    const int64_t left = (int64_t)dstX + dc->originX;
    const int64_t top = (int64_t)dstY + dc->originY;
    if (left > INT32_MAX || top > INT32_MAX || left + width < INT32_MIN || top + height < INT32_MIN)
        return false;
    PlatformRect target{(int32_t)std::max<int64_t>(left, INT32_MIN), (int32_t)std::max<int64_t>(top, INT32_MIN),
                        (int32_t)std::min<int64_t>(left + width, INT32_MAX),
                        (int32_t)std::min<int64_t>(top + height, INT32_MAX)};
    target = intersect(target, intersect(dc->paintClip, clientRect(*r)));
    if (dc->hasClip)
        target = intersect(target, dc->clip);
    if (target.isEmpty())
        return false;
    const int32_t srcX = (int32_t)(target.left - left);
    const int32_t srcY = (int32_t)(target.top - top);
    const uint8_t* base = reinterpret_cast<const uint8_t*>(pixels) + (size_t)srcY * strideBytes + (size_t)srcX * 4;
    for (int32_t row = 0; row < target.height(); ++row)
        std::memcpy(&r->pixels[(size_t)(target.top + row) * r->width + target.left], base + (size_t)row * strideBytes,
                    (size_t)target.width() * 4);
    if (s.backend && r->onDisplay && r->handle)
        s.backend->putPixels(r->handle, target.left, target.top, target.width(), target.height(),
                             reinterpret_cast<const uint32_t*>(base), strideBytes);
    return true;
}

bool readPlatformWindowPixels(PlatformWindow window, int32_t x, int32_t y, int32_t width, int32_t height,
                              uint32_t* out, int32_t strideBytes)
{
    LockedRecord locked(window);
    NativeState& s = locked.s;
    NativeRecord* r = locked.r;
    if (!r || !out || width <= 0 || height <= 0 || x < 0 || y < 0 || (int64_t)x + width > r->width ||
        (int64_t)y + height > r->height || strideBytes < width * 4)
        return false;
    if (s.backend && r->onDisplay && r->handle && r->visible &&
        s.backend->readPixels(r->handle, x, y, width, height, out, strideBytes))
        return true;
    auto* dst = reinterpret_cast<uint8_t*>(out);
    for (int32_t row = 0; row < height; ++row)
        std::memcpy(dst + (size_t)row * strideBytes, &r->pixels[(size_t)(y + row) * r->width + x], (size_t)width * 4);
    return true;
}

// ---- mouse -------------------------------------------------------------------

PlatformWindow setPlatformCapture(PlatformWindow window)
{
    NativeState& s = state();
    std::vector<Pending> pending;
    uint64_t old;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        NativeRecord* r = findLocked(s, window);
        if (!r || r->letGo)
            return nullptr;
        old = s.capture;
        if (old == r->id)
            return window;
        s.capture = r->id;
        if (s.backend && r->onDisplay && r->handle)
            s.backend->grabPointer(r->handle, s.cursorCounter < 0);
        if (old)
            pending.push_back({old, kWmCaptureChanged, 0, (intptr_t)r->id});
    }
    deliverAll(pending);
    return handleOf(old);
}

bool releasePlatformCapture()
{
    NativeState& s = state();
    std::vector<Pending> pending;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Only the capture of a window of this thread: a procedure of a
        // window let go, running on after the display went to another
        // thread, leaves that thread's capture alone.
        if (NativeRecord* c = findLocked(s, s.capture); c && c->thread != std::this_thread::get_id())
            return true;
        releaseCaptureLocked(s, pending);
        // A pointer that left the tracked window during the capture leaves it now.
        if (s.tracked && s.hover != s.tracked)
            leaveTrackedLocked(s, pending);
    }
    deliverAll(pending);
    return true;
}

PlatformWindow getPlatformCapture()
{
    NativeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return handleOf(s.capture);
}

bool trackPlatformMouseLeave(PlatformWindow window)
{
    NativeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!findLocked(s, window))
        return false;
    s.tracked = idOf(window);
    return true;
}

bool beginPlatformWindowMove(PlatformWindow window, int32_t pressX, int32_t pressY)
{
    NativeState& s = state();
    std::vector<Pending> pending;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        NativeRecord* r = findLocked(s, window);
        if (!s.backend || !r || !r->onDisplay || !r->handle || !r->visible || r->isChild() ||
            (r->exStyle & kWsExNoActivate))
            return false;
        // The display's button now, not as of the events read so far: a
        // release that is still queued has already happened there.
        PlatformPoint now;
        uint32_t held = 0;
        if (!s.backend->queryPointer(&now, &held) || !(held & kInputButton1))
            return false;
        // The manager can only grab a pointer that is not grabbed.
        const uint64_t captured = s.capture;
        if (captured) {
            s.capture = 0;
            s.backend->ungrabPointer();
        }
        if (!s.backend->requestManagerMove(r->handle, pressX, pressY, 1)) {
            if (captured && findLocked(s, captured)) {
                s.capture = captured;
                if (NativeRecord* c = findLocked(s, captured); c->onDisplay && c->handle)
                    s.backend->grabPointer(c->handle, s.cursorCounter < 0);
            }
            return false;
        }
        if (captured)
            pending.push_back({captured, kWmCaptureChanged, 0, 0});
        // The release the manager keeps, as the display would report it.
        PlatformInputEvent release;
        release.kind = PlatformInputKind::ButtonUp;
        release.window = window;
        release.button = 1;
        release.state = kInputButton1;
        release.rootX = s.cursor.x;
        release.rootY = s.cursor.y;
        const PlatformPoint o = clientOriginLocked(s, *r);
        release.x = s.cursor.x - o.x;
        release.y = s.cursor.y - o.y;
        injectedEvents.push_back(release);
    }
    deliverAll(pending);
    return true;
}

bool getPlatformCursorPos(PlatformPoint* screenPoint)
{
    NativeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!screenPoint)
        return false;
    if (s.backend && s.backend->queryPointer(screenPoint, nullptr)) {
        s.cursor = *screenPoint;
        return true;
    }
    *screenPoint = s.cursor;
    return true;
}

namespace {

// A move of the pointer to a screen point, reported to the window of ours
// under it (or to the capture) at the next pump, as the display reports one.
void injectMoveLocked(NativeState& s, int32_t x, int32_t y)
{
    uint64_t target = s.capture ? s.capture : windowAtLocked(s, x, y);
    NativeRecord* r = findLocked(s, target);
    if (!r)
        return;
    PlatformPoint o = clientOriginLocked(s, *r);
    PlatformInputEvent e;
    e.kind = PlatformInputKind::PointerMove;
    e.window = handleOf(target);
    e.x = x - o.x;
    e.y = y - o.y;
    e.rootX = x;
    e.rootY = y;
    for (auto [vk, bit] : {std::pair{kVkShift, kInputShift}, {kVkControl, kInputControl}, {kVkMenu, kInputAlt},
                           {kVkLButton, kInputButton1}, {kVkMButton, kInputButton2}, {kVkRButton, kInputButton3}})
        if (keyDownLocked(s, vk))
            e.state |= bit;
    injectedEvents.push_back(e);
}

} // namespace

bool setPlatformCursorPos(int32_t x, int32_t y)
{
    NativeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The display's pointer is moved by the thread whose windows are on it.
    if (s.backend && s.displayThread != std::this_thread::get_id())
        return false;
    if (s.backend) {
        // The pointer is only ever taken within a window of ours (the drags
        // keep it in the view being dragged and bring it back where they
        // began), never anywhere else on the user's screen.
        if (!windowAtLocked(s, x, y))
            return false;
        s.cursor = PlatformPoint{x, y};
        // A warp to where the pointer stands moves nothing, and the display
        // reports no move: the move that the window above waits for (to
        // drop it) is made up instead.
        PlatformPoint now;
        if (s.backend->queryPointer(&now, nullptr) && now.x == x && now.y == y) {
            injectMoveLocked(s, x, y);
            return true;
        }
        s.backend->warpPointer(x, y);
        ++s.warps;
        return true;
    }
    // Off-screen: the window under the pointer sees it move, as it would
    // on the display.
    s.cursor = PlatformPoint{x, y};
    injectMoveLocked(s, x, y);
    return true;
}

int32_t showPlatformCursor(bool show)
{
    NativeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The display's cursor is the thread's whose windows are on it.
    if (s.backend && s.displayThread != std::this_thread::get_id())
        return s.cursorCounter;
    const bool wasHidden = s.cursorCounter < 0;
    s.cursorCounter += show ? 1 : -1;
    const bool hidden = s.cursorCounter < 0;
    if (hidden != wasHidden && s.backend)
        for (auto& [id, r] : s.records)
            if (r->onDisplay && r->handle)
                s.backend->setCursorHidden(r->handle, hidden);
    return s.cursorCounter;
}

// ---- keyboard ----------------------------------------------------------------

PlatformWindow setPlatformFocus(PlatformWindow window)
{
    NativeState& s = state();
    std::vector<Pending> pending;
    uint64_t old;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (window && !findLocked(s, window))
            return nullptr;
        old = s.focus;
        changeFocusLocked(s, idOf(window), true, pending);
    }
    deliverAll(pending);
    return handleOf(old);
}

PlatformWindow getPlatformFocus()
{
    NativeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return handleOf(s.focus);
}

int16_t getPlatformAsyncKeyState(uint32_t virtualKey)
{
    NativeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    uint8_t k = s.keys[virtualKey & 0xff];
    return (int16_t)(((k & 0x80) ? 0x8000 : 0) | (k & 0x01));
}

void getPlatformKeyboardState(uint8_t out[256])
{
    NativeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::memcpy(out, s.keys, 256);
}

int32_t platformToUnicode(uint32_t virtualKey, uint32_t, const uint8_t keyState[256], char16_t* out,
                          int32_t capacity, uint32_t)
{
    if (!out || capacity <= 0)
        return 0;
    NativeState& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        const DeliveredKey& key = s.delivered;
        if (key.active && key.virtualKey == virtualKey) {
            if (key.dead)
                return -1;
            int32_t n = std::min(key.count, capacity);
            std::copy(key.text, key.text + n, out);
            return n;
        }
    }
    if (!keyState)
        return 0;
    return platformTextOfVirtualKey(virtualKey, keyState, out, capacity);
}

// ---- display, headless mode, injection -----------------------------------------

bool isPlatformDisplayOpen()
{
    NativeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.backend != nullptr;
}

bool isPlatformHeadless()
{
    NativeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.backend)
        return false;
    if (displayNeededLocked(s) || s.forcedHeadless)
        return true;
    const char* display = std::getenv("DISPLAY");
    return !display || !*display;
}

void setPlatformHeadless(bool forced)
{
    NativeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.forcedHeadless = forced;
}

void setPlatformHeadlessScreen(int32_t width, int32_t height, const PlatformRect* workAreas, int32_t count)
{
    NativeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.screenWidth = std::max(width, 1);
    s.screenHeight = std::max(height, 1);
    s.workAreas.assign(workAreas, workAreas + std::max(count, 0));
}

void resetPlatformInputState()
{
    injectedEvents.clear();
    heldEvents.clear();
    NativeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::memset(s.keys, 0, sizeof s.keys);
    s.lastClick = LastClick{};
    s.cursor = PlatformPoint{};
    s.cursorCounter = 0;
    s.delivered = DeliveredKey{};
}

int32_t takePlatformDisplayError()
{
    return state().lastError.exchange(0);
}

void recordPlatformDisplayError(int32_t code)
{
    state().lastError.store(code);
}

bool injectPlatformInput(const PlatformInputEvent& event)
{
    NativeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    NativeRecord* r = findLocked(s, event.window);
    if (!r)
        return false;
    PlatformInputEvent e = event;
    if (isPointerEvent(e) && e.rootX == 0 && e.rootY == 0) {
        PlatformPoint o = clientOriginLocked(s, *r);
        e.rootX = o.x + e.x;
        e.rootY = o.y + e.y;
    }
    injectedEvents.push_back(e);
    return true;
}

// ---- the pump's part -------------------------------------------------------------

int32_t pumpPlatformNativeInput()
{
    NativeState& s = state();
    std::vector<PlatformInputEvent> events;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.backend && s.displayThread == std::this_thread::get_id()) {
            s.backend->readEvents(events);
            dropBrokenDisplayLocked(s);
        }
    }
    std::vector<bool> fromDisplay(events.size(), true);
    // Those a pump before left come first.
    if (!heldEvents.empty()) {
        events.insert(events.begin(), heldEvents.size(), PlatformInputEvent{});
        fromDisplay.insert(fromDisplay.begin(), heldEvents.size(), false);
        for (size_t i = 0; i < heldEvents.size(); ++i) {
            events[i] = heldEvents[i].first;
            fromDisplay[i] = heldEvents[i].second;
        }
        heldEvents.clear();
    }
    // Injected events wait for the pump after the one that queued them when
    // they are queued while delivering (setPlatformCursorPos in a handler).
    size_t injected = injectedEvents.size();
    for (size_t i = 0; i < injected && !injectedEvents.empty(); ++i) {
        events.push_back(injectedEvents.front());
        fromDisplay.push_back(false);
        injectedEvents.pop_front();
    }
    auto windowGone = [&s](const PlatformInputEvent& e) {
        std::lock_guard<std::mutex> lock(s.mutex);
        return windowGoneLocked(s, e);
    };
    auto warps = [&s] {
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.warps;
    };
    int32_t delivered = 0;
    bool warped = false;
    bool handledOthers = false;
    for (size_t i = 0; i < events.size(); ++i) {
        // Moves the display reported before a handler warped the pointer
        // give places it has left: the display reports the warp and the
        // moves after it.
        if (warped && fromDisplay[i] && events[i].kind == PlatformInputKind::PointerMove)
            continue;
        // The display gave a press, release or move to a window of ours
        // that the events before it took off the screen: it waits for the
        // next pump, once the work those events left (the posted messages,
        // the paints) is done, and goes to the window under it then.
        const bool stale = fromDisplay[i] && isPointerEvent(events[i]) && windowGone(events[i]);
        if (stale && handledOthers) {
            for (size_t k = i; k < events.size(); ++k)
                heldEvents.emplace_back(events[k], fromDisplay[k]);
            break;
        }
        handledOthers = handledOthers || !stale;
        const uint32_t before = warps();
        delivered += translateAndDeliver(events[i], fromDisplay[i]);
        warped = warped || warps() != before;
    }
    return delivered;
}

int32_t deliverPlatformNativePaints()
{
    NativeState& s = state();
    std::vector<uint64_t> due;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        for (auto& [id, r] : s.records)
            if (r->visible && !r->update.isEmpty() && r->thread == std::this_thread::get_id())
                due.push_back(id);
    }
    int32_t delivered = 0;
    for (uint64_t id : due) {
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            NativeRecord* r = findLocked(s, id);
            if (!r || !r->visible || r->update.isEmpty())
                continue;
        }
        deliver(id, kWmPaint, 0, 0);
        ++delivered;
    }
    return delivered;
}

bool hasPlatformNativeWork()
{
    if (!injectedEvents.empty() || !heldEvents.empty())
        return true;
    NativeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto& [id, r] : s.records)
        if (r->visible && !r->update.isEmpty() && r->thread == std::this_thread::get_id())
            return true;
    // A connection that broke has work: the pump takes its windows off it.
    return s.backend && s.displayThread == std::this_thread::get_id() &&
           (s.backend->hasEvents() || s.backend->broken());
}

int platformNativeDisplayFd()
{
    NativeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    dropBrokenDisplayLocked(s);
    return s.backend && s.displayThread == std::this_thread::get_id() ? s.backend->fd() : -1;
}

void forgetPlatformNativeWindowsOfThread()
{
    injectedEvents.clear();
    heldEvents.clear();
    // A thread that ends the process from inside a call of ours may hold the
    // state's lock: nothing is touched (the process's end takes the windows
    // from the display).
    if (platformThreadEndsInBrokenConnection())
        return;
    NativeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    dropBrokenDisplayLocked(s);
    const std::thread::id self = std::this_thread::get_id();
    bool any = false;
    for (auto it = s.records.begin(); it != s.records.end();) {
        NativeRecord& r = *it->second;
        if (r.thread != self) {
            ++it;
            continue;
        }
        any = true;
        dropRecordLocked(s, r);
        it = s.records.erase(it);
    }
    if (any && !displayNeededLocked(s) && s.backend)
        closeBackendLocked(s);
}

intptr_t defaultPlatformNativeProc(PlatformWindow window, uint32_t message, uintptr_t, intptr_t)
{
    if (message == kWmPaint)
        validatePlatformRect(window, nullptr);
    return 0;
}

} // namespace tmb
