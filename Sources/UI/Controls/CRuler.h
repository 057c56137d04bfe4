#pragma once

// "ui:ruler": the scale drawn beside a level meter (or another view, the
// "ruled-view"): hairline images at the ruled view's edge and number labels
// or titles beside it. Its RulerScale lays a range (from the "min-max"
// object: linear or logarithmic, with a curve exponent) onto a span of
// pixels along the ruler's axis; mapValueToCoord is the one mapping that the
// ruler and the level meters share, so marks and bars line up. The span
// follows the ruled view's size unless an owner (the level meter) fixes it.
//
// Marks: the two ends and zero ("Edge" lines), then steps ("step-minor",
// "step-major", or the first "ruler-stepping" pair minor/major whose minor
// step is wider than 1.2 label sizes), or evenly spaced titles
// ("is-labels-linear"), or a number of levels ("line-count"). Labels are
// children made from the template "label-tag"; surplus ones are hidden, not
// destroyed. A channel ruler can write the names of the selected group's
// channels into its hint ("is-export-channels-to-hint").
//
// Number texts use "label-format" (checked: one double conversion at most);
// a step of 0 makes no steps. User-interface thread only; no locks.

#include "Core/CSmallArray.h"
#include "Core/CStringArray.h"
#include "Core/CTarget.h"
#include "Core/CTreeMap.h"
#include "UI/CView.h"

#include <cstdint>
#include <vector>

namespace tmb {

class CMinMax;
class CUIParam;
class CValueList;

enum RulerLineKind : int32_t { RulerLineMinor = 0, RulerLineMajor = 1, RulerLineEdge = 2 };

struct RulerLabel {
    double coordinate = 0.0;
    CString text;
};

struct RulerStep {
    double minor = 0.0;
    double major = 0.0;
};

struct RulerScale {
    double start = 0.0;
    double end = 0.0;
    CTreeMap<int32_t, std::vector<double>*> lines; // owned arrays
    bool isLabelsLinear = false;
    bool isLog = false;
    bool isWaveform = false;
    CString labelFormat;
    double labelSize = 0.0;
    std::vector<RulerLabel> labels;
    int32_t lineCount = 0;
    CUIParam* lineCountParam = nullptr;
    std::vector<RulerStep> stepping;
    double minLabelGap = 0.0;
    double exponent = 1.0;
    double stepMinor = 0.0;
    double stepMajor = 0.0;
    CTarget<CValueList*> titles;
    double min = 0.0;
    double max = 1.0;
    double visibleFrom = 0.0;
    double visibleTo = 0.0;
    double lower = 0.0;
    std::vector<double> labelValues;
    double span = 0.0;

    RulerScale() = default;
    ~RulerScale() { clearLines(); }
    RulerScale(const RulerScale&) = delete;
    RulerScale& operator=(const RulerScale&) = delete;

    void clearLines();
    std::vector<double>& linesOf(int32_t kind);
};

class CRuler : public CView {
public:
    // ---- members, in declared order -----------------------------------------------
    CTarget<CValueList*> routingLabels;
    CTreeMap<int32_t, std::vector<PixelPoint>*> hairlines; // owned arrays
    CString hintTemplate;
    bool spanFixed = false;
    bool isExportChannelsToHint = false;
    bool isHairlineInward = false;
    bool isShowHairlines = false;
    bool isShowLabels = false;
    bool isVertical = true;
    double labelFontHeight = 0.0;
    CSmallArray<CView*, 8> labelViews; // children, not owned
    double labelShift = 0.0;
    CString labelTag;
    CStringArray titleCache;
    CTarget<CMinMax*> minMax;
    CTarget<CView*> ruledView;
    double rulerSize = 0.0;
    RulerScale scale;

    CRuler() = default;
    ~CRuler() override;

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    CError* init() override;
    CError* initChilds() override;
    CError* handleViewAreaUpdate(const ViewRect& total, const ViewRect& clip) override;
    void paint() override;
    bool isDrawable() override;

    // Registered attributes and commands, in registration order.
    virtual CError* attrLabelFormat(CAttrValue& value);
    virtual CError* attrLabelShift(CAttrValue& value);
    virtual CError* attrLabelSize(CAttrValue& value);
    virtual CError* attrMinMax(CAttrValue& value);
    virtual CError* parseStepping(CAttrValue& value);
    virtual CError* attrStepMajor(CAttrValue& value);
    virtual CError* attrStepMinor(CAttrValue& value);
    virtual CError* onTitlesUpdate();
    virtual CError* onUpdateHint();
    virtual CError* onUpdateRuler();

    // ---- the scale ----------------------------------------------------------------
    double mapValueToCoord(double value, bool invert, bool fromStart) const;
    CError* parseSteppingText(const CString& text);
    static CString formatLabel(double value, double logFlag, const CString& format, CValueList* titles, double min,
                               double max);
    void updateMarks(bool vertical);
    // Sets the span from an owner and keeps it across updates.
    void setFixedSpan(double start, double end);
    // Marks the ruler's area for the next layout pass.
    void requestLayoutUpdate();

private:
    void addEndMarks();
    void addStepMarks(bool major, bool vertical);
    void addCountMarks(double first, double step, bool firstLevel);
    void removeDuplicateLabels(int32_t keep);
    CString labelText(double value);
    double relative(double value) const { return mapValueToCoord(value, false, false); }
    int32_t placementSide() const;
};

// Marks a view's area for the next layout pass (its update handler then
// runs even when its rectangles did not change).
void requestViewLayoutUpdate(CView* view);

} // namespace tmb
