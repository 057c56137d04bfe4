/*
 * Turns the entries of a value list into the items of a dynamic list, splitting them anew on each
 * request and keeping no copy. A change in the value list runs valuesChanged, which announces it
 * to whoever listens to this list. findListByAttr works from the control's side: it creates such
 * an adapter when the named object is a value list, and otherwise points the control's reference
 * straight at the attribute's name.
 */
#include "UI/CDynListValueList.h"

#include "Core/CClassInfo.h"
#include "Core/CObjectFactory.h"
#include "UI/CValueList.h"

namespace tmb {

namespace {

const char* const kPath = "/libtmb/Sources/UI/CDynListValueList";
constexpr CErrorLocation kLocValuesChanged{"/libtmb/Sources/UI/CDynListValueList.h", 28};

} // namespace

CObject* CDynListValueList::create(CClassInfo* info)
{
    return createObjectOf<CDynListValueList>(info);
}

void CDynListValueList::registerAttrs(CClassInfo& info)
{
    CObject::registerAttrs(info);
    TMB_COMMAND(info, CDynListValueList, "values-changed", valuesChanged, kLocValuesChanged);
}

CError* CDynListValueList::init()
{
    if (CError* err = CObject::init())
        return makeError(err, kPath, 22, fullName, emptyString);
    // The value list is named by this object's own "value-list" attribute, the one findListByAttr
    // fills in on the child it creates.
    valueList.setup(this, emptyString, CString("values-changed"), nullptr, CString("value-list"));
    valueList.isRequired = true;
    valueList.bindEvent(CString("values-changed"), CString("values-changed"));
    return nullptr;
}

CError* CDynListValueList::valuesChanged()
{
    if (CError* err = notifyListUpdated())
        return makeError(err, kPath, 49, fullName, emptyString);
    return nullptr;
}

void CDynListValueList::getItemTexts(int32_t listId, CStringArray& texts)
{
    CValueList* list = valueList.resolve();
    if (!list || list->getCount() == 0)
        return;
    std::string separator = list->getAttrString(CString("separator-char")).toUtf8();
    for (int32_t i = 0; i < list->getCount(); ++i) {
        std::string value = list->getText(i).toUtf8(); // the whole entry, separator included
        int32_t number = i;
        std::string text = value;
        // The last separator counts: with ";" the entry "A;B;7" gives the text "A;B" and the
        // number 7. The entry "A;x" is still cut to "A", but its number stays the index.
        size_t at = separator.empty() ? std::string::npos : value.rfind(separator);
        if (at != std::string::npos) {
            text = value.substr(0, at);
            // Everything after the separator's first character.
            std::string digits = value.substr(at + 1);
            bool ok = false;
            int32_t parsed = parseIntA(digits.c_str(), &ok);
            if (ok && !digits.empty())
                number = parsed;
        }
        // The number is filed under index i, so each entry has to append exactly one text for the
        // two to stay in step.
        setItemValue(listId, i, number);
        texts.append(CString::fromUtf8(text));
    }
}

CError* CDynListValueList::findListByAttr(CObject* owner, CTarget<CDynListObject*>& target, const CString& attrName,
                                         const CString& changeCommand, bool required)
{
    CString name = owner->getAttrString(attrName);
    CObject* found = name.isEmpty() ? nullptr : owner->findObject(name);
    if (auto* values = dynamic_cast<CValueList*>(found)) {
        CAttrValueMap attrs;
        attrs.at(CString("value-list")).setText(values->getFullName());
        CObject* child = nullptr;
        if (CError* err = owner->createChild(&child, owner->getAttrString(CString("dynlist-value-list-tag")),
                                             CString("dynlist-value-list"), true, &attrs, nullptr))
            return makeError(err, kPath, 95, emptyString, emptyString);
        // The control follows the adapter from here on, not the value list itself.
        target.setup(owner, child->getFullName(), changeCommand, owner, emptyString);
    } else {
        target.setup(owner, emptyString, changeCommand, owner, attrName);
    }
    if (required)
        target.isRequired = true;
    // An optional reference that resolves to nothing still succeeds and is still bound; a required
    // one falls through to the error.
    if (target.resolve() || !required) {
        if (!changeCommand.isEmpty())
            target.bindEvent(CString("dynamic-list-updated"), changeCommand);
        return nullptr;
    }
    return makeError(nullptr, kPath, 121, emptyString,
                     "@tmbstr_CControlArray_init_NoTag Name attribute '%1' refers to invalid dynamic/value list "
                     "'%2' (in '%3').",
                     attrName, name, owner->getFullName());
}

} // namespace tmb
