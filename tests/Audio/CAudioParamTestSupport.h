#pragma once

// Shared pieces of the parameter runtime tests: definition records built in
// code, an environment and a collector in a small object tree, change
// records over local arrays, and readers of storages and event lists.

#include "Core/ObjectTestSupport.h"

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamEvent.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace tmb::paramtest {

using objtest::takeLines;

inline const ObjectFactoryEntry kParamTestTable[] = {
    {"core:object", &CObject::create, &CObject::registerAttrs},
    {"audio:audio-env", &CAudioEnv::create, &CObject::registerAttrs},
    {"audio:param", &CAudioParamDef::create, &CObject::registerAttrs},
    {"audio:param-collector", &CAudioParamCollector::create, &CObject::registerAttrs},
    {nullptr, nullptr, nullptr},
};

// A definition record: float (or text) values, one default list per group.
// Text defaults are given as texts and stored as items of the record.
struct InfoSpec {
    std::string name = "plugin.p";
    int32_t elementSize = 1;
    int32_t dataType = 0;
    bool singleGroup = false;
    bool singleElement = false;
    bool undoDisabled = false;
    std::vector<std::vector<double>> groups{{0.0}};
    std::vector<std::vector<std::string>> texts; // data type 1
};

inline void fillInfo(CAudioParamInfo& info, const InfoSpec& spec)
{
    info.clear();
    info.fullName = CString(spec.name.c_str());
    info.elementSize = spec.elementSize;
    info.dataType = spec.dataType;
    info.isSingleGroup = spec.singleGroup;
    info.isSingleElement = spec.singleElement;
    info.isUndoDisabled = spec.undoDisabled;
    if (spec.dataType == 0) {
        info.resizeGroups((int32_t)spec.groups.size());
        for (size_t g = 0; g < spec.groups.size(); ++g)
            for (double v : spec.groups[g])
                info.defaultGroups[(int32_t)g]->append(v);
    } else {
        info.resizeGroups((int32_t)spec.texts.size());
        for (size_t g = 0; g < spec.texts.size(); ++g)
            for (const std::string& t : spec.texts[g])
                info.defaultGroups[(int32_t)g]->append((double)info.defaultData.addString(CString(t.c_str())));
    }
}

// A change over caller-owned values.
inline CAudioParamChange makeChange(const CAudioParam* param, int32_t group, int32_t first, int32_t count,
                                    const double* values, bool replacing = false, const void* originator = nullptr,
                                    const CAudioParamData* data = nullptr)
{
    CAudioParamChange c;
    c.group = group;
    c.firstElement = first;
    c.count = count;
    c.isReplacing = replacing;
    c.originator = originator;
    c.format = param ? param->getFormat() : CAudioParamFormat{};
    c.values = values;
    c.data = data;
    return c;
}

// The float values of one group of a storage ({} when it has none).
inline std::vector<double> groupOf(const CAudioParamStorage& s, int32_t g)
{
    std::vector<double> out;
    const double* v = s.getGroupValues(g);
    int32_t n = s.getElementCount(g) * (s.format.dataType == 0 ? s.format.elementSize : 1);
    for (int32_t i = 0; v && i < n; ++i)
        out.push_back(v[i]);
    return out;
}

// The texts of one group of a text storage.
inline std::vector<std::string> textsOf(const CAudioParamStorage& s, int32_t g)
{
    std::vector<std::string> out;
    const double* v = s.getGroupValues(g);
    for (int32_t i = 0; v && i < s.getElementCount(g); ++i)
        out.push_back(s.data.getString(CAudioParamData::idFromValue(v[i])).toUtf8());
    return out;
}

// The values of an event (count x stride).
inline std::vector<double> valuesOf(const CAudioParamEvent* e)
{
    std::vector<double> out;
    for (int32_t i = 0; i < e->change.count * e->getStride(); ++i)
        out.push_back(e->change.values[i]);
    return out;
}

inline std::vector<std::string> textsOf(const CAudioParamEvent* e)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < e->change.count; ++i)
        out.push_back(e->items.getString(CAudioParamData::idFromValue(e->change.values[i])).toUtf8());
    return out;
}

inline std::vector<CAudioParamEvent*> eventsOf(const CAudioParamEventList& list)
{
    std::vector<CAudioParamEvent*> out;
    for (auto* n = list.first(); n; n = CAudioParamEventList::next(n))
        out.push_back(n->event);
    return out;
}

// An object tree with "audio-env" and "param-collector" (env "^audio-env").
class CollectorTest : public objtest::ObjectTreeTest {
protected:
    CollectorTest() : ObjectTreeTest(kParamTestTable) {}

    void SetUp() override
    {
        ObjectTreeTest::SetUp();
        env = dynamic_cast<CAudioEnv*>(add(root, "audio:audio-env", "audio-env"));
        ASSERT_NE(env, nullptr);
        ASSERT_EQ(env->init(), nullptr);
        collector = dynamic_cast<CAudioParamCollector*>(add(root, "audio:param-collector", "param-collector"));
        ASSERT_NE(collector, nullptr);
        ASSERT_EQ(collector->setAttr(CString("env"), CString("^audio-env"), false), nullptr);
        CError* err = collector->init();
        ASSERT_EQ(err, nullptr) << takeLines(err)[0];
    }

    // A defined parameter of the collector.
    CAudioParam* defined(const InfoSpec& spec)
    {
        CAudioParam* p = collector->getParam(CString(spec.name.c_str()));
        CAudioParamInfo info;
        fillInfo(info, spec);
        p->applyDef(info, nullptr, CAudioParamSetContext{nullptr, nullptr, true, 0.0});
        return p;
    }

    // Sets one float element through the central setter.
    void setOne(CAudioParam* p, int32_t group, int32_t element, double value, double time = 0.0)
    {
        CAudioParamChange c = makeChange(p, group, element, 1, &value);
        p->setValues(c, nullptr, CAudioParamSetContext{nullptr, nullptr, false, time});
    }

    CAudioEnv* env = nullptr;
    CAudioParamCollector* collector = nullptr;
};

// A listener: its queue, storage and dirty byte, attached with filters.
struct Listener {
    CAudioParamEventList queue;
    CAudioParamStorage storage;
    uint8_t dirty = 0;
    CAudioParamListener* record = nullptr;

    void attach(CAudioParamCollector* c, CAudioParam* p, int32_t group, int32_t element)
    {
        record = c->addListener(p, &queue, &storage, &dirty, group, element);
    }
    void detach()
    {
        CAudioParamCollector::removeListener(record);
        record = nullptr;
    }
    ~Listener()
    {
        if (record)
            detach();
    }
};

} // namespace tmb::paramtest
