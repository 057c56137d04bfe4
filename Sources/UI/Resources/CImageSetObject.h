#pragma once

#include "Other/CImageSet.h"
#include "UI/Resources/CDataSetObject.h"

namespace tmb {

inline constexpr CErrorLocation kLocCImageSetObjectLoad{"/libtmb/Sources/UI/Resources/CImageSetObject", 61};
inline constexpr CErrorLocation kLocCImageSetObjectFile{"/libtmb/Sources/UI/Controls/../Resources/CImageSetObject", 24};

// The resource object (factory type "imageset") that holds one image set of the
// shared document, loaded from the resource named by its "file" attribute.
class CImageSetObject : public CDataSetObject<CImageSetObject, CImageSet, &kLocCImageSetObjectLoad, &kLocCImageSetObjectFile> {
public:
    // The image a view names by object path (from the shared root) and
    // range: the first image of the range; for a range the set does not have
    // (logged unless its name is empty) the image 0. With fallback the entry
    // 0 stands in for an image that does not exist. None when the path names
    // no image-set object or the object holds no set.
    static CImage* findImage(const CString& path, const CString& rangeName, bool fallback);
};

} // namespace tmb
