/*
 * Hands the web address in the "url" attribute to a launcher function, by default one that starts
 * xdg-open as a child process. The command first runs checkOpenable, then reads and escapes the
 * attribute again and launches it. The launcher pointer is shared by all instances, so replacing
 * it affects every opener.
 */
#include "UI/CURLOpener.h"

#include "Core/CClassInfo.h"
#include "Core/CObjectFactory.h"
#include "Platform/ChildProcess.h"

#include <vector>

namespace tmb {

namespace {

constexpr CErrorLocation kLocOpenUrl{"/libtmb/Sources/UI/CURLOpener", 18};
constexpr const char* kOpenerProgram = "xdg-open";
const char* const kMsgNoAddress = "@tmbstr_CURLOpener_NoAddress The web page cannot be opened: it has no address.";
const char* const kMsgNoOpener =
    "@tmbstr_CURLOpener_NoOpener The web page %1 cannot be opened: no program that opens web pages (xdg-open) "
    "could be started.";

// Starts xdg-open and lets it go; it is reaped at a later call.
bool launchWithXdgOpen(const std::string& address)
{
    // Children let go by earlier calls are collected here, so a finished one can remain until the
    // next launch.
    reapForgottenChildren();
    const int pid = startChildProcess({kOpenerProgram, address}, nullptr);
    if (pid <= 0)
        return false;
    forgetChildProcess(pid);
    return true;
}

CURLOpener::Launcher launcher = &launchWithXdgOpen;

} // namespace

CObject* CURLOpener::create(CClassInfo* info)
{
    return createObjectOf<CURLOpener>(info);
}

void CURLOpener::registerAttrs(CClassInfo& info)
{
    CObject::registerAttrs(info);
    TMB_COMMAND(info, CURLOpener, "open-url", openUrl, kLocOpenUrl);
}

void CURLOpener::setLauncher(Launcher newLauncher)
{
    launcher = newLauncher ? newLauncher : &launchWithXdgOpen;
}

CString CURLOpener::escapeBlanks(const CString& url)
{
    std::string in = url.toUtf8();
    std::string out;
    out.reserve(in.size());
    // Works on UTF-8 bytes, where a blank byte is never part of a longer character. Existing "%20"
    // sequences pass through unchanged.
    for (char c : in) {
        if (c == ' ')
            out += "%20";
        else
            out += c;
    }
    return CString::fromUtf8(out);
}

CError* CURLOpener::checkOpenable()
{
    const CString address = escapeBlanks(getAttrString(CString("url")));
    if (address.trim().isEmpty())
        return makeError(nullptr, kLocOpenUrl, emptyString, kMsgNoAddress);
    // The search for xdg-open applies only to the default launcher, so a replacement works on a
    // machine without it.
    if (launcher == &launchWithXdgOpen && !isProgramOnPath(kOpenerProgram))
        return makeError(nullptr, kLocOpenUrl, emptyString, kMsgNoOpener, address);
    return nullptr;
}

CError* CURLOpener::openUrl()
{
    if (CError* err = checkOpenable())
        return err;
    const CString address = escapeBlanks(getAttrString(CString("url")));
    // Starting can still fail after the check has passed, so the same error is reported here.
    if (!launcher(address.toUtf8()))
        return makeError(nullptr, kLocOpenUrl, emptyString, kMsgNoOpener, address);
    return nullptr;
}

} // namespace tmb
