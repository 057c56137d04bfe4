/*
 * Checks the file reader from open to close: which names it accepts, how reads and moves change
 * its position, and the exact trace each failure leaves. A call returns null on success and
 * otherwise an error, which take turns into lines. Most tests make their files in the fixture's
 * folder, open them and read through one reader. The number in a location line tells which
 * operation failed, so the expected traces also pin down where an error is raised.
 */
#include "Core/CFileReader.h"

#include "FileMessages.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tmb;
using namespace tmbtest;

namespace {

using FileReaderTest = TempFolderTest;

// Second line of the traces expected from a failed open: missing files, folders, pipes and files
// in use are all reported from this one place.
const std::string kOpenLoc = "/libtmb/Sources/Core/CFileReader( 44 )";

TEST_F(FileReaderTest, OpenFailuresNameTheFileAsPassed)
{
    struct Case {
        std::string name;
        int code;
    };
    // Code 2 means that only the file is missing, 3 that a folder on the way to it is. Only "/"
    // separates: "no\folder" is one missing folder, hence 3, while "no-folder\missing.bin" is a
    // single file name inside the existing folder, hence 2.
    const Case cases[] = {
        {folder + "/missing.bin", 2},
        {folder + "/no-folder/missing.bin", 3},
        {folder + "/no\\folder/missing.bin", 3},
        {folder + "/no-folder\\missing.bin", 2},
        {folder, 336}, // a folder
    };
    for (const Case& c : cases) {
        CFileReader reader;
        EXPECT_EQ(take(reader.open(CString::fromUtf8(c.name), 0)),
                  (std::vector<std::string>{openFailureText(c.name, c.code), kOpenLoc}));
        // A failed open leaves the reader closed and nameless, although the message names the
        // file.
        EXPECT_FALSE(reader.isOpen());
        EXPECT_TRUE(reader.getFileName().isEmpty());
    }
}

// Only a regular file is read: anything else is refused at once, a pipe
// too (held open here by a writer, so that even a blocking open would
// return), never waiting for a writer or reading a device.
TEST_F(FileReaderTest, AnythingButARegularFileIsRefusedAtOnce)
{
    const std::string fifo = folder + "/pipe.fxp";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // On Linux, opening a pipe with O_RDWR does not wait for another end; O_WRONLY would block
    // here, as nobody reads.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string lonelyFifo = folder + "/lonely.fxp"; // no writer at all
    ASSERT_EQ(::mkfifo(lonelyFifo.c_str(), 0600), 0);
    const std::string linkToFifo = folder + "/link.fxp";
    std::filesystem::create_symlink(fifo, linkToFifo);
    for (const std::string& name : {fifo, lonelyFifo, linkToFifo, folder, std::string("/dev/null")}) {
        CFileReader reader;
        // A folder has a code of its own, 336; the pipes, the link to one and the device share
        // 222. The link is followed for the check, but the message keeps the name as passed.
        EXPECT_EQ(take(reader.open(CString::fromUtf8(name), 0)),
                  (std::vector<std::string>{openFailureText(name, name == folder ? 336 : 222), kOpenLoc}));
        EXPECT_FALSE(reader.isOpen());
    }
    ::close(writer);

    // A link to a regular file is read through.
    std::filesystem::create_symlink(makeFile("real.fxp", "abc"), folder + "/real-link.fxp");
    CFileReader reader;
    ASSERT_EQ(reader.open(CString::fromUtf8(folder + "/real-link.fxp"), 0), nullptr);
    char out[3];
    ASSERT_EQ(reader.read(out, 3), nullptr);
    EXPECT_EQ(std::string(out, 3), "abc");
}

// A backslash is a character of the file's name, not a separator.
TEST_F(FileReaderTest, BackslashesArePartOfTheName)
{
    std::filesystem::create_directory(folder + "/sub");
    // The two files differ in content to show which one is opened: taking the backslash for a
    // separator would give "xyz" instead of "abc".
    makeFile("sub/a.txt", "xyz");
    makeFile("sub\\a.txt", "abc");
    std::string withBackslashes = folder + "/sub\\a.txt";
    CFileReader reader;
    ASSERT_EQ(reader.open(CString::fromUtf8(withBackslashes), 0), nullptr);
    EXPECT_EQ(reader.getFileName().toUtf8(), withBackslashes); // kept as passed
    char out[3];
    ASSERT_EQ(reader.read(out, 3), nullptr);
    EXPECT_EQ(std::string(out, 3), "abc");
    EXPECT_EQ(reader.close(), nullptr);
    EXPECT_TRUE(reader.getFileName().isEmpty());
    EXPECT_EQ(reader.close(), nullptr); // twice: nothing to do
}

TEST_F(FileReaderTest, ReadsPositionsAndTheEndOfTheFile)
{
    std::string path = makeFile("ten.bin", "0123456789");
    CFileReader reader;
    ASSERT_EQ(reader.open(CString::fromUtf8(path), 0), nullptr);
    // This reader offers no block of memory to read from directly, so callers have to go through
    // read.
    EXPECT_EQ(reader.getDataPointer(), nullptr);
    uint64_t size = 0, position = 99;
    ASSERT_EQ(reader.getSize(size), nullptr);
    EXPECT_EQ(size, 10u);

    char out[16] = {};
    // A count of zero succeeds on an open reader and moves nothing.
    ASSERT_EQ(reader.read(out, 0), nullptr);
    ASSERT_EQ(reader.read(out, 4), nullptr);
    EXPECT_EQ(std::string(out, 4), "0123");
    ASSERT_EQ(reader.consume(2), nullptr);
    ASSERT_EQ(reader.getPosition(position), nullptr);
    // 4 bytes read and 2 consumed give 6; consuming moves the position just as reading does.
    EXPECT_EQ(position, 6u);

    // The count goes in as the most that is wanted and comes out as what was read: 16 asked, 4
    // left from position 6. At the end of the file it becomes 0 without an error, whereas read
    // insists on the full count.
    int32_t count = 16;
    ASSERT_EQ(reader.readStreamed(out, count), nullptr);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(std::string(out, 4), "6789");
    count = 16;
    ASSERT_EQ(reader.readStreamed(out, count), nullptr);
    EXPECT_EQ(count, 0);

    // Short reads are raised at a place of their own, apart from the 103 used for bad arguments, a
    // closed reader and system errors.
    const std::string loc = "/libtmb/Sources/Core/CFileReader( 107 )";
    EXPECT_EQ(take(reader.read(out, 4)),
              (std::vector<std::string>{"Unable to read from file '" + path + "' (required 4 bytes, read 0 bytes).",
                                        loc}));
    ASSERT_EQ(reader.setPosition(7), nullptr);
    // From position 7 of 10 only 3 bytes are left, and the message reports both numbers.
    EXPECT_EQ(take(reader.read(out, 5)),
              (std::vector<std::string>{"Unable to read from file '" + path + "' (required 5 bytes, read 3 bytes).",
                                        loc}));

    // Consuming past the end succeeds; the next read finds nothing.
    ASSERT_EQ(reader.setPosition(0), nullptr);
    ASSERT_EQ(reader.consume(20), nullptr);
    EXPECT_EQ(take(reader.read(out, 1)),
              (std::vector<std::string>{"Unable to read from file '" + path + "' (required 1 bytes, read 0 bytes).",
                                        loc}));
}

TEST_F(FileReaderTest, NegativeCountsAndImpossiblePositionsFail)
{
    std::string path = makeFile("ten.bin", "0123456789");
    CFileReader reader;
    ASSERT_EQ(reader.open(CString::fromUtf8(path), 0), nullptr);
    ASSERT_EQ(reader.setPosition(4), nullptr);
    char out[4];
    EXPECT_EQ(take(reader.read(out, -1)),
              (std::vector<std::string>{"Unable to read from file '" + path + "' (invalid argument, error 87).",
                                        "/libtmb/Sources/Core/CFileReader( 103 )"}));
    int32_t count = -5;
    EXPECT_EQ(take(reader.readStreamed(out, count)),
              (std::vector<std::string>{"Unable to read from file '" + path + "' (invalid argument, error 87).",
                                        "/libtmb/Sources/Core/CFileReader( 125 )"}));
    // The count is reset even on failure, so the caller is not left with -5.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(take(reader.consume(-2)),
              (std::vector<std::string>{
                  "Unable to increment file's '" + path + "' consume position by -2 (invalid argument, error 87).",
                  "/libtmb/Sources/Core/CFileReader( 86 )"}));
    // 2 to the power of 63 is one more than a signed 64-bit file offset can hold, so the position
    // is refused.
    EXPECT_EQ(take(reader.setPosition(1ull << 63)),
              (std::vector<std::string>{"Unable to set file's '" + path +
                                            "' reading position to 9223372036854775808 (invalid file position, error 131).",
                                        "/libtmb/Sources/Core/CFileReader( 156 )"}));
    uint64_t position = 0;
    ASSERT_EQ(reader.getPosition(position), nullptr);
    // None of the refused calls has moved the reader from the 4 set at the start.
    EXPECT_EQ(position, 4u);
}

