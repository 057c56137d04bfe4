#pragma once

#include "Core/CApplicationData.h"
#include "Core/CApplicationDataBridge.h"
#include "Core/CObject.h"

namespace tmb {

class CSharedAttribute;

// The bridge of a shared attribute on its application-data item: called on
// the writer's thread whenever the item is stored through this module's
// store, it only posts the owner's command "update" through the owner's
// event bridge, so that the attribute changes on the user-interface thread.
class CSharedAttributeBridge : public CApplicationDataBridge<CSharedAttribute> {
public:
    explicit CSharedAttributeBridge(CSharedAttribute* ownerObject = nullptr)
        : CApplicationDataBridge<CSharedAttribute>(ownerObject)
    {
    }

    // The record is not looked at: the owner's own writes come back too.
    void onNotify(const CBridgeNotify* record) override;
};

// An object (factory type "core:shared-attribute") that mirrors one
// application-data item into one of its own attributes. init connects it to
// the item and reads it; afterwards the attribute changes only through the
// command "update", which the item's notifications post. Other objects follow
// the attribute through live links.
//
// Document attributes (read by init): "attribute" (the name of the attribute
// that receives the value; required), "data-name" (the item; empty: the
// object's "name"), "def-value" (the text of an absent or empty item) and
// "is-global" (true: the global store, otherwise the local store).
class CSharedAttribute : public CObject {
public:
    CSharedAttributeBridge bridge{this};
    CApplicationData* store = nullptr; // set by init
    CString attributeName;
    CString dataName;
    CString defValue;

    CSharedAttribute() = default;
    ~CSharedAttribute() override;

    // ---- virtual operations ------------------------------------------------
    CError* init() override;
    void done() override;
    // The command "update": reads the item into the attribute, applied at
    // once so that the live links follow.
    virtual CError* onUpdate();

    // Stores a new value of the item. The attribute does not change here: it
    // follows, like every other shared attribute of the item, when the posted
    // "update" runs. A failed write of the item's file is returned for the
    // caller to tell the user; the store holds the value in memory until the
    // module is unloaded, and the item's attributes follow it all the same.
    CError* storeValue(const CString& text);

    // Creator and registration of "core:shared-attribute".
    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);
};

} // namespace tmb
