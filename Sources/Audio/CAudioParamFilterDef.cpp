/*
 * Reads the source and destination name lists of a filter definition from its attributes and fails
 * if either list comes out empty.
 */
#include "Audio/CAudioParamFilterDef.h"

namespace tmb {

namespace {
constexpr CErrorLocation kLocInit{"/libtmb/Sources/Audio/CAudioParamFilterDef", 11};
constexpr CErrorLocation kLocNoSrcParams{"/libtmb/Sources/Audio/CAudioParamFilterDef", 17};
constexpr CErrorLocation kLocNoDstParams{"/libtmb/Sources/Audio/CAudioParamFilterDef", 22};
} // namespace

CError* CAudioParamFilterDef::init()
{
    if (CError* e = CObject::init())
        return passError(e, kLocInit, getFullName());

    // A value of "," consists of empty pieces only; they are skipped, the count is 0 and the
    // definition is refused.
    getAttrString(CString("src")).split(srcNames, ',', true);
    if (srcNames.getCount() == 0)
        return makeError(nullptr, kLocNoSrcParams, getFullName(),
                         CString("@tmbstr_CAudioParamFilterDef_init_NoSrcParams No source parameters defined."));

    getAttrString(CString("dst")).split(dstNames, ',', true);
    if (dstNames.getCount() == 0)
        return makeError(nullptr, kLocNoDstParams, getFullName(),
                         CString("@tmbstr_CAudioParamFilterDef_init_NoDstParams No destination parameters defined."));
    return nullptr;
}

} // namespace tmb
