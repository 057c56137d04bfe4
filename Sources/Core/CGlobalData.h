#pragma once

#include "Core/CApplicationData.h"

namespace tmb {

// The application-data store shared by all of the maker's plug-ins: the
// folder "Tembric/Audio Plug-Ins/" in the user's and all users' application
// data, no module copies, embedded defaults named "AppDataGlobal_" + item.
class CGlobalData : public CApplicationData {
public:
    CGlobalData();
};

// The module's global store (built during static initialisation, before the
// local store).
extern CGlobalData globalData;

} // namespace tmb
