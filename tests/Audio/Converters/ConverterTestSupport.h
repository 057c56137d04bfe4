#pragma once

// Shared pieces of the converter tests: a tree fixture whose factory knows
// the converter types, converters built through the factory with document
// attributes, and descriptions that carry one value range.

#include "../../Core/ObjectTestSupport.h"

#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverterBW.h"
#include "Audio/Converters/CAudioParamConverterEnum.h"
#include "Audio/Converters/CAudioParamConverterFreq.h"
#include "Audio/Converters/CAudioParamConverterGain.h"
#include "Audio/Converters/CAudioParamConverterPercent.h"
#include "Audio/Converters/CAudioParamConverterReal.h"
#include "Audio/Converters/CAudioParamConverterText.h"
#include "Audio/Converters/CAudioParamConverterTime.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tmb::cvttest {

inline const ObjectFactoryEntry kConverterTable[] = {
    {"core:object", &CObject::create, &CObject::registerAttrs},
    {"audio:cvt-bw", &CAudioParamConverterBW::create, &CObject::registerAttrs},
    {"audio:cvt-enum", &CAudioParamConverterEnum::create, &CAudioParamConverterEnum::registerAttrs},
    {"audio:cvt-freq", &CAudioParamConverterFreq::create, &CObject::registerAttrs},
    {"audio:cvt-gain", &CAudioParamConverterGain::create, &CObject::registerAttrs},
    {"audio:cvt-percent", &CAudioParamConverterPercent::create, &CObject::registerAttrs},
    {"audio:cvt-real", &CAudioParamConverterReal::create, &CObject::registerAttrs},
    {"audio:cvt-text", &CAudioParamConverterText::create, &CObject::registerAttrs},
    {"audio:cvt-time", &CAudioParamConverterTime::create, &CObject::registerAttrs},
    {nullptr, nullptr, nullptr},
};

using Attrs = std::vector<std::pair<const char*, const char*>>;

inline std::string str(const CString& s)
{
    return s.toUtf8();
}

// A description whose value index 0 runs from min to max (value units).
inline std::unique_ptr<CAudioParamInfo> rangeOf(double min, double max)
{
    auto info = std::make_unique<CAudioParamInfo>();
    info->elementSize = 1;
    info->minValues.append(min);
    info->maxValues.append(max);
    return info;
}

class ConverterTest : public objtest::ObjectTreeTest {
protected:
    ConverterTest() : ObjectTreeTest(kConverterTable) {}

    // Builds a converter of the type with the attributes through every load
    // step; the error (lines) when it fails.
    CError* build(CObject** out, const char* type, const Attrs& attrs, const char* name = "cvt")
    {
        CAttrValueMap map;
        for (const auto& [key, value] : attrs)
            map.at(CString(key)).setString(CString(value));
        return root->createChild(out, CString(type), CString(name), false, nullptr, &map);
    }

    template <class T>
    T* make(const char* type, const Attrs& attrs = {}, const char* name = "cvt")
    {
        CObject* made = nullptr;
        CError* err = build(&made, type, attrs, name);
        EXPECT_EQ(err, nullptr) << (err ? objtest::takeLines(err)[0] : "");
        T* typed = dynamic_cast<T*>(made);
        EXPECT_NE(typed, nullptr);
        return typed;
    }

    // The lines of a failed build.
    std::vector<std::string> failure(const char* type, const Attrs& attrs, const char* name = "cvt")
    {
        CObject* made = nullptr;
        CError* err = build(&made, type, attrs, name);
        EXPECT_EQ(made, nullptr);
        return objtest::takeLines(err);
    }
};

// One text read: the text, the value expected and the validity expected.
struct ReadCase {
    const char* text;
    double value;
    bool ok;
};

// Runs textToValue (or parseValue) over the cases, with and without ok.
inline void expectReads(const CAudioParamConverter& cvt, const CAudioParamInfo& info, const std::vector<ReadCase>& cases,
                        bool parse)
{
    for (const ReadCase& c : cases) {
        const CString text = CString::fromUtf8(c.text);
        bool ok = !c.ok;
        const double value = parse ? cvt.parseValue(info, 0, text, &ok) : cvt.textToValue(info, 0, text, &ok);
        EXPECT_DOUBLE_EQ(value, c.value) << "'" << c.text << "'";
        EXPECT_EQ(ok, c.ok) << "'" << c.text << "'";
        const double silent = parse ? cvt.parseValue(info, 0, text, nullptr) : cvt.textToValue(info, 0, text, nullptr);
        EXPECT_EQ(silent, value) << "'" << c.text << "' without ok";
    }
}

// One text written: the value, the mode and the text expected.
struct TextCase {
    double value;
    int32_t mode;
    const char* text;
};

inline void expectTexts(const CAudioParamConverter& cvt, const CAudioParamInfo& info,
                        const std::vector<TextCase>& cases)
{
    for (const TextCase& c : cases)
        EXPECT_EQ(str(cvt.valueToText(info, 0, c.value, nullptr, c.mode)), c.text)
            << "value " << c.value << " mode " << c.mode;
}

} // namespace tmb::cvttest
