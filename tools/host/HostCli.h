#pragma once

// The command line of pelmora-host, runnable in-process: arguments in,
// report lines to out, one error line to err, exit code back (0 success,
// 1 a failure while working, 2 bad arguments).

#include <cstdio>
#include <string>
#include <vector>

namespace pelmorahost {

int runHost(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

} // namespace pelmorahost
