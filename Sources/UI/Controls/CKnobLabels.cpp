#include "UI/Controls/CKnobLabels.h"

#include "Core/AppInit.h"
#include "Core/CObjectFactory.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CRuler.h"

#include <cmath>
#include <numbers>

namespace tmb {

namespace {

constexpr const char* kPath = "/libtmb/Sources/UI/Controls/CKnobLabels";
constexpr CErrorLocation kLocScaleValuesChange{"/libtmb/Sources/UI/Controls/CKnobLabels", 37};

// Ring and label sizes at scale 1. A label's box holds its whole text in the
// labels' font (five characters such as "10.0k", a line high) at every scale,
// in whole pixels at 1.25; the boxes are transparent, so neighbours may
// overlap.
constexpr double kRadius = 38.0;
constexpr double kLabelWidth = 32.0;
constexpr double kLabelHeight = 16.0;
// The arc starts 0.15 of a turn past straight down (clockwise from the
// left) and covers 0.7 of a turn.
constexpr double kArcStart = 0.15;
constexpr double kArcLength = 0.7;

} // namespace

CObject* CKnobLabels::create(CClassInfo* info)
{
    return createObjectOf<CKnobLabels>(info);
}

void CKnobLabels::registerAttrs(CClassInfo& info)
{
    CView::registerAttrs(info);
    TMB_COMMAND(info, CKnobLabels, "scale-values-change", onScaleValuesChange, kLocScaleValuesChange);
}

CKnobLabels::~CKnobLabels()
{
    valueList.unbindEvents();
    labels.resize(0);
}

CError* CKnobLabels::initChilds()
{
    if (CError* err = CPicture::initChilds())
        return makeError(err, kPath, 11, fullName, emptyString);
    radius = kRadius * UIScale;
    labelWidth = kLabelWidth * UIScale;
    labelHeight = kLabelHeight * UIScale;
    valueList.setup(this, CString(".scale"), emptyString, nullptr, emptyString);
    valueList.isRequired = true;
    valueList.bindEvent(CString("values-changed"), CString("scale-values-change"));
    if (CError* err = onScaleValuesChange())
        return makeError(err, kPath, 20, fullName, emptyString);
    return nullptr;
}

CError* CKnobLabels::onScaleValuesChange()
{
    for (int32_t i = 0; i < labels.getCount(); ++i)
        if (labels[i])
            labels[i]->sendReleaseChildBridged();
    CValueList* list = valueList.resolve();
    int32_t n = list ? list->getCount() : 0;
    // No entry keeps a label that is being released: a failed build leaves
    // the rest empty and placement skips them.
    labels.resize(0);
    labels.resize(n);
    for (int32_t i = 0; i < n; ++i)
        labels[i] = nullptr;
    CString tag = getAttrString(CString("knob-labels-label-tag"));
    for (int32_t i = 0; i < n; ++i) {
        CAttrValueMap map;
        map.at(CString("placement")).setString(CString("overlay"));
        map.at(CString("text-alignment")).setString(CString("center"));
        map.at(CString("title")).setString(list->getValue(i));
        map.at(CString("width")).setInt(static_cast<int32_t>(kLabelWidth));
        map.at(CString("height")).setInt(static_cast<int32_t>(kLabelHeight));
        CObject* child = nullptr;
        if (CError* err = createChild(&child, tag, CString("label"), true, &map, nullptr))
            return makeError(err, kPath, 50, fullName, emptyString);
        auto* label = dynamic_cast<CTextView*>(child);
        if (!label) {
            if (child)
                child->sendReleaseChildBridged();
            return makeError(nullptr, kPath, 57, fullName,
                             CString("@tmbstr_CKnobLabels_initChilds_FailScaleLabels Unable to create scale labels."));
        }
        labels[i] = label;
    }
    requestViewLayoutUpdate(this);
    return nullptr;
}

void CKnobLabels::labelOffset(int32_t i, int32_t n, double W, double H, double w, double h, double radius,
                              double& left, double& top)
{
    double a = n == 1 ? 0.5 : static_cast<double>(i) / static_cast<double>(n - 1);
    double angle = (kArcStart + kArcLength * a) * 2.0 * std::numbers::pi - std::numbers::pi / 2.0;
    left = (W - w) / 2.0 - radius * std::cos(angle);
    top = (H - h) / 2.0 - radius * std::sin(angle);
}

CError* CKnobLabels::handleViewAreaUpdate(const ViewRect& total, const ViewRect& clip)
{
    if (CError* err = CPicture::handleViewAreaUpdate(total, clip))
        return makeError(err, kPath, 74, fullName, emptyString);
    if (!valueList.resolve())
        return nullptr;
    int32_t n = labels.getCount();
    for (int32_t i = 0; i < n; ++i) {
        CTextView* label = labels[i];
        if (!label || !label->viewArea)
            continue;
        double left = 0.0, top = 0.0;
        labelOffset(i, n, total.width, total.height, labelWidth, labelHeight, radius, left, top);
        // A spread widens the view around its layout box (so that the ring
        // is drawn whole); the labels are placed from the box's corner.
        label->viewArea->setOuterBorderLeft(left - viewArea->spreadLeft);
        label->viewArea->setOuterBorderTop(top - viewArea->spreadTop);
    }
    return nullptr;
}

} // namespace tmb
