// The image sets the module ships: declared by the shared document, loaded
// through the resource objects at each interface scale with the numbering,
// sizes, origins and colour slots the editor relies on, and holding every
// image and range the editor document asks for.

#include "Core/ObjectTestSupport.h"
#include "Other/GraphicsTestSupport.h"

#include "Core/CResourceMap.h"
#include "UI/Resources/CImageSetObject.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

using namespace tmb;
using namespace tmb::objtest;
using namespace tmbtest;

namespace {

// The shared document's order of the "is" group.
const char* const kImageSetNames[] = {
    "autoscroll", "button",     "buttonreal",  "buttonab",    "checkbox",   "close",        "csurface",
    "editbox",    "frame",      "globallight", "groupcaption", "history",   "instancename", "knob",
    "levelmeter", "listoutline", "multichange", "palicon",    "popup",      "popup2",       "ruler",
    "scroller",   "shadow",     "shadowhard",  "shadowknob",  "statusbar",  "texture",      "tembric"};

const double kScales[] = {0.8, 1.0, 1.25};

std::string resourceOf(const std::string& set)
{
    return "../../../Gfx/Imagesets/" + set + ".is";
}

int scaledSize(double size, double scale)
{
    return (int)roundHalfAway(size * scale);
}

// The shared document as the module loads it; image-set objects made at
// other scales hang below a plain object of the test root.
class ShippedImageSetsTest : public SharedDocumentTest {
protected:
    // An image-set object of the module's factory loaded at a scale.
    CImageSet* loadAt(const std::string& set, double scale)
    {
        UIScaleScope scope(scale);
        CObject* group = root->findChild(CString("is"));
        if (!group)
            group = add(root, "core:object", "is");
        std::string name = set + "-" + std::to_string((int)roundHalfAway(scale * 100));
        auto* object = dynamic_cast<CImageSetObject*>(add(group, "imageset", name.c_str()));
        if (!object)
            return nullptr;
        Lines error = take(object->setAttr(CString("file"), CString::fromUtf8(resourceOf(set)), true));
        EXPECT_EQ(error, Lines{}) << set << " at " << scale;
        return object->getDataSet();
    }
};

struct Geometry {
    int width, height, originX, originY, storedWidth, storedHeight;
};

// The layer's kept rendering against a geometry at 1.0 scaled to the scale.
void expectGeometry(const CImageLayer& layer, const Geometry& at1, double scale, const std::string& what)
{
    SCOPED_TRACE(what + " at " + std::to_string(scale));
    EXPECT_EQ(layer.width, scaledSize(at1.width, scale));
    EXPECT_EQ(layer.height, scaledSize(at1.height, scale));
    EXPECT_EQ(layer.originX, scaledSize(at1.originX, scale));
    EXPECT_EQ(layer.originY, scaledSize(at1.originY, scale));
    EXPECT_EQ(layer.storedWidth, scaledSize(at1.storedWidth, scale));
    EXPECT_EQ(layer.storedHeight, scaledSize(at1.storedHeight, scale));
}

void expectRange(const CImageSet& set, const char* name, int first, int last)
{
    const CImageRange* range = set.findRange(CString(name));
    ASSERT_NE(range, nullptr) << "range \"" << name << "\"";
    EXPECT_EQ(range->first, first) << name;
    EXPECT_EQ(range->last, last) << name;
}

// What the editor asks of a set: the images first .. first + count - 1 of a
// range (by name; without a name the first index is 0) must exist with at
// least one layer.
struct ImageUse {
    const char* set;
    const char* range;
    int offset; // from the range's first index
    int count;
    const char* user;
};

// Every image set, range and image the editor document names.
const ImageUse kEditorUses[] = {
    {"button", "", 0, 8, "button template at rest (style \"button-image-set\")"},
    {"button", "Active", 0, 8, "button template, state \"active\""},
    {"button", "Pushed", 0, 8, "button template, states \"pushed\" and \"temp-pushed\""},
    {"button", "HR", 0, 1, "markup [IMG=is.button#HR:Action] (version history)"},
    {"button", "DynListArrow", 0, 1, "drop-down lists' sub-list arrow"},
    {"button", "ArrowRight", 0, 1, "copy button title"},
    {"button", "DynListCircle", 0, 1, "version history note bullets"},
    {"buttonreal", "", 0, 8, "button template with flat panels"},
    {"buttonreal", "Active", 0, 8, "button template with flat panels, \"active\""},
    {"buttonreal", "Pushed", 0, 8, "button template with flat panels, \"pushed\""},
    {"buttonab", "", 0, 1, "A/B button"},
    {"buttonab", "B", 0, 1, "A/B button, state \"b-state\""},
    {"csurface", nullptr, 200, 6, "precision sliders (horizontal slider images)"},
    {"csurface", nullptr, 100, 6, "vertical slider images"},
    {"globallight", "", 0, 1, "global-light overlay"},
    {"history", "", 0, 3, "undo, change log and redo buttons"},
    {"knob", "", 0, 85, "knob film strip"},
    {"knob", "LabelBG", 0, 1, "knob labels backdrop"},
    {"multichange", "", 0, 8, "knob multichange panel (frame)"},
    {"palicon", "", 0, 1, "colour-scheme buttons"},
    {"palicon", "Active", 0, 1, "colour-scheme buttons, states \"active\" and \"temp-pushed\""},
    {"popup", "", 0, 8, "error window (frame)"},
    {"ruler", "", 0, 24, "level-meter rulers"},
    {"scroller", "HBar", 0, 5, "horizontal scroll bars"},
    {"scroller", "VBar", 0, 5, "vertical scroll bars"},
    {"listoutline", "Arrow", 0, 1, "pop-up lists' active row marker"},
};

// The first index of a use; false (with a failure) when a named range is
// missing.
bool firstIndexOf(const CImageSet& set, const char* range, int& first)
{
    first = 0;
    if (!range)
        return true;
    const CImageRange* found = set.findRange(CString(range));
    if (found) {
        first = found->first;
        return true;
    }
    // Only the empty name may be missing (views then start at 0).
    return range[0] == '\0';
}

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the editor document names that the sets lack: image sets named by
// "shared::is.<name>", ranges named with them in one element ("image-set-
// range"), and inline images "[IMG=is.<name>#<range>:<style>]".
Lines missingInDocument(const std::string& text, std::map<std::string, CImageSet*>& sets)
{
    Lines missing;
    std::regex named("shared::is\\.([A-Za-z0-9_-]+)");
    for (std::sregex_iterator it(text.begin(), text.end(), named), end; it != end; ++it)
        if (!sets[(*it)[1]])
            missing.push_back("no image set \"" + (*it)[1].str() + "\"");
    std::regex element("<node[^>]*>");
    std::regex setAttr("image-set=\"shared::is\\.([A-Za-z0-9_-]+)\"");
    std::regex rangeAttr("image-set-range=\"([^\"]*)\"");
    auto checkRange = [&](const std::string& setName, const std::string& range) {
        CImageSet* set = sets[setName];
        if (!set)
            return; // named above
        int first = 0;
        if (!firstIndexOf(*set, range.c_str(), first))
            missing.push_back("no range \"" + range + "\" in \"" + setName + "\"");
        else if (!set->getImage(first) || set->getImage(first)->getLayerCount() == 0)
            missing.push_back("no image " + std::to_string(first) + " in \"" + setName + "\"");
    };
    for (std::sregex_iterator it(text.begin(), text.end(), element), end; it != end; ++it) {
        std::string node = (*it)[0];
        std::smatch set, range;
        if (std::regex_search(node, set, setAttr) && std::regex_search(node, range, rangeAttr))
            checkRange(set[1], range[1]);
    }
    std::regex inlineImage("\\[IMG=is\\.([A-Za-z0-9_-]+)#([^:\\]]*)");
    for (std::sregex_iterator it(text.begin(), text.end(), inlineImage), end; it != end; ++it) {
        if (!sets[(*it)[1]])
            missing.push_back("no image set \"" + (*it)[1].str() + "\"");
        checkRange((*it)[1], (*it)[2]);
    }
    return missing;
}

} // namespace

