#pragma once

// A started module with one VST instance, for the editor tests: the host
// answers the version request and nothing else.

#include "Audio/VST/CAudioWrapperVST.h"
#include "Audio/StartedModuleSupport.h"
#include "Platform/NativeWindow.h"
#include "UI/CWindowRenderer.h"

#include <gtest/gtest.h>

namespace tmbtest {

inline intptr_t editorTestHost(tmb::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float)
{
    return opcode == tmb::audioMasterVersion ? 2400 : 0;
}

class VSTEditorFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartedModule::start(); }
    static void TearDownTestSuite() { StartedModule::stop(); }

    void SetUp() override
    {
        instance = new tmb::CAudioWrapperVST(&editorTestHost);
        tmb::CError* e = instance->init();
        ASSERT_EQ(e, nullptr);
        editor = static_cast<tmb::CAudioWrapperVSTEditor*>(instance->getEditor());
        ASSERT_NE(editor, nullptr);
    }
    void TearDown() override
    {
        if (instance)
            instance->dispatcher(tmb::effClose, 0, 0, nullptr, 0);
        tmb::pumpPlatformMessages();
    }

    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        return instance->dispatcher(opcode, index, value, ptr, opt);
    }
    // The open editor's main-window renderer, or null.
    tmb::CWindowRenderer* renderer() const { return dynamic_cast<tmb::CWindowRenderer*>(editor->getHostedWindow()); }
    tmb::PlatformWindow editorWindow() const
    {
        tmb::CWindowRenderer* r = renderer();
        return r ? r->hwnd : nullptr;
    }
    // Idle calls until the editor's window is open (at most `calls`).
    bool idleUntilOpen(int calls = 20)
    {
        for (int i = 0; i < calls; ++i) {
            if (editorWindow())
                return true;
            dispatch(tmb::effEditIdle);
        }
        return editorWindow() != nullptr;
    }

    tmb::CAudioWrapperVST* instance = nullptr;
    tmb::CAudioWrapperVSTEditor* editor = nullptr;
};

} // namespace tmbtest
