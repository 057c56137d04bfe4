#pragma once

#include "Core/CError.h"
#include "Core/CString.h"
#include "Platform/CCriticalSection.h"
#include "Platform/MessageQueue.h"

#include <cstdint>

namespace tmb {

// The file dialog's process-wide object. For now it owns the hidden dialog
// window class (the class-name prefix given at start-up followed by
// "FileDialog"), its request lock and the request ids; a class already present
// in the process is accepted and never unregistered by this module.
class CFileDialog {
public:
    CFileDialog() = default;
    ~CFileDialog() { finalize(); }
    CFileDialog(const CFileDialog&) = delete;
    CFileDialog& operator=(const CFileDialog&) = delete;

    // Registers the dialog window class.
    CError* init(const CString& prefix);
    // Unregisters the class when this module registered it and frees the texts.
    void finalize();

    const CString& getClassName() const { return className; }
    bool isRegistered() const { return registered; }

    // The dialog window's procedure: the dialogs themselves come later, so it
    // handles nothing yet.
    static intptr_t windowProc(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);

    CCriticalSection requestLock{4000};
    int32_t nextRequestId = 1;

private:
    bool registered = false; // true only when this module registered the class
    CString className;       // UTF-16
};

// The process-wide file-dialog object.
extern CFileDialog fileDialog;

} // namespace tmb
