/*
 * Decides whether a bypass state holds for one element by testing a parameter's current value, and
 * optionally a second one's, against a fixed value or a range. The definition reads its attributes
 * once in init(), and ranges are turned there into integer step indices. At run time applyChange()
 * stores incoming parameter changes in the state's two bindings, and holds() reads them back and
 * combines the tests. holds() depends on init() having succeeded, since it picks range or value by
 * the range's valid flag.
 */
#include "Audio/Processes/CAudioProcessBypassStateDef.h"

#include "Core/CObjectFactory.h"

#include "Audio/CAudioParamChange.h"
#include "Audio/Processes/CAudioProcessDefBase.h"

#include <cmath>

namespace tmb {

namespace {
constexpr const char* kFile = "/libtmb/Sources/Audio/CAudioProcessBypassStateDef";
constexpr CErrorLocation kLocInit{kFile, 11};
constexpr CErrorLocation kLocParam{kFile, 19};
constexpr CErrorLocation kLocRange{kFile, 29};
constexpr CErrorLocation kLocAndRange{kFile, 44};
constexpr double kValueTolerance = 0.1;

// A number of a range: an optional leading "-", digits, optionally one "."
// or "," and digits. The empty text, a lone sign or a lone separator read 0.
bool parseRangeNumber(const CString& text, double& out)
{
    const int32_t n = text.getLength();
    int32_t i = 0;
    bool negative = false;
    if (i < n && text.charAt(i) == '-') {
        negative = true;
        ++i;
    }
    double v = 0.0;
    for (; i < n && text.charAt(i) >= '0' && text.charAt(i) <= '9'; ++i)
        v = v * 10.0 + (text.charAt(i) - '0');
    if (i < n && (text.charAt(i) == '.' || text.charAt(i) == ',')) {
        ++i;
        double scale = 0.1;
        for (; i < n && text.charAt(i) >= '0' && text.charAt(i) <= '9'; ++i) {
            v += (text.charAt(i) - '0') * scale;
            scale *= 0.1;
        }
    }
    // Anything left over, such as a plus sign, an exponent or a second separator, refuses the text
    // and leaves out untouched. "-1,5" gives 1 + 5 * 0.1, negated to -1.5.
    if (i != n)
        return false;
    out = negative ? -v : v;
    return true;
}

// x rounded half away from zero, limited to the int32 range.
int32_t roundIndex(double x)
{
    const double r = roundHalfAway(x);
    // Both limits are written as negated comparisons so that the cast below never sees an
    // out-of-range value; a NaN fails the first one and gives INT32_MIN.
    if (!(r > -2147483648.0))
        return INT32_MIN;
    if (!(r < 2147483647.0))
        return INT32_MAX;
    return (int32_t)r;
}

// A parameter with neither a stored value nor a default reads as 0, so it matches a definition
// whose value is 0.
double readValue(const ParamBinding& b, int32_t group, int32_t element)
{
    return b.valueAt(group, element, 0.0);
}
} // namespace

// Accepts "[lo;hi]" or "[lo;hi;step]", where a round bracket excludes its bound and "*" leaves
// that side open. A refused text can leave some fields filled in, but valid is set only after the
// last check.
bool BypassRange::parse(const CString& text)
{
    *this = BypassRange{};
    const int32_t n = text.getLength();
    if (n < 5)
        return false;
    const uint32_t first = text.charAt(0);
    const uint32_t last = text.charAt(n - 1);
    if (first != '[' && first != '(')
        return false;
    if (last != ']' && last != ')')
        return false;
    loInclusive = first == '[';
    hiInclusive = last == ']';
    CStringArray items;
    CAudioProcessDefBase::splitList(text.substring(1, n - 2), ';', items);
    if (items.getCount() != 2 && items.getCount() != 3)
        return false;
    step = 0.01;
    if (items.getCount() == 3 && !parseRangeNumber(items.get(2).trim(), step))
        return false;
    // A step of 0 (or below) gives no usable index: refused.
    if (!(step > 0.0))
        return false;
    for (int32_t b = 0; b < 2; ++b) {
        const CString item = items.get(b).trim();
        bool& unbounded = b == 0 ? loUnbounded : hiUnbounded;
        int32_t& bound = b == 0 ? lo : hi;
        if (item == CString("*")) {
            unbounded = true;
            continue;
        }
        double x = 0.0;
        if (!parseRangeNumber(item, x))
            return false;
        // Bounds are kept as step indices, so that contains() compares integers and not rounded
        // fractions. "[0;1;0.5]" gives lo 0 and hi 2.
        bound = roundIndex(x / step);
    }
    // The order is checked on indices, so bounds that round to the same step pass.
    if (!loUnbounded && !hiUnbounded && hi < lo)
        return false;
    valid = true;
    return true;
}

bool BypassRange::contains(double v) const
{
    // The value is rounded to the same grid as the bounds. With "(0;1)" and the default step 0.01,
    // 0.004 becomes index 0 and is excluded, while 0.006 becomes 1 and is inside.
    const int32_t k = roundIndex(v / step);
    const bool loOk = loUnbounded || (loInclusive ? k >= lo : k > lo);
    const bool hiOk = hiUnbounded || (hiInclusive ? k <= hi : k < hi);
    return loOk && hiOk;
}

CError* CAudioProcessBypassStateDef::init()
{
    if (CError* err = CObject::init())
        return makeError(err, kLocInit, getFullName(), emptyString);
    id = getAttrInt(CString("id"));
    param = getAttrString(CString("param"));
    if (param.isEmpty())
        return makeError(nullptr, kLocParam, getFullName(),
                         CString("@tmbstr_CAudioProcessBypassStateDef_init_InvalidParam Invalid parameter name "
                                 "specified."));
    // A range takes precedence: the "value" attribute is read only when the range text is empty.
    // The second pair below works alike, and a malformed "and-range" fails init() even without an
    // "and-param".
    const CString rangeText = getAttrString(CString("range"));
    if (rangeText.isEmpty())
        value = getAttrDouble(CString("value"));
    else if (!range.parse(rangeText))
        return makeError(nullptr, kLocRange, getFullName(),
                         CString("@tmbstr_CAudioProcessBypassStateDef_init_InvalidRange Invalid 'range' attribute "
                                 "value '%1' specified."),
                         rangeText);
    const CString andRangeText = getAttrString(CString("and-range"));
    if (andRangeText.isEmpty())
        andValue = getAttrDouble(CString("and-value"));
    else if (!andRange.parse(andRangeText))
        return makeError(nullptr, kLocAndRange, getFullName(),
                         CString("@tmbstr_CAudioProcessBypassStateDef_init_InvalidAndRange Invalid 'and-range' "
                                 "attribute value '%1' specified."),
                         andRangeText);
    andParam = getAttrString(CString("and-param"));
    isMultiband = getAttrBool(CString("is-multiband"));
    isInverted = getAttrBool(CString("is-inverted"));
    isGroup0 = getAttrBool(CString("is-group0"));
    isAndGroup0 = getAttrBool(CString("is-and-group0"));
    return nullptr;
}

CObject* CAudioProcessBypassStateDef::create(CClassInfo* info)
{
    return createObjectOf<CAudioProcessBypassStateDef>(info);
}

bool BypassState::applyChange(const CAudioParamChange& change, bool second)
{
    // Group 9999 is taken by every state whatever its group. Either group-0 flag admits group 0
    // changes for both bindings; holds() then chooses the group to read for each side.
    const bool take = change.group == group || change.group == 9999 ||
                      (change.group == 0 && (def->isGroup0 || def->isAndGroup0));
    if (!take)
        return false;
    (second ? andBinding : binding).values.setValues(change);
    return true;
}

bool BypassState::holds(int32_t element) const
{
    // Without is-multiband every element shares the value of element 0.
    const int32_t e = def->isMultiband ? element : 0;
    const double v = readValue(binding, def->isGroup0 ? 0 : group, e);
    bool condition;
    // A null key means no second parameter is bound, so the first test decides alone.
    if (!andBinding.key) {
        // Without a range, a value of 2 accepts 1.95 and refuses 2.2.
        condition = def->range.valid ? def->range.contains(v) : std::fabs(v - def->value) <= kValueTolerance;
    } else {
        const double w = readValue(andBinding, def->isAndGroup0 ? 0 : group, e);
        // Each side is tested by its own range, or by its value without one.
        const bool first = def->range.valid ? def->range.contains(v) : std::fabs(v - def->value) <= kValueTolerance;
        const bool second =
            def->andRange.valid ? def->andRange.contains(w) : std::fabs(w - def->andValue) <= kValueTolerance;
        condition = first && second;
    }
    // Inversion applies to the joined result: with two parameters, an inverted state holds as soon
    // as either test fails.
    return def->isInverted ? !condition : condition;
}

} // namespace tmb
