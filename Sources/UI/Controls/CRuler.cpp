// CRuler: the scale mapping and its marks, the stepping parser, the label
// texts, the layout update that places hairlines and label views, painting
// and the channel hint.

#include "UI/Controls/CRuler.h"

#include "Core/AppInit.h"
#include "Core/CObjectFactory.h"
#include "Other/CImage.h"
#include "Other/CImageLayer.h"
#include "UI/CMinMax.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/UIClock.h"
#include "UI/ValueFormat.h"

#include <algorithm>
#include <cmath>

namespace tmb {

namespace {

// Used as an absolute tolerance, so for values far from zero it amounts to a test for exact
// equality.
constexpr double kEpsilon = 2.220446049250313e-16;

constexpr const char* kFile = "/libtmb/Sources/UI/Controls/CRuler";
constexpr CErrorLocation kLocInit{kFile, 11};
constexpr CErrorLocation kLocInitChilds{kFile, 51};
constexpr CErrorLocation kLocInitHint{kFile, 67};
constexpr CErrorLocation kLocReady{kFile, 70};
constexpr CErrorLocation kLocStepping{kFile, 205};
constexpr CErrorLocation kLocHint{kFile, 281};
constexpr CErrorLocation kLocUpdate{kFile, 352};
constexpr CErrorLocation kLocLabelCreate{kFile, 563};
constexpr CErrorLocation kLocLabelClass{kFile, 570};
constexpr CErrorLocation kLocLabelTitle{kFile, 702};
constexpr CErrorLocation kLocHairlines{kFile, 720};
constexpr CErrorLocation kLocRegFormat{kFile, 82};
constexpr CErrorLocation kLocRegShift{kFile, 83};
constexpr CErrorLocation kLocRegSize{kFile, 84};
constexpr CErrorLocation kLocRegMinMax{kFile, 85};
constexpr CErrorLocation kLocRegStepping{kFile, 86};
constexpr CErrorLocation kLocRegMajor{kFile, 87};
constexpr CErrorLocation kLocRegMinor{kFile, 88};
constexpr CErrorLocation kLocRegTitles{kFile, 96};
constexpr CErrorLocation kLocRegHint{kFile, 105};
constexpr CErrorLocation kLocRegRuler{kFile, 114};

// Rounding half away from zero.
double roundAway(double v)
{
    return std::round(v);
}

// A value rounded to a tenth, then to an integer.
int32_t roundTenth(double v)
{
    // The two steps move the rounding point from .5 down to .45: 2.46 becomes 24.6, then 25, then
    // 2.5, and ends as 3, where a single rounding would give 2. Hairlines, clip limits and label
    // positions go through this same function, so they agree on the pixel.
    return (int32_t)std::round(std::round(10.0 * v) / 10.0);
}

// The most candidates one step pass looks at: a step far smaller than the
// range would otherwise walk for ever.
constexpr int32_t kMaxStepCandidates = 4096;

} // namespace

// Frees the arrays before the map forgets them; the map holds raw pointers. A reference obtained
// from linesOf() is dead after this call.
void RulerScale::clearLines()
{
    for (auto* node = lines.firstNode(); node; node = lines.next(node))
        delete node->value;
    lines.clear();
}

// Creates the array for a kind on first use, so merely asking for a kind leaves an empty array in
// the map. The array lives on the heap by itself, so the reference stays good while other kinds
// are added, which addStepMarks() relies on.
std::vector<double>& RulerScale::linesOf(int32_t kind)
{
    auto* node = lines.findOrInsert(kind);
    if (!node->value)
        node->value = new std::vector<double>();
    return *node->value;
}

// Does nothing for a null view, or one whose area or context is not there yet, so attribute
// handlers may call it at any time.
void requestViewLayoutUpdate(CView* view)
{
    if (view && view->viewArea && view->viewArea->context) {
        view->viewArea->isClipChanged = true;
        view->viewArea->context->addChangedArea(view->viewArea);
    }
}

CObject* CRuler::create(CClassInfo* info)
{
    return createObjectOf<CRuler>(info);
}

// The command names here are the same strings that init() and initChilds() bind to events;
// renaming one means changing both places.
void CRuler::registerAttrs(CClassInfo& info)
{
    CView::registerAttrs(info);
    TMB_ATTR(info, CRuler, "label-format", attrLabelFormat, kLocRegFormat);
    TMB_ATTR(info, CRuler, "label-shift", attrLabelShift, kLocRegShift);
    TMB_ATTR(info, CRuler, "label-size", attrLabelSize, kLocRegSize);
    TMB_ATTR(info, CRuler, "min-max", attrMinMax, kLocRegMinMax);
    TMB_ATTR(info, CRuler, "ruler-stepping", parseStepping, kLocRegStepping);
    TMB_ATTR(info, CRuler, "step-major", attrStepMajor, kLocRegMajor);
    TMB_ATTR(info, CRuler, "step-minor", attrStepMinor, kLocRegMinor);
    TMB_COMMAND(info, CRuler, "titles-update", onTitlesUpdate, kLocRegTitles);
    TMB_COMMAND(info, CRuler, "update-hint", onUpdateHint, kLocRegHint);
    TMB_COMMAND(info, CRuler, "update-ruler", onUpdateRuler, kLocRegRuler);
}

// Frees the pixel arrays only. The mark arrays are freed by the RulerScale destructor, and the
// label views are children that this class does not own.
CRuler::~CRuler()
{
    for (auto* node = hairlines.firstNode(); node; node = hairlines.next(node))
        delete node->value;
    hairlines.clear();
}

void CRuler::requestLayoutUpdate()
{
    requestViewLayoutUpdate(this);
}

// The direction matters: the maximum is placed at start and the minimum towards end, so start may
// be the larger number. Call it after init(), which resets spanFixed and would let the next layout
// pass overwrite the span.
void CRuler::setFixedSpan(double start, double end)
{
    scale.start = start;
    scale.end = end;
    spanFixed = true;
    requestLayoutUpdate();
}

// ---- life cycle ----------------------------------------------------------------------------

CError* CRuler::init()
{
    if (CError* e = CView::init())
        return passError(e, kLocInit, getFullName());
    // Both targets are bound to "update-ruler", so a change of the range or of the ruled view's
    // area ends in a new layout pass, where the marks are rebuilt.
    minMax.setup(this, emptyString, CString("update-ruler"), this, CString("min-max"));
    minMax.bindEvent(CString("min-max-update"), CString("update-ruler"));
    ruledView.setup(this, emptyString, CString("update-ruler"), this, CString("ruled-view"));
    ruledView.bindEvent(CString("view-area-update"), CString("update-ruler"));
    // The ruled view may not exist yet when the ruler is set up. In that case the ruler waits for
    // its "view-ready" event; until the view resolves, handleViewAreaUpdate() returns before
    // making marks.
    if (!ruledView.resolve() && !getAttrString(CString("ruled-view")).isEmpty())
        listenObject(getFullPath(getAttrString(CString("ruled-view"))), CString("view-ready"), CString("update-ruler"));
    spanFixed = false;
    isExportChannelsToHint = getAttrBool(CString("is-export-channels-to-hint"));
    isHairlineInward = getAttrBool(CString("is-hairline-inward"));
    isShowHairlines = getAttrBool(CString("is-show-hairlines"));
    isShowLabels = getAttrBool(CString("is-show-labels"));
    // A starting value only; each layout pass with a ruled view sets it again from the placement.
    isVertical = true;
    labelFontHeight = getAttrDouble(CString("label-font-height"));
    labelShift = getAttrDouble(CString("label-shift"));
    labelTag = getAttrString(CString("label-tag"));
    // rulerSize, labelShift and labelFontHeight are kept unscaled and multiplied by UIScale where
    // they are used, while scale.labelSize is stored already scaled and rounded to whole pixels.
    // Mixing the two would scale twice or not at all.
    rulerSize = getAttrDouble(CString("ruler-size"));
    scale.isLabelsLinear = getAttrBool(CString("is-labels-linear"));
    scale.isWaveform = getAttrBool(CString("is-waveform"));
    scale.labelSize = roundAway(getAttrDouble(CString("label-size")) * UIScale);
    scale.lineCount = getAttrInt(CString("line-count"));
    // The room between labels comes from the size at the interface scale,
    // rounded once (through the rounded labelSize, a scale that rounds up
    // would ask for more room than the same ruler at 1.0 and step coarser).
    scale.minLabelGap = 1.2 * getAttrDouble(CString("label-size")) * UIScale;
    return nullptr;
}

CError* CRuler::initChilds()
{
    if (CError* e = CView::initChilds())
        return passError(e, kLocInitChilds, getFullName());
    scale.titles.setup(this, emptyString, emptyString, this, CString("titles"));
    if (!getAttrBool(CString("is-ignore-titles-update")))
        scale.titles.bindEvent(CString("values-changed"), CString("titles-update"));
    if (isExportChannelsToHint) {
        // Saved before onUpdateHint() writes over the "hint" attribute, so that every later update
        // starts again from the text with its placeholders.
        hintTemplate = getAttrString(CString("hint"));
        routingLabels.setup(this, emptyString, emptyString, this, CString("audio-routing-labels"));
        routingLabels.isRequired = true;
        routingLabels.bindEvent(CString("values-changed"), CString("update-hint"));
        if (CError* e = onUpdateHint())
            return passError(e, kLocInitHint, getFullName());
    }
    // Sent last, when the titles target and the first hint are in place, so a listener finds the
    // ruler set up.
    return passError(sendEvent(CString("ruler-ready"), false), kLocReady, getFullName());
}

// ---- registered names -------------------------------------------------------------------------

CError* CRuler::attrLabelFormat(CAttrValue& value)
{
    CString text(value.getString());
    if (text != scale.labelFormat) {
        scale.labelFormat = text;
        requestLayoutUpdate();
    }
    return nullptr;
}

// Reports whether the field was written, so that callers ask for a layout pass only on a real
// change. A NaN value fails the comparison and leaves the field as it was.
static bool storeIfChanged(double& field, double value)
{
    if (std::fabs(field - value) > kEpsilon) {
        field = value;
        return true;
    }
    return false;
}

CError* CRuler::attrLabelShift(CAttrValue& value)
{
    if (storeIfChanged(labelShift, value.getDouble(0.0)))
        requestLayoutUpdate();
    return nullptr;
}

// The comparison is made on the scaled and rounded size. At a UIScale of 1.0, going from 12.2 to
// 12.4 gives 12 both times and causes no layout pass.
CError* CRuler::attrLabelSize(CAttrValue& value)
{
    if (storeIfChanged(scale.labelSize, roundAway(value.getDouble(0.0) * UIScale)))
        requestLayoutUpdate();
    return nullptr;
}

// The value passed in is not read; the layout pass takes the limits from the resolved range
// object.
CError* CRuler::attrMinMax(CAttrValue&)
{
    requestLayoutUpdate();
    return nullptr;
}

CError* CRuler::attrStepMajor(CAttrValue& value)
{
    if (storeIfChanged(scale.stepMajor, value.getDouble(0.0)))
        requestLayoutUpdate();
    return nullptr;
}

CError* CRuler::attrStepMinor(CAttrValue& value)
{
    if (storeIfChanged(scale.stepMinor, value.getDouble(0.0)))
        requestLayoutUpdate();
    return nullptr;
}

CError* CRuler::onTitlesUpdate()
{
    requestLayoutUpdate();
    return nullptr;
}

CError* CRuler::onUpdateRuler()
{
    requestLayoutUpdate();
    return nullptr;
}

CError* CRuler::parseStepping(CAttrValue& value)
{
    return parseSteppingText(CString(value.getString()));
}

// Reads minor/major pairs separated by spaces: "1/5 3/6" gives two steps. Their order counts,
// because updateMarks() takes the first pair that is wide enough, so finer pairs belong in front.
// A piece without exactly two parts ends the parsing with an error; pairs read before it stay in
// the list and no layout pass is requested.
CError* CRuler::parseSteppingText(const CString& text)
{
    scale.stepping.clear();
    CStringArray pieces;
    text.split(pieces, ' ', true);
    for (int32_t i = 0; i < pieces.getCount(); ++i) {
        CStringArray parts;
        pieces.get(i).split(parts, '/', true);
        if (parts.getCount() != 2)
            return makeError(nullptr, kLocStepping, getFullName(),
                             CString("@tmbstr_CRuler_init_BadRulerStepping Invalid ruler-stepping format."));
        scale.stepping.push_back(RulerStep{tmb::parseDecimal(parts.get(0)), tmb::parseDecimal(parts.get(1))});
    }
    requestLayoutUpdate();
    return nullptr;
}

// Joins the channel names with commas and puts them in place of every "%s" in the saved template:
// "Out: %s" with the names L and R becomes "Out: L, R". If the list does not resolve, the hint
// stays as it is; an empty result reads "N/A".
CError* CRuler::onUpdateHint()
{
    CValueList* list = routingLabels.resolve();
    if (!list)
        return nullptr;
    std::string joined;
    for (int32_t i = 0; i < list->getCount(); ++i) {
        if (i > 0)
            joined += ", ";
        joined += list->getValue(i).toUtf8();
    }
    if (joined.empty())
        joined = "N/A";
    std::string hint = hintTemplate.toUtf8();
    // The search goes on behind the inserted text, so a name that itself contains "%s" is not
    // expanded again and the loop ends.
    for (size_t at = hint.find("%s"); at != std::string::npos; at = hint.find("%s", at + joined.size()))
        hint.replace(at, 2, joined);
    return passError(setAttr(CString("hint"), CString(hint.c_str()), true), kLocHint, getFullName());
}

// ---- the scale ---------------------------------------------------------------------------------

double CRuler::mapValueToCoord(double value, bool invert, bool fromStart) const
{
    // d is the value's share of the range, 0 at the minimum and 1 at the maximum. On a logarithmic
    // range with positive limits, a value of 0 gives an infinite d, so distance checks against it
    // in addStepMarks() pass unless the exponent step below pulls it back to 0.
    double d;
    if (scale.isLog)
        d = std::fabs(scale.min) <= kEpsilon ? 0.0
                                              : (std::log(value) - std::log(scale.min)) / std::log(scale.max / scale.min);
    else
        d = (value - scale.min) / (scale.max - scale.min);
    // Shares below 0 are cut to 0 first, because pow() of a negative number with a fractional
    // exponent is NaN. Shares above 1 are not cut. With exponent 2, the middle of the range moves
    // from 0.5 to 0.25.
    if (std::fabs(scale.exponent - 1.0) > kEpsilon)
        d = d < 0.0 ? 0.0 : std::pow(d, scale.exponent);
    if (invert)
        d = 1.0 - d;
    // The length keeps its sign and is negative when end lies before start. A waveform uses half
    // the span, since its other half mirrors the first.
    double l = (scale.end - scale.start) * (scale.isWaveform ? 0.5 : 1.0);
    double o = fromStart ? scale.start + std::min(0.0, l) : 0.0;
    // Both forms put the maximum at start. For the range -60 to 0 and the value -15, d is 0.75: a
    // span from 0 to 100 gives 25, and a span from 100 to 0 gives 75.
    return scale.end > scale.start ? (1.0 - d) * l + o : o - d * l;
}

// A title list takes precedence over the number format. The value's share of the range, cut to 0
// to 1, picks the nearest title: with five titles and a range of 0 to 1, 0.5 gives index 2. An
// empty list gives an empty text.
CString CRuler::formatLabel(double value, double logFlag, const CString& format, CValueList* titles, double min,
                            double max)
{
    if (titles) {
        int32_t n = titles->getCount();
        double t = std::fabs(max - min) <= kEpsilon ? 0.0 : (value - min) / (max - min);
        t = std::clamp(t, 0.0, 1.0);
        int32_t index = (int32_t)roundAway((n - 1) * t);
        return index >= 0 && index < n ? CString(titles->getValue(index)) : CString();
    }
    const char* suffix = "";
    // Only logarithmic scales shorten thousands: with "%.0f", 12000 becomes "12k".
    if (logFlag != 0.0 && value > 999.9) {
        suffix = "k";
        value /= 1000.0;
    }
    std::string text = formatDouble(format, value, 127).toUtf8();
    // A small negative number such as -0.3 prints as "-0" with "%.0f"; the sign is dropped so it
    // reads as zero.
    if (text == "-0")
        text = "0";
    text += suffix;
    return CString(text.c_str());
}

CString CRuler::labelText(double value)
{
    return formatLabel(value, scale.isLog ? 1.0 : 0.0, scale.labelFormat, scale.titles.resolve(), scale.min,
                       scale.max);
}

// Rebuilds all marks from the current scale values. The cases exclude each other and are tried in
// order: no range, no span, a line count, evenly spaced titles, then ends with steps. Start, end,
// limits and the visible part must be set before the call.
void CRuler::updateMarks(bool vertical)
{
    // labelValues runs parallel to labels while end and step marks are added, so the two must be
    // cleared together.
    scale.clearLines();
    scale.labels.clear();
    scale.labelValues.clear();
    scale.lower = std::min(scale.start, scale.end);
    scale.span = (scale.end - scale.start) * (scale.isWaveform ? 0.5 : 1.0);
    if (std::fabs(scale.min) <= kEpsilon && std::fabs(scale.max) <= kEpsilon)
        return;
    // With no length to spread marks over, one label with the maximum's text remains, and no
    // hairline.
    if (std::fabs(scale.span) <= kEpsilon) {
        scale.labels.push_back(RulerLabel{scale.start, labelText(scale.max)});
        return;
    }
    if (scale.lineCount >= 2) {
        // The step is a share of the range: a line count of 5 gives 0.25, so marks at 0, 0.25,
        // 0.5, 0.75 and 1.
        addCountMarks(0.0, 1.0 / (scale.lineCount - 1), true);
        return;
    }
    if (scale.isLabelsLinear) {
        CValueList* titles = scale.titles.resolve();
        int32_t n = titles ? titles->getCount() : 0;
        for (int32_t i = 0; i < n; ++i) {
            // Titles are spread by index and bypass the logarithmic or exponent curve: three
            // titles on a span of 100 stand at 0, 50 and 100 from start, and a single one stands
            // in the middle. The value handed to labelText() is chosen so that formatLabel()
            // arrives at index i again. No lines are added here.
            double f = n < 2 ? 0.0 : (double)i / (n - 1);
            double p = n < 2 ? scale.span * 0.5 : scale.span * f;
            scale.labels.push_back(RulerLabel{scale.start + p, labelText(scale.min + f * (scale.max - scale.min))});
        }
        return;
    }
    addEndMarks();
    // The number of labels made by addEndMarks(). These come first in the list, are kept by
    // removeDuplicateLabels() and are left out of the mirroring below.
    int32_t k = (int32_t)scale.labels.size();
    if (!scale.stepping.empty()) {
        double savedMinor = scale.stepMinor;
        double savedMajor = scale.stepMajor;
        // Takes the first pair whose minor step, measured in pixels from zero, exceeds
        // minLabelGap; if none does, the last pair stays in force. On a linear -60 to 0 range over
        // 300 pixels with a gap of 14.4, "1/5 3/6 6/12" skips the first pair (5 pixels) and takes
        // 3/6 (15 pixels).
        for (const RulerStep& step : scale.stepping) {
            scale.stepMinor = step.minor;
            scale.stepMajor = step.major;
            if (std::fabs(relative(0.0) - relative(step.minor)) > scale.minLabelGap)
                break;
        }
        // Major marks go first, because the minor pass leaves out lines and labels that come too
        // close to those already placed.
        addStepMarks(true, vertical);
        addStepMarks(false, vertical);
        // The chosen pair was only lent to addStepMarks(); the values set through "step-minor" and
        // "step-major" are put back.
        scale.stepMinor = savedMinor;
        scale.stepMajor = savedMajor;
    } else {
        // Without a minor step the major step is not drawn either. A logarithmic scale takes its
        // values from a fixed series and not from the step, but still needs a nonzero one here to
        // get any step marks.
        if (std::fabs(scale.stepMinor) <= kEpsilon)
            return;
        addStepMarks(true, vertical);
        addStepMarks(false, vertical);
    }
    // Duplicates are looked for when the format has no decimal point or ends in ".0f", since such
    // texts can be the same for different values.
    if (!scale.labelFormat.matchWildcard(CString("*.*")) || scale.labelFormat.matchWildcard(CString("*.0f")))
        removeDuplicateLabels(k);
    if (scale.isWaveform) {
        // The count is taken before the loop, as the loop appends to the same list. With start 0
        // and end 100, a label at 20 gets a twin at 80.
        int32_t count = (int32_t)scale.labels.size();
        for (int32_t i = k; i < count; ++i) {
            RulerLabel mirrored{scale.end - scale.labels[i].coordinate + scale.start, scale.labels[i].text};
            scale.labels.push_back(mirrored);
        }
    }
}

// Marks the maximum at start and the minimum at start plus span. A waveform has the maximum at
// both outer ends and the minimum in the middle. Each label is pushed together with its value,
// which keeps labels and labelValues in step.
void CRuler::addEndMarks()
{
    double c0 = relative(0.0);
    int32_t kind = scale.isLog ? RulerLineMinor : RulerLineEdge;
    scale.linesOf(kind).push_back(scale.start);
    scale.labelValues.push_back(scale.max);
    scale.labels.push_back(RulerLabel{scale.start, labelText(scale.max)});
    if (scale.isWaveform) {
        scale.linesOf(kind).push_back(scale.end);
        scale.labelValues.push_back(scale.max);
        scale.labels.push_back(RulerLabel{scale.end, labelText(scale.max)});
    }
    scale.linesOf(kind).push_back(scale.start + scale.span);
    scale.labelValues.push_back(scale.min);
    scale.labels.push_back(RulerLabel{scale.start + scale.span, labelText(scale.min)});
    // The span is signed, so each direction has its own test. The comparisons are strict so that a
    // zero lying on an end is not marked a second time: from start 0, a range of -60 to 0 gets no
    // extra zero, while -1 to 1 over 100 pixels gets one at 50.
    bool inside = (scale.span > 0 && scale.start < c0 && c0 < scale.start + scale.span) ||
                  (scale.span < 0 && scale.start + scale.span < c0 && c0 < scale.start);
    if (!scale.isLog && inside) {
        scale.linesOf(RulerLineEdge).push_back(scale.lower + c0);
        scale.labelValues.push_back(0.0);
        scale.labels.push_back(RulerLabel{scale.lower + c0, labelText(0.0)});
        if (scale.isWaveform)
            scale.linesOf(RulerLineEdge).push_back(scale.end - scale.lower + scale.start - c0);
    }
}

// Works in two stages: it collects candidate values from the maximum's side towards the minimum,
// then decides line and label separately for each. A value may therefore get a label without a
// line, or a line without a label.
void CRuler::addStepMarks(bool major, bool vertical)
{
    double cMin = relative(scale.min);
    double cMax = relative(scale.max);
    double c0 = relative(0.0);
    // For a reversed range the sign is turned, so that subtracting the step still leads from the
    // maximum to the minimum.
    double step = (major ? scale.stepMajor : scale.stepMinor) * (scale.max < scale.min ? -1.0 : 1.0);
    int32_t kind = scale.isLog ? RulerLineMinor : (major ? RulerLineMajor : RulerLineMinor);
    // Starts outside the span, so the first candidate is not rejected for being too close to a
    // mark that does not exist yet.
    double prevLine = 2.0 * scale.span;
    double prevLabel = 2.0 * scale.span;
    bool ascending = !(scale.max < scale.min);

    std::vector<double> candidates;
    if (!scale.isLog) {
        // A step of 0 (or one that does not move a double) makes no marks.
        if (std::fabs(step) <= kEpsilon || !std::isfinite(step))
            return;
        // Starting from a whole multiple of the step keeps the marks on multiples. With maximum 10
        // and step 3 it starts at 15, passes over 12, and collects 9, 6 and so on.
        double p = (roundAway(scale.max / step) + 2.0) * step;
        // This limit also counts values that are passed over, so the walk ends even if nothing is
        // collected.
        for (int32_t guard = 0; guard < 4 * kMaxStepCandidates; ++guard) {
            if (std::fabs(p - scale.min) <= kEpsilon || (ascending ? p < scale.min : p > scale.min))
                break;
            // A step too small to change p at its size would repeat the same value, so the walk
            // stops.
            double next = p - step;
            if (next == p)
                break;
            p = next;
            if (ascending ? p > scale.max : p < scale.max)
                continue;
            candidates.push_back(p);
            if ((int32_t)candidates.size() >= kMaxStepCandidates)
                break;
        }
    } else {
        bool wasAbove = false;
        bool measured = false;
        // Values above the maximum are kept as candidates. The first one not above it, if higher
        // ones came before, is dropped when it lies within one label size of the maximum; later
        // ones are not measured here.
        auto consider = [&](double h) {
            if (h > scale.max) {
                wasAbove = true;
                candidates.push_back(h);
                return;
            }
            if (wasAbove && !measured) {
                measured = true;
                if (std::fabs(relative(scale.max) - relative(h)) <= scale.labelSize)
                    return;
            }
            candidates.push_back(h);
        };
        // The series runs downwards: 1000000 to 10000 in steps of 10000, then 9000 to 1000, 900 to
        // 100, 90 to 10 and 9 to 2.
        for (int32_t n = 100; n >= 1; --n)
            consider(n * 10000.0);
        for (double unit : {1000.0, 100.0, 10.0, 1.0})
            for (int32_t n = 9; n >= 1; --n)
                if (!(unit == 1.0 && n == 1))
                    consider(n * unit);
    }
    std::vector<double>& majorLines = scale.linesOf(RulerLineMajor);
    for (double v : candidates) {
        // The two limits and zero belong to addEndMarks(); marking them again would double them.
        if (std::fabs(v - scale.min) <= kEpsilon || std::fabs(v - scale.max) <= kEpsilon || std::fabs(v) <= kEpsilon)
            continue;
        double c = relative(v);
        // A line needs more than 2 pixels to the line before it and more than 3 to zero and to
        // both ends, so hairlines do not run together.
        bool line = std::fabs(prevLine - c) > 2 && std::fabs(c0 - c) > 3 && std::fabs(cMin - c) > 3 &&
                    std::fabs(cMax - c) > 3;
        if (line && !major)
            for (double x : majorLines)
                if (std::fabs(x - (c + scale.lower) + 1) < 2) {
                    line = false;
                    break;
                }
        // The walk may collect one value beyond the minimum; on a vertical ruler its line would
        // fall below the end of the scale.
        if (line && vertical && c + scale.lower > scale.start + scale.span)
            line = false;
        if (line) {
            scale.linesOf(kind).push_back(c + scale.lower);
            prevLine = c;
            if (scale.isWaveform)
                scale.linesOf(kind).push_back(scale.end - scale.lower + scale.start - c);
        }
        // Labels need their own height of distance from the previous label, zero and both ends, so
        // that texts do not overlap.
        bool label = std::fabs(prevLabel - c) > scale.labelSize && std::fabs(cMin - c) > scale.labelSize &&
                     std::fabs(cMax - c) > scale.labelSize && std::fabs(c0 - c) > scale.labelSize;
        if (label && !major)
            for (const RulerLabel& existing : scale.labels)
                if (std::fabs(existing.coordinate - c - scale.lower) < scale.labelSize) {
                    label = false;
                    break;
                }
        // Candidates may lie outside the limits, as both ways of collecting them can overshoot;
        // such values get no label.
        bool inRange = ascending ? (v >= scale.min && v <= scale.max) : (v >= scale.max && v <= scale.min);
        if (label && inRange) {
            scale.labelValues.push_back(v);
            prevLabel = c;
            scale.labels.push_back(RulerLabel{c + scale.lower, labelText(v)});
        }
    }
}

// Works in shares of the range. When part of the scale is out of view, the labels left may be
// fewer than lineCount, and finer levels fill the gap. From a step of 0.25 the second level adds
// 0.125, 0.375 and so on, and the third starts at 0.0625 with a step of 0.125, which again hits
// only midpoints.
void CRuler::addCountMarks(double first, double step, bool firstLevel)
{
    // Each level halves the step; a level is kept only when all of it fits.
    for (int32_t depth = 0; depth < 24; ++depth) {
        std::vector<RulerLabel> collected;
        bool fits = true;
        if (step <= 0.0 || !std::isfinite(step))
            return;
        // The small excess over 1 keeps the last mark when repeated adding ends slightly above 1.
        for (double h = first; h < 1.0001; h += step) {
            double p = (1.0 - h) * scale.span + scale.start;
            // Marks outside the visible part are not counted against lineCount.
            if (p < scale.visibleFrom - 0.1 || p > scale.visibleTo + 0.1)
                continue;
            CString text("?");
            if (scale.lineCountParam && scale.lineCountParam->getBridge()) {
                int32_t vi = scale.lineCountParam->getValueCount() == 2 ? 1 : 0;
                scale.lineCountParam->getBridge()->formatNormalized(text, h, vi, 0);
            }
            collected.push_back(RulerLabel{p, text});
            // One label too many rejects the whole level, so marks stay evenly spaced. Nothing of
            // this level has reached the scale yet.
            if ((int32_t)(collected.size() + scale.labels.size()) > scale.lineCount) {
                fits = false;
                break;
            }
        }
        if (!fits)
            return;
        for (const RulerLabel& label : collected) {
            scale.labels.push_back(label);
            scale.linesOf(firstLevel ? RulerLineMajor : RulerLineMinor).push_back(label.coordinate);
        }
        if ((int32_t)scale.labels.size() >= scale.lineCount)
            return;
        if (firstLevel)
            first = step / 2.0;
        else {
            first = first / 2.0;
            step = step / 2.0;
        }
        firstLevel = false;
    }
}

// The first keep labels survive unconditionally. Later ones are dropped if they are empty or
// repeat one of those texts; within a group of equal texts the label whose value is nearest to the
// printed number stays. With "%.0f", 1.4, 1.0 and 0.6 all print "1", and 1.0 is kept. Needs labels
// and labelValues to match by index.
void CRuler::removeDuplicateLabels(int32_t keep)
{
    std::vector<RulerLabel>& labels = scale.labels;
    int32_t count = (int32_t)labels.size();
    std::vector<bool> kept(count, false);
    for (int32_t i = 0; i < count && i < keep; ++i)
        kept[i] = true;
    for (int32_t i = keep; i < count; ++i) {
        if (labels[i].text.isEmpty())
            continue;
        bool endText = false;
        for (int32_t j = 0; j < keep && j < count; ++j)
            endText = endText || labels[j].text == labels[i].text;
        if (endText)
            continue;
        bool ok = false;
        double a = tmb::parseDecimal(labels[i].text, &ok);
        // For a text that is not a number, values of 0 or more are then at least 999 away, so none
        // beats bestDistance and the first label of the group stays.
        if (!ok)
            a = -999.0;
        CString text = labels[i].text;
        int32_t best = i;
        double bestDistance = 999.0;
        for (int32_t j = i; j < count; ++j) {
            if (labels[j].text != text)
                continue;
            double value = j < (int32_t)scale.labelValues.size() ? scale.labelValues[j] : 0.0;
            double distance = std::fabs(value - a);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = j;
            }
        }
        kept[best] = true;
        // The blanked labels are passed over when the outer loop reaches them. The kept one still
        // has its text and, if it comes later, is simply chosen again.
        for (int32_t j = i; j < count; ++j)
            if (labels[j].text == text && j != best)
                labels[j].text = CString();
        // The kept label keeps its text (it may lie after this one).
    }
    std::vector<RulerLabel> result;
    for (int32_t i = 0; i < count; ++i)
        if (kept[i])
            result.push_back(labels[i]);
    // From here on labelValues no longer matches labels by index.
    labels.swap(result);
}

