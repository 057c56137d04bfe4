#include "Core/CLocalData.h"

#include <cmath>

namespace tmb {

namespace {

// Parses [-]digits[(.|,)digits] over the whole text; false for any other
// form. The value is the integer part plus the fraction digits divided by
// ten to the power of their count.
bool parseScaleText(const CString& text, double& value)
{
    int32_t length = text.getLength();
    int32_t i = 0;
    bool negative = false;
    if (i < length && text.charAt(i) == '-') {
        negative = true;
        ++i;
    }
    double whole = 0.0;
    while (i < length && text.charAt(i) >= '0' && text.charAt(i) <= '9')
        whole = whole * 10.0 + (double)(text.charAt(i++) - '0');
    double fraction = 0.0;
    double divisor = 1.0;
    if (i < length && (text.charAt(i) == '.' || text.charAt(i) == ',')) {
        ++i;
        while (i < length && text.charAt(i) >= '0' && text.charAt(i) <= '9') {
            fraction = fraction * 10.0 + (double)(text.charAt(i++) - '0');
            divisor *= 10.0;
        }
    }
    if (i != length)
        return false;
    value = whole + fraction / divisor;
    if (negative)
        value = -value;
    return true;
}

} // namespace

CLocalData::CLocalData()
    : CApplicationData("Tembric/Audio Plug-Ins/Pelmora/", "Pelmora/", "AppDataLocal_")
{
}

double readUIScale(CApplicationData& store)
{
    CString text = readAppDataString(store, "ui-scale", "1.0");
    double value = 0.0;
    if (!parseScaleText(text, value))
        return 1.0;
    // Any scale the editor can draw at is kept as stored; what it cannot
    // (0 or below, too small or too large, not finite) falls back to 100 %.
    if (!std::isfinite(value) || value < kMinUIScale || value > kMaxUIScale)
        return 1.0;
    return value;
}

} // namespace tmb
