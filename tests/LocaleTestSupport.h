#pragma once

// Plays a host that sets the process locale from a German user's
// environment: LC_ALL becomes "de_DE.UTF-8", whose decimal point is ",",
// for the life of the object. When the system has no such locale compiled,
// it is compiled once with localedef (from the Debian package "locales")
// into the folder the tests run in and found through LOCPATH, so the tests
// never depend on the machine's generated locales.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tmbtest {

class ScopedCommaLocale {
public:
    static constexpr const char* kName = "de_DE.UTF-8";

    ScopedCommaLocale()
    {
        const char* current = std::setlocale(LC_ALL, nullptr);
        saved = current ? current : "C";
        if (!std::setlocale(LC_ALL, kName)) {
            compile();
            active = std::setlocale(LC_ALL, kName) != nullptr;
        } else {
            active = true;
        }
        EXPECT_TRUE(active) << "the locale " << kName << " could not be made (localedef of the package locales)";
        if (active) {
            EXPECT_STREQ(std::localeconv()->decimal_point, ",");
        }
    }
    ~ScopedCommaLocale() { std::setlocale(LC_ALL, saved.c_str()); }
    ScopedCommaLocale(const ScopedCommaLocale&) = delete;
    ScopedCommaLocale& operator=(const ScopedCommaLocale&) = delete;

    bool active = false;

private:
    // Compiles the locale into "<working folder>/test-locales" (beside
    // whatever other test processes compile at the same time: each writes
    // its own folder and renames it into place) and points LOCPATH there.
    static void compile()
    {
        namespace fs = std::filesystem;
        std::error_code ignored;
        const fs::path folder = fs::absolute("test-locales");
        const fs::path target = folder / kName;
        if (!fs::exists(target / "LC_NUMERIC", ignored)) {
            const fs::path work = folder / (".work-" + std::to_string(::getpid()));
            fs::create_directories(work, ignored);
            const std::string out = (work / kName).string();
            const char* argv[] = {"localedef", "-i", "de_DE", "-f", "UTF-8", out.c_str(), nullptr};
            pid_t child = 0;
            if (::posix_spawnp(&child, "localedef", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0) {
                int status = 0;
                ::waitpid(child, &status, 0); // warnings give a non-zero status; the files tell
            }
            if (fs::exists(work / kName / "LC_NUMERIC", ignored))
                fs::rename(work / kName, target, ignored); // another process may have been first
            fs::remove_all(work, ignored);
        }
        ::setenv("LOCPATH", folder.c_str(), 1);
    }

    std::string saved;
};

} // namespace tmbtest
