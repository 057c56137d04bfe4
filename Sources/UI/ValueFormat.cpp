#include "UI/ValueFormat.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace tmb {

bool isDoubleFormat(const char* format)
{
    int32_t conversions = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%')
            continue;
        ++p;
        if (*p == '%')
            continue;
        while (*p && std::strchr("-+ #0'", *p))
            ++p;
        while (*p >= '0' && *p <= '9')
            ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9')
                ++p;
        }
        if (*p == 'l')
            ++p;
        if (!*p || !std::strchr("eEfFgGaA", *p))
            return false;
        if (++conversions > 1)
            return false;
    }
    return true;
}

CString formatDouble(const CString& format, double value, int32_t maxLength)
{
    std::string text = format.toUtf8();
    if (!isDoubleFormat(text.c_str()))
        return CString();
    char buffer[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(buffer, sizeof buffer, text.c_str(), value);
#pragma GCC diagnostic pop
    if (maxLength >= 0 && maxLength < (int32_t)sizeof buffer)
        buffer[maxLength] = 0;
    return CString(buffer);
}

double parseDecimal(const CString& text, bool* ok)
{
    std::string s = text.toUtf8();
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && s[i] == '-') {
        negative = true;
        ++i;
    }
    double whole = 0.0, fraction = 0.0, scale = 1.0;
    bool separator = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            if (separator) {
                scale *= 10.0;
                fraction = fraction * 10.0 + (c - '0');
            } else {
                whole = whole * 10.0 + (c - '0');
            }
        } else if ((c == '.' || c == ',') && !separator) {
            separator = true;
        } else {
            if (ok)
                *ok = false;
            return 0.0;
        }
    }
    if (ok)
        *ok = true;
    double value = whole + fraction / scale;
    return negative ? -value : value;
}

} // namespace tmb
