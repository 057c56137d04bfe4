#pragma once

// A process of the test's own that the test drives to its end (the server of
// its display killed, the process's exit while its audio thread runs), so
// that the test survives what it provokes: started as a program or forked,
// its output (standard output and error) kept in a file, its end waited for
// with a generous bound. One still running at the bound counts as hung and
// is killed.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace hosttest {

struct ProcessEnd {
    bool ended = false;  // by itself, within the bound
    bool exited = false; // with a status of its own, not by a signal
    int status = -1;
    int signal = 0;
    std::string output;

    // Whether a sanitizer or the runtime reported a fault.
    bool faultReported() const
    {
        return output.find("Sanitizer") != std::string::npos || output.find("runtime error:") != std::string::npos;
    }
    std::string describe() const
    {
        std::ostringstream text;
        if (!ended)
            text << "still running at the bound (killed)";
        else if (exited)
            text << "exited with status " << status;
        else
            text << "ended by signal " << signal;
        text << "; its output:\n" << output;
        return text.str();
    }
};

class EndingProcess {
public:
    explicit EndingProcess(std::string outputFile) : outputPath(std::move(outputFile)) {}
    ~EndingProcess()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            reap(0);
        }
    }
    EndingProcess(const EndingProcess&) = delete;
    EndingProcess& operator=(const EndingProcess&) = delete;

    // Starts a program (found on the PATH or by its path).
    bool spawn(const std::vector<std::string>& args)
    {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t output;
        posix_spawn_file_actions_init(&output);
        posix_spawn_file_actions_addopen(&output, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&output, 1, 2);
        const bool started = ::posix_spawnp(&pid, argv[0], &output, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&output);
        if (!started)
            pid = -1;
        return started;
    }

    // Forks: the new process runs `body` and ends with its result through
    // std::exit, as a program returning from its main ends (its exit
    // handlers run, with its other threads still running).
    template <typename Body>
    bool fork(Body body)
    {
        std::fflush(nullptr);
        pid = ::fork();
        if (pid == 0) {
            const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
                ::close(out);
            }
            std::exit(body());
        }
        return pid > 0;
    }

    // Whether it still runs.
    bool running() { return pid > 0 && !reap(WNOHANG); }

    // Waits until it ends, `seconds` at most.
    ProcessEnd waitForEnd(int seconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (pid > 0 && !reap(WNOHANG) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        end.ended = pid <= 0;
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            reap(0);
        }
        std::ifstream file(outputPath);
        std::stringstream text;
        text << file.rdbuf();
        end.output = text.str();
        return end;
    }

private:
    // True once it has ended (and its status is taken).
    bool reap(int options)
    {
        int status = 0;
        pid_t got;
        while ((got = ::waitpid(pid, &status, options)) < 0 && errno == EINTR) {
        }
        if (got != pid)
            return false;
        pid = -1;
        end.exited = WIFEXITED(status);
        end.status = end.exited ? WEXITSTATUS(status) : -1;
        end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return true;
    }

    std::string outputPath;
    pid_t pid = -1;
    ProcessEnd end;
};

} // namespace hosttest
