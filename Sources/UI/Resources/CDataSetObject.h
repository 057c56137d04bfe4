#pragma once

#include "Core/CClassInfo.h"
#include "Core/CObject.h"
#include "Core/CObjectFactory.h"

namespace tmb {

// What the single-set resource objects (brush set, palette, image set) have
// in common: they own one data set of their kind, or none, loaded from the
// embedded resource their "file" attribute names. Self is the object class,
// Load the location of its loading and Setter that of its "file" setter.
template <class Self, class Set, const CErrorLocation* Load, const CErrorLocation* Setter>
class CDataSetObject : public CObject {
public:
    ~CDataSetObject() override { delete dataSet; }

    // The held set, or none.
    Set* getDataSet() const { return dataSet; }

    // The setter of "file": nothing on a read-only object or for an empty
    // name; otherwise a new set is loaded and replaces the held one, and a
    // failed load keeps the held one and returns the error.
    virtual CError* attrFile(CAttrValue& value)
    {
        if (isReadOnly)
            return nullptr;
        CString name(value.getString());
        if (name.isEmpty())
            return nullptr;
        Set* fresh = new Set();
        if (CError* error = fresh->load(name)) {
            delete fresh;
            return passError(error, *Load, fullName);
        }
        delete dataSet;
        dataSet = fresh;
        return nullptr;
    }

    static CObject* create(CClassInfo* info) { return createObjectOf<Self>(info); }
    static void registerAttrs(CClassInfo& info)
    {
        CObject::registerAttrs(info);
        TMB_ATTR(info, Self, "file", attrFile, *Setter);
    }

protected:
    Set* dataSet = nullptr;
};

} // namespace tmb
