#pragma once

// Shared pieces of the generator-contract, array, half-band and FIR tests: a
// factory table of this family, a fixture that loads small documents of
// generators and arrays under a root, and design values by name.

#include "Audio/Filters/CAudioFilterBypassGen.h"
#include "Audio/Filters/CAudioFilterFIRLPGen.h"
#include "Audio/Filters/CAudioFilterGen.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Filters/CAudioFilterHBFGen.h"

#include "Core/ObjectTestSupport.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace tmb::gentest {

using Lines = std::vector<std::string>;

inline const ObjectFactoryEntry kGenContractTable[] = {
    {"core:object", &CObject::create, &CObject::registerAttrs},
    {"audio:fltgen-array", &CAudioFilterGenArray::create, &CObject::registerAttrs},
    {"audio:fltgen-array-item", &CAudioFilterGenArrayItem::create, &CObject::registerAttrs},
    {"audio:fltgen-bypass", &CAudioFilterBypassGen::create, &CObject::registerAttrs},
    {"audio:fltgen-firlp", &CAudioFilterFIRLPGen::create, &CObject::registerAttrs},
    {"audio:fltgen-hbf", &CAudioFilterHBFGen::create, &CObject::registerAttrs},
    {nullptr, nullptr, nullptr},
};

// One node of a test document: tag, name, attributes (null value: absent),
// children.
struct Node {
    const char* tag;
    const char* name;
    std::vector<std::pair<const char*, const char*>> attrs;
    std::vector<Node> children;
};

// The design values a filter module hands to generate, by name.
struct Values {
    CNameMap<int32_t> names;
    std::vector<double> values;
    Values() = default;
    Values(std::initializer_list<std::pair<const char*, double>> list)
    {
        for (const auto& [name, value] : list) {
            names.findOrInsert(CString(name))->value = (int32_t)values.size();
            values.push_back(value);
        }
    }
    void generate(const CAudioFilterGen& gen, FilterStageList& list, double fs, CTMBDKContext* context) const
    {
        gen.generate(list, fs, values.data(), (int32_t)values.size(), names, context, nullptr);
    }
};

inline std::vector<double> coeffsOf(const FilterStage& stage)
{
    std::vector<double> all((size_t)stage.getCoeffTotal());
    stage.copyCoeffs(all.data());
    return all;
}

class GenTreeTest : public objtest::ObjectTreeTest {
protected:
    GenTreeTest() : ObjectTreeTest(kGenContractTable) {}

    // Loads the nodes as children of the root; returns the error lines (empty
    // on success).
    Lines load(const std::vector<Node>& nodes)
    {
        CObjectDocumentWriter w;
        for (const Node& n : nodes)
            addNode(w, CObjectDocumentWriter::kRoot, n);
        std::string doc = "gen-" + std::to_string(++documents) + ".xml";
        registerDocument(doc.c_str(), w);
        return objtest::takeLines(root->loadFromResource(CString(doc.c_str()), true));
    }
    template <class T>
    T* find(const char* path)
    {
        return dynamic_cast<T*>(root->findObject(CString(path)));
    }

private:
    static void addNode(CObjectDocumentWriter& w, int32_t parent, const Node& n)
    {
        const int32_t id = w.addObject(parent, CString(n.tag), CString(n.name));
        for (const auto& [name, value] : n.attrs)
            if (value)
                w.addAttr(id, CString(name), CString(value));
        for (const Node& c : n.children)
            addNode(w, id, c);
    }
    int documents = 0;
};

} // namespace tmb::gentest
