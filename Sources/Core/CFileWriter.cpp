#include "Core/CFileWriter.h"

#include "Core/SystemErrorCause.h"
#include "Platform/PosixFile.h"
#include "Platform/SystemError.h"
#include "Platform/TemporaryFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tmb {

namespace {

constexpr CErrorLocation kLocOpen = {"/libtmb/Sources/Core/CFileWriter", 45};
constexpr CErrorLocation kLocOpenAppendSize = {"/libtmb/Sources/Core/CFileWriter", 52};
constexpr CErrorLocation kLocOpenAppendPosition = {"/libtmb/Sources/Core/CFileWriter", 55};
constexpr CErrorLocation kLocClose = {"/libtmb/Sources/Core/CFileWriter", 78};
constexpr CErrorLocation kLocWriteError = {"/libtmb/Sources/Core/CFileWriter", 96};
constexpr CErrorLocation kLocWriteCount = {"/libtmb/Sources/Core/CFileWriter", 100};
constexpr CErrorLocation kLocGetPosition = {"/libtmb/Sources/Core/CFileWriter", 116};
constexpr CErrorLocation kLocSetPosition = {"/libtmb/Sources/Core/CFileWriter", 131};
constexpr CErrorLocation kLocGetSize = {"/libtmb/Sources/Core/CFileWriter", 146};
constexpr CErrorLocation kLocOpenReplacing = {"/libtmb/Sources/Core/CFileWriter", 172};
constexpr CErrorLocation kLocCloseReplacing = {"/libtmb/Sources/Core/CFileWriter", 214};
constexpr CErrorLocation kLocAtomicOpen = {"/libtmb/Sources/Core/CFileWriter", 251};
constexpr CErrorLocation kLocAtomicWrite = {"/libtmb/Sources/Core/CFileWriter", 254};
constexpr CErrorLocation kLocAtomicClose = {"/libtmb/Sources/Core/CFileWriter", 258};

const char* const kMsgOpen = "@tmbstr_CFileWriter_open_Error Unable to open file '%1' for %2 (%3, flags %4).";
const char* const kMsgClose = "@tmbstr_CFileWriter_close_Error Unable to close file '%1' after writing (%2).";
const char* const kMsgWriteError = "@tmbstr_CFileWriter_write_WriteError Unable to write to file '%1' (%2).";
const char* const kMsgWriteCount =
    "@tmbstr_CFileWriter_write_WriteErrorCount Unable to write to file '%1' (required %2 bytes, written %3 bytes).";
const char* const kMsgGetPosition =
    "@tmbstr_CFileWriter_getPosition_Error Unable to get file writing position for file '%1' (%2).";
const char* const kMsgSetPosition =
    "@tmbstr_CFileWriter_setPosition_Error Unable to set file writing position for file '%1' (%2).";
const char* const kMsgGetSize = "@tmbstr_CFileWriter_getSize_Error Unable to get file size of file '%1' (%2).";

constexpr int32_t kErrorIsAFolder = 336;
constexpr int32_t kErrorSharingViolation = 32;
constexpr int32_t kErrorInvalidParameter = 87;
constexpr int32_t kErrorInvalidName = 123;
constexpr int32_t kErrorNegativeSeek = 131;

// Opens (creating) a file for writing with the share rule of the flags and,
// when not appending, empties it once the lock is held, so that a file in
// exclusive use elsewhere is never emptied. Returns the descriptor, or -1
// with the system code.
int openForWriting(const std::string& path, int32_t flags, bool appending, int32_t& code)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        code = systemErrorForPath(errno, path);
        return -1;
    }
    int lockMode = (flags & 3) ? LOCK_EX : LOCK_SH;
    if (::flock(fd, lockMode | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        code = kErrorSharingViolation;
        return -1;
    }
    // Only regular files are emptied (devices and pipes have no contents).
    struct stat info;
    if (!appending && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::ftruncate(fd, 0) != 0) {
        code = lastSystemError();
        ::close(fd);
        return -1;
    }
    code = 0;
    return fd;
}

} // namespace

