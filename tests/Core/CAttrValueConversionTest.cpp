/*
 * Pins down how a CAttrValue cell converts between boolean, integer, double and text. A setter
 * fixes the native type, and getters convert on demand, recording successes in the flags. The two
 * table tests send their rows through expectReading, which calls the read helpers and shows a
 * refusal as "-". The remaining tests look at the flags, cached text, wide strings and the decimal
 * parser directly.
 */
#include "Core/CAttrValue.h"
#include "Core/CAttrValueMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace tmb;

namespace {

// What a value reads as through each getter; "-" marks a refused
// conversion (the getter's default, nothing cached).
struct Reading {
    const char* asBool;
    const char* asInt;
    const char* asDouble;
    const char* asText;
};

// A refused conversion hands back whichever default it was given, so asking with both defaults
// gives two different answers. A real value answers the same twice: "12" gives true and true,
// while "1.5" gives false and then true and reads as "-".
std::string readBool(CAttrValue& v)
{
    bool a = v.getBool(false);
    bool b = v.getBool(true);
    return a != b ? "-" : (a ? "true" : "false");
}

// The second default separates a refusal from a cell that really holds -777: such a cell returns
// -777 both times and is printed as a number.
std::string readInt(CAttrValue& v)
{
    int32_t a = v.getInt(-777);
    return a == -777 && v.getInt(-778) == -778 ? "-" : std::to_string(a);
}

std::string readDouble(CAttrValue& v)
{
    double a = v.getDouble(-777.0);
    if (a == -777.0 && v.getDouble(-778.0) == -778.0)
        return "-";
    // Four fixed places make the expected text exact, so 123.456789 is compared as "123.4568".
    return CString::fromDouble(a, 4).toUtf8();
}

// The order matters because the getters cache: later reads run on a cell that already holds
// earlier conversions. For "true" the integer 1 is cached before the double is asked for, and the
// double must still be refused.
void expectReading(CAttrValue& v, const Reading& r, const std::string& label)
{
    EXPECT_EQ(readBool(v), r.asBool) << label;
    EXPECT_EQ(readInt(v), r.asInt) << label;
    EXPECT_EQ(readDouble(v), r.asDouble) << label;
    EXPECT_EQ(v.getString().toUtf8(), r.asText) << label;
}

} // namespace

TEST(CAttrValueConversion, SetStringInfersTheNativeTypeAndConverts)
{
    struct Case {
        const char* text;
        CAttrValueType type;
        Reading reading;
    };
    // Inferred integers lose their spelling: "0x1F" reads back as "31", and "#FF8800" as 255 *
    // 65536 + 136 * 256 = 16746496. Decimal texts stay strings and still read as doubles, with
    // either a point or a comma. Exponents, a plus sign and leading blanks are refused as numbers.
    const Case cases[] = {
        {"12", CAttrValueType::Int, {"true", "12", "12.0000", "12"}},
        {"0x1F", CAttrValueType::Int, {"true", "31", "31.0000", "31"}},
        {"#FF8800", CAttrValueType::Int, {"true", "16746496", "16746496.0000", "16746496"}},
        {"$10", CAttrValueType::Int, {"true", "16", "16.0000", "16"}},
        {"007", CAttrValueType::Int, {"true", "7", "7.0000", "7"}},
        {"-0", CAttrValueType::Int, {"false", "0", "0.0000", "0"}},
        {"0", CAttrValueType::Int, {"false", "0", "0.0000", "0"}},
        {"-5", CAttrValueType::Int, {"true", "-5", "-5.0000", "-5"}},
        {"4294967297", CAttrValueType::Int, {"true", "1", "1.0000", "1"}}, // wraps modulo 2^32
        {"1.5", CAttrValueType::String, {"-", "-", "1.5000", "1.5"}},
        {"1,25", CAttrValueType::String, {"-", "-", "1.2500", "1,25"}},
        {"-", CAttrValueType::String, {"-", "-", "0.0000", "-"}},
        {"1.", CAttrValueType::String, {"-", "-", "1.0000", "1."}},
        {".5", CAttrValueType::String, {"-", "-", "0.5000", ".5"}},
        {"1.2.3", CAttrValueType::String, {"-", "-", "-", "1.2.3"}},
        {"1e3", CAttrValueType::String, {"-", "-", "-", "1e3"}},
        {"+1", CAttrValueType::String, {"-", "-", "-", "+1"}},
        {" 1", CAttrValueType::String, {"-", "-", "-", " 1"}},
        {"0x", CAttrValueType::String, {"-", "-", "-", "0x"}},
        {"#", CAttrValueType::String, {"-", "-", "-", "#"}},
        {"12a", CAttrValueType::String, {"-", "-", "-", "12a"}},
        {"true", CAttrValueType::Bool, {"true", "1", "-", "true"}},
        {"false", CAttrValueType::Bool, {"false", "0", "-", "false"}},
        {"TRUE", CAttrValueType::String, {"-", "-", "-", "TRUE"}},
        {" true", CAttrValueType::String, {"-", "-", "-", " true"}},
        {"", CAttrValueType::Empty, {"false", "0", "0.0000", ""}},
        {"hello", CAttrValueType::String, {"-", "-", "-", "hello"}},
    };
    for (const Case& c : cases) {
        // A fresh cell for each row keeps conversions cached by one case out of the next.
        CAttrValue v;
        v.setString(CString(c.text));
        EXPECT_EQ(v.getType(), c.type) << c.text;
        expectReading(v, c.reading, c.text);
    }
}

