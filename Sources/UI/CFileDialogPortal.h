#pragma once

// The desktop's own file dialog through the XDG desktop portal
// (org.freedesktop.portal.FileChooser on the session bus). A request is a
// method call that returns at once with a request object; the user's answer
// comes later as that object's "Response" signal, which poll reads from the
// bus without waiting. Without a session bus, or when the portal refuses a
// call, start reports that it cannot serve and the caller falls back to the
// dialog programs.

#include "UI/CFileDialog.h"

#include <string>

struct DBusConnection;

namespace tmb {

class CPortalFileDialogBackend {
public:
    ~CPortalFileDialogBackend();
    // False when the portal cannot take the request (no bus, no portal).
    bool start(int32_t id, const CFileDialogEntry& entry);
    // True once the request has its answer (results: one full path, or the
    // folder and the names of several files; none when cancelled).
    bool poll(int32_t id, CStringArray& results);
    void cancel(int32_t id);
    bool isRunning(int32_t id) const;
    // Whether the session bus has the portal's file chooser, running or
    // startable on demand.
    bool isOffered();

    // A "file://" address as a local path ("%xx" escapes decoded); empty for
    // any other address.
    static std::string pathOfFileUri(const std::string& uri);

private:
    bool connect();
    void readAnswers();

    struct Running {
        std::string handle;
        bool answered = false;
        bool accepted = false;
        std::vector<std::string> paths;
    };
    DBusConnection* connection = nullptr;
    CTreeMap<int32_t, Running*> running; // owned
    int32_t tokenCounter = 0;
};

} // namespace tmb
