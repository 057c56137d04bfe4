#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tmb {

// A file name as the system takes it: the UTF-8 text, byte for byte. Only the
// forward slash separates folders; a backslash is an ordinary character of a
// name ("AC\DC.cpf" is one file, not "DC.cpf" in a folder "AC").
std::string toSystemPath(std::string_view utf8Name);

// The error code (see SystemError.h) of a failed open or create of a path.
// ENOENT is "file not found" (2) while the folder that should hold the file
// exists, and "path not found" (3) when that folder is missing.
int32_t systemErrorForPath(int err, const std::string& path);

// Whether the system's path calls can reach a file by this whole path: it
// is shorter than 4096 bytes (PATH_MAX, which counts the closing zero). A
// longer one can be written only through its folder's descriptor, and then
// neither the product's own reader nor the user's tools ("rm") open it, so
// every writer refuses it as "file name too long" (206).
bool isReachablePath(const std::string& path);

// The file a path names once symbolic links in its last component are
// followed (a link to a link too; a relative target is taken from the
// link's folder): the path itself when it is no link or does not exist, the
// target (which need not exist) otherwise. A replacing write goes there, so
// that the link stays and the file it points to gets the new contents.
// After 40 links in a row the path is given back as it is.
std::string resolveFileLinks(const std::string& path);

// Opens an existing regular file for reading: the descriptor (blocking, closed
// on exec), or -1 with the error code (see SystemError.h) in code. Anything
// else is refused at once, a folder as 336 (is a folder), a pipe, a device or
// a socket as 222 (not a regular file): the open itself never waits, as
// opening a pipe would until a writer comes. Every file the system reads
// from outside is opened here.
int openRegularFileForReading(const std::string& path, int32_t& code);

// What stands at a path that a file is read from and replaced at, symbolic
// links followed: nothing (or a link to nothing), a regular file, something
// else (a folder, a pipe, a device, a socket), or links that lead in a loop.
// A path that cannot be looked at (a folder on the way not searchable) is
// unknown: the open or the write tells why.
enum class PathStanding { missing, file, notAFile, linkLoop, unknown };
PathStanding pathStandingOf(const std::string& path);
// The same, with the error code that says what stands there when it is no
// file: 336 a folder, 222 a pipe, a device or a socket, the loop's code for
// links that lead in a loop; 0 otherwise.
PathStanding pathStandingOf(const std::string& path, int32_t& code);

// Makes sure a copy of the regular file at path lies beside it, as the first
// of "<path>.bak", "<path>.bak2", "<path>.bak3", ... that holds the same
// bytes; when none does, the file is copied to the first of those names that
// does not exist yet (an older copy is never overwritten). A new copy is
// synced and takes its name only when whole, so that another process looking
// for a copy never finds one half written. When ours cannot be made (a
// disk with room for one copy), a whole copy of the same bytes that another
// process finished meanwhile is the copy. copy receives the path of the
// copy; it stays empty, with 0, when there is no file at path. Otherwise the
// error code (see SystemError.h) of the step that failed, 0 on success; a
// path that names something other than a regular file fails (see
// openRegularFileForReading).
int32_t keepCopyOfFile(const std::string& path, std::string& copy);

// Called by keepCopyOfFile with a new copy's name just before its bytes are
// written; a result other than 0 fails the write with that error code. Tests
// install one to stand for another process and a full disk at that moment.
// Null (the default) calls nothing.
using CopyWriteHook = int32_t (*)(const std::string& name);
void setCopyWriteHook(CopyWriteHook hook);

// Takes an exclusive advisory lock (flock) on the file at path, which is
// created when missing, for cooperating processes and descriptors. Waits
// while another holder has it, for at most about timeoutMs milliseconds.
// fd receives the descriptor that holds the lock (closing it releases the
// lock), or -1. 0 on success, otherwise the error code (see SystemError.h):
// 33 (lock violation) when the wait ran out.
int32_t lockFileExclusive(const std::string& path, int32_t timeoutMs, int& fd);

// Flushes a folder's entry list to the disk, so that a rename inside it
// survives a crash; failures are ignored (not every file system allows it).
void syncFolderOf(const std::string& path);

} // namespace tmb