// ---- layout and drawing ------------------------------------------------------------------------

int32_t CRuler::placementSide() const
{
    // The numbers are more than names: paint() computes image indexes from them, so renumbering
    // would select other images.
    switch (viewArea ? viewArea->placement : PlacementNone) {
    case PlacementTop:
        return 0;
    case PlacementBottom:
        return 1;
    case PlacementLeft:
        return 2;
    case PlacementRight:
        return 3;
    default:
        return -1;
    }
}

CError* CRuler::handleViewAreaUpdate(const ViewRect& total, const ViewRect& clip)
{
    // The pass runs in a fixed order: range, orientation, span, visible part, marks, pixel
    // positions, label views. Each step reads what the ones before it stored.
    if (CError* e = CView::handleViewAreaUpdate(total, clip))
        return passError(e, kLocUpdate, getFullName());
    CView* ruled = ruledView.resolve();
    if (!ruled)
        return nullptr;
    // If the range object does not resolve, the limits from the last pass, or the defaults 0 to 1,
    // stay in use.
    if (CMinMax* range = minMax.resolve()) {
        scale.isLog = range->isLog;
        // A missing or unusable power is a linear curve.
        scale.exponent = range->scalePower > 0.0 && std::isfinite(range->scalePower) ? range->scalePower : 1.0;
        scale.min = range->minValue;
        scale.max = range->maxValue;
    }
    int32_t side = placementSide();
    isVertical = side == 2 || side == 3;
    if (isVertical)
        viewArea->setWidthFixed(UIScale * rulerSize);
    else
        viewArea->setHeightFixed(UIScale * rulerSize);
    const ViewRect& T = ruled->notifiedTotalRect;
    const ViewRect& V = ruled->notifiedClipRect;
    // The last pixel is size minus 1. Vertically start is the top; horizontally it is the right
    // edge, so the maximum stands at the top or on the right. A width of 201 gives start 200 and
    // end 0.
    if (!spanFixed) {
        scale.start = isVertical ? 0.0 : T.width - 1.0;
        scale.end = isVertical ? T.height - 1.0 : 0.0;
    }
    double X, Y, W, H;
    // Along the ruler's axis the full rectangle counts, since marks are measured from its origin;
    // across it the visible one is used.
    if (isVertical) {
        X = V.x, Y = T.y, W = V.width, H = T.height;
        scale.visibleFrom = V.y - T.y;
        scale.visibleTo = scale.visibleFrom + V.height;
    } else {
        X = T.x, Y = V.y, W = T.width, H = V.height;
        scale.visibleFrom = V.x - T.x;
        scale.visibleTo = scale.visibleFrom + V.width;
    }
    // Looked up again on each pass until the parameter is found, then the pointer is kept.
    if (!scale.lineCountParam) {
        const CString& name = getAttrString(CString("line-count-ui-param"));
        if (!name.isEmpty())
            scale.lineCountParam = dynamic_cast<CUIParam*>(findObject(name));
    }
    updateMarks(isVertical);

    for (auto* node = hairlines.firstNode(); node; node = hairlines.next(node))
        delete node->value;
    hairlines.clear();
    // The hairlines sit on the edge of the ruled view that faces the ruler: its right edge for a
    // ruler on the right, its bottom edge for one below.
    double ax = X, ay = Y;
    if (side == 3)
        ax = X + W;
    else if (side == 1)
        ay = Y + H;
    for (auto* node = scale.lines.firstNode(); node; node = scale.lines.next(node)) {
        auto* points = new std::vector<PixelPoint>();
        for (double v : *node->value) {
            if (side == 0 || side == 1) {
                PixelPoint p{roundTenth(v + ax), roundTenth(ay)};
                // Both limits are inclusive: with a left edge of 10 and a width of 100, pixels 10
                // to 109 are kept.
                if (roundTenth(V.x) <= p.x && p.x <= roundTenth(V.x + V.width) - 1)
                    points->push_back(p);
            } else if (side == 2 || side == 3) {
                PixelPoint p{roundTenth(ax), roundTenth(v + ay)};
                if (roundTenth(V.y) <= p.y && p.y <= roundTenth(V.y + V.height) - 1)
                    points->push_back(p);
            } else {
                points->push_back(PixelPoint{0, 0});
            }
        }
        hairlines.findOrInsert(node->key)->value = points;
    }

    if (!isShowLabels)
        scale.labels.clear();
    int32_t n = (int32_t)scale.labels.size();
    for (int32_t w = n; w < labelViews.getCount(); ++w)
        labelViews[w]->setOpacity(0.0);
    // Label views are created once and reused by index. Each starts transparent and is shown
    // further down when it has a position.
    while (labelViews.getCount() < n) {
        int32_t w = labelViews.getCount();
        CEventParams params;
        params.at(CString("element")).setInt(w);
        params.at(CString("opacity")).setInt(0);
        params.at(CString("title")).setString(CString("?"));
        params.at(CString("tab-group")).setString(getAttrString(CString("tab-group")));
        if (isVertical)
            params.at(CString("text-alignment-v")).setString(CString("center"));
        CObject* child = nullptr;
        if (CError* e = createChild(&child, labelTag, CString("label"), true, nullptr, &params))
            return passError(e, kLocLabelCreate, getFullName());
        auto* label = dynamic_cast<CView*>(child);
        if (!label)
            return makeError(nullptr, kLocLabelClass, getFullName(),
                             CString("@tmbstr_CRuler_update_FailLabel Unable to create a label."));
        labelViews.append(label);
        // Every view gets a cache entry at the same index; the loop below relies on the two lists
        // having equal length.
        titleCache.append(CString());
    }
    int32_t half = (int32_t)roundAway(scale.labelSize * 0.5);
    for (int32_t i = 0; i < n; ++i) {
        const RulerLabel& label = scale.labels[i];
        double c = label.coordinate;
        // The label moves to the nearest line of any kind, so its text is centred on a hairline.
        // Without lines it keeps its own coordinate.
        double bestDistance = -1.0;
        for (auto* node = scale.lines.firstNode(); node; node = scale.lines.next(node))
            for (double v : *node->value)
                if (bestDistance < 0.0 || std::fabs(v - label.coordinate) < bestDistance) {
                    bestDistance = std::fabs(v - label.coordinate);
                    c = v;
                }
        int32_t x = 0, y = 0;
        bool hidden = false;
        int32_t hairlineRoom = isShowHairlines ? 1 : 0;
        if (side == 0 || side == 1) {
            x = roundTenth(c + X);
            // Tested before half the size is subtracted, so the label's centre decides; a text may
            // stick out beyond the visible edge. With hairlines shown, the limit is one pixel
            // tighter, matching the last pixel that a hairline may use.
            hidden = x < roundTenth(V.x) || x > roundTenth(V.x + V.width) - hairlineRoom;
            x -= half;
            y = side == 1 ? roundTenth(Y) + (int32_t)roundAway(UIScale * labelShift + H)
                          : roundTenth(Y) - (int32_t)roundAway((labelFontHeight + labelShift) * UIScale);
        } else if (side == 2 || side == 3) {
            y = roundTenth(c + Y);
            hidden = y < roundTenth(V.y) || y > roundTenth(V.y + V.height) - hairlineRoom;
            x = side == 3 ? roundTenth(X) + (int32_t)roundAway(UIScale * labelShift + W)
                          : roundTenth(X) - (int32_t)roundAway((rulerSize + labelShift) * UIScale);
            y = y - half + 1;
        } else {
            x = roundTenth(X);
            y = roundTenth(Y);
        }
        CView* view = labelViews[i];
        // A hidden label keeps its old title and cache entry, so the text is compared again when
        // it comes back into view.
        if (hidden) {
            view->setOpacity(0.0);
            continue;
        }
        if (label.text != titleCache.get(i)) {
            titleCache.get(i) = label.text;
            if (CError* e = view->setAttr(CString("title"), label.text, true))
                return passError(e, kLocLabelTitle, getFullName());
        }
        if (isVertical) {
            view->viewArea->setWidthFixed(rulerSize * UIScale);
            view->viewArea->setHeightFixed(scale.labelSize);
        } else {
            view->viewArea->setWidthFixed(scale.labelSize);
            view->viewArea->setHeightFixed(rulerSize * UIScale);
        }
        // The positions so far share the rectangles' coordinates; child borders count from the
        // ruler's own corner.
        view->viewArea->setOuterBorderLeft(x - total.x);
        view->viewArea->setOuterBorderTop(y - total.y);
        view->setOpacity(1.0);
    }
    // Sent after the new hairlines and labels are in place, so listeners see the finished state.
    return passError(sendEvent(CString("hairlines-update"), false), kLocHairlines, getFullName());
}

