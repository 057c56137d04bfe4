/*
 * Gives the host process a settings folder of its own under the temporary directory, so that a
 * module loaded later reads the scale and the scheme stored there. apply creates the folder,
 * points the environment at it and then writes the items; the destructor removes the folder with
 * everything in it.
 */
#include "EditorLook.h"

#include "Core/CGlobalData.h"
#include "Core/CLocalData.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace pelmorahost {

using namespace tmb;

EditorLook::~EditorLook()
{
    if (folder.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

bool EditorLook::apply(const std::string& scale, const std::string& scheme, std::string& error)
{
    if (scale.empty() && scheme.empty())
        return true;
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    std::string pattern = (ec ? std::filesystem::path("/tmp") : base).string() + "/pelmora-host-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        error = "cannot make a settings folder for the editor's look";
        return false;
    }
    // Set once mkdtemp has replaced the X's of pattern in place; an empty folder tells the
    // destructor that there is nothing to remove.
    folder = pattern;
    const std::string user = folder + "/user", common = folder + "/common";
    std::filesystem::create_directories(user, ec);
    std::filesystem::create_directories(common, ec);
    ::setenv("XDG_CONFIG_HOME", user.c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", common.c_str(), 1);
    // Paths looked up before the environment changed would still lead to the user's own settings.
    globalData.forgetPaths();
    localData.forgetPaths();
    const std::string items = user + "/" + localData.getFolder().toUtf8().c_str();
    for (const auto& [item, text] : {std::pair{"ui-scale", scale}, std::pair{"ui-color-scheme", scheme}}) {
        if (text.empty())
            continue;
        localData.setString(CString(item), CString(text.c_str()), nullptr);
        // The module reads the file: it must be there before the module starts.
        if (!std::filesystem::exists(items + item)) {
            error = "cannot store the editor's setting '" + std::string(item) + "' in '" + user + "'";
            return false;
        }
    }
    return true;
}

} // namespace pelmorahost
