#pragma once

// The layout cell store of one window tree: pages of float cells, each a
// constant or a short postfix formula over other cells and pool constants.
// Storing a constant or a formula recomputes the cell at once and, depth
// first, every cell whose formula refers to it; the owners of changed cells
// are queued for the layout update pass. The store also keeps the four work
// lists of the layout (structure-dirty, dirty, repaint and changed areas).

#include "Core/CSmallArray.h"
#include "Core/Memory.h"

#include <cstdint>

namespace tmb {

class CViewArea;

// The words of a formula. PushConst and PushCell take one operand word.
enum FormulaOp : uint16_t {
    PushConst = 0,
    Div = 1,
    SafeDiv = 2,
    Half = 3,
    Floor = 4,
    Max = 5,
    MaxN = 6,
    Min = 7,
    Clamp = 8,
    Sub = 9,
    Mul = 10,
    Add = 11,
    Round = 12,
    PushCell = 13,
};

constexpr uint16_t kNoCell = 0xFFFF;
constexpr int32_t kCellsPerPage = 512;
constexpr int32_t kMaxCellPages = 128;
constexpr int32_t kFormulaInlineWords = 12;
constexpr int32_t kDependentsInline = 4;
constexpr int32_t kEvalStackSize = 256;
constexpr int32_t kMaxPropagationLevel = 200;
// A chain deeper than the level limit (a long row of inline views) goes on
// in further rounds from the bottom of the stack; a cycle that never settles
// is given up after this many rounds.
constexpr int32_t kMaxPropagationRounds = 64;

// A formula being assembled by a setter or a builder. Holds up to 12 words
// inline; a full buffer grows to 2 x capacity + 1 words.
class ViewAreaFormula {
public:
    ViewAreaFormula() = default;
    ViewAreaFormula(const ViewAreaFormula&) = delete;
    ViewAreaFormula& operator=(const ViewAreaFormula&) = delete;
    ~ViewAreaFormula() { clear(); }

    void append(uint16_t word);
    void appendFormula(const ViewAreaFormula& other);
    // Capacity set to exactly n words (inline when n <= 12); the length is cut
    // to the capacity.
    void setCapacity(int32_t n);
    // Length and capacity 0, words back in the inline room.
    void clear();
    // This list becomes a copy of other.
    void copyFrom(const ViewAreaFormula& other);

    // Helpers of the builders.
    void pushCell(uint32_t id)
    {
        append(PushCell);
        append((uint16_t)id);
    }
    void pushConstIndex(int32_t index)
    {
        append(PushConst);
        append((uint16_t)index);
    }

    int32_t getLength() const { return length; }
    int32_t getCapacity() const { return capacity; }
    const uint16_t* getWords() const { return words; }
    bool isInline() const { return words == inlineWords; }

private:
    void growTo(int32_t n);

    uint16_t length = 0;
    uint16_t inlineWords[kFormulaInlineWords] = {};
    uint16_t* words = inlineWords;
    uint16_t capacity = 0;
    uint16_t blockWords = 0; // words of the heap block; 0 while inline
};

// One cell of the store.
struct ViewAreaCell {
    uint16_t formulaInline[kFormulaInlineWords];
    uint16_t* formulaWords;     // the inline room or a heap block
    uint16_t allocLength;       // allocated length in words
    uint16_t formulaLength;     // 0: the cell holds a constant
    CViewArea* owner;           // queued as changed when the value changes
    uint16_t nextFree;          // free list link, meaningful while free
    float value;
    uint16_t dependentCount;
    uint16_t dependentsInline[kDependentsInline];
    uint16_t* dependents;       // the inline room or a heap block
    uint16_t dependentCapacity;
};

// A list of areas without duplicates, in order of first insertion. An area
// knows which attached lists hold it (CViewArea::listFlags).
using ViewAreaList = CSmallArray<CViewArea*, 4>;

class ViewAreaContext : public CCheckedObject {
public:
    ViewAreaContext();
    ~ViewAreaContext();
    ViewAreaContext(const ViewAreaContext&) = delete;
    ViewAreaContext& operator=(const ViewAreaContext&) = delete;

