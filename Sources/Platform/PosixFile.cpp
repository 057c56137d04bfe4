#include "Platform/PosixFile.h"

#include "Platform/SystemError.h"
#include "Platform/TemporaryFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
constexpr int32_t kErrorNotARegularFile = 222;
constexpr int32_t kErrorNotAFolder = 267;
constexpr int32_t kErrorIsAFolder = 336;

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

// Copies kept beside one file: ".bak" up to ".bak10000".
constexpr int kMostCopies = 10000;

// The system's limits: bytes of one name (NAME_MAX) and of a whole path
// with its closing zero (PATH_MAX).
constexpr size_t kNameMax = 255;
constexpr size_t kPathMax = 4096;
// The most a temporary name adds to its stem: ".tmp-", a process id and a
// count of up to ten digits each, and the dash between them.
constexpr size_t kTemporarySuffixMax = 5 + 10 + 1 + 10;
// A cut stem ends in '~' and eight hexadecimal digits of the whole name.
constexpr size_t kCutMark = 9;

std::atomic<uint32_t> temporaryCounter{0};

std::string leafOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The part of the temporary names beside path before ".tmp-": the file's
// own name while the whole temporary name stays within the system's limits
// (a name of kNameMax bytes, a path below kPathMax), else as much of its
// start as fits and a hash of the whole name, so that the leftovers of one
// file are still told from another's.
std::string temporaryStem(const std::string& path)
{
    const std::string leaf = leafOf(path);
    const size_t folderBytes = path.size() - leaf.size();
    const size_t pathRoom = folderBytes + 1 < kPathMax ? kPathMax - 1 - folderBytes : 0;
    const size_t room = std::min(kNameMax, pathRoom);
    const size_t stemRoom = room > kTemporarySuffixMax ? room - kTemporarySuffixMax : 0;
    if (leaf.size() <= stemRoom)
        return leaf;
    uint32_t hash = 2166136261u; // FNV-1a
    for (unsigned char c : leaf)
        hash = (hash ^ c) * 16777619u;
    char mark[kCutMark + 1];
    std::snprintf(mark, sizeof mark, "~%08x", (unsigned)hash);
    return leaf.substr(0, stemRoom > kCutMark ? stemRoom - kCutMark : 0) + mark;
}