TEST(FileReader, OperationsOnAClosedReaderFailWithTheSystemError)
{
    CFileReader reader;
    char out[4];
    int32_t count = 4;
    uint64_t value = 0;
    using Lines = std::vector<std::string>;
    // Even a read of zero bytes fails here, though it succeeds on an open reader. The name in the
    // message is empty because no file is open.
    EXPECT_EQ(take(reader.read(out, 0)), (Lines{"Unable to read from file '' (the file is not open, error 6).", "/libtmb/Sources/Core/CFileReader( 103 )"}));
    EXPECT_EQ(take(reader.readStreamed(out, count)),
              (Lines{"Unable to read from file '' (the file is not open, error 6).", "/libtmb/Sources/Core/CFileReader( 125 )"}));
    EXPECT_EQ(take(reader.consume(1)),
              (Lines{"Unable to increment file's '' consume position by 1 (the file is not open, error 6).", "/libtmb/Sources/Core/CFileReader( 86 )"}));
    EXPECT_EQ(take(reader.getPosition(value)),
              (Lines{"Unable to get file's '' reading position (the file is not open, error 6).", "/libtmb/Sources/Core/CFileReader( 141 )"}));
    EXPECT_EQ(take(reader.setPosition(3)),
              (Lines{"Unable to set file's '' reading position to 3 (the file is not open, error 6).", "/libtmb/Sources/Core/CFileReader( 156 )"}));
    EXPECT_EQ(take(reader.getSize(value)),
              (Lines{"Unable to get file's '' size (the file is not open, error 6).", "/libtmb/Sources/Core/CFileReader( 171 )"}));
    EXPECT_EQ(reader.close(), nullptr);
}

