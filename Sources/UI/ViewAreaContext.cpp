/*
 * Keeps the float cells of a layout and recomputes them when their inputs change. Postfix words
 * are assembled in a ViewAreaFormula, which borrows larger blocks from a per-thread cache.
 * setFormula copies them into a cell, registers that cell with the cells it reads, and evaluates
 * it. A changed value then passes through setValue and evaluate in turn, depth first along the
 * dependents, and queues the owners. Chains too deep for the call stack continue in the rounds of
 * finishPropagation. The area lists are detached for processing and recycled afterwards; flag bits
 * in the areas keep out duplicates.
 */
#include "UI/ViewAreaContext.h"

#include "UI/CViewArea.h"

#include "Core/CError.h"
#include "Core/CString.h"

#include <cmath>
#include <cstring>
#include <new>

namespace tmb {

// ---- ViewAreaFormula ------------------------------------------------------------

namespace {

// Word blocks of formulas that outgrew their inline room, kept for the next
// formula of this thread: the builders make their formulas afresh at every
// rebuild and every resize, and with the blocks kept those passes take no
// memory once the tree has been laid out.
struct FormulaBlockCache {
    static constexpr int32_t kBlocks = 32;
    uint16_t* blocks[kBlocks] = {};
    int32_t sizes[kBlocks] = {};
    int32_t count = 0;

