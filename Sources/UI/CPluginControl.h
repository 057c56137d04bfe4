#pragma once

// "ui:plugin-control": the editor's plug-in-wide state operations on one
// parameter registry of the instance, reached through the interface client:
// A/B ("on-ab": exchange with the shadow preset), copy ("on-copy": the live
// state into the shadow preset), reset ("on-reset": every parameter to its
// default) and the user's default preset, the per-product item
// "default-preset" ("aprs"), which it hands to the registry as the
// parameters' default values when it starts listening and whenever the item
// is stored again ("default-preset-update", posted by its bridge).
//
// No view. User-interface thread; the bridge's callback only posts.

#include "Audio/CAudioPreset.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Core/CApplicationDataBridge.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"

namespace tmb {

class CPluginControl;

class CPluginControlDefPresetBridge : public CApplicationDataBridge<CPluginControl> {
public:
    using CApplicationDataBridge<CPluginControl>::CApplicationDataBridge;
    void onNotify(const CBridgeNotify* record) override;
};

class CPluginControl : public CObject, public CParamInterfaceRegistryListener {
public:
    int32_t registryListenerId = -1;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    CPluginControlDefPresetBridge defaultPresetBridge{this};
    CAudioPreset* defaultPreset = nullptr; // owned
    bool hasDefaultPreset = false;

    ~CPluginControl() override;

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    CError* init() override;
    CError* initChilds() override;
    void done() override;

    virtual CError* onAb();
    virtual CError* onCopy();
    virtual CError* onReset();
    virtual CError* defaultPresetUpdate();

    void onRegistryConnected() override;

    // Reads "default-preset" of the per-product store; an item that is
    // missing or does not read keeps the preset held so far.
    void loadDefaultPreset();

private:
    // The interface client while the control listens to a registry, or none.
    CAudioInterfaceClient* listeningClient();
};

} // namespace tmb
