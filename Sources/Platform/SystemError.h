#pragma once

#include <cstdint>
#include <string>

namespace tmb {

// The system error numbers that appear in message texts are the Windows codes
// the texts were written for (2 file not found, 3 path not found, 5 access
// denied, ...). These map errno values to those codes in one table; a value
// the table does not know gives 31 (general failure). Causes that Windows
// would merge but a user must tell apart keep codes of their own: a folder
// where a file should be is 336, a file where a folder should be 267, a
// file too large 223, a quota exceeded 1295, something other than a
// regular file where one is read 222.
int32_t systemErrorFromErrno(int err);

// The cause of a code in words, as the system names it, followed by the
// code: "no space left on the device, error 112". The words are fixed
// English text, the same in every locale. Every message a user reads about
// a file gives its cause this way.
std::string systemErrorText(int32_t code);

// As systemErrorFromErrno for a failed call on a path: a missing entry (ENOENT)
// whose folder is missing too is 3 (path not found), as Windows reports it,
// rather than 2 (file not found).
int32_t systemErrorForPath(int err, const char* path);

// The code of the calling thread's last failed system call (errno, mapped).
int32_t lastSystemError();

} // namespace tmb
