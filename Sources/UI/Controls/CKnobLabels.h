#pragma once

// "ui:knob-labels": the ring of scale labels around a rotary knob. One small
// text view per value of the child value list "scale", spread evenly over
// 0.7 of a turn that opens downwards: the first value at the lower left, the
// middle one at the top, the last at the lower right. The view's own picture
// is drawn behind them. The list's "values-changed" builds the labels again;
// every layout pass places them on the ring around the view's centre.
//
// User-interface thread only; no locks. The labels are children of this
// view and belong to the tree; the array only points at them.

#include "Core/CSmallArray.h"
#include "Core/CTarget.h"
#include "UI/Controls/CPicture.h"

namespace tmb {

class CTextView;
class CValueList;

class CKnobLabels : public CPicture {
public:
    CSmallArray<CTextView*, 4> labels;
    double radius = 0.0;
    double labelWidth = 0.0;
    double labelHeight = 0.0;
    CTarget<CValueList*> valueList;

    ~CKnobLabels() override;

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    CError* initChilds() override;
    virtual CError* onScaleValuesChange();

    CError* handleViewAreaUpdate(const ViewRect& total, const ViewRect& clip) override;

    // Offset of label i of n from the top left of a W x H view, for a ring of
    // the given radius and labels of w x h pixels.
    static void labelOffset(int32_t i, int32_t n, double W, double H, double w, double h, double radius,
                            double& left, double& top);
};

} // namespace tmb
