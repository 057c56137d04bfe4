#pragma once

#include <cstdint>
#include <string>

namespace tmb {

// The temporary files a replacing save writes beside the file it replaces.
// Named ones are reached through their folder, never by a whole path, so
// that a file whose path nearly fills the system's limit still has one.

// The name (one component, no folder) of a new temporary file beside path:
// "<leaf>.tmp-<process id>-<n>", n counting up within the process. Where
// that would pass the system's limits (255 bytes a name, 4096 a whole path
// with its closing zero), the leaf is cut and ends in '~' and a hash of the
// whole leaf, so that any name the system allows can be saved and the
// leftovers of one file are told from another's.
std::string temporaryNameFor(const std::string& path);

// Creates a new temporary file beside path for writing: the descriptor and
// its name, or -1 with the error code (see SystemError.h) in code.
int createTemporaryBeside(const std::string& path, std::string& name, int32_t& code);

// Opens an unnamed file in path's folder for writing (O_TMPFILE) when the
// file system supports it and linkUnnamedFile can give it a name; -1
// otherwise. A process killed before the name is given leaves nothing.
int openUnnamedFileBeside(const std::string& path);

// Gives the unnamed file fd (from openUnnamedFileBeside) a temporary name
// beside path, which name receives. 0 on success, else the error code.
int32_t linkUnnamedFile(int fd, const std::string& path, std::string& name);

// Renames the temporary file name beside path over path: 0 or the error code.
int32_t renameTemporaryOver(const std::string& name, const std::string& path);

// Removes the temporary file name beside path, if there is one.
void removeTemporary(const std::string& name, const std::string& path);

// Removes the temporary files beside path (named as temporaryNameFor names
// them) that processes which no longer exist left behind, killed in the
// middle of a save. Those of living processes stay: they may be writing.
void removeLeftoverTemporaries(const std::string& path);

} // namespace tmb
