#pragma once

// The colour table of a view: turns the view's colour name, the names of its
// class slots (asked for by number by the view classes) and image slots (the
// colours image layers are drawn in) and its colour states into palette
// colours, resolved lazily when a name, the state list or the palette changed.

#include "Core/CSmallArray.h"
#include "Core/CStringArray.h"
#include "Core/Memory.h"

namespace tmb {

class CColor;
class CPalette;
class CPaletteObject;

class CViewColorTable : public CCheckedObject {
public:
    CString baseColorName;
    CSmallArray<const CColor*, 4> classColors;
    CStringArray classSlotNames;
    CStringArray imageSlotNames;
    CStringArray stateNames;
    int32_t currentState = 0;
    const CColor* disabledColor = nullptr;
    const CColor* disabledTextColor = nullptr;
    CPaletteObject* paletteObject = nullptr;
    double gradientPosition = 0.0;
    double resolvedAt = 0.0;
    bool isDirty = true;
    const CPalette* palette = nullptr;
    CViewColorTable* rootTable = nullptr;
    CSmallArray<const CColor*, 4> imageSlotColors;

    CViewColorTable();
    ~CViewColorTable();
    CViewColorTable(const CViewColorTable&) = delete;
    CViewColorTable& operator=(const CViewColorTable&) = delete;

    void setBaseColorName(const CString& name);
    // Class slot k gets a name; the list grows to k + 1 (new names empty).
    // A negative slot is refused.
    void setDefaultSlotColor(int32_t slot, const CString& name);
    // The same for an image colour slot.
    void setSlotColor(int32_t slot, const CString& name);
    void selectState(const CString& name);
    void resolve();
    const CColor* getColor(int32_t slot);
    const CColor* getSlotColor(int32_t slot);
    const CColor* getFallbackColor() const;

private:
    void setName(CStringArray& names, int32_t slot, const CString& name);
    const CColor* lookUp(const CString& name, double position) const;
    void fill(CSmallArray<const CColor*, 4>& colors, const CStringArray& names);
};

} // namespace tmb
