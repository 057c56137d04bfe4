/*
 * Turns colour names into palette colours kept in two grids, with one row per state and one column
 * per slot. The setters and selectState only record names and mark the table dirty. getColor and
 * getSlotColor call resolve first, which takes the palette from rootTable and refills both grids
 * when something changed, so rootTable must be set before colours are asked for. The grids hold
 * borrowed palette pointers.
 */
#include "UI/CViewColorTable.h"

#include "Core/CError.h"
#include "Other/CPalette.h"
#include "UI/Resources/CPaletteObject.h"
#include "UI/UIClock.h"

namespace tmb {

// Slot 0 and state 0 exist from the start with empty names: the slot means the bare base colour
// and the state means no suffix, so currentState 0 has a row.
CViewColorTable::CViewColorTable()
{
    classSlotNames.append(CString());
    imageSlotNames.append(CString());
    stateNames.append(CString());
}

CViewColorTable::~CViewColorTable() = default;

void CViewColorTable::setBaseColorName(const CString& name)
{
    if (name == baseColorName)
        return;
    baseColorName = name;
    isDirty = true;
}

void CViewColorTable::setName(CStringArray& names, int32_t slot, const CString& name)
{
    if (slot < 0 || slot > 0xFFFF)
        return; // no document or class names such a slot
    if (slot >= names.getCount()) {
        // Setting slot 3 in a one-name list adds slots 1 to 3. Growth alone dirties the table,
        // because the row length used in the index has changed.
        while (names.getCount() <= slot)
            names.append(CString());
        isDirty = true;
    }
    if (names.get(slot) != name) {
        names.get(slot) = name;
        isDirty = true;
    }
}

void CViewColorTable::setDefaultSlotColor(int32_t slot, const CString& name)
{
    setName(classSlotNames, slot, name);
}

void CViewColorTable::setSlotColor(int32_t slot, const CString& name)
{
    setName(imageSlotNames, slot, name);
}

void CViewColorTable::selectState(const CString& name)
{
    // Selecting a known state needs no refill, since fill makes a row for each state and only
    // currentState moves.
    for (int32_t i = 0; i < stateNames.getCount(); ++i)
        if (stateNames.get(i) == name) {
            currentState = i;
            return;
        }
    stateNames.append(name);
    currentState = stateNames.getCount() - 1;
    isDirty = true;
}

const CColor* CViewColorTable::lookUp(const CString& name, double position) const
{
    if (palette)
        return palette->getColor(name, position);
    const CPalette* objectPalette = paletteObject ? paletteObject->getDataSet() : nullptr;
    return objectPalette ? objectPalette->getColor(name, position) : nullptr;
}

void CViewColorTable::fill(CSmallArray<const CColor*, 4>& colors, const CStringArray& names)
{
    int32_t slots = names.getCount();
    colors.resize(slots * stateNames.getCount());
    for (int32_t i = 0; i < stateNames.getCount(); ++i)
        for (int32_t j = 0; j < slots; ++j) {
            const CString& slotName = names.get(j);
            CString colorName;
            // A leading slash keeps the base name out. With base "Button", slot names "", "Text"
            // and "/Red" and states "" and "hover", entries 0 to 2 are Button, ButtonText and Red,
            // and entry 4 (1 + 1 * 3) is ButtonText_hover.
            if (!slotName.isEmpty() && slotName.charAt(0) == '/') {
                colorName = slotName.substring(1, -1);
            } else {
                colorName = baseColorName;
                colorName.append(slotName);
            }
            if (!stateNames.get(i).isEmpty()) {
                colorName.append("_");
                colorName.append(stateNames.get(i));
            }
            colors[j + i * slots] = lookUp(colorName, gradientPosition);
        }
}

void CViewColorTable::resolve()
{
    if (!rootTable) {
        writeLogLine("RootColors IS NULL");
        return;
    }
    if (isDirty)
        resolvedAt = UIClock;
    else if (palette == rootTable->palette && paletteObject == rootTable->paletteObject)
        return;
    palette = rootTable->palette;
    paletteObject = rootTable->paletteObject;
    isDirty = false;
    // isDirty is already cleared here, but a palette that appears later differs from the
    // remembered null and still causes a fill.
    if (!palette && !paletteObject) {
        writeLogLine("PALETTE IS NULL");
        return;
    }
    fill(classColors, classSlotNames);
    fill(imageSlotColors, imageSlotNames);
    disabledColor = lookUp("Disabled", 0.0);
    disabledTextColor = lookUp("DisabledText", 0.0);
}

const CColor* CViewColorTable::getFallbackColor() const
{
    if (palette)
        return palette->getFallback();
    const CPalette* objectPalette = paletteObject ? paletteObject->getDataSet() : nullptr;
    return objectPalette ? objectPalette->getFallback() : nullptr;
}

const CColor* CViewColorTable::getColor(int32_t slot)
{
    // Resolving first matters because the row length may have grown since the last fill. The index
    // is computed in 64 bits so the product cannot overflow.
    resolve();
    // A slot outside the row would read another state's colour: refused too.
    int64_t index = (int64_t)slot + (int64_t)currentState * classSlotNames.getCount();
    if (slot >= 0 && slot < classSlotNames.getCount() && index < classColors.getCount())
        return classColors[(int32_t)index];
    logMessage(emptyString, "WRONG COLOR INDEX %i", slot);
    return getFallbackColor();
}

const CColor* CViewColorTable::getSlotColor(int32_t slot)
{
    resolve();
    // A slot outside the row would read another state's colour: refused too.
    int64_t index = (int64_t)slot + (int64_t)currentState * imageSlotNames.getCount();
    if (slot >= 0 && slot < imageSlotNames.getCount() && index < imageSlotColors.getCount())
        return imageSlotColors[(int32_t)index];
    logMessage(emptyString, "WRONG SLOT INDEX %i", slot);
    return getFallbackColor();
}

} // namespace tmb
