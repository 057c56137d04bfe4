#pragma once

// "ui:last-check-date": a label that shows when the user last opened the
// update-check page. "check" runs "open-url" of its child "url-opener",
// then stores today's date ("Mar 3, 2014") as the per-product item
// "last-check-date" ("dstr") and writes the date into its "title" template
// in place of every "%date%". The title stays empty while no date is stored.
// When the opener cannot open its page (no address, no program to open web
// pages, or that program could not be started) "check" shows why in a
// message window and stores no date.
// User-interface thread.

#include "Core/CTarget.h"
#include "UI/CTextView.h"

#include <ctime>

namespace tmb {

class CURLOpener;

class CLastCheckDate : public CTextView {
public:
    CString dateText;
    CString titleTemplate;
    CTarget<CURLOpener*> urlOpener;

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    CError* initChilds() override;
    virtual CError* check();

    // Writes the title from the template and the date text.
    CError* updateTitle();

    // The date text of a moment in local time: month, day, year.
    static CString formatDate(std::time_t moment);
    // The clock "check" reads (the system's by default); tests set their own.
    using Clock = std::time_t (*)();
    static void setClock(Clock clock);
};

} // namespace tmb