TEST(CAttrValueConversion, TextOneAndZeroReadAsBooleans)
{
    // "1" and "0" stored as text (not inferred) follow the text row.
    CAttrValue one;
    one.setText(CString("1"));
    // The default is the opposite of the expected answer, so a refused conversion would fail here
    // instead of passing by luck.
    EXPECT_TRUE(one.getBool(false));
    CAttrValue zero;
    zero.setText(CString("0"));
    EXPECT_FALSE(zero.getBool(true));
}

TEST(CAttrValueConversion, NativeValuesFollowTheTable)
{
    struct Case {
        // The lambdas below capture nothing, which is what lets them convert to this plain
        // function pointer.
        void (*set)(CAttrValue&);
        const char* label;
        Reading reading;
    };
    // Doubles round half away from zero, so 2.5 becomes 3 and -0.5 becomes -1. Out of range they
    // clamp to the integer limit, unlike integer text, which wraps. A tiny negative such as
    // -0.00004 prints without its sign.
    const Case cases[] = {
        {[](CAttrValue& v) { v.setDouble(2.5); }, "2.5", {"-", "3", "2.5000", "2.5000"}},
        {[](CAttrValue& v) { v.setDouble(-2.5); }, "-2.5", {"-", "-3", "-2.5000", "-2.5000"}},
        {[](CAttrValue& v) { v.setDouble(2.49); }, "2.49", {"-", "2", "2.4900", "2.4900"}},
        {[](CAttrValue& v) { v.setDouble(-0.5); }, "-0.5", {"-", "-1", "-0.5000", "-0.5000"}},
        {[](CAttrValue& v) { v.setDouble(0.25); }, "0.25", {"-", "0", "0.2500", "0.2500"}},
        {[](CAttrValue& v) { v.setDouble(123.456789); }, "123.456789", {"-", "123", "123.4568", "123.4568"}},
        {[](CAttrValue& v) { v.setDouble(0.00004); }, "0.00004", {"-", "0", "0.0000", "0.0000"}},
        {[](CAttrValue& v) { v.setDouble(-0.00004); }, "-0.00004", {"-", "0", "0.0000", "0.0000"}},
        {[](CAttrValue& v) { v.setDouble(1e12); }, "1e12 clamps", {"-", "2147483647", "1000000000000.0000",
                                                                    "1000000000000.0000"}},
        {[](CAttrValue& v) { v.setInt(-42); }, "int -42", {"true", "-42", "-42.0000", "-42"}},
        {[](CAttrValue& v) { v.setBool(true); }, "bool", {"true", "1", "-", "true"}},
        {[](CAttrValue& v) { v.setPointer(&v); }, "pointer", {"-", "-", "-", ""}},
        {[](CAttrValue& v) { v.setEmpty(); }, "empty", {"false", "0", "0.0000", ""}},
    };
    for (const Case& c : cases) {
        CAttrValue v;
        c.set(v);
        expectReading(v, c.reading, c.label);
    }
}

