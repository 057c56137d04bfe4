// The channel windows of the shipped editor document on a live instance,
// opened from the main window as a user opens them: the routing window with
// its four matrices, the channel-label and group-name windows, and the
// oversampling quality selector of the main window. Choices made through
// the items of the control arrays reach the instance's parameters. Each
// window's picture is saved in the build folder for a look.

#include "EditorWindowTestSupport.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "UI/CTextWrapper.h"
#include "UI/Controls/CControlArray.h"
#include "UI/Controls/CReadOut.h"

using namespace tmb;
using namespace tmbtest;

namespace {

class ChannelWindowTest : public EditorWindowTest {
protected:
    CObject* find(const std::string& path) { return editor->editorRoot->findObject(CString(path.c_str())); }
    // An element of a parameter of the instance (group 0).
    double audioValue(const std::string& name, int32_t element)
    {
        auto* collector = dynamic_cast<CAudioParamCollector*>(instance->getInstanceRoot()->findObject(CString("plugin.param-collector")));
        CAudioParam* p = collector ? collector->getParam(CString(name.c_str())) : nullptr;
        EXPECT_NE(p, nullptr) << name;
        const double* v = p ? p->getElementValues(0, element) : nullptr;
        return v ? v[0] : -99.0;
    }
    // The titles and the button texts of an array's items.
    static std::vector<std::string> itemTexts(CControlArray* array, const char* attr)
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < array->getObjectCount(); ++i)
            out.push_back(array->getObject(i)->getAttrString(CString(attr)).toUtf8());
        return out;
    }
    static std::vector<std::string> labels(CControlArray* array)
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < array->getObjectCount(); ++i) {
            auto* label = dynamic_cast<CTextView*>(array->getObject(i)->findObject(CString(".button.label")));
            out.push_back(label ? label->wrapper->getParagraph(0).text.toUtf8() : "<none>");
        }
        return out;
    }
    // The popup result of an item's button, as the popup list hands it back.
    void choose(CControlArray* array, int32_t item, int32_t index)
    {
        CObject* button = array->getObject(item)->findObject(CString(".button"));
        ASSERT_NE(button, nullptr);
        CEventParams result;
        result.at(CString("index")).setInt(index);
        ASSERT_EQ(button->runEvent(CString("popup-result"), result), nullptr);
        idleUntil([] { return false; });
    }
    // Clicks an opener and waits for the first control array of the window
    // it opens.
    CControlArray* openFrom(CObject* opener)
    {
        EXPECT_NE(opener, nullptr);
        if (!opener)
            return nullptr;
        CEventParams release;
        EXPECT_EQ(opener->runEvent(CString("mouse-release"), release), nullptr);
        CControlArray* array = nullptr;
        idleUntil([&] {
            array = findBelow<CControlArray>(opener);
            return array != nullptr;
        });
        return array;
    }
    CObject* openRouting()
    {
        CControlArray* array = openFrom(find("ui.main-window.channels"));
        return array ? array->getParent() : nullptr;
    }
};

TEST_P(ChannelWindowTest, RoutingWindowShowsTheFourMatricesAndWritesTheRouting)
{
    CObject* window = openRouting();
    ASSERT_NE(window, nullptr);
    auto* inputs = dynamic_cast<CControlArray*>(window->findChild(CString("inputs")));
    auto* grouping = dynamic_cast<CControlArray*>(window->findChild(CString("grouping")));
    auto* pairs = dynamic_cast<CControlArray*>(window->findChild(CString("ms-pairs")));
    auto* outputs = dynamic_cast<CControlArray*>(window->findChild(CString("outputs")));
    ASSERT_TRUE(inputs && grouping && pairs && outputs);
    PlatformWindow w = windowOf(window);
    ASSERT_NE(w, nullptr);

    // One input and output item per host channel the instance reports, the
    // eight internal channels; the instance's default routing (host channel
    // 1 to and from A, 2 to and from B), channel groups in pairs and no
    // mid/side pairs.
    using Texts = std::vector<std::string>;
    auto* client = dynamic_cast<CAudioInterfaceClient*>(find("ui.interface-client"));
    ASSERT_NE(client, nullptr);
    const Texts letters{"A", "B", "C", "D", "E", "F", "G", "H"};
    const Texts defaults{"A", "B", "---", "---", "---", "---", "---", "---"};
    ASSERT_GE(client->inputChannelCount, 1);
    ASSERT_GE(client->outputChannelCount, 1);
    Texts inTitles, outTitles;
    for (int32_t i = 0; i < client->inputChannelCount; ++i)
        inTitles.push_back("In " + std::to_string(i + 1));
    for (int32_t i = 0; i < client->outputChannelCount; ++i)
        outTitles.push_back("OUT" + std::to_string(i + 1));
    EXPECT_EQ(itemTexts(inputs, "object-title"), inTitles);
    EXPECT_EQ(labels(inputs), Texts(defaults.begin(), defaults.begin() + client->inputChannelCount));
    EXPECT_EQ(itemTexts(grouping, "object-title"), letters);
    EXPECT_EQ(labels(grouping), (Texts{"1", "1", "2", "2", "3", "3", "4", "4"}));
    EXPECT_EQ(itemTexts(pairs, "object-title"), letters);
    EXPECT_EQ(labels(pairs), Texts(8, "---"));
    EXPECT_EQ(itemTexts(outputs, "object-title"), outTitles);
    EXPECT_EQ(labels(outputs), Texts(defaults.begin(), defaults.begin() + client->outputChannelCount));
    saveShot(w, "channel-routing");

    // A press on a group button opens the list of the group names.
    CObject* groupButton = grouping->getObject(0)->findObject(CString(".button"));
    CEventParams press;
    ASSERT_EQ(groupButton->runEvent(CString("mouse-press"), press), nullptr);
    CTextView* list = nullptr;
    idleUntil([&] {
        CWindowRenderer* popup = findBelow<CWindowRenderer>(groupButton);
        list = popup ? dynamic_cast<CTextView*>(popup->getParent()->findChild(CString("list"))) : nullptr;
        return list != nullptr;
    });
    ASSERT_NE(list, nullptr);
    Texts names;
    for (int32_t i = 0; i < list->wrapper->getParagraphCount(); ++i)
        names.push_back(list->wrapper->getParagraph(i).text.toUtf8());
    EXPECT_EQ(names, (Texts{"1", "2", "3", "4", "5", "6", "7", "8"}));
    PlatformWindow popupWindow = windowOf(list->getParent());
    ASSERT_NE(popupWindow, nullptr);
    saveShot(popupWindow, "channel-routing-groups");
    CEventParams release;
    ASSERT_EQ(groupButton->runEvent(CString("popup-toggle"), release), nullptr);
    idleUntil([] { return false; });

    // Choices through the items' buttons: input 1 feeds channel C, channel D
    // joins group 1, channels A and B form the first mid/side pair.
    choose(inputs, 0, 3);
    EXPECT_EQ(audioValue("plugin.modMain.io-params.in-routing", 0), 3.0);
    EXPECT_EQ(labels(inputs)[0], "C");
    choose(grouping, 3, 0);
    EXPECT_EQ(audioValue("plugin.modMain.io-params.grouping", 3), 0.0);
    EXPECT_EQ(labels(grouping)[3], "1");
    choose(pairs, 0, 1);
    choose(pairs, 1, 1);
    EXPECT_EQ(audioValue("plugin.modMain.io-params.ms-pairs", 0), 1.0);
    EXPECT_EQ(audioValue("plugin.modMain.io-params.ms-pairs", 1), 1.0);
    EXPECT_EQ(labels(pairs)[1], "MS1");
    // A right click returns input 1 to its default.
    CObject* button = inputs->getObject(0)->findObject(CString(".button"));
    CEventParams click;
    ASSERT_EQ(button->runEvent(CString("mouse-release-r"), click), nullptr);
    idleUntil([] { return false; });
    EXPECT_EQ(audioValue("plugin.modMain.io-params.in-routing", 0), 1.0);
    EXPECT_EQ(labels(inputs)[0], "A");
}

