/*
 * Checks lists whose items are built on request and whose item numbers are cached by list id and
 * index. Building a list's texts is also what records its numbers, so a lookup of a list without
 * an entry triggers a build, while later lookups read the cache. Two concrete lists follow: one
 * that adapts a value list by splitting each text into a label and a number, and one that turns
 * version objects below the shared root into formatted lines. The adapter can also be made as a
 * child of a control that names a plain value list.
 */
#include "UI/CDynList.h"
#include "UI/CDynListValueList.h"
#include "UI/CDynListWhatsNew.h"

#include "ViewTestSupport.h"

#include "UI/CValueList.h"

#include <gtest/gtest.h>

using namespace tmb;
using namespace tmbtest;

namespace {

// A list of three items whose texts are built on request, counting the
// builds; item 1 and item 2 carry the same number.
class CountingList : public CDynListObject {
public:
    int builds = 0;
    void getItemTexts(int32_t listId, CStringArray& texts) override
    {
        // Counted before the id is checked, so requests for a list that gets no items show up as
        // well.
        ++builds;
        if (listId != 0)
            return;
        for (const char* t : {"a", "b", "c"})
            texts.append(CString(t));
        // The arguments are list id, item index and number. Setting them during the build is what
        // creates the cache entry for list 0; other ids return early and stay without one.
        setItemValue(0, 0, 10);
        setItemValue(0, 1, 7);
        setItemValue(0, 2, 7);
    }
};

TEST(DynList, DefaultsLookupsAndTheCache)
{
    CountingList list;
    EXPECT_EQ(list.getSubListId(-1, 5), 0);
    EXPECT_EQ(list.getSubListId(0, 5), -1);
    EXPECT_EQ(list.getSelectedIndex(0), -1);

    // A list nobody built that sets nothing: validated on every lookup.
    EXPECT_FALSE(list.lookupItem(4, 0));
    EXPECT_FALSE(list.lookupItem(4, 0));
    EXPECT_EQ(list.getItemValue(4, 0), -1);
    // List 4 never gets an entry, so the two lookups and the value query each ask for a build of
    // their own.
    EXPECT_EQ(list.builds, 3);
    // After a build the entry exists and lookups read it.
    CStringArray texts;
    list.collectItems(0, texts, 1);
    EXPECT_EQ(texts.getCount(), 3);
    EXPECT_EQ(list.requestFlag, 1);
    int before = list.builds;
    EXPECT_EQ(list.getItemValue(0, 0), 10);
    // Items 1 and 2 both carry 7; the search returns the lower index.
    EXPECT_EQ(list.findItemByValue(0, 7), 1);
    EXPECT_EQ(list.findItemByValue(0, 99), -1);
    EXPECT_EQ(list.getItemValue(0, 9), -1); // out of range: the defaults
    EXPECT_EQ(list.builds, before);
    EXPECT_EQ(list.getItemTextAt(0, 2, 0).toUtf8(), "c");
    EXPECT_EQ(list.getItemTextAt(0, 3, 0).toUtf8(), "");
    EXPECT_EQ(list.getItemTextAt(0, -1, 0).toUtf8(), "");
}

class DynListObjectTest : public ViewTreeTest {};

// Each text is cut at its last separator, and what follows is read as the item's number. An item
// without a readable number gets its own index instead.
TEST_F(DynListObjectTest, ValueListItemsTakeTheirNumbersAfterTheLastSeparator)
{
    struct Case {
        const char* separator;
        std::vector<const char*> values;
        std::vector<std::string> texts;
        std::vector<int32_t> numbers;
    };
    // In the second row \"a;b;3\" gives the label \"a;b\" and 3, \"x;\" has nothing after the
    // separator and takes index 1, and \";5\" keeps an empty label. In the third, $ff is read as
    // hexadecimal 255, while \"#\" and \"12a\" are cut off the label but yield the indexes 2 and
    // 3. With an empty separator nothing is split.
    const Case cases[] = {
        {";", {"Low;1", "High;0x10", "Mid"}, {"Low", "High", "Mid"}, {1, 16, 2}},
        {";", {"a;b;3", "x;", ";5"}, {"a;b", "x", ""}, {3, 1, 5}},
        {";", {"n;-5", "h;$ff", "bad;#", "bad;12a"}, {"n", "h", "bad", "bad"}, {-5, 255, 2, 3}},
        {"", {"Low;1", "b"}, {"Low;1", "b"}, {0, 1}},
    };
    int index = 0;
    // The index goes into the object names, so each case has its own value list and an adapter
    // whose path points to it.
    for (const Case& c : cases) {
        Node values{"ui:value-list-manual", "values" + std::to_string(index), {{"separator-char", c.separator}, {"max-capacity", "100"}}, {}};
        for (const char* v : c.values)
            values.kids.push_back(Node{"ui:textview-p", "p", {{"content", v}}, {}});
        Node adapter{"ui:dynlist-value-list", "adapter" + std::to_string(index),
                     {{"value-list", "ui.values" + std::to_string(index)}}, {}};
        load({}, {values, adapter});
        auto* list = dynamic_cast<CDynListValueList*>(object("ui.adapter" + std::to_string(index)));
        ASSERT_NE(list, nullptr);
        CStringArray texts;
        // The numbers are read only after this call, which builds the texts and fills the cache
        // together.
        list->collectItems(0, texts, 0);
        std::vector<std::string> got;
        std::vector<int32_t> numbers;
        for (int32_t i = 0; i < texts.getCount(); ++i) {
            got.push_back(texts.get(i).toUtf8());
            numbers.push_back(list->getItemValue(0, i));
        }
        EXPECT_EQ(got, c.texts) << index;
        EXPECT_EQ(numbers, c.numbers) << index;
        // A rebuild of the value list empties the cache.
        ASSERT_TRUE(take(dynamic_cast<CValueList*>(object("ui.values" + std::to_string(index)))->sendValuesChanged())
                        .empty());
        // Numbers parsed from the old texts must not survive a change of the value list, or a
        // lookup would pair new labels with old numbers.
        EXPECT_TRUE(list->itemCache.isEmpty());
        CObject::release(object("ui"));
        ++index;
    }
}

// An attribute may name a dynamic list directly or a plain value list. For the latter a child
// adapter is created from the template named by the tag attribute, and the target is pointed at
// that child instead of at the attribute's own path.
TEST_F(DynListObjectTest, ControlsTakeAValueListThroughAnAdapterChild)
{
    Node adapterTemplate{"ui:dynlist-value-list", "ui:dynlist-value-list", {{"value-list", ""}}, {}};
    adapterTemplate.isTemplate = true;
    Node values{"ui:value-list-manual", "values", {}, {Node{"ui:textview-p", "p", {{"content", "One"}}, {}}}};
    Node direct{"ui:dynlist-whats-new", "history", {}, {}};
    load({}, {adapterTemplate, values, direct,
              Node{"test:target", "by-values", {{"item-list", "ui.values"}, {"dynlist-value-list-tag", "ui:dynlist-value-list"}}, {}},
              Node{"test:target", "by-list", {{"item-list", "ui.history"}}, {}}});
    CObject* byValues = object("ui.by-values");
    CTarget<CDynListObject*> target;
    EXPECT_TRUE(take(CDynListValueList::findListByAttr(byValues, target, CString("item-list"), CString("ping0"),
                                                       false)).empty());
    CObject* child = byValues->findChild(CString("dynlist-value-list"));
    ASSERT_NE(child, nullptr);
    // The child receives the path that the control's attribute held, which links it to the values.
    EXPECT_EQ(child->getAttrString(CString("value-list")).toUtf8(), "ui.values");
    EXPECT_EQ(target.resolve(), child);
    EXPECT_EQ(target.path.toUtf8(), "ui.by-values.dynlist-value-list");

    CObject* byList = object("ui.by-list");
    CTarget<CDynListObject*> direct2;
    EXPECT_TRUE(take(CDynListValueList::findListByAttr(byList, direct2, CString("item-list"), CString(""), true))
                    .empty());
    // A dynamic list needs no adapter, so the control gets no child and the target stays bound to
    // the attribute itself.
    EXPECT_EQ(byList->getChildCount(), 0);
    EXPECT_EQ(direct2.attrName.toUtf8(), "item-list");
    EXPECT_EQ(direct2.resolve(), object("ui.history"));
    // Required and naming nothing: refused.
    CTarget<CDynListObject*> missing;
    Lines err = take(CDynListValueList::findListByAttr(byList, missing, CString("no-such-attr"), CString(""), true));
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err[0], "Name attribute 'no-such-attr' refers to invalid dynamic/value list '' (in 'ui.by-list').");
}

