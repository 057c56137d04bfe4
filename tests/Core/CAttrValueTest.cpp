/*
 * Checks how attribute cells store, convert, copy and assign their values, and how maps of such
 * cells carry those rules over to a whole set. A cell has a type, one slot for each kind of value
 * and flag bits that say which slots hold something valid; further bits, with the next link and
 * the setter, describe its place in a queue. The rule under test is that this queue state belongs
 * to the cell and not to its value, so new values leave it in place and copies never pick it up. A
 * text is a separate object that a cell holds by pointer, so the tests also compare pointers to
 * catch two cells sharing one.
 */
#include "Core/CAttrValue.h"
#include "Core/CAttrValueMap.h"

#include "MapTestSupport.h"

#include <gtest/gtest.h>

using namespace tmb;

namespace {

// Serves only as a recognisable address for the setter field: the tests compare the pointer and
// make no call through it.
CError* dummySetter(CObject*, CAttrValue&)
{
    return nullptr;
}

// Puts a cell into the state the setter machinery leaves it in.
void markQueuedWithSetter(CAttrValue& v, CAttrValue* link)
{
    // Or-ing the bits in leaves the valid bits alone, so the helper can be used on a cell that
    // already holds a value.
    v.flags |= CAttrValue::Queued | CAttrValue::SetterResolved;
    v.next = link;
    v.setter = &dummySetter;
}

// Caches a text conversion as a conversion would.
void cacheText(CAttrValue& v, const char* text)
{
    // The slot must be empty because the next line overwrites the pointer without releasing an
    // older text. A failed ASSERT leaves just this helper, not the calling test.
    ASSERT_EQ(v.stringValue, nullptr);
    v.stringValue = newPooled<CString>(text);
    // The type stays as it was: an Int cell now has both ValidInt and ValidString, with the
    // integer still the real value.
    v.flags |= CAttrValue::ValidString;
}

} // namespace

TEST(CAttrValue, NewValueIsEmpty)
{
    CAttrValue v;
    EXPECT_EQ(v.getType(), CAttrValueType::Empty);
    EXPECT_EQ(v.flags, 0);
    EXPECT_EQ(v.stringValue, nullptr);
    EXPECT_EQ(v.next, nullptr);
    EXPECT_EQ(v.setter, nullptr);
    EXPECT_EQ(v.peekString(), nullptr);
}

TEST(CAttrValue, SettingKeepsOnlyQueueBitsAndReleasesText)
{
    // Declared before v so that it is destroyed after it; v.next points here until the end of the
    // test.
    CAttrValue other;
    CAttrValue v;
    markQueuedWithSetter(v, &other);
    v.setText(CString("hello"));
    EXPECT_EQ(v.getType(), CAttrValueType::String);
    // The comparison is exact, so it proves both that the queue bits survive and that no other
    // valid bit is set.
    EXPECT_EQ(v.flags, CAttrValue::KeptFlags | CAttrValue::ValidString);
    ASSERT_NE(v.peekString(), nullptr);
    EXPECT_EQ(v.peekString()->toUtf8(), "hello");

    struct Case {
        void (*set)(CAttrValue&);
        CAttrValueType type;
        int32_t flag;
    };
    // Static because the lambdas below must convert to plain function pointers and so can't
    // capture; a static can be named without a capture.
    static int dummy;
    const Case cases[] = {
        {[](CAttrValue& x) { x.setInt(-7); }, CAttrValueType::Int, CAttrValue::ValidInt},
        {[](CAttrValue& x) { x.setDouble(2.5); }, CAttrValueType::Double, CAttrValue::ValidDouble},
        {[](CAttrValue& x) { x.setBool(true); }, CAttrValueType::Bool, CAttrValue::ValidBool},
        {[](CAttrValue& x) { x.setPointer(&dummy); }, CAttrValueType::Pointer, CAttrValue::ValidPointer},
        {[](CAttrValue& x) { x.setEmpty(); }, CAttrValueType::Empty, 0},
    };
    for (const Case& c : cases) {
        // Each round starts from a text, so every setter has one to release and the null check
        // below means something.
        v.setText(CString("text"));
        v.flags |= CAttrValue::ValidInt; // a stale conversion
        c.set(v);
        EXPECT_EQ(v.getType(), c.type);
        // The stale ValidInt must be gone in all rows but the Int one, where the setter sets that
        // bit itself.
        EXPECT_EQ(v.flags, CAttrValue::KeptFlags | c.flag);
        EXPECT_EQ(v.stringValue, nullptr);
        EXPECT_EQ(v.next, &other);
        EXPECT_EQ(v.setter, &dummySetter);
    }
    int32_t i = 0;
    // The last row of the table was setEmpty, so there is no integer to peek at here.
    EXPECT_FALSE(v.peekInt(i));
    v.setInt(-7);
    EXPECT_TRUE(v.peekInt(i));
    EXPECT_EQ(i, -7);
    void* p = nullptr;
    v.setPointer(&dummy);
    EXPECT_TRUE(v.peekPointer(p));
    EXPECT_EQ(p, &dummy);
}

TEST(CAttrValue, SetTextFromItsOwnText)
{
    CAttrValue v;
    CString wide("wide text");
    wide.makeWide();
    v.setText(wide);
    // The argument is the very object the cell is about to replace, so the setter must not release
    // the old text before it has taken over the content. The width has to survive too.
    v.setText(*v.stringValue);
    ASSERT_NE(v.stringValue, nullptr);
    EXPECT_TRUE(v.stringValue->isWide());
    EXPECT_EQ(v.stringValue->toUtf8(), "wide text");
}

