#pragma once

// The placement layer of every view: its layout node (CViewArea), its parent
// and root views, the placement attributes of the editor document, opacity,
// disabling, invalidation and the z-index by which the window stacks views.

#include "Core/CObject.h"
#include "Core/CSmallArray.h"
#include "UI/CViewArea.h"

namespace tmb {

class CSectorMap;

// Marks the life of a view for code that runs commands or events on it: a
// view destroyed meanwhile clears every guard that watches it.
struct CViewLifeGuard {
    bool alive = true;
    CViewLifeGuard* next = nullptr;
};

class CViewBasePlacement;

// Watches a view for the length of a scope: alive() turns false when the view
// is destroyed meanwhile (by a command or an event it ran).
class CViewGuard {
public:
    explicit CViewGuard(CViewBasePlacement* view);
    ~CViewGuard();
    CViewGuard(const CViewGuard&) = delete;
    CViewGuard& operator=(const CViewGuard&) = delete;
    bool alive() const { return guard.alive; }

private:
    CViewLifeGuard guard;
    CViewBasePlacement* view;
};

class CViewBasePlacement : public CObject, public CViewAreaUpdateHandler {
public:
    // ---- members, in order ---------------------------------------------------
    int32_t drawablePass = 0;
    CSectorMap* sectorMap = nullptr; // root views only, owned
    CSmallArray<ViewRect*, 4> dirtyRects;
    double drawOpacity = 1.0;
    double effectiveDrawOpacity = 1.0;
    CString hint;
    bool isDecorative = false;
    bool isDisabled = false;
    bool isDynamic = false;
    bool isDirty = false;
    bool isScrollable = false;
    double opacity = 1.0;
    double effectiveOpacity = 1.0;
    CViewBasePlacement* parentView = nullptr;
    CViewBasePlacement* rootView = nullptr;
    CViewArea* viewArea = nullptr; // owned
    int32_t zIndex = 0;
    CViewLifeGuard* lifeGuards = nullptr;

    CViewBasePlacement() = default;
    ~CViewBasePlacement() override;

    CError* init() override;

    // ---- placement attribute handlers ------------------------------------------
    virtual CError* attrAlignmentH(CAttrValue& value);
    virtual CError* attrAlignmentV(CAttrValue& value);
    virtual CError* attrCompactWidth(CAttrValue& value);
    virtual CError* attrCompactHeight(CAttrValue& value);
    virtual CError* attrDrawOpacity(CAttrValue& value);
    virtual CError* attrHint(CAttrValue& value);
    virtual CError* attrInlineAlignmentH(CAttrValue& value);
    virtual CError* attrInlineAlignmentV(CAttrValue& value);
    virtual CError* attrInnerBorder(CAttrValue& value);
    virtual CError* attrIsDisabled(CAttrValue& value);
    virtual CError* attrIsHidden(CAttrValue& value);
    virtual CError* attrIsInlineVertical(CAttrValue& value);
    virtual CError* attrIsNewInlineRow(CAttrValue& value);
    virtual CError* attrIsVisible(CAttrValue& value);
    virtual CError* attrMaxWidth(CAttrValue& value);
    virtual CError* attrMaxHeight(CAttrValue& value);
    virtual CError* attrMinRatioX(CAttrValue& value);
    virtual CError* attrMinRatioY(CAttrValue& value);
    virtual CError* attrMinWidth(CAttrValue& value);
    virtual CError* attrMinHeight(CAttrValue& value);
    virtual CError* attrOffsetX(CAttrValue& value);
    virtual CError* attrOffsetY(CAttrValue& value);
    virtual CError* attrOpacity(CAttrValue& value);
    virtual CError* attrOuterBorder(CAttrValue& value);
    virtual CError* attrPlacement(CAttrValue& value);
    virtual CError* attrRatioX(CAttrValue& value);
    virtual CError* attrRatioY(CAttrValue& value);
    virtual CError* attrScrollerWidth(CAttrValue& value);
    virtual CError* attrScrollerHeight(CAttrValue& value);
    virtual CError* attrSpread(CAttrValue& value);
    virtual CError* attrWidth(CAttrValue& value);
    virtual CError* attrHeight(CAttrValue& value);
    // Layout update and re-hit-test after a change outside the render pass.
    virtual CError* updateLayoutAndHover() = 0;

    static void registerAttrs(CClassInfo& info);

    // ---- flags, opacity, invalidation ------------------------------------------
    bool isDisabledInTree() const;
    void invalidate();
    void invalidateRect(const ViewRect& rect);
    void invalidateDescendants();
    CError* setDisabled(bool disabled);
    void setOpacity(double value);
    void updateEffectiveOpacity();
    void updateEffectiveDrawOpacity();

    // Reads the side-letter border syntax into left, top, right, bottom.
    static void parseBorder(const CObject* view, const CString& text, double& left, double& top, double& right,
                            double& bottom, bool whole, bool scaled);

    // Decimal text: optional minus, digits, optionally one separator and digits.
    static bool parseDecimal(const CString& text, double& out);
    // Percentage or decimal text; the percentage divided by 100.
    static bool parsePercentOrDecimal(const CString& text, double& out, bool& isPercent);


private:
    CError* setWidthOrHeight(CAttrValue& value, bool w);
    CError* setLength(CAttrValue& value, void (CViewArea::*setter)(double));
    CError* setOpacityField(CAttrValue& value, bool draw);
    void computeZIndex();
};

} // namespace tmb
