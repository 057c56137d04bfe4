#include "Core/CFileReader.h"
#include "Core/CFileWriter.h"
#include "Platform/TemporaryFile.h"

#include "FileMessages.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tmb;
using namespace tmbtest;

namespace {

using FileWriterTest = TempFolderTest;

// The id of a process that has ended (a child forked and waited for), or -1.
pid_t endedProcessId()
{
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    int status = 0;
    return ended > 0 && ::waitpid(ended, &status, 0) == ended ? ended : -1;
}

TEST_F(FileWriterTest, RewritingEmptiesAtOnceAndAppendingContinuesAtTheEnd)
{
    std::string path = makeFile("a.txt", "old contents");
    CString name = CString::fromUtf8(path);
    {
        CFileWriter writer;
        ASSERT_EQ(writer.open(name, 0, false), nullptr);
        EXPECT_EQ(contentsOf(path), "");
        ASSERT_EQ(writer.write("new", 3), nullptr);
        ASSERT_EQ(writer.write("", 0), nullptr);
        ASSERT_EQ(writer.close(), nullptr);
        EXPECT_EQ(writer.close(), nullptr);
    }
    EXPECT_EQ(contentsOf(path), "new");
    {
        CFileWriter writer;
        ASSERT_EQ(writer.open(name, 0, true), nullptr);
        uint64_t position = 0, size = 0;
        ASSERT_EQ(writer.getPosition(position), nullptr);
        EXPECT_EQ(position, 3u);
        ASSERT_EQ(writer.write("+more", 5), nullptr);
        ASSERT_EQ(writer.setPosition(0), nullptr);
        ASSERT_EQ(writer.write("N", 1), nullptr);
        ASSERT_EQ(writer.getSize(size), nullptr);
        EXPECT_EQ(size, 8u);
    } // the destructor closes
    EXPECT_EQ(contentsOf(path), "New+more");

    CFileWriter writer; // appending creates a missing file
    ASSERT_EQ(writer.open(CString::fromUtf8(pathOf("fresh.txt")), 0, true), nullptr);
    ASSERT_EQ(writer.write("x", 1), nullptr);
    ASSERT_EQ(writer.close(), nullptr);
    EXPECT_EQ(contentsOf(pathOf("fresh.txt")), "x");
}

TEST_F(FileWriterTest, OpenFailures)
{
    struct Case {
        std::string name;
        bool appending;
        int code;
    };
    const Case cases[] = {
        {folder + "/no-folder/a.txt", false, 3},
        {folder + "/no\\folder/a.txt", true, 3},
        {folder, false, 336},
    };
    for (const Case& c : cases) {
        CFileWriter writer;
        EXPECT_EQ(take(writer.open(CString::fromUtf8(c.name), 0, c.appending)),
                  (Lines{"Unable to open file '" + c.name + "' for " + (c.appending ? "appending" : "rewriting") +
                             " (" + tmbtest::causeText(c.code) + ", flags 0).",
                         "/libtmb/Sources/Core/CFileWriter( 45 )"}));
        EXPECT_FALSE(writer.isOpen());
    }
}

// A backslash is a character of the file's name, not a separator: the file
// lands beside the others, whether written in place or replaced whole.
TEST_F(FileWriterTest, BackslashesArePartOfTheName)
{
    std::filesystem::create_directory(pathOf("sub"));
    CFileWriter writer;
    std::string name = folder + "/sub\\b.txt";
    ASSERT_EQ(writer.open(CString::fromUtf8(name), 0, false), nullptr);
    EXPECT_EQ(writer.getFileName().toUtf8(), name);
    ASSERT_EQ(writer.write("b", 1), nullptr);
    ASSERT_EQ(writer.close(), nullptr);
    EXPECT_EQ(contentsOf(pathOf("sub\\b.txt")), "b");
    ASSERT_EQ(writer.openReplacing(CString::fromUtf8(name)), nullptr);
    ASSERT_EQ(writer.write("c", 1), nullptr);
    ASSERT_EQ(writer.close(), nullptr);
    EXPECT_EQ(contentsOf(pathOf("sub\\b.txt")), "c");
    EXPECT_TRUE(std::filesystem::is_empty(pathOf("sub")));
}

// An exclusive open elsewhere keeps a writer out before it empties the file.
TEST_F(FileWriterTest, ExclusiveUse)
{
    std::string path = makeFile("locked.txt", "keep me");
    CString name = CString::fromUtf8(path);
    CFileReader reader;
    ASSERT_EQ(reader.open(name, 1), nullptr);
    CFileWriter writer;
    EXPECT_EQ(take(writer.open(name, 0, false)),
              (Lines{"Unable to open file '" + path + "' for rewriting (in use by another process, error 32, flags 0).",
                     "/libtmb/Sources/Core/CFileWriter( 45 )"}));
    EXPECT_EQ(contentsOf(path), "keep me");
    ASSERT_EQ(reader.close(), nullptr);

    ASSERT_EQ(writer.open(name, 2, false), nullptr);
    CFileReader other;
    EXPECT_EQ(take(other.open(name, 0)),
              (Lines{"Unable to open file '" + path + "' for reading (in use by another process, error 32, flags 0).",
                     "/libtmb/Sources/Core/CFileReader( 44 )"}));
}

TEST(FileWriter, FailuresOfWritesAndOfAClosedWriter)
{
    CFileWriter writer;
    uint64_t value = 0;
    EXPECT_EQ(take(writer.write("x", 0)), (Lines{"Unable to write to file '' (the file is not open, error 6).", "/libtmb/Sources/Core/CFileWriter( 96 )"}));
    EXPECT_EQ(take(writer.write("x", -1)), (Lines{"Unable to write to file '' (invalid argument, error 87).", "/libtmb/Sources/Core/CFileWriter( 96 )"}));
    EXPECT_EQ(take(writer.getPosition(value)),
              (Lines{"Unable to get file writing position for file '' (the file is not open, error 6).", "/libtmb/Sources/Core/CFileWriter( 116 )"}));
    EXPECT_EQ(take(writer.setPosition(1)),
              (Lines{"Unable to set file writing position for file '' (the file is not open, error 6).", "/libtmb/Sources/Core/CFileWriter( 131 )"}));
    EXPECT_EQ(take(writer.getSize(value)),
              (Lines{"Unable to get file size of file '' (the file is not open, error 6).", "/libtmb/Sources/Core/CFileWriter( 146 )"}));
}

TEST(FileWriter, AFullDiskIsReported)
{
    CFileWriter writer;
    if (writer.open(CString("/dev/full"), 0, false) != nullptr)
        GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(take(writer.write("abc", 3)),
              (Lines{"Unable to write to file '/dev/full' (no space left on the device, error 112).", "/libtmb/Sources/Core/CFileWriter( 96 )"}));
}

TEST_F(FileWriterTest, AtomicWriteReplacesTheFileWhole)
{
    std::string path = makeFile("settings.dat", "old");
    ::chmod(path.c_str(), 0600);
    CString name = CString::fromUtf8(path);
    ASSERT_EQ(CFileWriter::writeFileAtomically(name, "replacement", 11), nullptr);
    EXPECT_EQ(contentsOf(path), "replacement");
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(CFileWriter::writeFileAtomically(CString::fromUtf8(pathOf("new.dat")), "", 0), nullptr);
    EXPECT_EQ(contentsOf(pathOf("new.dat")), "");
    EXPECT_EQ(listing(), (std::vector<std::string>{"new.dat", "settings.dat"})); // no temporary files left

    std::string missing = folder + "/no-folder/x.dat";
    EXPECT_EQ(take(CFileWriter::writeFileAtomically(CString::fromUtf8(missing), "x", 1)),
              (Lines{"Unable to open file '" + missing + "' for rewriting (no such folder, error 3, flags 0).",
                     "/libtmb/Sources/Core/CFileWriter( 172 )", "/libtmb/Sources/Core/CFileWriter( 251 )"}));
    EXPECT_EQ(take(CFileWriter::writeFileAtomically(name, "x", -1)),
              (Lines{"Unable to write to file '" + path + "' (invalid argument, error 87).", "/libtmb/Sources/Core/CFileWriter( 96 )",
                     "/libtmb/Sources/Core/CFileWriter( 254 )"}));
    EXPECT_EQ(contentsOf(path), "replacement");
    EXPECT_EQ(listing(), (std::vector<std::string>{"new.dat", "settings.dat"}));
}

// Until the rename the old file is untouched; a writer that fails or is
// dropped before its close leaves it as it was and removes its temporary file.
TEST_F(FileWriterTest, OldContentsSurviveAFailureBeforeTheRename)
{
    std::string path = makeFile("item.dat", "old contents");
    CString name = CString::fromUtf8(path);
    {
        CFileWriter writer;
        ASSERT_EQ(writer.openReplacing(name), nullptr);
        EXPECT_TRUE(writer.isReplacing());
        ASSERT_EQ(writer.write("half of the new", 15), nullptr);
        EXPECT_EQ(contentsOf(path), "old contents");
        // The new bytes lie in an unnamed file until the close names it.
        EXPECT_EQ(listing(), (std::vector<std::string>{"item.dat"}));
    } // dropped unclosed
    EXPECT_EQ(contentsOf(path), "old contents");
    EXPECT_EQ(listing(), (std::vector<std::string>{"item.dat"}));

    CFileWriter writer;
    ASSERT_EQ(writer.openReplacing(name), nullptr);
    ASSERT_EQ(writer.write("new", 3), nullptr);
    take(writer.write("x", -1)); // a failed write spoils the whole replacement
    EXPECT_EQ(take(writer.close()), (Lines{"Unable to close file '" + path + "' after writing (invalid argument, error 87).",
                                           "/libtmb/Sources/Core/CFileWriter( 214 )"}));
    EXPECT_EQ(contentsOf(path), "old contents");
    EXPECT_EQ(listing(), (std::vector<std::string>{"item.dat"}));
    EXPECT_EQ(writer.close(), nullptr);

    ASSERT_EQ(writer.openReplacing(name), nullptr);
    ASSERT_EQ(writer.write("new", 3), nullptr);
    writer.discard();
    EXPECT_EQ(contentsOf(path), "old contents");
    EXPECT_EQ(listing(), (std::vector<std::string>{"item.dat"}));

    EXPECT_EQ(take(writer.openReplacing(CString::fromUtf8(folder))),
              (Lines{"Unable to open file '" + folder + "' for rewriting (is a folder, error 336, flags 0).",
                     "/libtmb/Sources/Core/CFileWriter( 172 )"}));

    ASSERT_EQ(writer.openReplacing(name), nullptr);
    ASSERT_EQ(writer.write("new", 3), nullptr);
    ASSERT_EQ(writer.close(), nullptr);
    EXPECT_EQ(contentsOf(path), "new");
    EXPECT_FALSE(writer.isReplacing());
}

// A save killed in the middle (here a child process, SIGKILLed while its
// replacement holds a megabyte) leaves the file as it was, and nothing of it
// outlives the next save of the same file.
TEST_F(FileWriterTest, ASaveKilledHalfWayLeavesNothingAfterTheNextSave)
{
    const std::string path = makeFile("bank.cbf", "old");
    const CString name = CString::fromUtf8(path);
    for (int round = 0; round < 3; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            CFileWriter writer;
            const std::string half(1 << 20, 'x');
            if (writer.openReplacing(name) != nullptr || writer.write(half.data(), (int32_t)half.size()) != nullptr)
                ::_exit(1);
            const char mark = 'w';
            if (::write(ready[1], &mark, 1) != 1)
                ::_exit(1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char mark = 0;
        EXPECT_EQ(::read(ready[0], &mark, 1), 1) << "the child did not reach the middle of its save";
        ::close(ready[0]);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_EQ(contentsOf(path), "old");
    }
    ASSERT_EQ(CFileWriter::writeFileAtomically(name, "new", 3), nullptr);
    EXPECT_EQ(contentsOf(path), "new");
    EXPECT_EQ(listing(), (std::vector<std::string>{"bank.cbf"}));
}

// Where a save had to use a named temporary file, the next save of the same
// file removes what ended processes left; temporary files of living
// processes (they may be saving) and of other files stay, as do names that
// only look alike.
TEST_F(FileWriterTest, TheNextSaveRemovesTemporaryFilesOfEndedProcesses)
{
    const pid_t ended = endedProcessId();
    ASSERT_GT(ended, 0);
    const std::string gone = std::to_string(ended);
    const std::string living = std::to_string(::getppid());
    makeFile("item.dat", "old");
    const std::vector<std::string> kept = {
        "item.dat.tmp-" + gone,           "item.dat.tmp-" + gone + "-1x", "item.dat.tmp-" + living + "-2",
        "item.dat.tmp-x-1",               "item.datx.tmp-" + gone + "-1", "other.dat.tmp-" + gone + "-1",
    };
    for (const std::string& leaf : kept)
        makeFile(leaf, "kept");
    for (const std::string& leaf : {"item.dat.tmp-" + gone + "-0", "item.dat.tmp-" + gone + "-17"})
        makeFile(leaf, "left by a killed save");
    ASSERT_EQ(CFileWriter::writeFileAtomically(CString::fromUtf8(pathOf("item.dat")), "new", 3), nullptr);
    std::vector<std::string> expected = kept;
    expected.push_back("item.dat");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(), expected);
    EXPECT_EQ(contentsOf(pathOf("item.dat")), "new");
}

// A name too long to take ".tmp-<pid>-<n>" whole gets temporary names cut
// to the system's limit of 255 bytes; the leftovers of an ended process are
// still found by the next save of that file, and only of that file (another
// long name that begins alike keeps its own).
TEST_F(FileWriterTest, LongNamesGetTemporaryNamesWithinTheLimitsAndTheirLeftoversGo)
{
    const pid_t ended = endedProcessId();
    ASSERT_GT(ended, 0);
    const std::string own = ".tmp-" + std::to_string(::getpid()) + "-";
    const std::string gone = ".tmp-" + std::to_string(ended) + "-";
    for (size_t length : {230u, 250u, 255u}) {
        SCOPED_TRACE(length);
        const std::string leaf = std::string(length - 4, 'L') + ".dat";
        const std::string alike = std::string(length - 4, 'L') + ".cpf";
        const std::string path = makeFile(leaf, "old");
        makeFile(alike, "other");
        // Temporary names as a save of each file of an ended process made them.
        auto leftOver = [&](const std::string& name) {
            std::string temporary = temporaryNameFor(pathOf(name));
            EXPECT_LE(temporary.size(), 255u);
            const size_t at = temporary.find(own);
            EXPECT_NE(at, std::string::npos) << temporary;
            return at == std::string::npos ? temporary : temporary.replace(at, own.size(), gone);
        };
        const std::string mine = leftOver(leaf), theirs = leftOver(alike);
        EXPECT_NE(mine.substr(0, mine.find(gone)), theirs.substr(0, theirs.find(gone)));
        makeFile(mine, "left by a killed save");
        makeFile(theirs, "left by a killed save of the other");
        ASSERT_EQ(CFileWriter::writeFileAtomically(CString::fromUtf8(path), "new", 3), nullptr);
        EXPECT_EQ(contentsOf(path), "new");
        std::vector<std::string> expected = {leaf, alike, theirs};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listing(), expected);
        for (const std::string& name : expected)
            std::filesystem::remove(pathOf(name));
    }
}

