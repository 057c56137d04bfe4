#include "Core/CAttrDoubler.h"

#include "Core/CClassInfo.h"
#include "Core/CObjectFactory.h"

namespace tmb {

namespace {

constexpr CErrorLocation kLocInit{"/libtmb/Sources/Core/CAttrDoubler", 11};
constexpr CErrorLocation kLocNoTargets{"/libtmb/Sources/Core/CAttrDoubler", 20};
constexpr CErrorLocation kLocAttrValue{"/libtmb/Sources/Core/CAttrDoubler", 27};
constexpr CErrorLocation kLocTargetNotFound{"/libtmb/Sources/Core/CAttrDoubler", 32};
constexpr CErrorLocation kLocSetTarget{"/libtmb/Sources/Core/CAttrDoubler", 52};

} // namespace

CObject* CAttrDoubler::create(CClassInfo* info)
{
    return createObjectOf<CAttrDoubler>(info);
}

void CAttrDoubler::registerAttrs(CClassInfo& info)
{
    CObject::registerAttrs(info);
    TMB_ATTR(info, CAttrDoubler, "value", attrValue, kLocAttrValue);
}

CError* CAttrDoubler::init()
{
    if (CError* err = CObject::init())
        return passError(err, kLocInit, fullName);
    // Only the blank separates names; runs of blanks give no empty names.
    const CString list = getAttrString(CString("target"));
    const int32_t length = list.getLength();
    int32_t pos = 0;
    while (pos < length) {
        while (pos < length && list.charAt(pos) == ' ')
            ++pos;
        int32_t end = pos;
        while (end < length && list.charAt(end) != ' ')
            ++end;
        if (end > pos) {
            CString name = list.substring(pos, end - pos);
            if (!findObject(name))
                return makeError(nullptr, kLocTargetNotFound, fullName,
                                 "@tmbstr_CAttrDoubler_init_TargetNotFound Target object '%1' not found.", name);
            targetNames.append(name);
        }
        pos = end;
    }
    if (targetNames.getCount() == 0)
        return makeError(nullptr, kLocNoTargets, fullName,
                         "@tmbstr_CAttrDoubler_init_NoTargets No target objects specified.");
    targetAttr = getAttrString(CString("attr"));
    return nullptr;
}

CError* CAttrDoubler::attrValue(CAttrValue& value)
{
    // A copy: a target's setter or live links may set this object's "value"
    // again while the copy goes on.
    // Each target is looked up afresh: a pointer kept from init would outlive
    // a target released since.
    const CString text = value.getString();
    for (int32_t i = 0; i < targetNames.getCount(); ++i) {
        CObject* target = findObject(targetNames.get(i));
        if (!target)
            continue;
        if (CError* err = target->setAttr(targetAttr, text, true))
            return passError(err, kLocSetTarget, fullName);
    }
    return nullptr;
}

} // namespace tmb
