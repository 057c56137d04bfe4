#pragma once

// The plug-in's instances as the layers below them count them: what outlives
// an editor lives while one does, and the process's state stays in place at
// its exit while one does.
//
// - The clipboard keeps what an editor copied while an instance lives (the
//   editor closed, another program may still paste it); when the last one
//   goes, the copy is handed to the desktop's clipboard manager where one
//   runs, and the clipboard's thread ends (Clipboard.h).
// - A process ends (exit) with its other threads still running: the host's
//   audio thread may still be processing an instance, and another thread
//   of it may still be calling the editor, while the process runs its exit
//   handlers. The module's clean-up at the exit therefore releases nothing
//   of the process's state while an instance lives (the memory pools, the
//   application's objects, the FFT plans, the display's connections); the
//   system takes it all back as the process ends.

#include <cstdint>

namespace tmb {

// An instance was made (any thread).
void addPlatformModuleUser();
// An instance went. With the last one, the clipboard's copy is handed over,
// which waits a bounded time for the clipboard manager: call it with no lock
// held and no thread held.
void removePlatformModuleUser();
// Whether an instance lives.
bool isPlatformModuleInUse();

} // namespace tmb
