/*
 * Derives drawing attributes from four on/off switches and then repaints the registered windows.
 * The switch setters ignore the value they are given and go through switchUpdate to updateDerived,
 * which reads all four switches back from the object, so the order in which they change does not
 * matter. The first write that fails ends the update: the attributes after it keep their old
 * values and no window is redrawn.
 */
#include "UI/CStyle.h"

#include "Core/CClassInfo.h"
#include "Core/CObjectFactory.h"
#include "UI/CView.h"
#include "UI/CWindowSharedData.h"

namespace tmb {

namespace {

constexpr const char* kPath = "/libtmb/Sources/UI/CStyle";
constexpr CErrorLocation kLocFlatPanels{"/libtmb/Sources/UI/CStyle", 25};
constexpr CErrorLocation kLocShadows{"/libtmb/Sources/UI/CStyle", 26};
constexpr CErrorLocation kLocSpotlight{"/libtmb/Sources/UI/CStyle", 27};
constexpr CErrorLocation kLocTextures{"/libtmb/Sources/UI/CStyle", 28};

} // namespace

CObject* CStyle::create(CClassInfo* info)
{
    return createObjectOf<CStyle>(info);
}

CStyle::~CStyle() = default;

void CStyle::registerAttrs(CClassInfo& info)
{
    CObject::registerAttrs(info);
    TMB_ATTR(info, CStyle, "ui-flat-panels", attrUiFlatPanels, kLocFlatPanels);
    TMB_ATTR(info, CStyle, "ui-shadows", attrUiShadows, kLocShadows);
    TMB_ATTR(info, CStyle, "ui-spotlight", attrUiSpotlight, kLocSpotlight);
    TMB_ATTR(info, CStyle, "ui-textures", attrUiTextures, kLocTextures);
}

CError* CStyle::init()
{
    if (CError* err = CObject::init())
        return makeError(err, kPath, 11, fullName, emptyString);
    windowSharedData.setup(this, "ui.window-shared-data", emptyString, nullptr, emptyString);
    windowSharedData.isRequired = true;
    return nullptr;
}

// line is the place reported for the calling setter, so an error shows which switch started the
// update. The name is copied before the update runs.
static CError* switchUpdate(CStyle* style, int32_t line)
{
    CString name = style->getFullName();
    if (CError* err = style->updateDerived())
        return makeError(err, kPath, line, name, emptyString);
    return nullptr;
}

CError* CStyle::attrUiFlatPanels(CAttrValue&) { return switchUpdate(this, 22); }
CError* CStyle::attrUiShadows(CAttrValue&) { return switchUpdate(this, 30); }
CError* CStyle::attrUiSpotlight(CAttrValue&) { return switchUpdate(this, 38); }
CError* CStyle::attrUiTextures(CAttrValue&) { return switchUpdate(this, 46); }

CError* CStyle::updateDerived()
{
    bool f = getAttrBool("ui-flat-panels");
    bool s = getAttrBool("ui-shadows");
    bool l = getAttrBool("ui-spotlight");
    bool t = getAttrBool("ui-textures");
    CString name = fullName;
    auto fail = [&](CError* err, int32_t line) { return makeError(err, kPath, line, name, emptyString); };
    if (CError* e = setAttr("button-image-set", f ? "shared::is.buttonreal" : "shared::is.button", true))
        return fail(e, 61);
    // The two "hidden" attributes are the switches inverted: spotlight on writes 0 here.
    if (CError* e = setAttrInt("is-global-light-hidden", l ? 0 : 1, true))
        return fail(e, 64);
    if (CError* e = setAttrInt("is-shadow-hidden", s ? 0 : 1, true))
        return fail(e, 65);
    if (CError* e = setAttr("title-frame-spread", f ? "1" : "0", true))
        return fail(e, 66);
    // Flat panels remove the gradient altogether; otherwise it is 1.0 with the spotlight off and
    // 0.66 with it on.
    if (CError* e = setAttrDouble("overlay-gradient-opacity", (f ? 0.0 : 1.0) * (l ? 0.66 : 1.0), true))
        return fail(e, 69);
    if (CError* e = setAttrDouble("scroller-shadow-opacity", s ? 0.33 : 0.0, true))
        return fail(e, 72);
    // With textures on the overlay is 1.0, or 0.5 on flat panels. With them off it is 0.33, or 0
    // on flat panels, and only panel-color still depends on the flat switch.
    if (t) {
        if (CError* e = setAttrDouble("overlay-texture-opacity", f ? 0.5 : 1.0, true))
            return fail(e, 77);
        if (CError* e = setAttr("panel-color", "Panel", true))
            return fail(e, 80);
        if (CError* e = setAttr("panel-gradient-color", "PanelGradient", true))
            return fail(e, 81);
    } else {
        if (CError* e = setAttrDouble("overlay-texture-opacity", f ? 0.0 : 0.33, true))
            return fail(e, 86);
        if (CError* e = setAttr("panel-color", f ? "Panel" : "RealisticPanel", true))
            return fail(e, 89);
        if (CError* e = setAttr("panel-gradient-color", "RealisticPanelGradient", true))
            return fail(e, 92);
    }
    // Without the window state (no window open yet) there is nothing to redraw.
    CWindowSharedData* shared = windowSharedData.owner ? windowSharedData.resolve() : nullptr;
    if (!shared)
        return nullptr;
    // The list holds names of objects whose parent is the view to redraw. A name that finds no
    // object, or whose parent is no CView, is skipped.
    for (int32_t i = 0; i < shared->registeredWindows.getCount(); ++i) {
        CObject* renderer = findObject(shared->registeredWindows.get(i));
        if (auto* view = renderer ? dynamic_cast<CView*>(renderer->getParent()) : nullptr)
            view->invalidate();
    }
    return nullptr;
}

} // namespace tmb
