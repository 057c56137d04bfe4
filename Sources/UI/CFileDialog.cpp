#include "UI/CFileDialog.h"

#include "Platform/MessageQueue.h"

namespace tmb {

namespace {

constexpr CErrorLocation kLocRegisterClass{"/libtmb/Sources/UI/CFileDialog", 61};

} // namespace

CFileDialog fileDialog;

CError* CFileDialog::init(const CString& prefix)
{
    className = prefix;
    className.append(CString("FileDialog"));
    className.makeWide();
    int32_t code = registerPlatformWindowClass(className.toUtf8().c_str(), &CFileDialog::windowProc);
    if (code == 0) {
        registered = true;
        return nullptr;
    }
    if (code == kErrorClassAlreadyExists)
        return nullptr;
    return makeError(nullptr, kLocRegisterClass, emptyString,
                     "@tmbstr_CFileDialog_init_RegClassError Unable to register window class '%1' (error %2).",
                     className, CString::fromInt(code));
}

void CFileDialog::finalize()
{
    if (registered)
        unregisterPlatformWindowClass(className.toUtf8().c_str());
    registered = false;
    className.freeBuffer();
}

intptr_t CFileDialog::windowProc(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return defaultPlatformWindowProc(window, message, wParam, lParam);
}

} // namespace tmb