// The process id in a temporary file's name "<stem>.tmp-<pid>-<n>", or 0
// when the name is not one of the temporary files of the stem.
long temporaryOwner(const char* name, const std::string& stem)
{
    const std::string prefix = stem + kTemporaryMark;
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

// The folder of a path, open for calls relative to it: a temporary name
// beside a file whose path nearly fills the system's limit need not fit as
// a whole path.
class Folder {
public:
    explicit Folder(const std::string& path)
        : fd(::open(folderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), err(errno)
    {
    }
    ~Folder()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    int fd;
    int err; // why the folder could not be opened
};

} // namespace

std::string toSystemPath(std::string_view utf8Name)
{
    return std::string(utf8Name);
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

bool isReachablePath(const std::string& path)
{
    return path.size() < kPathMax;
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

PathStanding pathStandingOf(const std::string& path, int32_t& code)
{
    code = 0;
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISREG(info.st_mode))
            return PathStanding::file;
        code = S_ISDIR(info.st_mode) ? systemErrorFromErrno(EISDIR) : kErrorNotARegularFile;
        return PathStanding::notAFile;
    }
    if (errno == ENOENT || errno == ENOTDIR)
        return PathStanding::missing;
    if (errno != ELOOP)
        return PathStanding::unknown;
    code = systemErrorFromErrno(ELOOP);
    return PathStanding::linkLoop;
}

PathStanding pathStandingOf(const std::string& path)
{
    int32_t code = 0;
    return pathStandingOf(path, code);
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
    const bool known = ::fstat(fd, &info) == 0;
    if (!known || !S_ISREG(info.st_mode)) {
        code = !known ? lastSystemError() : S_ISDIR(info.st_mode) ? kErrorIsAFolder : kErrorNotARegularFile;
        ::close(fd);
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

namespace {

// Reads up to size bytes at offset (a short count only at the end of the
// file); -1 on an error.
ssize_t readAt(int fd, char* data, size_t size, off_t offset)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, data + done, size - done, offset + (off_t)done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += (size_t)got;
    }
    return (ssize_t)done;
}

// Whether the regular file at name holds exactly the size bytes of the open
// file in.
bool holdsSameBytes(const std::string& name, int in, off_t size)
{
    int32_t code = 0;
    const int fd = openRegularFileForReading(name, code);
    if (fd < 0)
        return false;
    struct stat info;
    bool same = ::fstat(fd, &info) == 0 && info.st_size == size;
    static constexpr size_t kChunk = 32768;
    char mine[kChunk], theirs[kChunk];
    for (off_t at = 0; same && at < size; at += (off_t)kChunk) {
        const ssize_t a = readAt(in, mine, kChunk, at);
        const ssize_t b = readAt(fd, theirs, kChunk, at);
        same = a >= 0 && a == b && std::memcmp(mine, theirs, (size_t)a) == 0 && (a == (ssize_t)kChunk || at + a == size);
    }
    ::close(fd);
    return same;
}

// Writes the bytes of the open file in to out from its start, synced;
// 0 or the error code.
int32_t copyBytes(int in, int out)
{
    char buffer[65536];
    for (off_t at = 0;; ) {
        const ssize_t got = readAt(in, buffer, sizeof buffer, at);
        if (got < 0)
            return lastSystemError();
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer + done, (size_t)(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return put < 0 ? lastSystemError() : systemErrorFromErrno(ENOSPC);
            done += put;
        }
        at += got;
    }
    return ::fsync(out) == 0 ? 0 : lastSystemError();
}

std::atomic<CopyWriteHook> copyWriteHook{nullptr};

// Gives name a whole, synced copy of the open file in: the copy is written
// under no name (or a temporary one beside path) and takes name only when
// complete, so that another process never finds it half written. taken is
// set when name was taken meanwhile (nothing is written then).
int32_t makeCopyNamed(int in, const std::string& path, const std::string& name, bool& taken)
{
    taken = false;
    int out = openUnnamedFileBeside(name);
    std::string temporary;
    if (out < 0) {
        int32_t code = 0;
        out = createTemporaryBeside(path, temporary, code);
        if (out < 0)
            return code;
    }
    (void)::fchmod(out, 0600); // a copy of the user's data, for him alone
    const CopyWriteHook hook = copyWriteHook.load(std::memory_order_acquire);
    int32_t code = hook ? hook(name) : 0;
    if (code == 0)
        code = copyBytes(in, out);
    int err = 0;
    if (code == 0 && temporary.empty()) {
        char self[40];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", out);
        if (::linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
            err = errno;
    }
    if (::close(out) != 0 && code == 0)
        code = lastSystemError();
    if (!temporary.empty()) {
        Folder folder(path);
        if (code == 0 && ::linkat(folder.fd, temporary.c_str(), AT_FDCWD, name.c_str(), 0) != 0)
            err = errno;
        removeTemporary(temporary, path);
    }
    if (code == 0 && err == EEXIST)
        taken = true;
    else if (code == 0 && err != 0)
        code = systemErrorForPath(err, name);
    return code;
}

// The name of "<path>.bak", "<path>.bak2", ...
std::string copyName(const std::string& path, int n)
{
    return path + (n == 1 ? std::string(".bak") : ".bak" + std::to_string(n));
}

// Looks along the copies beside path, up to the first name that is free, for
// one that holds the same bytes as the open file in.
bool findSameCopy(const std::string& path, int in, off_t size, std::string& copy)
{
    for (int n = 1; n <= kMostCopies; ++n) {
        const std::string name = copyName(path, n);
        if (holdsSameBytes(name, in, size)) {
            copy = name;
            return true;
        }
        struct stat existing;
        if (::lstat(name.c_str(), &existing) != 0)
            return false;
    }
    return false;
}

} // namespace

void setCopyWriteHook(CopyWriteHook hook)
{
    copyWriteHook.store(hook, std::memory_order_release);
}

int32_t keepCopyOfFile(const std::string& path, std::string& copy)
{
    copy.clear();
    int32_t openCode = 0;
    const int in = openRegularFileForReading(path, openCode);
    if (in < 0)
        return openCode == kErrorFileNotFound || openCode == kErrorPathNotFound || openCode == kErrorNotAFolder
                   ? 0
                   : openCode; // nothing to copy
    struct stat info;
    if (::fstat(in, &info) != 0) {
        const int32_t code = lastSystemError();
        ::close(in);
        return code;
    }
    int32_t code = systemErrorFromErrno(EEXIST);
    for (int n = 1; n <= kMostCopies;) {
        const std::string name = copyName(path, n);
        // A copy that holds the same bytes (kept earlier, by this process or
        // another) is the copy.
        if (holdsSameBytes(name, in, info.st_size)) {
            copy = name;
            code = 0;
            break;
        }
        struct stat existing;
        if (::lstat(name.c_str(), &existing) == 0) {
            ++n; // another copy: never overwritten
            continue;
        }
        if (errno != ENOENT) {
            code = systemErrorForPath(errno, name);
            break;
        }
        bool taken = false;
        code = makeCopyNamed(in, path, name, taken);
        if (code != 0)
            break;
        if (taken)
            continue; // named meanwhile: look at what it holds
        syncFolderOf(name);
        copy = name;
        break;
    }
    // Ours could not be made (a disk with room for one copy), but another
    // process may have finished a whole one meanwhile: that one is the copy.
    if (code != 0 && findSameCopy(path, in, info.st_size, copy))
        code = 0;
    ::close(in);
    return code;
}

std::string temporaryNameFor(const std::string& path)
{
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, "%s%ld-%u", kTemporaryMark, (long)::getpid(),
                  (unsigned)temporaryCounter.fetch_add(1));
    return temporaryStem(path) + suffix;
}

int createTemporaryBeside(const std::string& path, std::string& name, int32_t& code)
{
    Folder folder(path);
    if (folder.fd < 0) {
        code = systemErrorForPath(folder.err, path);
        return -1;
    }
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        name = temporaryNameFor(path);
        fd = ::openat(folder.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            code = systemErrorFromErrno(errno);
            if (errno == EEXIST)
                ::unlinkat(folder.fd, name.c_str(), 0); // a leftover of an earlier process of this id
        }
    }
    if (fd < 0)
        name.clear();
    else
        code = 0;
    return fd;
}