    // Runs at thread exit and frees the blocks still kept; those taken belong to their formulas
    // until given back.
    ~FormulaBlockCache()
    {
        for (int32_t i = 0; i < count; ++i)
            freeMemory(blocks[i]);
    }
    // A kept block of at least n words (the smallest that fits), or none.
    uint16_t* take(int32_t n, int32_t& size)
    {
        int32_t best = -1;
        for (int32_t i = 0; i < count; ++i)
            if (sizes[i] >= n && (best < 0 || sizes[i] < sizes[best]))
                best = i;
        if (best < 0)
            return nullptr;
        uint16_t* block = blocks[best];
        size = sizes[best];
        // The last entry fills the gap. The order of the entries has no meaning, since take looks
        // at all of them.
        --count;
        blocks[best] = blocks[count];
        sizes[best] = sizes[count];
        return block;
    }
    // Keeps a block, or frees it when the cache is full.
    void give(uint16_t* block, int32_t size)
    {
        if (count < kBlocks) {
            blocks[count] = block;
            sizes[count] = size;
            ++count;
        } else {
            freeMemory(block);
        }
    }
};

// One cache for each thread, so take and give need no lock.
thread_local FormulaBlockCache formulaBlocks;

} // namespace

// Sets the capacity to n and moves the words to where n of them fit: the inline room up to 12,
// otherwise a block. A block that is already large enough stays, so capacity can be smaller than
// blockWords.
void ViewAreaFormula::growTo(int32_t n)
{
    if (n <= kFormulaInlineWords) {
        if (words != inlineWords) {
            std::memcpy(inlineWords, words, sizeof(uint16_t) * (size_t)(length < n ? length : n));
            formulaBlocks.give(words, blockWords);
            words = inlineWords;
            blockWords = 0;
        }
    } else if (n > blockWords) {
        int32_t size = 0;
        // The block may be larger than asked for; size carries its real length, which give must
        // later be told so that take can match it correctly.
        uint16_t* block = formulaBlocks.take(n, size);
        if (!block) {
            block = (uint16_t*)allocMemory(sizeof(uint16_t) * (uint64_t)n);
            size = n;
        }
        // The copy must come before the old block is given back, because give may free it.
        std::memcpy(block, words, sizeof(uint16_t) * (size_t)(length < n ? length : n));
        if (words != inlineWords)
            formulaBlocks.give(words, blockWords);
        words = block;
        blockWords = (uint16_t)size;
    }
    capacity = (uint16_t)n;
    if (length > n)
        length = (uint16_t)n;
}

// Grows a full buffer by 2c + 1: from empty the capacities run 1, 3, 7, 15, and an inline 12
// becomes 25.
void ViewAreaFormula::append(uint16_t word)
{
    if (length == capacity) {
        int32_t c = capacity;
        while (c <= length)
            c = 2 * c + 1;
        if (c > 0xFFFF)
            return; // beyond what a cell can hold; such a formula is never built
        growTo(c);
    }
    words[length++] = word;
}

void ViewAreaFormula::appendFormula(const ViewAreaFormula& other)
{
    for (int32_t i = 0; i < other.length; ++i)
        append(other.words[i]);
}

void ViewAreaFormula::setCapacity(int32_t n)
{
    growTo(n < 0 ? 0 : n);
}

// Also the destructor's work: a heap block goes back to the cache of the calling thread.
void ViewAreaFormula::clear()
{
    if (words != inlineWords)
        formulaBlocks.give(words, blockWords);
    words = inlineWords;
    blockWords = 0;
    length = 0;
    capacity = 0;
}

void ViewAreaFormula::copyFrom(const ViewAreaFormula& other)
{
    if (&other == this)
        return;
    // With the length at 0, growTo does not carry over old words that are about to be overwritten.
    length = 0;
    growTo(other.capacity > other.length ? other.capacity : other.length);
    if (other.length > 0)
        std::memcpy(words, other.words, sizeof(uint16_t) * other.length);
    length = other.length;
}

// ---- ViewAreaContext -------------------------------------------------------------

ViewAreaContext::ViewAreaContext()
{
    std::memset(evalStack, 0, sizeof(evalStack));
}

// Frees what the store owns: the heap rooms of the cells, the pages, and the lists, whether
// attached, spare or still detached. Value addresses given out by allocCell end here.
ViewAreaContext::~ViewAreaContext()
{
    for (int32_t p = pageCount - 1; p >= 0; --p) {
        // Cells left in use by a tree that did not free them: release their storage.
        for (int32_t i = 0; i < kCellsPerPage; ++i) {
            ViewAreaCell* cell = pages[p] + i;
            if (cell->formulaWords && cell->formulaWords != cell->formulaInline)
                freeMemory(cell->formulaWords);
            // Pages are set up with this pointer on the inline room, so any other value is a heap
            // block.
            if (cell->dependents != cell->dependentsInline)
                freeMemory(cell->dependents);
        }
        freeMemory(pages[p]);
        pages[p] = nullptr;
    }
    for (ViewAreaList** list : {&structureDirtyAreas, &dirtyAreas, &repaintAreas, &changedAreas}) {
        delete *list;
        *list = nullptr;
    }
    for (int32_t i = 0; i < spareCount; ++i)
        delete spareLists[i];
    for (int32_t i = 0; i < detachedCount; ++i)
        delete detached[i];
}

// Tells whether the low 16 bits of id fall into an existing page, not whether the cell is in use.
// Id 1000, for example, is slot 488 of page 1.
bool ViewAreaContext::isUsable(int32_t id) const
{
    int32_t u = id & 0xFFFF;
    return u != kNoCell && (u >> 9) < pageCount;
}

const ViewAreaCell* ViewAreaContext::getCell(int32_t id) const
{
    return isUsable(id) ? cellAt(id) : nullptr;
}

float ViewAreaContext::getValue(int32_t id) const
{
    return isUsable(id) ? cellAt(id)->value : 0.0f;
}

void ViewAreaContext::releaseFormula(ViewAreaCell* cell)
{
    // The room stays with the cell: an area hidden and shown again (a cell
    // set to a constant and given its formula back) takes no memory.
    cell->formulaLength = 0;
}

// Takes the head of the free list, adding a page of 512 cells when the list is empty. Pages stay
// at their address until the destructor runs, so the caller can hold on to the value pointer.
uint16_t ViewAreaContext::allocCell(CViewArea* owner, float** valueOut)
{
    if (freeHead == kNoCell) {
        int32_t page = cellCount / kCellsPerPage;
        if (page >= kMaxCellPages) {
            // Logged once per store, however many allocations fail afterwards.
            if (!fullLogged)
                writeLogLine("Layout cell store is full (65535 cells in use)");
            fullLogged = true;
            scratchValue = 0.0f;
            *valueOut = &scratchValue;
            return kNoCell;
        }
        ViewAreaCell* cells = (ViewAreaCell*)allocMemory(sizeof(ViewAreaCell) * kCellsPerPage);
        std::memset((void*)cells, 0, sizeof(ViewAreaCell) * kCellsPerPage);
        // Ids run on across the pages: page 2 starts at id 1024. The free list is empty at this
        // point, so the new chain can simply end with kNoCell.
        int32_t first = page * kCellsPerPage;
        for (int32_t i = 0; i < kCellsPerPage; ++i) {
            ViewAreaCell* cell = cells + i;
            cell->formulaWords = cell->formulaInline;
            cell->dependents = cell->dependentsInline;
            int32_t next = first + i + 1;
            // The id 65535 names no cell, so the last page ends one cell early.
            cell->nextFree = (i == kCellsPerPage - 1 || next >= kNoCell) ? kNoCell : (uint16_t)next;
        }
        pages[page] = cells;
        pageCount = page + 1;
        cellCount = pageCount * kCellsPerPage;
        freeHead = (uint16_t)first;
    }
    uint16_t id = freeHead;
    ViewAreaCell* cell = cellAt(id);
    freeHead = cell->nextFree;
    // A cell used before keeps the heap room of its formula and dependents:
    // structure rebuilds free and take cells again and again.
    if (cell->formulaWords == cell->formulaInline)
        cell->allocLength = kFormulaInlineWords;
    cell->formulaLength = 0;
    cell->dependentCount = 0;
    // Only the inline room has its capacity set here; a heap room keeps the capacity it was
    // allocated with.
    if (cell->dependents == cell->dependentsInline)
        cell->dependentCapacity = kDependentsInline;
    cell->owner = owner;
    cell->value = 0.0f;
    *valueOut = &cell->value;
    return id;
}

// Adds the cell to, or removes it from, the dependents of each cell its formula names. The targets
// are read from the formula words, so removal has to happen before those words are changed or
// dropped.
void ViewAreaContext::linkReferences(int32_t id, bool remove)
{
    if (!isUsable(id))
        return;
    uint16_t self = (uint16_t)id;
    ViewAreaCell* cell = cellAt(id);
    for (int32_t i = 0; i < cell->formulaLength; ++i) {
        uint16_t word = cell->formulaWords[i];
        // The operand must be skipped: a constant index of 13 would otherwise be read as PushCell.
        if (word == PushConst) {
            ++i;
            continue;
        }
        if (word != PushCell)
            continue;
        if (++i >= cell->formulaLength)
            break;
        uint16_t ref = cell->formulaWords[i];
        if (!isUsable(ref))
            continue;
        ViewAreaCell* target = cellAt(ref);
        int32_t found = -1;
        for (int32_t k = 0; k < target->dependentCount; ++k)
            if (target->dependents[k] == self) {
                found = k;
                break;
            }
        if (!remove) {
            // A formula naming the same cell twice is listed once, so a change evaluates it once
            // for that cell.
            if (found >= 0)
                continue;
            if (target->dependentCount == target->dependentCapacity) {
                // The capacity goes from 4 to 10 to 22, limited to what 16 bits can count; at that
                // limit no further dependent is added.
                int32_t c = target->dependentCapacity * 2 + 2;
                if (c > 0xFFFF)
                    c = 0xFFFF;
                if (c <= target->dependentCount)
                    continue;
                // Reached from capacity 0, which grows to 2 and still fits the inline room.
                if (c <= kDependentsInline) {
                    // stays inline
                } else if (target->dependents == target->dependentsInline) {
                    uint16_t* block = (uint16_t*)allocMemory(sizeof(uint16_t) * (uint64_t)c);
                    std::memcpy(block, target->dependentsInline, sizeof(uint16_t) * target->dependentCount);
                    target->dependents = block;
                } else {
                    target->dependents =
                        (uint16_t*)reallocMemory(target->dependents, sizeof(uint16_t) * (uint64_t)c);
                }
                target->dependentCapacity = (uint16_t)c;
            }
            target->dependents[target->dependentCount++] = self;
        } else if (found >= 0) {
            // Closes the gap and keeps the order of the remaining dependents, which is the order
            // of their evaluation.
            std::memmove(target->dependents + found, target->dependents + found + 1,
                         sizeof(uint16_t) * (size_t)(target->dependentCount - found - 1));
            --target->dependentCount;
        }
    }
}

// Turns the cell into a constant. The old references go first, or a later change of a former input
// would still evaluate this cell.
void ViewAreaContext::setConstant(int32_t id, double value)
{
    if (!isUsable(id))
        return;
    linkReferences(id, true);
    releaseFormula(cellAt(id));
    setValue(id, (float)value, 0);
    finishPropagation();
}

// Nothing is propagated, since the value and therefore the dependents' inputs stay the same.
void ViewAreaContext::clearFormula(int32_t id)
{
    if (!isUsable(id))
        return;
    linkReferences(id, true);
    releaseFormula(cellAt(id));
}

void ViewAreaContext::setFormula(int32_t id, const ViewAreaFormula& formula)
{
    if (!isUsable(id))
        return;
    // Must run while the cell still holds its old words, which name the cells to unlink from.
    linkReferences(id, true);
    ViewAreaCell* cell = cellAt(id);
    int32_t n = formula.getLength();
    cell->formulaLength = (uint16_t)n;
    // A cell keeps the larger room it once had: a structure rebuild that
    // shortens and lengthens formulas again takes no memory.
    if (n > cell->allocLength && n > kFormulaInlineWords) {
        if (cell->formulaWords == cell->formulaInline) {
            cell->formulaWords = (uint16_t*)allocMemory(sizeof(uint16_t) * (uint64_t)n);
        } else {
            cell->formulaWords = (uint16_t*)reallocMemory(cell->formulaWords, sizeof(uint16_t) * (uint64_t)n);
        }
        cell->allocLength = (uint16_t)n;
    }
    if (n > 0)
        std::memcpy(cell->formulaWords, formula.getWords(), sizeof(uint16_t) * (size_t)n);
    // Linked before the evaluation, so the cell is already a dependent of its inputs when its new
    // value spreads.
    linkReferences(id, false);
    evaluate(id, 0);
    finishPropagation();
}

int32_t ViewAreaContext::addConstant(float value)
{
    for (int32_t i = 0; i < constantPool.getCount(); ++i)
        if (std::fabs(constantPool[i] - value) <= 0.0001f)
            return i;
    constantPool.append(value);
    return constantPool.getCount() - 1;
}

// Halves go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3, where floor(a + 0.5)
// alone would give -2.
static float roundHalfAwayF(float a)
{
    return a >= 0.0f ? std::floor(a + 0.5f) : -std::floor(0.5f - a);
}

// Runs the postfix words over evalStack and hands the result to setValue one level deeper. That
// stack is shared by the nested evaluations, so setValue may be called only when the stack is no
// longer needed.
void ViewAreaContext::evaluate(int32_t id, int32_t level)
{
    if (!isUsable(id))
        return;
    ViewAreaCell* cell = cellAt(id);
    // An empty formula evaluates to 0; setFormula relies on this when it is given one.
    if (cell->formulaLength == 0) {
        setValue(id, 0.0f, level + 1);
        return;
    }
    // The stack is bounded: a formula that would leave it, or take more
    // values than it pushed, is malformed; the cell then keeps its value.
    float* s = evalStack;
    int32_t top = 0;
    const uint16_t* w = cell->formulaWords;
    int32_t n = cell->formulaLength;
    bool ok = true;
    // Checks that k operands are present. A failure clears ok, which ends the loop and leaves the
    // cell's value alone.
    auto need = [&](int32_t k) {
        if (top < k)
            ok = false;
        return ok;
    };
    for (int32_t i = 0; i < n && ok; ++i) {
        switch (w[i]) {
        case PushConst: {
            if (++i >= n || top >= kEvalStackSize) {
                ok = false;
                break;
            }
            int32_t index = w[i];
            // An index outside the pool counts as 0 instead of failing the formula.
            s[top++] = index < constantPool.getCount() ? constantPool[index] : 0.0f;
            break;
        }
        case PushCell: {
            if (++i >= n || top >= kEvalStackSize) {
                ok = false;
                break;
            }
            s[top++] = getValue(w[i]);
            break;
        }
        case Div:
            if (need(2)) {
                s[top - 2] = s[top - 2] / s[top - 1];
                --top;
            }
            break;
        // Takes a, b and a fallback: 10 4 3 gives 2.5, while 10 0 3 gives 3 because the divisor is
        // within 0.0001 of zero.
        case SafeDiv:
            if (need(3)) {
                float a = s[top - 3], b = s[top - 2], f = s[top - 1];
                s[top - 3] = std::fabs(b) <= 0.0001f ? f : a / b;
                top -= 2;
            }
            break;
        case Half:
            if (need(1))
                s[top - 1] = s[top - 1] * 0.5f;
            break;
        case Floor:
            if (need(1))
                s[top - 1] = std::floor(s[top - 1]);
            break;
        case Max:
            if (need(2)) {
                s[top - 2] = s[top - 2] > s[top - 1] ? s[top - 2] : s[top - 1];
                --top;
            }
            break;
        // The top value says how many values below it to compare: 4 9 2 3 takes the largest of
        // three and leaves 9.
        case MaxN:
            if (need(1)) {
                float countValue = roundHalfAwayF(s[top - 1]);
                --top;
                // Written as a negated comparison so that a NaN count is refused too; the
                // conversion to int32_t below needs a number in range.
                if (!(countValue >= 0.0f) || countValue > (float)top) {
                    ok = false; // a negative count, or more values than pushed
                    break;
                }
                int32_t count = (int32_t)countValue;
                // The maximum of no values is 0, not the starting value of the search below.
                if (count == 0) {
                    s[top++] = 0.0f;
                    break;
                }
                float m = -1e20f;
                for (int32_t k = top - count; k < top; ++k)
                    if (s[k] > m)
                        m = s[k];
                top -= count;
                s[top++] = m;
            }
            break;
        case Min:
            if (need(2)) {
                s[top - 2] = s[top - 2] < s[top - 1] ? s[top - 2] : s[top - 1];
                --top;
            }
            break;
        // Takes v, lo and hi. The upper bound is applied last and wins when the bounds cross: 5 10
        // 8 gives 8.
        case Clamp:
            if (need(3)) {
                float v = s[top - 3], lo = s[top - 2], hi = s[top - 1];
                float m = v > lo ? v : lo;
                s[top - 3] = hi < m ? hi : m;
                top -= 2;
            }
            break;
        case Sub:
            // The value pushed first is the left operand: 7 3 leaves 4. Div follows the same
            // order.
            if (need(2)) {
                s[top - 2] = s[top - 2] - s[top - 1];
                --top;
            }
            break;
        case Mul:
            if (need(2)) {
                s[top - 2] = s[top - 2] * s[top - 1];
                --top;
            }
            break;
        case Add:
            if (need(2)) {
                s[top - 2] = s[top - 2] + s[top - 1];
                --top;
            }
            break;
        case Round:
            if (need(1))
                s[top - 1] = roundHalfAwayF(s[top - 1]);
            break;
        default:
            break; // words above 13 are ignored
        }
    }
    if (!ok) {
        logMessage(emptyString, "Malformed layout formula in cell %i", id & 0xFFFF);
        return;
    }
    // A formula that leaves no value or several on the stack does not change the cell.
    if (top == 1)
        setValue(id, s[0], level + 1);
}

// Stores a value and evaluates the dependents, where level counts the links followed so far. A
// caller that uses this or evaluate directly has to call finishPropagation afterwards, or deferred
// cells stay waiting.
void ViewAreaContext::setValue(int32_t id, float value, int32_t level)
{
    if (!isUsable(id))
        return;
    ViewAreaCell* cell = cellAt(id);
    // Differences up to 0.0001 count as no change. This ends the propagation where nothing moves,
    // and lets a cycle that converges come to rest.
    if (std::fabs(cell->value - value) <= 0.0001f)
        return;
    // Past level 200 the recursion stops: the value is stored now, and the dependents follow in a
    // later round from a shallow stack.
    if (level > kMaxPropagationLevel) {
        if (propagationRound >= kMaxPropagationRounds) {
            logMessage(emptyString, "Too many recursions (level %i)", level);
            return;
        }
        cell->value = value;
        deferredCells.append((uint16_t)id);
        addChangedArea(cell->owner);
        return;
    }
    // Stored before the walk, because the dependents read it through getValue. A cell with two
    // changed inputs may be evaluated twice; the later run sees both.
    cell->value = value;
    // Evaluation never relinks, so the list stays as it is while we walk it.
    for (int32_t k = 0; k < cell->dependentCount; ++k)
        evaluate(cell->dependents[k], level);
    // Queued after the recursion, so owners further down the chain enter changedAreas first unless
    // they are already listed.
    addChangedArea(cell->owner);
}

// Evaluates the dependents of the deferred cells, round by round, until no more are deferred. In
// round 64 setValue refuses to defer again, so the loop ends even for a cycle that never settles.
void ViewAreaContext::finishPropagation()
{
    if (propagationRound > 0)
        return; // already running the rounds further down the stack
    int32_t i = 0;
    while (i < deferredCells.getCount()) {
        ++propagationRound;
        // Cells deferred during this round are appended behind roundEnd and wait for the next one.
        // With 3 queued and 2 added meanwhile, the next round handles entries 3 and 4.
        int32_t roundEnd = deferredCells.getCount();
        for (; i < roundEnd; ++i) {
            int32_t id = deferredCells[i];
            if (!isUsable(id))
                continue;
            // Evaluation never relinks: the list stays as it is.
            ViewAreaCell* cell = cellAt(id);
            for (int32_t k = 0; k < cell->dependentCount; ++k)
                evaluate(cell->dependents[k], 0);
        }
    }
    // Emptied only here, since i runs on through the same list across the rounds.
    deferredCells.resize(0);
    propagationRound = 0;
}

// Returns a cell to the free list. Cells that refer to it lose their whole formula and become
// constants of 0, so none keeps reading an id that may get a new owner. The caller must free an id
// only once per allocation.
void ViewAreaContext::freeCell(int32_t id)
{
    if (!isUsable(id))
        return;
    ViewAreaCell* cell = cellAt(id);
    // Withdrawing a dependent's references takes it off this list, so the
    // walk always takes the first remaining entry.
    int32_t guard = cell->dependentCount;
    // The guard limits the walk to the number of entries present at the start.
    while (cell->dependentCount > 0 && guard-- > 0) {
        uint16_t dep = cell->dependents[0];
        ViewAreaCell* d = cellAt(dep);
        linkReferences(dep, true);
        releaseFormula(d);
        // Written directly, not through setValue: the dependent's own dependents are not evaluated
        // and its owner is not queued.
        d->value = 0.0f;
        if (cell->dependentCount > 0 && cell->dependents[0] == dep) {
            // A dependent whose formula did not name us any more; drop the stale id.
            std::memmove(cell->dependents, cell->dependents + 1, sizeof(uint16_t) * (cell->dependentCount - 1));
            --cell->dependentCount;
        }
    }
    linkReferences(id, true);
    cell->formulaLength = 0; // the room stays with the cell for its next use
    cell->dependentCount = 0;
    cell->value = 0.0f;
    cell->owner = nullptr;
    // The cell becomes the new head, so the next allocCell hands out this id again.
    cell->nextFree = freeHead;
    freeHead = (uint16_t)id;
}

// Spare lists were emptied by releaseList, so either way the list returned has no entries.
ViewAreaList* ViewAreaContext::newList()
{
    if (spareCount > 0)
        return spareLists[--spareCount];
    return new ViewAreaList();
}

// Compares the address of the member, not the list it points to, since several members can be null
// at once. The argument must therefore be one of the four members itself; a local copy of the
// pointer would yield 8.
uint8_t ViewAreaContext::listBit(ViewAreaList* const& list) const
{
    if (&list == &structureDirtyAreas)
        return 1;
    if (&list == &dirtyAreas)
        return 2;
    if (&list == &repaintAreas)
        return 4;
    return 8;
}

// Queues an area once per list and creates the list on first use. A null area, such as the owner
// of a cell without one, is ignored.
void ViewAreaContext::addToList(ViewAreaList*& list, CViewArea* area)
{
    if (!area)
        return;
    if (!list)
        list = newList();
    // Each area carries a bit per attached list, so no list is searched.
    uint8_t bit = listBit(list);
    if (area->listFlags & bit)
        return;
    area->listFlags |= bit;
    list->append(area);
}

ViewAreaList* ViewAreaContext::detachList(ViewAreaList*& list)
{
    // With 32 lists already detached the list stays attached and keeps its entries for a later
    // call.
    if (!list || list->getCount() == 0 || detachedCount >= kMaxDetached)
        return nullptr;
    ViewAreaList* taken = list;
    uint8_t bit = listBit(list);
    // Clearing the bits lets an area be queued again, into a fresh list, while this one is still
    // being worked through.
    for (CViewArea* a : *taken)
        if (a)
            a->listFlags &= (uint8_t)~bit;
    list = nullptr;
    detached[detachedCount++] = taken;
    return taken;
}

void ViewAreaContext::releaseList(ViewAreaList* list)
{
    if (!list)
        return;
    // Taken off the register first, so forgetArea no longer visits a list that is about to be
    // reused or deleted.
    for (int32_t i = detachedCount - 1; i >= 0; --i)
        if (detached[i] == list) {
            for (int32_t k = i; k < detachedCount - 1; ++k)
                detached[k] = detached[k + 1];
            --detachedCount;
            break;
        }
    list->resize(0);
    if (spareCount < kSpareLists)
        spareLists[spareCount++] = list;
    else
        delete list;
}

// Has to run before an area's memory goes away, as the lists hold plain pointers. Whoever walks a
// detached list must expect null entries because of this.
void ViewAreaContext::forgetArea(CViewArea* area)
{
    area->listFlags = 0;
    for (ViewAreaList* list : {structureDirtyAreas, dirtyAreas, repaintAreas, changedAreas}) {
        if (!list)
            continue;
        // The flag bits keep an area from being in an attached list twice, so the search can stop
        // at the first match.
        for (int32_t i = 0; i < list->getCount(); ++i)
            if ((*list)[i] == area) {
                list->remove(i);
                break;
            }
    }
    // A list being worked through keeps its indices: the entry is blanked.
    for (int32_t d = 0; d < detachedCount; ++d)
        for (CViewArea*& a : *detached[d])
            if (a == area)
                a = nullptr;
}

} // namespace tmb
