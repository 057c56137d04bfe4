#include "Platform/PosixFile.h"

#include "Platform/SystemError.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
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

int32_t lockFileExclusive(const std::string& path, int32_t timeoutMs, int& fd)
{
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return systemErrorForPath(errno, path);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    long pauseNs = 1000000;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        const int err = errno;
        if (err != EWOULDBLOCK && err != EINTR) {
            ::close(fd);
            fd = -1;
            return systemErrorFromErrno(err);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            fd = -1;
            return 33;
        }
        // Holders keep the lock for one read and one write of a small file.
        struct timespec pause{0, pauseNs};
        ::nanosleep(&pause, nullptr);
        pauseNs = pauseNs < 16000000 ? pauseNs * 2 : pauseNs;
    }
}

std::string resolveFileLinks(const std::string& path)
{
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info;
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        std::string target(info.st_size > 0 ? (size_t)info.st_size + 1 : 4096, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n <= 0 || (size_t)n >= target.size())
            return path;
        target.resize((size_t)n);
        if (target[0] != '/') {
            const size_t slash = current.find_last_of('/');
            if (slash != std::string::npos)
                target = current.substr(0, slash + 1) + target;
        }
        current = target;
    }
    return path;
}

int32_t keepCopyOfFile(const std::string& path, std::string& copy)
{
    copy.clear();
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno == ENOENT ? 0 : systemErrorForPath(errno, path);
    int out = -1;
    std::string name;
    int32_t code = 0;
    for (int n = 1; n <= 10000 && out < 0; ++n) {
        name = path + (n == 1 ? std::string(".bak") : ".bak" + std::to_string(n));
        out = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0 && errno != EEXIST) {
            code = systemErrorForPath(errno, name);
            break;
        }
    }
    if (out < 0) {
        ::close(in);
        return code ? code : systemErrorFromErrno(EEXIST);
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got < 0)
                code = lastSystemError();
            break;
        }
        for (ssize_t done = 0; done < got && code == 0;) {
            const ssize_t put = ::write(out, buffer + done, (size_t)(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                code = put < 0 ? lastSystemError() : systemErrorFromErrno(ENOSPC);
            else
                done += put;
        }
        if (code)
            break;
    }
    if (code == 0 && ::fsync(out) != 0)
        code = lastSystemError();
    if (::close(out) != 0 && code == 0)
        code = lastSystemError();
    ::close(in);
    if (code != 0) {
        ::unlink(name.c_str());
        return code;
    }
    syncFolderOf(name);
    copy = name;
    return 0;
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
