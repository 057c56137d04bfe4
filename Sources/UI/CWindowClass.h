#pragma once

#include "Core/CError.h"
#include "Core/CString.h"

namespace tmb {

// The window classes of the editor: the class-name prefix given at start-up
// followed by "UIWindow" (the editor's windows) and followed by "Bridge" (the
// hidden windows of the cross-thread event bridge). A class already present
// in the process is accepted and never unregistered by this module.
class CWindowClass {
public:
    CWindowClass() = default;
    ~CWindowClass() { done(); }
    CWindowClass(const CWindowClass&) = delete;
    CWindowClass& operator=(const CWindowClass&) = delete;

    // Registers both classes; the first failure other than "present already"
    // is returned (a class registered before it stays registered).
    CError* init(const CString& prefix);
    // Unregisters each class this module registered and frees the names.
    void done();

    const CString& getWindowClassName() const { return windowClassName; }
    const CString& getBridgeClassName() const { return bridgeClassName; }
    bool isWindowClassRegistered() const { return windowRegistered; }
    bool isBridgeClassRegistered() const { return bridgeRegistered; }

private:
    bool windowRegistered = false; // true only when this module registered it
    bool bridgeRegistered = false;
    CString windowClassName; // UTF-16
    CString bridgeClassName; // UTF-16
};

// The process-wide editor window-class object.
extern CWindowClass editorWindowClass;

} // namespace tmb
