/*
 * Connects an editor's plug-in-wide commands to one parameter registry and keeps the user's
 * default preset in step with the stored item. init loads the preset and then starts listening;
 * onRegistryConnected hands the preset to the registry. When the item is stored again, the bridge
 * posts a command that reloads it and hands it over once more. The A/B, copy and reset commands
 * only forward the listener id, and without a registered listener they do nothing and report no
 * error. done disconnects the bridge and gives the registration back.
 */
#include "UI/CPluginControl.h"

#include "Core/CByteBlock.h"
#include "Core/CClassInfo.h"
#include "Core/CLocalData.h"
#include "Core/CMemoryReader.h"
#include "Core/CObjectFactory.h"

namespace tmb {

namespace {

const char* const kPath = "/libtmb/Sources/UI/CPluginControl";
constexpr CErrorLocation kLocAb{"/libtmb/Sources/UI/CPluginControl.h", 30};
constexpr CErrorLocation kLocCopy{"/libtmb/Sources/UI/CPluginControl.h", 31};
constexpr CErrorLocation kLocReset{"/libtmb/Sources/UI/CPluginControl.h", 32};
constexpr CErrorLocation kLocUpdate{"/libtmb/Sources/UI/CPluginControl.h", 33};

const CString& defaultPresetItem()
{
    static const CString name("default-preset");
    return name;
}

} // namespace

// The posted name must match the command in registerAttrs. The record is not needed, as
// defaultPresetUpdate reads the whole item again.
void CPluginControlDefPresetBridge::onNotify(const CBridgeNotify*)
{
    // On the writer's thread: the item is read again on the owner's thread.
    postToOwner(CString("default-preset-update"));
}

CObject* CPluginControl::create(CClassInfo* info)
{
    return createObjectOf<CPluginControl>(info);
}

void CPluginControl::registerAttrs(CClassInfo& info)
{
    CObject::registerAttrs(info);
    TMB_COMMAND(info, CPluginControl, "on-ab", onAb, kLocAb);
    TMB_COMMAND(info, CPluginControl, "on-copy", onCopy, kLocCopy);
    TMB_COMMAND(info, CPluginControl, "on-reset", onReset, kLocReset);
    TMB_COMMAND(info, CPluginControl, "default-preset-update", defaultPresetUpdate, kLocUpdate);
}

CPluginControl::~CPluginControl()
{
    delete defaultPreset;
    // done disconnects as well; this call covers an object destroyed without it.
    defaultPresetBridge.connectItem(nullptr, defaultPresetItem());
}

CError* CPluginControl::init()
{
    if (CError* err = CObject::init())
        return makeError(err, kPath, 22, fullName, emptyString);
    interfaceClient.setup(this, emptyString, emptyString, nullptr, CString("interface-client"));
    interfaceClient.isRequired = true;
    // Deleting first lets init run again without leaking the earlier preset; on the first run the
    // pointer is null and delete does nothing.
    delete defaultPreset;
    defaultPreset = new CAudioPreset();
    // The new preset is only a placeholder: while this flag is false it is never sent to the
    // registry.
    hasDefaultPreset = false;
    // Loaded before listenRegistry, so that the preset is already there when onRegistryConnected
    // is called.
    loadDefaultPreset();
    CString registry = getAttrString(CString("param-registry"));
    if (!registry.isEmpty())
        if (CAudioInterfaceClient* client = interfaceClient.resolve())
            client->listenRegistry(registry, this, registryListenerId);
    return nullptr;
}

CError* CPluginControl::initChilds()
{
    if (CError* err = CObject::initChilds())
        return makeError(err, kPath, 45, fullName, emptyString);
    // The owner is set before connecting, because a notification may come from another thread as
    // soon as the item is connected.
    defaultPresetBridge.owner = this;
    defaultPresetBridge.connectItem(&localData, defaultPresetItem());
    return nullptr;
}

void CPluginControl::done()
{
    // Disconnected first, so that no further update is requested while the rest is given back.
    defaultPresetBridge.connectItem(nullptr, defaultPresetItem());
    if (CAudioInterfaceClient* client = listeningClient()) {
        client->unlistenRegistry(registryListenerId);
        registryListenerId = -1;
    }
    CObject::done();
}

// Callers must check for null: it is returned without a listener id, and also when the target does
// not resolve.
CAudioInterfaceClient* CPluginControl::listeningClient()
{
    return registryListenerId == -1 ? nullptr : interfaceClient.resolve();
}

void CPluginControl::loadDefaultPreset()
{
    CByteBlock bytes;
    localData.getData(defaultPresetItem(), bytes, kAppDataPreset, false);
    if (bytes.getSize() == 0)
        return;
    CMemoryReader reader(bytes.getData(), bytes.getSize());
    // Loads into a separate object, so a load that fails halfway leaves the preset in use
    // untouched.
    auto* preset = new CAudioPreset();
    if (CError* err = preset->load(reader)) {
        // An unreadable item leaves the last good default in force; its file
        // is copied before a new default replaces it.
        err->destroyAndDelete();
        delete preset;
        localData.markDamaged(defaultPresetItem());
        return;
    }
    delete defaultPreset;
    defaultPreset = preset;
    // Stays true from now on: a later missing or unreadable item keeps this preset in force.
    hasDefaultPreset = true;
}

void CPluginControl::onRegistryConnected()
{
    if (registryListenerId == -1 || !hasDefaultPreset)
        return;
    if (CAudioInterfaceClient* client = interfaceClient.resolve())
        client->setDefaultPreset(registryListenerId, *defaultPreset);
}

CError* CPluginControl::defaultPresetUpdate()
{
    loadDefaultPreset();
    // Also true when the reload failed but an earlier preset is held, which is then sent again.
    // Without a listener nothing is sent, and the preset waits for onRegistryConnected.
    if (hasDefaultPreset)
        if (CAudioInterfaceClient* client = listeningClient())
            client->setDefaultPreset(registryListenerId, *defaultPreset);
    return nullptr;
}

CError* CPluginControl::onAb()
{
    if (CAudioInterfaceClient* client = listeningClient())
        client->exchangeShadowPreset(registryListenerId);
    return nullptr;
}

CError* CPluginControl::onCopy()
{
    if (CAudioInterfaceClient* client = listeningClient())
        client->updateShadowPreset(registryListenerId);
    return nullptr;
}

CError* CPluginControl::onReset()
{
    if (CAudioInterfaceClient* client = listeningClient())
        client->activateDefaultPreset(registryListenerId);
    return nullptr;
}

} // namespace tmb