    // Cells. A full store (65,535 cells in use) hands out kNoCell with the
    // address of a scratch value; every operation ignores kNoCell.
    uint16_t allocCell(CViewArea* owner, float** valueOut);
    void freeCell(int32_t id);
    void setConstant(int32_t id, double value);
    void setFormula(int32_t id, const ViewAreaFormula& formula);
    // Removes a cell's formula without recomputing it: the references are
    // unlinked, the storage released, the value kept.
    void clearFormula(int32_t id);
    int32_t addConstant(float value);
    void setValue(int32_t id, float value, int32_t level);
    void evaluate(int32_t id, int32_t level);
    // Runs the rounds of the propagations that reached the level limit.
    void finishPropagation();
    void linkReferences(int32_t id, bool remove);

    // The four area lists.
    void addDirtyArea(CViewArea* area) { addToList(dirtyAreas, area); }
    void addStructureDirtyArea(CViewArea* area) { addToList(structureDirtyAreas, area); }
    void addChangedArea(CViewArea* area) { addToList(changedAreas, area); }
    void addRepaintArea(CViewArea* area) { addToList(repaintAreas, area); }

    // Takes a list away from the store (the store has none in its place) and
    // registers it as detached: an area destroyed while the list is worked
    // through is blanked out of it (its entry becomes null). Null when the
    // store has no list or it is empty.
    ViewAreaList* detachList(ViewAreaList*& list);
    // Ends the life of a detached list; its storage is kept for reuse, so a
    // settled layout allocates nothing.
    void releaseList(ViewAreaList* list);
    // The render pass's side: the repaint list, detached.
    ViewAreaList* takeRepaintAreas() { return detachList(repaintAreas); }
    // Removes an area from every list, attached or detached (area destruction).
    void forgetArea(CViewArea* area);

    // Read access.
    const ViewAreaCell* getCell(int32_t id) const;
    float getValue(int32_t id) const;
    int32_t getCellCount() const { return cellCount; }
    int32_t getPageCount() const { return pageCount; }
    int32_t getConstantCount() const { return constantPool.getCount(); }
    float getConstant(int32_t index) const { return constantPool[index]; }
    uint16_t getFreeHead() const { return freeHead; }
    ViewAreaList* getStructureDirtyAreas() const { return structureDirtyAreas; }
    ViewAreaList* getDirtyAreas() const { return dirtyAreas; }
    ViewAreaList* getRepaintAreas() const { return repaintAreas; }
    ViewAreaList* getChangedAreas() const { return changedAreas; }

    // Lists, public for the update pass.
    CSmallArray<float, 8> constantPool;
    uint16_t freeHead = kNoCell;
    ViewAreaList* structureDirtyAreas = nullptr;
    ViewAreaList* dirtyAreas = nullptr;
    ViewAreaList* repaintAreas = nullptr;
    float evalStack[kEvalStackSize];
    ViewAreaList* changedAreas = nullptr;
    int32_t cellCount = 0;
    int32_t pageCount = 0;
    ViewAreaCell* pages[kMaxCellPages] = {};

private:
    ViewAreaCell* cellAt(int32_t id) const
    {
        return pages[(id & 0xFFFF) >> 9] + (id & 511);
    }
    bool isUsable(int32_t id) const;
    void addToList(ViewAreaList*& list, CViewArea* area);
    uint8_t listBit(ViewAreaList* const& list) const;
    ViewAreaList* newList();
    static void releaseFormula(ViewAreaCell* cell);

    static constexpr int32_t kSpareLists = 8;
    static constexpr int32_t kMaxDetached = 32;
    ViewAreaList* spareLists[kSpareLists] = {};
    int32_t spareCount = 0;
    ViewAreaList* detached[kMaxDetached] = {};
    int32_t detachedCount = 0;
    float scratchValue = 0.0f;
    bool fullLogged = false;
    // Cells whose new value reached the level limit: their dependents are
    // evaluated in the next round.
    CSmallArray<uint16_t, 16> deferredCells;
    int32_t propagationRound = 0;
};

} // namespace tmb
