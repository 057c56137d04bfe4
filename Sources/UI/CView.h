#pragma once

// The base of every visible element of the editor: frames, pictures, text
// views, knobs, buttons, meters and the window roots. A view is an object of
// the tree that owns a layout node, receives its rectangles, keeps its clip
// regions, moves in its window's sector map and acts on its window (popups,
// closing, cursor).

#include "Core/CTarget.h"
#include "UI/CClipRegion.h"
#include "UI/CNativeWindowOwner.h"
#include "UI/CViewBaseCtlEvents.h"

namespace tmb {

class CBrush;
class CBrushSet;
class CImage;
class CImageLayer;
class CImageSet;
class CColor;
class CLinearBitmap;
struct CPolylinePoint;
class CViewColorTable;
class CWindowSharedData;

// CViewBase declares nothing of its own.
class CViewBase : public CViewBaseCtlEvents {};

class CView : public CViewBase {
public:
    // ---- members, in order ---------------------------------------------------
    bool debugArea = false;
    int32_t contentClipRegion = 1;
    CTarget<CWindowSharedData*> windowSharedData;
    CBrushSet* brushSet = nullptr;
    CLinearBitmap* drawTarget = nullptr;
    CSmallArray<CClipRegion*, 4> clipRegions; // owned
    CViewColorTable* colorTable = nullptr;    // owned unless isColorTableShared
    int32_t tileColumn = 0;
    int32_t tileRow = 0;
    int32_t tileOriginX = 0;
    int32_t tileOriginY = 0;
    int32_t tileWidth = 128;
    int32_t tileHeight = 128;
    PixelRect tileClip;
    CBrush* brush = nullptr;
    double brushWidth = 1.0;
    double gradientTime = 0.0;
    CImageSet* imageSet = nullptr;
    CString paintImageSetRange;
    CString imageSetRangeName;
    bool isAutoRatio = false;
    bool isColorTableShared = false;
    bool isDisabledInTreeCached = false;
    bool isGradientAnimated = false;
    bool openedWindowIsPopup = false;
    bool isDrawableCached = false;
    bool isRequestingViewAreaUpdates = false;
    bool isWindowDraggable = false;
    ViewRect notifiedClipRect;
    ViewRect notifiedTotalRect;
    CView* parentCView = nullptr;
    CString openedWindowName;
    CTarget<CView*> redirectGetViewAt;
    CView* rootCView = nullptr;
    CTarget<CView*> scrollerBarH;
    CTarget<CView*> scrollerBarV;
    CLinearBitmap* opacityLayer = nullptr;
    CLinearBitmap* morphLayerFrom = nullptr;
    CLinearBitmap* morphLayerTo = nullptr;
    // A root view: the user was told that a setting changed in this window
    // could not be saved (see storeSharedSetting); told once per window.
    bool isHeldSettingTold = false;

    CView() = default;
    ~CView() override;

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    // ---- life cycle ------------------------------------------------------------
    CError* init() override;
    CError* initLate() override;
    CError* initChilds() override;
    void detach() override;
    CError* handleViewAreaUpdate(const ViewRect& total, const ViewRect& clip) override;
    CError* updateLayoutAndHover() override;

    // ---- resources ----------------------------------------------------------------
    virtual CError* attrBrushSet(CAttrValue& value);
    virtual CError* attrColor(CAttrValue& value);
    virtual CError* attrImageSet(CAttrValue& value);
    virtual CError* attrImageSetRange(CAttrValue& value);
    virtual CError* attrIsGradientAnimated(CAttrValue& value);
    virtual CError* attrPalette(CAttrValue& value);
    virtual CError* onDynamicPaletteUpdated();
    virtual CError* onGradientTimer();
    // A root view takes the palette object "pal." + its "palette" attribute.
    CError* updatePalette();

    // ---- view commands -----------------------------------------------------------
    virtual CError* onCloseWindow();
    virtual CError* onPreCloseWindow(CEventParams& params);
    // Runs the view commands bound to "popup-closed".
    virtual CError* onPopupClosed() { return runCommand("popup-closed", nullptr); }
    virtual CError* onPopupCreated(CEventParams& params);
    virtual CError* onPopupToggle(CEventParams& params);
    virtual CError* onPopupResult(CEventParams& params);
    virtual CError* onRequestViewAreaUpdates();

