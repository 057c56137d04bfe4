/*
 * Opens a module's editor inside a plain X11 window and keeps it alive with idle calls until the
 * window is closed, a callback ends the run, or the count or time is up. runEditor owns the
 * display connection and the window for the whole run; the callbacks reach them through two
 * lambdas that capture the pixels or send a click. Screenshots take the same capture path and are
 * then written with libpng. The window must exist before the editor opens and outlive its closing.
 */
#include "EditorWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <thread>
#include <vector>

namespace pelmorahost {

using namespace tmb;

namespace {

// Writes 8-bit RGB rows as a PNG file.
bool writePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb, std::string& error)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = "cannot write '" + path + "'";
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports an error by jumping back to this setjmp, which then returns nonzero and makes
    // ok false, so the writing block is skipped and control goes straight to the cleanup below.
    // The setjmp has to come before the first call that can fail while writing.
    bool ok = png && info && !setjmp(png_jmpbuf(png));
    if (ok) {
        png_init_io(png, file);
        png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y)
            png_write_row(png, const_cast<png_bytep>(&rgb[(size_t)y * width * 3]));
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // fclose comes first in the condition so that the file is closed even after a PNG error; its
    // result counts because buffered data may fail to reach the disk only here.
    ok = std::fclose(file) == 0 && ok;
    if (!ok)
        error = "cannot write '" + path + "'";
    return ok;
}

// The window's pixels; an empty image when it cannot be read.
EditorImage captureWindow(Display* display, Window window, int width, int height)
{
    EditorImage result;
    XImage* image = XGetImage(display, window, 0, 0, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
    if (!image)
        return result;
    result.width = width;
    result.height = height;
    result.rgb.resize((size_t)width * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Pixels are taken as 0xRRGGBB values: red from bits 16 to 23, green from 8 to 15,
            // blue from 0 to 7.
            unsigned long p = XGetPixel(image, x, y);
            uint8_t* d = &result.rgb[((size_t)y * width + x) * 3];
            d[0] = (uint8_t)(p >> 16);
            d[1] = (uint8_t)(p >> 8);
            d[2] = (uint8_t)p;
        }
    XDestroyImage(image);
    return result;
}

// A left click at (x, y) of the host's window, sent to the deepest window
// under that point (the editor's own) as the display reports clicks: a move,
// a press and a release, each with its time, the clicks far enough apart
// never to make a double click.
void clickWindow(Display* display, Window window, int x, int y)
{
    // Event time in milliseconds, kept from one click to the next so that it only moves forward.
    // The first click gets 2020, 2040 and 2060 for its move, press and release; the second starts
    // at 3080, so the two presses are 1060 ms apart.
    static Time clock = 1000;
    Window target = window, child = None;
    int tx = x, ty = y;
    for (int depth = 0; depth < 16; ++depth) {
        int cx = 0, cy = 0;
        // Each round translates the point into target's coordinates and also yields the child of
        // target under it. The walk ends when there is no such child; tx and ty then belong to the
        // window that receives the events.
        if (!XTranslateCoordinates(display, window, target, x, y, &cx, &cy, &child))
            return;
        tx = cx;
        ty = cy;
        if (child == None)
            break;
        target = child;
    }
    int rootX = 0, rootY = 0;
    Window ignored;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &ignored);
    clock += 1000;
    // X gives the button state as it was just before the event: no button is down at the press,
    // while button 1 is down at the release.
    const struct {
        int type;
        long mask;
        unsigned int state;
    } steps[] = {{MotionNotify, PointerMotionMask, 0},
                 {ButtonPress, ButtonPressMask, 0},
                 {ButtonRelease, ButtonReleaseMask, Button1Mask}};
    for (const auto& step : steps) {
        XEvent ev{};
        ev.type = step.type;
        // The button and motion events share their leading fields.
        XButtonEvent& b = ev.xbutton;
        b.display = display;
        b.window = target;
        b.root = DefaultRootWindow(display);
        b.subwindow = None;
        b.time = clock += 20;
        b.x = tx;
        b.y = ty;
        b.x_root = rootX;
        b.y_root = rootY;
        b.state = step.state;
        b.button = step.type == MotionNotify ? 0 : Button1;
        b.same_screen = True;
        if (step.type == MotionNotify)
            ev.xmotion.is_hint = NotifyNormal;
        XSendEvent(display, target, False, step.mask, &ev);
    }
    XFlush(display);
}

