#pragma once

#include "Core/CString.h"

#include <cstdint>

namespace tmb {

class CAttrValue;
class CError;
class CObject;

// The class setter of an attribute: called with the object and the cell.
using CAttrSetter = CError* (*)(CObject* object, CAttrValue& value);

// The native type of a value; the number is the row of the conversion table.
enum class CAttrValueType : int32_t {
    Bool = 0,
    Double = 1,
    Int = 2,
    String = 3,
    Pointer = 4,
    Empty = 5,
};

// One attribute value or event parameter: a native value plus the forms it
// has been converted to since it was last set, each marked valid by its flag.
// The cell belongs to the map node that holds it. The fields are public:
// the setter machinery of CObject reads and writes next, setter and the
// Queued / SetterResolved bits directly.
class CAttrValue {
public:
    // flags
    static constexpr int32_t ValidBool = 0x01;
    static constexpr int32_t ValidDouble = 0x02;
    static constexpr int32_t ValidInt = 0x04;
    static constexpr int32_t ValidString = 0x08;
    static constexpr int32_t ValidPointer = 0x10;
    static constexpr int32_t Queued = 0x20;         // waiting in the owner's pending-setter list
    static constexpr int32_t SetterResolved = 0x40; // setter looked up (it may be null)
    static constexpr int32_t ValidForms = 0x1f;
    static constexpr int32_t KeptFlags = Queued | SetterResolved;

    CAttrValue* next = nullptr;  // pending-setter list link, meaningful while Queued
    CAttrSetter setter = nullptr; // meaningful while SetterResolved
    int32_t flags = 0;
    CAttrValueType type = CAttrValueType::Empty;
    bool boolValue = false;
    double doubleValue = 0.0;
    int32_t intValue = 0;
    CString* stringValue = nullptr; // owned: the text of a string value, else a cached conversion
    void* pointerValue = nullptr;

    // A new value: empty, flags 0, no string.
    CAttrValue() = default;
    // The copy a map makes of a cell (whole maps, queued event parameters):
    // the native type and the valid forms; the text only for a string value
    // (its own CString), a cached text conversion is dropped; not queued, no
    // setter known, no link.
    CAttrValue(const CAttrValue& source);
    // Copies one cell into another (a value forwarded or applied as a whole):
    // as the copy above, except that this cell keeps its own Queued and
    // SetterResolved bits, its link and its setter.
    CAttrValue& operator=(const CAttrValue& source);
    ~CAttrValue();

    CAttrValueType getType() const { return type; }
    bool isEmpty() const { return type == CAttrValueType::Empty; }
    bool isQueued() const { return (flags & Queued) != 0; }
    bool isSetterResolved() const { return (flags & SetterResolved) != 0; }

    // Setting a native value: the string is released (a string value gets a
    // new one holding the text), of the flags only Queued and SetterResolved
    // are kept and the flag of the new type is set.
    void setBool(bool value);
    void setDouble(double value);
    void setInt(int32_t value);
    void setPointer(void* value);
    void setText(const CString& text); // native string as given, no type inference
    void setEmpty();

    // The forms that are valid now, without converting: false (and out
    // untouched) when the form has not been made. The native form is always
    // valid. peekString gives null when there is no text form.
    bool peekBool(bool& out) const;
    bool peekDouble(double& out) const;
    bool peekInt(int32_t& out) const;
    bool peekPointer(void*& out) const;
    const CString* peekString() const;

    // Sets the value from text and infers its native type: an integer text
    // gives an integer, the empty text the empty value, exactly "true" or
    // "false" a bool, anything else text.
    void setString(const CString& text);

    // The value in another type: the cached form when valid, else converted
    // from the native value through attrConversionTable and cached. A refused
    // conversion gives the default (emptyString for text) and caches nothing.
    // The reference of getString stays valid until the value changes.
    const CString& getString();
    int32_t getInt(int32_t defaultValue);
    bool getBool(bool defaultValue);
    double getDouble(double defaultValue);
    void* getPointer(void* defaultValue);

    // The text forms the conversions read and write.
    // Integer text: optional "-", then "0x"/"0X"/"#"/"$" for hexadecimal or
    // decimal, at least one digit, wrapping modulo 2^32.
    static bool parseIntegerText(const CString& text, int32_t& out);
    // Decimal text: optional leading "-", digits, optionally one "." or ","
    // and digits, nothing else; both parts may be empty.
    static bool parseDecimalText(const CString& text, double& out);

protected:
    // Replaces the owned string (the old one is deleted) and sets or clears
    // ValidString to match.
    void cacheString(CString* text);
    // Starts a new native value: releases the string and keeps of the flags
    // only Queued and SetterResolved, then marks the type's own form valid.
    void beginSet(CAttrValueType newType, int32_t validFlag);
};

// The conversion table: one row per native type (CAttrValueType order), one
// handler slot per wanted type: to bool, to double, to integer, to text, to
// pointer, and a sixth slot that is empty in every row. A handler writes the
// converted value to the destination (bool, double, int32_t, CString or
// void*) and reports whether the conversion is allowed; a row's own type and
// refused conversions have no handler (null).
enum CAttrConversion : int32_t {
    AttrToBool = 0,
    AttrToDouble = 1,
    AttrToInt = 2,
    AttrToString = 3,
    AttrToPointer = 4,
    AttrConversionSlots = 6,
};
using CAttrConvertFn = bool (*)(const CAttrValue& value, void* destination);
extern const CAttrConvertFn attrConversionTable[6][AttrConversionSlots];

} // namespace tmb