CFileWriter::~CFileWriter()
{
    if (replacing && handle >= 0) {
        logMessage(emptyString, "Unfinished replacement of file '%s' discarded.", logArg(fileName));
        discard();
        return;
    }
    if (CError* error = close()) {
        logError(error);
        error->destroyAndDelete();
    }
}

CError* CFileWriter::open(const CString& name, int32_t flags, bool appending)
{
    if (handle >= 0)
        discardOrClose();
    int32_t code = kErrorInvalidName;
    int fd = -1;
    if (!name.hasEmbeddedNul())
        fd = openForWriting(toSystemPath(name.toUtf8()), flags, appending, code);
    if (fd < 0)
        return makeError(nullptr, kLocOpen, emptyString, kMsgOpen, name,
                         CString(appending ? "appending" : "rewriting"), failedWith(code),
                         CString::fromInt(flags));
    handle = fd;
    // The name is stored before positioning, so that an error of it names the file.
    fileName = name;
    if (appending) {
        uint64_t size = 0;
        CError* error = getSize(size);
        if (error) {
            error = passError(error, kLocOpenAppendSize);
        } else if ((error = setPosition(size)) != nullptr) {
            error = passError(error, kLocOpenAppendPosition);
        }
        if (error) {
            // A failed open leaves the writer closed.
            ::close(handle);
            handle = -1;
            fileName = emptyString;
            return error;
        }
    }
    return nullptr;
}

void CFileWriter::discardOrClose()
{
    if (replacing) {
        discard();
        return;
    }
    if (CError* error = close()) {
        logError(error);
        error->destroyAndDelete();
    }
}

CError* CFileWriter::openReplacing(const CString& name)
{
    if (handle >= 0)
        discardOrClose();
    int32_t code = kErrorInvalidName;
    int fd = -1;
    std::string temp;
    if (!name.hasEmbeddedNul()) {
        // Through a symbolic link the file it points to is replaced: the
        // temporary file lies beside that file and the link stays.
        const std::string given = toSystemPath(name.toUtf8());
        std::string path = resolveFileLinks(given);
        replacedPath.assignCStr(path.c_str());
        struct stat target;
        bool exists = ::stat(path.c_str(), &target) == 0;
        // The temporary file is renamed through the folder's descriptor,
        // which reaches a path the system's path calls cannot: such a file
        // could never be opened again, so it is not written.
        if (!isReachablePath(given) || !isReachablePath(path)) {
            code = systemErrorFromErrno(ENAMETOOLONG);
        } else if (exists && S_ISDIR(target.st_mode)) {
            code = kErrorIsAFolder;
        } else {
            removeLeftoverTemporaries(path);
            // An unnamed file vanishes with a process killed before close;
            // where the file system has none, a named one is the fallback.
            fd = openUnnamedFileBeside(path);
            if (fd < 0)
                fd = createTemporaryBeside(path, temp, code);
            // The new file keeps the permissions of the one it replaces.
            if (fd >= 0 && exists)
                (void)::fchmod(fd, target.st_mode & 07777);
        }
    }
    if (fd < 0)
        return makeError(nullptr, kLocOpenReplacing, emptyString, kMsgOpen, name, CString("rewriting"),
                         failedWith(code), CString::fromInt(0));
    handle = fd;
    fileName = name;
    tempName.assignCStr(temp.c_str());
    writeFailure = 0;
    replacing = true;
    return nullptr;
}

CError* CFileWriter::close()
{
    if (handle < 0) {
        fileName = emptyString;
        return nullptr;
    }
    if (replacing)
        return closeReplacing();
    int fd = handle;
    handle = -1;
    if (::close(fd) != 0)
        return makeError(nullptr, kLocClose, emptyString, kMsgClose, fileName, failedWith(lastSystemError()));
    fileName = emptyString;
    return nullptr;
}

