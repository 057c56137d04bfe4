/*
 * Turns type names into new objects by way of process-wide tables. Registration gives a row of the
 * factory table its own class information, held by an owning list, and a creator-map entry that
 * points to it; creation looks up the name and calls the creator with that class information. No
 * lock guards these tables, so registration and release must not overlap with look-ups.
 */
#include "Core/CObjectFactory.h"

#include "Core/CObject.h"
#include "Core/CResourceMap.h"
#include "Core/ModuleLayers.h"

#include <vector>

namespace tmb {

namespace {

constexpr CErrorLocation kLocRegisterCreator{"/libtmb/Sources/Core/CObject", 1930};
constexpr CErrorLocation kLocInitApplicationFactory{"/libtmb/Sources/Core/CApplication", 57};

// The process-wide tables, constructed in this order at start and destroyed
// in the reverse order at unload. Filled once by registerApplicationTables,
// read-only afterwards.
CClassInfo defaultClassInfoObject;
CNameMap<CCreatorEntry> creatorMap;
COwnedArray<CClassInfo> classInfoList;
bool tablesRegistered = false;

} // namespace

const ObjectFactoryEntry* moduleFactoryTable()
{
    // Joined once from the layers' rows; read-only afterwards.
    static const std::vector<ObjectFactoryEntry> table = [] {
        std::vector<ObjectFactoryEntry> rows;
        for (const ModuleLayer& layer : moduleLayers())
            if (layer.factoryRows)
                for (const ObjectFactoryEntry& row : layer.factoryRows())
                    rows.push_back(row);
        // Readers stop at the null creator, so this row must stay last.
        rows.push_back({nullptr, nullptr, nullptr});
        return rows;
    }();
    return table.data();
}

CClassInfo& defaultClassInfo()
{
    return defaultClassInfoObject;
}

CError* registerApplicationTables(const EmbeddedResourceEntry* resources, const ObjectFactoryEntry* table)
{
    writeLogLine(CString("Initializing application..."));
    CObject::registerAttrs(defaultClassInfoObject);
    // Set before the rows are read, so it is true even after a repeated type name has stopped the
    // loop.
    tablesRegistered = true;

    for (const ObjectFactoryEntry* row = table; row && row->creator; ++row) {
        CString typeName(row->typeName ? row->typeName : "");
        CClassInfo* info = new CClassInfo();
        // The list owns the object from the next line on, so the early return below for a repeated
        // name does not leak it.
        classInfoList.append(info);
        if (row->registration)
            row->registration(*info);
        if (creatorMap.find(typeName)) {
            CError* err = makeError(nullptr, kLocRegisterCreator, emptyString,
                                    CString("@tmbstr_CObject_registerCreator Creator for '%1' has already been "
                                            "registered."),
                                    typeName);
            return passError(err, kLocInitApplicationFactory);
        }
        auto* node = creatorMap.findOrInsert(typeName);
        node->value.creator = row->creator;
        node->value.classInfo = info;
    }

    resourceMap.registerDirectory(resources);
    return nullptr;
}

bool isApplicationTablesRegistered()
{
    return tablesRegistered;
}

void releaseApplicationTables()
{
    // From here until the map is cleared its entries point to destroyed class informations, so no
    // look-up may come in between.
    classInfoList.release();
    creatorMap.clear();
    defaultClassInfoObject.clear();
    resourceMap.clear();
    tablesRegistered = false;
}

const CCreatorEntry* findCreator(const CString& typeName)
{
    auto* node = creatorMap.find(typeName);
    return node ? &node->value : nullptr;
}

CObject* createObjectOfType(const CString& typeName)
{
    const CCreatorEntry* entry = findCreator(typeName);
    return entry ? entry->creator(entry->classInfo) : nullptr;
}

int32_t getClassInfoCount()
{
    return classInfoList.getCount();
}

CClassInfo* getClassInfo(int32_t index)
{
    // An index out of range, negative ones included, gives null.
    return index >= 0 && index < classInfoList.getCount() ? classInfoList[index] : nullptr;
}

} // namespace tmb
