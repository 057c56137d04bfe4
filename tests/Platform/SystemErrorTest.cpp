#include "Platform/SystemError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

using namespace tmb;

TEST(SystemError, MapsErrnoToTheCodesOfTheMessages)
{
    const struct {
        int err;
        int32_t code;
    } cases[] = {
        {0, 0}, {ENOENT, 2}, {ENOTDIR, 267}, {EACCES, 5}, {EPERM, 5}, {ENOSPC, 112}, {EEXIST, 183}, {EPIPE, 31},
    };
    for (const auto& c : cases)
        EXPECT_EQ(systemErrorFromErrno(c.err), c.code) << c.err;
}

TEST(SystemError, MissingFolderIsPathNotFound)
{
    const std::string here = ::testing::TempDir();
    EXPECT_EQ(systemErrorForPath(ENOENT, (here + "/no-such-file.bin").c_str()), 2);
    EXPECT_EQ(systemErrorForPath(ENOENT, (here + "/no-such-folder/file.bin").c_str()), 3);
    EXPECT_EQ(systemErrorForPath(ENOENT, "relative-name"), 2);
    EXPECT_EQ(systemErrorForPath(EACCES, (here + "/no-such-folder/file.bin").c_str()), 5);
}
