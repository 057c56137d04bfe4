/*
 * Turns numbers into display text through formatNumber, and reads decimal texts back digit by
 * digit, so that either "." or "," works as the separator.
 */
#include "UI/ValueFormat.h"

#include <cstring>
#include <string>

namespace tmb {

CString formatDouble(const CString& format, double value, int32_t maxLength)
{
    std::string text = formatNumber(format.toUtf8(), value);
    // A negative maxLength means no limit, and 0 gives an empty text.
    if (maxLength >= 0 && (size_t)maxLength < text.size())
        text.resize((size_t)maxLength);
    return CString(text.c_str());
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
    // For "12,05" whole is 12, fraction is 5 and scale is 100, which gives 12.05; the zero after
    // the separator counts only through scale.
    double value = whole + fraction / scale;
    return negative ? -value : value;
}

} // namespace tmb
