#include "UI/CURLOpener.h"

#include "Core/CClassInfo.h"
#include "Core/CObjectFactory.h"
#include "Platform/ChildProcess.h"

#include <vector>

namespace tmb {

namespace {

constexpr CErrorLocation kLocOpenUrl{"/libtmb/Sources/UI/CURLOpener", 18};

// Starts xdg-open and lets it go; it is reaped at a later call.
void launchWithXdgOpen(const std::string& address)
{
    reapForgottenChildren();
    if (address.empty())
        return;
    forgetChildProcess(startChildProcess({"xdg-open", address}, nullptr));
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
    for (char c : in) {
        if (c == ' ')
            out += "%20";
        else
            out += c;
    }
    return CString::fromUtf8(out);
}

CError* CURLOpener::openUrl()
{
    launcher(escapeBlanks(getAttrString(CString("url"))).toUtf8());
    return nullptr;
}

} // namespace tmb
