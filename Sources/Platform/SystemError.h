#pragma once

#include <cstdint>

namespace tmb {

// The system error numbers that appear in message texts are the Windows codes
// the texts were written for (2 file not found, 3 path not found, 5 access
// denied, ...). These map errno values to those codes in one table; a value
// the table does not know gives 31 (general failure).
int32_t systemErrorFromErrno(int err);

// As systemErrorFromErrno for a failed call on a path: a missing entry (ENOENT)
// whose folder is missing too is 3 (path not found), as Windows reports it,
// rather than 2 (file not found).
int32_t systemErrorForPath(int err, const char* path);

// The code of the calling thread's last failed system call (errno, mapped).
int32_t lastSystemError();

} // namespace tmb
