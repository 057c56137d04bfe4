#pragma once

#include "Core/CApplicationDataBridge.h"
#include "Core/CObject.h"

#include <cstdint>

namespace tmb {

class CAudioParam;

// "audio:cctable": the instance's map from MIDI controller numbers to
// parameters, read once from the product's application-data item "ccmap"
// (int32 count, then per record an int32 controller number and the
// parameter's name as a stream string).
class CAudioCCTable : public CObject {
public:
    static constexpr int32_t kControllers = 128;

    class CItemBridge : public CApplicationDataBridge<CAudioCCTable> {
    public:
        void onNotify(const CBridgeNotify* record) override { (void)record; }
    };

    CAudioCCTable() = default;
    ~CAudioCCTable() override = default;

    CError* initChilds() override;
    void done() override;

    static CObject* create(CClassInfo* info);

    // The parameter a controller drives, or none (also outside 0 .. 127).
    CAudioParam* getParam(int32_t controller) const
    {
        return controller >= 0 && controller < kControllers ? slots[controller] : nullptr;
    }
    // Loads the map from item bytes (as initChilds does with the stored
    // item). A damaged map is read as far as it is whole; the error is
    // returned for the caller to log.
    CError* loadMap(const uint8_t* bytes, int32_t size);

private:
    CItemBridge bridge;
    CAudioParam* slots[kControllers] = {};
};

} // namespace tmb
