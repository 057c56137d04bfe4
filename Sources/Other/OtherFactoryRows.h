#pragma once

#include "Core/CObjectFactory.h"

#include <span>

namespace tmb {

// The factory rows of the other layer ("other:" types), after the core's
// rows.
std::span<const ObjectFactoryEntry> otherFactoryRows();

} // namespace tmb
