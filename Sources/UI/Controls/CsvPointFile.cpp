/*
 * Turns comma-separated text into a bounded list of points and writes such text back. An import
 * resets the list, hands each line to addLine, which cleans, parses and range-checks it before
 * replacing or appending a point, and sorts once at the end. A line that addLine refuses is
 * skipped without an error; opening or reading failures end the import. For output, the caller
 * builds up one string through appendCsvLine and passes it to writeCsvPointFile.
 */
#include "UI/Controls/CsvPointFile.h"

#include "Core/CFileWriter.h"
#include "Core/CStringArray.h"
#include "Core/CTextReaderLine.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <cmath>
#include <limits>

namespace tmb {

namespace {

constexpr CErrorLocation kLocOpen{"/libtmb/Sources/UI/Controls/CsvPointFile", 30};
constexpr CErrorLocation kLocRead{"/libtmb/Sources/UI/Controls/CsvPointFile", 40};
constexpr CErrorLocation kLocWrite{"/libtmb/Sources/UI/Controls/CsvPointFile", 50};

bool isLineBlank(uint32_t c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The line without its comment and without blanks at either end.
CString cleanLine(const CString& line)
{
    int32_t end = line.getLength();
    // The first "#" cuts the line wherever it stands, even inside the value: "100,3 # note"
    // becomes "100,3" once the blanks are trimmed.
    for (int32_t i = 0; i < end; ++i)
        if (line.charAt(i) == '#') {
            end = i;
            break;
        }
    int32_t first = 0;
    while (first < end && isLineBlank(line.charAt(first)))
        ++first;
    // Stopping at first keeps the length from going negative on a blank line. This loop also drops
    // the carriage return left by a CR LF ending.
    while (end > first && isLineBlank(line.charAt(end - 1)))
        --end;
    return line.substring(first, end - first);
}

} // namespace

bool parseCsvFrequency(const CString& field, double& out)
{
    const int32_t n = field.getLength();
    // A line such as ",3" therefore parses as frequency 0, which addLine's range check then
    // refuses.
    if (n == 0) {
        out = 0.0;
        return true;
    }
    // Checked by hand first, so that from_chars (which would take an
    // exponent, "inf" or "nan") only ever sees the plain form.
    std::string text;
    int32_t i = 0;
    if (field.charAt(0) == '-') {
        text += '-';
        ++i;
    }
    int32_t digits = 0;
    for (; i < n && field.charAt(i) >= '0' && field.charAt(i) <= '9'; ++i, ++digits)
        text += (char)field.charAt(i);
    if (digits == 0)
        return false;
    if (i < n) {
        if (field.charAt(i) != '.')
            return false;
        text += '.';
        ++i;
        // Counting the fraction's digits refuses "20.", just as the count above refuses "-" and
        // ".5".
        int32_t fraction = 0;
        for (; i < n && field.charAt(i) >= '0' && field.charAt(i) <= '9'; ++i, ++fraction)
            text += (char)field.charAt(i);
        if (i < n || fraction == 0)
            return false;
    }
    double value = 0.0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Only far outside the accepted range; any such value is refused.
        out = text[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    out = value;
    return true;
}

void CsvPointList::reset()
{
    points.clear();
    points.push_back(CsvPoint{20.0, CString("0.0")});
    points.push_back(CsvPoint{20000.0, CString("0.0")});
}

bool CsvPointList::addLine(const CString& line)
{
    CString text = cleanLine(line);
    if (text.isEmpty())
        return false;
    int32_t comma = text.findChar(',', 0);
    if (comma < 0)
        return false;
    double frequency = 0.0;
    if (!parseCsvFrequency(text.substring(0, comma), frequency))
        return false;
    // Both bounds are exclusive but lie just outside 20 and 20000, so lines at exactly those
    // frequencies pass and can replace the default points' values.
    if (!(frequency > kLowestFrequency && frequency < kHighestFrequency))
        return false;
    // Anything after a second comma is ignored: "100,3,x" gives "3". The value is kept as text,
    // unchecked, and a blank after the first comma stays in it.
    int32_t next = text.findChar(',', comma + 1);
    int32_t valueEnd = next < 0 ? text.getLength() : next;
    CString value = text.substring(comma + 1, valueEnd - comma - 1);
    for (CsvPoint& p : points)
        if (std::fabs(p.frequency - frequency) < kSameFrequency) {
            // The point keeps its own frequency: "20.005,3" sets the default point at 20 to "3".
            p.valueText = value;
            return true;
        }
    // Tested after the search above, so a full list still takes new values for its existing
    // points. The two defaults count towards the limit.
    if ((int32_t)points.size() >= kMaxPoints)
        return false;
    points.push_back(CsvPoint{frequency, value});
    return true;
}

void CsvPointList::sortByFrequency()
{
    std::stable_sort(points.begin(), points.end(),
                     [](const CsvPoint& a, const CsvPoint& b) { return a.frequency < b.frequency; });
}

CError* readCsvPointFile(const CString& path, CsvPointList& list)
{
    list.reset();
    CTextReaderLine reader;
    if (CError* e = reader.open(path, CTextReaderLine::kModeUtf8))
        return passError(e, kLocOpen, path);
    for (;;) {
        CString line;
        int32_t lastChar = 0;
        if (CError* e = reader.readLine(line, lastChar))
            return passError(e, kLocRead, path);
        list.addLine(line);
        if (lastChar != 10)
            break;
    }
    // Needed even for an ordered file, since the default at 20000 was stored ahead of the file's
    // points.
    list.sortByFrequency();
    return nullptr;
}

void appendCsvLine(std::string& out, const CString& xText, const CString& yText)
{
    out += xText.toUtf8();
    out += ',';
    out += yText.toUtf8();
    out += "\r\n";
}

CError* writeCsvPointFile(const CString& path, const std::string& text)
{
    // The writer takes its length as int32_t, so a larger size must be refused before the cast
    // below.
    if (text.size() > (size_t)std::numeric_limits<int32_t>::max())
        return makeError(nullptr, kLocWrite, path, CString("@tmbstr_CsvPointFile_TooLarge Point file too large."));
    return passError(CFileWriter::writeFileAtomically(path, text.data(), (int32_t)text.size()), kLocWrite, path);
}

} // namespace tmb
