/*
 * Joins the texts of a value list into a label's title. Child setup first lets the base class
 * finish, then binds the list's change event to a command, and last calls that command's handler
 * directly, so the title is filled before a first change arrives. The handler rebuilds the whole
 * string on each run and keeps no state between runs.
 */
#include "UI/Controls/CGroupLabel.h"

#include "Core/CObjectFactory.h"
#include "UI/CValueList.h"

namespace tmb {

namespace {

constexpr const char* kPath = "/libtmb/Sources/UI/Controls/CGroupLabel";
constexpr CErrorLocation kLocAutoScrollTimer{"/libtmb/Sources/UI/Controls/../CTextViewAutoScroll", 41};
constexpr CErrorLocation kLocAudioRoutingChange{"/libtmb/Sources/UI/Controls/CGroupLabel", 35};

} // namespace

CObject* CGroupLabel::create(CClassInfo* info)
{
    return createObjectOf<CGroupLabel>(info);
}

void CGroupLabel::registerAttrs(CClassInfo& info)
{
    CTextView::registerAttrs(info);
    TMB_COMMAND(info, CGroupLabel, "auto-scroll-timer", onAutoScrollTimer, kLocAutoScrollTimer);
    TMB_COMMAND(info, CGroupLabel, "audio-routing-change", onAudioRoutingChange, kLocAudioRoutingChange);
}

CError* CGroupLabel::initChilds()
{
    if (CError* err = CTextViewAutoScroll::initChilds())
        return makeError(err, kPath, 11, fullName, emptyString);
    routingLabels.setup(this, emptyString, emptyString, nullptr, "audio-routing-labels");
    routingLabels.isRequired = true;
    routingLabels.bindEvent("values-changed", "audio-routing-change");
    if (CError* err = onAudioRoutingChange())
        return makeError(err, kPath, 16, fullName, emptyString);
    return nullptr;
}

CError* CGroupLabel::onAudioRoutingChange()
{
    // Channel labels are the user's text: the title takes them as they are.
    CString text;
    if (CValueList* list = routingLabels.resolve())
        for (int32_t i = 0; i < list->values.getCount(); ++i) {
            // The separator goes before each text but the first: "In 1" and "In 2" give "In 1, In
            // 2".
            if (i > 0)
                text.append(CString(", "));
            text.append(list->values.get(i));
        }
    // An unresolved list leaves the text empty as well, so it shows this message too.
    if (text.isEmpty())
        text = "No active channels";
    CViewGuard guard(this);
    if (CError* err = setAttrTextNow("title", text))
        return traceAfter(err, guard, kPath, 29);
    return nullptr;
}

} // namespace tmb
