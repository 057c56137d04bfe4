#include "UI/Controls/CReadOut.h"

#include "Core/CObjectFactory.h"
#include "UI/CTextWrapper.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/EventParams.h"

namespace tmb {

namespace {

constexpr const char* kPath = "/libtmb/Sources/UI/Controls/CReadOut";
constexpr CErrorLocation kLocElement{"/libtmb/Sources/UI/Controls/CReadOut", 60};
constexpr int32_t kDragLinear = 1;

} // namespace

CObject* CReadOut::create(CClassInfo* info)
{
    return createObjectOf<CReadOut>(info);
}

void CReadOut::registerAttrs(CClassInfo& info)
{
    CTextView::registerAttrs(info);
    TMB_ATTR(info, CReadOut, "element", attrElement, kLocElement);
}

CError* CReadOut::init()
{
    if (CError* err = CTextView::init())
        return makeError(err, kPath, 11, fullName, emptyString);
    element = -1;
    CString bridgePath = getAttrString("bridge");
    CString groupSelector = getAttrString("group-selector");
    CString sharedAttribute = getAttrString("shared-attribute");
    hasSharedAttribute = !sharedAttribute.isEmpty();
    // Without a parameter the read-out is a plain editable text.
    if (bridgePath.isEmpty() && sharedAttribute.isEmpty())
        return nullptr;

    CAttrValueMap map;
    map.at(CString("bridge")).setString(bridgePath);
    map.at(CString("group-selector")).setString(groupSelector);
    map.at(CString("shared-attribute")).setString(sharedAttribute);
    CString attributeName = getAttrString("shared-attribute-name");
    if (!attributeName.isEmpty()) {
        // A live link to that attribute of the object at that path from the root.
        CString link("{*/");
        link.append(sharedAttribute);
        link.append(CString(" "));
        link.append(attributeName);
        link.append(CString("}"));
        map.at(CString("shared-attribute-value")).setString(link);
    }
    CObject* child = nullptr;
    if (CError* err = createChild(&child, getAttrString("ui-param-tag"), CString("ui-param"), true, &map, nullptr))
        return makeError(err, kPath, 40, fullName, emptyString);

    if (getAttrBool("needs-ui-param-controller") && child) {
        CAttrValueMap engineMap;
        engineMap.at(CString("ui-param")).setString(child->fullName);
        CObject* engine = nullptr;
        if (CError* err = createChild(&engine, getAttrString("ui-param-controller-tag"),
                                      CString("ui-param-controller"), true, &engineMap, nullptr))
            logAndDropError(err);
        controller = dynamic_cast<CUIParamController*>(engine);
    }
    return nullptr;
}

CError* CReadOut::initChilds()
{
    if (CError* err = CTextView::initChilds())
        return makeError(err, kPath, 66, fullName, emptyString);
    if (CError* err = setElement(getAttrInt("element")))
        return makeError(err, kPath, 72, fullName, emptyString);
    return nullptr;
}

CError* CReadOut::attrElement(CAttrValue& value)
{
    if (CError* err = setElement(value.getInt(0)))
        return makeError(err, kPath, 233, fullName, emptyString);
    return nullptr;
}

CError* CReadOut::setElement(int32_t e)
{
    if (!param || e == element)
        return nullptr;
    element = e;
    if (CError* err = updateDisabled())
        return makeError(err, kPath, 275, fullName, emptyString);
    if (CError* err = onUIParamChanged(param, 0, 0))
        return makeError(err, kPath, 276, fullName, emptyString);
    return nullptr;
}

CError* CReadOut::updateDisabled()
{
    bool active = param && param->isActive();
    if (CError* err = setDisabled(element < 0 || !active))
        return makeError(err, kPath, 255, fullName, emptyString);
    return nullptr;
}

// ---- the binding ----------------------------------------------------------------------------

void CReadOut::performRegisterUIParam(CUIParam* uiParam)
{
    param = uiParam;
}

void CReadOut::onUIParamActivated(CUIParam* uiParam)
{
    if (uiParam != param)
        return;
    if (CError* err = updateDisabled())
        logAndDropError(err);
}

void CReadOut::onUIParamDeactivated(CUIParam* uiParam)
{
    onUIParamActivated(uiParam);
}

CString CReadOut::currentText()
{
    CString text;
    // A negative element is never asked of the parameter.
    if (param && element >= 0 && param->isActive())
        param->getText(element, text, 0, -1, 0);
    return text;
}

CError* CReadOut::onUIParamChanged(CUIParam*, int32_t, int32_t)
{
    CString text = currentText();
    if (text.isEmpty())
        text = getAttrString("default-value");
    displayText = text;
    if (CError* err = setAttr(CString("title"), displayText, true))
        return makeError(err, kPath, 122, fullName, emptyString);
    return nullptr;
}

CError* CReadOut::onUIParamIdChanged(const UIParamChangeInfo&)
{
    return nullptr;
}

// ---- typing -----------------------------------------------------------------------------------

CError* CReadOut::onTextChanged()
{
    CString typed;
    if (wrapper && wrapper->getParagraphCount() > 0)
        typed = wrapper->getParagraph(0).text.trim();
    if (param) {
        CString current = currentText().trim();
        if (typed.isEmpty())
            typed = getAttrString("default-value");
        // The present text returns whatever was typed (the default while
        // there is none); an accepted value arrives through the parameter's
        // change notification.
        if (CError* err = setAttr(CString("title"), current.isEmpty() ? getAttrString("default-value") : current, true))
            return makeError(err, kPath, 151, fullName, emptyString);
        // While the element is negative the read-out is disabled and the
        // parameter is never asked for it.
        if (element >= 0 && !(typed == current)) {
            param->beginChange(false, -1, nullptr);
            param->setText(element, typed, 0);
            param->endChange();
        }
    } else if (!hasSharedAttribute) {
        if (CError* err = setAttr(CString("title"), typed, true))
            return makeError(err, kPath, 163, fullName, emptyString);
    }
    if (CError* err = CTextView::onTextChanged())
        return makeError(err, kPath, 166, fullName, emptyString);
    return nullptr;
}

// ---- dragging and the wheel -------------------------------------------------------------------

CError* CReadOut::onMousePress(CEventParams& params)
{
    if (controller)
        controller->beginDrag(kDragLinear, element, 1, nullptr);
    if (CError* err = CTextView::onMousePress(params))
        return makeError(err, kPath, 195, fullName, emptyString);
    return nullptr;
}

CError* CReadOut::onMouseMove(CEventParams& params)
{
    if (controller)
        controller->drag(eventFlag(params, "is-shift"), false, true);
    if (CError* err = CTextView::onMouseMove(params))
        return makeError(err, kPath, 181, fullName, emptyString);
    return nullptr;
}

CError* CReadOut::onMouseRelease(CEventParams& params)
{
    if (controller)
        controller->endDrag();
    if (CError* err = CTextView::onMouseRelease(params))
        return makeError(err, kPath, 209, fullName, emptyString);
    return nullptr;
}

CError* CReadOut::onMouseWheel(CEventParams& params)
{
    if (controller) {
        CAttrValue* delta = params.findValue(CString("delta"));
        controller->wheel(delta ? delta->getDouble(0.0) : 0.0, element, 1, eventFlag(params, "is-shift"));
    }
    if (CError* err = CTextView::onMouseWheel(params))
        return makeError(err, kPath, 224, fullName, emptyString);
    return nullptr;
}

} // namespace tmb
