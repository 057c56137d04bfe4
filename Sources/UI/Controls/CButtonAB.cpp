/*
 * Switches between two sides, A and B, on each left release and keeps a parameter, two labels and
 * an optional copy button in step. setABState is the single place that changes isA and the look: a
 * release calls it with write on, while start-up, the copy button becoming ready and parameter
 * changes call it with write off. init must run before the parameter can be resolved, and the
 * labels exist for this class only after initChilds.
 */
#include "UI/Controls/CButtonAB.h"

#include "Core/CObjectFactory.h"
#include "UI/CPluginControl.h"
#include "UI/CUIParam.h"

namespace tmb {

namespace {

constexpr const char* kPath = "/libtmb/Sources/UI/Controls/CButtonAB";
constexpr CErrorLocation kLocCopyButtonReady{"/libtmb/Sources/UI/Controls/CButtonAB", 35};

} // namespace

CObject* CButtonAB::create(CClassInfo* info)
{
    return createObjectOf<CButtonAB>(info);
}

void CButtonAB::registerAttrs(CClassInfo& info)
{
    CButton::registerAttrs(info);
    TMB_COMMAND(info, CButtonAB, "copy-button-ready", onCopyButtonReady, kLocCopyButtonReady);
}

CError* CButtonAB::init()
{
    if (CError* err = CButton::init())
        return makeError(err, kPath, 11, fullName, emptyString);
    // Names without a bound parameter neither disable the button nor count.
    tolerateMissing = true;
    abStateParamId = registerUIParamName(CString(".ui-param-ab-state"), true);
    copyButton.setup(this, emptyString, emptyString, nullptr, CString("copy-button-path"));
    // The copy button usually follows in the document: its "view-ready"
    // shows the side on it once it exists.
    if (!copyButton.resolve() && !getAttrString("copy-button-path").isEmpty())
        listenObject(getFullPath(getAttrString("copy-button-path")), CString("view-ready"),
                     CString("copy-button-ready"));
    if (CError* err = findObjectChecked(&pluginControl, CString("ui.plugin-control")))
        return makeError(err, kPath, 26, fullName, emptyString);
    return nullptr;
}

CError* CButtonAB::initChilds()
{
    if (CError* err = CView::initChilds())
        return makeError(err, kPath, 35, fullName, emptyString);
    if (CError* err = findObjectChecked(&labelsView, CString(".labels")))
        return makeError(err, kPath, 37, fullName, emptyString);
    if (CError* err = findObjectChecked(&labelA, CString(".labels.a")))
        return makeError(err, kPath, 38, fullName, emptyString);
    if (CError* err = findObjectChecked(&labelB, CString(".labels.b")))
        return makeError(err, kPath, 39, fullName, emptyString);
    // Side and write flag leave isA and the parameter as they are; the call only brings the state
    // and the freshly found labels in line with isA.
    if (CError* err = setABState(isA, false))
        return makeError(err, kPath, 41, fullName, emptyString);
    return nullptr;
}

// The value is written only when the side really changes, but the look is refreshed on every call.
// initChilds and onCopyButtonReady depend on that, since they pass the current side.
CError* CButtonAB::setABState(bool sideA, bool write)
{
    if (sideA != isA) {
        isA = sideA;
        if (write) {
            // The parameter's own activity is asked: the handler's summary is
            // only brought up to date by the next change it is told of.
            CUIParam* param = getUIParamById(abStateParamId);
            if (param && param->isActive()) {
                    UIParamValues values;
                    // Side A is stored as 0 and side B as 1, the reverse of the bool. Leaving A
                    // passes sideA = false and writes 1.0, which onUIParamIdChanged reads back as
                    // B.
                    values[0] = sideA ? 0.0 : 1.0;
                    param->setValue(0, values, -1);
                }
            // The plugin control is told of a requested switch even when the parameter is missing
            // or inactive.
            if (pluginControl)
                if (CError* err = pluginControl->runEvent(CString("on-ab")))
                    return makeError(err, kPath, 117, fullName, emptyString);
        }
    }
    const CString state("b-state");
    // Resolved anew on each call, so a copy button that appears later is picked up; until then
    // null simply skips it.
    CButton* copy = copyButton.resolve();
    if (isA) {
        if (CError* err = unsetState(state, false))
            return makeError(err, kPath, 123, fullName, emptyString);
        if (copy)
            if (CError* err = copy->unsetState(state, false))
                return makeError(err, kPath, 127, fullName, emptyString);
    } else {
        if (CError* err = setState(state, false))
            return makeError(err, kPath, 132, fullName, emptyString);
        if (copy)
            if (CError* err = copy->setState(state, false))
                return makeError(err, kPath, 136, fullName, emptyString);
    }
    // Both labels are null until initChilds has found them, and an earlier call then updates only
    // the view states. The markup goes around the letter of the current side.
    if (labelA && labelB) {
        if (CError* err = labelA->setAttr(CString("title"), CString(isA ? "[B]A[/B]" : "A"), true))
            return makeError(err, kPath, 142, fullName, emptyString);
        if (CError* err = labelB->setAttr(CString("title"), CString(isA ? "B" : "[B]B[/B]"), true))
            return makeError(err, kPath, 145, fullName, emptyString);
    }
    return nullptr;
}

CError* CButtonAB::onMouseRelease(CEventParams& params)
{
    // The side changes before the base release runs the bound command, so that command already
    // sees the new side. A cancel or a right release does not come through here and leaves the
    // side alone.
    if (CError* err = setABState(!isA, true))
        return makeError(err, kPath, 59, fullName, emptyString);
    if (CError* err = CButton::onMouseRelease(params))
        return makeError(err, kPath, 61, fullName, emptyString);
    return nullptr;
}

CError* CButtonAB::onCopyButtonReady()
{
    if (CError* err = setABState(isA, false))
        return makeError(err, kPath, 50, fullName, emptyString);
    return nullptr;
}

CError* CButtonAB::onPushChanged(bool pushed)
{
    // The labels may not have been found yet when the push look changes; there is then nothing to
    // adjust.
    if (!labelsView)
        return nullptr;
    if (CError* err = labelsView->setAttr(CString("inner-border"), CString(pushed ? "LT1" : "BR1"), true))
        return makeError(err, kPath, 91, fullName, emptyString);
    return nullptr;
}

CError* CButtonAB::onUIParamIdChanged(const UIParamChangeInfo& info)
{
    // The base handles the activity parameter and ignores other ids, so both parameters can share
    // this callback. The side is then applied with write off, which keeps a change made elsewhere
    // from being written back.
    if (CError* err = CButton::onUIParamIdChanged(info))
        return makeError(err, kPath, 72, fullName, emptyString);
    if (info.id != abStateParamId || !info.param)
        return nullptr;
    bool sideA = roundToInt(info.param->getValue(0, -1)[0]) == 0;
    if (CError* err = setABState(sideA, false))
        return makeError(err, kPath, 79, fullName, emptyString);
    return nullptr;
}

} // namespace tmb
