/*
 * Finds the per-user and the all-users configuration folders from environment variables, falling
 * back to the home folder or a fixed path. Nothing is cached, so each call sees the environment as
 * it is then. The output string is written only when a folder was found.
 */
#include "Platform/AppDataFolders.h"

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace tmb {

namespace {

bool isAbsolute(const std::string& path)
{
    return !path.empty() && path[0] == '/';
}

// The folder without its trailing slashes (the root stays "/").
std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool homeFolder(std::string& out)
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') {
        out = home;
        return true;
    }
    // sysconf gives -1 when the system states no size; 16384 bytes are used then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? (size_t)size : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    // A user without an entry gives result 0 with found left null, so both are tested.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/')
        return false;
    // pw_dir points into buffer, so the path is copied before the buffer goes.
    out = found->pw_dir;
    return true;
}

} // namespace

bool getUserAppDataFolder(std::string& out)
{
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    if (configHome && isAbsolute(configHome)) {
        out = withoutTrailingSlashes(configHome);
        return true;
    }
    std::string home;
    if (!homeFolder(home))
        return false;
    out = withoutTrailingSlashes(home);
    // A home of "/" gives "/.config", not "//.config".
    if (out != "/")
        out += '/';
    out += ".config";
    return true;
}

bool getCommonAppDataFolder(std::string& out)
{
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    if (dirs) {
        std::string list = dirs;
        size_t start = 0;
        // The first absolute entry wins, wherever it stands: "rel:/etc/a/" skips "rel" and gives
        // "/etc/a".
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos)
                end = list.size();
            std::string entry = list.substr(start, end - start);
            if (isAbsolute(entry)) {
                out = withoutTrailingSlashes(entry);
                return true;
            }
            start = end + 1;
        }
    }
    out = "/etc/xdg";
    return true;
}

} // namespace tmb
