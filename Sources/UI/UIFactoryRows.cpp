/*
 * Supplies the table that ties each "ui:" type name to the function that creates its object and
 * the function that registers its attributes. The rows hold only names and function pointers, so
 * asking for the table creates no object and registers no attribute; that happens when a caller
 * uses a row's pointers. The includes serve the rows: CSelector.h and CControlSurfaceEvents.h
 * match no row's class by name, while CSelectorGroup, CControlSurface, CGradient and
 * CGlobalTexture have no include of their own name. An include that looks unneeded may therefore
 * be the one that brings in a class used below.
 */
#include "UI/UIFactoryRows.h"

#include "Core/CObject.h"
#include "UI/CDynListPresets.h"
#include "UI/CDynListValueList.h"
#include "UI/CDynListWhatsNew.h"
#include "UI/CGlobalSettings.h"
#include "UI/CLevelMeterBase.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CMinMax.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CPluginControl.h"
#include "UI/CPresetManager.h"
#include "UI/CStateSwitch.h"
#include "UI/CStdEventBridge.h"
#include "UI/CStyle.h"
#include "UI/CTextView.h"
#include "UI/CUIParam.h"
#include "UI/CUIParamConverter.h"
#include "UI/CURLOpener.h"
#include "UI/CValueList.h"
#include "UI/CValueListAudio.h"
#include "UI/CView.h"
#include "UI/CViewColorSlot.h"
#include "UI/CViewCommand.h"
#include "UI/CVizExchange.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CButtonAB.h"
#include "UI/Controls/CColorSwatch.h"
#include "UI/Controls/CControlArray.h"
#include "UI/Controls/CControlSurfaceEvents.h"
#include "UI/Controls/CControlSurfaceLayer.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CGroupLabel.h"
#include "UI/Controls/CHistory.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Controls/CLevelMeter.h"
#include "UI/Controls/CLastCheckDate.h"
#include "UI/Controls/CParamGroupController.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/CReadOut.h"
#include "UI/Controls/CScrollerBar.h"
#include "UI/Controls/CSelector.h"
#include "UI/Controls/CSelectorGroupMinimal.h"
#include "UI/Controls/CSpectrumContainer.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/Controls/CRuler.h"
#include "UI/Controls/CWinDrag.h"

