#pragma once

#include "Core/CObjectFactory.h"

#include <span>

namespace tmb {

// The factory rows of the audio layer ("audio:" types, all its folders),
// the first rows of the module's table.
std::span<const ObjectFactoryEntry> audioFactoryRows();

} // namespace tmb
