// libFuzzer target: arbitrary bytes read as a control surface's point file,
// both through the file reader and line by line. Nothing may crash; the
// points read are always between 2 and the bound, sorted by frequency and
// within the accepted frequency range, and reading the same file twice
// gives the same points.

#include "Core/CString.h"
#include "UI/Controls/CsvPointFile.h"

#include "FuzzSupport.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace tmb;

using tmbfuzz::check;
using tmbfuzz::drop;

namespace {

const std::string& scratchPath()
{
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_point_file_XXXXXX";
        int fd = mkstemp(name);
        check(fd >= 0);
        close(fd);
        return std::string(name);
    }();
    return path;
}

void checkList(const CsvPointList& list)
{
    check(list.getCount() >= 2 && list.getCount() <= CsvPointList::kMaxPoints);
    for (int32_t i = 0; i < list.getCount(); ++i) {
        double f = list.at(i).frequency;
        check(f > CsvPointList::kLowestFrequency && f < CsvPointList::kHighestFrequency);
        if (i > 0)
            check(list.at(i - 1).frequency <= f);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = scratchPath();
    FILE* f = std::fopen(path.c_str(), "wb");
    check(f != nullptr);
    if (size > 0)
        check(std::fwrite(data, 1, size, f) == size);
    check(std::fclose(f) == 0);

    CsvPointList first, second;
    CError* e1 = readCsvPointFile(CString::fromUtf8(path), first);
    CError* e2 = readCsvPointFile(CString::fromUtf8(path), second);
    check((e1 == nullptr) == (e2 == nullptr));
    drop(e1);
    drop(e2);
    checkList(first);
    check(first.getCount() == second.getCount());
    for (int32_t i = 0; i < first.getCount(); ++i) {
        check(first.at(i).frequency == second.at(i).frequency);
        check(first.at(i).valueText == second.at(i).valueText);
    }

    // The same bytes as lines handed in one by one (split at line feeds,
    // decoded as Latin-1 so every byte is a character).
    CsvPointList lines;
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i)
        if (i == size || data[i] == '\n') {
            std::string line((const char*)data + start, i - start);
            CString text;
            text.assignCStr("");
            for (char c : line) {
                char one[2] = {c == 0 ? ' ' : c, 0};
                text.append(CString(one));
            }
            lines.addLine(text);
            start = i + 1;
        }
    lines.sortByFrequency();
    checkList(lines);

    double value = 0.0;
    std::string field((const char*)data, size < 64 ? size : 64);
    CString fieldText = CString::fromUtf8(field);
    if (parseCsvFrequency(fieldText, value) && !fieldText.isEmpty())
        check(value == value);
    return 0;
}
