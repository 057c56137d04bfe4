/*
 * Tests how named resources are found and read: a registered directory of size-prefixed blobs
 * feeds the global resourceMap, and a CResourceReader opens a name either from that map, in place,
 * or from a file. The map and the current folder are shared by the whole process, so tests that
 * register entries clear the map again and tests that need files work in a temporary current
 * folder. Failures come back as an error whose lines are compared one by one: the message first,
 * then a source location for each layer it passed through. The last tests cover the rule for names
 * that may never come from a file, and a data set loaded through the reader.
 */
#include "Core/CDataSet.h"
#include "Core/CResourceMap.h"
#include "Core/CResourceReader.h"

#include "FileMessages.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

using namespace tmb;
using namespace tmbtest;

namespace {

// Blobs as the module stores them: a little-endian uint32 size, then the bytes.
const unsigned char blobDoc[] = {0x06, 0x00, 0x00, 0x00, 'S', 'H', 'A', 'R', 'E', 'D'};
// The payload doubles as a little-endian int32 of value 1, which the data set test reads back as
// its version.
const unsigned char blobFont[] = {0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
// Shares the name "twice" with blobNew but differs in size, 1 against 3, so the pointer and the
// size both tell which row was registered last.
const unsigned char blobOld[] = {0x01, 0x00, 0x00, 0x00, 'o'};
const unsigned char blobNew[] = {0x03, 0x00, 0x00, 0x00, 'n', 'e', 'w'};
// Only the header, with no payload byte behind it: the smallest blob that is still valid.
const unsigned char blobEmpty[] = {0x00, 0x00, 0x00, 0x00};
const unsigned char blobDefault[] = {0x02, 0x00, 0x00, 0x00, 0xAB, 0xCD};
// The size bytes read as 0x80000000, or 2147483648, one more than an int32_t can hold. The array
// has just one byte after its header, so that size must be refused without touching the payload.
const unsigned char blobHuge[] = {0x00, 0x00, 0x00, 0x80, 0x00};
const unsigned char blobAfterEnd[] = {0x01, 0x00, 0x00, 0x00, 'x'};

// Row order matters here. blobOld stands before blobNew so that the second "twice" has something
// to replace, and the row with a null blob ends the directory with one valid row left behind it to
// show that registration stops there.
const EmbeddedResourceEntry testDirectory[] = {
    {blobDoc, "SharedData.xml"},
    {blobFont, "../../../Gfx/Fonts/base.fnt"},
    {blobOld, "twice"},
    {blobEmpty, "empty"},
    {blobNew, "twice"},
    {blobDefault, "AppDataGlobal_routing-presets"},
    {nullptr, ""},
    {blobAfterEnd, "after-end"},
};

// A temporary folder that is also the current folder while the test runs.
struct CurrentTempFolder : TempFolder {
    // As a member of the derived struct this is built after the TempFolder base, when path is
    // already set, and destroyed before it, so the scope ends while the folder object still
    // exists.
    CurrentFolderScope current{path};
};

// Gives each test the same five resources. Tests may add entries of their own, since the whole map
// is emptied afterwards.
class CResourceReaderTest : public ::testing::Test {
protected:
    void SetUp() override { resourceMap.registerDirectory(testDirectory); }
    void TearDown() override { resourceMap.clear(); }

    // Asks for getSize() bytes from the current position, so it belongs right after an open, while
    // the position is still 0. The size narrows to int32_t for read(), which is ample for these
    // short contents.
    static std::string readAll(CResourceReader& reader)
    {
        uint64_t size = 0;
        EXPECT_EQ(reader.getSize(size), nullptr);
        std::string bytes(size, '\0');
        EXPECT_EQ(reader.read(bytes.data(), (int32_t)size), nullptr);
        return bytes;
    }
};

// A data set that reads a version and remembers it.
class TestDataSet : public CDataSet {
public:
    // Starts at a value that no blob here holds, so a version of 1 after a load can only have come
    // from the stream.
    int32_t version = -1;
    int32_t getKind() const override { return 7; }
    // Returns the stream's error unchanged, which lets the loader add its own location as the last
    // line.
    CError* read(CInputStream& stream) override { return stream.readInt32(version); }
    CError* write(COutputStream& stream) override { return stream.writeInt32(version); }
};

} // namespace

TEST_F(CResourceReaderTest, DirectoryRegistersRowsUpToTheNullRow)
{
    // Six rows before the end row, "twice" counted once; the row after the end
    // row is not part of the directory.
    EXPECT_EQ(resourceMap.getCount(), 5);
    CResourceData data;
    EXPECT_FALSE(resourceMap.find("after-end", data));

    ASSERT_TRUE(resourceMap.find("twice", data)); // the later row wins
    // The map hands out a pointer into the blob itself, just past the 4-byte size, and not a copy.
    EXPECT_EQ(data.data, blobNew + 4);
    EXPECT_EQ(data.size, 3);

    // A size beyond the int32 range is refused rather than read as negative.
    EXPECT_FALSE(resourceMap.registerResource("huge", blobHuge));
    EXPECT_FALSE(resourceMap.find("huge", data));
    EXPECT_FALSE(resourceMap.registerResource("null", nullptr));
}

// Uses no fixture, because the test directory's entries would add to the count. The map is cleared
// before and after, so neither this test nor the next sees foreign entries.
TEST(CResourceMapModule, ModuleDirectoryRegistersEveryRow)
{
    resourceMap.clear();
    resourceMap.registerDirectory(); // the module's own directory
    int32_t rows = 0;
    // Walks to the row with a null blob and counts along the way, so rows ends up as the number of
    // real entries.
    for (const EmbeddedResourceEntry* row = embeddedResources; row->blob; ++row, ++rows) {
        SCOPED_TRACE(row->name);
        CResourceData data;
        // Fatal on purpose: without a match, data would hold nothing worth comparing.
        ASSERT_TRUE(resourceMap.find(row->name, data));
        uint32_t size;
        // Copied rather than read through a cast pointer, since a byte blob need not be aligned
        // for a uint32_t.
        std::memcpy(&size, row->blob, 4);
        EXPECT_EQ(data.data, row->blob + 4);
        EXPECT_EQ((uint32_t)data.size, size);
    }
    EXPECT_EQ(resourceMap.getCount(), rows); // names are unique in the directory
    resourceMap.clear();
}

// Follows the in-place pointer through a read: it starts at the payload, moves on by the 4 bytes
// read, and turns null once the end is reached.
TEST_F(CResourceReaderTest, EmbeddedResourceIsReadInPlace)
{
    CResourceReader reader;
    ASSERT_EQ(reader.open("SharedData.xml"), nullptr);
    // 99 is a position the reader cannot report for a 6-byte resource, so the 0 expected below
    // must have been written by getPosition.
    uint64_t size = 0, position = 99;
    ASSERT_EQ(reader.getSize(size), nullptr);
    EXPECT_EQ(size, 6u);
    ASSERT_EQ(reader.getPosition(position), nullptr);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(reader.getDataPointer(), blobDoc + 4);

    char bytes[4];
    ASSERT_EQ(reader.read(bytes, 4), nullptr);
    EXPECT_EQ(std::string(bytes, 4), "SHAR");
    EXPECT_EQ(reader.getDataPointer(), blobDoc + 8);
    // count goes in as the number wanted and comes out as the number delivered. After 4 of 6
    // bytes, a request for 10 yields 2 without an error, whereas read() fails when it cannot
    // deliver the full count.
    int32_t count = 10;
    ASSERT_EQ(reader.readStreamed(bytes, count), nullptr);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(reader.getDataPointer(), nullptr);

    // An empty resource opens and has nothing to read.
    ASSERT_EQ(reader.open("empty"), nullptr);
    ASSERT_EQ(reader.getSize(size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST_F(CResourceReaderTest, NamesMatchExactlyAcrossWidths)
{
    // The directory was registered with narrow names; looking one up in wide form checks that the
    // match goes by characters and not by storage width.
    CString wide = "../../../Gfx/Fonts/base.fnt";
    wide.makeWide();
    CResourceReader reader;
    ASSERT_EQ(reader.open(wide), nullptr);
    EXPECT_EQ(reader.getDataPointer(), blobFont + 4);

    // Differing only in letter case: not that resource, and (a graphic's
    // name) never a file either.
    CurrentTempFolder folder;
    EXPECT_EQ(take(reader.open("../../../Gfx/Fonts/BASE.fnt")),
              (std::vector<std::string>{"Resource '../../../Gfx/Fonts/BASE.fnt' is not embedded in the module.",
                                        "/libtmb/Sources/Core/CResourceReader( 24 )"}));
}

TEST_F(CResourceReaderTest, NameNotEmbeddedFallsBackToTheFile)
{
    CurrentTempFolder folder;
    folder.makeFile("base.FNT", "from file");
    // The resource name differs from the file's path only in the case of its extension, so each
    // open below can match just one of the two: the font blob has data in place, the file does
    // not.
    resourceMap.registerResource(CString::fromUtf8(folder.path + "/base.fnt"), blobFont);

    CResourceReader reader;
    ASSERT_EQ(reader.open(CString::fromUtf8(folder.path + "/base.FNT")), nullptr);
    EXPECT_EQ(reader.getDataPointer(), nullptr); // a file offers no bytes in place
    EXPECT_EQ(readAll(reader), "from file");

    ASSERT_EQ(reader.open(CString::fromUtf8(folder.path + "/base.fnt")), nullptr);
    EXPECT_EQ(reader.getDataPointer(), blobFont + 4);

    // Relative names are taken against the current folder.
    ASSERT_EQ(reader.open("base.FNT"), nullptr);
    EXPECT_EQ(readAll(reader), "from file");
}

TEST_F(CResourceReaderTest, SecondOpenReplacesTheFirst)
{
    CResourceReader reader;
    ASSERT_EQ(reader.open("SharedData.xml"), nullptr);
    // Moves to position 5, beyond the 3 bytes of "twice", so a position carried over from the
    // first resource would show at once.
    ASSERT_EQ(reader.consume(5), nullptr);
    ASSERT_EQ(reader.open("twice"), nullptr);
    uint64_t position = 99, size = 0;
    ASSERT_EQ(reader.getPosition(position), nullptr);
    ASSERT_EQ(reader.getSize(size), nullptr);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(readAll(reader), "new");
}

TEST_F(CResourceReaderTest, FailedFileOpenThenEmbeddedOpen)
{
    CurrentTempFolder folder;
    CResourceReader reader;
    // A plain name that is neither embedded nor reserved for the module gets as far as the file
    // reader, hence three lines: the message, the file reader's location and the resource
    // reader's.
    std::vector<std::string> lines = take(reader.open("missing.bin"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], openFailureText("missing.bin", 2));
    // rfind with start 0 can only match at the beginning, so this is a prefix test that leaves the
    // file reader's line number open.
    EXPECT_EQ(lines[1].rfind("/libtmb/Sources/Core/CFileReader( ", 0), 0u);
    EXPECT_EQ(lines[2], "/libtmb/Sources/Core/CResourceReader( 28 )");

    // The closed file reader stays until the next open: reading fails cleanly.
    char byte;
    lines = take(reader.read(&byte, 1));
    ASSERT_FALSE(lines.empty());
    // Only the last line is compared, as it shows the call went through the resource reader's
    // read; the lines before it are left open.
    EXPECT_EQ(lines.back(), "/libtmb/Sources/Audio/../Core/CResourceReader( 57 )");

    ASSERT_EQ(reader.open("SharedData.xml"), nullptr);
    EXPECT_EQ(readAll(reader), "SHARED");
}

// Each layer appends its location after the one below it, so the lines run from the memory reader
// outwards. "twice" holds 3 bytes, and a request for 4 is therefore one too many in every
// operation.
TEST_F(CResourceReaderTest, ForwardedFailuresCarryTheReadersLocation)
{
    CResourceReader reader;
    ASSERT_EQ(reader.open("twice"), nullptr);
    char bytes[8];
    EXPECT_EQ(take(reader.read(bytes, 4)),
              (std::vector<std::string>{"Premature end of memory resource while reading (pos 0, count 4, size 3).",
                                        "/libtmb/Sources/Audio/../Core/CMemoryReader( 96 )",
                                        "/libtmb/Sources/Audio/../Core/CResourceReader( 57 )"}));
    EXPECT_EQ(take(reader.consume(4)),
              (std::vector<std::string>{"Premature end of memory resource while consuming (pos 0, count 4, size 3).",
                                        "/libtmb/Sources/Audio/../Core/CMemoryReader( 77 )",
                                        "/libtmb/Sources/Audio/../Core/CResourceReader( 48 )"}));
    EXPECT_EQ(take(reader.setPosition(4)),
              (std::vector<std::string>{"Positioning beyond memory resource end (newpos 4, size 3).",
                                        "/libtmb/Sources/Audio/../Core/CMemoryReader( 146 )",
                                        "/libtmb/Sources/Audio/../Core/CResourceReader( 84 )"}));
    // A failed operation leaves the position where it was.
    uint64_t position = 99;
    ASSERT_EQ(reader.getPosition(position), nullptr);
    EXPECT_EQ(position, 0u);
    // Position 3 equals the size and is accepted, while 4 was refused above: standing at the end
    // is valid, and only the next read fails there.
    ASSERT_EQ(reader.setPosition(3), nullptr);
    // readInt32 is built on read(), so the same failure carries one more line, from CInputStream.
    EXPECT_EQ(take(reader.readInt32(*(int32_t*)bytes)),
              (std::vector<std::string>{"Premature end of memory resource while reading (pos 3, count 4, size 3).",
                                        "/libtmb/Sources/Audio/../Core/CMemoryReader( 96 )",
                                        "/libtmb/Sources/Audio/../Core/CResourceReader( 57 )",
                                        "/libtmb/Sources/Audio/../Core/CInputStream( 123 )"}));
}

// A reader that was never opened gives the same message from every operation that can return an
// error, and the location tells them apart. getDataPointer has no error to return and answers
// null.
TEST_F(CResourceReaderTest, ReaderThatHoldsNothingFailsEveryOperation)
{
    const std::string message = "No resource has been opened.";
    CResourceReader reader;
    char byte;
    int32_t count = 1;
    uint64_t value = 0;
    EXPECT_EQ(reader.getDataPointer(), nullptr);
    EXPECT_EQ(take(reader.consume(1)),
              (std::vector<std::string>{message, "/libtmb/Sources/Audio/../Core/CResourceReader( 48 )"}));
    EXPECT_EQ(take(reader.read(&byte, 1)),
              (std::vector<std::string>{message, "/libtmb/Sources/Audio/../Core/CResourceReader( 57 )"}));
    EXPECT_EQ(take(reader.readStreamed(&byte, count)),
              (std::vector<std::string>{message, "/libtmb/Sources/Audio/../Core/CResourceReader( 66 )"}));
    EXPECT_EQ(take(reader.getPosition(value)),
              (std::vector<std::string>{message, "/libtmb/Sources/Audio/../Core/CResourceReader( 75 )"}));
    EXPECT_EQ(take(reader.setPosition(0)),
              (std::vector<std::string>{message, "/libtmb/Sources/Audio/../Core/CResourceReader( 84 )"}));
    EXPECT_EQ(take(reader.getSize(value)),
              (std::vector<std::string>{message, "/libtmb/Sources/Audio/../Core/CResourceReader( 93 )"}));
}

TEST_F(CResourceReaderTest, DocumentsAndDefaultsAreNeverReadFromTheCurrentFolder)
{
    CurrentTempFolder folder;
    folder.makeFile("UserInterface.xml", "planted document");
    folder.makeFile("FactoryROM.cbf", "planted bank");
    folder.makeFile("AppDataLocal_ui-scale", "planted default");
    folder.makeFile("notes.txt", "plain file");
    // A graphic data set the module lacks, planted where its name points.
    const std::string deep = folder.path + "/a/b/c";
    // Three nested folders, so that "../../../" taken from the innermost one leads back to the
    // temporary folder, where Gfx/Imagesets is created as well.
    ASSERT_EQ(system(("mkdir -p '" + deep + "' '" + folder.path + "/Gfx/Imagesets'").c_str()), 0);
    folder.makeFile("Gfx/Imagesets/knob.is", "planted image set");
    // From here "../../../Gfx/Imagesets/knob.is" points at the planted image set, so only the rule
    // on names keeps it from being opened.
    ASSERT_EQ(chdir(deep.c_str()), 0);

    CResourceReader reader;
    for (const char* name : {"UserInterface.xml", "FactoryROM.cbf", "AppDataLocal_ui-scale",
                             "../../../Gfx/Imagesets/knob.is"}) {
        SCOPED_TRACE(name);
        // Two lines with no CFileReader location: the name was refused before any file was tried,
        // unlike a missing plain file, which gives three.
        EXPECT_EQ(take(reader.open(name)),
                  (std::vector<std::string>{std::string("Resource '") + name + "' is not embedded in the module.",
                                            "/libtmb/Sources/Core/CResourceReader( 24 )"}));
        char byte;
        EXPECT_NE(take(reader.read(&byte, 1)).size(), 0u); // holds nothing after the failure
    }
    // Back to the folder that holds notes.txt, which is opened by its relative name below.
    ASSERT_EQ(chdir(folder.path.c_str()), 0);
    // The embedded ones open as usual.
    ASSERT_EQ(reader.open("AppDataGlobal_routing-presets"), nullptr);
    EXPECT_EQ(reader.getDataPointer(), blobDefault + 4);

    // openEmbedded refuses every file, also one a plain open would read.
    EXPECT_EQ(take(reader.openEmbedded("notes.txt")),
              (std::vector<std::string>{"Resource 'notes.txt' is not embedded in the module.",
                                        "/libtmb/Sources/Core/CResourceReader( 24 )"}));
    ASSERT_EQ(reader.openEmbedded("SharedData.xml"), nullptr);
    EXPECT_EQ(readAll(reader), "SHARED");
    // The same name that openEmbedded just refused opens here, so the refusal came from the method
    // and not from the file.
    ASSERT_EQ(reader.open("notes.txt"), nullptr);
    EXPECT_EQ(readAll(reader), "plain file");

    // A bank or document given with its folder is a file by intent.
    folder.makeFile("user.cbf", "user bank");
    ASSERT_EQ(reader.open(CString::fromUtf8(folder.path + "/user.cbf")), nullptr);
    EXPECT_EQ(readAll(reader), "user bank");
}

// The cases add up to this: a name without a slash is reserved if it ends in ".xml" or ".cbf" or
// begins with "AppDataGlobal_" or "AppDataLocal_". A name with a slash is reserved only in the
// graphics form "../../../Gfx/", so two steps up instead of three, or an absolute path, leaves it
// open to files.
TEST(CResourceReaderNames, EmbeddedOnlyNames)
{
    struct Case {
        const char* name;
        bool embeddedOnly;
    };
    const Case cases[] = {
        {"SharedData.xml", true},
        {"UserInterface.xml", true},
        {"FactoryROM.cbf", true},
        {"AppDataGlobal_routing-presets", true},
        {"AppDataLocal_ui-scale", true},
        {"AppDataLocal_", true},
        {"/home/u/Banks/My.cbf", false},
        {"sub\\doc.xml", true}, // one name: a backslash separates nothing
        {"./SharedData.xml", false},
        {"SharedData.XML", false}, // case matters, as in every name
        {"../../../Gfx/Fonts/base.fnt", true},
        {"../../../Gfx/Imagesets/knob.is", true},
        {"../../../Gfx/Palettes/Default.pal", true},
        {"../../../Gfx/Brushes/brushes.bs", true},
        {"../../Gfx/Fonts/base.fnt", false},
        {"/home/u/Gfx/Fonts/base.fnt", false},
        {"FactoryROM.cpf", false},
        {"appdataglobal_x", false},
        {".xml", true},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CResourceReader::isEmbeddedOnlyName(c.name), c.embeddedOnly);
        // Each name is checked a second time in wide form, since the answer must not depend on how
        // the string is stored.
        CString wide = c.name;
        wide.makeWide();
        EXPECT_EQ(CResourceReader::isEmbeddedOnlyName(wide), c.embeddedOnly);
    }
}

TEST_F(CResourceReaderTest, DataSetLoad)
{
    TestDataSet set;
    ASSERT_EQ(set.load("../../../Gfx/Fonts/base.fnt"), nullptr);
    // The font blob's payload 01 00 00 00 read as a little-endian int32.
    EXPECT_EQ(set.version, 1);

    // A name that is not embedded fails, even when the current folder holds
    // a file of that name: data sets come from the module alone.
    CurrentTempFolder folder;
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // load. Its 4 bytes would be enough for the version, so falling back to the file would make
    // the load succeed and the test fail.
    std::ofstream("missing.fnt", std::ios::binary) << std::string(4, '\x01');
    std::vector<std::string> lines = take(set.load("missing.fnt"));
    // Fatal, because the lines are indexed next.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Resource 'missing.fnt' is not embedded in the module.");
    EXPECT_EQ(lines[1], "/libtmb/Sources/Core/CResourceReader( 24 )");
    // The loader reports a failed open from a different line than a failed read, 14 here against
    // 16 below, so the two causes can be told apart.
    EXPECT_EQ(lines[2], "/libtmb/Sources/Core/CDataSet( 14 )");

    // A data set that fails to read: its error with the loader's read line.
    EXPECT_EQ(take(set.load("twice")),
              (std::vector<std::string>{"Premature end of memory resource while reading (pos 0, count 4, size 3).",
                                        "/libtmb/Sources/Audio/../Core/CMemoryReader( 96 )",
                                        "/libtmb/Sources/Audio/../Core/CResourceReader( 57 )",
                                        "/libtmb/Sources/Audio/../Core/CInputStream( 123 )",
                                        "/libtmb/Sources/Core/CDataSet( 16 )"}));
}
