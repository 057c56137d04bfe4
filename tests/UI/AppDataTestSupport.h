#pragma once

// Points the module's two application-data stores at a temporary folder for
// the life of the object (user folder "<tmp>/user", all-users folder
// "<tmp>/common"), so that a test reads and writes items of its own; the
// folder is removed afterwards. Items stay in the stores' memory for the
// rest of the process, so tests that share a process use names of their own.

#include "Core/CGlobalData.h"
#include "Core/CLocalData.h"
#include "Core/CByteBlock.h"
#include "Core/CMemoryWriteBuffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tmbtest {

class ScopedAppDataFolder {
public:
    ScopedAppDataFolder()
    {
        char pattern[] = "/tmp/tmb-appdata-XXXXXX";
        if (::mkdtemp(pattern))
            folder = pattern;
        savedHome = save("XDG_CONFIG_HOME");
        savedDirs = save("XDG_CONFIG_DIRS");
        ::setenv("XDG_CONFIG_HOME", (folder + "/user").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (folder + "/common").c_str(), 1);
        tmb::localData.forgetPaths();
        tmb::globalData.forgetPaths();
    }
    ~ScopedAppDataFolder()
    {
        restore("XDG_CONFIG_HOME", savedHome);
        restore("XDG_CONFIG_DIRS", savedDirs);
        tmb::localData.forgetPaths();
        tmb::globalData.forgetPaths();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    ScopedAppDataFolder(const ScopedAppDataFolder&) = delete;
    ScopedAppDataFolder& operator=(const ScopedAppDataFolder&) = delete;

    // The path of a store's item file in the user folder.
    std::string itemPath(tmb::CApplicationData& store, const std::string& item) const
    {
        return folder + "/user/" + store.getFolder().toUtf8() + item;
    }

    std::string folder;

private:
    static std::optional<std::string> save(const char* name)
    {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    std::optional<std::string> savedHome;
    std::optional<std::string> savedDirs;
};

inline std::vector<uint8_t> readFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}

} // namespace tmbtest
