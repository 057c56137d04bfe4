/*
 * Fills a fixed table of parameter pointers from a stored byte block. initChilds connects a bridge
 * to the item, fetches its bytes and hands them to loadMap, which reads the records in order and
 * looks each name up in the collector. A map that cannot be read does not stop the object's setup.
 * done cuts the bridge before the base class finishes.
 */
#include "Audio/CAudioCCTable.h"

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Core/CByteBlock.h"
#include "Core/CLocalData.h"
#include "Core/CMemoryReader.h"
#include "Core/CObjectFactory.h"

namespace tmb {

namespace {

constexpr const char* kFile = "/libtmb/Sources/Audio/CAudioCCTable";
constexpr CErrorLocation kLocInitChilds{kFile, 13};
constexpr CErrorLocation kLocCount{kFile, 43};
constexpr CErrorLocation kLocController{kFile, 51};
constexpr CErrorLocation kLocName{kFile, 52};
constexpr CErrorLocation kLocControllerRange{kFile, 55};

const char* const kMsgController =
    "@tmbstr_CAudioCCTable_initChilds_InvalidController Invalid MIDI controller number %1.";

const CString& itemName()
{
    static const CString name("ccmap");
    return name;
}

} // namespace

CObject* CAudioCCTable::create(CClassInfo* info)
{
    return createObjectOf<CAudioCCTable>(info);
}

CError* CAudioCCTable::initChilds()
{
    if (CError* e = CObject::initChilds())
        return makeError(e, kLocInitChilds, getFullName(), emptyString);
    bridge.owner = this;
    bridge.connectItem(&localData, itemName());
    CByteBlock item;
    localData.getData(itemName(), item, kAppDataBytes, false);
    if (item.getSize() == 0) {
        for (CAudioParam*& slot : slots)
            slot = nullptr;
        return nullptr;
    }
    // The error ends here, so it is destroyed after logging; slots filled before the damage stay
    // set.
    if (CError* e = loadMap(item.getData(), item.getSize())) {
        logError(e);
        e->destroyAndDelete();
    }
    return nullptr;
}

CError* CAudioCCTable::loadMap(const uint8_t* bytes, int32_t size)
{
    // Cleared before anything can fail, so a second load never leaves entries of the earlier map.
    for (CAudioParam*& slot : slots)
        slot = nullptr;
    auto* collector =
        getParent() ? dynamic_cast<CAudioParamCollector*>(findObject(CString("^param-collector"))) : nullptr;
    CMemoryReader reader(bytes, size);
    int32_t count = 0;
    if (CError* e = reader.readInt32(count))
        return makeError(e, kLocCount, getFullName(), emptyString);
    for (int32_t i = 0; i < count; ++i) {
        int32_t controller = 0;
        CString name;
        if (CError* e = reader.readInt32(controller))
            return makeError(e, kLocController, getFullName(), emptyString);
        if (CError* e = reader.readString(name))
            return makeError(e, kLocName, getFullName(), emptyString);
        // A number without a slot is refused (logged), never indexed; the
        // records after it are still read.
        if (controller < 0 || controller >= kControllers) {
            CError* refused = makeError(nullptr, kLocControllerRange, getFullName(), CString(kMsgController),
                                        CString::fromInt(controller));
            logError(refused);
            refused->destroyAndDelete();
            continue;
        }
        // Only parameters the instance has: a name from the file creates none.
        CAudioParam* param = nullptr;
        if (collector) {
            // The lock covers the lookup only; the slot keeps the bare pointer after it is
            // released.
            CCriticalSectionLock hold(collector->lock);
            if (auto* node = collector->params.find(name))
                param = &node->value;
        }
        // The last record for a controller wins, even with an unknown name: two records for 7, the
        // second unknown, leave slot 7 null.
        slots[controller] = param;
    }
    return nullptr;
}

void CAudioCCTable::done()
{
    bridge.connect(nullptr, 0);
    CObject::done();
}

} // namespace tmb
