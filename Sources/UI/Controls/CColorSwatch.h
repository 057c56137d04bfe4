#pragma once

// "ui:color-swatch": a numbered set of palette colour names. Knobs ("color-swatch"
// with "color-index"), value lists and the layers of a control surface name a
// swatch by path and take the name of an index from it.
//
// The entries are the swatch's own children that carry "is-color" true, each
// with an "index" (0 when absent) and a "color" text; a later child replaces
// an earlier one of the same index. They are read once, when the children
// have been built; children added later are not taken in. The names are not
// checked against any palette.
//
// User-interface thread only; no locks.

#include "Core/CObject.h"
#include "Core/CTreeMap.h"
#include "UI/Controls/CKnob.h"

namespace tmb {

class CColorSwatch : public CObject, public CColorNameSource {
public:
    CTreeMap<int32_t, CString> colors; // entry index -> colour name

    CColorSwatch() = default;
    ~CColorSwatch() override;

    static CObject* create(CClassInfo* info);

    CError* initChilds() override;

    // The colour name of an index; the empty text when there is no entry.
    CString getColor(int32_t index) const;
    bool getColorName(int32_t index, CString& name) override;
};

} // namespace tmb
