#pragma once

// "ui:view-color-slot": names one image colour slot of its parent view's
// colour table ("slot-index", "color"), once, at init.

#include "Core/CObject.h"

namespace tmb {

class CView;

class CViewColorSlot : public CObject {
public:
    CView* parentView = nullptr;

    static CObject* create(CClassInfo* info);
    CError* init() override;
};

} // namespace tmb
