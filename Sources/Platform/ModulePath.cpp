#include "Platform/ModulePath.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <vector>

namespace tmb {

namespace {

// An address inside this module.
void moduleAnchor() {}

bool readExecutablePath(std::string& out)
{
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0)
        return false;
    out.assign(buffer.data(), (size_t)length);
    return true;
}

bool currentFolder(std::string& out)
{
    std::vector<char> buffer(PATH_MAX + 1);
    if (!getcwd(buffer.data(), buffer.size()))
        return false;
    out = buffer.data();
    return true;
}

} // namespace

bool getModuleFilePath(std::string& out)
{
    Dl_info info{};
    if (!dladdr((void*)&moduleAnchor, &info) || !info.dli_fname)
        return false;
    std::string path = info.dli_fname;
    // The executable itself may be reported by its bare program name (or an
    // empty one); the kernel knows its full path.
    if (path.empty() || path.find('/') == std::string::npos)
        return readExecutablePath(out);
    if (path[0] != '/') {
        std::string folder;
        if (!currentFolder(folder))
            return false;
        while (path.compare(0, 2, "./") == 0)
            path.erase(0, 2);
        if (folder.empty() || folder.back() != '/')
            folder += '/';
        path = folder + path;
    }
    out = path;
    return true;
}

} // namespace tmb