TEST_F(DynListObjectTest, TheVersionHistoryListsTheSharedRootsVersions)
{
    // Builds one version object: each inner list becomes a paragraph and each note a content
    // child. A null note makes a content child without a value attribute.
    auto version = [](const char* name, const char* v, const char* date, std::vector<std::vector<const char*>> paras) {
        Node n{"core:object", name, {{"version", v}, {"date", date}}, {}};
        for (auto& notes : paras) {
            Node p{"core:object", "p", {}, {}};
            for (const char* note : notes)
                p.kids.push_back(note ? Node{"core:object", "content", {{"value", note}}, {}}
                                      : Node{"core:object", "content", {}, {}});
            n.kids.push_back(p);
        }
        return n;
    };
    // The first and third names begin with \"whatsnew\" and are listed. \"other\" does not, and
    // \"WhatsNew\" is passed over because the comparison respects case.
    std::vector<Node> children = {version("whatsnew", "2.0", "01-jan-2026", {{"New A", "New B"}, {}}),
                                  version("other", "9", "x", {{"hidden"}}),
                                  version("whatsnew-old", "1.0", "", {{nullptr}}),
                                  version("WhatsNew", "0.1", "y", {{"case differs"}})};
    // Each document adds its root node as the next child of the shared root.
    for (const Node& n : children) {
        CObjectDocumentWriter w;
        writeNode(w, CObjectDocumentWriter::kRoot, n);
        // The counter gives each registered document a name of its own across the loop.
        static int counter = 0;
        std::string name = "whatsnew-fixture-" + std::to_string(++counter);
        registerDocument(name.c_str(), w);
        ASSERT_TRUE(take(shared->loadFromResource(CString(name.c_str()), true)).empty());
    }
    ASSERT_EQ(shared->getChildCount(), 4);
    load({}, {Node{"ui:dynlist-whats-new", "history", {}, {}}});
    auto* list = dynamic_cast<CDynListWhatsNew*>(object("ui.history"));
    ASSERT_NE(list, nullptr);
    // The id makes no difference to this list: all three give the same lines. An empty paragraph
    // adds no note line, an empty date leaves the blank after the comma, and a note without a
    // value still gets its marker.
    for (int32_t id : {0, 5, -1}) {
        CStringArray texts;
        list->collectItems(id, texts, 0);
        std::vector<std::string> got;
        for (int32_t i = 0; i < texts.getCount(); ++i)
            got.push_back(texts.get(i).toUtf8());
        EXPECT_EQ(got, (std::vector<std::string>{"[B]Version 2.0, 01-jan-2026[/B]",
                                                 "[IMG=is.button#DynListCircle:ListItemMarker] New A",
                                                 "[IMG=is.button#DynListCircle:ListItemMarker] New B",
                                                 "[IMG=is.button#HR:Action]", "[B]Version 1.0, [/B]",
                                                 "[IMG=is.button#DynListCircle:ListItemMarker] "}))
            << id;
        // This list sets no item numbers, so even after a build a lookup fails and the value is
        // the default -1.
        EXPECT_FALSE(list->lookupItem(id, 0));
        EXPECT_EQ(list->getItemValue(id, 0), -1);
    }
}

} // namespace