bool saveWindow(Display* display, Window window, int width, int height, const std::string& path, std::string& error)
{
    EditorImage image = captureWindow(display, window, width, height);
    if (image.rgb.empty()) {
        error = "cannot read the editor window";
        return false;
    }
    return writePng(path, width, height, image.rgb, error);
}

} // namespace

uint32_t EditorImage::pixel(int32_t x, int32_t y) const
{
    if (x < 0 || y < 0 || x >= width || y >= height)
        return 0;
    // Three bytes a pixel, rows without padding: in an image 640 wide, (2, 1) starts at byte (640
    // + 2) * 3 = 1926.
    const uint8_t* p = &rgb[((size_t)y * width + x) * 3];
    return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
}

bool runEditor(VstPlugin& plugin, const EditorRun& run, std::FILE* out, std::string& error)
{
    if (!(plugin.effect()->flags & effFlagsHasEditor)) {
        error = "the module has no editor";
        return false;
    }
    const char* name = std::getenv("DISPLAY");
    Display* display = name && *name ? XOpenDisplay(nullptr) : nullptr;
    if (!display) {
        error = "no X display to open the editor on (is DISPLAY set?)";
        return false;
    }
    std::unique_ptr<Display, int (*)(Display*)> closeDisplay(display, &XCloseDisplay);

    ERect* rect = nullptr;
    int width = 640, height = 480;
    // The 640 x 480 default stays when the module gives no rectangle or an empty one. The size is
    // asked once, before the editor opens, and also sets the extent of captures.
    if (plugin.dispatch(effEditGetRect, 0, 0, &rect) && rect && rect->right > rect->left &&
        rect->bottom > rect->top) {
        width = rect->right - rect->left;
        height = rect->bottom - rect->top;
    }
    XSetWindowAttributes a{};
    a.background_pixel = BlackPixel(display, DefaultScreen(display));
    a.event_mask = StructureNotifyMask;
    Window window = XCreateWindow(display, DefaultRootWindow(display), run.x, run.y, (unsigned)width,
                                  (unsigned)height, 0, CopyFromParent, InputOutput, CopyFromParent,
                                  CWBackPixel | CWEventMask, &a);
    XStoreName(display, window, ("pelmora-host: " + plugin.effectName()).c_str());
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &deleteWindow, 1);
    XMapWindow(display, window);
    // Makes the server process the window's creation before its id is handed to the module, which
    // may talk to the server over a connection of its own.
    XSync(display, False);

    if (!plugin.dispatch(effEditOpen, 0, 0, (void*)(uintptr_t)window)) {
        XDestroyWindow(display, window);
        error = "the module's editor did not open";
        return false;
    }
    const EditorWindowAccess access{[&] { return captureWindow(display, window, width, height); },
                                    [&](int32_t x, int32_t y) { clickWindow(display, window, x, y); }};
    // Idle calls at the run's pace (about 30 a second, as hosts make them).
    const auto start = std::chrono::steady_clock::now();
    int32_t idles = 0;
    bool closed = false;
    // One round is beforeIdle, the idle call, the window's pending events, afterIdle, then the
    // tests for the end. At least one idle call is therefore made even with zero seconds. A
    // positive run.idles overrides the time: with 3 idles there are three calls and two pauses,
    // none after the last.
    for (;;) {
        if (run.beforeIdle)
            run.beforeIdle();
        plugin.dispatch(effEditIdle);
        ++idles;
        while (XPending(display)) {
            XEvent ev;
            XNextEvent(display, &ev);
            if (ev.type == ClientMessage && (Atom)ev.xclient.data.l[0] == deleteWindow)
                closed = true;
        }
        if (run.afterIdle && !run.afterIdle(idles, access))
            closed = true;
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (closed || (run.idles > 0 && idles >= run.idles) || (run.idles <= 0 && elapsed >= run.seconds))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0, run.intervalMs)));
    }
    bool ok = true;
    // The picture has to be taken before effEditClose, while the editor is still drawn in the
    // window. A failed save still goes through the closing steps below.
    if (!run.screenshot.empty())
        ok = saveWindow(display, window, width, height, run.screenshot, error);
    plugin.dispatch(effEditClose);
    XDestroyWindow(display, window);
    XSync(display, False);
    std::fprintf(out, "editor: %dx%d, %d idle calls%s%s\n", width, height, idles,
                 ok && !run.screenshot.empty() ? ", screenshot " : "", ok ? run.screenshot.c_str() : "");
    return ok;
}

} // namespace pelmorahost
