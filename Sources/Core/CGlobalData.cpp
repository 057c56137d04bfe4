/*
 * Configures the base store through constructor arguments alone, adding no state.
 */
#include "Core/CGlobalData.h"

namespace tmb {

CGlobalData::CGlobalData() : CApplicationData("Tembric/Audio Plug-Ins/", emptyString, "AppDataGlobal_") {}

} // namespace tmb