    // ---- drawing hooks -------------------------------------------------------------
    // Draws the view's own content; nothing in CView.
    virtual void paint() {}
    // Whether the view has something to draw in this render pass.
    virtual bool isDrawable() { return true; }
    bool isDrawableCachedFor(int32_t pass);
    // Draws the view into one tile (column, row) of its window: translucent
    // views through the opacity layer, a running cross-fade as two blended
    // looks. Never draws the children.
    void render(CLinearBitmap& tile, int32_t column, int32_t row, const PixelRect& redraw);

    // ---- drawing operations (from paint) ------------------------------------------------
    void fillClipRegion(int32_t slot, const CColor* color, int32_t level);
    void drawImageRange(int32_t index, bool inRange, PixelPoint position, int32_t slot, double opacity, bool tileX,
                        bool tileY, bool ignoreOpacity);
    void drawColoredImage(const CImageLayer& layer, PixelPoint position, int32_t slot, const CColor* color,
                          double opacity, bool isText, bool ignoreOpacity);
    void highlightClipRegion(int32_t slot);
    void getAlignedImageCoords(int32_t index, bool inRange, int32_t alignH, int32_t alignV, int32_t slot,
                               PixelPoint& out);
    void getImageColor(int32_t index, bool inRange, const CColor*& color, int32_t& level);
    void getImageSize(int32_t index, bool inRange, double& width, double& height);
    void drawPolyline(const CPolylinePoint* points, int32_t count, double opacity, const CColor* color,
                      int32_t level, bool trimToTile);
    // The image at an index of the view's image set (of its range with inRange).
    CImage* findRangeImage(int32_t index, bool inRange);

    // ---- clip regions ----------------------------------------------------------------
    CClipRegion* appendClipRegion();
    int32_t addClipRegion();
    void setClipRegionRect(int32_t slot, const ViewRect& rect);
    void clearClipRegionRect(int32_t slot);
    // The cell of a slot in the tile being drawn, cut by the redraw rectangle.
    bool clippedCell(int32_t slot, PixelRect& out) const;

    // ---- window, popups and cursor ---------------------------------------------------
    // The object named by the root view's attribute "window", or none.
    CObject* findWindow() const;
    double getCursorPosX() const;
    double getCursorPosY() const;
    // The shared window state's cursor position (screen coordinates).
    ViewPoint getCursorPos() const { return ViewPoint{getCursorPosX(), getCursorPosY()}; }
    bool getCursorPosInView(double& x, double& y, bool useClipRect);
    void setCursorPos(double x, double y, bool skipNextMove);
    void setCursorPosInView(double x, double y, bool skipNextMove);
    void showCursor(bool shown);
    CError* requestScrollerUpdate();
    CError* forwardMouseWheel(CEventParams& params);
    // Opens the error window that the view names in "win-error-message-tag"
    // (else the nearest view above it that names one) with the error's
    // text, through the view's own "popup-toggle"; the error is taken.
    // False without an error.
    bool showErrorMessage(CError* error, const CString& title, bool showCopyButton);
    // Answers a close request: "confirm-close-window" or "deny-close-window".
    CError* confirmCloseWindow(CEventParams& params, bool confirm);

    // The shared window state of the view's tree, or none.
    CWindowSharedData* getWindowSharedData() { return sharedData(); }
    // The native window of the view's window object, or none (no window
    // object, or one without a native window yet).
    NativeWindowHandle getWindowHandle() const;

    // The context of an error returned by a call that may have released this
    // view: its full name while it lives, else none.
    const CString& contextAfter(const CViewGuard& guard) const { return guard.alive() ? fullName : emptyString; }
    // Such an error with this view's location line.
    CError* traceAfter(CError* err, const CViewGuard& guard, const char* path, int32_t line) const
    {
        return makeError(err, path, line, contextAfter(guard), emptyString);
    }

protected:
    CWindowSharedData* sharedData();
};


// Moves the system cursor and shows or hides it: the platform layer's
// functions (setPlatformCursorPos, showPlatformCursor) unless others are put
// in their place; null puts the platform's back.
using CursorMoveFn = void (*)(int32_t x, int32_t y);
using CursorShowFn = void (*)(bool shown);
void setCursorFunctions(CursorMoveFn move, CursorShowFn show);

} // namespace tmb
