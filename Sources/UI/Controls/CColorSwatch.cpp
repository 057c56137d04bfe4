/*
 * Collects the flagged children into a map from index to colour name once they have been built,
 * and answers every lookup from that map alone.
 */
#include "UI/Controls/CColorSwatch.h"

#include "Core/CObjectFactory.h"

namespace tmb {

CObject* CColorSwatch::create(CClassInfo* info)
{
    return createObjectOf<CColorSwatch>(info);
}

CColorSwatch::~CColorSwatch()
{
    colors.clear();
}

CError* CColorSwatch::initChilds()
{
    if (CError* err = CObject::initChilds())
        return makeError(err, "/libtmb/Sources/UI/CColorSwatch", 11, fullName, emptyString);
    for (int32_t i = 0; i < getChildCount(); ++i) {
        CObject* child = getChild(i);
        if (!child->getAttrBool(CString("is-color")))
            continue;
        colors.findOrInsert(child->getAttrInt(CString("index")))->value = child->getAttrString(CString("color"));
    }
    return nullptr;
}

CString CColorSwatch::getColor(int32_t index) const
{
    const auto* node = colors.find(index);
    return node ? node->value : CString();
}

bool CColorSwatch::getColorName(int32_t index, CString& name)
{
    // A miss leaves name untouched and returns false, so a caller can tell a missing entry from
    // one whose colour text is empty, a difference getColor hides.
    const auto* node = colors.find(index);
    if (!node)
        return false;
    name = node->value;
    return true;
}

} // namespace tmb
