/*
 * Holds one attribute value as a native type plus converted forms that are made on demand and kept
 * until the value is set again. The setters go through beginSet, which drops the old string and
 * the earlier valid-form flags. The bool, integer, double and text getters return a form whose
 * flag is set. Otherwise they run the handler that the conversion table gives for the native type,
 * then store the result and its flag in the cell. These getters therefore write to the cell, and
 * threads sharing one must exclude each other even for reads.
 */
#include "Core/CAttrValue.h"

#include "Core/Memory.h"

#include <cmath>
#include <cstdint>

namespace tmb {

namespace {

// The text of a string value for a copy: the source's text, or the empty
// text should a string value ever lack its string.
CString* copyText(const CAttrValue& source)
{
    return newPooled<CString>(source.stringValue ? *source.stringValue : emptyString);
}

// The flags a copy takes from its source, before its own kept bits: every
// valid form, with ValidString only for a string value.
int32_t copiedFlags(const CAttrValue& source)
{
    // An integer cell that is queued and has cached text carries 0x04 + 0x08 + 0x20 = 0x2c.
    // Masking out the kept bits leaves 0x0c, and clearing ValidString leaves 0x04, so the copy
    // never claims a text it did not receive.
    int32_t f = source.flags & ~CAttrValue::KeptFlags;
    if (source.type == CAttrValueType::String)
        f |= CAttrValue::ValidString;
    else
        f &= ~CAttrValue::ValidString;
    return f;
}

} // namespace

CAttrValue::CAttrValue(const CAttrValue& source)
    : flags(copiedFlags(source)), type(source.type)
{
    if (source.type == CAttrValueType::String)
        stringValue = copyText(source);
    if (flags & ValidBool)
        boolValue = source.boolValue;
    if (flags & ValidDouble)
        doubleValue = source.doubleValue;
    if (flags & ValidInt)
        intValue = source.intValue;
    if (flags & ValidPointer)
        pointerValue = source.pointerValue;
}

CAttrValue& CAttrValue::operator=(const CAttrValue& source)
{
    // Without this exit, self-assignment of a non-string value would discard its cached text.
    if (&source == this)
        return *this;
    // The new text is made before the old one goes: source may be reached
    // through this cell's own string.
    CString* text = source.type == CAttrValueType::String ? copyText(source) : nullptr;
    int32_t f = copiedFlags(source);
    if (stringValue)
        stringValue->destroyAndDelete();
    stringValue = text;
    // The queue and setter bits come from this cell, the rest from the source: 0x60 here and 0x04
    // there give 0x64. Since next and setter are left alone as well, a waiting cell stays linked
    // in its list.
    flags = (flags & KeptFlags) | f;
    type = source.type;
    if (f & ValidBool)
        boolValue = source.boolValue;
    if (f & ValidDouble)
        doubleValue = source.doubleValue;
    if (f & ValidInt)
        intValue = source.intValue;
    if (f & ValidPointer)
        pointerValue = source.pointerValue;
    return *this;
}

CAttrValue::~CAttrValue()
{
    // Ownership follows the pointer, not ValidString or the type, so cached text is released too.
    // pointerValue is not owned and is left alone.
    if (stringValue)
        stringValue->destroyAndDelete();
}

// Takes ownership of text, which must be a separate object from the current string because that
// one is destroyed first. The native type is unchanged.
void CAttrValue::cacheString(CString* text)
{
    if (stringValue)
        stringValue->destroyAndDelete();
    stringValue = text;
    if (text)
        flags |= ValidString;
    else
        flags &= ~ValidString;
}

void CAttrValue::beginSet(CAttrValueType newType, int32_t validFlag)
{
    if (stringValue) {
        stringValue->destroyAndDelete();
        stringValue = nullptr;
    }
    // The old bool, number and pointer fields keep their contents, but without their flags nothing
    // reads them as valid. For a string the caller must store the new text right after this, as
    // ValidString is already set while stringValue is still null.
    flags = (flags & KeptFlags) | validFlag;
    type = newType;
}

void CAttrValue::setBool(bool value)
{
    beginSet(CAttrValueType::Bool, ValidBool);
    boolValue = value;
}

void CAttrValue::setDouble(double value)
{
    beginSet(CAttrValueType::Double, ValidDouble);
    doubleValue = value;
}

void CAttrValue::setInt(int32_t value)
{
    beginSet(CAttrValueType::Int, ValidInt);
    intValue = value;
}

void CAttrValue::setPointer(void* value)
{
    beginSet(CAttrValueType::Pointer, ValidPointer);
    pointerValue = value;
}

void CAttrValue::setText(const CString& text)
{
    // Copied first: text may be this cell's own string.
    CString* copy = newPooled<CString>(text);
    beginSet(CAttrValueType::String, ValidString);
    stringValue = copy;
}

void CAttrValue::setEmpty()
{
    beginSet(CAttrValueType::Empty, 0);
}

bool CAttrValue::peekBool(bool& out) const
{
    if (!(flags & ValidBool))
        return false;
    out = boolValue;
    return true;
}

bool CAttrValue::peekDouble(double& out) const
{
    if (!(flags & ValidDouble))
        return false;
    out = doubleValue;
    return true;
}

bool CAttrValue::peekInt(int32_t& out) const
{
    if (!(flags & ValidInt))
        return false;
    out = intValue;
    return true;
}

bool CAttrValue::peekPointer(void*& out) const
{
    if (!(flags & ValidPointer))
        return false;
    out = pointerValue;
    return true;
}

const CString* CAttrValue::peekString() const
{
    return (flags & ValidString) ? stringValue : nullptr;
}


// ---- text forms ---------------------------------------------------------------

bool CAttrValue::parseIntegerText(const CString& text, int32_t& out)
{
    // The flag tells a parsed 0 from a failure that returned the default 0; on failure out keeps
    // its value.
    bool ok = false;
    int32_t value = text.toInt(0, &ok);
    if (ok)
        out = value;
    return ok;
}

// Example: "-12,5" gives whole 12, numerator 5 and denominator 10, so 12.5 is negated to -12.5.
// Because both parts may be empty, "", "-" and "." are accepted as zero, while "1e5" and " 1" are
// refused with out untouched.
bool CAttrValue::parseDecimalText(const CString& text, double& out)
{
    const int32_t n = text.getLength();
    int32_t i = 0;
    bool negative = false;
    if (n > 0 && text.charAt(0) == '-') {
        negative = true;
        i = 1;
    }
    // Integer part: 64-bit accumulation; digits beyond 18 continue in double
    // so that a long text still gives its magnitude.
    uint64_t whole = 0;
    double wholeBig = 0.0;
    int32_t wholeDigits = 0;
    for (; i < n; ++i) {
        uint32_t c = text.charAt(i);
        if (c < '0' || c > '9')
            break;
        if (wholeDigits < 18)
            whole = whole * 10 + (c - '0');
        else {
            // The nineteenth digit moves the sum to double. Eighteen digits stay below 10^18 and
            // fit in 64 bits, but unlimited digits would overflow.
            if (wholeDigits == 18)
                wholeBig = (double)whole;
            wholeBig = wholeBig * 10.0 + (double)(c - '0');
        }
        ++wholeDigits;
    }
    uint64_t numerator = 0;
    uint64_t denominator = 1;
    if (i < n && (text.charAt(i) == '.' || text.charAt(i) == ',')) {
        ++i;
        int32_t fractionDigits = 0;
        for (; i < n; ++i) {
            uint32_t c = text.charAt(i);
            if (c < '0' || c > '9')
                break;
            // Digits beyond 18 lie below double precision: checked, not counted.
            if (fractionDigits < 18) {
                // Numerator and denominator grow together, so "0.25" ends as 25 / 100. The cap of
                // 18 digits keeps both within 64 bits.
                numerator = numerator * 10 + (c - '0');
                denominator *= 10;
            }
            ++fractionDigits;
        }
    }
    // Anything left over, such as a second separator or a unit, refuses the whole text.
    if (i != n)
        return false;
    double value = (wholeDigits > 18 ? wholeBig : (double)whole) + (double)numerator / (double)denominator;
    out = negative ? -value : value;
    return true;
}

// ---- the conversion table ---------------------------------------------------------

namespace {

bool boolToInt(const CAttrValue& v, void* d)
{
    *(int32_t*)d = v.boolValue ? 1 : 0;
    return true;
}
bool boolToString(const CAttrValue& v, void* d)
{
    *(CString*)d = v.boolValue ? "true" : "false";
    return true;
}

bool doubleToInt(const CAttrValue& v, void* d)
{
    double r = roundHalfAway(v.doubleValue);
    // NaN would fail both range tests below and reach the integer cast, whose result is undefined
    // for it.
    if (std::isnan(r))
        return false;
    // Out of the int32 range the value is clamped.
    if (r >= 2147483647.0)
        *(int32_t*)d = INT32_MAX;
    else if (r <= -2147483648.0)
        *(int32_t*)d = INT32_MIN;
    else
        *(int32_t*)d = (int32_t)r;
    return true;
}
bool doubleToString(const CAttrValue& v, void* d)
{
    *(CString*)d = CString::fromDouble(v.doubleValue, 4);
    return true;
}

bool intToBool(const CAttrValue& v, void* d)
{
    *(bool*)d = v.intValue != 0;
    return true;
}
bool intToDouble(const CAttrValue& v, void* d)
{
    *(double*)d = (double)v.intValue;
    return true;
}
bool intToString(const CAttrValue& v, void* d)
{
    *(CString*)d = CString::fromInt(v.intValue, 0, 10);
    return true;
}

const CString& textOf(const CAttrValue& v)
{
    return v.stringValue ? *v.stringValue : emptyString;
}
bool stringToBool(const CAttrValue& v, void* d)
{
    // Native text "2" is refused here, although integer 2 converts to true. setString stores "2"
    // as an integer, so the difference shows only for text stored by setText.
    const CString& t = textOf(v);
    if (t.equals("1") || t.equals("true")) {
        *(bool*)d = true;
        return true;
    }
    if (t.equals("0") || t.equals("false")) {
        *(bool*)d = false;
        return true;
    }
    return false;
}
bool stringToDouble(const CAttrValue& v, void* d)
{
    return CAttrValue::parseDecimalText(textOf(v), *(double*)d);
}
bool stringToInt(const CAttrValue& v, void* d)
{
    return CAttrValue::parseIntegerText(textOf(v), *(int32_t*)d);
}

bool emptyToBool(const CAttrValue&, void* d)
{
    *(bool*)d = false;
    return true;
}
bool emptyToDouble(const CAttrValue&, void* d)
{
    *(double*)d = 0.0;
    return true;
}
bool emptyToInt(const CAttrValue&, void* d)
{
    *(int32_t*)d = 0;
    return true;
}
bool emptyToString(const CAttrValue&, void* d)
{
    *(CString*)d = emptyString;
    return true;
}

// Runs the handler of the value's row for a column; false when refused.
bool convert(const CAttrValue& v, int32_t column, void* destination)
{
    // Conversion starts from the native type, never from a cached form: text "2.5" already read as
    // a double is still parsed as integer text by getInt. The column is not checked, so callers
    // must pass an AttrConversion slot.
    int32_t row = (int32_t)v.type;
    if (row < 0 || row > 5)
        return false;
    CAttrConvertFn fn = attrConversionTable[row][column];
    return fn && fn(v, destination);
}

} // namespace

// Rows must stay in CAttrValueType order and columns in AttrConversion order, as convert indexes
// by their numbers. A type's own slot can be null because its flag lets the getter return before
// converting. Bool to double and double to bool are refused, so those getters return the caller's
// default.
const CAttrConvertFn attrConversionTable[6][AttrConversionSlots] = {
    // to bool       to double       to int        to text         to pointer
    {nullptr, nullptr, boolToInt, boolToString, nullptr, nullptr},              // bool
    {nullptr, nullptr, doubleToInt, doubleToString, nullptr, nullptr},          // double
    {intToBool, intToDouble, nullptr, intToString, nullptr, nullptr},           // integer
    {stringToBool, stringToDouble, stringToInt, nullptr, nullptr, nullptr},     // text
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},                     // pointer
    {emptyToBool, emptyToDouble, emptyToInt, emptyToString, nullptr, nullptr},  // empty
};