TEST_P(ChannelWindowTest, NameWindowsEditTheNamesOfInputsAndGroups)
{
    CObject* routing = openRouting();
    ASSERT_NE(routing, nullptr);
    auto* inputs = dynamic_cast<CControlArray*>(routing->findChild(CString("inputs")));
    auto* grouping = dynamic_cast<CControlArray*>(routing->findChild(CString("grouping")));
    ASSERT_TRUE(inputs && grouping);
    auto* client = dynamic_cast<CAudioInterfaceClient*>(find("ui.interface-client"));
    ASSERT_NE(client, nullptr);

    struct Case {
        const char* opener;
        const char* shot;
        const char* caption;
        int32_t count;
        const char* firstName;
        const char* typed;
    };
    const Case cases[] = {
        {"input-names", "input-names", "INPUT", client->inputChannelCount, "In 1", "Guitar"},
        {"group-names", "group-names", "GROUP", 8, "1", "Drums"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opener);
        CControlArray* names = openFrom(routing->findChild(CString(c.opener)));
        ASSERT_NE(names, nullptr);
        PlatformWindow w = windowOf(names->getParent());
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(names->getObjectCount(), c.count);
        auto readout = [&](int32_t i) { return findBelow<CReadOut>(names->getObject(i)); };
        auto* caption = dynamic_cast<CTextView*>(names->getObject(0)->findChild(CString("caption")));
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(caption->getAttrString(CString("title")).toUtf8(), std::string(c.caption) + " 1");
        ASSERT_NE(readout(0), nullptr);
        EXPECT_EQ(readout(0)->getAttrString(CString("title")).toUtf8(), c.firstName);
        EXPECT_EQ(readout(c.count - 1)->element, c.count - 1);
        saveShot(w, c.shot);

        // A new name reaches the instance and comes back to the routing window.
        CEventParams typed;
        typed.at(CString("text")).setText(CString(c.typed));
        ASSERT_EQ(readout(0)->runEvent(CString("editbox-text-changed"), typed), nullptr);
        idleUntil([] { return false; });
        EXPECT_EQ(readout(0)->getAttrString(CString("title")).toUtf8(), c.typed);
    }
    EXPECT_EQ(inputs->getObject(0)->getAttrString(CString("object-title")).toUtf8(), "Guitar");
    EXPECT_EQ(labels(grouping)[0], "Drums");
}

TEST_P(ChannelWindowTest, QualitySelectorOffersTheOversamplingModes)
{
    auto* quality = dynamic_cast<CControlArray*>(find("ui.main-window.quality"));
    ASSERT_NE(quality, nullptr);
    ASSERT_EQ(quality->getObjectCount(), 1);
    // The default mode, 1x.
    EXPECT_EQ(labels(quality), (std::vector<std::string>{"1x"}));
    choose(quality, 0, 0);
    EXPECT_EQ(audioValue("plugin.modMain.oversampling", 0), 0.0);
    EXPECT_EQ(labels(quality), (std::vector<std::string>{"Auto"}));
    choose(quality, 0, 4);
    EXPECT_EQ(audioValue("plugin.modMain.oversampling", 0), 4.0);
    EXPECT_EQ(labels(quality), (std::vector<std::string>{"8x"}));
    saveShot(renderer()->hwnd, "main-window");
}

INSTANTIATE_TEST_SUITE_P(Looks, ChannelWindowTest, editorLooks(), lookName);

} // namespace
