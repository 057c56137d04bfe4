#include "Core/CAttrValue.h"

#include "Core/Memory.h"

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
    if (&source == this)
        return *this;
    // The new text is made before the old one goes: source may be reached
    // through this cell's own string.
    CString* text = source.type == CAttrValueType::String ? copyText(source) : nullptr;
    int32_t f = copiedFlags(source);
    if (stringValue)
        stringValue->destroyAndDelete();
    stringValue = text;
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
    if (stringValue)
        stringValue->destroyAndDelete();
}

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

} // namespace tmb
