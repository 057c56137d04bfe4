/*
 * Shows file dialogs without blocking the caller and delivers the chosen paths later as an event.
 * createDialog stores the request under a new id and sends that id to a hidden window; handleEvent
 * then has the backend start the dialog, and a timer on the same window polls it until sendResult
 * delivers the answer and retires the request. The entries are shared state guarded by
 * requestLock, and the work on a request uses copies taken under it. The built-in backend tries
 * the desktop portal first and then a zenity or kdialog child process, whose printed output is the
 * answer.
 */
#include "UI/CFileDialog.h"
#include "UI/CFileDialogPortal.h"

#include "Core/CByteBlock.h"
#include "Core/CLocalData.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CNotifyServer.h"
#include "Core/CStringUtf8.h"
#include "Core/CSystem.h"
#include "UI/CView.h"

#include "Platform/ChildProcess.h"
#include "Platform/NativeWindow.h"

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace tmb {

namespace {

constexpr CErrorLocation kLocRegisterClass{"/libtmb/Sources/UI/CFileDialog", 61};
constexpr CErrorLocation kLocCreateWin{"/libtmb/Sources/UI/CFileDialog", 97};
constexpr CErrorLocation kLocFolderItem{"/libtmb/Sources/UI/CFileDialog", 131};
constexpr CErrorLocation kLocPost{"/libtmb/Sources/UI/CFileDialog", 148};
constexpr CErrorLocation kLocInvalidMode{"/libtmb/Sources/UI/CFileDialog", 262};
constexpr CErrorLocation kLocFolderWrite{"/libtmb/Sources/UI/CFileDialog", 341};
constexpr CErrorLocation kLocDeliver{"/libtmb/Sources/UI/CFileDialog", 356};
constexpr CErrorLocation kLocUnavailable{"/libtmb/Sources/UI/CFileDialog", 372};

// Characters a file name cannot hold, blanked in a save dialog's name.
bool isForbiddenNameChar(uint32_t c)
{
    return c == '|' || c == '\\' || c == '/' || c == '*' || c == '"' || c == '>' || c == '<' || c == '?';
}

// An initial folder that the dialog gets, or empty when the system chooses.
std::string initialFolder(const CFileDialogRequest& request)
{
    // "." counts as no folder, so buildArguments passes no start path to zenity when there is no
    // file name either.
    if (request.folder.isEmpty() || request.folder.equals("."))
        return {};
    return request.folder.toUtf8();
}

// A path given as a positional argument never reads as an option.
std::string positional(std::string path)
{
    // A relative name such as "-x" becomes "./-x", which names the same file.
    if (!path.empty() && path[0] == '-')
        path = "./" + path;
    return path;
}

} // namespace

// The single service instance, which the static createDialog and wndProc reach by this name.
CFileDialog fileDialog;

// ---- the request ---------------------------------------------------------------------------------

void CFileDialogRequest::assign(const CFileDialogRequest& other)
{
    // The copy is made field by field, so a new field of the request has to be added here or it is
    // lost in the copy.
    mode = other.mode;
    folder = other.folder;
    fileName = other.fileName;
    defaultExtension = other.defaultExtension;
    filters.assign(other.filters);
    isMultiSelect = other.isMultiSelect;
    eventName = other.eventName;
    eventParams.assign(other.eventParams);
    folderKey = other.folderKey;
}

// ---- set-up ----------------------------------------------------------------------------------------

CError* CFileDialog::init(const CString& prefix)
{
    className = prefix;
    className.append(CString("FileDialog"));
    className.makeWide();
    int32_t code = registerPlatformWindowClass(className.toUtf8().c_str(), &CFileDialog::wndProc);
    if (code == 0) {
        // Set only when this call registered the class, because finalize unregisters it on the
        // strength of this flag.
        registered = true;
        return nullptr;
    }
    // The class is usable although someone else registered it: registered stays false, and
    // createDialog goes by the class name, which is set.
    if (code == kErrorClassAlreadyExists)
        return nullptr;
    return makeError(nullptr, kLocRegisterClass, emptyString,
                     "@tmbstr_CFileDialog_init_RegClassError Unable to register window class '%1' (error %2).",
                     className, CString::fromInt(code));
}

void CFileDialog::finalize()
{
    // Requests still queued or running end without an event.
    CSmallArray<int32_t, 4> ids;
    {
        CCriticalSectionLock hold(requestLock);
        for (auto it = entries.begin(); it != entries.end(); ++it)
            ids.append(it->key);
    }
    for (int32_t id : ids) {
        // The backend lets go of its dialog while the request's entry and window still exist;
        // retire then removes both.
        getBackend()->cancel(id);
        retire(id);
    }
    if (registered)
        unregisterPlatformWindowClass(className.toUtf8().c_str());
    registered = false;
    className.freeBuffer();
}

CFileDialogBackend* CFileDialog::getBackend()
{
    // A backend that has been set takes precedence over the built-in one.
    return backend ? backend : &processBackend;
}

int32_t CFileDialog::getQueuedCount()
{
    CCriticalSectionLock hold(requestLock);
    return entries.getCount();
}

// Returns a copy, so that the caller can work on it without the lock and even after the request is
// retired. An unknown id gives a default entry, which callers recognise by its null window.
CFileDialogEntry CFileDialog::getEntry(int32_t id)
{
    CCriticalSectionLock hold(requestLock);
    auto* node = entries.find(id);
    if (!node)
        return CFileDialogEntry();
    return *node->value;
}

// Ends a request and frees what it owns. The entry leaves the map under the lock, so a second call
// for the same id finds nothing and returns, and the window and entry are released once. The
// window is destroyed after the lock is let go.
void CFileDialog::retire(int32_t id)
{
    PlatformWindow window = nullptr;
    CFileDialogEntry* entry = nullptr;
    {
        CCriticalSectionLock hold(requestLock);
        auto* node = entries.find(id);
        if (!node)
            return;
        entry = node->value;
        window = entry->window;
        entries.erase(node);
    }
    if (window) {
        killPlatformTimer(window, kPollTimerId);
        destroyPlatformWindow(window);
    }
    delete entry;
}

// ---- the request's round trip ----------------------------------------------------------------------

CError* CFileDialog::createDialog(CView* requester, CFileDialogRequest request)
{
    CFileDialog& service = fileDialog;
    // Checked before anything is created. With a requester the user is told in its view and the
    // call counts as handled; without one the caller gets the error.
    if (CError* missing = service.getBackend()->findUnavailable()) {
        logError(missing);
        if (!requester)
            return missing;
        requester->showErrorMessage(missing, CString("File dialog"), true);
        return nullptr;
    }
    // The hidden window carries the request id through the queue; it is
    // never shown.
    int32_t code = 0;
    // Without a class name, as before init or after finalize, a plain platform window with the
    // same procedure carries the request.
    PlatformWindow window = service.registered || !service.className.isEmpty()
                                ? createPlatformWindowOfClass(service.className.toUtf8().c_str(), nullptr, &code)
                                : createPlatformWindow(&CFileDialog::wndProc, nullptr);
    if (!window)
        return makeError(nullptr, kLocCreateWin, emptyString,
                         "@tmbstr_CFileDialog_createDialog_CreateWin Unable to create new window (error %1).",
                         CString::fromInt(code ? code : kErrorInvalidParameter));

    // Only a save dialog's suggested name is altered: "AC/DC" becomes "AC DC", since the slash
    // would otherwise be read as a folder.
    if (request.mode == 1)
        for (int32_t i = 0; i < request.fileName.getLength(); ++i)
            if (isForbiddenNameChar(request.fileName.charAt(i)))
                request.fileName.setCharAt(i, ' ');
    // The first filter's key stands in for a missing default extension. It decides which filter is
    // preselected and what settleExtension appends to a name without one.
    if (request.defaultExtension.isEmpty() && !request.filters.isEmpty())
        request.defaultExtension = request.filters.firstNode()->key;
    if (!request.folderKey.isEmpty()) {
        // The folder that sendResult stored under this key replaces the one in the request; when
        // nothing is stored, the request's own folder stays.
        CByteBlock bytes;
        localData.getData(request.folderKey, bytes, kAppDataBytes, true);
        if (bytes.getSize() > 0) {
            CMemoryReader reader(bytes.getData(), bytes.getSize());
            CString folder;
            // A damaged item is logged and the dialog opens where it would
            // without one; the item's file is copied before it is replaced.
            if (CError* err = reader.readString(folder)) {
                logAndDropError(makeError(err, kLocFolderItem, emptyString, emptyString));
                localData.markDamaged(request.folderKey);
            } else {
                request.folder = folder;
            }
        }
    }

    int32_t id;
    {
        // The id is drawn and the entry stored under one lock, and the message is sent only
        // afterwards, so handleEvent can find the entry.
        CCriticalSectionLock hold(service.requestLock);
        id = service.nextRequestId++;
        auto* entry = new CFileDialogEntry();
        entry->window = window;
        // The dialog's parent: the top-level window on the screen that
        // holds the requester (the host's window around the editor, or a
        // window of the editor's own).
        const NativeWindowHandle own = requester ? requester->getWindowHandle() : 0;
        const PlatformWindow ownWindow = own ? findPlatformWindowOfNativeHandle(own) : nullptr;
        entry->ownerWindow = ownWindow ? getPlatformTopLevelHandle(ownWindow) : 0;
        entry->request = request;
        // The requester is remembered by name and server id, not by pointer, because its view may
        // be gone by the time the dialog answers.
        entry->senderName = requester ? requester->getFullName() : emptyString;
        entry->notifyServerId = requester ? requester->getNotifyServerId() : 0;
        service.entries.findOrInsert(id)->value = entry;
    }
    if (CError* err = CSystem::sendEvent(window, MsgFileDialog, id)) {
        // No message will arrive for this request, so its window and entry are removed here.
        service.retire(id);
        return makeError(err, kLocPost, emptyString, emptyString);
    }
    return nullptr;
}

intptr_t CFileDialog::wndProc(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // The message's lParam is the request id that createDialog sent.
    if (message == MsgFileDialog) {
        logAndDropError(fileDialog.handleEvent((int32_t)lParam));
        return 0;
    }
    if (message == kPlatformTimerMessage && wParam == kPollTimerId) {
        // The id of the request whose dialog runs in this window.
        int32_t id = (int32_t)(intptr_t)getPlatformWindowUserData(window);
        CStringArray results;
        // True means that the dialog has ended, with or without a choice; sendResult then retires
        // the request, which also stops this timer.
        if (fileDialog.getBackend()->poll(id, results))
            fileDialog.sendResult(id, results);
        return 0;
    }
    return defaultPlatformWindowProc(window, message, wParam, lParam);
}

CError* CFileDialog::handleEvent(int32_t id)
{
    CFileDialogEntry entry = getEntry(id);
    // The request was retired before its message arrived, so there is nothing to show.
    if (!entry.window)
        return nullptr;
    // Mode 0 opens files, 1 saves and 2 chooses a folder. Any other value ends the request without
    // an event.
    if (entry.request.mode < 0 || entry.request.mode > 2) {
        retire(id);
        return makeError(nullptr, kLocInvalidMode, emptyString,
                         "@tmbstr_CFileDialog_handleEvent_InvalidMode Invalid file dialog mode.");
    }
    CStringArray results;
    // True means there is nothing to wait for. The results may be empty, as when no dialog program
    // is found, and sendResult then only retires the request.
    if (getBackend()->start(id, entry, results)) {
        sendResult(id, results);
        return nullptr;
    }
    // The dialog runs on: poll it from this request's window.
    setPlatformWindowUserData(entry.window, (void*)(intptr_t)id);
    // Without a timer nobody would collect the answer, so the dialog is cancelled and the request
    // dropped.
    if (setPlatformTimer(entry.window, kPollTimerId, kPollPeriodMs) != 0) {
        getBackend()->cancel(id);
        retire(id);
    }
    return nullptr;
}

// Splits off the extension and supplies the default when there is none. With the default "cpf",
// "Lead" and "Lead." both become "Lead.cpf", while "Lead.wav" stays as it is and gives "wav".
void CFileDialog::settleExtension(CString& name, CString& extension, const CString& defaultExtension)
{
    int32_t dot = -1;
    for (int32_t i = name.getLength() - 1; i >= 0; --i)
        if (name.charAt(i) == '.') {
            dot = i;
            break;
        }
    extension = dot < 0 ? CString() : name.substring(dot + 1, name.getLength() - dot - 1);
    if (extension.isEmpty() && !defaultExtension.isEmpty()) {
        extension = defaultExtension;
        // A name that already ends in a dot gets no second one: in "Lead." the dot is at 4, which
        // is the length 5 minus 1.
        if (dot < 0 || dot != name.getLength() - 1)
            name.append(CString("."));
        name.append(defaultExtension);
    }
}

// Turns a backend's results into the event's parameters and ends the request. One result is a
// whole path; several are a folder followed by the names in it, as parseAnswer lays them out. No
// results, or an empty first one, mean that nothing was chosen, and no event is sent.
void CFileDialog::sendResult(int32_t id, const CStringArray& results)
{
    CFileDialogEntry entry = getEntry(id);
    if (!entry.window)
        return;
    const CFileDialogRequest& request = entry.request;
    if (results.getCount() > 0 && !results.get(0).isEmpty()) {
        // The dialog's path as the system holds it: only the slash splits
        // folder and name, a backslash is part of a name ("AC\DC.cpf").
        const std::string first = results.get(0).toUtf8();
        CEventParams params;
        // The requester's own parameters go in first, so a result with the same key replaces them.
        params.assign(request.eventParams);
        CString path;
        if (results.getCount() > 1) {
            // parseAnswer gives the folder without its last slash, so "/a/b" becomes "/a/b/", and
            // the empty string it gives for files in the root becomes "/".
            path = fromSystemPath(first + "/");
            int32_t count = 0;
            for (int32_t i = 1; i < results.getCount(); ++i) {
                CString name = results.get(i);
                if (name.isEmpty())
                    continue;
                // Empty names take no number, so the keys run without gaps from "filename1" up to
                // "filecount".
                ++count;
                CString extension;
                settleExtension(name, extension, request.defaultExtension);
                CString k = CString::fromInt(count);
                CString nameKey("filename");
                nameKey.append(k);
                CString extKey("extension");
                extKey.append(k);
                params.at(nameKey).setText(name);
                params.at(extKey).setText(extension);
            }
            params.at(CString("filecount")).setInt(count);
        } else {
            CString name;
            // A chosen folder is passed on whole as the path, and the file name and extension stay
            // empty.
            if (request.mode == 2) {
                path = fromSystemPath(first);
            } else {
                size_t slash = first.rfind('/');
                // The slash stays with the folder: "/a/b/x.cpf" has its last slash at 4, which
                // gives the path "/a/b/" and the name "x.cpf".
                path = fromSystemPath(slash == std::string::npos ? std::string() : first.substr(0, slash + 1));
                name = fromSystemPath(slash == std::string::npos ? first : first.substr(slash + 1));
            }
            CString extension;
            if (!name.isEmpty())
                settleExtension(name, extension, request.defaultExtension);
            // A requester that allows several files gets the numbered keys even for one file, so
            // it needs to read only one form.
            if (request.isMultiSelect) {
                params.at(CString("filecount")).setInt(1);
                params.at(CString("filename1")).setText(name);
                params.at(CString("extension1")).setText(extension);
            } else {
                params.at(CString("filename")).setText(name);
                params.at(CString("extension")).setText(extension);
            }
        }
        params.at(CString("path")).setText(path);
        if (!request.folderKey.isEmpty()) {
            CMemoryWriteBuffer buffer;
            if (CError* err = buffer.writeString(path))
                logAndDropError(makeError(err, kLocFolderWrite, emptyString, emptyString));
            CByteBlock bytes;
            buffer.takeData(bytes, false);
            // Failing to remember the folder does not hold back the choice: the event still goes
            // out, with the first line of the error added.
            if (CError* failure = localData.storeData(request.folderKey, bytes, this, kAppDataBytes)) {
                params.at(CString("folder-store-failure")).setText(failure->getLine(0));
                logAndDropError(failure);
            }
        }
        // Nothing is delivered once the requester's tree is gone.
        if (CNotifyServer::isServerRegistered(entry.notifyServerId))
            if (CError* err = CNotifyServer::sendEventToServer(entry.notifyServerId, entry.senderName,
                                                               request.eventName, params))
                logAndDropError(makeError(err, kLocDeliver, emptyString, emptyString));
    }
    // Reached with and without a choice. The request used above belongs to the local copy, so
    // nothing there depended on the entry deleted here.
    retire(id);
}

// ---- the desktop's dialogs -----------------------------------------------------------------------

CProcessFileDialogBackend::~CProcessFileDialogBackend()
{
    // The portal goes first and its pointer is cleared, because cancel below would otherwise call
    // into it.
    delete portal;
    portal = nullptr;
    // cancel erases from the running map, so the ids are copied before the loop.
    CSmallArray<int32_t, 4> ids;
    for (auto it = running.begin(); it != running.end(); ++it)
        ids.append(it->key);
    for (int32_t id : ids)
        cancel(id);
}

// Builds the command line for one dialog, the program's own name first. An unknown program gives
// an empty list, which start takes as no dialog to run.
std::vector<std::string> CProcessFileDialogBackend::buildArguments(const std::string& program,
                                                                   const CFileDialogRequest& request, uintptr_t parent)
{
    std::vector<std::string> args{program};
    // The dialog belongs to the editor's window: the window manager keeps it
    // above that window and the editor's other windows.
    if (parent && program == "zenity")
        args.push_back("--attach=" + std::to_string(parent));
    if (parent && program == "kdialog") {
        args.push_back("--attach");
        args.push_back(std::to_string(parent));
    }
    std::string folder = initialFolder(request);
    std::string name = request.fileName.toUtf8();
    std::string start = folder;
    // The slash joins folder and name, "/a/b" and "x.cpf" to "/a/b/x.cpf". With no name it marks
    // the path as a folder to open and not as a file to select.
    if (!start.empty() && start.back() != '/')
        start += '/';
    start += name;
    if (program == "zenity") {
        args.push_back("--file-selection");
        if (request.mode == 1)
            args.push_back("--save");
        if (request.mode == 2)
            args.push_back("--directory");
        if (request.mode == 0 && request.isMultiSelect) {
            args.push_back("--multiple");
            // A line break replaces zenity's usual "|" between paths, because parseAnswer splits
            // the answer into lines.
            args.push_back("--separator=\n");
        }
        if (!start.empty())
            args.push_back("--filename=" + start);
        if (request.mode != 2) {
            // The default extension's filter first, so that it is selected.
            std::vector<std::string> filters;
            for (auto it = request.filters.begin(); it != request.filters.end(); ++it) {
                std::string ext = it->key.toUtf8();
                // The key "cpf" with the text "Presets" gives "Presets (*.cpf) | *.cpf": the part
                // before the bar is shown, the part after it is matched.
                std::string f = "--file-filter=" + it->value.toUtf8() + " (*." + ext + ") | *." + ext;
                if (it->key == request.defaultExtension)
                    filters.insert(filters.begin(), f);
                else
                    filters.push_back(f);
            }
            for (auto& f : filters)
                args.push_back(f);
        }
        return args;
    }
    if (program == "kdialog") {
        // kdialog takes all filters as one argument with a line for each, such as "*.cpf|Presets".
        // The default extension's line is put in front of those gathered so far.
        std::string filter;
        for (auto it = request.filters.begin(); it != request.filters.end(); ++it) {
            std::string line = "*." + it->key.toUtf8() + "|" + it->value.toUtf8();
            if (it->key == request.defaultExtension)
                filter = filter.empty() ? line : line + "\n" + filter;
            else
                filter += (filter.empty() ? "" : "\n") + line;
        }
        if (request.mode == 2) {
            args.push_back("--getexistingdirectory");
            args.push_back(positional(folder.empty() ? "." : folder));
            return args;
        }
        if (request.mode == 0 && request.isMultiSelect) {
            args.push_back("--multiple");
            // Puts each path on a line of its own, the form that parseAnswer reads.
            args.push_back("--separate-output");
        }
        args.push_back(request.mode == 1 ? "--getsavefilename" : "--getopenfilename");
        // An empty start becomes "." so that the filter stays the second positional argument and
        // is not taken for the path.
        args.push_back(positional(start.empty() ? "." : start));
        if (!filter.empty())
            args.push_back(filter);
        return args;
    }
    return {};
}

// Lays out a dialog's printed paths as sendResult expects them. "/a/b/x" and "/a/b/y" on two lines
// give "/a/b", "x", "y"; a single path is passed on unsplit, and blank lines are skipped.
void CProcessFileDialogBackend::parseAnswer(const std::string& answer, CStringArray& results)
{
    std::vector<std::string> paths;
    size_t start = 0;
    while (start < answer.size()) {
        size_t end = answer.find('\n', start);
        if (end == std::string::npos)
            end = answer.size();
        std::string line = answer.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            paths.push_back(line);
        start = end + 1;
    }
    if (paths.size() == 1) {
        results.append(fromSystemPath(paths[0]));
        return;
    }
    if (paths.empty())
        return;
    // Several files of one folder: the folder, then each name.
    size_t slash = paths[0].rfind('/');
    // The first path alone decides the folder, so the paths have to share one. For "/x" the folder
    // is empty, and sendResult puts the slash back.
    std::string folder = slash == std::string::npos ? std::string() : paths[0].substr(0, slash);
    results.append(fromSystemPath(folder));
    for (const std::string& p : paths) {
        size_t s = p.rfind('/');
        results.append(fromSystemPath(s == std::string::npos ? p : p.substr(s + 1)));
    }
}

// Returns false when a dialog is running and has to be polled, and true when the request is over
// at once. It leaves the results empty, as the answer comes through poll.
bool CProcessFileDialogBackend::start(int32_t id, const CFileDialogEntry& entry, CStringArray& results)
{
    (void)results;
    if (!portal)
        portal = new CPortalFileDialogBackend();
    // The child process is tried only when the portal does not take the request, so an id runs in
    // one of the two.
    if (portal->start(id, entry))
        return false;
    std::string program = findProgram();
    if (program.empty()) {
        writeLogLine(CString("File dialog: neither zenity nor kdialog is installed; no dialog is shown."));
        return true;
    }
    std::vector<std::string> args = buildArguments(program, entry.request, entry.ownerWindow);
    int fd = -1;
    int pid = args.empty() ? -1 : startChildProcess(args, &fd);
    if (pid < 0)
        return true;
    auto* r = new Running();
    r->pid = pid;
    r->fd = fd;
    running.findOrInsert(id)->value = r;
    return false;
}

// zenity is preferred when both are installed; an empty string means neither.
std::string CProcessFileDialogBackend::findProgram()
{
    for (const char* name : {"zenity", "kdialog"})
        if (isProgramOnPath(name))
            return name;
    return {};
}

CError* CProcessFileDialogBackend::findUnavailable()
{
    // The portal is created and asked only when neither program is on the path, although start
    // tries the portal first.
    if (!findProgram().empty())
        return nullptr;
    if (!portal)
        portal = new CPortalFileDialogBackend();
    if (portal->isOffered())
        return nullptr;
    return makeError(nullptr, kLocUnavailable, emptyString,
                     "@tmbstr_CFileDialog_Unavailable No file dialog can be shown: none of the desktop portal's "
                     "file chooser, zenity and kdialog was found. Install zenity or kdialog, then try again.");
}

bool CProcessFileDialogBackend::poll(int32_t id, CStringArray& results)
{
    if (portal && portal->isRunning(id))
        return portal->poll(id, results);
    auto* node = running.find(id);
    // An id that is not running counts as ended without a choice, so that its request is retired
    // and not polled for ever.
    if (!node)
        return true;
    Running* r = node->value;
    char buffer[4096];
    bool closed = false;
    for (;;) {
        ssize_t n = ::read(r->fd, buffer, sizeof buffer);
        if (n > 0) {
            // A dialog answers with a few paths; more is not an answer.
            if (r->output.size() < 1 << 20)
                r->output.append(buffer, (size_t)n);
            continue;
        }
        if (n == 0)
            closed = true;
        else if (errno == EINTR)
            continue;
        break;
    }
    // The answer is complete only at end of file; until then the text read so far waits in output
    // for the next tick.
    if (!closed)
        return false;
    int status = 0;
    pid_t done = ::waitpid(r->pid, &status, WNOHANG);
    // The child may close its output shortly before it exits. The next tick reads end of file
    // again and asks once more.
    if (done == 0)
        return false;
    // Both programs exit with a non-zero status when the user cancels, which leaves the results
    // empty.
    if (done == r->pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        parseAnswer(r->output, results);
    else if (done < 0 && errno == ECHILD)
        parseAnswer(r->output, results); // a host that ignores SIGCHLD reaps the child itself
    ::close(r->fd);
    running.erase(node);
    delete r;
    return true;
}

void CProcessFileDialogBackend::cancel(int32_t id)
{
    // The portal is told for each id, as this function does not look up which of the two runs the
    // dialog.
    if (portal)
        portal->cancel(id);
    auto* node = running.find(id);
    // With no child process under this id there is nothing more to stop, so a repeated cancel does
    // no harm here.
    if (!node)
        return;
    Running* r = node->value;
    ::kill(r->pid, SIGTERM);
    ::waitpid(r->pid, nullptr, 0);
    ::close(r->fd);
    running.erase(node);
    delete r;
}

} // namespace tmb
