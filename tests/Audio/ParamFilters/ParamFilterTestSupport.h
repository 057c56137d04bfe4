#pragma once

// A small audio tree for the parameter-filter tests: percent and real
// converters under "audio.paramcvt", a definition holder
// "audio.modMain.modPelmora" for parameter and filter definitions, and an
// instance root "plugin" with its audio environment and parameter collector.
// Parameters and filters are set up the way the processing graph sets up the
// process "plugin.modMain.modPelmora": global definitions applied directly,
// then one filter per filter definition, created, bound and attached.

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamFilter.h"
#include "Audio/CAudioParamFilterDef.h"
#include "Audio/Converters/CAudioParamConverterPercent.h"
#include "Audio/Converters/CAudioParamConverterReal.h"
#include "Audio/ParamFilters/CAudioParamFilterFX.h"
#include "Audio/ParamFilters/CAudioParamFilterFXDef.h"
#include "Core/ObjectTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tmb::filtertest {

using tmbtest::Lines;
using tmbtest::take;

using Attrs = std::vector<std::pair<const char*, const char*>>;
using Values = std::vector<double>;

inline const ObjectFactoryEntry kFilterTable[] = {
    {"core:object", &CObject::create, &CObject::registerAttrs},
    {"audio:audio-env", &CAudioEnv::create, &CObject::registerAttrs},
    {"audio:cvt-percent", &CAudioParamConverterPercent::create, &CObject::registerAttrs},
    {"audio:cvt-real", &CAudioParamConverterReal::create, &CObject::registerAttrs},
    {"audio:param", &CAudioParamDef::create, &CObject::registerAttrs},
    {"audio:param-collector", &CAudioParamCollector::create, &CObject::registerAttrs},
    {"audio:param-filter-fx", &CAudioParamFilterFXDef::create, &CObject::registerAttrs},
    {nullptr, nullptr, nullptr},
};

inline const char* const kProcess = "plugin.modMain.modPelmora";

class ParamFilterTest : public objtest::ObjectTreeTest {
protected:
    explicit ParamFilterTest(const ObjectFactoryEntry* table = kFilterTable) : ObjectTreeTest(table) {}

    void SetUp() override
    {
        ObjectTreeTest::SetUp();
        CObject* audio = add(shared, "core:object", "audio");
        CObject* cvt = add(audio, "core:object", "paramcvt");
        build(cvt, "audio:cvt-percent", "percent", {{"label", "%"}});
        build(cvt, "audio:cvt-real", "real", {{"decimals", "2"}});
        CObject* main = add(audio, "core:object", "modMain");
        holder = add(main, "core:object", "modPelmora");
        CObject* plugin = add(root, "core:object", "plugin");
        env = dynamic_cast<CAudioEnv*>(build(plugin, "audio:audio-env", "audio-env", {}));
        collector = dynamic_cast<CAudioParamCollector*>(
            build(plugin, "audio:param-collector", "param-collector", {{"env", "^audio-env"}}));
        ASSERT_NE(env, nullptr);
        ASSERT_NE(collector, nullptr);
    }
    void TearDown() override
    {
        // Filters let go of their parameters before the collector goes.
        for (CAudioParamFilter* f : filters)
            f->destroyAndDelete();
        filters.clear();
        ObjectTreeTest::TearDown();
    }

    // A node made through the factory and taken through its set-up by hand.
    CObject* build(CObject* parent, const char* type, const char* name, const Attrs& attrs, Lines* errors = nullptr)
    {
        CObject* node = add(parent, type, name);
        for (auto& [k, v] : attrs)
            node->setAttr(CString(k), CString(v), false);
        CError* err = node->init();
        if (!err)
            err = node->initLate();
        if (!err)
            err = node->initChilds();
        Lines lines = take(err);
        if (errors)
            *errors = lines;
        else
            EXPECT_EQ(lines, Lines{}) << name;
        return node;
    }

