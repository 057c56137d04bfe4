#pragma once

#include <cstdint>
#include <string>

namespace tmb {

// The temporary files a replacing save writes beside the file it replaces.
// Their names come from temporaryNameFor (PosixFile.h): one component, no
// folder, "<leaf>.tmp-<process id>-<n>", n counting up within the process;
// where that would pass the system's limits (255 bytes a name, 4096 a whole
// path with its closing zero), the leaf is cut and ends in '~' and a hash
// of the whole leaf, so that any name the system allows can be saved. The
// calls below reach them through their folder, never by a whole path.

// Creates a new temporary file beside path for writing: the descriptor and
// its name, or -1 with the error code (see SystemError.h) in code.
int createTemporaryBeside(const std::string& path, std::string& name, int32_t& code);

// Gives the unnamed file fd (from openUnnamedFileBeside) a temporary name
// beside path, which name receives. 0 on success, else the error code.
int32_t linkUnnamedFile(int fd, const std::string& path, std::string& name);

// Renames the temporary file name beside path over path: 0 or the error code.
int32_t renameTemporaryOver(const std::string& name, const std::string& path);

// Removes the temporary file name beside path, if there is one.
void removeTemporary(const std::string& name, const std::string& path);

} // namespace tmb
