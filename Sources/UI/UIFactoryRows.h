#pragma once

#include "Core/CObjectFactory.h"

#include <span>

namespace tmb {

// The factory rows of the user interface ("ui:" types), the last rows of the
// module's table.
std::span<const ObjectFactoryEntry> uiFactoryRows();

} // namespace tmb
