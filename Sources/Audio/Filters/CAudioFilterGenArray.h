#pragma once

#include "Audio/Filters/CAudioFilterGen.h"

namespace tmb {

class CAudioFilterGenArrayItem;

// "audio:fltgen-array": the generators a filter module chooses from by index.
// The table holds the items (its children in the tree, not owned) at their
// indices; positions no item took are empty.
class CAudioFilterGenArray : public CObject {
public:
    ~CAudioFilterGenArray() override;

    CError* initChilds() override;

    // The generator of the item at index, or none (negative index, index not
    // below the table size, empty position, item without a generator).
    CAudioFilterGen* getItemGen(int32_t index) const;
    int32_t getTableSize() const { return table.getCount(); }

    static CObject* create(CClassInfo* info);

private:
    CSmallArray<CAudioFilterGenArrayItem*> table;
};

// "audio:fltgen-array-item": one entry of an array; "fltgen" names the
// generator (an object path), "index" its position in the array.
class CAudioFilterGenArrayItem : public CObject {
public:
    CError* init() override;

    CAudioFilterGen* getGen() const { return generator; }
    int32_t getIndex() const { return index; }

    static CObject* create(CClassInfo* info);

private:
    CAudioFilterGen* generator = nullptr; // not owned
    int32_t index = 0;
};

} // namespace tmb
