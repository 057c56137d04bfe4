#pragma once

// An instance's audio tree built from the embedded shared document's
// "plugin" template, as the host layer builds it.

#include "Core/ObjectTestSupport.h"

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tmb::plugintest {

using objtest::takeLines;

class PluginTreeTest : public objtest::SharedDocumentTest {
protected:
    void SetUp() override
    {
        SharedDocumentTest::SetUp();
        CError* err = root->createChild(&plugin, CString("plugin"), CString("plugin"), true, nullptr, nullptr);
        ASSERT_EQ(err, nullptr) << takeLines(err)[0];
        ASSERT_NE(plugin, nullptr);
        env = get<CAudioEnv>("audio-env");
        collector = get<CAudioParamCollector>("param-collector");
    }

    // A child of the instance, of class T.
    template <class T>
    T* get(const std::string& name)
    {
        CObject* found = plugin->findChild(CString(name.c_str()));
        EXPECT_NE(found, nullptr) << name;
        T* typed = dynamic_cast<T*>(found);
        EXPECT_NE(typed, nullptr) << name;
        return typed;
    }

    // The float value of group g, element e of a parameter (its default when
    // the group holds fewer elements).
    static double valueOf(CAudioParam* p, int32_t group = 0, int32_t element = 0)
    {
        CCriticalSectionLock hold(p->lock);
        const double* v = p->getElementValues(group, element);
        return v ? *v : -12345.0;
    }

    CObject* plugin = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* collector = nullptr;
};

} // namespace tmb::plugintest
