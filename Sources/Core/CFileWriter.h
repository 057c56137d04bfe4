#pragma once

#include "Core/COutputStream.h"
#include "Core/CString.h"

#include <cstdint>

namespace tmb {

// A positionable output stream into a file. Each operation is one system
// operation; there is no buffering. Failures name the file as it was passed
// to open and give the cause in words with the system error number.
//
// open writes the file in place: a rewriting open empties it at once, and
// what a failing sequence of writes wrote stays. Files that must never be
// left half written (settings, application data) use openReplacing or
// writeFileAtomically instead: the bytes go to a temporary file beside it,
// which close syncs and renames over the old file in one step.
class CFileWriter : public CPosOutputStream {
public:
    CFileWriter() = default;
    CFileWriter(const CFileWriter&) = delete;
    CFileWriter& operator=(const CFileWriter&) = delete;
    // Closes the file; an error of that close is logged and dropped. A
    // replacing writer that was not closed is discarded: the old file stays.
    ~CFileWriter() override;

    // Opens the file for writing: created or emptied, or with appending
    // created or kept and positioned at its end. Either of the two lowest
    // flag bits asks for exclusive use. Backslashes in the name are taken as
    // forward slashes; missing folders are not created.
    CError* open(const CString& name, int32_t flags, bool appending);
    // Opens a temporary file in the name's folder in place of the file: an
    // unnamed one where the file system allows, else "<name>.tmp-<pid>-<n>"
    // (cut to the system's limits, see temporaryNameFor). close syncs it
    // and renames it over the file (an unnamed one is first linked under
    // such a name); when a name is a symbolic link, the
    // file it points to is the one replaced (the temporary file lies beside
    // it) and the link stays. When a write failed, the close fails and
    // removes the temporary file instead. Temporary files of the same name
    // left by processes that no longer exist (killed during a save) are
    // removed here. A path of 4096 bytes or more (or a link to one) is
    // refused as "file name too long": it could be written only through its
    // folder, and nothing could open it again.
    CError* openReplacing(const CString& name);
    // Closing a closed writer succeeds and does nothing.
    CError* close();
    // Ends a replacing write without touching the file (the temporary file
    // is removed); a plain writer is just closed. Never fails.
    void discard();

    // Writes the bytes as the file's new contents in one step (through
    // openReplacing): on any failure the old contents stay.
    static CError* writeFileAtomically(const CString& name, const void* bytes, int32_t count);

    // The error code (see Platform/SystemError.h) of the last failure that
    // came from the system, 0 while there was none: what a short message
    // gives as the cause.
    int32_t getLastFailure() const { return lastFailure; }

    bool isOpen() const { return handle >= 0; }
    bool isReplacing() const { return replacing; }
    const CString& getFileName() const { return fileName; }

    CError* write(const void* source, int32_t count) override;
    CError* getPosition(uint64_t& position) override;
    CError* setPosition(uint64_t position) override;
    CError* getSize(uint64_t& size) override;

private:
    CError* closeReplacing();
    // Records code as the last failure: its cause, for the failure's message.
    CString failedWith(int32_t code);
    // Before a new open: ends what is open, logging an error of the close.
    void discardOrClose();

    int handle = -1;
    CString fileName;
    // Replacing only: the temporary file's name in the folder of
    // replacedPath (its bytes as they are), empty for an unnamed file, and
    // the code of the first failed write, 0 while none failed.
    CString tempName;
    // Replacing only: the system path the temporary file is renamed to (the
    // name with symbolic links followed), its bytes as they are.
    CString replacedPath;
    int32_t writeFailure = 0;
    int32_t lastFailure = 0;
    bool replacing = false;
};

} // namespace tmb