namespace tmb {

// The two functions of a row are chosen separately. Where a row pairs a class with the registrar
// of CObject or CView, as "ui:frame" does with CFrame and CView, only the attributes registered
// there are set up through it; a class that gains attributes of its own needs its own registrar in
// the row. One class may serve several types: CFrame creates "ui:frame" and "ui:shadow", and plain
// CObject creates "ui:param-data", "ui:state-data" and "ui:textview-p". Type and class names can
// also differ: "ui:value-list" creates CValueListAudio, while "ui:value-list-manual" creates
// CValueList.
std::span<const ObjectFactoryEntry> uiFactoryRows()
{
    // A new type's row goes here, at its place in the order of the type names;
    // a commented row is a type that is not part of the module yet, and its
    // class's row replaces the comment.
    static const ObjectFactoryEntry rows[] = {
        {"ui:button-ab", &CButtonAB::create, &CButtonAB::registerAttrs},
        {"ui:button-base", &CButton::create, &CButton::registerAttrs},
        {"ui:color-swatch", &CColorSwatch::create, &CObject::registerAttrs},
        {"ui:control-array", &CControlArray::create, &CControlArray::registerAttrs},
        {"ui:control-surface", &CControlSurface::create, &CControlSurface::registerAttrs},
        {"ui:control-surface-layer", &CControlSurfaceLayer::create, &CControlSurfaceLayer::registerAttrs},
        {"ui:dynlist-presets", &CDynListPresets::create, &CDynListPresets::registerAttrs},
        {"ui:dynlist-value-list", &CDynListValueList::create, &CDynListValueList::registerAttrs},
        {"ui:dynlist-whats-new", &CDynListWhatsNew::create, &CObject::registerAttrs},
        {"ui:frame", &CFrame::create, &CView::registerAttrs},
        {"ui:global-settings", &CGlobalSettings::create, &CGlobalSettings::registerAttrs},
        {"ui:group-label", &CGroupLabel::create, &CGroupLabel::registerAttrs},
        {"ui:history", &CHistory::create, &CHistory::registerAttrs},
        {"ui:knob", &CKnob::create, &CKnob::registerAttrs},
        {"ui:knob-labels", &CKnobLabels::create, &CKnobLabels::registerAttrs},
        {"ui:knob-multichange-item", &CView::create, &CView::registerAttrs},
        {"ui:last-check-date", &CLastCheckDate::create, &CLastCheckDate::registerAttrs},
        {"ui:level-meter", &CLevelMeter::create, &CLevelMeter::registerAttrs},
        {"ui:level-meter-base", &CLevelMeterBase::create, &CLevelMeterBase::registerAttrs},
        {"ui:level-meter-listener", &CLevelMeterListener::create, &CLevelMeterListener::registerAttrs},
        {"ui:min-max", &CMinMax::create, &CMinMax::registerAttrs},
        {"ui:overlay-global-light", &CGlobalTexture::create, &CView::registerAttrs},
        {"ui:overlay-gradient", &CGradient::create, &CView::registerAttrs},
        {"ui:param-bridge", &CParamBridge::create, &CParamBridge::registerAttrs},
        {"ui:param-data", &CObject::create, &CObject::registerAttrs},
        {"ui:param-group-controller", &CParamGroupController::create, &CParamGroupController::registerAttrs},
        {"ui:param-group-selector", &CParamGroupSelector::create, &CParamGroupSelector::registerAttrs},
        {"ui:picture", &CPicture::create, &CView::registerAttrs},
        {"ui:plugin-control", &CPluginControl::create, &CPluginControl::registerAttrs},
        {"ui:preset-manager", &CPresetManager::create, &CPresetManager::registerAttrs},
        {"ui:readout", &CReadOut::create, &CReadOut::registerAttrs},
        {"ui:ruler", &CRuler::create, &CRuler::registerAttrs},
        {"ui:scroller-bar", &CScrollerBar::create, &CScrollerBar::registerAttrs},
        {"ui:selector-group", &CSelectorGroup::create, &CSelectorGroup::registerAttrs},
        {"ui:selector-group-minimal", &CSelectorGroupMinimal::create, &CSelectorGroupMinimal::registerAttrs},
        {"ui:selector-palette", &CSelectorPalette::create, &CSelectorPalette::registerAttrs},
        {"ui:selector-scale", &CSelectorScale::create, &CSelectorScale::registerAttrs},
        {"ui:selector-shared-attr", &CSelectorSharedAttr::create, &CSelectorSharedAttr::registerAttrs},
        {"ui:shadow", &CFrame::create, &CView::registerAttrs},
        {"ui:spectrum-container", &CSpectrumContainer::create, &CObject::registerAttrs},
        {"ui:state-data", &CObject::create, &CObject::registerAttrs},
        {"ui:state-switch", &CStateSwitch::create, &CObject::registerAttrs},
        {"ui:style", &CStyle::create, &CStyle::registerAttrs},
        {"ui:textview", &CTextView::create, &CTextView::registerAttrs},
        {"ui:textview-p", &CObject::create, &CObject::registerAttrs},
        {"ui:ui-event-bridge", &CStdEventBridge::create, &CObject::registerAttrs},
        {"ui:ui-param", &CUIParam::create, &CUIParam::registerAttrs},
        {"ui:ui-param-controller", &CUIParamController::create, &CUIParamController::registerAttrs},
        {"ui:ui-param-converter", &CUIParamConverter::create, &CObject::registerAttrs},
        {"ui:url-opener", &CURLOpener::create, &CURLOpener::registerAttrs},
        {"ui:value-list", &CValueListAudio::create, &CValueListAudio::registerAttrs},
        {"ui:value-list-manual", &CValueList::create, &CValueList::registerAttrs},
        {"ui:view", &CView::create, &CView::registerAttrs},
        {"ui:view-color-slot", &CViewColorSlot::create, &CObject::registerAttrs},
        {"ui:view-command", &CViewCommand::create, &CObject::registerAttrs},
        {"ui:view-state", &CViewState::create, &CObject::registerAttrs},
        {"ui:viz-exchange", &CVizExchange::create, &CVizExchange::registerAttrs},
        {"ui:win-error-message", &CWinErrorMessage::create, &CWinErrorMessage::registerAttrs},
        {"ui:window-closer", &CWindowCloser::create, &CWindowCloser::registerAttrs},
        {"ui:window-drag", &CWinDrag::create, &CView::registerAttrs},
        {"ui:window-opener", &CWindowOpener::create, &CWindowOpener::registerAttrs},
        {"ui:window-renderer", &CWindowRenderer::create, &CWindowRenderer::registerAttrs},
        {"ui:window-shared-data", &CWindowSharedData::create, &CWindowSharedData::registerAttrs},
    };
    // The span refers to the array without copying or owning it, which is valid after the return
    // only because the array is static; a local array would leave the caller with dangling rows.
    // Every call returns the same rows, and their count follows from the array, so adding a row
    // needs no other change in this function. The names are ordered character by character: a name
    // comes before its longer forms, as "ui:view" before "ui:view-color-slot", and a hyphen comes
    // before letters, which puts "ui:win-error-message" ahead of "ui:window-closer".
    return rows;
}

} // namespace tmb
