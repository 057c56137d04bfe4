/*
 * Gathers pairs of parameter names from an element's attributes and its "content" children, and
 * turns one such relative name into a full one. initChilds fills the list in reading order and
 * reports an error for a malformed piece or when no pair results. resolveName works only on its
 * two strings and does not touch the list, so the pairs keep their names as written.
 */
#include "Audio/CAudioParamRemapDef.h"

#include "Core/CObjectFactory.h"
#include "Core/CStringArray.h"

namespace tmb {

namespace {
constexpr const char* kFile = "/libtmb/Sources/Audio/CAudioParamRemapDef";
constexpr CErrorLocation kLocInitChilds{kFile, 11};
constexpr CErrorLocation kLocInvalidRemap{kFile, 37};
constexpr CErrorLocation kLocNoRemaps{kFile, 46};

constexpr const char* kMsgInvalidRemap =
    "@tmbstr_CAudioParamRemapDef_init_InvalidRemap Invalid remapping string '%1' defined.";
constexpr const char* kMsgNoRemaps = "@tmbstr_CAudioParamRemapDef_init_NoRemapsDefined No remappings defined.";

void appendPair(CAudioParamRemapList& list, const CString& orig, const CString& target)
{
    CAudioParamRemapPair* pair = CAudioParamRemapPair::appendNew(list);
    pair->orig = orig;
    pair->newName = target;
}
} // namespace

CAudioParamRemapPair* CAudioParamRemapPair::appendNew(COwnedArray<CAudioParamRemapPair, 4>& list)
{
    CAudioParamRemapPair* pair = newPooled<CAudioParamRemapPair>();
    list.append(pair);
    return pair;
}

CError* CAudioParamRemapDef::initChilds()
{
    if (CError* e = CObject::initChilds())
        return makeError(e, kLocInitChilds, fullName, emptyString);

    const CString orig = getAttrString("orig");
    const CString target = getAttrString("new");
    // One attribute without the other adds no pair and is no error by itself; set-up then depends
    // on the children to supply a pair.
    if (!orig.isEmpty() && !target.isEmpty())
        appendPair(remaps, orig, target);

    for (int32_t c = 0; c < childs.getCount(); ++c) {
        CObject* child = childs[c];
        if (!child->tag.equals("content"))
            continue;
        const CString value = child->getAttrString("value");
        if (value.isEmpty())
            continue;
        CStringArray pieces;
        value.split(pieces, ' ', true);
        for (int32_t p = 0; p < pieces.getCount(); ++p) {
            CStringArray parts;
            pieces.get(p).split(parts, '=', true);
            // A piece such as "a" has one part and is refused. The message quotes the whole value,
            // and pairs from earlier pieces stay in the list.
            if (parts.getCount() != 2)
                return makeError(nullptr, kLocInvalidRemap, fullName, kMsgInvalidRemap, value);
            appendPair(remaps, parts.get(0), parts.get(1));
        }
    }

    if (remaps.getCount() == 0)
        return makeError(nullptr, kLocNoRemaps, fullName, kMsgNoRemaps);
    return nullptr;
}

CString CAudioParamRemapDef::resolveName(const CString& processFullName, const CString& name)
{
    const int32_t length = name.getLength();
    if (length > 0 && name.charAt(0) == '/')
        return name.substring(1, length - 1);

    // Each leading caret drops the last component of the process's name.
    int32_t baseLength = processFullName.getLength();
    int32_t i = 0;
    // For process "a.b.c" and name "^x", the base length goes from 5 to 3, leaving "a.b", and the
    // result is "a.b.x".
    while (i < length && name.charAt(i) == '^') {
        int32_t cut = baseLength - 1;
        while (cut >= 0 && processFullName.charAt(cut) != '.')
            --cut;
        // With no dot left, cut ends at -1 and the base becomes empty; further carets are still
        // consumed but leave it at 0.
        baseLength = cut > 0 ? cut : 0;
        ++i;
    }
    CString rest = name.substring(i, length - i);
    if (baseLength == 0) {
        // Nothing is left of the process's name: the rest names it alone.
        if (!rest.isEmpty() && rest.charAt(0) == '.')
            return rest.substring(1, rest.getLength() - 1);
        return rest;
    }
    CString result = processFullName.substring(0, baseLength);
    if (rest.isEmpty())
        return result;
    if (rest.charAt(0) != '.')
        result.append(CString("."));
    result.append(rest);
    return result;
}

CObject* CAudioParamRemapDef::create(CClassInfo* info)
{
    return createObjectOf<CAudioParamRemapDef>(info);
}

} // namespace tmb