    // A global float definition: real converter, range 4..30, the given
    // defaults (elements separated by commas).
    CAudioParamDef* defineReal(const char* name, const char* defaults, const char* minimum = "4.0",
                               const char* maximum = "30.0")
    {
        return dynamic_cast<CAudioParamDef*>(build(holder, "audio:param", name,
                                                   {{"element-size", "1"},
                                                    {"converter", "shared::audio.paramcvt.real"},
                                                    {"min-values", minimum},
                                                    {"max-values", maximum},
                                                    {"def-values", defaults},
                                                    {"is-global", "true"}}));
    }
    CAudioParamDef* definePercent(const char* name, const char* defaults)
    {
        return dynamic_cast<CAudioParamDef*>(build(holder, "audio:param", name,
                                                   {{"element-size", "1"},
                                                    {"converter", "shared::audio.paramcvt.percent"},
                                                    {"min-values", "0"},
                                                    {"max-values", "100"},
                                                    {"def-values", defaults},
                                                    {"is-storable", "true"}}));
    }
    CAudioParamFilterFXDef* defineFX(const char* name, const Attrs& attrs, Lines* errors = nullptr)
    {
        return dynamic_cast<CAudioParamFilterFXDef*>(build(holder, "audio:param-filter-fx", name, attrs, errors));
    }

    static std::string fullName(const char* shortName) { return std::string(kProcess) + "." + shortName; }
    CAudioParam* param(const char* shortName) { return collector->getParam(CString(fullName(shortName).c_str())); }

    // The global definitions of the holder applied to the collector's
    // parameters, directly (as the processing graph does when it creates the
    // process).
    void applyDefinitions()
    {
        for (int32_t i = 0; i < holder->getChildCount(); ++i)
            if (auto* def = dynamic_cast<CAudioParamDef*>(holder->getChild(i)))
                applyDefinition(def);
    }
    void applyDefinition(CAudioParamDef* def)
    {
        if (!def->getInfo().isGlobal)
            return;
        const CString& full = def->getFullName();
        std::string shortName = full.toUtf8().substr(full.toUtf8().rfind('.') + 1);
        param(shortName.c_str())->applyDef(def->getInfo(), nullptr, CAudioParamSetContext{nullptr, nullptr, true, 0.0});
    }

    // One filter from its definition, bound and attached; kept until the
    // test ends. Errors are returned (the filter is then none).
    Lines makeFilter(CAudioParamFilterDef* def, CAudioParamFilter** out = nullptr)
    {
        CAudioParamFilter* f = nullptr;
        Lines lines = take(CAudioParamFilter::createFromDef(def, collector, CString(kProcess), 0.0, &f));
        if (f)
            filters.push_back(f);
        if (out)
            *out = f;
        return lines;
    }
    CAudioParamFilter* filterOf(CAudioParamFilterDef* def)
    {
        CAudioParamFilter* f = nullptr;
        Lines lines = makeFilter(def, &f);
        EXPECT_EQ(lines, Lines{});
        return f;
    }
    void dropFilter(CAudioParamFilter* f)
    {
        std::erase(filters, f);
        f->destroyAndDelete();
    }

    // A change through the central setter (no holder, no undo, queued).
    static void set(CAudioParam* p, int32_t group, int32_t first, const Values& values, bool replacing = false)
    {
        CAudioParamChange c;
        c.group = group;
        c.firstElement = first;
        c.count = (int32_t)values.size();
        c.isReplacing = replacing;
        c.format = p->getFormat();
        c.values = values.empty() ? nullptr : values.data();
        p->setValues(c, nullptr, CAudioParamSetContext{});
    }

    // The stored elements of a group (none when the parameter holds none).
    static Values group(CAudioParam* p, int32_t g)
    {
        CCriticalSectionLock hold(p->lock);
        Values out;
        const double* v = p->values.getGroupValues(g);
        for (int32_t e = 0; v && e < p->values.getElementCount(g); ++e)
            out.push_back(v[e]);
        return out;
    }

    CObject* holder = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* collector = nullptr;
    std::vector<CAudioParamFilter*> filters;
};

// Element-wise comparison within a rounding error.
inline void expectValues(const Values& actual, const Values& expected, const char* what = "")
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-12) << what << " element " << i;
}

} // namespace tmb::filtertest
