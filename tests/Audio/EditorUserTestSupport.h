#pragma once

// The shipped editor driven as a user drives it with the pointer alone:
// clicks on the middle of a view through the input the display would report,
// the windows such clicks open, and the edit boxes and on-screen keyboards of
// the read-outs.

#include "EditorWindowTestSupport.h"

#include "UI/CWindowRenderer.h"
#include "UI/Controls/CReadOut.h"

#include <functional>
#include <initializer_list>
#include <string>

namespace tmbtest {

class EditorUserTest : public EditorWindowTest {
protected:
    CObject* find(const std::string& path) { return editor->editorRoot->findObject(CString(path.c_str())); }
    CReadOut* knobReadout(const std::string& knob)
    {
        return dynamic_cast<CReadOut*>(find("ui.main-window." + knob + ".knob-base.readout"));
    }
    static CWindowRenderer* rendererOf(CView* view)
    {
        return view && view->rootCView ? dynamic_cast<CWindowRenderer*>(view->rootCView->findChild(CString("window-renderer")))
                                       : nullptr;
    }
    // Pointer events as the display reports them, in a window's own pixels.
    void pointer(PlatformWindow w, PlatformInputKind kind, double x, double y, uint32_t state)
    {
        PlatformInputEvent e;
        e.kind = kind;
        e.window = w;
        e.x = (int32_t)x;
        e.y = (int32_t)y;
        e.button = kind == PlatformInputKind::PointerMove ? 0 : 1;
        e.state = state;
        e.time = eventTime += 20;
        ASSERT_TRUE(injectPlatformInput(e));
    }
    // Left clicks on the middle of a view, in the window of its tree.
    void click(CView* view, int times = 1)
    {
        ASSERT_NE(view, nullptr);
        CWindowRenderer* r = rendererOf(view);
        ASSERT_TRUE(r && r->hwnd && view->viewArea);
        const ViewRect& a = view->viewArea->totalRect;
        const double x = a.x + a.width / 2, y = a.y + a.height / 2;
        pointer(r->hwnd, PlatformInputKind::PointerMove, x, y, 0);
        for (int i = 0; i < times; ++i) {
            pointer(r->hwnd, PlatformInputKind::ButtonDown, x, y, 0);
            pointer(r->hwnd, PlatformInputKind::ButtonUp, x, y, kInputButton1);
        }
        // Clicks further apart than a double click's time.
        eventTime += 1000;
        frames(2);
    }
    // The edit box of a read-out (its field), or null.
    static CTextView* editBox(CView* readout)
    {
        CObject* box = readout ? readout->findChild(CString("temp-editbox")) : nullptr;
        return box ? dynamic_cast<CTextView*>(box->findChild(CString("readout"))) : nullptr;
    }
    // The keyboard window open below a read-out, or null.
    static CView* keyboardOf(CView* readout)
    {
        CTextView* field = editBox(readout);
        if (!field)
            return nullptr;
        for (int32_t i = 0; i < field->getChildCount(); ++i)
            if (auto* v = dynamic_cast<CView*>(field->getChild(i)))
                if (v->getAttrBool(CString("is-helper-window")))
                    return v;
        return nullptr;
    }
    // Opens the keyboard of a read-out as a user does and waits until its
    // window is painted.
    CView* open(CView* readout, int clicks)
    {
        click(readout, clicks);
        CView* keyboard = nullptr;
        idleUntil([&] {
            keyboard = keyboardOf(readout);
            CWindowRenderer* r = rendererOf(keyboard);
            return r && r->hwnd;
        });
        frames(4);
        return keyboard;
    }
    // Clicks the keys named (their views' paths below the keyboard's "main").
    void press(CView* keyboard, std::initializer_list<const char*> keys)
    {
        for (const char* k : keys) {
            auto* key = dynamic_cast<CView*>(keyboard->findObject(CString((std::string(".main.") + k).c_str())));
            ASSERT_NE(key, nullptr) << k;
            click(key);
        }
    }
    // The window a view opened (a root view below it), once it is painted.
    CView* openedBy(CObject* opener)
    {
        CView* found = nullptr;
        std::function<CView*(CObject*)> below = [&](CObject* o) -> CView* {
            for (int32_t i = 0; i < o->getChildCount(); ++i) {
                auto* v = dynamic_cast<CView*>(o->getChild(i));
                if (v && v->getAttrBool(CString("is-root-view")))
                    return v;
                if (CView* deeper = below(o->getChild(i)))
                    return deeper;
            }
            return nullptr;
        };
        idleUntil([&] { return (found = below(opener)) != nullptr; });
        if (found)
            windowOf(found);
        return found;
    }
    // The first name of the channel-label window, opened from the main
    // window through the routing window.
    CReadOut* inputName()
    {
        auto* channels = dynamic_cast<CView*>(find("ui.main-window.channels"));
        click(channels);
        CView* routing = openedBy(channels);
        if (!routing)
            return nullptr;
        auto* opener = dynamic_cast<CView*>(routing->findChild(CString("input-names")));
        click(opener);
        CView* names = opener ? openedBy(opener) : nullptr;
        return names ? findBelow<CReadOut>(names) : nullptr;
    }
    uint32_t eventTime = 100000;
};

} // namespace tmbtest
