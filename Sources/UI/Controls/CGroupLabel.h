#pragma once

// "ui:group-label": a one-line auto-scrolling label that names the input
// channels routed to the selected channel group: the texts of the value list
// named by "audio-routing-labels" (in the editor document its own child, an
// audio value list in the mode "audio-routing-labels"), joined with ", ", or
// "No active channels". The list's "values-changed" runs
// "audio-routing-change", which sets the title again.
//
// User-interface thread only.

#include "Core/CTarget.h"
#include "UI/CTextViewAutoScroll.h"

namespace tmb {

class CValueList;

class CGroupLabel : public CTextViewAutoScroll {
public:
    CTarget<CValueList*> routingLabels;

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    CError* initChilds() override;
    virtual CError* onAudioRoutingChange();
};

} // namespace tmb
