#pragma once

// "ui:style": turns the four look switches of the user ("ui-flat-panels",
// "ui-shadows", "ui-spotlight", "ui-textures") into the nine derived
// attributes the views are bound to, and redraws every open window.

#include "Core/CObject.h"
#include "Core/CTarget.h"

namespace tmb {

class CWindowSharedData;

class CStyle : public CObject {
public:
    CTarget<CWindowSharedData*> windowSharedData;

    ~CStyle() override;
    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    CError* init() override;
    virtual CError* attrUiFlatPanels(CAttrValue& value);
    virtual CError* attrUiShadows(CAttrValue& value);
    virtual CError* attrUiSpotlight(CAttrValue& value);
    virtual CError* attrUiTextures(CAttrValue& value);
    CError* updateDerived();
};

} // namespace tmb
