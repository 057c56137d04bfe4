#pragma once

// A second process for a test that needs two, as two hosts on one machine
// are: forked by start() and held there until the first process lets it go
// on (finish()), which then waits for its exit status. A first process that
// leaves the test early (a failed assertion) lets it go with no word: it
// exits at once with 10.

#include <cstdio>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tmbtest {

class SecondProcess {
public:
    SecondProcess() = default;
    SecondProcess(const SecondProcess&) = delete;
    SecondProcess& operator=(const SecondProcess&) = delete;
    ~SecondProcess()
    {
        if (pid > 0)
            finish(false);
    }

    // Forks. The second process returns once the first lets it go on (and
    // ends its work with _exit); false when no process could be started.
    bool start()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        std::fflush(nullptr); // nothing buffered is written twice
        pid = ::fork();
        if (pid < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return false;
        }
        if (pid == 0) {
            ::close(fds[1]);
            char go = 0;
            const bool goOn = ::read(fds[0], &go, 1) == 1 && go == 'g';
            ::close(fds[0]);
            if (!goOn)
                ::_exit(10);
            return true;
        }
        ::close(fds[0]);
        goFd = fds[1];
        return true;
    }
    bool isChild() const { return pid == 0; }

    // In the first process: lets the second go on (or, with goOn false, end)
    // and gives its exit status; -1 when it did not exit.
    int finish(bool goOn = true)
    {
        if (goFd >= 0) {
            if (goOn && ::write(goFd, "g", 1) != 1)
                goOn = false;
            ::close(goFd);
            goFd = -1;
        }
        const pid_t child = pid;
        pid = -1;
        int status = -1;
        if (child <= 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

private:
    pid_t pid = -1;
    int goFd = -1;
};

} // namespace tmbtest
