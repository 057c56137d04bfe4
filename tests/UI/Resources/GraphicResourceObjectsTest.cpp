/*
 * Checks the resource objects that hold image sets, palettes, brush sets and fonts loaded from
 * named blobs in memory. The tests serialise small sets, or write the record by hand, register the
 * bytes under a name, and build objects in groups under the shared root whose "file" attribute
 * gives that name. Image set, palette and brush set objects load as soon as the attribute is set,
 * so the blob has to be registered first. A font object gets its files from style children and
 * loads them in initChilds.
 */
#include "Core/ObjectTestSupport.h"
#include "Other/GraphicsTestSupport.h"

#include "UI/Resources/CBrushSetObject.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "UI/Resources/CPaletteObject.h"

using namespace tmb;
using namespace tmb::objtest;
using namespace tmbtest;

namespace {

// An image set with images 0 and 5, the default range 5..5, "Arrow" 5..6,
// "Far" 40..41 and "Negative" -3..0.
Bytes smallImageSet(bool withImage0 = true)
{
    CImageSet set;
    for (int32_t n : {0, 5}) {
        if (n == 0 && !withImage0)
            continue;
        CImage* image = new CImage();
        image->layers.append(new CImageLayer());
        image->layers[0]->colorSlot = n;
        set.setImage(n, image);
    }
    set.findOrAddRange(CString("")) = CImageRange{5, 5};
    set.findOrAddRange(CString("Arrow")) = CImageRange{5, 6};
    set.findOrAddRange(CString("Far")) = CImageRange{40, 41};
    // The range starts below zero but ends on an existing image, so a lookup that starts from the
    // range's first number finds nothing here.
    set.findOrAddRange(CString("Negative")) = CImageRange{-3, 0};
    return writeBytes(set);
}

// The ascent serves as a fingerprint: the font test tells by it which file ended up in which style
// slot.
Bytes smallFont(int32_t ascent)
{
    CFont font;
    font.ascent = ascent;
    return writeBytes(font);
}

class GraphicResourceObjectsTest : public ObjectTreeTest {
protected:
    // The module's factory table lets the tree create objects by type names such as "imageset",
    // "palette", "brushset" and "font".
    GraphicResourceObjectsTest() : ObjectTreeTest(moduleFactoryTable()) {}

    void registerBlob(const char* name, const Bytes& bytes)
    {
        registerBytes(name, bytes.data(), (int32_t)bytes.size());
    }
    // A resource object under a group of the shared root, its "file" set.
    template <class T>
    T* makeObject(const char* group, const char* type, const char* name, const char* file, Lines* error = nullptr)
    {
        // The group is created on first use and shared afterwards, so objects "a" and "b" of group
        // "is" become siblings with the paths is.a and is.b.
        CObject* parent = shared->findChild(CString(group));
        if (!parent)
            parent = add(shared, "core:object", group);
        T* object = dynamic_cast<T*>(add(parent, type, name));
        EXPECT_NE(object, nullptr);
        Lines lines = take(object->setAttr(CString("file"), CString(file), true));
        // A caller that expects a failed load passes error and checks the lines itself; without
        // it, a single error line fails the test.
        if (error)
            *error = lines;
        else
            EXPECT_EQ(lines, Lines{});
        return object;
    }
};

} // namespace

