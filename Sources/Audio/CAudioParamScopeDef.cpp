/*
 * Reads a required parameter name and two optional flags from an element's attributes. Each flag
 * is kept as a pair, given and value, so that "not given" stays distinct from "given as false". An
 * empty name ends init with an error before the flags are read.
 */
#include "Audio/CAudioParamScopeDef.h"

#include "Core/CObjectFactory.h"

namespace tmb {

namespace {
constexpr const char* kFile = "/libtmb/Sources/Audio/CAudioParamScopeDef";
constexpr CErrorLocation kLocInit{kFile, 11};
constexpr CErrorLocation kLocParamName{kFile, 16};

constexpr const char* kMsgParamName =
    "@tmbstr_CAudioParamScopeDef_init_InvalidParamName Invalid parameter name specified.";

// Empty: not given. Given: true only for "1" or "true", exactly.
void readFlag(const CString& text, bool& given, bool& value)
{
    given = !text.isEmpty();
    // A text such as "yes" counts as given with the value false, not as absent.
    value = given && (text.equals("1") || text.equals("true"));
}
} // namespace

CError* CAudioParamScopeDef::init()
{
    if (CError* e = CObject::init())
        return makeError(e, kLocInit, fullName, emptyString);
    paramName = getAttrString("param-name");
    if (paramName.isEmpty())
        return makeError(nullptr, kLocParamName, fullName, kMsgParamName);
    readFlag(CString(getAttrString("is-group0")), group0Given, group0);
    readFlag(CString(getAttrString("is-element0")), element0Given, element0);
    return nullptr;
}

CObject* CAudioParamScopeDef::create(CClassInfo* info)
{
    return createObjectOf<CAudioParamScopeDef>(info);
}

} // namespace tmb
