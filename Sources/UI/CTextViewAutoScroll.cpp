/*
 * Slides a text wider than its view along with the pointer. Pointer moves merely set target;
 * tick() eases position towards it, turns position into textOffsetX and decides which arrows show
 * and how the text is clipped. onMouseEnter creates the timer that drives tick(), onMouseExit
 * requests a stop, and onAutoScrollTimer releases the timer once the text is back at its start.
 * Size changes reach the same state through updateOverflow(), which resets it when the text fits.
 */
#include "UI/CTextViewAutoScroll.h"

#include "UI/CTextWrapper.h"

#include <algorithm>
#include <cmath>

namespace tmb {

namespace {

constexpr const char* kPath = "/libtmb/Sources/UI/CTextViewAutoScroll";

} // namespace

CError* CTextViewAutoScroll::pass(CError* err, int32_t line) const
{
    return makeError(err, kPath, line, fullName, emptyString);
}

// Stores the new flag before it touches the arrow, so tick() sees no difference next time and does
// not repeat the state change, even when the call fails or there is no arrow.
CError* CTextViewAutoScroll::showArrow(CView* arrow, bool& shown, bool show, bool immediately, int32_t line)
{
    shown = show;
    if (!arrow)
        return nullptr;
    CViewGuard guard(this);
    CError* err = show ? arrow->setState("show", immediately) : arrow->unsetState("show", immediately);
    return err ? traceAfter(err, guard, kPath, line) : nullptr;
}

CError* CTextViewAutoScroll::tick()
{
    // Each step covers a tenth of the remaining way: from 0 towards a target of 1, position goes
    // 0.1, 0.19, 0.271.
    position = 0.9 * position + 0.1 * target;
    // The text rests at its start up to position 0.1875 and at its end from 0.8125, so the pointer
    // need not reach the very edge. At 0.5, s is 0.5, and an overflow of 100 gives an offset of
    // -50.
    double s = std::clamp(1.6 * position - 0.3, 0.0, 1.0);
    double offset = -s * overflow;
    bool moved = std::fabs(offset - textOffsetX) > 0.1;
    textOffsetX = offset;
    if (moved)
        invalidate();
    // Each arrow shows while text lies hidden on its side.
    bool changed = false;
    bool wantLeft = position > 0.3 && overflow > 1.0;
    if (wantLeft != isLeftArrowShown) {
        changed = true;
        if (CError* err = showArrow(leftArrow, isLeftArrowShown, wantLeft, false, wantLeft ? 150 : 160))
            return err;
    }
    bool wantRight = position < 0.7 && overflow > 1.0;
    if (wantRight != isRightArrowShown) {
        changed = true;
        if (CError* err = showArrow(rightArrow, isRightArrowShown, wantRight, false, wantRight ? 171 : 181))
            return err;
    }
    if (changed)
        updateTextClip();
    return nullptr;
}

void CTextViewAutoScroll::updateTextClip()
{
    if (!viewArea)
        return;
    // The slot equals contentClipRegion until this view has a region of its own; later calls reuse
    // that one.
    if (textClipSlot == contentClipRegion)
        textClipSlot = addClipRegion();
    // With a width of 100 and both arrows shown, the text keeps x 11 and width 77.
    ViewRect r{0.0, 0.0, viewArea->totalRect.width, viewArea->totalRect.height};
    if (isLeftArrowShown) {
        r.x = 11.0;
        r.width -= 11.0;
    }
    if (isRightArrowShown)
        r.width -= 12.0;
    setClipRegionRect(textClipSlot, r);
    invalidate();
}

CError* CTextViewAutoScroll::updateOverflow()
{
    if (!wrapper || !viewArea)
        return nullptr;
    double w = 0.0, h = 0.0;
    wrapper->getTextSize(w, h);
    double viewWidth = viewArea->totalRect.width;
    if (w < 1.0 || viewWidth < 1.0)
        return nullptr;
    // The step runs here as well as on the timer, so a new overflow takes effect while no timer
    // exists.
    if (w > viewWidth) {
        overflow = w - viewWidth;
        if (CError* err = tick())
            return pass(err, 213);
        return nullptr;
    }
    overflow = position = target = 0.0;
    if (std::fabs(textOffsetX) > 0.4) {
        textOffsetX = 0.0;
        invalidate();
    }
    if (isLeftArrowShown)
        if (CError* err = showArrow(leftArrow, isLeftArrowShown, false, true, 232))
            return err;
    if (isRightArrowShown)
        if (CError* err = showArrow(rightArrow, isRightArrowShown, false, true, 239))
            return err;
    return nullptr;
}

CError* CTextViewAutoScroll::onMouseEnter()
{
    CViewGuard guard(this);
    if (CError* err = CTextView::onMouseEnter())
        return traceAfter(err, guard, kPath, 48);
    // A timer still running from the last visit, while the text slides back, is kept instead of
    // making a second one.
    if (!guard.alive() || timer)
        return nullptr;
    CAttrValueMap a;
    a.at("fps").setInt(50);
    CObject* made = nullptr;
    if (CError* err = createChild<CObject>(&made, getAttrString("timer-tag"), "auto-scroll-timer", true, nullptr, &a))
        return traceAfter(err, guard, kPath, 55);
    if (!guard.alive() || !made)
        return nullptr;
    timer = made;
    listenObject(timer->getFullName(), "tick", "auto-scroll-timer");
    if (CError* err = tick())
        return pass(err, 61);
    return nullptr;
}

CError* CTextViewAutoScroll::onMouseMove(CEventParams& params)
{
    CViewGuard guard(this);
    if (CError* err = CTextView::onMouseMove(params))
        return traceAfter(err, guard, kPath, 83);
    if (!guard.alive() || !viewArea)
        return nullptr;
    double width = viewArea->totalRect.width;
    double x = params.at("x").getDouble(0.0);
    // A position that is no number would stay in the smoothing for good.
    if (width > 1.0 && std::isfinite(x))
        target = x / width;
    return nullptr;
}

CError* CTextViewAutoScroll::onMouseExit()
{
    CViewGuard guard(this);
    if (CError* err = CTextView::onMouseExit())
        return traceAfter(err, guard, kPath, 71);
    if (!guard.alive())
        return nullptr;
    // The timer goes on after the pointer has left, to carry the text back; onAutoScrollTimer ends
    // it.
    isStopRequested = true;
    target = 0.0;
    return nullptr;
}

CError* CTextViewAutoScroll::onAutoScrollTimer()
{
    if (CError* err = tick())
        return pass(err, 26);
    // Position approaches 0 without reaching it, so a small threshold ends the slide.
    if (isStopRequested && position < 0.001) {
        isStopRequested = false;
        if (timer) {
            unlistenObject(timer->getFullName(), "tick");
            timer->sendReleaseChildBridged();
            timer = nullptr;
        }
    }
    return nullptr;
}

CError* CTextViewAutoScroll::handleViewAreaUpdate(const ViewRect& total, const ViewRect& clip)
{
    CViewGuard guard(this);
    if (CError* err = CTextView::handleViewAreaUpdate(total, clip))
        return traceAfter(err, guard, kPath, 102);
    if (!guard.alive())
        return nullptr;
    if (CError* err = updateOverflow())
        return pass(err, 103);
    updateTextClip();
    return nullptr;
}

CError* CTextViewAutoScroll::updateContentSize()
{
    CViewGuard guard(this);
    if (CError* err = CTextView::updateContentSize())
        return traceAfter(err, guard, kPath, 112);
    if (!guard.alive())
        return nullptr;
    if (CError* err = updateOverflow())
        return pass(err, 113);
    return nullptr;
}

CError* CTextViewAutoScroll::initChilds()
{
    if (CError* err = CTextView::initChilds())
        return pass(err, 11);
    if (CError* err = findObjectChecked<CView>(&leftArrow, ".auto-scroll-arrow-left"))
        return pass(err, 13);
    if (CError* err = findObjectChecked<CView>(&rightArrow, ".auto-scroll-arrow-right"))
        return pass(err, 16);
    return nullptr;
}

} // namespace tmb
