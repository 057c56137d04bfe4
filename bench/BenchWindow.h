#pragma once

// An editor window for the view benchmarks: the module's factory, a shared
// root (which the caller may fill before the window loads), a document and a
// palette registered as resources, the tree loaded from the document and the
// window "ui.main.window" opened on the off-screen window layer.

#include "Core/AppInit.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CObjectDocument.h"
#include "Core/CObjectFactory.h"
#include "Core/CResourceMap.h"
#include "Core/CTimer.h"
#include "Core/EmbeddedResource.h"
#include "Platform/NativeWindow.h"
#include "UI/CWindowClass.h"
#include "UI/CWindowRenderer.h"

#include "BenchSupport.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tmbbench {

// The start of a bench editor document: the event bridge "ui" with the shared
// window data, the global settings and the palette resource `palette`.
// Returns the bridge.
inline int32_t writeBenchUI(tmb::CObjectDocumentWriter& w, const char* palette)
{
    using tmb::CString;
    int32_t ui = w.addObject(tmb::CObjectDocumentWriter::kRoot, CString("ui:ui-event-bridge"), CString("ui"));
    int32_t shared = w.addObject(ui, CString("ui:window-shared-data"), CString("window-shared-data"));
    w.addObject(shared, CString("ui:window-closer"), CString("window-closer"));
    w.addObject(shared, CString("ui:window-opener"), CString("window-opener"));
    w.addObject(ui, CString("ui:global-settings"), CString("global-settings"));
    w.addAttr(w.addObject(ui, CString("palette"), CString("palette")), CString("file"), CString(palette));
    return ui;
}

// The root frame "ui.main" of a bench editor document (sizes unscaled, as the
// editor document has them) with its main window renderer at 30 frames per
// second. Returns the frame.
inline int32_t writeBenchRoot(tmb::CObjectDocumentWriter& w, int32_t ui, const std::string& width,
                              const std::string& height)
{
    using tmb::CString;
    auto attr = [&w](int32_t id, const char* name, const std::string& value) {
        w.addAttr(id, CString(name), CString::fromUtf8(value));
    };
    int32_t root = w.addObject(ui, CString("ui:frame"), CString("main"));
    attr(root, "is-root-view", "true");
    attr(root, "width", width);
    attr(root, "height", height);
    attr(root, "color", "Panel");
    attr(root, "window-alignment", "bottom");
    attr(root, "constrain-y", "-1");
    int32_t renderer = w.addObject(root, CString("ui:window-renderer"), CString("window"));
    attr(renderer, "is-main-window", "true");
    attr(renderer, "is-plugin-vst", "true");
    attr(w.addObject(renderer, CString("core:timer"), CString("render-timer")), "fps", "30");
    return root;
}

struct BenchWindow {
    tmb::CObject* shared = nullptr;
    tmb::CObject* root = nullptr;
    tmb::CWindowRenderer* renderer = nullptr;
    std::vector<uint8_t> document;
    std::vector<uint8_t> palette;

    // The tables (with the module's resources when given) and the shared root.
    BenchWindow(double scale, const tmb::EmbeddedResourceEntry* resources)
    {
        using namespace tmb;
        setPlatformHeadless(true);
        UIScale = scale;
        if (isApplicationTablesRegistered())
            releaseApplicationTables();
        check(registerApplicationTables(resources, moduleFactoryTable()), "tables");
        if (!timerClass.isRegistered())
            check(timerClass.init(CString("Bench ")), "timer class");
        if (!editorWindowClass.isWindowClassRegistered())
            check(editorWindowClass.init(CString("Bench ")), "window class");
        shared = new CObject();
        shared->resetLinks();
        sharedRootObject = shared;
    }
    BenchWindow(const BenchWindow&) = delete;
    BenchWindow& operator=(const BenchWindow&) = delete;

    // Loads the document (its palette object names paletteName) and opens
    // its window.
    void open(std::vector<uint8_t> documentBlob, const char* documentName, std::vector<uint8_t> paletteBlob,
              const char* paletteName)
    {
        using namespace tmb;
        document = std::move(documentBlob);
        palette = std::move(paletteBlob);
        resourceMap.registerResource(CString(paletteName), palette.data());
        resourceMap.registerResource(CString(documentName), document.data());
        root = new CObject();
        root->resetLinks();
        root->setNotifyServer(new CNotifyServer());
        check(root->loadFromResource(CString(documentName), true), "load");
        renderer = dynamic_cast<CWindowRenderer*>(root->findObject(CString("ui.main.window")));
        pumpPlatformMessages();
        if (renderer && !renderer->isWindowOpen)
            check(renderer->runEvent("content-ready"), "open");
        if (!renderer || !renderer->isWindowOpen) {
            double w = 0, h = 0;
            if (renderer)
                renderer->getSize(w, h);
            std::fprintf(stderr, "the window did not open (%d, %g x %g, state %d)\n", renderer ? 1 : 0, w, h,
                         renderer ? (int)renderer->state : -1);
            std::abort();
        }
    }
    ~BenchWindow()
    {
        using namespace tmb;
        pumpPlatformMessages();
        if (root)
            CObject::release(root);
        pumpPlatformMessages();
        sharedRootObject = nullptr;
        CObject::release(shared);
        releaseApplicationTables();
    }
    // One render pass and the paint that follows it.
    void frame()
    {
        check(renderer->render(), "render");
        tmb::pumpPlatformMessages();
    }
};

} // namespace tmbbench
