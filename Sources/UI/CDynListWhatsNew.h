#pragma once

// "ui:dynlist-whats-new": the version history as a dynamic list, one item
// per line in the text views' markup: for every child of the shared root
// named "whatsnew*" (newest first, as the shared document lists them) a
// separator line (except for the root's first child), a bold header with
// the version and its date, and a bullet line per note ("value" of each
// grandchild of the version object). Every list id gives the same lines; the
// list is built anew on every request. User-interface thread.

#include "UI/CDynList.h"

namespace tmb {

class CDynListWhatsNew : public CDynListObject {
public:
    static CObject* create(CClassInfo* info);
    void getItemTexts(int32_t listId, CStringArray& texts) override;
};

} // namespace tmb
