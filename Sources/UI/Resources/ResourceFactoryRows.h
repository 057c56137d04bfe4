#pragma once

#include "Core/CObjectFactory.h"

#include <span>

namespace tmb {

// The factory rows of the editor's graphic resources ("brushset", "font",
// "imageset", "palette"), after the audio layer's rows.
std::span<const ObjectFactoryEntry> resourceFactoryRows();

} // namespace tmb
