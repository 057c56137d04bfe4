/*
 * Builds the lines of a version history by walking from the shared root's children down to the
 * single notes, and keeps nothing between calls.
 */
#include "UI/CDynListWhatsNew.h"

#include "Core/CObjectFactory.h"

namespace tmb {

CObject* CDynListWhatsNew::create(CClassInfo* info)
{
    return createObjectOf<CDynListWhatsNew>(info);
}

void CDynListWhatsNew::getItemTexts(int32_t, CStringArray& texts)
{
    // Cleared before the root is checked, so that without a root the caller gets an empty list and
    // not its old texts.
    texts.clear();
    CObject* root = sharedRootObject;
    if (!root)
        return;
    static const CString pattern("whatsnew*");
    for (int32_t j = 0; j < root->getChildCount(); ++j) {
        CObject* version = root->getChild(j);
        if (!version->getAttrString(CString("name")).matchWildcard(pattern))
            continue;
        // j counts all children of the root, so a version that follows some other child gets a
        // separator even if it is the first one listed.
        if (j > 0)
            texts.append(CString("[IMG=is.button#HR:Action]"));
        CString header("[B]Version ");
        header.append(version->getAttrString(CString("version")));
        header.append(CString(", "));
        header.append(version->getAttrString(CString("date")));
        header.append(CString("[/B]"));
        texts.append(header);
        for (int32_t p = 0; p < version->getChildCount(); ++p) {
            CObject* paragraph = version->getChild(p);
            for (int32_t c = 0; c < paragraph->getChildCount(); ++c) {
                CString line("[IMG=is.button#DynListCircle:ListItemMarker] ");
                line.append(paragraph->getChild(c)->getAttrString(CString("value")));
                texts.append(line);
            }
        }
    }
}

} // namespace tmb
