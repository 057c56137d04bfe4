#pragma once

#include "Other/CBrushSet.h"
#include "UI/Resources/CDataSetObject.h"

namespace tmb {

inline constexpr CErrorLocation kLocCBrushSetObjectLoad{"/libtmb/Sources/UI/Resources/CBrushSetObject", 54};
inline constexpr CErrorLocation kLocCBrushSetObjectFile{"/libtmb/Sources/UI/Controls/../Resources/CBrushSetObject", 24};

// The resource object (factory type "brushset") that holds one brush set of the
// shared document, loaded from the resource named by its "file" attribute.
class CBrushSetObject : public CDataSetObject<CBrushSetObject, CBrushSet, &kLocCBrushSetObjectLoad, &kLocCBrushSetObjectFile> {
};

} // namespace tmb
