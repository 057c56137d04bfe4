#include "UI/Resources/ResourceFactoryRows.h"

#include "Core/CObject.h"
#include "UI/Resources/CBrushSetObject.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "UI/Resources/CPaletteObject.h"

namespace tmb {

std::span<const ObjectFactoryEntry> resourceFactoryRows()
{
    // A new type's row goes here, at its place in the order of the type names.
    static const ObjectFactoryEntry rows[] = {
        {"brushset", &CBrushSetObject::create, &CBrushSetObject::registerAttrs},
        {"font", &CFontObject::create, &CObject::registerAttrs},
        {"imageset", &CImageSetObject::create, &CImageSetObject::registerAttrs},
        {"palette", &CPaletteObject::create, &CPaletteObject::registerAttrs},
    };
    return rows;
}

} // namespace tmb