CError* CFileWriter::closeReplacing()
{
    int fd = handle;
    handle = -1;
    replacing = false;
    std::string temp = tempName.toLatin1();
    std::string path = replacedPath.toLatin1();
    tempName = emptyString;
    replacedPath = emptyString;

    int32_t code = writeFailure;
    if (code == 0 && ::fsync(fd) != 0)
        code = lastSystemError();
    // An unnamed file gets its temporary name only now, just before the
    // rename, so that a kill in between is the one moment a named file can
    // be left (the next replacement removes it).
    if (code == 0 && temp.empty())
        code = linkUnnamedFile(fd, path, temp);
    if (::close(fd) != 0 && code == 0)
        code = lastSystemError();
    if (code == 0)
        code = renameTemporaryOver(temp, path);
    if (code != 0) {
        removeTemporary(temp, path);
        return makeError(nullptr, kLocCloseReplacing, emptyString, kMsgClose, fileName, failedWith(code));
    }
    syncFolderOf(path);
    fileName = emptyString;
    return nullptr;
}

void CFileWriter::discard()
{
    if (!replacing) {
        if (CError* error = close()) {
            logError(error);
            error->destroyAndDelete();
        }
        return;
    }
    if (handle >= 0)
        ::close(handle);
    handle = -1;
    replacing = false;
    removeTemporary(tempName.toLatin1(), replacedPath.toLatin1());
    tempName = emptyString;
    replacedPath = emptyString;
    fileName = emptyString;
}

CString CFileWriter::failedWith(int32_t code)
{
    lastFailure = code;
    return systemErrorCause(code);
}

CError* CFileWriter::writeFileAtomically(const CString& name, const void* bytes, int32_t count)
{
    CFileWriter writer;
    if (CError* error = writer.openReplacing(name))
        return passError(error, kLocAtomicOpen);
    if (CError* error = writer.write(bytes, count)) {
        writer.discard();
        return passError(error, kLocAtomicWrite);
    }
    return passError(writer.close(), kLocAtomicClose);
}

CError* CFileWriter::write(const void* source, int32_t count)
{
    CError* error = nullptr;
    if (count < 0) {
        error = makeError(nullptr, kLocWriteError, emptyString, kMsgWriteError, fileName,
                          failedWith(kErrorInvalidParameter));
        if (writeFailure == 0)
            writeFailure = kErrorInvalidParameter;
        return error;
    }
    const uint8_t* from = (const uint8_t*)source;
    int32_t done = 0;
    // At least one call, so that a closed writer reports the system's error
    // also for a count of 0.
    do {
        ssize_t n = ::write(handle, from + done, (size_t)(count - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int32_t code = lastSystemError();
            if (writeFailure == 0)
                writeFailure = code;
            return makeError(nullptr, kLocWriteError, emptyString, kMsgWriteError, fileName, failedWith(code));
        }
        if (n == 0)
            break;
        done += (int32_t)n;
    } while (done < count);
    if (done != count) {
        lastFailure = systemErrorFromErrno(ENOSPC);
        if (writeFailure == 0)
            writeFailure = lastFailure;
        return makeError(nullptr, kLocWriteCount, emptyString, kMsgWriteCount, fileName, CString::fromInt(count),
                         CString::fromInt(done));
    }
    return nullptr;
}

CError* CFileWriter::getPosition(uint64_t& position)
{
    off_t at = ::lseek(handle, 0, SEEK_CUR);
    if (at == (off_t)-1)
        return makeError(nullptr, kLocGetPosition, emptyString, kMsgGetPosition, fileName,
                         failedWith(lastSystemError()));
    position = (uint64_t)at;
    return nullptr;
}

CError* CFileWriter::setPosition(uint64_t position)
{
    int32_t code = kErrorNegativeSeek;
    if (position <= (uint64_t)INT64_MAX) {
        if (::lseek(handle, (off_t)position, SEEK_SET) != (off_t)-1)
            return nullptr;
        code = lastSystemError();
    }
    return makeError(nullptr, kLocSetPosition, emptyString, kMsgSetPosition, fileName, failedWith(code));
}

CError* CFileWriter::getSize(uint64_t& size)
{
    struct stat info;
    if (::fstat(handle, &info) != 0)
        return makeError(nullptr, kLocGetSize, emptyString, kMsgGetSize, fileName,
                         failedWith(lastSystemError()));
    size = (uint64_t)info.st_size;
    return nullptr;
}

} // namespace tmb
