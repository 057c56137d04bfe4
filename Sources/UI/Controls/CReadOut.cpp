/*
 * Shows one parameter element as editable text and passes typed, pasted, dragged and wheeled
 * changes back to the parameter. init() creates the binding child and, when asked, the engine
 * behind the mouse handlers; the parameter pointer arrives through performRegisterUIParam(), and
 * initChilds() then selects the element. For display, onUIParamChanged() reads the parameter
 * through currentText() and sets the title. Typed text and readable number pastes meet in
 * commitText(), which puts the present text back and then offers the new one to the parameter.
 * Such pastes are first reduced by typedFormOfPaste() to what could have been typed.
 */
#include "UI/Controls/CReadOut.h"

#include "Audio/CAudioParamData.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CObjectFactory.h"
#include "Core/NumberText.h"
#include "UI/CParamBridge.h"
#include "UI/CTextWrapper.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/EventParams.h"

#include <charconv>
#include <cmath>
#include <string>

namespace tmb {

namespace {

constexpr const char* kPath = "/libtmb/Sources/UI/Controls/CReadOut";
constexpr CErrorLocation kLocElement{"/libtmb/Sources/UI/Controls/CReadOut", 60};
constexpr int32_t kDragLinear = 1;

bool isBlank(uint32_t c)
{
    // Spaces (the no-break and thin ones of typeset numbers too), tabs and
    // line ends.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0xA0 || c == 0x2007 || c == 0x2009 ||
           c == 0x202F;
}

bool isDigit(uint32_t c)
{
    // ASCII digits only, which lets the callers below narrow the character to char without loss.
    return c >= '0' && c <= '9';
}

// Whether text holds unit at `at`, letters in either case.
bool unitAt(const CString& text, int32_t at, const CString& unit)
{
    // The caller must make sure that the unit's length fits into the text from that position; no
    // bounds are checked here.
    auto lower = [](uint32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    for (int32_t k = 0; k < unit.getLength(); ++k)
        if (lower(text.charAt(at + k)) != lower(unit.charAt(k)))
            return false;
    return true;
}

// A pasted text as it would be typed into the read-out: a number read whole
// (blanks at its ends, a typographic minus sign, an exponent written out,
// the unit after it left off), then what the read-out takes after a number
// (the "k" of a frequency), in the characters the read-out takes. False for
// anything else.
bool typedFormOfPaste(const CString& text, const CString& unit, const CTextWrapper& field, std::string& typed)
{
    int32_t begin = 0, end = text.getLength();
    while (begin < end && isBlank(text.charAt(begin)))
        ++begin;
    while (end > begin && isBlank(text.charAt(end - 1)))
        --end;
    const int32_t u = unit.getLength();
    // The strict comparison keeps a paste of the unit alone from becoming empty. With unit "Hz",
    // "1.00 kHz" shrinks to "1.00 k", and the "k" is read by the letter loop further down.
    if (u > 0 && end - begin > u && unitAt(text, end - u, unit)) {
        end -= u;
        while (end > begin && isBlank(text.charAt(end - 1)))
            --end;
    }
    int32_t i = begin;
    std::string number;
    // A plus sign is read past and dropped; any minus sign becomes the plain "-".
    if (i < end && (isMinusSign(text.charAt(i)) || text.charAt(i) == '+'))
        number += text.charAt(i++) == '+' ? "" : "-";
    // Digits on both sides of the separator count together, so ".5" and "5." pass while "-" or "."
    // alone is refused.
    int32_t digits = 0;
    for (; i < end && isDigit(text.charAt(i)); ++i, ++digits)
        number += (char)text.charAt(i);
    if (i < end && (text.charAt(i) == '.' || text.charAt(i) == ',')) {
        number += (char)text.charAt(i++);
        for (; i < end && isDigit(text.charAt(i)); ++i, ++digits)
            number += (char)text.charAt(i);
    }
    if (digits == 0)
        return false;
    // An exponent ("1e1", "1.5E-3"), written out as the plain number.
    if (i + 1 < end && (text.charAt(i) == 'e' || text.charAt(i) == 'E')) {
        // j looks ahead and i moves only once a digit has followed, so an "e" without digits is
        // left to the letter check below.
        int32_t j = i + 1;
        std::string exponent = "e";
        if (text.charAt(j) == '+' || isMinusSign(text.charAt(j)))
            exponent += text.charAt(j++) == '+' ? '+' : '-';
        const int32_t first = j;
        for (; j < end && isDigit(text.charAt(j)); ++j)
            exponent += (char)text.charAt(j);
        if (j > first) {
            // parseNumber() gets a point as separator: "1,5e3" becomes "1.5e3" and is written out
            // as "1500".
            for (char& c : number)
                if (c == ',')
                    c = '.';
            double value = 0.0;
            if (!parseNumber(number + exponent, value) || !std::isfinite(value))
                return false;
            // In fixed notation the largest doubles take 309 digits, so a small buffer would not
            // do; a result that still didn't fit is refused.
            char written[400];
            const auto [last, ec] = std::to_chars(written, written + sizeof written, value, std::chars_format::fixed);
            if (ec != std::errc())
                return false;
            number.assign(written, last);
            i = j;
        }
    }
    // What may follow a number: letters the read-out takes, after blanks
    // or none.
    while (i < end && isBlank(text.charAt(i)))
        ++i;
    for (; i < end; ++i) {
        const uint32_t c = text.charAt(i);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // Without a list of accepted characters nothing says which letters may follow a number, so
        // "6x" is refused here.
        if (!letter || field.acceptedChars.getCount() == 0)
            return false;
        number += (char)c;
    }
    // The rebuilt text goes through the field's own character filter, so a paste can't bring in
    // what the read-out doesn't accept.
    for (char c : number)
        if (!field.acceptsChar((unsigned char)c))
            return false;
    typed = number;
    return true;
}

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
    // Starts at a value that no real element has, so setElement() in initChilds() doesn't take
    // element 0 as already set.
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

    // The engine is given the path of the binding child, so it is made second. Its failure is
    // logged and not returned: with a null controller the mouse handlers do just the text view's
    // part.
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
    // Without a parameter the element isn't even stored. Otherwise it is stored first, because
    // updateDisabled() and currentText() both read it.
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
    // Both notices share one path because updateDisabled() asks the parameter itself whether it is
    // active.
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
    // The text is read anew whatever range was reported, so setElement() can pass zeros.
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

CError* CReadOut::commitText(CString typed, bool& taken)
{
    // Callers must have checked param, which is used further down without a test.
    taken = false;
    CString current = currentText().trim();
    // Clearing the field asks for the default value.
    if (typed.isEmpty())
        typed = getAttrString("default-value");
    // The present text returns whatever was typed (the default while there
    // is none); an accepted value arrives through the parameter's change
    // notification.
    if (CError* err = setAttr(CString("title"), current.isEmpty() ? getAttrString("default-value") : current, true))
        return makeError(err, kPath, 151, fullName, emptyString);
    // While the element is negative the read-out is disabled and the
    // parameter is never asked for it.
    if (element < 0)
        return nullptr;
    // Retyping the present text counts as taken but opens no change, so no needless undo step
    // arises.
    if (typed == current) {
        taken = true;
        return nullptr;
    }
    // The bracket makes the change one gesture, and endChange() runs whether or not setText() took
    // the text.
    param->beginChange(false, -1, nullptr);
    taken = param->setText(element, typed, 0);
    param->endChange();
    return nullptr;
}

CError* CReadOut::onTextChanged()
{
    CString typed;
    if (wrapper && wrapper->getParagraphCount() > 0)
        typed = wrapper->getParagraph(0).text.trim();
    // A refused text is no error: taken is dropped because commitText() has already put the
    // present text back. With a shared attribute but no registered parameter, the typed text isn't
    // written to the title here.
    if (param) {
        bool taken = false;
        if (CError* err = commitText(typed, taken))
            return err;
    } else if (!hasSharedAttribute) {
        if (CError* err = setAttr(CString("title"), typed, true))
            return makeError(err, kPath, 163, fullName, emptyString);
    }
    if (CError* err = CTextView::onTextChanged())
        return makeError(err, kPath, 166, fullName, emptyString);
    return nullptr;
}

CError* CReadOut::pasteWhole(const CString& text)
{
    CParamBridge* bridge = param && param->isBridgeMode() ? param->getBridge() : nullptr;
    if (!bridge || bridge->paramInfo.dataType != CAudioParamData::kTypeFloat)
        return CTextView::pasteWhole(text);
    // A disabled read-out has no value to set.
    if (element < 0 || !param->isActive())
        return nullptr;
    // Without a converter the unit is empty and nothing is stripped from the paste.
    CAudioParamConverter* converter = bridge->paramInfo.getConverter(0);
    std::string typed;
    bool taken = false;
    // A text as long as a paste reads may go on unread: not the number read.
    if ((size_t)text.getLength() < pasteReadLimit() &&
        typedFormOfPaste(text, converter ? converter->label : CString(), *wrapper, typed))
        if (CError* err = commitText(CString::fromUtf8(typed), taken))
            return err;
    // Both an unreadable paste and a number the parameter turned down end here with taken false.
    if (!taken) {
        refusePaste(text, currentText().trim());
        return nullptr;
    }
    // The inherited method is called directly, since this class's own onTextChanged() would commit
    // the paragraph text a second time.
    if (CError* err = CTextView::onTextChanged())
        return makeError(err, kPath, 166, fullName, emptyString);
    return nullptr;
}

// ---- dragging and the wheel -------------------------------------------------------------------

CError* CReadOut::onMousePress(CEventParams& params)
{
    // Press, move and release drive one drag in the engine, each handing the event on to the text
    // view afterwards.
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
        // An event without a delta counts as a step of 0.
        CAttrValue* delta = params.findValue(CString("delta"));
        controller->wheel(delta ? delta->getDouble(0.0) : 0.0, element, 1, eventFlag(params, "is-shift"));
    }
    if (CError* err = CTextView::onMouseWheel(params))
        return makeError(err, kPath, 224, fullName, emptyString);
    return nullptr;
}

} // namespace tmb
