#include "Platform/PosixFile.h"

#include "Platform/SystemError.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace tmb {

namespace {

constexpr int32_t kErrorFileNotFound = 2;
constexpr int32_t kErrorPathNotFound = 3;
constexpr int32_t kErrorAccessDenied = 5;

std::string folderOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

constexpr const char* kTemporaryMark = ".tmp-";

std::atomic<uint32_t> temporaryCounter{0};

// The process id in a temporary file's name "<leaf>.tmp-<pid>-<n>", or 0
// when the name is not one of leaf's temporary files.
long temporaryOwner(const char* name, const std::string& leaf)
{
    const std::string prefix = leaf + kTemporaryMark;
    if (std::string_view(name).substr(0, prefix.size()) != prefix)
        return 0;
    const char* at = name + prefix.size();
    if (*at < '0' || *at > '9')
        return 0;
    char* end = nullptr;
    const long owner = std::strtol(at, &end, 10);
    if (*end != '-' || end[1] < '0' || end[1] > '9')
        return 0;
    (void)std::strtoul(end + 1, &end, 10);
    return *end == 0 ? owner : 0;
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
            return kErrorPathNotFound;
        return kErrorFileNotFound;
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

int openRegularFileForReading(const std::string& path, int32_t& code)
{
    // Non-blocking for the open and the look at the type only: a pipe would
    // otherwise hold the open until a writer comes.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        code = systemErrorForPath(errno, path);
        return -1;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        code = kErrorAccessDenied;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        code = lastSystemError();
        ::close(fd);
        return -1;
    }
    code = 0;
    return fd;
}

int32_t keepCopyOfFile(const std::string& path, std::string& copy)
{
    copy.clear();
    int32_t openCode = 0;
    const int in = openRegularFileForReading(path, openCode);
    if (in < 0)
        return openCode == kErrorFileNotFound || openCode == kErrorPathNotFound ? 0 : openCode; // nothing to copy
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

std::string temporaryNameFor(const std::string& path)
{
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, "%s%ld-%u", kTemporaryMark, (long)::getpid(),
                  (unsigned)temporaryCounter.fetch_add(1));
    return path + suffix;
}

void removeLeftoverTemporaries(const std::string& path)
{
    const std::string folder = folderOf(path);
    const size_t slash = path.find_last_of('/');
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR* list = ::opendir(folder.c_str());
    if (!list)
        return;
    while (const dirent* entry = ::readdir(list)) {
        const long owner = temporaryOwner(entry->d_name, leaf);
        // EPERM: the process lives under another user.
        if (owner > 0 && owner != (long)::getpid() && ::kill((pid_t)owner, 0) != 0 && errno == ESRCH)
            (void)::unlinkat(::dirfd(list), entry->d_name, 0);
    }
    ::closedir(list);
}

int openUnnamedFileBeside(const std::string& path)
{
    // The name is given through the descriptor's entry in /proc.
    static const bool procFds = ::access("/proc/self/fd", X_OK) == 0;
    if (!procFds)
        return -1;
    return ::open(folderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

int32_t linkUnnamedFile(int fd, const std::string& linkName)
{
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, self, AT_FDCWD, linkName.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return systemErrorForPath(errno, linkName);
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