TEST_F(ShippedImageSetsTest, SharedDocumentHoldsEveryImageSetInOrder)
{
    CObject* group = shared->findChild(CString("is"));
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->getChildCount(), (int32_t)std::size(kImageSetNames));
    for (int32_t i = 0; i < group->getChildCount(); ++i) {
        auto* object = dynamic_cast<CImageSetObject*>(group->getChild(i));
        ASSERT_NE(object, nullptr) << i;
        EXPECT_EQ(object->getFullName().toUtf8(), std::string("is.") + kImageSetNames[i]);
        EXPECT_NE(object->getDataSet(), nullptr) << kImageSetNames[i];
    }
    // The lookups the views and the markup use.
    EXPECT_NE(CImageSetObject::findImage(CString("is.button"), CString("DynListArrow"), false), nullptr);
    EXPECT_NE(CImageSetObject::findImage(CString("is.listoutline"), CString("Arrow"), false), nullptr);
    EXPECT_EQ(log.take(), Lines{});
}

// Every layer of every set: three renderings at 0.8, 1.0 and 1.25 in that
// order, colour slots 0 to 3, 2 bytes per pixel (the logo 4), nominal sizes
// that follow the scale, and layer data that checks whole; written back, the
// set gives its resource byte for byte.
TEST_F(ShippedImageSetsTest, EveryLayerHasItsThreeRenderings)
{
    for (const char* name : kImageSetNames) {
        SCOPED_TRACE(name);
        CImageSet set;
        set.keepAllVariants = true;
        ASSERT_EQ(take(set.load(CString::fromUtf8(resourceOf(name)))), Lines{});
        int32_t layers = 0;
        for (int32_t n = 0; n < set.getImageCount(); ++n) {
            CImage* image = set.getImage(n);
            if (!image)
                continue;
            EXPECT_LE(n, 205);
            EXPECT_GE(image->getLayerCount(), 1) << n;
            for (int32_t i = 0; i < image->getLayerCount(); ++i, ++layers) {
                const CImageLayer& layer = *image->getLayer(i);
                EXPECT_GE(layer.colorSlot, 0);
                EXPECT_LE(layer.colorSlot, 3);
                EXPECT_EQ(layer.bytesPerPixel, std::string(name) == "tembric" ? 4 : 2);
                ASSERT_EQ(layer.variants.getCount(), 3) << n;
                int k = 0;
                const CImageLayerVariant* at1 = nullptr;
                for (auto* node = layer.variants.firstNode(); node; node = layer.variants.next(node), ++k) {
                    EXPECT_EQ(node->key, kScales[k]);
                    const CImageLayerVariant& v = node->value;
                    EXPECT_TRUE(CImageLayer::checkData(v.data.getData(), v.data.getSize(), v.storedWidth,
                                                       v.storedHeight, layer.bytesPerPixel))
                        << n << " at " << node->key;
                    if (node->key == 1.0)
                        at1 = &v;
                }
                ASSERT_NE(at1, nullptr);
                for (auto* node = layer.variants.firstNode(); node; node = layer.variants.next(node)) {
                    EXPECT_EQ(node->value.width, std::max(1, scaledSize(at1->width, node->key))) << n;
                    EXPECT_EQ(node->value.height, std::max(1, scaledSize(at1->height, node->key))) << n;
                }
            }
        }
        EXPECT_GT(layers, 0);
        // The generator writes exactly the module writer's form.
        CResourceData resource;
        ASSERT_TRUE(resourceMap.find(CString::fromUtf8(resourceOf(name)), resource));
        EXPECT_EQ(writeBytes(set), Bytes(resource.data, resource.data + resource.size));
    }
}

