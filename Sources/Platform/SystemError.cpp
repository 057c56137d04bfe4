#include "Platform/SystemError.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace tmb {

int32_t systemErrorFromErrno(int err)
{
    struct Row {
        int errnoValue;
        int32_t code;
    };
    static const Row table[] = {
        {0, 0},
        {ENOENT, 2},        // ERROR_FILE_NOT_FOUND (see systemErrorForPath for a missing folder)
        {ENOTDIR, 3},       // ERROR_PATH_NOT_FOUND
        {EMFILE, 4},        // ERROR_TOO_MANY_OPEN_FILES
        {ENFILE, 4},
        {EACCES, 5},        // ERROR_ACCESS_DENIED
        {EPERM, 5},
        {EISDIR, 5},
        {EBADF, 6},         // ERROR_INVALID_HANDLE
        {ENOMEM, 8},        // ERROR_NOT_ENOUGH_MEMORY
        {EXDEV, 17},        // ERROR_NOT_SAME_DEVICE
        {EROFS, 19},        // ERROR_WRITE_PROTECT
        {EBUSY, 32},        // ERROR_SHARING_VIOLATION
        {ETXTBSY, 32},
        {EINVAL, 87},       // ERROR_INVALID_PARAMETER
        {ENOSPC, 112},      // ERROR_DISK_FULL
        {EFBIG, 112},
        {EDQUOT, 112},
        {ESPIPE, 131},      // ERROR_NEGATIVE_SEEK
        {ENOTEMPTY, 145},   // ERROR_DIR_NOT_EMPTY
        {EEXIST, 183},      // ERROR_ALREADY_EXISTS
        {ENAMETOOLONG, 206},// ERROR_FILENAME_EXCED_RANGE
        {EIO, 1117},        // ERROR_IO_DEVICE
        {EAGAIN, 1816},     // ERROR_NOT_ENOUGH_QUOTA
        {ELOOP, 1921},      // ERROR_CANT_RESOLVE_FILENAME
    };
    for (const Row& row : table)
        if (row.errnoValue == err)
            return row.code;
    return 31; // ERROR_GEN_FAILURE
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
