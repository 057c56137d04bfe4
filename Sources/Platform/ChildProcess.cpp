/*
 * Looks programs up on the PATH, starts them without a shell, and reaps those nobody waits for.
 * The id of a started child goes to the caller, who can hand it to forgetChildProcess; a later
 * reapForgottenChildren then collects it. The list of forgotten ids is shared between threads
 * under one lock.
 */
#include "Platform/ChildProcess.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tmb {

namespace {

std::mutex forgottenLock;
std::vector<int> forgotten;

} // namespace

bool isProgramOnPath(const char* name)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    std::string all(path);
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos)
            end = all.size();
        std::string folder = all.substr(start, end - start);
        // An empty entry, which by convention means the current folder, is passed over.
        if (!folder.empty() && ::access((folder + "/" + name).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

int startChildProcess(const std::vector<std::string>& args, int* outputFd)
{
    if (args.empty())
        return -1;
    int fds[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of the started program; the copy that dup2 makes as
    // its standard output lacks the flag and stays open.
    if (outputFd && ::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (outputFd)
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> copies(args);
    std::vector<char*> argv;
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end, the reader would never see end-of-file, even after the
    // child ended.
    if (outputFd)
        ::close(fds[1]);
    if (rc != 0) {
        if (outputFd)
            ::close(fds[0]);
        return -1;
    }
    if (outputFd) {
        ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        *outputFd = fds[0];
    }
    return pid;
}

void forgetChildProcess(int pid)
{
    // Drops the -1 of a failed start: waitpid(-1) would later reap an arbitrary child of the
    // process.
    if (pid <= 0)
        return;
    std::lock_guard<std::mutex> hold(forgottenLock);
    forgotten.push_back(pid);
}

void reapForgottenChildren()
{
    std::lock_guard<std::mutex> hold(forgottenLock);
    // waitpid gives 0 only while the child still runs. A reaped child (its id) and an error (-1)
    // both leave the list.
    forgotten.erase(std::remove_if(forgotten.begin(), forgotten.end(),
                                   [](int pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; }),
                    forgotten.end());
}

} // namespace tmb
