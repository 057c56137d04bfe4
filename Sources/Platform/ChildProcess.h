#pragma once

// Starting helper programs (the desktop's file dialogs, the web browser
// opener) from an argument vector: never through a shell, so that no text
// handed over can change what runs. The program is looked up on the PATH;
// its standard input and error are /dev/null.

#include <string>
#include <vector>

namespace tmb {

// Whether an executable of that name is on the PATH.
bool isProgramOnPath(const char* name);

// Starts args[0] with the arguments. With outputFd, the child's standard
// output is a pipe whose non-blocking read end is stored there (the caller
// closes it); without, the output goes to /dev/null. Returns the child's
// process id, or -1 when it could not be started.
int startChildProcess(const std::vector<std::string>& args, int* outputFd);

// Remembers a child that nobody waits for, and reaps those that have ended
// (each call reaps what it can without waiting).
void forgetChildProcess(int pid);
void reapForgottenChildren();

} // namespace tmb
