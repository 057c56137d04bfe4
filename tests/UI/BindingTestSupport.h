#pragma once

// An instance's audio tree and an editor tree in one process, connected
// through the in-process connectors: the editor tree is loaded from a
// document made in the test ("ui" with the client connector, the interface
// client, the "ui:ui-param" template, one bridge per parameter below and the
// test's own objects). A recording handler class stands for a control.

#include "Audio/InterfaceHarness.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/ViewTestSupport.h"

#include "Core/CObjectDocument.h"
#include "Platform/MessageQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tmb::bindtest {

using objtest::takeLines;
using tmbtest::Node;

// The calls a handler receives, one line each.
inline std::vector<std::string> calls;

// A control stand-in: records every notification. With the attribute
// "declare" (names separated by blanks) it declares them in its init and runs
// in name-table mode.
class CHandlerProbe : public CObject, public CUIParamUpdateHandler {
public:
    static CObject* create(CClassInfo* info) { return createObjectOf<CHandlerProbe>(info); }
    CError* init() override
    {
        if (CError* e = CObject::init())
            return e;
        CStringArray names;
        getAttrString(CString("declare")).split(names, ' ', true);
        for (int32_t i = 0; i < names.getCount(); ++i)
            registerUIParamName(names.get(i), true);
        tolerateMissing = getAttrBool(CString("tolerate-missing"));
        if (hasAttr(CString("disable-when-missing")))
            disableWhenMissing = getAttrBool(CString("disable-when-missing"));
        return nullptr;
    }
    void performRegisterUIParam(CUIParam* param) override { note("register", param); }
    void onUIParamActivated(CUIParam* param) override { note("active", param); }
    void onUIParamDeactivated(CUIParam* param) override { note("inactive", param); }
    CError* onUIParamChanged(CUIParam* param, int32_t first, int32_t count) override
    {
        note("changed " + std::to_string(first) + " " + std::to_string(count), param);
        return nullptr;
    }
    CError* onUIParamIdChanged(const UIParamChangeInfo& info) override
    {
        calls.push_back("id " + std::to_string(info.id) + " " + std::to_string(info.firstElement) + " " +
                        std::to_string(info.elementCount));
        return nullptr;
    }

private:
    void note(const std::string& what, CUIParam* param)
    {
        calls.push_back(what + " " + param->getAttrString(CString("name")).toUtf8());
    }
};

// Bridges of the fixture: name below "ui" and the parameter's full name.
inline const std::vector<std::pair<std::string, std::string>>& fixtureBridges()
{
    static const std::vector<std::pair<std::string, std::string>> rows = {
        {"valve-bypass-bridge", "plugin.modMain.modPelmora.valve-bypass"},
        {"dgtl-bypass-bridge", "plugin.modMain.modPelmora.dgtl-bypass"},
        {"valve-pregain-bridge", "plugin.modMain.modPelmora.valve-pregain"},
        {"xover-freq-bridge", "plugin.modMain.modPelmora.xover-freq"},
        {"drymix-bridge", "plugin.modMain.modPelmora.drymix"},
        {"outgain-bridge", "plugin.modMain.modPelmora.outgain"},
        {"host-offline-bridge", "plugin.modMain.host-offline"},
        {"groupsel-bridge", "plugin.modMain.groupsel"},
        {"grouping-bridge", "plugin.modMain.io-params.grouping"},
        {"group-names-bridge", "plugin.modMain.io-params.group-names"},
        {"in-channel-names-bridge", "plugin.modMain.io-params.in-channel-names"},
        {"in-routing-bridge", "plugin.modMain.io-params.in-routing"},
        {"ms-pairs-bridge", "plugin.modMain.io-params.ms-pairs"},
        {"instance-name-bridge", "plugin.modMain.instance-name"},
        {"oversampling-bridge", "plugin.modMain.oversampling"},
    };
    return rows;
}

inline const ObjectFactoryEntry* bindingTable()
{
    static std::vector<ObjectFactoryEntry> rows = [] {
        std::vector<ObjectFactoryEntry> v;
        for (const ObjectFactoryEntry* row = iftest::harnessTable(); row->creator; ++row)
            v.push_back(*row);
        v.push_back({"test:handler", &CHandlerProbe::create, &CObject::registerAttrs});
        v.push_back({nullptr, nullptr, nullptr});
        return v;
    }();
    return rows.data();
}

// The run-time template "ui:ui-param" with the document's values.
inline Node uiParamTemplate()
{
    Node n{"ui:ui-param",
           "ui:ui-param",
           {{"bridge", ""},
            {"element", "0"},
            {"group-selector", ""},
            {"is-update-on-any-group", "false"},
            {"is-simple-attr", "false"},
            {"shared-attribute", ""},
            {"shared-attribute-value", ""},
            {"simple-def-value", "0"},
            {"simple-min-value", "0"},
            {"simple-max-value", "1"},
            {"value-list", ""}},
           {}};
    n.isTemplate = true;
    return n;
}

