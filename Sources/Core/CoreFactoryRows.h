#pragma once

#include "Core/CObjectFactory.h"

#include <span>

namespace tmb {

// The factory rows of the core ("core:" types), after the graphic
// resources' rows.
std::span<const ObjectFactoryEntry> coreFactoryRows();

} // namespace tmb
