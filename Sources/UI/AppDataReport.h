#pragma once

// What the user is told about the application-data items he changes: a
// change that could not be stored, a stored item that did not read whole and
// the copy kept of its file. Each message opens the view's error-message
// window and is written to the log. User-interface thread.

#include "Core/CApplicationData.h"
#include "Core/CAttrValueMap.h"
#include "Core/CError.h"
#include "Core/CString.h"

namespace tmb {

class CView;

// The title of a message that is no error: what a library kept of two
// hosts' edits, or why an edit changed nothing since another host changed
// what it was for. The error window's own title is "Error".
extern const char* const kNoticeTitle;

// Shows message (taken) in the view's error-message window under
// kNoticeTitle, and writes it to the log.
void tellNotice(CView& view, CError* message);

// Takes the failure of a store of the item (none: nothing happens, false).
// Tells the user that the change of the item could not be stored, why, and
// that it is kept only until the host closes; returns true.
bool reportStoreFailure(CView& view, const CString& item, CError* failure);

// The result event of a file dialog whose folder could not be remembered
// (see CFileDialog) tells the user so, naming the item folderKey.
void reportDialogFolderFailure(CView& view, CEventParams& params, const CString& folderKey);

// After a store of the item: when the store kept a copy of the item's
// damaged file before replacing it, tells the user where.
void reportKeptCopy(CView& view, CApplicationData& store, const CString& item);

// A damaged item found, to be told to the user now or later: the item, why
// it did not read whole, and the failure to keep the copy of its file (if
// any). The store says at the telling whether the user has heard of this
// damage already.
struct DamagedItemNotice {
    CApplicationData* store = nullptr; // none: nothing to tell
    CString item;
    CString reason;
    CError* copyFailure = nullptr;
    // Found while the process holds a change of the item it could not
    // store: that change is kept (with what of the file read whole) and
    // replaces the file at the store that follows, which also tells a copy
    // that could not be made (the notice only logs it).
    bool isHeld = false;

    bool isPending() const { return store != nullptr; }
};

// An item just read did not read whole (readError, taken): makes sure of the
// copy of its file at once and returns what to tell the user (nothing when
// readError is null), for tellDamagedItem now or later.
DamagedItemNotice keepDamagedItem(CApplicationData& store, const CString& item, CError* readError,
                                  bool isHeld = false);

// Shows the notice in the view's error-message window (in the log too) and
// empties it: the failure to keep the copy, and the message naming the
// item's file and its copy by their whole paths, unless the user was told of
// this damaged content before in this process.
void tellDamagedItem(CView& view, DamagedItemNotice& notice);

// Forgets the notice untold (the store keeps the damage to be told).
void dropDamagedItemNotice(DamagedItemNotice& notice);

// An item the view's owner has just read did not read whole (readError,
// taken): makes sure of the copy of its file at once and tells the user the
// item's path and the copy's (once per damaged content in the process); what
// read whole is in use (isHeld: see DamagedItemNotice). None: nothing
// happens.
void reportDamagedItem(CView& view, CApplicationData& store, const CString& item, CError* readError,
                       bool isHeld = false);

} // namespace tmb
