#pragma once

// The file dialog service: open, save and folder dialogs for views of the
// editor, run after the command that asks for one has returned. A view hands
// over a CFileDialogRequest; the service makes a hidden window for it, queues
// it under a new id and posts that window MsgFileDialog. When the
// user-interface thread's queue delivers the message, the dialog starts; its
// outcome comes back to the requesting view as the request's event, whose
// parameters carry the chosen folder ("path", with "/" separators) and file
// names ("filename", "extension", or numbered ones for several files). A
// cancelled or failed dialog sends no event. The folder last used for each
// "folderKey" is remembered in the per-product application data ("adat": one
// stream string); when that cannot be stored, the event also carries
// "folder-store-failure" (why) for the view to tell the user
// (reportDialogFolderFailure).
//
// The dialogs themselves come from a backend. On a desktop the default one
// asks the desktop portal, else starts zenity or kdialog as a child process with an argument vector
// (never through a shell) and reads its answer without blocking: the hidden
// window's timer polls the child's pipe and exit on the user-interface
// thread, so the editor keeps drawing while the dialog is open and the system
// creates no thread. Where a session bus offers the XDG desktop portal, its
// file chooser is used instead, its answer read from the bus on the same
// timer. Tests install a scripted backend.
//
// User-interface thread only, except that the queue of entries has a lock of
// its own (held only while an entry is inserted, copied or removed).

#include "Core/CAttrValueMap.h"
#include "Core/CError.h"
#include "Core/CNameMap.h"
#include "Core/CString.h"
#include "Core/CStringArray.h"
#include "Core/CTreeMap.h"
#include "Platform/CCriticalSection.h"
#include "Platform/MessageQueue.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tmb {

class CView;

// A request for one system dialog; copies are deep.
struct CFileDialogRequest {
    int32_t mode = 0;            // 0 open, 1 save, 2 folder
    CString folder{"."};         // "." or empty: the system chooses
    CString fileName;            // initial text of the name box
    CString defaultExtension;    // without the full stop
    CNameMap<CString> filters;   // extension -> description
    bool isMultiSelect = false;  // open mode only
    CString eventName;           // the result event
    CEventParams eventParams;    // copied into the result event
    CString folderKey;           // item remembering the folder; empty: none

    CFileDialogRequest() = default;
    CFileDialogRequest(const CFileDialogRequest& other) { assign(other); }
    CFileDialogRequest& operator=(const CFileDialogRequest& other)
    {
        if (this != &other)
            assign(other);
        return *this;
    }
    void assign(const CFileDialogRequest& other);
};

// One queued request.
struct CFileDialogEntry {
    PlatformWindow window = nullptr;      // the hidden window of the request
    uintptr_t ownerWindow = 0;            // the top-level window on the screen that holds the requester (0 off screen)
    CFileDialogRequest request;           // as completed by createDialog
    CString senderName;                   // full name of the requesting view
    int32_t notifyServerId = 0;           // notify server of the requester's tree
};

// Runs the system dialogs. A dialog either ends at once (start returns true
// with the chosen texts; none for a cancel) or runs on, and poll is asked on
// the hidden window's timer until it ends. The texts are the service's
// result texts: one full path, or the folder followed by the names when
// several files were chosen.
class CFileDialogBackend {
public:
    virtual ~CFileDialogBackend() = default;
    virtual bool start(int32_t id, const CFileDialogEntry& entry, CStringArray& results) = 0;
    virtual bool poll(int32_t id, CStringArray& results) = 0;
    // Ends a dialog that is still running (unload); no result.
    virtual void cancel(int32_t id) = 0;
    // Why no dialog can be shown now (what was looked for), asked afresh at
    // every request; none while dialogs can be shown.
    virtual CError* findUnavailable() { return nullptr; }
};

class CPortalFileDialogBackend;

// The dialogs of a desktop: the XDG desktop portal where the session bus
// offers it, else zenity or kdialog, whichever is installed (looked up on
// the PATH at every request, so that one installed while the host runs is
// found), as child processes read through a pipe.
class CProcessFileDialogBackend : public CFileDialogBackend {
public:
    ~CProcessFileDialogBackend() override;
    bool start(int32_t id, const CFileDialogEntry& entry, CStringArray& results) override;
    bool poll(int32_t id, CStringArray& results) override;
    void cancel(int32_t id) override;
    CError* findUnavailable() override;

    // The argument vector of a request for a dialog program ("zenity" or
    // "kdialog"); empty for a mode the program lacks. A parent (an X window,
    // 0 for none) is the window the dialog is a transient of.
    static std::vector<std::string> buildArguments(const std::string& program, const CFileDialogRequest& request,
                                                   uintptr_t parent = 0);
    // Turns a program's answer (paths separated by line feeds) into result
    // texts: one path as it is, several as their folder and their names.
    static void parseAnswer(const std::string& answer, CStringArray& results);

private:
    struct Running {
        int pid = -1;
        int fd = -1;
        std::string output;
    };
    CTreeMap<int32_t, Running*> running; // owned
    // The dialog program on the PATH ("zenity" or "kdialog"), empty for none.
    static std::string findProgram();

    CPortalFileDialogBackend* portal = nullptr; // owned, made at the first request
};

class CFileDialog {
public:
    // The private message of a request's hidden window (lParam the id).
    static constexpr uint32_t MsgFileDialog = 0x1403;
    // The timer that polls a running dialog, and its period.
    static constexpr uintptr_t kPollTimerId = 1;
    static constexpr uint32_t kPollPeriodMs = 50;

    CFileDialog() = default;
    ~CFileDialog() { finalize(); }
    CFileDialog(const CFileDialog&) = delete;
    CFileDialog& operator=(const CFileDialog&) = delete;

    // Registers the hidden window class (the prefix followed by "FileDialog").
    CError* init(const CString& prefix);
    // Ends queued and running requests without events, unregisters the class
    // when this module registered it and frees the texts.
    void finalize();

    // Queues a request of a view and posts its message; the dialog has not
    // run when this returns. When no dialog can be shown at all, the
    // requester's error display says what was looked for instead.
    static CError* createDialog(CView* requester, CFileDialogRequest request);

    // The hidden windows' procedure.
    static intptr_t wndProc(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);
    // Starts the dialog of a queued request.
    CError* handleEvent(int32_t id);
    // Turns the result texts into the result event, remembers the folder and
    // retires the request.
    void sendResult(int32_t id, const CStringArray& results);
    // A copy of a queued entry; one without a window when the id is not queued.
    CFileDialogEntry getEntry(int32_t id);

    // The backend of the dialogs; none restores the desktop's. Not owned.
    void setBackend(CFileDialogBackend* newBackend) { backend = newBackend; }
    CFileDialogBackend* getBackend();

    const CString& getClassName() const { return className; }
    bool isRegistered() const { return registered; }
    int32_t getQueuedCount();

    // Settles the extension of a chosen name: the text after its last full
    // stop, or the default extension appended (with a full stop) when that
    // is empty and a default is given.
    static void settleExtension(CString& name, CString& extension, const CString& defaultExtension);

    CCriticalSection requestLock{4000};
    int32_t nextRequestId = 1;

private:
    void retire(int32_t id);

    bool registered = false; // true only when this module registered the class
    CString className;       // UTF-16
    CTreeMap<int32_t, CFileDialogEntry*> entries; // owned
    CProcessFileDialogBackend processBackend;
    CFileDialogBackend* backend = nullptr;
};

// The process-wide file-dialog object.
extern CFileDialog fileDialog;

} // namespace tmb
