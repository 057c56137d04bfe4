/*
 * Registers the two window classes of the editor under names built from a start-up prefix, and
 * removes them again. With the prefix "Abc" the names are "AbcUIWindow" and "AbcBridge". Each
 * class has a flag, set only by a registration that succeeded here, and the clean-up acts on that
 * flag alone. A failure on the second class leaves the first registered until done() runs.
 */
#include "UI/CWindowClass.h"

#include "Platform/NativeWindow.h"
#include "UI/CUIEventBridge.h"
#include "UI/CWindowProc.h"

namespace tmb {

namespace {

constexpr CErrorLocation kLocRegisterWindowClass{"/libtmb/Sources/UI/CWindowClass", 66};
constexpr CErrorLocation kLocRegisterBridgeClass{"/libtmb/Sources/UI/CWindowClass", 95};

// Registers one class; registered tells whether this module registered it (a
// class present already is accepted). Any other failure becomes the message's
// error.
CError* registerClass(const CString& name, PlatformWindowProc procedure, uint32_t style, bool& registered,
                      const CErrorLocation& where, const char* message)
{
    int32_t code = registerPlatformWindowClassEx(name.toUtf8().c_str(), procedure, style);
    if (code == 0) {
        registered = true;
        return nullptr;
    }
    // Success for the caller, but registered is not set, so unregisterClass later leaves the class
    // to whoever registered it.
    if (code == kErrorClassAlreadyExists)
        return nullptr;
    return makeError(nullptr, where, emptyString, CString(message), name, CString::fromInt(code));
}

void unregisterClass(CString& name, bool& registered)
{
    // The name must still hold its text here, so it is freed last. Clearing the flag makes a
    // repeated done(), such as the one from the destructor, unregister nothing.
    if (registered)
        unregisterPlatformWindowClass(name.toUtf8().c_str());
    registered = false;
    name.freeBuffer();
}

} // namespace

CWindowClass editorWindowClass;

CError* CWindowClass::init(const CString& prefix)
{
    windowClassName = prefix;
    windowClassName.append(CString("UIWindow"));
    windowClassName.makeWide();
    // The editor windows receive double clicks.
    if (CError* err = registerClass(windowClassName, &uiWindowProc, kCsDblClks, windowRegistered,
                                    kLocRegisterWindowClass,
                                    "@tmbstr_CWindowClass_init_RegClassError Unable to register window class '%1' "
                                    "(error %2)."))
        return err;

    bridgeClassName = prefix;
    bridgeClassName.append(CString("Bridge"));
    bridgeClassName.makeWide();
    return registerClass(bridgeClassName, &CUIEventBridge::bridgeWindowProc, 0, bridgeRegistered,
                         kLocRegisterBridgeClass,
                         "@tmbstr_CWindowClass_init_RegBridgeClassError Unable to register bridge window class "
                         "'%1' (error %2).");
}

void CWindowClass::done()
{
    unregisterClass(bridgeClassName, bridgeRegistered);
    unregisterClass(windowClassName, windowRegistered);
}

} // namespace tmb
