/*
 * Turns a view's attributes into the settings its level-meter listeners share, then numbers and
 * attaches those listeners. In init the combo mode is checked first and the optional routing list
 * looked up next; the children are attached only when both succeed, so an error leaves the earlier
 * listener list as it was. The report methods do nothing until a derived class overrides them.
 */
#include "UI/CLevelMeterListenerOwner.h"

#include "Core/CObject.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CValueList.h"

namespace tmb {

namespace {

constexpr const char* kFile = "/libtmb/Sources/UI/CLevelMeterListenerOwner";
constexpr CErrorLocation kLocCombo{kFile, 42};
constexpr CErrorLocation kLocList{kFile, 53};

} // namespace

CLevelMeterListenerOwner::~CLevelMeterListenerOwner()
{
    listeners.resize(0);
}

void CLevelMeterListenerOwner::onBandUpdate(int32_t, int32_t, double) {}

void CLevelMeterListenerOwner::onChannelUpdate(int32_t, int32_t, double) {}

void CLevelMeterListenerOwner::onChannelCountChanged(int32_t) {}

int32_t CLevelMeterListenerOwner::parseComboMode(const CString& text)
{
    // The order must match ComboMode, because the index found is returned as the mode: "max" gives
    // 1, which is ComboMax.
    static const char* const names[] = {"sum", "max", "min", "avg", "rms"};
    for (int32_t i = 0; i < 5; ++i)
        if (text == CString(names[i]))
            return i;
    return -1;
}

CError* CLevelMeterListenerOwner::init(CObject* view)
{
    changed = true;
    int32_t mode = parseComboMode(view->getAttrString(CString("combo-mode")));
    if (mode < 0)
        return makeError(nullptr, kLocCombo, emptyString,
                         CString("@tmbstr_CLevelMeterBase_init_InvalidComboMode Invalid combo mode."));
    comboMode = mode;
    CValueList* routing = nullptr;
    if (view->getAttrBool(CString("use-channel-routing")) &&
        !view->getAttrString(CString("audio-channels-list")).isEmpty()) {
        if (CError* e = view->findObjectByAttr<CValueList>(&routing, CString("audio-channels-list"), true))
            return makeError(e, kLocList, emptyString, emptyString);
    }
    listeners.resize(0);
    for (int32_t i = 0; i < view->getChildCount(); ++i)
        if (auto* listener = dynamic_cast<CLevelMeterListener*>(view->getChild(i))) {
            // Counts listeners, not children, so a child of another type leaves no gap in the
            // numbering.
            int32_t index = listeners.getCount();
            listeners.append(listener);
            listener->attachToOwner(index, routing);
        }
    return nullptr;
}

} // namespace tmb