TEST_F(GraphicResourceObjectsTest, LoadKeepAndReplaceTheirSets)
{
    registerBlob("../../../Gfx/Imagesets/test.is", smallImageSet());
    auto* object = makeObject<CImageSetObject>("is", "imageset", "test", "");
    EXPECT_EQ(object->getDataSet(), nullptr); // an empty name loads nothing
    ASSERT_EQ(take(object->setAttr(CString("file"), CString("../../../Gfx/Imagesets/test.is"), true)), Lines{});
    CImageSet* loaded = object->getDataSet();
    ASSERT_NE(loaded, nullptr);
    // The count reaches to the highest image number, not the number of images stored: images 0 and
    // 5 give 6.
    EXPECT_EQ(loaded->getImageCount(), 6);

    // A name that is not embedded fails with the reader's error and the lines
    // of the object; the held set stays. No file of that name is read, even
    // when one exists in the current folder.
    TempFolder folder;
    folder.makeFile("missing.is", std::string(8, '\0'));
    // Declared after the folder, so it is destroyed first and the folder object outlives the scope
    // that refers to its path.
    CurrentFolderScope current(folder.path);
    Lines lines = take(object->setAttr(CString("file"), CString("missing.is"), true));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Resource 'missing.is' is not embedded in the module.");
    EXPECT_EQ(lines[lines.size() - 4], "/libtmb/Sources/UI/Resources/CImageSetObject( 61 ) // is.test");
    EXPECT_EQ(lines[lines.size() - 3], "/libtmb/Sources/UI/Controls/../Resources/CImageSetObject( 24 )");
    // The same pointer as before shows that a failed load neither clears nor replaces the set
    // already held.
    EXPECT_EQ(object->getDataSet(), loaded);

    // A read-only object ignores later names.
    object->isReadOnly = true;
    CAttrValue name;
    name.setString(CString("../../../Gfx/Imagesets/test.is"));
    // The name is a registered one that would load without error, so only the unchanged pointer
    // below can show that it was ignored.
    EXPECT_EQ(take(object->attrFile(name)), Lines{});
    EXPECT_EQ(object->getDataSet(), loaded);
}

TEST_F(GraphicResourceObjectsTest, PalettesAndBrushSetsLoadByName)
{
    CPalette palette;
    CColor color;
    setRampTo(color, 69, 69, 69);
    palette.setColor(CString("Default"), color);
    registerBlob("../../../Gfx/Palettes/Default.pal", writeBytes(palette));
    auto* pal = makeObject<CPaletteObject>("pal", "palette", "Default", "../../../Gfx/Palettes/Default.pal");
    ASSERT_NE(pal->getDataSet(), nullptr);
    EXPECT_EQ(pal->getDataSet()->findColor(CString("Default"))->red(255), 69);

    RecordBuilder brushes;
    // With four-byte integers and eight-byte doubles the fields before the block take 44 bytes;
    // the block adds a four-byte length and its single byte, 49 in total.
    brushes.i32(1).i32(1).f64(2.5).i32(0).i32(1).f64(1.0).i32(1).f64(0.5).block(Bytes{200});
    registerBlob("../../../Gfx/Brushes/brushes.bs", brushes.bytes);
    auto* bs = makeObject<CBrushSetObject>("bs", "brushset", "brushes", "../../../Gfx/Brushes/brushes.bs");
    ASSERT_NE(bs->getDataSet(), nullptr);
    EXPECT_EQ(bs->getDataSet()->getBrushCount(), 1);

    // A damaged set fails the load with every level's lines.
    Bytes damaged = brushes.bytes;
    // Dropping the last byte leaves 48, so the reader fails on the block's content: position 48,
    // one byte wanted, size 48.
    damaged.pop_back();
    registerBlob("bad.bs", damaged);
    Lines lines;
    auto* bad = makeObject<CBrushSetObject>("bs", "brushset", "bad", "bad.bs", &lines);
    EXPECT_EQ(bad->getDataSet(), nullptr);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Premature end of memory resource while consuming (pos 48, count 1, size 48).");
    EXPECT_EQ(lines[lines.size() - 6], "/libtmb/Sources/Other/CBrushSet( 55 )");
    EXPECT_EQ(lines[lines.size() - 4], "/libtmb/Sources/UI/Resources/CBrushSetObject( 54 ) // bs.bad");
}

