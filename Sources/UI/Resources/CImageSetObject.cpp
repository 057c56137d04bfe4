/*
 * Resolves an object path and a range name to one image, which stays owned by the set that the
 * object found at the path holds.
 */
#include "UI/Resources/CImageSetObject.h"

namespace tmb {

CImage* CImageSetObject::findImage(const CString& path, const CString& rangeName, bool fallback)
{
    CObject* found = sharedRootObject ? sharedRootObject->findObject(path) : nullptr;
    CImageSetObject* object = dynamic_cast<CImageSetObject*>(found);
    CImageSet* set = object ? object->getDataSet() : nullptr;
    if (!set)
        return nullptr;
    int32_t index = 0;
    if (const CImageRange* range = set->findRange(rangeName)) {
        index = range->first;
    } else if (!rangeName.isEmpty()) {
        logMessage(emptyString, "Range not found <%s>", rangeName.toUtf8().c_str());
    }
    // A range may start outside the set: first = 7 with 5 images fails here, and then only
    // fallback yields image 0.
    if (index >= 0 && index < set->getImageCount() && set->getImage(index))
        return set->getImage(index);
    if (fallback && set->getImageCount() >= 1)
        return set->getImage(0);
    return nullptr;
}

} // namespace tmb