// The figures the editor's views are built around, at each scale.
TEST_F(ShippedImageSetsTest, LoadWithTheStatedNumberingSizesAndSlots)
{
    for (double scale : kScales) {
        SCOPED_TRACE(scale);
        // The knob: 85 frames of 74 x 74 in three colour layers, and the
        // labels' backdrop.
        CImageSet* knob = loadAt("knob", scale);
        ASSERT_NE(knob, nullptr);
        expectRange(*knob, "", 0, 84);
        expectRange(*knob, "LabelBG", 100, 100);
        for (int n = 0; n < 85; ++n) {
            CImage* frame = knob->getImage(n);
            ASSERT_NE(frame, nullptr) << n;
            ASSERT_EQ(frame->getLayerCount(), 3) << n;
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(frame->getLayer(i)->colorSlot, i);
                expectGeometry(*frame->getLayer(i), {74, 74, 0, 0, 74, 74}, scale, "knob " + std::to_string(n));
            }
        }
        for (int n = 85; n < 100; ++n)
            EXPECT_EQ(knob->getImage(n), nullptr) << n;
        ASSERT_NE(knob->getImage(100), nullptr);

        // The close button: 24 x 24 stored 40 x 40 at (-8, -8); image 1 at
        // rest, image 2 pushed.
        CImageSet* close = loadAt("close", scale);
        ASSERT_NE(close, nullptr);
        expectRange(*close, "", 1, 1);
        expectRange(*close, "Pushed", 2, 2);
        for (int n : {1, 2}) {
            ASSERT_NE(close->getImage(n), nullptr);
            expectGeometry(*close->getImage(n)->getLayer(0), {24, 24, -8, -8, 40, 40}, scale, "close");
        }

        // Panels and pop-ups: the nine-slice images 1 to 8, edges 60 x 20 and
        // 20 x 60, corners 20 x 20; the pop-up fills at level 225.
        for (const char* name : {"frame", "popup"}) {
            CImageSet* set = loadAt(name, scale);
            ASSERT_NE(set, nullptr);
            expectRange(*set, "", 1, 8);
            const Geometry sizes[8] = {{60, 20, 0, 0, 60, 20}, {20, 60, 0, 0, 20, 60}, {20, 60, 0, 0, 20, 60},
                                       {60, 20, 0, 0, 60, 20}, {20, 20, 0, 0, 20, 20}, {20, 20, 0, 0, 20, 20},
                                       {20, 20, 0, 0, 20, 20}, {20, 20, 0, 0, 20, 20}};
            for (int k = 0; k < 8; ++k) {
                ASSERT_NE(set->getImage(1 + k), nullptr);
                const CImageLayer& layer = *set->getImage(1 + k)->getLayer(0);
                EXPECT_EQ(layer.colorSlot, 0);
                expectGeometry(layer, sizes[k], scale, std::string(name) + " " + std::to_string(1 + k));
            }
            if (std::string(name) == "popup") {
                // The frame's fill (image first + 5) and image 5 alike.
                EXPECT_EQ(set->getImage(6)->getLayer(0)->fillLevel, 225);
                EXPECT_EQ(set->getImage(5)->getLayer(0)->fillLevel, 225);
            }
        }

        // The control surfaces' fixed numbering.
        CImageSet* cs = loadAt("csurface", scale);
        ASSERT_NE(cs, nullptr);
        EXPECT_EQ(cs->getRanges().getCount(), 0);
        struct Row {
            int first, last;
            Geometry g;
        };
        const Row rows[] = {
            {0, 0, {20, 20, -10, -10, 20, 20}},   {1, 1, {21, 20, -10, -10, 21, 20}},
            {2, 2, {20, 21, -10, -10, 20, 21}},   {3, 3, {21, 21, -10, -10, 21, 21}},
            {10, 10, {20, 20, -10, -10, 20, 20}}, {13, 13, {21, 21, -10, -10, 21, 21}},
            {20, 20, {20, 20, -10, -10, 20, 20}}, {23, 23, {21, 21, -10, -10, 21, 21}},
            {30, 30, {30, 30, -15, -15, 30, 30}}, {33, 33, {31, 31, -15, -15, 31, 31}},
            {40, 40, {30, 30, -15, -15, 30, 30}}, {70, 70, {30, 30, -15, -15, 30, 30}},
            {73, 73, {31, 31, -15, -15, 31, 31}}, {50, 50, {53, 2, 0, 0, 53, 2}},
            {60, 60, {2, 53, 0, 0, 2, 53}},       {100, 102, {25, 40, -20, -20, 40, 40}},
            {103, 103, {25, 480, -20, 0, 40, 480}}, {104, 105, {25, 40, -20, -20, 40, 40}},
            {200, 202, {40, 25, -20, -20, 40, 40}}, {203, 203, {480, 25, 0, -20, 480, 40}},
            {204, 205, {40, 25, -20, -20, 40, 40}},
        };
        for (const Row& row : rows)
            for (int n = row.first; n <= row.last; ++n) {
                ASSERT_NE(cs->getImage(n), nullptr) << n;
                expectGeometry(*cs->getImage(n)->getLayer(0), row.g, scale, "csurface " + std::to_string(n));
            }
        EXPECT_EQ(cs->getImageCount(), 206);

        // The buttons' 22 ranges, with the ten the editor names.
        CImageSet* button = loadAt("button", scale);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->getRanges().getCount(), 22);
        for (const char* name : {"", "Active", "Pushed", "Arrow", "HR", "Lamp", "IconLMB", "DynListArrow",
                                 "ArrowRight", "DynListCircle"})
            EXPECT_NE(button->findRange(CString(name)), nullptr) << name;
        CImageSet* real = loadAt("buttonreal", scale);
        ASSERT_NE(real, nullptr);
        EXPECT_EQ(real->getRanges().getCount(), 22);

        // Colour slots: the scroll bars' fill and edge, the palette icons'
        // four slots, single-slot sets elsewhere.
        CImageSet* scroller = loadAt("scroller", scale);
        ASSERT_NE(scroller, nullptr);
        expectRange(*scroller, "HBar", 0, 4);
        expectRange(*scroller, "VBar", 5, 9);
        for (int n = 0; n < 10; ++n) {
            ASSERT_NE(scroller->getImage(n), nullptr);
            ASSERT_EQ(scroller->getImage(n)->getLayerCount(), 2);
            EXPECT_EQ(scroller->getImage(n)->getLayer(0)->colorSlot, 0);
            EXPECT_EQ(scroller->getImage(n)->getLayer(1)->colorSlot, 1);
        }
        CImageSet* palicon = loadAt("palicon", scale);
        ASSERT_NE(palicon, nullptr);
        expectRange(*palicon, "Active", 1, 1);
        for (int n = 0; n < 2; ++n) {
            ASSERT_NE(palicon->getImage(n), nullptr);
            ASSERT_EQ(palicon->getImage(n)->getLayerCount(), 4);
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(palicon->getImage(n)->getLayer(i)->colorSlot, i);
        }

        CImageSet* ruler = loadAt("ruler", scale);
        ASSERT_NE(ruler, nullptr);
        expectRange(*ruler, "", 0, 23);
        for (int n = 0; n < 24; ++n)
            EXPECT_NE(ruler->getImage(n), nullptr) << n;
        CImageSet* ab = loadAt("buttonab", scale);
        ASSERT_NE(ab, nullptr);
        expectRange(*ab, "B", 1, 1);
        CImageSet* history = loadAt("history", scale);
        ASSERT_NE(history, nullptr);
        EXPECT_EQ(history->getImageCount(), 3);
        CImageSet* logo = loadAt("tembric", scale);
        ASSERT_NE(logo, nullptr);
        EXPECT_EQ(logo->getImage(0)->getLayer(0)->bytesPerPixel, 4);
    }
    EXPECT_EQ(log.take(), Lines{});
}

