#pragma once

// The layers of the module as the start-up sees them. The core knows no
// class of the layers above it: each layer lists its own factory rows and
// its own start-up work, and the topmost layer names every layer once, in
// order (Sources/UI/ModuleLayers.cpp).

#include "Core/CError.h"
#include "Core/CObjectFactory.h"

#include <span>

namespace tmb {

struct ModuleLayer {
    // The layer's rows of the factory table, in the table's order.
    std::span<const ObjectFactoryEntry> (*factoryRows)();
    // Run by AppInit after the core's own timer class is registered, in the
    // order of the layers (the window classes and the file dialog of the user
    // interface); an error refuses the start. Null: nothing to start.
    CError* (*start)();
    // Run by AppDone in the reverse order of the layers, before the core's
    // timer class goes; also after a refused or partial start, and again
    // after it ran. Null: nothing to undo.
    void (*done)();
};

// The module's layers in the order of the factory table. Defined by the
// topmost layer.
std::span<const ModuleLayer> moduleLayers();

} // namespace tmb
