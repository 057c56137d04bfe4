// CValueList: the rebuild (empty entry, manual items, collected items,
// capacity, separator, change test) and the text items of document children.

#include "UI/CValueList.h"

#include "Core/CObjectFactory.h"

namespace tmb {

namespace {

constexpr const char* kFile = "/libtmb/Sources/UI/CValueList";
constexpr const char* kHeader = "/libtmb/Sources/UI/Controls/../CValueList";
constexpr CErrorLocation kLocInit{kFile, 24};
constexpr CErrorLocation kLocInitChilds{kFile, 35};
constexpr CErrorLocation kLocInitChildsRebuild{kFile, 37};
constexpr CErrorLocation kLocReady{kFile, 39};
constexpr CErrorLocation kLocCollect{kFile, 78};
constexpr CErrorLocation kLocSend{kFile, 141};
constexpr CErrorLocation kLocMaxCapacity{kFile, 155};
constexpr CErrorLocation kLocUpdate{kFile, 161};
constexpr CErrorLocation kLocSetValues{kHeader, 96};
constexpr CErrorLocation kLocRegMaxCapacity{kHeader, 171};
constexpr CErrorLocation kLocRegUpdate{kHeader, 179};

bool sameTexts(const CStringArray& a, const CStringArray& b)
{
    if (a.getCount() != b.getCount())
        return false;
    for (int32_t i = 0; i < a.getCount(); ++i)
        if (a.get(i) != b.get(i))
            return false;
    return true;
}

// The position of the last occurrence of separator in text, or -1.
int32_t lastIndexOf(const CString& text, const CString& separator)
{
    const int32_t n = separator.getLength();
    // Starts at the last place where the separator fits. A separator longer than the text gives a
    // negative start, so the loop does not run and the result is -1.
    for (int32_t p = text.getLength() - n; p >= 0; --p) {
        bool match = true;
        for (int32_t i = 0; i < n && match; ++i)
            match = text.charAt(p + i) == separator.charAt(i);
        if (match)
            return p;
    }
    return -1;
}

} // namespace

// Builds items by gathering text in pending until a paragraph closes it. Content "a", a break,
// content "b" and then a paragraph with content "c" give the single item "a[BR]bc". Children with
// other tags are ignored.
void collectTextItems(const CObject* object, CStringArray& list)
{
    static const CString contentTag("content");
    static const CString breakTag("ui:textview-br");
    static const CString paragraphTag("ui:textview-p");
    CString pending;
    for (int32_t i = 0; i < object->getChildCount(); ++i) {
        CObject* child = object->getChild(i);
        if (child->tag == contentTag) {
            pending.append(child->getAttrString(CString("value")));
        } else if (child->tag == breakTag) {
            pending.append(CString("[BR]"));
        } else if (child->tag == paragraphTag) {
            pending.append(child->getAttrString(CString("content")));
            if (!pending.isEmpty()) {
                list.append(pending);
                pending = CString();
            }
            // The paragraph's own children are collected after its item and with their own pending
            // text, so they form separate items.
            collectTextItems(child, list);
        }
    }
    // Text after the last paragraph has nothing to close it and is added here. Empty text makes no
    // item.
    if (!pending.isEmpty())
        list.append(pending);
}

const CString& CValueList::emptyValueText()
{
    static const CString text("---");
    return text;
}

CValueList::~CValueList() = default;

CObject* CValueList::create(CClassInfo* info)
{
    return createObjectOf<CValueList>(info);
}

void CValueList::registerAttrs(CClassInfo& info)
{
    CObject::registerAttrs(info);
    TMB_ATTR(info, CValueList, "max-capacity", attrMaxCapacity, kLocRegMaxCapacity);
    TMB_COMMAND(info, CValueList, "update-values", onUpdateValues, kLocRegUpdate);
}

CError* CValueList::init()
{
    if (CError* e = CObject::init())
        return passError(e, kLocInit, getFullName());
    // These settings are read once, so "update-values" rebuilds with the values found here even if
    // the attributes have changed since.
    addEmptyValue = getAttrBool(CString("add-empty-value"));
    addManualItems = getAttrBool(CString("is-add-manual-items"));
    separatorChar = getAttrString(CString("separator-char"));
    return nullptr;
}

CError* CValueList::initChilds()
{
    if (CError* e = CObject::initChilds())
        return passError(e, kLocInitChilds, getFullName());
    if (CError* e = rebuild())
        return passError(e, kLocInitChildsRebuild, getFullName());
    // Sent after the first rebuild even when that found nothing and so raised no "values-changed".
    return passError(sendEvent(CString("value-list-ready"), false), kLocReady, getFullName());
}

CError* CValueList::attrMaxCapacity(CAttrValue& value)
{
    int32_t capacity = value.getInt(0);
    if (capacity == maxCapacity)
        return nullptr;
    // Stored before the rebuild, which reads it. Zero or a negative capacity means no limit.
    maxCapacity = capacity;
    return passError(rebuild(), kLocMaxCapacity, getFullName());
}

CError* CValueList::onUpdateValues()
{
    return passError(rebuild(), kLocUpdate, getFullName());
}

CError* CValueList::collectValues(CStringArray& list)
{
    // With addManualItems set, rebuild has already put the text items in the prefix, so collecting
    // them here would list them twice.
    if (!addManualItems)
        collectTextItems(this, list);
    return nullptr;
}

CError* CValueList::rebuild()
{
    CStringArray collected;
    if (addEmptyValue)
        collected.append(emptyValueText());
    if (addManualItems)
        collectTextItems(this, collected);
    // The count is taken before collectValues, so that the empty entry and the manual items are
    // not charged against the capacity.
    fixedCount = collected.getCount();
    if (CError* e = collectValues(collected))
        return passError(e, kLocCollect, getFullName());

    // The prefix may have been dropped by the class (a list not ready).
    const int32_t prefix = fixedCount < collected.getCount() ? fixedCount : collected.getCount();
    int32_t keep = collected.getCount();
    // Only collected items are limited: with one prefix entry, five collected items and a capacity
    // of 3, keep falls from 6 to 4.
    if (maxCapacity > 0 && keep > prefix + maxCapacity)
        keep = prefix + maxCapacity;

    CStringArray fullTexts;
    CStringArray shown;
    for (int32_t i = 0; i < keep; ++i) {
        const CString& item = collected.get(i);
        fullTexts.append(item);
        // Cuts at the last separator: "a/b/c" with "/" is shown as "a/b", while fullTexts keeps
        // the whole item at the same index. An item that starts with its only separator is shown
        // as empty text.
        int32_t cut = separatorChar.isEmpty() ? -1 : lastIndexOf(item, separatorChar);
        shown.append(cut < 0 ? item : item.substring(0, cut));
    }
    // Both arrays are compared because different full texts can share one shown text. An unchanged
    // list returns without an event.
    if (sameTexts(shown, values) && sameTexts(fullTexts, texts))
        return nullptr;
    // Both arrays are replaced before the event goes out, so a listener that reads the list finds
    // the new entries.
    values.assignStrings(shown);
    texts.assignStrings(fullTexts);
    return sendValuesChanged();
}

// Bypasses the empty entry, capacity, separator and change test, so the event is sent even for
// identical texts. A later rebuild compares against these texts and replaces them if its own
// result differs.
CError* CValueList::setValues(const CStringArray& newTexts)
{
    values.assignStrings(newTexts);
    texts.assignStrings(newTexts);
    return passError(sendValuesChanged(), kLocSetValues);
}

CError* CValueList::sendValuesChanged()
{
    return passError(sendEvent(CString("values-changed"), false), kLocSend, getFullName());
}

} // namespace tmb
