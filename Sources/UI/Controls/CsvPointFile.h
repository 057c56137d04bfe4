#pragma once

// The comma-separated point files of the control surface: UTF-8 text, one
// point per line as "frequency,value", "#" starting a comment, no header.
//
// CsvPointList gathers the points of one import: it starts with the two
// points at 20 and 20000 (value text "0.0"), takes each line whose frequency
// lies strictly between 19.99 and 20000.01, lets a line within 0.01 of a
// point already taken replace that point's value text, and keeps at most
// kMaxPoints points (lines that would add more are skipped), so a file can
// never make the layer's parameter grow without bound.
//
// readCsvPointFile reads a whole file into a list: any read error is
// returned and the list is then not to be used (nothing of a half-read file
// is applied). writeCsvPointFile replaces a file in one step through a
// temporary file and a rename; a failed write or close is an error and the
// old contents stay.
//
// User-interface thread; no state outside the objects.

#include "Core/CError.h"
#include "Core/CString.h"

#include <cstdint>
#include <vector>

namespace tmb {

struct CsvPoint {
    double frequency = 0.0;
    CString valueText;
};

class CsvPointList {
public:
    static constexpr double kLowestFrequency = 19.99;
    static constexpr double kHighestFrequency = 20000.01;
    static constexpr double kSameFrequency = 0.01;
    static constexpr int32_t kMaxPoints = 999;

    CsvPointList() { reset(); }
    // Back to the two default points.
    void reset();
    // One line of the file (without its line feed); true when it was taken.
    bool addLine(const CString& line);
    // Points by frequency, lowest first (equal frequencies keep their order).
    void sortByFrequency();

    int32_t getCount() const { return (int32_t)points.size(); }
    const CsvPoint& at(int32_t i) const { return points[(size_t)i]; }

private:
    std::vector<CsvPoint> points;
};

// The frequency field: an optional leading "-", digits, optionally a full
// stop and more digits; nothing else (no blanks, sign, exponent or unit). An
// empty field is 0. False when the text is not such a number.
bool parseCsvFrequency(const CString& field, double& out);

// Reads the file at path line by line into list (reset first).
CError* readCsvPointFile(const CString& path, CsvPointList& list);

// Appends one written line: the two texts, a comma, CR LF.
void appendCsvLine(std::string& out, const CString& xText, const CString& yText);

// Writes the text as the file's new contents (temporary file and rename).
CError* writeCsvPointFile(const CString& path, const std::string& text);

} // namespace tmb
