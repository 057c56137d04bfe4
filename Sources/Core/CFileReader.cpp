/*
 * Reads a file through a POSIX descriptor and turns each failure into an error object that carries
 * the file name and a cause. The descriptor is the state shared by all operations: open sets it,
 * close resets it to -1, and the position that reads and seeks move is the one the system keeps
 * for it. Operations on a closed reader are not checked for separately; they pass -1 to the system
 * and report the error it returns. Callers own the returned errors, and null means success.
 */
#include "Core/CFileReader.h"

#include "Core/SystemErrorCause.h"
#include "Platform/PosixFile.h"
#include "Platform/SystemError.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tmb {

namespace {

constexpr CErrorLocation kLocOpen = {"/libtmb/Sources/Core/CFileReader", 44};
constexpr CErrorLocation kLocClose = {"/libtmb/Sources/Core/CFileReader", 68};
constexpr CErrorLocation kLocConsume = {"/libtmb/Sources/Core/CFileReader", 86};
constexpr CErrorLocation kLocReadError = {"/libtmb/Sources/Core/CFileReader", 103};
constexpr CErrorLocation kLocReadBeyondEnd = {"/libtmb/Sources/Core/CFileReader", 107};
constexpr CErrorLocation kLocReadStreamed = {"/libtmb/Sources/Core/CFileReader", 125};
constexpr CErrorLocation kLocGetPosition = {"/libtmb/Sources/Core/CFileReader", 141};
constexpr CErrorLocation kLocSetPosition = {"/libtmb/Sources/Core/CFileReader", 156};
constexpr CErrorLocation kLocGetSize = {"/libtmb/Sources/Core/CFileReader", 171};

// The placeholders are filled in the order of the arguments that follow the message in makeError:
// here the name, the cause and the flags.
const char* const kMsgOpen =
    "@tmbstr_CFileReader_open_OpenError Unable to open file '%1' for reading (%2, flags %3).";
const char* const kMsgClose = "@tmbstr_CFileReader_close_CloseError Unable to close file '%1' after reading (%2).";
const char* const kMsgConsume =
    "@tmbstr_CFileReader_consume_PosError Unable to increment file's '%1' consume position by %2 (%3).";
const char* const kMsgReadError = "@tmbstr_CFileReader_read_ReadError Unable to read from file '%1' (%2).";
const char* const kMsgReadBeyondEnd =
    "@tmbstr_CFileReader_read_ReadBeyondEnd Unable to read from file '%1' (required %2 bytes, read %3 bytes).";
const char* const kMsgReadStreamed =
    "@tmbstr_CFileReader_readStreamed_ReadError Unable to read from file '%1' (%2).";
const char* const kMsgGetPosition =
    "@tmbstr_CFileReader_getPosition_PosError Unable to get file's '%1' reading position (%2).";
const char* const kMsgSetPosition =
    "@tmbstr_CFileReader_setPosition_PosError Unable to set file's '%1' reading position to %2 (%3).";
const char* const kMsgGetSize = "@tmbstr_CFileReader_getSize_FileSizeError Unable to get file's '%1' size (%2).";

// System codes used beyond the errno table.
constexpr int32_t kErrorSharingViolation = 32;
// Used for a negative count, which is refused before any system call, so errno holds no cause for
// it.
constexpr int32_t kErrorInvalidParameter = 87;
constexpr int32_t kErrorInvalidName = 123;
constexpr int32_t kErrorNegativeSeek = 131;

std::atomic<CFileReader::ReadHook> readHook{nullptr};

void callReadHook(const CString& fileName)
{
    // The pointer is loaded once into a local, so a hook removed by another thread between the
    // test and the call cannot lead to a call through null.
    if (CFileReader::ReadHook hook = readHook.load(std::memory_order_acquire))
        hook(fileName);
}

CString decimal(uint64_t value)
{
    // The largest value, 18446744073709551615, takes 20 digits and a terminator, which fits in 24.
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIu64, value);
    return CString(text);
}

// Opens an existing file for reading with the share rule of the flags;
// returns the descriptor, or -1 with the system code.
int openForReading(const CString& name, int32_t flags, int32_t& code)
{
    // A C path ends at its first NUL, so such a name would otherwise open a different,
    // shorter-named file.
    if (name.hasEmbeddedNul()) {
        code = kErrorInvalidName;
        return -1;
    }
    std::string path = toSystemPath(name.toUtf8());
    int fd = openRegularFileForReading(path, code);
    if (fd < 0)
        return -1;
    // Exclusive use keeps every other opener out; a shared opener only
    // keeps out those that want exclusive use.
    int lockMode = (flags & 3) ? LOCK_EX : LOCK_SH;
    // LOCK_NB makes a conflict fail at once instead of waiting. Two readers with flags 0 share the
    // file, while a third with flags 1 gets code 32. Other flock failures do not stop the open,
    // which then goes on without a lock. The lock is advisory, so it binds only openers that use
    // flock too, and it ends when the descriptor is closed.
    if (::flock(fd, lockMode | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        code = kErrorSharingViolation;
        return -1;
    }
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    code = 0;
    return fd;
}

} // namespace

void CFileReader::setReadHook(ReadHook hook)
{
    // The release store pairs with the acquire load in callReadHook, so whatever the installing
    // thread wrote before this call is visible to the hook on the reading thread.
    readHook.store(hook, std::memory_order_release);
}

CFileReader::~CFileReader()
{
    if (CError* error = close()) {
        logError(error);
        error->destroyAndDelete();
    }
}