TEST(CAttrValue, MapCopyRule)
{
    CAttrValue link;
    // An integer with a cached text: the copy has the integer and no text.
    CAttrValue number;
    number.setInt(12);
    cacheText(number, "12");
    // The double is filled in by hand as a second cached conversion. Unlike the cached text, it is
    // expected in the copy.
    number.doubleValue = 12.0;
    number.flags |= CAttrValue::ValidDouble;
    markQueuedWithSetter(number, &link);
    CAttrValue n2(number);
    EXPECT_EQ(n2.getType(), CAttrValueType::Int);
    EXPECT_EQ(n2.intValue, 12);
    EXPECT_EQ(n2.doubleValue, 12.0);
    EXPECT_EQ(n2.flags, CAttrValue::ValidInt | CAttrValue::ValidDouble);
    EXPECT_EQ(n2.stringValue, nullptr);
    EXPECT_EQ(n2.next, nullptr);
    EXPECT_EQ(n2.setter, nullptr);

    // A string value: its own text object with the same width.
    CAttrValue text;
    CString wide("abc");
    wide.makeWide();
    text.setText(wide);
    markQueuedWithSetter(text, &link);
    CAttrValue t2(text);
    EXPECT_EQ(t2.getType(), CAttrValueType::String);
    EXPECT_EQ(t2.flags, CAttrValue::ValidString);
    ASSERT_NE(t2.stringValue, nullptr);
    EXPECT_NE(t2.stringValue, text.stringValue);
    EXPECT_TRUE(t2.stringValue->isWide());
    EXPECT_EQ(*t2.stringValue, wide);

    // Slots whose bits are clear are not taken.
    CAttrValue b;
    b.setBool(true);
    b.intValue = 99; // stale, ValidInt clear
    CAttrValue b2(b);
    EXPECT_TRUE(b2.boolValue);
    // The stale 99 had no valid bit, so the copy keeps the initial 0 in that slot.
    EXPECT_EQ(b2.intValue, 0);
}

TEST(CAttrValue, CellAssignmentKeepsOwnQueueState)
{
    CAttrValue link;
    CAttrValue dest;
    dest.setText(CString("old"));
    markQueuedWithSetter(dest, &link);

    CAttrValue source;
    source.setInt(5);
    cacheText(source, "5");
    // Gives the source a queue bit of its own. The destination's flags must come from its earlier
    // state and not from here.
    source.flags |= CAttrValue::Queued;
    dest = source;
    EXPECT_EQ(dest.getType(), CAttrValueType::Int);
    EXPECT_EQ(dest.intValue, 5);
    EXPECT_EQ(dest.flags, CAttrValue::KeptFlags | CAttrValue::ValidInt);
    EXPECT_EQ(dest.stringValue, nullptr);
    EXPECT_EQ(dest.next, &link);
    EXPECT_EQ(dest.setter, &dummySetter);

    CAttrValue plain;
    plain.setText(CString("new"));
    plain = dest; // not queued itself: takes none of dest's queue bits
    EXPECT_EQ(plain.flags, CAttrValue::ValidInt);
    dest.setText(CString("again"));
    // Self-assignment must not release the text before reading it.
    dest = dest;
    EXPECT_EQ(dest.stringValue->toUtf8(), "again");
}

TEST(CAttrValueMap, AssignCopiesCellsByTheCopyRule)
{
    CAttrValue link;
    CEventParams params;
    params.at(CString("listener-id")).setInt(42);
    cacheText(params.at(CString("listener-id")), "42");
    params.at(CString("sender")).setText(CString("ui.main"));
    markQueuedWithSetter(params.at(CString("sender")), &link);
    params.at(CString("flag")).setBool(false);

    CAttrValueMap copy;
    // A key that params lacks: assign has to replace the old content, not merge into it.
    copy.at(CString("stale")).setInt(1);
    copy.assign(params);
    EXPECT_TRUE(maptest::isRedBlack(copy));
    // The copy must have the same tree shape as the source, not merely the same keys in some valid
    // balance.
    EXPECT_EQ(maptest::shapeOf(copy), maptest::shapeOf(params));
    EXPECT_EQ(copy.findValue(CString("stale")), nullptr);
    CAttrValue* id = copy.findValue(CString("listener-id"));
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->intValue, 42);
    EXPECT_EQ(id->stringValue, nullptr);
    CAttrValue* sender = copy.findValue(CString("sender"));
    ASSERT_NE(sender, nullptr);
    EXPECT_EQ(sender->flags, CAttrValue::ValidString);
    EXPECT_EQ(sender->next, nullptr);
    EXPECT_NE(sender->stringValue, params.findValue(CString("sender"))->stringValue);
    EXPECT_EQ(sender->stringValue->toUtf8(), "ui.main");

    // Copies are independent.
    sender->setText(CString("other"));
    EXPECT_EQ(params.findValue(CString("sender"))->stringValue->toUtf8(), "ui.main");
}

TEST(CAttrValueMap, NestedAttributeSetsCopyDeep)
{
    CNameMap<CAttrValueMap> states;
    // The map's value is itself a map, so copying the outer nodes must also copy the inner cells
    // and their texts. Changing the copy to blue below shows whether anything is still shared.
    states.findOrInsert(CString("on"))->value.at(CString("color")).setText(CString("red"));
    CNameMap<CAttrValueMap> copy;
    copy.assign(states);
    CAttrValue* color = copy.find(CString("on"))->value.findValue(CString("color"));
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->stringValue->toUtf8(), "red");
    color->setText(CString("blue"));
    EXPECT_EQ(states.find(CString("on"))->value.findValue(CString("color"))->stringValue->toUtf8(), "red");
}