// Attribute pairs: the base with each override replacing the pair of its
// name, or appended when the base has none.
inline std::vector<std::pair<std::string, std::string>>
withAttrs(std::vector<std::pair<std::string, std::string>> base,
          const std::vector<std::pair<std::string, std::string>>& overrides)
{
    for (const auto& a : overrides) {
        bool replaced = false;
        for (auto& b : base)
            if (b.first == a.first) {
                b.second = a.second;
                replaced = true;
            }
        if (!replaced)
            base.push_back(a);
    }
    return base;
}

inline Node paramNode(const std::string& name, const std::string& bridge,
                  std::vector<std::pair<std::string, std::string>> extra = {})
{
    Node n{"ui:ui-param", name, {{"bridge", bridge.empty() ? "" : "ui." + bridge}}, {}};
    for (auto& a : extra)
        n.attrs.push_back(a);
    return n;
}

class BindingTest : public iftest::InterfaceHarness {
protected:
    explicit BindingTest(const ObjectFactoryEntry* table = bindingTable()) : InterfaceHarness(table) {}

    void SetUp() override
    {
        InterfaceHarness::SetUp();
        closeEditor();
        calls.clear();
    }
    void TearDown() override
    {
        calls.clear();
        InterfaceHarness::TearDown();
    }

    // Loads the editor's "ui" with the fixture's services and bridges and the
    // given objects after them; delivers the answers of the audio side.
    CError* loadEditorObjects(const std::vector<Node>& objects)
    {
        if (CObject* previous = editorRoot->findChild(CString("ui")))
            CObject::release(previous);
        deliver();
        if (CError* e = editorRoot->setAttrPtr(CString("BaseConnectorRootPtr"), &audioRoot, true))
            return e;
        Node ui{"ui:ui-event-bridge", "ui", {}, {}};
        ui.kids.push_back(uiParamTemplate());
        ui.kids.push_back({"other:param-interface-client-connector-uni",
                           "interface-client-connector",
                           {{"base-connector", "plugin.interface-base-connector"}},
                           {}});
        ui.kids.push_back({"audio:interface-client",
                           "interface-client",
                           {{"client-connector", "^interface-client-connector"},
                            {"group-names-param", "plugin.modMain.io-params.group-names"}},
                           {}});
        for (const auto& [name, full] : fixtureBridges())
            ui.kids.push_back({"ui:param-bridge", name, {{"interface-client", "ui.interface-client"}, {"param", full}}, {}});
        for (const Node& n : objects)
            ui.kids.push_back(n);
        CObjectDocumentWriter w;
        tmbtest::writeNode(w, CObjectDocumentWriter::kRoot, ui);
        static int counter = 0;
        std::string name = "binding-fixture-" + std::to_string(++counter);
        registerDocument(name.c_str(), w);
        CError* e = editorRoot->loadFromResource(CString(name.c_str()), true);
        deliver();
        ui_ = editorRoot->findChild(CString("ui"));
        editorClient = dynamic_cast<CAudioInterfaceClient*>(editorRoot->findObject(CString("ui.interface-client")));
        return e;
    }
    void loadEditor(const std::vector<Node>& objects)
    {
        CError* e = loadEditorObjects(objects);
        ASSERT_EQ(e, nullptr) << takeLines(e)[0];
    }

    // Runs what the audio side queued for the editor.
    void deliver()
    {
        for (int i = 0; i < 4; ++i)
            pumpPlatformMessages();
    }

    template <class T = CObject>
    T* at(const std::string& path)
    {
        return dynamic_cast<T*>(editorRoot->findObject(CString(path.c_str())));
    }
    CParamBridge* bridge(const std::string& name) { return at<CParamBridge>("ui." + name); }
    CUIParam* uiParam(const std::string& path) { return at<CUIParam>(path); }

    // Parameters that the graph defines (the host layer's own parameters are
    // defined only by the host layer): per group, single-group, text.
    // The parameter's value of a group and element on the audio side.
    double audioValue(const char* fullName, int32_t group, int32_t element)
    {
        CAudioParam* p = param(fullName);
        EXPECT_NE(p, nullptr) << fullName;
        const double* values = p ? p->getElementValues(group, element) : nullptr;
        return values ? values[0] : 0.0;
    }
    // The undo history's titles, oldest first.
    std::vector<std::string> undoTitles()
    {
        std::vector<std::string> out;
        if (!editorClient)
            return out;
        // The history's first entry is its start, not a step.
        const CStringArray& titles = editorClient->getUndoHistoryTitles();
        for (int32_t i = 1; i < titles.getCount(); ++i)
            out.push_back(titles.get(i).toUtf8());
        return out;
    }

    CObject* ui_ = nullptr;
    CAudioInterfaceClient* editorClient = nullptr;
};

} // namespace tmb::bindtest
