/*
 * Checks how the user's and the common application data folders follow from environment variables,
 * with the password database as the user folder's last source. Unset (nullopt) and empty variables
 * have separate rows, since both must end in the same fallback.
 */
#include "Platform/AppDataFolders.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <pwd.h>
#include <unistd.h>

using namespace tmb;

namespace {

using tmbtest::EnvScope;

TEST(AppDataFoldersTest, UserFolderFollowsXdgConfigHome)
{
    struct Case {
        std::optional<std::string> configHome;
        std::optional<std::string> home;
        std::string expected;
    };
    // Trailing slashes go before the rest is appended: /home/u/ gives /home/u/.config, and a home
    // of / gives /.config, not //.config.
    const Case cases[] = {
        {"/tmp/cfg", "/home/u", "/tmp/cfg"},
        {"/tmp/cfg//", "/home/u", "/tmp/cfg"},
        {std::nullopt, "/home/u", "/home/u/.config"},
        {"", "/home/u/", "/home/u/.config"},
        {"relative/cfg", "/home/u", "/home/u/.config"}, // relative paths are ignored
        {std::nullopt, "/", "/.config"},
    };
    for (const Case& c : cases) {
        EnvScope configHome("XDG_CONFIG_HOME", c.configHome);
        EnvScope home("HOME", c.home);
        std::string out;
        ASSERT_TRUE(getUserAppDataFolder(out));
        EXPECT_EQ(out, c.expected) << c.configHome.value_or("<unset>") << " / " << c.home.value_or("<unset>");
    }
}

TEST(AppDataFoldersTest, UserFolderWithoutHomeUsesThePasswordDatabase)
{
    EnvScope configHome("XDG_CONFIG_HOME", std::nullopt);
    EnvScope home("HOME", std::nullopt);
    // The expected folder from the password database, read here directly;
    // a user without an entry there (or without a home in it) has none.
    const passwd* entry = getpwuid(getuid());
    // getpwuid returns null for a user without an entry, so the pointer is tested before its
    // fields; a home that is not absolute counts as none.
    const bool hasHome = entry && entry->pw_dir && entry->pw_dir[0] == '/';
    std::string out;
    ASSERT_EQ(getUserAppDataFolder(out), hasHome);
    if (hasHome) {
        std::string dir = entry->pw_dir;
        while (!dir.empty() && dir.back() == '/')
            dir.pop_back();
        EXPECT_EQ(out, dir + "/.config");
    }
}

TEST(AppDataFoldersTest, CommonFolderIsTheFirstAbsoluteConfigDir)
{
    struct Case {
        std::optional<std::string> dirs;
        std::string expected;
    };
    // The first absolute entry between colons wins: rel is skipped and /srv/xdg/ loses its slash.
    // In :: every entry is empty, so the default /etc/xdg stands.
    const Case cases[] = {
        {std::nullopt, "/etc/xdg"},
        {"", "/etc/xdg"},
        {"/opt/xdg:/etc/xdg", "/opt/xdg"},
        {"rel:/srv/xdg/", "/srv/xdg"},
        {"::", "/etc/xdg"},
    };
    for (const Case& c : cases) {
        EnvScope dirs("XDG_CONFIG_DIRS", c.dirs);
        std::string out;
        ASSERT_TRUE(getCommonAppDataFolder(out));
        EXPECT_EQ(out, c.expected) << c.dirs.value_or("<unset>");
    }
}

} // namespace
