// The shipped editor document checked against what it names: every run-time
// template a "…-tag" attribute asks for, every editor object and attribute a
// live link or a path attribute names (settings items among them), and every
// parameter and object of the instance it binds to exist; a missing one fails
// with its name and the line of the document that names it. (Colours, fonts
// and image ranges the document names are checked against the shipped
// graphics by the graphics manifest tests.)

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/VSTEditorTestSupport.h"
#include "Core/CApplication.h"
#include "Platform/NativeWindowTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace tmb;
using namespace tmbtest;

namespace {

constexpr NativeWindowHandle kHostWindow = 0x5500031;

struct Attribute {
    int line;
    std::string name, value;
};

// Every attribute of every element of an XML text, with its line.
std::vector<Attribute> attributesOf(const std::string& xml)
{
    std::vector<Attribute> out;
    static const std::regex attribute(R"re(([A-Za-z0-9:_-]+)="([^"]*)")re");
    int line = 1;
    size_t counted = 0;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), attribute); it != std::sregex_iterator(); ++it) {
        size_t at = (size_t)it->position(0);
        for (; counted < at; ++counted)
            line += xml[counted] == '\n';
        out.push_back({line, (*it)[1], (*it)[2]});
    }
    return out;
}

// The names of the run-time templates a document declares.
std::set<std::string> templatesOf(const std::string& xml)
{
    std::set<std::string> names;
    static const std::regex declaration(R"re(<template\s+name="([^"]*)")re");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), declaration); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1]);
    return names;
}

// What one attribute of the document names and should exist.
struct Names {
    std::vector<std::string> templates;                        // run-time templates
    std::vector<std::pair<std::string, std::string>> links;     // object path, attribute (live links)
    std::vector<std::string> editorPaths;                      // objects of the editor tree ("ui.…")
    std::vector<std::string> instancePaths;                    // parameters, objects or processes of the instance
};

Names namesIn(const Attribute& a)
{
    Names n;
    // Live links "{*/path attribute}" or "{/path attribute}"; paths relative
    // to the object ("^…", ".…") are resolved where the object lives.
    static const std::regex link(R"re(\{\*?/([^ {}]+) ([^ {}]+)\})re");
    bool linked = false;
    for (auto it = std::sregex_iterator(a.value.begin(), a.value.end(), link); it != std::sregex_iterator(); ++it) {
        linked = true;
        std::string path = (*it)[1];
        if (path[0] != '^' && path[0] != '.')
            n.links.push_back({path, (*it)[2]});
    }
    if (linked)
        return n;
    const size_t tagSuffix = a.name.size() >= 4 ? a.name.size() - 4 : 0;
    if (a.name.size() > 4 && a.name.compare(tagSuffix, 4, "-tag") == 0 && a.name != "state-tag") {
        if (!a.value.empty())
            n.templates.push_back(a.value);
        return n;
    }
    // Dotted paths of the editor tree or the instance in a value (a path, a
    // list of paths or a condition such as "ui.valve-bypass-bridge != 0").
    static const std::regex path(R"re((?:^|[\s,;=!(])((ui|plugin)\.[A-Za-z0-9_#-]+(?:\.[A-Za-z0-9_#-]+)*))re");
    for (auto it = std::sregex_iterator(a.value.begin(), a.value.end(), path); it != std::sregex_iterator(); ++it)
        ((*it)[2] == "ui" ? n.editorPaths : n.instancePaths).push_back((*it)[1]);
    return n;
}

std::string readDocument(const char* relative)
{
    const char* data = std::getenv("TMB_TEST_DATA");
    std::ifstream in(std::string(data ? data : "tests/data") + "/../../" + relative);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class EditorDocumentTest : public VSTEditorFixture {
protected:
    void SetUp() override
    {
        setPlatformHeadless(true);
        resetPlatformInputState();
        VSTEditorFixture::SetUp();
        ASSERT_EQ(dispatch(effEditOpen, 0, 0, (void*)kHostWindow), 1);
        for (int i = 0; i < 4; ++i)
            dispatch(effEditIdle);
        pumpPlatformMessages();
    }
    void TearDown() override
    {
        dispatch(effEditClose);
        VSTEditorFixture::TearDown();
        setPlatformHeadless(false);
    }

    // What of the document's names is missing, one line each.
    std::vector<std::string> missingIn(const std::string& xml)
    {
        std::vector<std::string> missing;
        const std::set<std::string> templates = templatesOf(xml);
        CObject* editorRoot = editor->editorRoot;
        CObject* instanceRoot = instance->getInstanceRoot();
        CAudioParamCollector* collector = instance->getParamCollector();
        auto resolve = [&](const std::string& path) -> CObject* {
            if (path.rfind("shared::", 0) == 0)
                return sharedRootObject->findObject(CString(path.substr(8).c_str()));
            return (path.rfind("plugin.", 0) == 0 ? instanceRoot : editorRoot)->findObject(CString(path.c_str()));
        };
        for (const Attribute& a : attributesOf(xml)) {
            const std::string where = "line " + std::to_string(a.line) + " " + a.name + ": ";
            Names n = namesIn(a);
            for (const std::string& t : n.templates)
                if (!templates.count(t))
                    missing.push_back(where + "no run-time template \"" + t + "\"");
            for (const auto& [path, attribute] : n.links) {
                CObject* o = resolve(path);
                if (!o)
                    missing.push_back(where + "no object \"" + path + "\"");
                else if (!o->findAttr(CString(attribute.c_str())))
                    missing.push_back(where + "no attribute \"" + attribute + "\" on \"" + path + "\"");
            }
            for (const std::string& path : n.editorPaths)
                if (!resolve(path))
                    missing.push_back(where + "no object \"" + path + "\"");
            for (const std::string& path : n.instancePaths) {
                const CString name(path.c_str());
                auto* node = collector->params.find(name);
                CAudioParam* p = collector->isAlias(name) ? collector->getParamByAlias(name)
                                 : node                    ? &node->value
                                                           : nullptr;
                // A process is made from the definition of the same name
                // below the shared "audio" ("plugin.modMain" from
                // "shared::audio.modMain"); a multiband process runs each
                // band's chain in a child "mod" of its own.
                std::string definition = "shared::audio." + path.substr(7);
                for (size_t at; (at = definition.find(".mod.")) != std::string::npos;)
                    definition.erase(at, 4);
                if (!(p && p->isDefined()) && !resolve(path) && !resolve(definition))
                    missing.push_back(where + "no parameter, object or process \"" + path + "\"");
            }
        }
        return missing;
    }
};

TEST_F(EditorDocumentTest, EveryTemplatePathParameterAndSettingTheDocumentNamesExists)
{
    ASSERT_NE(editor->editorRoot, nullptr);
    std::string xml = readDocument("Data/UserInterface.xml");
    ASSERT_GT(xml.size(), 10000u) << "the document was not found (TMB_TEST_DATA)";
    EXPECT_EQ(missingIn(xml), std::vector<std::string>{});
}

// The check names what is missing: a template, a linked object or attribute,
// a settings item, an editor object and a parameter.
TEST_F(EditorDocumentTest, TheCheckNamesWhatIsMissing)
{
    ASSERT_NE(editor->editorRoot, nullptr);
    const std::string xml = "<template name=\"ui:here\" type=\"ui:view\"/>\n"
                            "<node label-tag=\"ui:here\" popup-tag=\"ui:gone\" state-tag=\"free text\"/>\n"
                            "<node is-flat=\"{*/ui.style no-such-switch}\" x=\"{*/ui.local-data.no-such-item value}\"/>\n"
                            "<node palette=\"{*/ui.local-data.ui-color-scheme palette-name}\" y=\"{*/^ element}\"/>\n"
                            "<node bridge=\"ui.no-such-bridge\" if=\"ui.valve-bypass-bridge != 0\"/>\n"
                            "<node param=\"plugin.modMain.modPelmora.no-such-param\" p=\"plugin.modMain.bypass-enable\"/>\n";
    EXPECT_EQ(missingIn(xml),
              (std::vector<std::string>{
                  "line 2 popup-tag: no run-time template \"ui:gone\"",
                  "line 3 is-flat: no attribute \"no-such-switch\" on \"ui.style\"",
                  "line 3 x: no object \"ui.local-data.no-such-item\"",
                  "line 5 bridge: no object \"ui.no-such-bridge\"",
                  "line 6 param: no parameter, object or process \"plugin.modMain.modPelmora.no-such-param\""}));
}

} // namespace