// A file system error during a read (reading unmapped memory gives EIO).
TEST(FileReader, SystemReadErrorsAreReported)
{
    CFileReader reader;
    // Linux presents this entry as a regular file, so open accepts it. A fresh reader stands at
    // position 0, which here means address 0.
    ASSERT_EQ(reader.open(CString("/proc/self/mem"), 0), nullptr);
    char out[4];
    std::vector<std::string> lines = take(reader.read(out, 4));
    if (lines.empty())
        GTEST_SKIP() << "reading address 0 did not fail here";
    EXPECT_EQ(lines, (std::vector<std::string>{"Unable to read from file '/proc/self/mem' (input/output error, error 1117).",
                                               "/libtmb/Sources/Core/CFileReader( 103 )"}));
}

TEST_F(FileReaderTest, ExclusiveUseKeepsOtherOpenersOut)
{
    std::string path = makeFile("shared.bin", "x");
    CString name = CString::fromUtf8(path);
    {
        // The inner block matters: its end closes both shared readers, and while they were open
        // the exclusive open after it would be refused too.
        CFileReader first, second;
        ASSERT_EQ(first.open(name, 0), nullptr);
        ASSERT_EQ(second.open(name, 0), nullptr); // shared with shared
        CFileReader exclusive;
        EXPECT_EQ(take(exclusive.open(name, 2)), (std::vector<std::string>{openFailureText(path, 32, 2), kOpenLoc}));
    }
    CFileReader exclusive;
    ASSERT_EQ(exclusive.open(name, 1), nullptr);
    CFileReader other;
    EXPECT_EQ(take(other.open(name, 0)), (std::vector<std::string>{openFailureText(path, 32, 0), kOpenLoc}));
    EXPECT_EQ(take(other.open(name, 4)), (std::vector<std::string>{openFailureText(path, 32, 4), kOpenLoc}));
    // Closing gives up the exclusive use, so the reader refused twice above can now open the file.
    ASSERT_EQ(exclusive.close(), nullptr);
    EXPECT_EQ(other.open(name, 0), nullptr);
}

TEST_F(FileReaderTest, SizeOfExactly0xFFFFFFFFBytes)
{
    std::string path = folder + "/big.bin";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 0xFFFFFFFFll), 0); // sparse
    ::close(fd);
    CFileReader reader;
    ASSERT_EQ(reader.open(CString::fromUtf8(path), 0), nullptr);
    uint64_t size = 0;
    ASSERT_EQ(reader.getSize(size), nullptr);
    // This is the largest value 32 bits can hold, the same bits as a 32-bit -1, and it must come
    // back as an ordinary size.
    EXPECT_EQ(size, 0xFFFFFFFFull);
    // 0xFFFFFFFE is the offset of the last byte, so of the 2 bytes asked for, 1 is read.
    ASSERT_EQ(reader.setPosition(0xFFFFFFFEull), nullptr);
    char out[2];
    int32_t count = 2;
    ASSERT_EQ(reader.readStreamed(out, count), nullptr);
    EXPECT_EQ(count, 1);
}

TEST_F(FileReaderTest, ANameWithANulIsRefused)
{
    // This file exists on purpose: a system call stops at the NUL and would open "a" in place of
    // the longer name, so the refusal has to come from a check of the whole string.
    makeFile("a", "x");
    CString name = CString::fromUtf8(folder + "/a");
    int32_t length = name.getLength();
    name.resize(length + 2, true);
    name.setCharAt(length, 0);
    name.setCharAt(length + 1, 'b');
    CFileReader reader;
    std::vector<std::string> lines = take(reader.open(name, 0));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("(invalid file name, error 123, flags 0)"), std::string::npos);
}

} // namespace
