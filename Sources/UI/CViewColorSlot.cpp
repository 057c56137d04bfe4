/*
 * Hands one colour name to the parent view's colour table during init, as the name of image slot
 * "slot-index"; the table looks the colour up later.
 */
#include "UI/CViewColorSlot.h"

#include "Core/CObjectFactory.h"
#include "UI/CView.h"
#include "UI/CViewColorTable.h"

namespace tmb {

CObject* CViewColorSlot::create(CClassInfo* info)
{
    return createObjectOf<CViewColorSlot>(info);
}

CError* CViewColorSlot::init()
{
    constexpr const char* kPath = "/libtmb/Sources/UI/CViewColorSlot";
    if (CError* err = CObject::init())
        return makeError(err, kPath, 11, fullName, emptyString);
    // A missing parent casts to null too, so it fails like a wrong one.
    parentView = dynamic_cast<CView*>(parent);
    if (!parentView)
        return makeError(nullptr, kPath, 17, fullName,
                         "@tmbstr_CViewColorSlot_init_InvalidParent Parent object is not a view.");
    // A negative index names no slot and is not honoured.
    if (parentView->colorTable)
        parentView->colorTable->setSlotColor(getAttrInt("slot-index"), getAttrString("color"));
    return nullptr;
}

} // namespace tmb
