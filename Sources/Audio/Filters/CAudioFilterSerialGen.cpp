/*
 * Turns one set of design values into a cascade by handing a scaled copy of them to several other
 * generators, which append to the same stage list. Items resolve their generator and multipliers
 * in init; the parent collects them in initChilds and walks the resulting graph for cycles.
 * generate relies on that walk, because a nested serial generator makes it recurse without a depth
 * limit.
 */
#include "Audio/Filters/CAudioFilterSerialGen.h"

#include "Core/CObjectFactory.h"

#include <cmath>

namespace tmb {

namespace {
constexpr CErrorLocation kLocItemInit{"/libtmb/Sources/Audio/Filters/CAudioFilterSerialGen", 11};
constexpr CErrorLocation kLocItemFltgen{"/libtmb/Sources/Audio/Filters/CAudioFilterSerialGen", 13};
constexpr CErrorLocation kLocInitChilds{"/libtmb/Sources/Audio/Filters/CAudioFilterSerialGen", 34};
constexpr CErrorLocation kLocInitChildsCycle{"/libtmb/Sources/Audio/Filters/CAudioFilterSerialGen", 40};

// Values the work array of generate keeps inline.
constexpr int32_t kInlineValues = 4;

bool isDigit(uint32_t c)
{
    return c >= '0' && c <= '9';
}

// Parses the characters [begin, end) of text by the syntax of an adjust
// piece; false when the characters do not follow it.
bool parseNumber(const CString& text, int32_t begin, int32_t end, double& out)
{
    // Reads sign, whole part and fraction in turn and writes out only on success, so the caller's
    // value survives a failure. "-1.5" gives whole 1, fraction 5 and scale 10, hence -1.5.
    int32_t i = begin;
    bool negative = false;
    if (i < end && text.charAt(i) == '-') {
        negative = true;
        ++i;
    }
    double whole = 0.0;
    int32_t wholeDigits = 0;
    for (; i < end && isDigit(text.charAt(i)); ++i, ++wholeDigits)
        whole = whole * 10.0 + (double)(text.charAt(i) - '0');
    // A digit before the separator is required: ".5" and "-" are refused.
    if (wholeDigits == 0)
        return false;
    double fraction = 0.0;
    double scale = 1.0;
    // The comma form matters to parseAdjust only; init splits its text at commas before it parses
    // the pieces.
    if (i < end && (text.charAt(i) == '.' || text.charAt(i) == ',')) {
        ++i;
        int32_t fractionDigits = 0;
        for (; i < end && isDigit(text.charAt(i)); ++i, ++fractionDigits) {
            // Digits beyond what a float64 power of ten holds add nothing.
            if (fractionDigits < 300) {
                fraction = fraction * 10.0 + (double)(text.charAt(i) - '0');
                scale *= 10.0;
            }
        }
        // A separator must be followed by a digit, so "1." is refused.
        if (fractionDigits == 0)
            return false;
    }
    // Leftover characters refuse the whole piece: neither "2x" nor "2 " counts as 2.
    if (i != end)
        return false;
    double value = whole + fraction / scale;
    // A very long run of digits can overflow the whole part to infinity.
    if (!std::isfinite(value))
        return false;
    out = negative ? -value : value;
    return true;
}
} // namespace

// ---- CAudioFilterSerialGen ------------------------------------------------------------

CAudioFilterSerialGen::~CAudioFilterSerialGen()
{
    // Releases the pointer array alone; the items belong to the child list.
    items.releaseStorage();
}

CError* CAudioFilterSerialGen::initChilds()
{
    if (CError* e = CObject::initChilds())
        return makeError(e, kLocInitChilds, getFullName(), emptyString);
    // Starting from empty keeps a repeated call from listing items twice. Children of other types
    // are passed over, and child order becomes stage order.
    items.resize(0);
    for (int32_t i = 0; i < getChildCount(); ++i)
        if (auto* item = dynamic_cast<CAudioFilterSerialGenItem*>(getChild(i)))
            items.append(item);
    // A generator that contains itself would design forever. Every item of a
    // cycle is resolved by the time the last serial generator of the cycle
    // collects its items, so that generator finds it.
    if (reachesItself()) {
        // An empty list makes generate return at once, so a generator that failed here cannot
        // recurse.
        items.resize(0);
        return makeError(nullptr, kLocInitChildsCycle, getFullName(),
                         "@tmbstr_CAudioFilterSerialGen_initChilds_Cycle Serial filter generator '%1' names "
                         "itself through its items.",
                         getFullName());
    }
    return nullptr;
}

bool CAudioFilterSerialGen::reachesItself() const
{
    // Depth-first walk over the serial generators reachable through items.
    CSmallArray<const CAudioFilterSerialGen*, 8> visited;
    // A stack of generators still to expand. This object is never put into visited, since meeting
    // it again ends the walk.
    CSmallArray<const CAudioFilterSerialGen*, 8> pending;
    pending.append(this);
    while (pending.getCount() > 0) {
        const CAudioFilterSerialGen* gen = pending[pending.getCount() - 1];
        pending.removeLast();
        for (const CAudioFilterSerialGenItem* item : gen->items) {
            // A null generator or one of another class has no items to follow and ends the branch.
            auto* next = dynamic_cast<const CAudioFilterSerialGen*>(item->getGenerator());
            if (!next)
                continue;
            if (next == this)
                return true;
            // Without this test a cycle that does not include this object would keep the walk
            // going. With A naming B, and B and C naming each other, the walk from A ends with
            // false and the ones from B and C report the cycle.
            bool seen = false;
            for (const CAudioFilterSerialGen* v : visited)
                seen = seen || v == next;
            if (!seen) {
                visited.append(next);
                pending.append(next);
            }
        }
    }
    return false;
}

void CAudioFilterSerialGen::generate(FilterStageList& list, double sampleRate, const double* values,
                                     int32_t valueCount, const CNameMap<int32_t>& names, CTMBDKContext* context,
                                     void* opaque) const
{
    if (items.getCount() == 0)
        return;
    // A null array counts as no values, whatever valueCount says.
    const int32_t count = values && valueCount > 0 ? valueCount : 0;
    double inlineWork[kInlineValues];
    double* work = inlineWork;
    // Up to four values use the stack; a larger set takes a heap block, and if that fails no
    // stages are added.
    if (count > kInlineValues) {
        work = static_cast<double*>(allocMemory(sizeof(double) * (uint64_t)count));
        if (!work)
            return;
    }
    for (const CAudioFilterSerialGenItem* item : items) {
        CAudioFilterGen* gen = item->getGenerator();
        if (!gen)
            continue;
        // Positions past the end of the multipliers keep their value: {1000, 2, 0.7} with the
        // single multiplier 2 becomes {2000, 2, 0.7}.
        const CSmallArray<double>& adjust = item->getAdjust();
        // Always from the caller's values: one item's multipliers do not
        // reach the next.
        for (int32_t k = 0; k < count; ++k)
            work[k] = values[k] * (k < adjust.getCount() ? adjust[k] : 1.0);
        // Scaling keeps positions, so the caller's name map still fits. With no values the
        // original pointer is passed on with a count of 0.
        gen->generate(list, sampleRate, count ? work : values, count, names, context, opaque);
    }
    if (work != inlineWork)
        freeMemory(work);
}

CObject* CAudioFilterSerialGen::create(CClassInfo* info)
{
    return createObjectOf<CAudioFilterSerialGen>(info);
}

// ---- CAudioFilterSerialGenItem --------------------------------------------------------

CAudioFilterSerialGenItem::~CAudioFilterSerialGenItem()
{
    adjust.releaseStorage();
}

CError* CAudioFilterSerialGenItem::init()
{
    if (CError* e = CObject::init())
        return makeError(e, kLocItemInit, getFullName(), emptyString);
    // The lookup is marked as required, and its failure fails the item.
    if (CError* e = findObjectByAttr<CAudioFilterGen>(&generator, CString("fltgen"), true))
        return makeError(e, kLocItemFltgen, getFullName(), emptyString);

    adjust.resize(0);
    const CString text = getAttrString(CString("adjust"));
    const int32_t length = text.getLength();
    int32_t start = 0;
    // The bound includes length so that the step past the last piece, to length + 1, ends the
    // loop; an empty text passes once and adds nothing.
    while (start <= length) {
        int32_t end = start;
        while (end < length && text.charAt(end) != ',')
            ++end;
        // An empty piece takes no position while an unreadable one holds its place as 1.0: "2,,3"
        // gives {2, 3}, "2,x,3" gives {2, 1, 3}.
        if (end > start) {
            double value = 1.0;
            if (!parseNumber(text, start, end, value))
                value = 1.0;
            adjust.append(value);
        }
        start = end + 1;
    }
    return nullptr;
}

double CAudioFilterSerialGenItem::parseAdjust(const CString& piece)
{
    double value = 1.0;
    if (!parseNumber(piece, 0, piece.getLength(), value))
        return 1.0;
    return value;
}

CObject* CAudioFilterSerialGenItem::create(CClassInfo* info)
{
    return createObjectOf<CAudioFilterSerialGenItem>(info);
}

} // namespace tmb