int32_t renameTemporaryOver(const std::string& name, const std::string& path)
{
    Folder folder(path);
    if (folder.fd < 0)
        return systemErrorForPath(folder.err, path);
    if (::renameat(folder.fd, name.c_str(), folder.fd, leafOf(path).c_str()) != 0)
        return systemErrorForPath(errno, path);
    return 0;
}

void removeTemporary(const std::string& name, const std::string& path)
{
    Folder folder(path);
    if (folder.fd >= 0 && !name.empty())
        (void)::unlinkat(folder.fd, name.c_str(), 0);
}

void removeLeftoverTemporaries(const std::string& path)
{
    const std::string stem = temporaryStem(path);
    DIR* list = ::opendir(folderOf(path).c_str());
    if (!list)
        return;
    while (const dirent* entry = ::readdir(list)) {
        const long owner = temporaryOwner(entry->d_name, stem);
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

int32_t linkUnnamedFile(int fd, const std::string& path, std::string& name)
{
    Folder folder(path);
    if (folder.fd < 0)
        return systemErrorForPath(folder.err, path);
    name = temporaryNameFor(path);
    // Only a leftover of an earlier process of this id can hold the name.
    (void)::unlinkat(folder.fd, name.c_str(), 0);
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, self, folder.fd, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        name.clear();
        return systemErrorFromErrno(errno);
    }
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
