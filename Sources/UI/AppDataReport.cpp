#include "UI/AppDataReport.h"

#include "UI/CView.h"

namespace tmb {

namespace {

constexpr CErrorLocation kLocStoreFailed{"/libtmb/Sources/UI/AppDataReport", 20};
constexpr CErrorLocation kLocKeptCopy{"/libtmb/Sources/UI/PresetLibrary", 40};
constexpr CErrorLocation kLocDamaged{"/libtmb/Sources/UI/AppDataReport", 30};

const char* const kMsgStoreFailed = "@tmbstr_AppDataReport_storeFailed The change of '%1' could not be saved: %2 "
                                    "It is kept only until the host is closed.";
const char* const kMsgKeptCopy =
    "@tmbstr_PresetLibrary_keptCopy The stored item '%1' could not be read whole, so what could be read was kept "
    "and the file was replaced. The original file was saved as '%2'.";
const char* const kMsgDamaged = "@tmbstr_AppDataReport_damaged The stored item '%1' could not be read whole (%2); "
                                "only what could be read is shown.";
const char* const kMsgDamagedCopy =
    "@tmbstr_AppDataReport_damagedCopy The stored item '%1' could not be read whole (%2); only what could be read "
    "is shown. The original file was saved as '%3'.";

// The first line of an error (its own message), and the error logged and
// deleted.
CString takeReason(CError* error)
{
    CString reason = error->getLineCount() > 0 ? error->getLine(0) : CString();
    logError(error);
    error->destroyAndDelete();
    return reason;
}

void show(CView& view, CError* message)
{
    logError(message);
    view.showErrorMessage(message, emptyString, true); // takes the error
}

} // namespace

bool reportStoreFailure(CView& view, const CString& item, CError* failure)
{
    if (!failure)
        return false;
    show(view, makeError(nullptr, kLocStoreFailed, emptyString, kMsgStoreFailed, item, takeReason(failure)));
    return true;
}

void reportDialogFolderFailure(CView& view, CEventParams& params, const CString& folderKey)
{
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

DamagedItemNotice keepDamagedItem(CApplicationData& store, const CString& item, CError* readError)
{
    DamagedItemNotice notice;
    if (!readError)
        return notice;
    const CString reason = takeReason(readError);
    CString path = store.getUserItemPath(item);
    if (CError* failure = store.keepCopyOfDamaged(item))
        notice.copyFailure =
            makeError(nullptr, kLocStoreFailed, emptyString, kMsgStoreFailed, item, takeReason(failure));
    const CString copy = store.takeKeptCopy(item);
    if (path.isEmpty() || copy.isEmpty())
        path = item;
    notice.message = copy.isEmpty() ? makeError(nullptr, kLocDamaged, emptyString, kMsgDamaged, path, reason)
                                    : makeError(nullptr, kLocDamaged, emptyString, kMsgDamagedCopy, path, reason, copy);
    return notice;
}

void tellDamagedItem(CView& view, DamagedItemNotice& notice)
{
    if (notice.copyFailure)
        show(view, notice.copyFailure);
    if (notice.message)
        show(view, notice.message);
    notice.copyFailure = nullptr;
    notice.message = nullptr;
}

void dropDamagedItemNotice(DamagedItemNotice& notice)
{
    for (CError* error : {notice.copyFailure, notice.message})
        if (error)
            error->destroyAndDelete();
    notice.copyFailure = nullptr;
    notice.message = nullptr;
}

void reportDamagedItem(CView& view, CApplicationData& store, const CString& item, CError* readError)
{
    DamagedItemNotice notice = keepDamagedItem(store, item, readError);
    tellDamagedItem(view, notice);
}

} // namespace tmb