CError* CFileReader::open(const CString& name, int32_t flags)
{
    // The earlier file is closed before the new one is tried, and an error of that close is only
    // logged. If the new open then fails, the reader stays closed.
    if (handle >= 0) {
        if (CError* error = close()) {
            logError(error);
            error->destroyAndDelete();
        }
    }
    int32_t code = 0;
    int fd = openForReading(name, flags, code);
    if (fd < 0)
        return makeError(nullptr, kLocOpen, emptyString, kMsgOpen, name, systemErrorCause(code),
                         CString::fromInt(flags));
    handle = fd;
    fileName = name;
    return nullptr;
}

CError* CFileReader::close()
{
    if (handle < 0) {
        fileName = emptyString;
        return nullptr;
    }
    int fd = handle;
    // The handle is given up before the system close, so even when that fails no later close or
    // destructor closes the same descriptor number again, which might by then belong to another
    // file. After a failure fileName keeps its value until the next close or successful open.
    handle = -1;
    if (::close(fd) != 0)
        return makeError(nullptr, kLocClose, emptyString, kMsgClose, fileName, systemErrorCause(lastSystemError()));
    fileName = emptyString;
    return nullptr;
}

CError* CFileReader::consume(int32_t count)
{
    int32_t code = kErrorInvalidParameter;
    if (count >= 0) {
        // Only the position moves and no bytes are read, so going past the end shows up at the
        // next read, which then finds 0 bytes.
        if (::lseek(handle, (off_t)count, SEEK_CUR) != (off_t)-1)
            return nullptr;
        code = lastSystemError();
    }
    return makeError(nullptr, kLocConsume, emptyString, kMsgConsume, fileName, CString::fromInt(count),
                     systemErrorCause(code));
}

CError* CFileReader::read(void* destination, int32_t count)
{
    if (count < 0)
        return makeError(nullptr, kLocReadError, emptyString, kMsgReadError, fileName,
                         systemErrorCause(kErrorInvalidParameter));
    callReadHook(fileName);
    uint8_t* to = (uint8_t*)destination;
    int32_t done = 0;
    // At least one call, so that a closed reader reports the system's error
    // also for a count of 0.
    do {
        // The system may deliver fewer bytes than asked, so the loop asks for the rest until count
        // is reached or a read returns 0 at the end of the file.
        ssize_t n = ::read(handle, to + done, (size_t)(count - done));
        if (n < 0) {
            // An interrupted call has delivered nothing; continue goes to the loop condition,
            // which holds while bytes are outstanding, and the read is repeated.
            if (errno == EINTR)
                continue;
            return makeError(nullptr, kLocReadError, emptyString, kMsgReadError, fileName,
                             systemErrorCause(lastSystemError()));
        }
        if (n == 0)
            break;
        done += (int32_t)n;
    } while (done < count);
    // With count 10 and 4 bytes left, done ends at 4 and the error says so. Those 4 bytes are in
    // the destination and the position has moved past them.
    if (done != count)
        return makeError(nullptr, kLocReadBeyondEnd, emptyString, kMsgReadBeyondEnd, fileName,
                         CString::fromInt(count), CString::fromInt(done));
    return nullptr;
}

// Takes the wanted size in count and returns there the bytes delivered, also on failure. The end
// of the file is no error: with 4 bytes left, a count of 10 comes back as 4, and the next call
// gives 0. Since the loop goes on after short reads, a smaller count on success means the end was
// reached.
CError* CFileReader::readStreamed(void* destination, int32_t& count)
{
    if (count < 0) {
        count = 0;
        return makeError(nullptr, kLocReadStreamed, emptyString, kMsgReadStreamed, fileName,
                         systemErrorCause(kErrorInvalidParameter));
    }
    callReadHook(fileName);
    uint8_t* to = (uint8_t*)destination;
    int32_t done = 0;
    do {
        ssize_t n = ::read(handle, to + done, (size_t)(count - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Bytes read before the failure are already in the destination, so the caller learns
            // how many are valid.
            count = done;
            return makeError(nullptr, kLocReadStreamed, emptyString, kMsgReadStreamed, fileName,
                             systemErrorCause(lastSystemError()));
        }
        if (n == 0)
            break;
        done += (int32_t)n;
    } while (done < count);
    count = done;
    return nullptr;
}

CError* CFileReader::getPosition(uint64_t& position)
{
    // Seeking by 0 from the current position returns it without moving; on failure the caller's
    // variable is left untouched.
    off_t at = ::lseek(handle, 0, SEEK_CUR);
    if (at == (off_t)-1)
        return makeError(nullptr, kLocGetPosition, emptyString, kMsgGetPosition, fileName,
                         systemErrorCause(lastSystemError()));
    position = (uint64_t)at;
    return nullptr;
}

CError* CFileReader::setPosition(uint64_t position)
{
    int32_t code = kErrorNegativeSeek;
    // A larger value would turn negative as a signed offset, so it is refused here; decimal prints
    // it unsigned in the message.
    if (position <= (uint64_t)INT64_MAX) {
        if (::lseek(handle, (off_t)position, SEEK_SET) != (off_t)-1)
            return nullptr;
        code = lastSystemError();
    }
    return makeError(nullptr, kLocSetPosition, emptyString, kMsgSetPosition, fileName, decimal(position),
                     systemErrorCause(code));
}

CError* CFileReader::getSize(uint64_t& size)
{
    struct stat info;
    // The size comes from the open descriptor, not the name, so the reading position stays put and
    // a file renamed meanwhile is still the one measured.
    if (::fstat(handle, &info) != 0)
        return makeError(nullptr, kLocGetSize, emptyString, kMsgGetSize, fileName,
                         systemErrorCause(lastSystemError()));
    size = (uint64_t)info.st_size;
    return nullptr;
}

} // namespace tmb
