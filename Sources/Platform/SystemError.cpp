#include "Platform/SystemError.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace tmb {

namespace {

// One row per cause: the errno value (0 for the causes this layer finds
// itself, which no errno names), the Windows code the message texts give,
// and the cause in words as the system names it. Where one code serves
// several errno values, its first row gives the words.
struct Cause {
    int errnoValue;
    int32_t code;
    const char* words;
};

const Cause kCauses[] = {
    {ENOENT, 2, "no such file"},                          // ERROR_FILE_NOT_FOUND
    {0, 3, "no such folder"},                             // ERROR_PATH_NOT_FOUND
    {EMFILE, 4, "too many open files"},                   // ERROR_TOO_MANY_OPEN_FILES
    {ENFILE, 4, nullptr},
    {EACCES, 5, "permission denied"},                     // ERROR_ACCESS_DENIED
    {EPERM, 5, nullptr},
    {EBADF, 6, "the file is not open"},                   // ERROR_INVALID_HANDLE
    {ENOMEM, 8, "out of memory"},                         // ERROR_NOT_ENOUGH_MEMORY
    {EXDEV, 17, "not on the same device"},                // ERROR_NOT_SAME_DEVICE
    {EROFS, 19, "read-only file system"},                 // ERROR_WRITE_PROTECT
    {0, 31, "general failure"},                           // ERROR_GEN_FAILURE
    {EBUSY, 32, "in use by another process"},             // ERROR_SHARING_VIOLATION
    {ETXTBSY, 32, nullptr},
    {0, 33, "locked by another process"},                 // ERROR_LOCK_VIOLATION
    {EOPNOTSUPP, 50, "operation not supported"},          // ERROR_NOT_SUPPORTED
    {ENXIO, 55, "no such device or address"},             // ERROR_DEV_NOT_EXIST
    {ENODEV, 55, nullptr},
    {EINVAL, 87, "invalid argument"},                     // ERROR_INVALID_PARAMETER
    {ENOSPC, 112, "no space left on the device"},         // ERROR_DISK_FULL
    {0, 123, "invalid file name"},                        // ERROR_INVALID_NAME
    {ESPIPE, 131, "invalid file position"},               // ERROR_NEGATIVE_SEEK
    {ENOTEMPTY, 145, "folder not empty"},                 // ERROR_DIR_NOT_EMPTY
    {EEXIST, 183, "file exists"},                         // ERROR_ALREADY_EXISTS
    {ENAMETOOLONG, 206, "file name too long"},            // ERROR_FILENAME_EXCED_RANGE
    {0, 222, "not a regular file"},                       // ERROR_BAD_FILE_TYPE
    {ENOTDIR, 267, "not a folder"},                       // ERROR_DIRECTORY
    {EFBIG, 223, "file too large"},                       // ERROR_FILE_TOO_LARGE
    {EISDIR, 336, "is a folder"},                         // ERROR_DIRECTORY_NOT_SUPPORTED
    {ESTALE, 1006, "stale file handle"},                  // ERROR_FILE_INVALID
    {EIO, 1117, "input/output error"},                    // ERROR_IO_DEVICE
    {EMLINK, 1142, "too many links"},                     // ERROR_TOO_MANY_LINKS
    {EDQUOT, 1295, "disk quota exceeded"},                // ERROR_DISK_QUOTA_EXCEEDED
    {ETIMEDOUT, 1460, "timed out"},                       // ERROR_TIMEOUT
    {EAGAIN, 1816, "resource temporarily unavailable"},   // ERROR_NOT_ENOUGH_QUOTA
    {ELOOP, 1921, "too many levels of symbolic links"},   // ERROR_CANT_RESOLVE_FILENAME
};

} // namespace

int32_t systemErrorFromErrno(int err)
{
    if (err == 0)
        return 0;
    for (const Cause& row : kCauses)
        if (row.errnoValue == err)
            return row.code;
    return 31; // ERROR_GEN_FAILURE
}

std::string systemErrorText(int32_t code)
{
    const char* words = "unknown cause";
    for (const Cause& row : kCauses)
        if (row.code == code && row.words) {
            words = row.words;
            break;
        }
    if (code == 0)
        words = "no error";
    return std::string(words) + ", error " + std::to_string(code);
}

int32_t systemErrorForPath(int err, const char* path)
{
    if (err == ENOENT && path) {
        const char* slash = std::strrchr(path, '/');
        if (slash && slash != path) {
            std::string folder(path, (size_t)(slash - path));
            struct stat info;
            if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
                return 3;
        }
    }
    return systemErrorFromErrno(err);
}

int32_t lastSystemError()
{
    return systemErrorFromErrno(errno);
}

} // namespace tmb
