#include "Core/CHostedWindow.h"

namespace tmb {

bool FocusOnClick = true;

} // namespace tmb