// A reader of the old file keeps reading the old bytes while it is replaced.
TEST_F(FileWriterTest, ReplacingLeavesOpenReadersOnTheOldFile)
{
    std::string path = makeFile("item.dat", "old");
    CString name = CString::fromUtf8(path);
    CFileReader reader;
    ASSERT_EQ(reader.open(name, 0), nullptr);
    ASSERT_EQ(CFileWriter::writeFileAtomically(name, "newer", 5), nullptr);
    char out[8];
    int32_t count = 8;
    ASSERT_EQ(reader.readStreamed(out, count), nullptr);
    EXPECT_EQ(std::string(out, (size_t)count), "old");
    EXPECT_EQ(contentsOf(path), "newer");
}


// Replacing through a symbolic link writes the file it points to, in one
// step, and keeps the link: a linked file, a link to a link, a relative
// link into a linked folder, and a link whose target does not exist yet.
TEST_F(FileWriterTest, ReplacingThroughALinkKeepsTheLink)
{
    std::filesystem::create_directories(pathOf("synced"));
    const std::string target = makeFile("synced/bank.cbf", "old");
    ::chmod(target.c_str(), 0640);
    std::filesystem::create_symlink(target, pathOf("bank-link.cbf"));
    std::filesystem::create_symlink("bank-link.cbf", pathOf("link-to-link.cbf"));
    std::filesystem::create_directory_symlink("synced", pathOf("linked-folder"));
    std::filesystem::create_symlink("later.cbf", pathOf("synced/dangling.cbf"));

    struct Case {
        std::string written; // the name the write is given
        std::string file;    // the file that must hold the bytes
    } cases[] = {
        {pathOf("bank-link.cbf"), target},
        {pathOf("link-to-link.cbf"), target},
        {pathOf("linked-folder/bank.cbf"), target},
        {pathOf("synced/dangling.cbf"), pathOf("synced/later.cbf")},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string bytes = "new " + std::to_string(++n);
        ASSERT_EQ(CFileWriter::writeFileAtomically(CString::fromUtf8(c.written), bytes.data(), (int32_t)bytes.size()),
                  nullptr)
            << c.written;
        EXPECT_EQ(contentsOf(c.file), bytes) << c.written;
        EXPECT_EQ(contentsOf(c.written), bytes) << c.written;
    }
    for (const char* link : {"bank-link.cbf", "link-to-link.cbf", "linked-folder", "synced/dangling.cbf"})
        EXPECT_TRUE(std::filesystem::is_symlink(pathOf(link))) << link;
    struct stat info;
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // No temporary file is left on either side of the links.
    EXPECT_EQ(listing(), (std::vector<std::string>{"bank-link.cbf", "link-to-link.cbf", "linked-folder", "synced"}));
    std::vector<std::string> synced;
    for (const auto& e : std::filesystem::directory_iterator(pathOf("synced")))
        synced.push_back(e.path().filename().string());
    std::sort(synced.begin(), synced.end());
    EXPECT_EQ(synced, (std::vector<std::string>{"bank.cbf", "dangling.cbf", "later.cbf"}));
}

} // namespace
