// The point files of the control surface: the frequency field's form, the
// lines taken and skipped, the default points at 20 and 20000, replacement
// within 0.01, the bound on points, reading through the file reader, and
// writing through a temporary file.

#include "UI/Controls/CsvPointFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tmb {
namespace {

using Points = std::vector<std::pair<double, std::string>>;

// Flattens a list into plain pairs, in the order the list holds them, so that a single EXPECT_EQ
// checks frequencies, value texts, order and count together.
Points pointsOf(const CsvPointList& list)
{
    Points out;
    for (int32_t i = 0; i < list.getCount(); ++i)
        out.push_back({list.at(i).frequency, list.at(i).valueText.toUtf8()});
    return out;
}

// Feeds lines straight to addLine, without a file. The caller has to sort here, while the file
// tests below hand the list from readCsvPointFile to pointsOf unsorted and so also check the order
// it leaves.
Points readLines(const std::vector<std::string>& lines)
{
    CsvPointList list;
    for (const std::string& line : lines)
        list.addLine(CString::fromUtf8(line));
    list.sortByFrequency();
    return pointsOf(list);
}

// An accepted field is empty, which counts as 0, or an optional minus and digits, with a point
// only between digits. Range is not judged here: -5 and 19.99 parse, and 19.99 is turned down only
// when a whole line is added.
TEST(CsvPointFileTest, FrequencyFieldAcceptsOnlyPlainDecimals)
{
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    const Case cases[] = {
        {"", true, 0.0},          {"100", true, 100.0},      {"-5", true, -5.0},
        {"20.004", true, 20.004}, {"19.99", true, 19.99},    {"1e3", false, 0},
        {"+100", false, 0},       {"100 ", false, 0},        {" 100", false, 0},
        {"100Hz", false, 0},      {"1.2.3", false, 0},       {"-", false, 0},
        {".5", false, 0},         {"5.", false, 0},          {"nan", false, 0},
        {"inf", false, 0},        {"0x10", false, 0},
    };
    for (const Case& c : cases) {
        // No accepted case expects -1, so a parse that reports success without storing a result is
        // caught, even for the empty field that must give 0.
        double v = -1.0;
        EXPECT_EQ(parseCsvFrequency(CString(c.text), v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(CsvPointFileTest, EmptyInputGivesTheTwoDefaultPoints)
{
    Points expected{{20.0, "0.0"}, {20000.0, "0.0"}};
    EXPECT_EQ(readLines({}), expected);
    EXPECT_EQ(readLines({"# only a comment", "   ", "\t\r", ""}), expected);
}

TEST(CsvPointFileTest, LinesAreCutTrimmedSplitAndRangeChecked)
{
    Points got = readLines({
        "1000,3.5",               // taken
        "  500,-2 # a comment ",  // comment cut, then trimmed
        "19.99,1",                // bound excluded
        "20000.01,1",             // bound excluded
        "1e3,4",                  // not a number
        "+700,4",                 // not a number
        "800 ,4",                 // blank before the comma
        "900Hz,4",                // unit
        "300",                    // one field
        "2000,",                  // empty value text
        "3000,7,extra,fields",    // more fields ignored
        "4000,5 ",                // value trimmed with the line
    });
    // The line "  500,-2 # a comment " is cut to "  500,-2 ", trimmed to "500,-2" and split into
    // 500 and "-2". It comes before 1000 here because of the sort, not the input order.
    Points expected{{20.0, "0.0"}, {500.0, "-2"}, {1000.0, "3.5"}, {2000.0, ""},
                    {3000.0, "7"}, {4000.0, "5"}, {20000.0, "0.0"}};
    EXPECT_EQ(got, expected);
}

TEST(CsvPointFileTest, NearbyFrequenciesReplaceTheValueOfTheFirstPoint)
{
    Points got = readLines({"20.004,1.5", "100,2", "100.009,3", "19999.995,4"});
    // The point already there keeps its frequency and takes only the new text: 20.004 is 0.004
    // from the default 20, so the result is 20 with "1.5", and 100.009 turns "2" into "3" at 100.
    Points expected{{20.0, "1.5"}, {100.0, "3"}, {20000.0, "4"}};
    EXPECT_EQ(got, expected);
    // Exactly 20 and 20000 are taken (and replace the defaults' values).
    EXPECT_EQ(readLines({"20,9", "20000,8"}), (Points{{20.0, "9"}, {20000.0, "8"}}));
}

TEST(CsvPointFileTest, DecimalCommaSplitsTheFrequency)
{
    // "1000,5,3" reads as frequency 1000 with the value "5".
    EXPECT_EQ(readLines({"1000,5,3"}), (Points{{20.0, "0.0"}, {1000.0, "5"}, {20000.0, "0.0"}}));
}

TEST(CsvPointFileTest, PointCountIsBounded)
{
    std::vector<std::string> lines;
    // Frequencies run from 21 to 21 + 2999 * 5 = 15016, all in range and 5 apart, so no two merge
    // and only the bound can shorten the list.
    for (int i = 0; i < 3000; ++i)
        lines.push_back(std::to_string(21 + i * 5) + ",1");
    Points got = readLines(lines);
    ASSERT_EQ((int)got.size(), CsvPointList::kMaxPoints);
    for (size_t i = 1; i < got.size(); ++i)
        EXPECT_LT(got[i - 1].first, got[i].first);
    // A line near a point already taken still replaces its value.
    lines.push_back("21.001,replaced");
    got = readLines(lines);
    // Index 0 is the default 20 and index 1 is 21, which lies 0.001 from the added line. That line
    // comes last, when the list is already full.
    EXPECT_EQ(got[1].second, "replaced");
}

class CsvPointFileIoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char name[] = "/tmp/csv_point_file_test_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    // Binary mode keeps carriage returns and NUL bytes as given. The temporary stream closes at
    // the end of its statement, so the bytes are in the file before the path is returned.
    std::string write(const std::string& name, const std::string& bytes)
    {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string dir;
};

TEST_F(CsvPointFileIoTest, ReadsLinesEndedByLineFeedsWithCarriageReturnsAndNulIgnored)
{
    // The carriage return inside "3\r00,3" is dropped wherever it stands, so that line reads as
    // 300 with "3".
    std::string bytes = "100,1\r\n200,2\n3\r00,3\n400,4";
    bytes += std::string(1, '\0');
    bytes += "\n500,5\n";
    CsvPointList list;
    ASSERT_EQ(readCsvPointFile(CString::fromUtf8(write("a.csv", bytes)), list), nullptr);
    Points expected{{20.0, "0.0"}, {100.0, "1"}, {200.0, "2"}, {300.0, "3"}, {400.0, "4"}, {20000.0, "0.0"}};
    EXPECT_EQ(pointsOf(list), expected);
}

// The three mark bytes stay in front of "100", so the field is no plain decimal and the line is
// skipped. The read itself still succeeds and 200 is kept.
TEST_F(CsvPointFileIoTest, ByteOrderMarkSpoilsTheFirstLine)
{
    CsvPointList list;
    // The literal is split after \xBF because a hex escape takes every hex digit that follows and
    // would swallow the "100".
    ASSERT_EQ(readCsvPointFile(CString::fromUtf8(write("b.csv", "\xEF\xBB\xBF" "100,1\n200,2\n")), list), nullptr);
    EXPECT_EQ(pointsOf(list), (Points{{20.0, "0.0"}, {200.0, "2"}, {20000.0, "0.0"}}));
}

TEST_F(CsvPointFileIoTest, MissingFileIsAnError)
{
    CsvPointList list;
    CError* e = readCsvPointFile(CString::fromUtf8(dir + "/missing.csv"), list);
    ASSERT_NE(e, nullptr);
    // A null result means success; a returned error belongs to the caller, who must destroy it.
    e->destroyAndDelete();
}

TEST_F(CsvPointFileIoTest, OverlongLineIsAReadError)
{
    CsvPointList list;
    // 2 << 20 is 2097152 digits without a line feed. The valid line before them does not save the
    // read.
    std::string bytes = "100,1\n" + std::string(2 << 20, '7') + "\n200,2\n";
    CError* e = readCsvPointFile(CString::fromUtf8(write("long.csv", bytes)), list);
    ASSERT_NE(e, nullptr);
    e->destroyAndDelete();
}

TEST_F(CsvPointFileIoTest, WritesLinesWithCrLfAndReplacesTheOldFile)
{
    // The old file has 47 bytes and the new text 31, so a write over the old bytes without
    // truncation would leave a tail that the comparison below finds.
    std::string path = write("out.csv", "old contents that are longer than the new ones\n");
    std::string text;
    appendCsvLine(text, CString("20.000"), CString("-3.000"));
    appendCsvLine(text, CString("1000.000"), CString("1.500"));
    ASSERT_EQ(writeCsvPointFile(CString::fromUtf8(path), text), nullptr);
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, "20.000,-3.000\r\n1000.000,1.500\r\n");
    CsvPointList list;
    ASSERT_EQ(readCsvPointFile(CString::fromUtf8(path), list), nullptr);
    // Value texts come back exactly as written, "-3.000" included, while "20.000" becomes the
    // number 20 and takes over the default point there.
    EXPECT_EQ(pointsOf(list), (Points{{20.0, "-3.000"}, {1000.0, "1.500"}, {20000.0, "0.0"}}));
}

TEST_F(CsvPointFileIoTest, FailedWritesAreErrorsAndLeaveWhatWasThere)
{
    // A missing folder, and a folder standing where the file should go (the
    // final rename fails even for the superuser).
    std::string missing = dir + "/no-such-folder/out.csv";
    std::string folder = dir + "/taken.csv";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // A file inside shows afterwards that the folder was neither replaced nor emptied.
    write("taken.csv/inside", "kept");
    for (const std::string& path : {missing, folder}) {
        CError* e = writeCsvPointFile(CString::fromUtf8(path), "200,2\r\n");
        ASSERT_NE(e, nullptr) << path;
        e->destroyAndDelete();
    }
    // The struct keyword is needed because the function stat hides the type of the same name.
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    std::ifstream in(folder + "/inside", std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, "kept");
}

} // namespace
} // namespace tmb