// ---- conversions of one cell --------------------------------------------------------

void CAttrValue::setString(const CString& text)
{
    // Integer text is tried first and its spelling is lost: "0x10" is stored as 16, and getString
    // later builds its text from that number.
    int32_t number = 0;
    if (parseIntegerText(text, number)) {
        setInt(number);
    } else if (text.isEmpty()) {
        setEmpty();
    } else if (text.equals("true")) {
        setBool(true);
    } else if (text.equals("false")) {
        setBool(false);
    } else {
        setText(text);
    }
}

const CString& CAttrValue::getString()
{
    if ((flags & ValidString) && stringValue)
        return *stringValue;
    CString converted;
    if (!convert(*this, AttrToString, &converted))
        return emptyString;
    // Caching leaves the native type alone: integer 5 goes from flags 0x04 to 0x0c and still
    // copies as an integer.
    cacheString(newPooled<CString>(converted));
    return *stringValue;
}

int32_t CAttrValue::getInt(int32_t defaultValue)
{
    if (flags & ValidInt)
        return intValue;
    // The default covers refused conversions only. An empty value converts successfully, so
    // getInt(5) on an empty cell returns 0 and caches it.
    int32_t value = 0;
    if (!convert(*this, AttrToInt, &value))
        return defaultValue;
    intValue = value;
    flags |= ValidInt;
    return value;
}

bool CAttrValue::getBool(bool defaultValue)
{
    if (flags & ValidBool)
        return boolValue;
    bool value = false;
    if (!convert(*this, AttrToBool, &value))
        return defaultValue;
    boolValue = value;
    flags |= ValidBool;
    return value;
}

double CAttrValue::getDouble(double defaultValue)
{
    if (flags & ValidDouble)
        return doubleValue;
    double value = 0.0;
    if (!convert(*this, AttrToDouble, &value))
        return defaultValue;
    doubleValue = value;
    flags |= ValidDouble;
    return value;
}

void* CAttrValue::getPointer(void* defaultValue)
{
    // There is no conversion to try, since the pointer column is null in every row; other types
    // give the default.
    if (flags & ValidPointer)
        return pointerValue;
    return defaultValue;
}

} // namespace tmb
