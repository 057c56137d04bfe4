/*
 * Builds a parameter's description record from the attributes of an object-tree node. init runs
 * the base init first, then checks the element size and data type, on which later steps depend,
 * fills the flags and names, and lastly has the record parse its converters, limits and defaults.
 * The first failure ends init, and the error carries the parameter's full name.
 */
#include "Audio/CAudioParamDef.h"

#include "Core/CObjectFactory.h"

namespace tmb {

namespace {
constexpr const char* kFile = "/libtmb/Sources/Audio/CAudioParamDef";
constexpr CErrorLocation kLocInit{kFile, 11};
constexpr CErrorLocation kLocElementSize{kFile, 17};
constexpr CErrorLocation kLocElementSizeStr{kFile, 26};
constexpr CErrorLocation kLocConverters{kFile, 52};
constexpr CErrorLocation kLocMinMax{kFile, 55};
constexpr CErrorLocation kLocDefValues{kFile, 58};

constexpr const char* kMsgElementSize =
    "@tmbstr_CAudioParamDef_init_InvalidElementSize Invalid element size %1 specified.";
constexpr const char* kMsgElementSizeStr =
    "@tmbstr_CAudioParamDef_init_ElementSizeStr Invalid element size %1 for non-float data specified.";

// "string", "str" or "1": text; "raw": raw; anything else: float. Exact and
// case-sensitive.
int32_t dataTypeOf(const CString& text)
{
    if (text.equals("string") || text.equals("str") || text.equals("1"))
        return CAudioParamInfo::kTypeString;
    if (text.equals("raw"))
        return CAudioParamInfo::kTypeRaw;
    return CAudioParamInfo::kTypeFloat;
}
} // namespace

CError* CAudioParamDef::init()
{
    if (CError* e = CObject::init())
        return makeError(e, kLocInit, fullName, emptyString);

    info.elementSize = getAttrInt("element-size");
    // The message shows the attribute's text and not the parsed number, so the entry appears as it
    // was written.
    if (info.elementSize < 1)
        return makeError(nullptr, kLocElementSize, fullName, kMsgElementSize, CString(getAttrString("element-size")));

    info.dataType = dataTypeOf(CString(getAttrString("data-type")));
    // A text or raw element is a single item id, so its element size can only be 1.
    if (info.dataType != CAudioParamInfo::kTypeFloat && info.elementSize > 1)
        return makeError(nullptr, kLocElementSizeStr, fullName, kMsgElementSizeStr,
                         CString::fromInt(info.elementSize));

    info.isSingleGroup = getAttrBool("is-single-group");
    info.isSingleElement = getAttrBool("is-single-element");
    info.isPersistent = getAttrBool("is-persistent");
    // Persistent wins over storable, and either one makes the parameter global. With is-persistent
    // and is-storable both set, the result is persistent and global but not storable.
    info.isStorable = !info.isPersistent && getAttrBool("is-storable");
    info.isGlobal = info.isPersistent || info.isStorable || getAttrBool("is-global");
    info.isDiscrete = getAttrBool("is-discrete");
    info.isUndoDisabled = getAttrBool("is-undo-disabled");

    info.visualName = getAttrString("visual-name");
    info.fullName = fullName;
    info.registryName = getAttrString("param-registry");

    info.converterNames.append(CString(getAttrString("converter")));
    // The first converter attribute has no number and the others count from 2: an element size of
    // 3 reads "converter", "converter2" and "converter3".
    for (int32_t k = 1; k < info.elementSize; ++k) {
        CString name("converter");
        name.append(CString::fromInt(k + 1));
        info.converterNames.append(CString(getAttrString(name)));
    }

    if (CError* e = info.parseConverterNames())
        return makeError(e, kLocConverters, fullName, emptyString);
    if (CError* e = info.convertMinMaxValues(CString(getAttrString("min-values")), CString(getAttrString("max-values"))))
        return makeError(e, kLocMinMax, fullName, emptyString);
    if (CError* e = info.parseDefValues(CString(getAttrString("def-values"))))
        return makeError(e, kLocDefValues, fullName, emptyString);
    return nullptr;
}

CObject* CAudioParamDef::create(CClassInfo* info)
{
    return createObjectOf<CAudioParamDef>(info);
}

} // namespace tmb
