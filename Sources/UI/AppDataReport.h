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

// What the user is to be told of a damaged item: the failure to keep the
// copy of its file (if any) and the message naming the item and the copy.
struct DamagedItemNotice {
    CError* copyFailure = nullptr;
    CError* message = nullptr;

    bool isPending() const { return copyFailure || message; }
};

// An item just read did not read whole (readError, taken): keeps a copy of
// its file at once and returns what to tell the user (empty when readError
// is null), for tellDamagedItem now or later.
DamagedItemNotice keepDamagedItem(CApplicationData& store, const CString& item, CError* readError);

// Shows the notice's messages in the view's error-message window (in the
// log too) and empties it.
void tellDamagedItem(CView& view, DamagedItemNotice& notice);

// Deletes the notice's messages untold.
void dropDamagedItemNotice(DamagedItemNotice& notice);

// An item the view's owner has just read did not read whole (readError,
// taken): keeps a copy of its file at once and tells the user the item's
// path and the copy's; what read whole is in use. None: nothing happens.
void reportDamagedItem(CView& view, CApplicationData& store, const CString& item, CError* readError);

} // namespace tmb
