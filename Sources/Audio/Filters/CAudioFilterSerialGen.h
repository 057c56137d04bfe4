#pragma once

#include "Audio/Filters/CAudioFilterGen.h"

namespace tmb {

class CAudioFilterSerialGenItem;

// "audio:fltgen-serial": designs nothing itself. Its items (children of type
// "audio:fltgen-serial-item", in document order) each name another generator
// and multipliers for the design values; generate emits the stages of those
// generators one after the other, so a cascade comes out of one array entry.
class CAudioFilterSerialGen : public CAudioFilterGen {
public:
    ~CAudioFilterSerialGen() override;

    CError* initChilds() override;
    void generate(FilterStageList& list, double sampleRate, const double* values, int32_t valueCount,
                  const CNameMap<int32_t>& names, CTMBDKContext* context, void* opaque) const override;

    int32_t getItemCount() const { return items.getCount(); }
    CAudioFilterSerialGenItem* getItem(int32_t index) const { return items[index]; }

    static CObject* create(CClassInfo* info);

private:
    // True when following the items (and the items of serial generators they
    // name) leads back to this generator.
    bool reachesItself() const;

    // Not owned: the items are children of this object.
    CSmallArray<CAudioFilterSerialGenItem*> items;
};

// "audio:fltgen-serial-item": one entry of a serial generator: the generator
// named by "fltgen" (an object path, required) and the multipliers of
// "adjust" (comma-separated numbers; multiplier k scales design value k).
class CAudioFilterSerialGenItem : public CObject {
public:
    ~CAudioFilterSerialGenItem() override;

    CError* init() override;

    CAudioFilterGen* getGenerator() const { return generator; }
    const CSmallArray<double>& getAdjust() const { return adjust; }

    // One "adjust" piece: an optional leading "-", digits, optionally "." or
    // "," and digits, to the end. Anything else gives 1.0.
    static double parseAdjust(const CString& piece);

    static CObject* create(CClassInfo* info);

private:
    CAudioFilterGen* generator = nullptr; // not owned
    CSmallArray<double> adjust;
};

} // namespace tmb
