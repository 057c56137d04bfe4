#pragma once

// The shipped editor of a live instance, opened the way a host opens it
// (off-screen), at the interface scale and in the colour scheme of the test's
// parameter: its windows are driven through their buttons and idle calls, and
// their pictures saved in the build folder ("<name>-<scale>-<scheme>.png").

#include "VSTEditorTestSupport.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Core/AppInit.h"
#include "Core/CLocalData.h"
#include "Core/CSharedAttribute.h"
#include "Platform/MessageQueue.h"
#include "Platform/NativeWindow.h"
#include "UI/BitmapPng.h"
#include "UI/CLinearBitmap.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/UIClock.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <functional>
#include <string>
#include <vector>

namespace tmbtest {

using namespace tmb;

// The platform's clock, moved by the test: every idle call is a frame later,
// so that the windows' render timers come due without waiting.
inline int64_t fakeNow = 0;
inline int64_t fakeClock()
{
    return fakeNow;
}
// The views' animations (state transitions) run on the same clock, in
// seconds.
inline double fakeUIClock()
{
    return (double)fakeNow / 1000.0;
}

struct Look {
    const char* scale;
    const char* scheme;
};
// As failures name a look: "1.25 Blue".
inline void PrintTo(const Look& look, std::ostream* out)
{
    *out << look.scale << " " << look.scheme;
}

class EditorWindowTest : public ::testing::TestWithParam<Look> {
protected:
    void SetUp() override
    {
        // The scale is read when the module starts: it is stored in the
        // module's temporary settings folder, then the module starts again.
        StartedModule::start();
        localData.setString(CString("ui-scale"), CString(GetParam().scale), nullptr);
        releaseAppInit();
        ASSERT_TRUE(ensureAppInit());
        ASSERT_EQ(UIScale, std::stod(GetParam().scale));
        setPlatformHeadless(true);
        setPlatformClock(&fakeClock);
        setUIClockSource(&fakeUIClock);
        instance = new CAudioWrapperVST(&editorTestHost);
        ASSERT_EQ(instance->init(), nullptr);
        editor = static_cast<CAudioWrapperVSTEditor*>(instance->getEditor());
        ASSERT_EQ(instance->dispatcher(effEditOpen, 0, 0, (void*)(uintptr_t)0x5500001, 0), 1);
        ASSERT_TRUE(idleUntil([&] { return renderer() != nullptr && renderer()->hwnd != nullptr; }));
        CObject* main = editor->editorRoot->findObject(CString("ui.main-window"));
        ASSERT_NE(main, nullptr);
        ASSERT_EQ(main->setAttr(CString("palette"), CString(GetParam().scheme), true), nullptr);
    }
    void TearDown() override
    {
        // A scheme the test chose is the user's setting: later tests of this
        // process start in the default one again.
        if (schemeChosen && editor && editor->editorRoot)
            storeScheme("Military");
        if (instance) {
            instance->dispatcher(effEditClose, 0, 0, nullptr, 0);
            instance->dispatcher(effClose, 0, 0, nullptr, 0);
        }
        pumpPlatformMessages();
        setPlatformHeadless(false);
        setPlatformClock(nullptr);
        setUIClockSource(nullptr);
        // The stores keep the item in memory: later modules of this process
        // start at the usual scale.
        localData.setString(CString("ui-scale"), CString("1.0"), nullptr);
        StartedModule::stop();
    }

