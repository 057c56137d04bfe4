// A popup list of a few hundred items in an editor window at the interface
// scales 1.0 and 1.25, with the shipped "base" font: opening it (the list
// made from its template, laid out and drawn once), scrolling it one step
// (layout pass and the frame that redraws it) and moving the hover from item
// to item (the frame redraws two rows). The counter "fps" is the steps one
// core makes in a second: above 60 the list keeps 60 frames per second.

#include "Core/CByteBlock.h"
#include "Core/CObject.h"
#include "Core/CObjectDocument.h"
#include "Core/EmbeddedResource.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"

#include "BenchWindow.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace tmb;
using namespace tmbbench;

namespace {

constexpr int32_t kItems = 300;

std::vector<uint8_t> listWindowBlob(double scale)
{
    CObjectDocumentWriter w;
    auto attr = [&w](int32_t id, const char* name, const std::string& value) {
        w.addAttr(id, CString(name), CString::fromUtf8(value));
    };
    int32_t ui = w.addObject(CObjectDocumentWriter::kRoot, CString("ui:ui-event-bridge"), CString("ui"));
    int32_t shared = w.addObject(ui, CString("ui:window-shared-data"), CString("window-shared-data"));
    w.addObject(shared, CString("ui:window-closer"), CString("window-closer"));
    attr(w.addObject(ui, CString("palette"), CString("palette")), "file", "bench-list-palette");
    w.addObject(ui, CString("ui:global-settings"), CString("global-settings"));
    int32_t root = w.addObject(ui, CString("ui:view"), CString("main"));
    attr(root, "is-root-view", "true");
    attr(root, "width", std::to_string((int)(300 * scale)));
    attr(root, "height", std::to_string((int)(400 * scale)));
    attr(root, "color", "Panel");
    attr(root, "window-alignment", "bottom");
    attr(root, "constrain-y", "-1");
    int32_t renderer = w.addObject(root, CString("ui:window-renderer"), CString("window"));
    attr(renderer, "is-main-window", "true");
    attr(renderer, "is-plugin-vst", "true");
    attr(w.addObject(renderer, CString("core:timer"), CString("render-timer")), "fps", "30");
    // The list as the popup list window's template holds it.
    int32_t tpl = w.addTemplate(root, CString("template"), CString("bench-list"), CString("ui:textview"));
    attr(tpl, "placement", "full");
    attr(tpl, "width", "full");
    attr(tpl, "height", "full");
    attr(tpl, "font-name", "shared::font.base");
    attr(tpl, "text-color", "/Text");
    attr(tpl, "paragraph-hover-color", "/Hover");
    attr(tpl, "paragraph-select-color", "/Select");
    attr(tpl, "paragraph-select-text-color", "/Text");
    attr(tpl, "text-alignment", "left");
    attr(tpl, "inner-border", "LR6");
    attr(tpl, "is-scrollable", "true");
    attr(tpl, "is-read-only", "true");
    attr(tpl, "is-paragraph-hoverable", "true");
    attr(tpl, "is-paragraph-selectable", "true");
    attr(tpl, "paragraph-spacing", "2");
    attr(tpl, "selected-paragraph", "150");
    for (int i = 0; i < kItems; ++i)
        attr(w.addObject(tpl, CString("ui:textview-p"), CString("p")), "content",
             "Preset " + std::to_string(i + 1) + (i % 7 == 0 ? " [B]factory[/B]" : " user"));
    CByteBlock block;
    check(w.write(block), "document");
    return blobOf(block.getData(), (size_t)block.getSize());
}

struct ListWindow : BenchWindow {
    CView* main = nullptr;
    CTextView* list = nullptr;

    explicit ListWindow(double scale) : BenchWindow(scale, embeddedResources)
    {
        // The shipped "base" font below the shared root, as the shared
        // document has it.
        CObject* group = nullptr;
        check(shared->addChild(&group, CString("core:object"), CString("font"), false), "font group");
        CObject* font = nullptr;
        check(group->addChild(&font, CString("font"), CString("base"), false), "font");
        for (auto [style, file] : {std::pair{"regular", "base.fnt"}, std::pair{"bold", "base_b.fnt"}}) {
            CObject* child = nullptr;
            check(font->addChild(&child, CString("core:object"), CString(style), false), "style");
            check(child->setAttr(CString("is-font-style"), CString("true"), true), "style");
            check(child->setAttr(CString("file"), CString(("../../../Gfx/Fonts/" + std::string(file)).c_str()), true),
                  "style");
        }
        check(font->initChilds(), "font styles");
        open(listWindowBlob(scale), "bench-list-window",
             paletteBlob({"Default", "Panel", "Text", "Hover", "Select", "Disabled", "DisabledText"}, 5),
             "bench-list-palette");
        main = dynamic_cast<CView*>(root->findObject(CString("ui.main")));
        frame();
    }
    ~ListWindow() { closeList(); }
    void openList()
    {
        CObject* made = nullptr;
        check(main->createChild<CObject>(&made, CString("bench-list"), CString("list"), true, nullptr, nullptr),
              "list");
        list = dynamic_cast<CTextView*>(made);
        check(main->viewArea->update(), "layout");
        frame();
    }
    void closeList()
    {
        if (list)
            CObject::release(list);
        list = nullptr;
    }
};

// Steps per second on one core: a list keeps 60 frames per second while
// this stays above 60.
void setRate(benchmark::State& state)
{
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_PopupListOpen(benchmark::State& state)
{
    ListWindow window(state.range(0) / 100.0);
    for (auto _ : state) {
        window.openList();
        state.PauseTiming();
        window.closeList();
        window.frame();
        state.ResumeTiming();
    }
    setRate(state);
}

void BM_PopupListScroll(benchmark::State& state)
{
    ListWindow window(state.range(0) / 100.0);
    window.openList();
    double ratio = window.list->getAttrDouble("ratio-y");
    int32_t step = 0;
    for (auto _ : state) {
        // Down the list and back, a line's share of it per frame.
        double offset = ((step++ % 200) < 100 ? (step % 100) : 100 - (step % 100)) * (1.0 - ratio) / 100.0;
        check(window.list->setAttrDouble("offset-y", offset, true), "offset");
        check(window.main->viewArea->update(), "layout");
        window.frame();
    }
    setRate(state);
}

void BM_PopupListHover(benchmark::State& state)
{
    ListWindow window(state.range(0) / 100.0);
    window.openList();
    CTextWrapper* w = window.list->wrapper;
    int32_t item = 0;
    for (auto _ : state) {
        item = (item + 1) % 20;
        const TextParagraph& p = w->getParagraph(item);
        CEventParams move;
        move.at("x").setDouble(20.0);
        move.at("y").setDouble(p.y + 2.0);
        check(window.list->runEvent("mouse-move", move), "move");
        window.frame();
    }
    setRate(state);
}

} // namespace

BENCHMARK(BM_PopupListOpen)->Arg(100)->Arg(125)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PopupListScroll)->Arg(100)->Arg(125)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PopupListHover)->Arg(100)->Arg(125)->Unit(benchmark::kMicrosecond);