bool CRuler::isDrawable()
{
    if (!isShowHairlines)
        return false;
    // The arrays are checked and not just the map, because a kind can be present with no points:
    // addStepMarks() creates the major array even if it stays empty.
    for (auto* node = hairlines.firstNode(); node; node = hairlines.next(node))
        if (!node->value->empty())
            return true;
    return false;
}

void CRuler::paint()
{
    // A ruler without a known side is painted with the images for the top.
    int32_t side = std::max(0, placementSide());
    for (auto* node = hairlines.firstNode(); node; node = hairlines.next(node)) {
        // Each line kind owns eight images, two for each side. A major line (1) on the left (2),
        // not inward, gives 8 + 4 + 1 = 13.
        int32_t index = node->key * 8 + side * 2 + (isHairlineInward ? 0 : 1);
        CImage* image = findRangeImage(index, true);
        // A missing image leaves out this kind of line; the other kinds are still drawn.
        if (!image || image->getLayerCount() == 0)
            continue;
        const CImageLayer& first = *image->getLayer(0);
        // The image is centred on the point, using the size of its first layer.
        for (const PixelPoint& p : *node->value)
            drawImageRange(index, true, PixelPoint{p.x - first.width / 2, p.y - first.height / 2}, 1, 1.0, false,
                           false, false);
    }
}

} // namespace tmb
