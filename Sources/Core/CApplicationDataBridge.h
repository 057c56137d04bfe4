#pragma once

#include "Core/CApplicationData.h"
#include "Core/COwnedBridge.h"
#include "Core/CString.h"

#include <cstdint>

namespace tmb {

// An owned bridge connected to an application-data store under an item name:
// its callback runs (on the writer's thread, after the store's lock was left)
// whenever that item is stored through this module's store. The record's
// source is the writer, its key the item's id. The owner sets `owner` and
// connects the bridge to the global or the local store.
template <class T>
class CApplicationDataBridge : public COwnedBridge<T> {
public:
    explicit CApplicationDataBridge(T* ownerObject = nullptr) : COwnedBridge<T>(ownerObject) {}

    // Connects to the store under the item's name (the store turns the
    // name's address into the item's id); no store disconnects.
    void connectItem(CApplicationData* store, const CString& itemName)
    {
        this->connect(store, store ? static_cast<int64_t>(reinterpret_cast<intptr_t>(&itemName)) : 0);
    }
};

} // namespace tmb
