#pragma once

#include "Other/CPalette.h"
#include "UI/Resources/CDataSetObject.h"

namespace tmb {

inline constexpr CErrorLocation kLocCPaletteObjectLoad{"/libtmb/Sources/UI/Resources/CPaletteObject", 54};
inline constexpr CErrorLocation kLocCPaletteObjectFile{"/libtmb/Sources/UI/Controls/../Resources/CPaletteObject", 24};

// The resource object (factory type "palette") that holds one palette of the
// shared document, loaded from the resource named by its "file" attribute.
class CPaletteObject : public CDataSetObject<CPaletteObject, CPalette, &kLocCPaletteObjectLoad, &kLocCPaletteObjectFile> {
};

} // namespace tmb
