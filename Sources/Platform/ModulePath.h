#pragma once

#include <string>

namespace tmb {

// The absolute path (UTF-8, as the file system gives it) of the module file
// that holds this code: the shared library when the framework is linked into
// one, else the executable. A relative load path is made absolute against the
// current folder; symbolic links are kept as they are. Returns false, leaving
// out unchanged, when the path cannot be found.
bool getModuleFilePath(std::string& out);

} // namespace tmb
