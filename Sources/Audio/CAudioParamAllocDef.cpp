/*
 * Loads one parameter slot description from its element's attributes, refuses an empty parameter
 * name, and leaves the links to the matching definition and scope empty for the owner to attach
 * afterwards.
 */
#include "Audio/CAudioParamAllocDef.h"

#include "Core/CObjectFactory.h"

namespace tmb {

namespace {
constexpr const char* kFile = "/libtmb/Sources/Audio/CAudioParamAllocDef";
constexpr CErrorLocation kLocInit{kFile, 11};
constexpr CErrorLocation kLocParamName{kFile, 17};

constexpr const char* kMsgParamName =
    "@tmbstr_CAudioParamAllocDef_init_InvalidParamName Invalid parameter name specified.";
} // namespace

CError* CAudioParamAllocDef::init()
{
    if (CError* e = CObject::init())
        return makeError(e, kLocInit, fullName, emptyString);
    paramName = getAttrString("param-name");
    if (paramName.isEmpty())
        return makeError(nullptr, kLocParamName, fullName, kMsgParamName);
    index = getAttrInt("index");
    useAllGroups = getAttrBool("use-all-groups");
    useAllElements = getAttrBool("use-all-elements");
    // Cleared here as well as in the class, so that running init again drops links attached after
    // an earlier run.
    paramDef = nullptr;
    scope = nullptr;
    return nullptr;
}

CObject* CAudioParamAllocDef::create(CClassInfo* info)
{
    return createObjectOf<CAudioParamAllocDef>(info);
}

} // namespace tmb