    CWindowRenderer* renderer() const { return dynamic_cast<CWindowRenderer*>(editor->getHostedWindow()); }
    bool idleUntil(const std::function<bool()>& done)
    {
        for (int i = 0; i < 200 && !done(); ++i)
            frames(1);
        return done();
    }
    // Chooses a colour scheme as the user does: the setting, which every
    // window's palette follows (the default one again after the test).
    void storeScheme(const char* scheme)
    {
        schemeChosen = true;
        auto* setting = dynamic_cast<CSharedAttribute*>(
            editor->editorRoot->findObject(CString("ui.local-data.ui-color-scheme")));
        ASSERT_NE(setting, nullptr);
        ASSERT_EQ(setting->storeValue(CString(scheme)), nullptr);
    }
    // Presents the instance as a stereo host does (two inputs, two outputs,
    // then resumed) and waits until the editor knows the channel counts.
    void presentStereo()
    {
        VstSpeakerArrangement in{};
        in.type = kSpeakerArrStereo;
        in.numChannels = 2;
        in.speakers[0].type = kSpeakerL;
        in.speakers[1].type = kSpeakerR;
        VstSpeakerArrangement out = in;
        ASSERT_EQ(instance->dispatcher(effSetSpeakerArrangement, 0, (intptr_t)&in, &out, 0), 1);
        instance->dispatcher(effMainsChanged, 0, 1, nullptr, 0);
        auto* client = dynamic_cast<CAudioInterfaceClient*>(editor->editorRoot->findObject(CString("ui.interface-client")));
        ASSERT_NE(client, nullptr);
        ASSERT_TRUE(idleUntil([&] { return client->inputChannelCount == 2 && client->outputChannelCount == 2; }))
            << client->inputChannelCount << " in, " << client->outputChannelCount << " out";
        frames(4);
    }
    // n idle calls, a frame apart.
    void frames(int n)
    {
        for (int i = 0; i < n; ++i) {
            fakeNow += 40;
            instance->dispatcher(effEditIdle, 0, 0, nullptr, 0);
            pumpPlatformMessages();
        }
    }
    // The first object below o of class T (depth first).
    template <class T>
    static T* findBelow(CObject* o)
    {
        for (int32_t i = 0; i < o->getChildCount(); ++i) {
            if (auto* t = dynamic_cast<T*>(o->getChild(i)))
                return t;
            if (T* t = findBelow<T>(o->getChild(i)))
                return t;
        }
        return nullptr;
    }
    // The window of a root view, once it is open and painted.
    PlatformWindow windowOf(CObject* rootView)
    {
        auto* r = rootView ? dynamic_cast<CWindowRenderer*>(rootView->findChild(CString("window-renderer"))) : nullptr;
        idleUntil([&] { return r && r->hwnd; });
        frames(10);
        return r ? r->hwnd : nullptr;
    }
    // The pixels of a window, colour only.
    struct Shot {
        int32_t width = 0, height = 0;
        std::vector<uint32_t> pixels;
        uint32_t at(int32_t x, int32_t y) const { return pixels[(size_t)y * width + x] & 0xffffffu; }
    };
    static Shot shoot(PlatformWindow w)
    {
        Shot s;
        PlatformRect rect;
        EXPECT_TRUE(getPlatformWindowRect(w, &rect));
        s.width = std::max(0, rect.right - rect.left);
        s.height = std::max(0, rect.bottom - rect.top);
        s.pixels.assign((size_t)s.width * (size_t)s.height, 0);
        if (!s.pixels.empty()) {
            EXPECT_TRUE(readPlatformWindowPixels(w, 0, 0, s.width, s.height, s.pixels.data(), s.width * 4));
        }
        return s;
    }
    // Relative luminance of an 0xRRGGBB pixel (sRGB, WCAG).
    static double luminance(uint32_t p)
    {
        auto channel = [](uint32_t v) {
            double c = v / 255.0;
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel((p >> 16) & 0xff) + 0.7152 * channel((p >> 8) & 0xff) + 0.0722 * channel(p & 0xff);
    }

    // The colour counted most often (0 for none).
    static uint32_t commonest(const std::map<uint32_t, int>& counts)
    {
        uint32_t best = 0;
        int most = 0;
        for (auto& [colour, n] : counts)
            if (n > most) {
                best = colour;
                most = n;
            }
        return best;
    }
    // The WCAG contrast ratio of two 0xRRGGBB pixels (1 for the same).
    static double contrast(uint32_t a, uint32_t b)
    {
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    }

    // Contrast of an icon or a letter against the face it stands on: the face is
    // the commonest colour inside the box (its rims left out), the ink the
    // strongest tenth of the pixels that differ from it (their median), so that
    // the smoothed edges of thin strokes do not count against it. The WCAG
    // contrast ratio, 1 for no difference.
    static double inkContrast(const Shot& s, double x, double y, double w, double h)
    {
        const double inset = 2 * UIScale;
        std::map<uint32_t, int> counts;
        std::vector<uint32_t> pixels;
        for (int32_t py = (int32_t)std::ceil(y + inset); py < (int32_t)(y + h - inset); ++py)
            for (int32_t px = (int32_t)std::ceil(x + inset); px < (int32_t)(x + w - inset); ++px) {
                pixels.push_back(s.at(px, py));
                ++counts[s.at(px, py)];
            }
        const uint32_t face = commonest(counts);
        std::vector<double> ratios;
        for (uint32_t p : pixels) {
            const double r = contrast(p, face);
            if (r > 1.05)
                ratios.push_back(r);
        }
        if (ratios.empty())
            return 1.0;
        std::sort(ratios.begin(), ratios.end());
        const size_t tenth = std::max<size_t>(1, ratios.size() / 10);
        return ratios[ratios.size() - 1 - tenth / 2];
    }

    // Saves "<name>-<scale>-<scheme>.png" (name may begin with a folder that
    // exists).
    void save(const Shot& s, const std::string& name)
    {
        ASSERT_GT(s.width, 0);
        ASSERT_GT(s.height, 0);
        CLinearBitmap bitmap;
        ASSERT_EQ(bitmap.resize(s.width, s.height), nullptr);
        for (int32_t row = 0; row < s.height; ++row)
            for (int32_t x = 0; x < s.width; ++x)
                *(uint32_t*)bitmap.pixelAt(x, row) = s.pixels[(size_t)row * s.width + x] | 0xff000000u;
        std::string file = name + "-" + GetParam().scale + "-" + GetParam().scheme + ".png";
        EXPECT_EQ(writeBitmapPngFile(bitmap, CString(file.c_str())), nullptr);
    }
    void saveShot(PlatformWindow w, const std::string& name) { save(shoot(w), name); }
    static std::vector<std::string> rows(CTextView* list)
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < list->wrapper->getParagraphCount(); ++i)
            out.push_back(list->wrapper->getParagraph(i).text.toUtf8());
        return out;
    }

    CAudioWrapperVST* instance = nullptr;
    CAudioWrapperVSTEditor* editor = nullptr;
    bool schemeChosen = false;
};

// The looks every window test is shown in.
inline auto editorLooks()
{
    return ::testing::Values(Look{"1.0", "Default"}, Look{"1.25", "Default"}, Look{"1.0", "Blue"},
                             Look{"1.25", "Blue"});
}

inline std::string lookName(const ::testing::TestParamInfo<Look>& info)
{
    std::string name = std::string(info.param.scale) + info.param.scheme;
    for (char& c : name)
        if (c == '.')
            c = '_';
    return name;
}

} // namespace tmbtest
