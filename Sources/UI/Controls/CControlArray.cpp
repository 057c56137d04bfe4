/*
 * Builds one child view per item and keeps the number, titles and values of those views in step
 * with a title list, a set of parameters and a list of value texts. Outside changes arrive through
 * onUIParamChanged and the list commands and end in changeObjectCount or updateObjectValues;
 * choices travel the other way, through onPopupResult and onToggleDefaultValue into the values
 * parameter. init has to come before initChilds, because item creation uses the flags and the
 * object tag read there. The item list, the value list binding and the undo group are shared by
 * these paths.
 */
#include "UI/Controls/CControlArray.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CObjectFactory.h"
#include "Core/CStringArray.h"
#include "UI/CDynList.h"
#include "UI/CDynListValueList.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/ViewAreaContext.h"

#include <cmath>

namespace tmb {

namespace {

constexpr const char* kPath = "/libtmb/Sources/UI/CControlArray";
// Pairs the header path with a position in it; registerAttrs hands one such location over with
// each attribute or command.
#define TMB_ARRAY_LOC(name, line) constexpr CErrorLocation name{"/libtmb/Sources/UI/CControlArray.h", line}
TMB_ARRAY_LOC(kLocElement, 141);
TMB_ARRAY_LOC(kLocSelectedObject, 154);
TMB_ARRAY_LOC(kLocTitleListUpdate, 162);
TMB_ARRAY_LOC(kLocValueListUpdate, 170);
TMB_ARRAY_LOC(kLocSetByString, 178);
TMB_ARRAY_LOC(kLocToggleDefault, 185);
#undef TMB_ARRAY_LOC

// Doubles closer than this are the same value.
constexpr double kEpsilon = 2.220446049250313e-16;

const CString& notAvailableMark()
{
    // Built on the first call and kept from then on, so the reference handed out stays valid for
    // later callers.
    static const CString mark("[N/A]");
    return mark;
}

bool beginsWith(const CString& text, const CString& prefix)
{
    // The length is compared first, so substring is not asked for more characters than the text
    // has.
    return text.getLength() >= prefix.getLength() && text.substring(0, prefix.getLength()) == prefix;
}

// The position of the last occurrence of needle in text, -1 for none.
int32_t findLast(const CString& text, const CString& needle)
{
    const int32_t n = needle.getLength();
    // The scan runs from the end. For the text "a|b" and the needle "|" it starts at 2 and returns
    // 1. An empty needle finds nothing, so an array without a separator keeps its titles whole.
    for (int32_t i = text.getLength() - n; n > 0 && i >= 0; --i)
        if (text.substring(i, n) == needle)
            return i;
    return -1;
}

int32_t paramInt(CEventParams& params, const char* name, int32_t defaultValue)
{
    // The default serves twice: for a missing parameter, and as the fallback handed to getInt.
    CAttrValue* v = params.findValue(CString(name));
    return v ? v->getInt(defaultValue) : defaultValue;
}

UIParamValues plainRecord(double value)
{
    UIParamValues record;
    record[0] = value;
    return record;
}

} // namespace

CString stripNotAvailableMark(const CString& text, bool strip)
{
    const CString& mark = notAvailableMark();
    const bool marked = beginsWith(text, mark);
    // One mark at most is removed: "[N/A][N/A]x" becomes "[N/A]x".
    if (strip)
        return marked ? text.substring(mark.getLength(), text.getLength() - mark.getLength()) : text;
    if (marked)
        return text;
    CString result = mark;
    result.append(text);
    return result;
}

// ---- construction -----------------------------------------------------------------------

CObject* CControlArray::create(CClassInfo* info)
{
    return createObjectOf<CControlArray>(info);
}

void CControlArray::registerAttrs(CClassInfo& info)
{
    CView::registerAttrs(info);
    TMB_ATTR(info, CControlArray, "element", attrElement, kLocElement);
    TMB_ATTR(info, CControlArray, "selected-object", attrSelectedObject, kLocSelectedObject);
    TMB_COMMAND(info, CControlArray, "object-title-list-update", onObjectTitleListUpdate, kLocTitleListUpdate);
    TMB_COMMAND(info, CControlArray, "object-value-list-update", onObjectValueListUpdate, kLocValueListUpdate);
    TMB_COMMAND(info, CControlArray, "set-object-value-by-string", onSetObjectValueByString, kLocSetByString);
    TMB_COMMAND(info, CControlArray, "toggle-default-value", onToggleDefaultValue, kLocToggleDefault);
}

CControlArray::~CControlArray()
{
    // Repeats the end made in done, for an array that is destroyed without done having run.
    undoGroup.end();
    objects.releaseStorage();
}

CError* CControlArray::init()
{
    if (CError* err = CView::init())
        return makeError(err, kPath, 11, fullName, emptyString);
    interfaceClient.setup(this, emptyString, emptyString, nullptr, CString("interface-client"));
    // The undo group is begun only when the client resolves; an array without one still starts up.
    if (CAudioInterfaceClient* client = interfaceClient.resolve())
        undoGroup.begin(client);
    isAttrMode = getAttrBool("is-attr-mode");
    isDisableValuesUpdate = getAttrBool("is-disable-values-update");
    isIgnoreInactiveValues = getAttrBool("is-ignore-inactive-values");
    isUniqueValuesOnly = getAttrBool("is-unique-values-only");
    valueSeparator = getAttrString("value-separator-char");
    objectTag = getAttrString("object-tag");
    // Fails here, before initChilds could ask createChild for an item that has no template.
    if (objectTag.isEmpty())
        return makeError(nullptr, kPath, 30, fullName, "@tmbstr_CControlArray_init_NoTag Object tag not defined.");
    return nullptr;
}

CError* CControlArray::initChilds()
{
    if (CError* err = CView::initChilds())
        return makeError(err, kPath, 41, fullName, emptyString);
    titleList.setup(this, emptyString, emptyString, nullptr, CString("object-title-list"));
    // Bound before the first count is taken, so later title changes reach onObjectTitleListUpdate.
    titleList.bindEvent(CString("values-changed"), CString("object-title-list-update"));
    // The title list wins over the fixed count. With a count parameter and no title list nothing
    // is made here; the items then come through onUIParamChanged.
    if (CValueList* titles = titleList.resolve()) {
        if (CError* err = changeObjectCount(titles->getCount()))
            return makeError(err, kPath, 50, fullName, emptyString);
    } else if (!countParam) {
        const int32_t count = getAttrInt("object-count");
        if (count != -1)
            if (CError* err = changeObjectCount(count))
                return makeError(err, kPath, 59, fullName, emptyString);
    }
    // Sent after the first items exist, so a listener can already reach them through getObject.
    if (CError* err = sendEvent(CString("control-array-ready"), false))
        return makeError(err, kPath, 63, fullName, emptyString);
    return nullptr;
}

void CControlArray::done()
{
    // The client may be gone before the array when the whole tree goes.
    if (interfaceClient.resolve() != undoGroup.interfaceClient)
        undoGroup.interfaceClient = nullptr;
    undoGroup.end();
    CView::done();
}

// ---- items --------------------------------------------------------------------------------

void CControlArray::queueRefresh()
{
    // Without a view area, or while that area has no context, there is nothing to queue and the
    // call does nothing.
    if (viewArea && viewArea->context) {
        viewArea->isClipChanged = true;
        viewArea->context->addChangedArea(viewArea);
    }
}

bool CControlArray::collectValueTexts(CStringArray& texts, int32_t flag)
{
    // Cleared before the list is resolved, so a false result leaves no old texts behind and the
    // range checks of the callers fail as they should.
    texts.clear();
    CDynListObject* list = valueList.resolve();
    if (!list)
        return false;
    list->collectItems(0, texts, flag);
    return true;
}

// Turns the stored value of an item into a position among the value texts. In attribute mode the
// array's own attribute answers for every index; without a values parameter the result is -1,
// which the callers show as "?".
int32_t CControlArray::objectValue(int32_t index)
{
    if (isAttrMode)
        return getAttrInt("object-value");
    if (!valuesParam)
        return -1;
    // With a minimum of 1 and an element value of 4, v is 3. A resolved list is then searched for
    // the item numbered 3 and its position is returned; without a list, 3 itself is the position.
    const int32_t v = roundToInt(valuesParam->getValue(index, -1)[0]) - roundToInt(valuesParam->getMinValue(0));
    if (CDynListObject* list = valueList.resolve())
        return list->findItemByValue(0, v);
    return v;
}

CView* CControlArray::stateTarget(CView* object)
{
    const CString& path = object->getAttrString("object-state-path");
    // A path that finds nothing, or finds an object that is not a view, falls back to the item
    // itself.
    if (!path.isEmpty())
        if (auto* view = dynamic_cast<CView*>(object->findObject(path)))
            return view;
    return object;
}

// Grows or shrinks the row at its end only: items below both counts keep their views and are not
// refreshed here. Callers that need new titles or values on the kept items set them afterwards, as
// onObjectTitleListUpdate does.
CError* CControlArray::changeObjectCount(int32_t count)
{
    // A count of -5 becomes 0 and a count of 1000 becomes 256.
    const int32_t n = count < 0 ? 0 : (count > kMaxObjects ? kMaxObjects : count);
    const int32_t c = objects.getCount();
    if (n == c)
        return nullptr;
    if (n > c) {
        CValueList* titles = titleList.resolve();
        if (valuesParam)
            valuesParam->getRowCount(-1); // re-evaluates its activity
        // The list has to be bound before the texts are collected; otherwise the new items would
        // start with "?" and without the name of the list.
        if (CError* err = bindValueList())
            return makeError(err, kPath, 418, fullName, emptyString);
        CStringArray texts;
        CDynListObject* list = valueList.resolve();
        if (list)
            list->collectItems(0, texts, 1);
        for (int32_t i = c; i < n; ++i) {
            const int32_t value = objectValue(i);
            CString valueTitle("?");
            // The value may be -1 or lie past the texts; the title then stays "?" and the item
            // gets the error state below.
            if (value >= 0 && value < texts.getCount())
                valueTitle = texts.get(value);
            CAttrValueMap map;
            map.at(CString("object-index")).setInt(i);
            map.at(CString("object-index-incr")).setInt(i + 1);
            map.at(CString("object-title")).setString(titles && i < titles->getCount() ? titles->getValue(i)
                                                                                       : CString("?"));
            map.at(CString("object-value")).setInt(value);
            map.at(CString("object-value-title")).setString(valueTitle);
            if (list)
                map.at(CString("object-value-list")).setString(list->getFullName());
            CString name("object");
            name.append(CString::fromInt(i));
            CObject* child = nullptr;
            CError* err = createChild(&child, objectTag, name, true, &map, nullptr);
            auto* view = dynamic_cast<CView*>(child);
            // A child that is not a view never enters the item list, so it is released on the spot
            // before the error is built.
            if (!err && !view) {
                CObject::release(child);
                err = makeError(nullptr, kPath, 477, fullName,
                                "@tmbstr_CControlArray_changeObjectCount_NotView Object is not a view.");
            }
            if (err) {
                // The items made so far stay; no entry is left without one.
                objects.resize(i);
                queueRefresh();
                return makeError(err, kPath, 470, fullName, emptyString);
            }
            objects.append(view);
            // The title itself is the test, so a list text that is exactly "?" also raises the
            // error state.
            if (valueTitle == CString("?"))
                if (CError* e = stateTarget(view)->setState(CString("error"), true))
                    return makeError(e, kPath, 493, fullName, emptyString);
        }
    } else {
        // Every item past the new count goes, even when one refuses to hide: its release is
        // already posted, so none may stay behind in the list.
        CError* first = nullptr;
        for (int32_t i = n; i < c; ++i) {
            if (CError* err = objects[i]->setAttrInt(CString("is-hidden"), 1, true)) {
                if (first)
                    logAndDropError(err);  // only the first goes back to the caller
                else
                    first = err;
            }
            objects[i]->sendReleaseChildBridged();
        }
        objects.resize(n);
        if (first) {
            // The list has already shrunk by now, so the area is refreshed on the error path as
            // well.
            queueRefresh();
            return makeError(first, kPath, 508, fullName, emptyString);
        }
    }
    queueRefresh();
    return nullptr;
}

// Recomputes the value, the title and the error state of every item from the current source. It is
// the common end of parameter changes, list changes and choices.
CError* CControlArray::updateObjectValues()
{
    // Changes that arrive before the array is ready are dropped without an error; items made in
    // the meantime get their values from changeObjectCount.
    if (state < ObjectStateReady)
        return nullptr;
    if (CError* err = bindValueList())
        return makeError(err, kPath, 606, fullName, emptyString);
    // With this flag set, an inactive or missing values parameter leaves the items showing what
    // they last had.
    if (isIgnoreInactiveValues && (!valuesParam || !valuesParam->isActive()))
        return nullptr;
    CStringArray texts;
    const bool hasTexts = collectValueTexts(texts, 1);
    for (int32_t i = 0; i < objects.getCount(); ++i) {
        CView* object = objects[i];
        const int32_t value = objectValue(i);
        if (CError* err = object->setAttrInt(CString("object-value"), value, true))
            return makeError(err, kPath, 620, fullName, emptyString);
        CString title("?");
        if (hasTexts && value >= 0 && value < texts.getCount()) {
            // The mark goes first, then everything from the last separator on. With "|" as
            // separator, "[N/A]Bell|12" becomes "Bell|12" and then "Bell".
            title = stripNotAvailableMark(texts.get(value), true);
            const int32_t at = findLast(title, valueSeparator);
            if (at >= 0)
                title = title.substring(0, at);
        }
        CView* target = stateTarget(object);
        // The state is set or cleared on each pass, so an item recovers as soon as its value has a
        // text again.
        if (title == CString("?")) {
            if (CError* err = target->setState(CString("error"), false))
                return makeError(err, kPath, 657, fullName, emptyString);
        } else if (CError* err = target->unsetState(CString("error"), false)) {
            return makeError(err, kPath, 661, fullName, emptyString);
        }
        if (CError* err = object->setAttr(CString("object-value-title"), title, true))
            return makeError(err, kPath, 664, fullName, emptyString);
    }
    return nullptr;
}

CError* CControlArray::bindValueList()
{
    // Setting the reference up runs its change command, which binds again:
    // the nested call finds the binding in progress and leaves it alone. An
    // array that names no list has nothing to bind.
    if (isBindingValueList || valueList.resolve() || getAttrString("object-value-list").isEmpty())
        return nullptr;
    isBindingValueList = true;
    CError* err = CDynListValueList::findListByAttr(this, valueList, CString("object-value-list"),
                                                    CString("object-value-list-update"), false);
    // Cleared before the error is looked at, so a failed binding can be tried again by the next
    // call.
    isBindingValueList = false;
    if (err)
        return makeError(err, kPath, 536, fullName, emptyString);
    return nullptr;
}

// ---- attributes and parameters -------------------------------------------------------------

CError* CControlArray::attrElement(CAttrValue& value)
{
    element = value.getInt(0);
    return nullptr;
}

CError* CControlArray::attrSelectedObject(CAttrValue& value)
{
    // Once a selection parameter is registered it alone decides selectedObject, through
    // onUIParamChanged, and the attribute is ignored.
    if (!selectedParam)
        selectedObject = value.getInt(0);
    return nullptr;
}

// The array is disabled when the attribute says so or when at least one registered parameter is
// inactive; it is enabled only when neither holds. setDisabled is therefore called with the
// combined result, not with the attribute.
CError* CControlArray::updateDisabledState(bool isDisabledAttr)
{
    bool disabled = isDisabledAttr;
    for (CUIParam* param : {countParam, selectedParam, valuesParam})
        if (param && !param->isActive())
            disabled = true;
    if (CError* err = setDisabled(disabled))
        return makeError(err, kPath, 593, fullName, emptyString);
    return nullptr;
}

CError* CControlArray::attrIsDisabled(CAttrValue& value)
{
    if (CError* err = updateDisabledState(value.getBool(false)))
        return makeError(err, kPath, 147, fullName, emptyString);
    return nullptr;
}

void CControlArray::performRegisterUIParam(CUIParam* param)
{
    // The name of the child decides its role. A parameter with another name is ignored, and a
    // later one of the same name takes the place of the earlier.
    const CString& name = param->getAttrString("name");
    if (name == CString("ui-param-count"))
        countParam = param;
    else if (name == CString("ui-param-selected-object"))
        selectedParam = param;
    else if (name == CString("ui-param-values"))
        valuesParam = param;
}

void CControlArray::onUIParamActivated(CUIParam*)
{
    // Everything is worked out again instead of simply enabling, because another parameter may
    // still be inactive. There is no way to return an error from here, so it is logged.
    logAndDropError(updateDisabledState(getAttrBool("is-disabled")));
}

void CControlArray::onUIParamDeactivated(CUIParam* param)
{
    onUIParamActivated(param);
}

// The changed range is not used: a change of one element refreshes all items.
CError* CControlArray::onUIParamChanged(CUIParam* param, int32_t, int32_t)
{
    if (param == countParam) {
        if (CError* err = changeObjectCount(roundToInt(param->getValue(0, -1)[0])))
            return makeError(err, kPath, 114, fullName, emptyString);
    } else if (param == selectedParam) {
        // Only stored; the items are not touched.
        selectedObject = roundToInt(param->getValue(0, -1)[0]);
    } else if (param == valuesParam) {
        if (CError* err = updateObjectValues())
            return makeError(err, kPath, 128, fullName, emptyString);
    }
    return nullptr;
}

CError* CControlArray::onObjectTitleListUpdate()
{
    CValueList* titles = titleList.resolve();
    if (!titles)
        return nullptr;
    // The count is settled first, so the loop below also reaches the items just added. Titles past
    // kMaxObjects have no item and are not shown.
    if (CError* err = changeObjectCount(titles->getCount()))
        return makeError(err, kPath, 175, fullName, emptyString);
    for (int32_t i = 0; i < objects.getCount(); ++i) {
        const bool has = i < titles->getCount();
        if (CError* err = objects[i]->setAttr(CString("object-title"), has ? titles->getValue(i) : CString("?"), true))
            return makeError(err, kPath, has ? 183 : 188, fullName, emptyString);
    }
    return nullptr;
}

// ---- choices ------------------------------------------------------------------------------

CError* CControlArray::storeObjectValue(int32_t value, int32_t line)
{
    // line is the error position of the caller, so the trail shows which choice led here.
    if (CError* err = setAttrInt(CString("object-value"), value, true))
        return makeError(err, kPath, line, fullName, emptyString);
    return nullptr;
}

// Writes one element and opens no change of its own: the caller must have checked valuesParam and
// must hold a change or the undo group open around it.
void CControlArray::writeElement(int32_t index, double value)
{
    valuesParam->setValue(index, plainRecord(value), -1);
}

// Takes a choice made in an item's menu, turns the chosen position into an item number, and passes
// it on: in attribute mode to the array's attribute and the "popup-result" command, and with a
// values parameter to the element of that item.
CError* CControlArray::onPopupResult(CEventParams& params)
{
    CAttrValue* combineValue = params.findValue(CString("combine-changes"));
    const bool combine = combineValue && combineValue->getBool(false);
    int32_t index = 0;
    // A source that is missing, empty or not found leaves index at 0, so the choice then belongs
    // to the first item.
    if (CAttrValue* source = params.findValue(CString("source")))
        if (CObject* object = source->getString().isEmpty() ? nullptr : findObject(source->getString()))
            index = object->getAttrInt("object-index");
    if (index < 0)
        return nullptr;
    const int32_t chosen = paramInt(params, "index", 0);
    int32_t x = -1;
    // The list translates the position into its item number: position 2 may stand for 7, and x
    // becomes 7. Without a list, or when it answers -1, the position 2 itself is used.
    if (CDynListObject* list = valueList.resolve())
        x = list->getItemValue(0, chosen);
    if (x == -1)
        x = chosen;

    if (isAttrMode) {
        // The command run below may destroy the array. The guard tells whether it still exists,
        // and no member may be used after that point when it does not.
        CViewGuard guard(this);
        if (CError* err = storeObjectValue(x, 243))
            return err;
        if (CError* err = updateObjectValues())
            return makeError(err, kPath, 244, fullName, emptyString);
        CStringArray texts;
        collectValueTexts(texts, 0);
        // The parameters of the event are extended in place, so the command sees the chosen value
        // and its text next to what the item sent. A value outside the texts gives an empty text.
        params.at(CString("object-value")).setInt(x);
        params.at(CString("object-value-string")).setString(x >= 0 && x < texts.getCount() ? texts.get(x)
                                                                                           : CString());
        if (CError* err = runCommand(CString("popup-result"), &params))
            return makeError(err, kPath, 251, fullName, emptyString);
        if (!guard.alive())
            return nullptr;
    }
    // Attribute mode reaches this point too, so an array that also has a values parameter writes
    // both.
    if (!valuesParam || isDisableValuesUpdate)
        return nullptr;
    // An element past the items is not one the array shows.
    if (index >= objects.getCount())
        return nullptr;
    // Adds back the minimum that objectValue takes off: with a minimum of 1, x = 3 is written as
    // 4.
    const double written = (double)x + (double)roundToInt(valuesParam->getMinValue(0));
    // Both ways open here and close after the unique-value writes, so the elements cleared by
    // those writes belong to the same step as the choice. The closing branch must match the
    // opening one.
    if (combine) {
        undoGroup.submitAndReopen();
        undoGroup.addParam(valuesParam);
    } else {
        valuesParam->beginChange(false, -1, nullptr);
    }
    writeElement(index, written);
    // If item 0 holds 5 and item 2 now takes 5, element 0 is set to 0. Only elements that have an
    // item are compared.
    if (isUniqueValuesOnly)
        for (int32_t j = 0; j < objects.getCount(); ++j)
            if (j != index && std::fabs(valuesParam->getValue(j, -1)[0] - written) <= kEpsilon)
                writeElement(j, 0.0);
    if (combine)
        undoGroup.submit(emptyString);
    else
        valuesParam->endChange();
    return nullptr;
}

CError* CControlArray::onSetObjectValueByString(CEventParams& params)
{
    CAttrValue* stringValue = params.findValue(CString("string"));
    const CString wanted = stringValue ? stringValue->getString() : CString();
    // The list may not have resolved at start-up, so binding is tried once more. If it still does
    // not resolve, the request is dropped without an error.
    if (!valueList.resolve()) {
        if (CError* err = bindValueList())
            return makeError(err, kPath, 313, fullName, emptyString);
        if (!valueList.resolve())
            return nullptr;
    }
    CStringArray texts;
    collectValueTexts(texts, 0);
    // The first equal text wins, and its position becomes the value. Without a match the attribute
    // stays as it is, but the items are refreshed all the same.
    for (int32_t j = 0; j < texts.getCount(); ++j)
        if (texts.get(j) == wanted) {
            if (CError* err = storeObjectValue(j, 331))
                return err;
            break;
        }
    if (CError* err = updateObjectValues())
        return makeError(err, kPath, 336, fullName, emptyString);
    return nullptr;
}

CError* CControlArray::onToggleDefaultValue(CEventParams& params)
{
    const int32_t index = paramInt(params, "object-index", 0);
    // Only the elements of the items: an index from elsewhere would make the
    // remembered values grow without bound.
    if (!valuesParam || index < 0 || index >= objects.getCount())
        return nullptr;
    const double current = valuesParam->getValue(index, -1)[0];
    // The remembered values are kept per element attribute, so switching "element" gives each
    // setting its own memory.
    CTreeMap<int32_t, double>& remembered = rememberedValues.findOrInsert(element)->value;
    // Fills every missing index up to the requested one, which keeps the keys without gaps and
    // lets the count serve as the next free index. On an empty map, index 3 creates entries 0 to
    // 3.
    for (int32_t j = remembered.getCount(); j <= index; ++j)
        remembered.findOrInsert(j)->value = valuesParam->getPlain(j, 0);
    const double base = valuesParam->getPlain(index, 0);
    double& slot = remembered.findOrInsert(index)->value;
    valuesParam->beginChange(false, -1, nullptr);
    // With a default of 0 and a current value of 5, the first toggle remembers 5 and writes 0; the
    // next finds 0 and writes 5 back. An element at its default that was never toggled just gets
    // the default again.
    if (std::fabs(current - base) <= kEpsilon) {
        writeElement(index, slot);
    } else {
        slot = current;
        writeElement(index, base);
    }
    valuesParam->endChange();
    return nullptr;
}

CError* CControlArray::onObjectValueListUpdate()
{
    if (isAttrMode) {
        if (CError* err = updateObjectValues())
            return makeError(err, kPath, 202, fullName, emptyString);
    } else if (valuesParam) {
        // The inner wrap carries the position used in onUIParamChanged, so a failed refresh leaves
        // the same trail by either route. Without a values parameter and outside attribute mode, a
        // list change has nothing to refresh.
        if (CError* err = updateObjectValues())
            return makeError(makeError(err, kPath, 128, fullName, emptyString), kPath, 207, fullName, emptyString);
    }
    return nullptr;
}

} // namespace tmb
