#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tmb {

// A file name as the system takes it: the UTF-8 text with every backslash
// made a forward slash (both separators are accepted in names).
std::string toSystemPath(std::string_view utf8Name);

// The error code (see SystemError.h) of a failed open or create of a path.
// ENOENT is "file not found" (2) while the folder that should hold the file
// exists, and "path not found" (3) when that folder is missing.
int32_t systemErrorForPath(int err, const std::string& path);

// Flushes a folder's entry list to the disk, so that a rename inside it
// survives a crash; failures are ignored (not every file system allows it).
void syncFolderOf(const std::string& path);

} // namespace tmb
