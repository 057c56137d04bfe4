#pragma once

// Rules of the XML form of object-tree documents that the compiler and the
// dump tool share (the form itself is described at the top of
// tools/doccompile/main.cpp).

#include <cstring>
#include <string>
#include <string_view>

namespace docxml {

// XML attribute names an element uses for itself; an object attribute of the
// same name is written as an <attr> element.
inline bool isReserved(std::string_view element, std::string_view name)
{
    if (element == "document")
        return name == "root-type";
    if (element == "node")
        return name == "tag" || name == "name";
    if (element == "template")
        return name == "tag" || name == "name" || name == "type" || name == "kind" || name == "body-type";
    return false;
}

// Whether an object attribute can be written as a plain XML attribute of the
// element: an ASCII XML name without a colon, not starting with "xml" in any
// letter case, and not reserved by the element.
inline bool isPlainAttrName(std::string_view element, std::string_view name)
{
    if (name.empty() || isReserved(element, name))
        return false;
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!letter(name[0]))
        return false;
    for (char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.')
            return false;
    if (name.size() >= 3) {
        auto lower = [](char c) { return (char)(c >= 'A' && c <= 'Z' ? c + 32 : c); };
        if (lower(name[0]) == 'x' && lower(name[1]) == 'm' && lower(name[2]) == 'l')
            return false;
    }
    return true;
}

// Checks that bytes are UTF-8 the documents can carry and XML can hold: well
// formed, shortest form, no character above U+FFFF, no surrogate, no U+FFFE
// or U+FFFF, and no control character but tab, line feed and carriage
// return. Returns an empty text, or what is wrong.
inline std::string checkText(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = (unsigned char)text[i];
        unsigned value;
        size_t extra;
        if (c < 0x80) {
            value = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            value = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            value = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            return "character above U+FFFF at byte " + std::to_string(i);
        } else {
            return "invalid UTF-8 at byte " + std::to_string(i);
        }
        for (size_t k = 1; k <= extra; ++k) {
            if (i + k >= text.size() || ((unsigned char)text[i + k] & 0xC0) != 0x80)
                return "invalid UTF-8 at byte " + std::to_string(i);
            value = value << 6 | ((unsigned char)text[i + k] & 0x3F);
        }
        if ((extra == 1 && value < 0x80) || (extra == 2 && value < 0x800))
            return "overlong UTF-8 at byte " + std::to_string(i);
        if (value >= 0xD800 && value <= 0xDFFF)
            return "surrogate code point at byte " + std::to_string(i);
        if (value == 0xFFFE || value == 0xFFFF)
            return "non-character U+FFFE/U+FFFF at byte " + std::to_string(i);
        if (value < 0x20 && value != '\t' && value != '\n' && value != '\r')
            return "control character " + std::to_string(value) + " at byte " + std::to_string(i);
        i += 1 + extra;
    }
    return std::string();
}

} // namespace docxml
