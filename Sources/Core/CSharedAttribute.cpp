#include "Core/CSharedAttribute.h"

#include "Core/CClassInfo.h"
#include "Core/CGlobalData.h"
#include "Core/CLocalData.h"
#include "Core/CObjectFactory.h"

namespace tmb {

namespace {

constexpr CErrorLocation kLocInit{"/libtmb/Sources/Core/CSharedAttribute", 20};
constexpr CErrorLocation kLocNoAttribute{"/libtmb/Sources/Core/CSharedAttribute", 29};
constexpr CErrorLocation kLocInitUpdate{"/libtmb/Sources/Core/CSharedAttribute", 43};
constexpr CErrorLocation kLocUpdateSetAttr{"/libtmb/Sources/Core/CSharedAttribute", 52};
constexpr CErrorLocation kLocCommandUpdate{"/libtmb/Sources/Core/CSharedAttribute", 64};

} // namespace

// ---- CSharedAttributeBridge ------------------------------------------------------

void CSharedAttributeBridge::onNotify(const CBridgeNotify*)
{
    // Runs on the writer's thread under the store's bridge lock: the text is
    // changed only by the posted command, on the event bridge's thread.
    postToOwner(CString("update"));
}

// ---- CSharedAttribute ------------------------------------------------------------

CSharedAttribute::~CSharedAttribute()
{
    // Released without done: no notification may reach this object while its
    // members go away.
    bridge.connect(nullptr, 0);
}

CObject* CSharedAttribute::create(CClassInfo* info)
{
    return createObjectOf<CSharedAttribute>(info);
}

void CSharedAttribute::registerAttrs(CClassInfo& info)
{
    CObject::registerAttrs(info);
    TMB_COMMAND(info, CSharedAttribute, "update", onUpdate, kLocCommandUpdate);
}

CError* CSharedAttribute::init()
{
    if (CError* err = CObject::init())
        return passError(err, kLocInit, fullName);
    if (getAttrBool(CString("is-global")))
        store = &globalData;
    else
        store = &localData;
    attributeName = getAttrString(CString("attribute"));
    if (attributeName.isEmpty())
        return makeError(nullptr, kLocNoAttribute, fullName,
                         "@tmbstr_CSharedAttribute_init_NoAttribute No attached attribute name specified.");
    dataName = getAttrString(CString("data-name"));
    if (dataName.isEmpty())
        dataName = getAttrString(CString("name"));
    defValue = getAttrString(CString("def-value"));
    bridge.connectItem(store, dataName);
    if (CError* err = onUpdate())
        return passError(err, kLocInitUpdate, fullName);
    return nullptr;
}

void CSharedAttribute::done()
{
    bridge.connect(nullptr, 0);
    CObject::done();
}

CError* CSharedAttribute::onUpdate()
{
    // Not connected (init did not run or failed): nothing to read.
    if (!store || attributeName.isEmpty())
        return nullptr;
    CString value = readAppDataString(*store, dataName, defValue);
    if (CError* err = setAttr(attributeName, value, true))
        return passError(err, kLocUpdateSetAttr, fullName);
    return nullptr;
}

CError* CSharedAttribute::storeValue(const CString& text)
{
    if (!store)
        return nullptr;
    // Encoded straight into the store's request off the user-interface
    // thread (no buffer of its own there). On that thread a failed write of
    // the item's file comes back.
    CError* failure = store->storeString(dataName, text, this);
    if (failure) {
        // The store holds the value in memory for the session but tells its
        // bridges only of a stored file: every attribute of the item (in
        // every editor of the process) is told here, so that the controls
        // and the look take the value as after a successful store.
        CBridgeNotify record;
        record.source = this;
        record.key = store->getItemId(dataName);
        if (record.key != 0)
            store->notify(&record);
    }
    return failure;
}

} // namespace tmb
