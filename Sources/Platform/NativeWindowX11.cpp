// The X11 display backend of the native-window layer.

#include "Platform/NativeWindowBackend.h"

namespace tmb {

NativeDisplayBackend* openNativeDisplayBackend()
{
    return nullptr;
}

} // namespace tmb
