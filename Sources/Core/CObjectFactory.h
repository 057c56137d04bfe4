#pragma once

#include "Core/CClassInfo.h"
#include "Core/CError.h"
#include "Core/CNameMap.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/EmbeddedResource.h"

namespace tmb {

class CObject;

// A creator allocates and constructs an object of its type's class and binds
// it to the class information it is given; the object is not yet in a tree.
using CObjectCreator = CObject* (*)(CClassInfo* info);
// A registration function fills a class information with the class's
// attribute and command names (its base class's first).
using CClassRegistration = void (*)(CClassInfo& info);

// One row of the object factory table. The table ends with a row whose
// creator is null.
struct ObjectFactoryEntry {
    const char* typeName;
    CObjectCreator creator;
    CClassRegistration registration;
};

// The module's factory table, in the order of registration: the rows of its
// layers (ModuleLayers.h) one after the other, ended by the null row. Built
// on the first call; any thread.
const ObjectFactoryEntry* moduleFactoryTable();

// A creator-map entry: the row's creator and its class information (owned by
// the class-information list, not by the map).
struct CCreatorEntry {
    CObjectCreator creator = nullptr;
    CClassInfo* classInfo = nullptr;
};

// The class information of objects that no creator made (plain objects for
// unknown tags, tree roots): no attribute setters, and once the tables are
// registered the single command "release-child-bridged".
CClassInfo& defaultClassInfo();

// The registration part of the application start, on the loading thread
// before any object exists: logs "Initializing application...", puts
// "release-child-bridged" into the default class information, registers every
// row of the factory table in order (one CClassInfo each, filled by the row's
// registration) and then every blob of the resource directory (null: none).
// A type name registered twice stops the registration with an error; the rows
// after it and the resources are not registered. The shared object is the
// caller's to create afterwards.
CError* registerApplicationTables(const EmbeddedResourceEntry* resources,
                                  const ObjectFactoryEntry* table = moduleFactoryTable());

// Whether registerApplicationTables has run (and not been undone).
bool isApplicationTablesRegistered();

// Destroys the class-information list (the last registered first), empties
// the creator map and the default class information and forgets the
// resources. Called at unload; tests use it to register again.
void releaseApplicationTables();

// The creator-map entry of a type name, or null.
const CCreatorEntry* findCreator(const CString& typeName);

// Creator look-up for addChild: a new object of the type (constructed, bound
// to its class information, not in a tree), or null when the factory does not
// know the type name; the caller then makes a plain CObject bound to the
// default class information.
CObject* createObjectOfType(const CString& typeName);

// The registered class informations, in registration order (tests).
int32_t getClassInfoCount();
CClassInfo* getClassInfo(int32_t index);

// The creator of a class whose default constructor makes the whole object:
// constructs it through the pooled allocator and binds it to its class
// information (CObject::bindClassInfo: setters, commands, empty setter
// queue). Instantiate it where C is complete.
template <typename C>
CObject* createObjectOf(CClassInfo* info)
{
    C* object = new C();
    object->bindClassInfo(info);
    return object;
}

} // namespace tmb
