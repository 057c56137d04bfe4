#pragma once

// "ui:url-opener": opens the web address of its attribute "url" in the
// user's browser on the command "open-url" (blanks escaped as "%20", nothing
// else changed). The browser is started through xdg-open with the address as
// one argument, never through a shell. An empty address, or no xdg-open to
// start, is an error of the command (nothing is opened). Keeps no state
// between calls. User-interface thread.

#include "Core/CObject.h"

#include <string>

namespace tmb {

class CURLOpener : public CObject {
public:
    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    virtual CError* openUrl();
    // Why the page cannot be opened now (no address, no program that opens
    // web pages), or none: asked before anything is done in the page's name.
    CError* checkOpenable();

    // The address with every blank replaced by "%20".
    static CString escapeBlanks(const CString& url);

    // What opens an address (xdg-open by default); tests put a recorder
    // here. False when nothing could be started.
    using Launcher = bool (*)(const std::string& address);
    static void setLauncher(Launcher launcher);
};

} // namespace tmb
