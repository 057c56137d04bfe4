// CUIParamConverter: a parameter value written into another object's
// attribute.

#include "UI/CUIParamConverter.h"

#include "Core/CObjectFactory.h"
#include "UI/CUIParam.h"

namespace tmb {

namespace {

constexpr const char* kFile = "/libtmb/Sources/UI/CUIParamConverter";
constexpr CErrorLocation kLocInit{kFile, 23};
constexpr CErrorLocation kLocTarget{kFile, 36};
constexpr CErrorLocation kLocWriteInt{kFile, 45};
constexpr CErrorLocation kLocWriteReal{kFile, 54};

} // namespace

CUIParamConverter::~CUIParamConverter() = default;

CObject* CUIParamConverter::create(CClassInfo* info)
{
    return createObjectOf<CUIParamConverter>(info);
}

CError* CUIParamConverter::init()
{
    if (CError* e = CObject::init())
        return passError(e, kLocInit, getFullName());
    // Both flags are copied here, so a later change to either attribute has no effect on
    // conversions.
    isIgnoreNegative = getAttrBool(CString("is-ignore-negative"));
    isInteger = getAttrBool(CString("is-integer"));
    return nullptr;
}

CError* CUIParamConverter::onUIParamChanged(CUIParam* param, int32_t firstElement, int32_t elementCount)
{
    CObject* target = nullptr;
    if (CError* e = findObjectByAttr(&target, CString("target"), true))
        return passError(e, kLocTarget, getFullName());
    // Reported elements are the parameter's own; the param reads relative to
    // its offset. A report of all elements reads the param's first element.
    int32_t element = elementCount > 0 ? firstElement - param->elementOffset : 0;
    // A run of changes that starts before the param's offset is clamped to its first element:
    // firstElement 2 with offset 4 gives -2, then 0.
    if (element < 0)
        element = 0;
    double v = param->getValue(element, -1)[0];
    CString attr = getAttrString(CString("attr"));
    if (isInteger) {
        // The increment is added after rounding, so 2.6 with "incr" 1 gives 3 + 1 = 4. The
        // negative test sees the sum: a value of -1 with "incr" 1 is still written, as 0.
        int32_t n = roundToInt(v) + getAttrInt(CString("incr"));
        if (isIgnoreNegative && n < 0)
            return nullptr;
        // A read-only target or an empty attribute name drops the change without an error.
        if (target->isReadOnly || attr.isEmpty())
            return nullptr;
        return passError(target->setAttrInt(attr, n, true), kLocWriteInt, getFullName());
    }
    // Real results skip the negative test, so "is-ignore-negative" matters only together with
    // "is-integer".
    double n = v + getAttrDouble(CString("incr"));
    if (target->isReadOnly || attr.isEmpty())
        return nullptr;
    return passError(target->setAttrDouble(attr, n, true), kLocWriteReal, getFullName());
}

} // namespace tmb
