#pragma once

// A disk of a test's own that refuses writes as a user's disk does: a small
// tmpfs mounted over a folder, filled to its last page or mounted read-only.
// The mount is made in a mount namespace of the test process alone (made
// at the first use), so that no other process sees it and it goes with the
// process; the destructor unmounts it. Mounting needs root (CAP_SYS_ADMIN):
// without it, why() says what failed and the test skips. And a disk that
// refuses writes past a few bytes with no mount at all (FullDiskScope).

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tmbtest {

class ScratchDisk {
public:
    enum Kind { kFull, kReadOnly };

    ScratchDisk(const std::string& folderPath, Kind kind) : folder(folderPath)
    {
        static const int namespaceError = [] {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return errno;
            return 0;
        }();
        if (namespaceError != 0) {
            failure = std::string("no mount namespace of the test's own: ") + std::strerror(namespaceError);
            return;
        }
        if (::mount("tmpfs", folder.c_str(), "tmpfs", kind == kReadOnly ? MS_RDONLY : 0, "size=64k,mode=0755") != 0) {
            failure = "no tmpfs on " + folder + ": " + std::strerror(errno);
            return;
        }
        mounted = true;
        if (kind == kFull && !fill())
            failure = "the disk did not fill";
    }
    ~ScratchDisk()
    {
        if (mounted)
            ::umount2(folder.c_str(), MNT_DETACH);
    }
    ScratchDisk(const ScratchDisk&) = delete;
    ScratchDisk& operator=(const ScratchDisk&) = delete;

    // Empty when the disk is in place, else why not.
    const std::string& why() const { return failure; }

private:
    // Writes one file until the disk has no room left: true when a write
    // was refused for want of room.
    bool fill()
    {
        const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        char block[4096] = {};
        while (::write(fd, block, sizeof block) > 0) {
        }
        const bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    }

    std::string folder;
    std::string failure;
    bool mounted = false;
};

// Writes of more than a few bytes fail while the object lives, as on a full
// disk (the system says so with the same error, 112), and what is on disk
// stays readable: a file size limit of the test process's own (16 bytes,
// the signal it raises ignored), with no mount and no root needed.
class FullDiskScope {
public:
    FullDiskScope()
    {
        if (::getrlimit(RLIMIT_FSIZE, &saved) != 0)
            return;
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 16;
        limited = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FullDiskScope()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
    }
    FullDiskScope(const FullDiskScope&) = delete;
    FullDiskScope& operator=(const FullDiskScope&) = delete;

    // Whether the limit is in place.
    bool isLimited() const { return limited; }

private:
    struct rlimit saved {};
    void (*oldHandler)(int) = nullptr;
    bool limited = false;
};

} // namespace tmbtest