TEST(CAttrValueConversion, ConversionsAreCachedAndRefusalsAreNot)
{
    CAttrValue v;
    v.setString(CString("12"));
    // Only the integer is valid at this point; the text "12" is not kept and is rebuilt when
    // getString asks for it.
    EXPECT_EQ(v.flags, CAttrValue::ValidInt);
    v.getDouble(0.0);
    v.getBool(false);
    const CString& t = v.getString();
    EXPECT_EQ(v.flags, CAttrValue::ValidInt | CAttrValue::ValidDouble | CAttrValue::ValidBool |
                           CAttrValue::ValidString);
    EXPECT_EQ(&v.getString(), &t); // the cached string is handed out again

    CAttrValue p;
    p.setPointer(&p);
    // Compares addresses: a pointer cell returns the shared empty string itself, not an empty
    // string of its own.
    EXPECT_EQ(&p.getString(), &emptyString);
    EXPECT_EQ(p.getInt(5), 5);
    // Exact equality shows that the refused text and integer reads above left no valid bit behind.
    EXPECT_EQ(p.flags, CAttrValue::ValidPointer);
    EXPECT_EQ(p.getPointer(nullptr), &p);

    CAttrValue s;
    s.setString(CString("1.5"));
    EXPECT_EQ(s.getInt(9), 9);
    EXPECT_EQ(s.flags & CAttrValue::ValidInt, 0);
}

// Each setter must drop the text cached by the read before it; otherwise getString would still
// return "7" after the cell had become 0.5.
TEST(CAttrValueConversion, ANewValueForgetsTheCachedText)
{
    CAttrValue v;
    v.setInt(7);
    EXPECT_EQ(v.getString().toUtf8(), "7");
    v.setDouble(0.5);
    EXPECT_EQ(v.getString().toUtf8(), "0.5000");
    v.setString(CString("word"));
    EXPECT_EQ(v.getString().toUtf8(), "word");
    v.setString(CString(""));
    EXPECT_EQ(v.getString().toUtf8(), "");
}

TEST(CAttrValueConversion, SetStringKeepsTheQueueBitsAndAcceptsItsOwnText)
{
    CAttrValue v;
    // Set by hand, so that the exact comparisons below show these bits surviving a change of
    // value.
    v.flags |= CAttrValue::Queued | CAttrValue::SetterResolved;
    v.setString(CString("abc"));
    // The cell's own string as the new text.
    v.setString(v.getString());
    // getString returns a reference to the string held in the cell, so the setter must not clear
    // that string before it has finished reading its argument.
    EXPECT_EQ(v.getString().toUtf8(), "abc");
    EXPECT_EQ(v.flags, CAttrValue::KeptFlags | CAttrValue::ValidString);
    v.setString(CString("5"));
    // The native type moved from text to integer, so ValidString has to go while the kept bits
    // stay.
    EXPECT_EQ(v.flags, CAttrValue::KeptFlags | CAttrValue::ValidInt);
}

TEST(CAttrValueConversion, WideTextInfersLikeNarrowText)
{
    CString wide("0x10");
    // Switches the same characters to wide storage, so inference has to work on both character
    // widths.
    wide.makeWide();
    CAttrValue v;
    v.setString(wide);
    EXPECT_EQ(v.getType(), CAttrValueType::Int);
    EXPECT_EQ(v.getInt(0), 16);

    CString word("true");
    word.makeWide();
    v.setString(word);
    EXPECT_EQ(v.getType(), CAttrValueType::Bool);

    CString dec("2,5");
    dec.makeWide();
    v.setString(dec);
    EXPECT_EQ(v.getType(), CAttrValueType::String);
    // 2.5 has an exact binary form, so no tolerance is needed.
    EXPECT_EQ(v.getDouble(0.0), 2.5);
}

TEST(CAttrValueConversion, LongDecimalTextsStayFinite)
{
    double out = 0;
    ASSERT_TRUE(CAttrValue::parseDecimalText(CString("0.12345678901234567890123456789"), out));
    EXPECT_NEAR(out, 0.123456789012345678, 1e-15);
    // Twenty-four digits are more than a 64-bit integer can hold, so accumulating them in one
    // would overflow.
    ASSERT_TRUE(CAttrValue::parseDecimalText(CString("123456789012345678901234"), out));
    // Doubles near 1.2e23 lie about 1.7e7 apart, so 1e9 allows some sixty steps of accumulated
    // rounding.
    EXPECT_NEAR(out, 1.23456789012345678e23, 1e9);
    // A minus counts only once and only in front, although the lone "-" in the table above reads
    // as 0.
    EXPECT_FALSE(CAttrValue::parseDecimalText(CString("1-"), out));
    EXPECT_FALSE(CAttrValue::parseDecimalText(CString("--1"), out));
}
