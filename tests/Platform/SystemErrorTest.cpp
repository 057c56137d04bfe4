#include "Platform/SystemError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

using namespace tmb;

// Each errno value gives the Windows code the message texts were written
// for and the cause in fixed English words; a value no row names is a
// general failure.
TEST(SystemError, MapsErrnoToTheCodesAndWordsOfTheMessages)
{
    const struct {
        int err;
        int32_t code;
        const char* text;
    } cases[] = {
        {0, 0, "no error, error 0"},
        {ENOENT, 2, "no such file, error 2"},
        {ENOTDIR, 267, "not a folder, error 267"},
        {EACCES, 5, "permission denied, error 5"},
        {EPERM, 5, "permission denied, error 5"},
        {ENOSPC, 112, "no space left on the device, error 112"},
        {EROFS, 19, "read-only file system, error 19"},
        {EEXIST, 183, "file exists, error 183"},
        {ENAMETOOLONG, 206, "file name too long, error 206"},
        {EMLINK, 1142, "too many links, error 1142"},  // ERROR_TOO_MANY_LINKS
        {ESTALE, 1006, "stale file handle, error 1006"}, // ERROR_FILE_INVALID
        {EPIPE, 31, "general failure, error 31"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(systemErrorFromErrno(c.err), c.code) << c.err;
        EXPECT_EQ(systemErrorText(systemErrorFromErrno(c.err)), c.text) << c.err;
    }
}

TEST(SystemError, MissingFolderIsPathNotFound)
{
    const std::string here = ::testing::TempDir();
    EXPECT_EQ(systemErrorForPath(ENOENT, (here + "/no-such-file.bin").c_str()), 2);
    EXPECT_EQ(systemErrorForPath(ENOENT, (here + "/no-such-folder/file.bin").c_str()), 3);
    EXPECT_EQ(systemErrorForPath(ENOENT, "relative-name"), 2);
    EXPECT_EQ(systemErrorForPath(EACCES, (here + "/no-such-folder/file.bin").c_str()), 5);
}
