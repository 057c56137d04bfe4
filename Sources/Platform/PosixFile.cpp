#include "Platform/PosixFile.h"

#include "Platform/SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tmb {

namespace {

std::string folderOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

} // namespace

std::string toSystemPath(std::string_view utf8Name)
{
    std::string path(utf8Name);
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

int32_t systemErrorForPath(int err, const std::string& path)
{
    if (err == ENOENT) {
        struct stat info;
        std::string folder = folderOf(path);
        if (path.empty() || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return 3;
        return 2;
    }
    return systemErrorFromErrno(err);
}

void syncFolderOf(const std::string& path)
{
    std::string folder = folderOf(path);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fsync(fd);
    ::close(fd);
}

} // namespace tmb
