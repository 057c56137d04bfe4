#pragma once

// A one-line text view whose text may be wider than the view: while the
// pointer is over it the text slides with the pointer (its start shows with
// the pointer near the left edge, its end near the right edge), and two arrow
// children (".auto-scroll-arrow-left", ".auto-scroll-arrow-right") get their
// view state "show" while more text lies hidden on their side; the text is
// clipped so that it never runs under a shown arrow. A timer child made from
// the template named by "timer-tag" ("auto-scroll-timer", 50 ticks a second)
// drives the movement; it exists only while the pointer is over the view or
// the text slides back to its start.
//
// User-interface thread only. The arrows and the timer are children of the
// view, released with it.

#include "UI/CTextView.h"

namespace tmb {

class CTextViewAutoScroll : public CTextView {
public:
    CView* leftArrow = nullptr;
    CView* rightArrow = nullptr;
    bool isLeftArrowShown = false;
    bool isRightArrowShown = false;
    bool isStopRequested = false;
    double overflow = 0.0; // text width beyond the view's width
    double position = 0.0; // smoothed pointer position, 0 left to 1 right
    double target = 0.0;   // pointer x over the view's width
    CObject* timer = nullptr;

    CError* initChilds() override;
    CError* onMouseEnter() override;
    CError* onMouseExit() override;
    CError* onMouseMove(CEventParams& params) override;
    CError* handleViewAreaUpdate(const ViewRect& total, const ViewRect& clip) override;
    CError* updateContentSize() override;
    virtual CError* onAutoScrollTimer();

    // One step of the slide: position, text offset, arrows and text clip.
    CError* tick();
    // Measures the text against the view (and runs a step when it is wider).
    CError* updateOverflow();
    // Clips the text away from the shown arrows.
    void updateTextClip();

private:
    CError* pass(CError* err, int32_t line) const;
    CError* showArrow(CView* arrow, bool& shown, bool show, bool immediately, int32_t line);
};

} // namespace tmb