// The manifest: every image set, range and image the editor document asks
// for exists at every scale; a missing one is named.
TEST_F(ShippedImageSetsTest, EditorDocumentFindsEveryImageItNames)
{
    for (double scale : kScales) {
        std::map<std::string, CImageSet*> sets;
        for (const char* name : kImageSetNames)
            sets[name] = loadAt(name, scale);
        for (const ImageUse& use : kEditorUses) {
            SCOPED_TRACE(std::string(use.set) + " \"" + (use.range ? use.range : "(none)") + "\" for " + use.user +
                         " at " + std::to_string(scale));
            CImageSet* set = sets[use.set];
            ASSERT_NE(set, nullptr);
            int first = 0;
            ASSERT_TRUE(firstIndexOf(*set, use.range, first)) << "range not found";
            for (int n = first + use.offset; n < first + use.offset + use.count; ++n) {
                CImage* image = set->getImage(n);
                EXPECT_TRUE(image && image->getLayerCount() > 0) << "image " << n << " missing";
            }
        }

        const char* data = std::getenv("TMB_TEST_DATA");
        ASSERT_NE(data, nullptr);
        std::string text = readText(std::string(data) + "/../../Data/UserInterface.xml");
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(missingInDocument(text, sets), Lines{}) << "at " << scale;
    }
    EXPECT_EQ(log.take(), Lines{});
}

// The manifest check names what is missing: a set, a range or an image the
// document asks for.
TEST_F(ShippedImageSetsTest, ManifestCheckNamesWhatIsMissing)
{
    CImageSet scroller;
    scroller.findOrAddRange(CString("HBar")) = CImageRange{0, 4};
    CImage* image = new CImage();
    image->layers.append(new CImageLayer());
    scroller.setImage(0, image);
    std::map<std::string, CImageSet*> sets{{"scroller", &scroller}};
    std::string text = "<node tag=\"ui:picture\" image-set=\"shared::is.scroller\" image-set-range=\"HBar\"/>\n"
                       "<node tag=\"ui:picture\" image-set=\"shared::is.scroller\" image-set-range=\"VBar\"/>\n"
                       "<node tag=\"ui:frame\" image-set=\"shared::is.gone\"/>\n"
                       "<node title=\"[IMG=is.scroller#HBar:Action] [IMG=is.scroller#Thumb:Action]\"/>";
    EXPECT_EQ(missingInDocument(text, sets),
              (Lines{"no image set \"gone\"", "no range \"VBar\" in \"scroller\"",
                     "no range \"Thumb\" in \"scroller\""}));
}
