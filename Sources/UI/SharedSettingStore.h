#pragma once

// How a control stores the shared setting it changes (check boxes, the
// selectors of shared settings, sliders bound to a setting, the reset of a
// setting to its default). User-interface thread.

#include "Core/CString.h"

namespace tmb {

class CObject;
class CSharedAttribute;

// Stores text as the new value of the setting, which `control` (a view, or
// an object below one) changed. A store the file system refuses keeps the
// value in memory: the setting, every control and the look follow it until
// the host closes, and the user is told so once per window (the first
// refused store of the window's controls opens the error window from the
// control's view; the later ones are only logged).
void storeSharedSetting(CObject& control, CSharedAttribute& setting, const CString& text);

} // namespace tmb
