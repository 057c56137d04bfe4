/*
 * Turns failures around stored items into messages that are logged and shown in a view's error
 * window. Errors passed in are consumed: their first line becomes the reason inside a new message,
 * and the window takes that message. Damage is handled in two steps: keepDamagedItem secures the
 * copy of the file at once and returns a notice, which tellDamagedItem shows later or
 * dropDamagedItemNotice discards. A notice is pending while its store pointer is set, so the store
 * must outlive it, and it may own an error that only those two calls release.
 */
#include "UI/AppDataReport.h"

#include "UI/CView.h"

namespace tmb {

namespace {

constexpr CErrorLocation kLocStoreFailed{"/libtmb/Sources/UI/AppDataReport", 20};
constexpr CErrorLocation kLocKeptCopy{"/libtmb/Sources/UI/AppDataReport", 40};
constexpr CErrorLocation kLocDamaged{"/libtmb/Sources/UI/AppDataReport", 30};

const char* const kMsgStoreFailed = "@tmbstr_AppDataReport_storeFailed The change of '%1' could not be saved: %2 "
                                    "It is kept only until the host is closed.";
const char* const kMsgKeptCopy =
    "@tmbstr_AppDataReport_keptCopy The stored item '%1' could not be read whole, so what could be read was kept "
    "and the file was replaced. The original file was saved as '%2'.";
// The four damage texts share one order of arguments (%1 item or path, %2 reason, %3 copy), since
// tellDamagedItem passes the same three to whichever it picks.
const char* const kMsgDamaged = "@tmbstr_AppDataReport_damaged The stored item '%1' could not be read whole (%2); "
                                "only what could be read is shown.";
const char* const kMsgDamagedCopy =
    "@tmbstr_AppDataReport_damagedCopy The stored item '%1' could not be read whole (%2); only what could be read "
    "is shown. The original file was saved as '%3'.";
const char* const kMsgDamagedHeld =
    "@tmbstr_AppDataReport_damagedHeld The stored item '%1' could not be read whole (%2); the changes this host "
    "could not save are kept, with what could be read of it, and replace it when saved.";
const char* const kMsgDamagedHeldCopy =
    "@tmbstr_AppDataReport_damagedHeldCopy The stored item '%1' could not be read whole (%2); the changes this "
    "host could not save are kept, with what could be read of it, and replace it when saved. The original file "
    "was saved as '%3'.";

// The first line of an error (its own message), and the error logged and
// deleted.
CString takeReason(CError* error)
{
    // Read before the error is deleted below; an error without lines gives an empty reason.
    CString reason = error->getLineCount() > 0 ? error->getLine(0) : CString();
    logError(error);
    error->destroyAndDelete();
    return reason;
}

void show(CView& view, CError* message)
{
    // Logged first, because the message is no longer ours after showErrorMessage.
    logError(message);
    view.showErrorMessage(message, emptyString, true); // takes the error
}

} // namespace

const char* const kNoticeTitle = "Notice";

void tellNotice(CView& view, CError* message)
{
    logError(message);
    view.showErrorMessage(message, CString(kNoticeTitle), true); // takes the message
}

bool reportStoreFailure(CView& view, const CString& item, CError* failure)
{
    if (!failure)
        return false;
    show(view, makeError(nullptr, kLocStoreFailed, emptyString, kMsgStoreFailed, item, takeReason(failure)));
    return true;
}

void reportDialogFolderFailure(CView& view, CEventParams& params, const CString& folderKey)
{
    // The event carries the failure as text, so it is wrapped in an error again for
    // reportStoreFailure, which takes it and shows its first line as %2.
    if (CAttrValue* reason = params.findValue(CString("folder-store-failure")))
        reportStoreFailure(view, folderKey, makeError(nullptr, kLocStoreFailed, emptyString, reason->getString()));
}

void reportKeptCopy(CView& view, CApplicationData& store, const CString& item)
{
    const CString copy = store.takeKeptCopy(item);
    if (copy.isEmpty())
        return;
    show(view, makeError(nullptr, kLocKeptCopy, emptyString, kMsgKeptCopy, item, copy));
}

DamagedItemNotice keepDamagedItem(CApplicationData& store, const CString& item, CError* readError, bool isHeld)
{
    DamagedItemNotice notice;
    if (!readError)
        return notice;
    // Set only once there is an error, so a null readError returns a notice that is not pending.
    notice.store = &store;
    notice.isHeld = isHeld;
    notice.item = item;
    notice.reason = takeReason(readError);
    // A failed copy does not stop the notice: the message is built now and owned by the notice
    // until it is told or dropped.
    if (CError* failure = store.keepCopyOfDamaged(item))
        notice.copyFailure =
            makeError(nullptr, kLocStoreFailed, emptyString, kMsgStoreFailed, item, takeReason(failure));
    return notice;
}

void tellDamagedItem(CView& view, DamagedItemNotice& notice)
{
    if (!notice.isPending())
        return;
    // Without its copy the damage is told at every find, with the failure;
    // with it, once per damaged content in the process (the store knows).
    CString copy;
    // With a copy failure the store is not asked, so copy stays empty and a text without %3 is
    // chosen below.
    const bool tell = notice.copyFailure || notice.store->takeDamageToTell(notice.item, copy);
    // Of a held change, the store that follows tells the same failure.
    if (notice.copyFailure && notice.isHeld)
        logAndDropError(notice.copyFailure);
    else if (notice.copyFailure)
        show(view, notice.copyFailure);
    // Either branch above has consumed the error; clearing the pointer keeps a later drop from
    // deleting it twice.
    notice.copyFailure = nullptr;
    if (tell) {
        CString path = notice.store->getUserItemPath(notice.item);
        // The full path is used only beside a copy. A held item with no copy, for example, gets
        // kMsgDamagedHeld with the plain item name as %1.
        if (path.isEmpty() || copy.isEmpty())
            path = notice.item;
        const char* const text = notice.isHeld ? (copy.isEmpty() ? kMsgDamagedHeld : kMsgDamagedHeldCopy)
                                               : (copy.isEmpty() ? kMsgDamaged : kMsgDamagedCopy);
        show(view, makeError(nullptr, kLocDamaged, emptyString, text, path, notice.reason, copy));
    }
    // Cleared even when nothing was shown, so a second call with the same notice returns at once.
    notice.store = nullptr;
}

void dropDamagedItemNotice(DamagedItemNotice& notice)
{
    // Deleted without logging. The store is not asked about the damage here, so a later find can
    // still tell it.
    if (notice.copyFailure)
        notice.copyFailure->destroyAndDelete();
    notice.copyFailure = nullptr;
    notice.store = nullptr;
}

void reportDamagedItem(CView& view, CApplicationData& store, const CString& item, CError* readError, bool isHeld)
{
    DamagedItemNotice notice = keepDamagedItem(store, item, readError, isHeld);
    tellDamagedItem(view, notice);
}

} // namespace tmb
