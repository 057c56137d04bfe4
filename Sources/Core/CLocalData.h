#pragma once

#include "Core/CApplicationData.h"

#include <cstdint>

namespace tmb {

// The application-data store of this product alone: the folder
// "Tembric/Audio Plug-Ins/Pelmora/" in the user's and all users' application
// data, module copies in the sub-folder "Pelmora/" of the module's folder,
// embedded defaults named "AppDataLocal_" + item.
class CLocalData : public CApplicationData {
public:
    CLocalData();
};

// The module's local store (built during static initialisation, after the
// global store).
extern CLocalData localData;

// The user-interface scales the editor offers (its scale selector and the
// renderings of the graphics).
constexpr double kOfferedUIScales[] = {0.8, 1.0, 1.25};
constexpr int32_t kOfferedUIScaleCount = 3;

// The range of user-interface scales a stored setting may hold.
constexpr double kMinUIScale = 0.5;
constexpr double kMaxUIScale = 4.0;

// The user-interface scale stored in the item "ui-scale" ("1.0" when the
// item is absent): the text is an optional minus sign, decimal digits and
// optionally a full stop or a comma followed by decimal digits ("1.5" and
// "1,5" both read 1.5). A text of any other form, or a value outside
// kMinUIScale..kMaxUIScale (0 and below among them), gives 1.0, so that a
// damaged or foreign setting never makes the editor unusable.
double readUIScale(CApplicationData& store);

} // namespace tmb
