/*
 * Maps an integer index to a filter generator through items placed in the object tree. Each item
 * resolves its generator and index in init, and the array's initChilds then enters the items in a
 * table that getItemGen reads. The table stores items rather than generators, so a look-up goes
 * through the item each time.
 */
#include "Audio/Filters/CAudioFilterGenArray.h"

#include "Core/CObjectFactory.h"

namespace tmb {

namespace {
constexpr CErrorLocation kLocArrayInitChilds{"/libtmb/Sources/Audio/Filters/CAudioFilterGenArray", 11};
constexpr CErrorLocation kLocItemInit{"/libtmb/Sources/Audio/Filters/CAudioFilterGenArray", 66};
constexpr CErrorLocation kLocItemInvalidParent{"/libtmb/Sources/Audio/Filters/CAudioFilterGenArray", 70};
constexpr CErrorLocation kLocItemFindGen{"/libtmb/Sources/Audio/Filters/CAudioFilterGenArray", 74};
} // namespace

// ---- CAudioFilterGenArray -------------------------------------------------------------

CAudioFilterGenArray::~CAudioFilterGenArray()
{
    // Gives back only the pointer storage; the items belong to the object tree.
    table.releaseStorage();
}

CError* CAudioFilterGenArray::initChilds()
{
    if (CError* e = CObject::initChilds())
        return makeError(e, kLocArrayInitChilds, getFullName(), emptyString);
    for (int32_t i = 0; i < getChildCount(); ++i) {
        auto* item = dynamic_cast<CAudioFilterGenArrayItem*>(getChild(i));
        // Children of another class and items with a negative index are passed over without an
        // error.
        if (!item || item->getIndex() < 0)
            continue;
        const int32_t index = item->getIndex();
        // The table grows to the highest index seen: items at 0 and 3 give 4 entries, with 1 and 2
        // left empty.
        if (index >= table.getCount())
            table.resize(index + 1);
        table[index] = item; // a later item of the same index wins
    }
    return nullptr;
}

CAudioFilterGen* CAudioFilterGenArray::getItemGen(int32_t index) const
{
    if (index < 0 || index >= table.getCount())
        return nullptr;
    const CAudioFilterGenArrayItem* item = table[index];
    // An empty position between used indices holds a null item, so it is tested before the
    // generator is read.
    return item ? item->getGen() : nullptr;
}

CObject* CAudioFilterGenArray::create(CClassInfo* info)
{
    return createObjectOf<CAudioFilterGenArray>(info);
}

// ---- CAudioFilterGenArrayItem ---------------------------------------------------------

CError* CAudioFilterGenArrayItem::init()
{
    if (CError* e = CObject::init())
        return makeError(e, kLocItemInit, getFullName(), emptyString);
    // The cast also fails for a null parent, so an item outside an array is refused here.
    if (!dynamic_cast<CAudioFilterGenArray*>(getParent()))
        return makeError(nullptr, kLocItemInvalidParent, getFullName(),
                         CString("@tmbstr_CAudioFilterGenArrayItem_init_InvalidParent CAudioFilterGenArray class "
                                 "parent expected."));
    CAudioFilterGen* found = nullptr;
    if (CError* e = findObjectByAttr<CAudioFilterGen>(&found, CString("fltgen"), true)) {
        // Clears any earlier generator, so after a failed search getItemGen returns none for this
        // item instead of an old pointer. The index is left as it was, since it is read only after
        // a successful search.
        generator = nullptr;
        return makeError(e, kLocItemFindGen, getFullName(), emptyString);
    }
    generator = found;
    index = getAttrInt(CString("index"));
    return nullptr;
}

CObject* CAudioFilterGenArrayItem::create(CClassInfo* info)
{
    return createObjectOf<CAudioFilterGenArrayItem>(info);
}

} // namespace tmb