TEST_F(GraphicResourceObjectsTest, FontObjectsFillTheirStyleSlots)
{
    registerBlob("regular.fnt", smallFont(14));
    registerBlob("bold.fnt", smallFont(15));
    registerBlob("small.fnt", smallFont(10));
    // Builds a font object with one plain child per tuple of style name, style flag and file.
    // Nothing is loaded yet, which is why even the children naming missing.fnt must set their file
    // without an error.
    auto build = [&](const char* name, std::vector<std::tuple<const char*, const char*, const char*>> styles) {
        CObject* group = shared->findChild(CString("font"));
        if (!group)
            group = add(shared, "core:object", "font");
        auto* font = dynamic_cast<CFontObject*>(add(group, "font", name));
        for (auto& [style, flag, file] : styles) {
            CObject* child = add(font, "core:object", style);
            // A null flag leaves is-font-style unset, a different case from setting it to "false".
            if (flag) {
                EXPECT_EQ(take(child->setAttr(CString("is-font-style"), CString(flag), true)), Lines{});
            }
            EXPECT_EQ(take(child->setAttr(CString("file"), CString(file), true)), Lines{});
        }
        return font;
    };

    // Only "true" and "1" mark a child as a style. The children with "yes", "false" or no flag
    // name a file that is not registered, so the empty error list from initChilds proves they were
    // skipped.
    CFontObject* base = build("base", {{"regular", "true", "regular.fnt"},
                                       {"bold", "1", "bold.fnt"},
                                       {"superscript", "true", "small.fnt"},
                                       {"italic", "yes", "missing.fnt"},
                                       {"bold-italic", nullptr, "missing.fnt"},
                                       {"regular", "false", "missing.fnt"}});
    ASSERT_EQ(take(base->initChilds()), Lines{});
    EXPECT_EQ(base->getStyle(FontStyleRegular)->ascent, 14);
    EXPECT_EQ(base->getStyle(FontStyleBold)->ascent, 15);
    EXPECT_EQ(base->getStyle(FontStyleItalic), nullptr);
    // Bold and italic together use the bold-italic slot; when that is empty the result is regular
    // with ascent 14, not bold with 15.
    EXPECT_EQ(base->getFont(true, true, false)->ascent, 14); // empty slot: regular
    EXPECT_EQ(base->getFont(true, false, true)->ascent, 10); // superscript wins

    // Style names are case-sensitive: "Bold" is rejected although "bold" was accepted above.
    CFontObject* wrong = build("wrong", {{"regular", "true", "regular.fnt"}, {"Bold", "true", "bold.fnt"}});
    Lines lines = take(wrong->initChilds());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Unknown font style 'Bold'.");
    EXPECT_EQ(lines[1], "/libtmb/Sources/UI/Resources/CFontObject( 66 ) // font.wrong");

    CFontObject* empty = build("empty", {{"regular", "true", ""}});
    lines = take(empty->initChilds());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Resource '' is not embedded in the module.");
    EXPECT_EQ(lines.back(), "/libtmb/Sources/UI/Resources/CFontObject( 75 ) // font.empty");
}

TEST_F(GraphicResourceObjectsTest, FindImageByRange)
{
    registerBlob("a.is", smallImageSet());
    // Set b lacks image 0, the image that lookups fall back to, so its failed lookups end in null.
    registerBlob("b.is", smallImageSet(false));
    auto* a = makeObject<CImageSetObject>("is", "imageset", "a", "a.is");
    makeObject<CImageSetObject>("is", "imageset", "b", "b.is");
    CImage* image0 = a->getDataSet()->getImage(0);
    CImage* image5 = a->getDataSet()->getImage(5);

    struct Case {
        const char* path;
        const char* range;
        bool fallback;
        int expected; // image number in set a, -1 none, -2 for set b's none
        const char* logged;
    };
    // A range yields the image at its first number: Arrow 5..6 gives image 5, while Far 40..41 and
    // Negative -3..0 give none unless the fallback flag asks for image 0. An unknown range name is
    // logged and gives image 0 even without the flag. A path to no object, or to the plain group
    // "is", gives null and logs nothing.
    const Case cases[] = {
        {"is.a", "Arrow", false, 5, nullptr},
        {"is.a", "", false, 5, nullptr},
        {"is.a", "Nope", false, 0, "Range not found <Nope>"},
        {"is.a", "Far", false, -1, nullptr},
        {"is.a", "Far", true, 0, nullptr},
        {"is.a", "Negative", false, -1, nullptr},
        {"is.a", "Negative", true, 0, nullptr},
        {"is.b", "Nope", false, -1, "Range not found <Nope>"},
        {"is.b", "Far", true, -1, nullptr},
        {"is.none", "", true, -1, nullptr},
        {"is", "", true, -1, nullptr},
    };
    for (const Case& c : cases) {
        // Empties the log first, so that the take after the lookup returns this case's lines only.
        log.take();
        CImage* found = CImageSetObject::findImage(CString(c.path), CString(c.range), c.fallback);
        CImage* expected = c.expected == 5 ? image5 : (c.expected == 0 ? image0 : nullptr);
        EXPECT_EQ(found, expected) << c.path << " " << c.range << " " << c.fallback;
        EXPECT_EQ(log.take(), c.logged ? Lines{c.logged} : Lines{}) << c.path << " " << c.range;
    }
}
