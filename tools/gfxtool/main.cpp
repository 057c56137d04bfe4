// gfxtool: makes the editor's fonts, palettes and brush set from the tables
// in Gfx/ (each table describes its own form in its header comment).
//
//   usage: gfxtool font TABLE NAME REGULAR-FACE BOLD-FACE OUTPUT.fnt
//          gfxtool palette TABLE OUTPUT.pal
//          gfxtool brushes TABLE OUTPUT.bs
//
// The faces are typeface files that FreeType reads (the installed Inter, or
// DejaVu Sans where Inter is missing); the table names the family whose sizes
// apply through the face's family name.

#include "GfxTool.h"

#include "Core/CByteBlock.h"
#include "Core/CFileWriter.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CString.h"
#include "Core/EmbeddedResource.h"
#include "Core/NumberText.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

// The tool makes resources and embeds none: its resource directory is empty.
const tmb::EmbeddedResourceEntry tmb::embeddedResources[] = {{nullptr, ""}};

namespace gfxtool {

void fail(const std::string& message)
{
    throw ToolError{message};
}

void check(tmb::CError* error, const std::string& message)
{
    if (!error)
        return;
    std::string text = message;
    for (int32_t i = 0; i < error->getLineCount(); ++i)
        text += "\n  " + error->getLine(i).toUtf8();
    error->destroyAndDelete();
    fail(text);
}

std::vector<TableLine> readTable(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        fail("cannot read '" + path + "'");
    std::vector<TableLine> lines;
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        ++number;
        // A field "#RRGGBB" is a colour; any other field that starts with
        // '#' starts a comment.
        std::istringstream fields(text);
        TableLine line;
        line.number = number;
        std::string field;
        while (fields >> field) {
            bool colour = field.size() == 7 && field.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos;
            if (field[0] == '#' && !colour)
                break;
            line.fields.push_back(field);
        }
        if (!line.fields.empty())
            lines.push_back(line);
    }
    return lines;
}

void failAt(const std::string& path, const TableLine& line, const std::string& message)
{
    fail(path + ":" + std::to_string(line.number) + ": " + message);
}

double parseNumber(const std::string& path, const TableLine& line, const std::string& text)
{
    double value = 0.0;
    if (!tmb::parseNumber(text, value))
        failAt(path, line, "'" + text + "' is no number");
    return value;
}

int parseInt(const std::string& path, const TableLine& line, const std::string& text)
{
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < -1000000 || value > 1000000)
        failAt(path, line, "'" + text + "' is no whole number");
    return (int)value;
}

void writeDataSet(tmb::CDataSet& set, const std::string& outputPath)
{
    tmb::CMemoryWriteBuffer buffer;
    check(set.write(buffer), "cannot write the data set");
    tmb::CByteBlock bytes;
    buffer.takeData(bytes, false);
    check(tmb::CFileWriter::writeFileAtomically(tmb::CString::fromUtf8(outputPath), bytes.getData(), bytes.getSize()),
          "cannot write '" + outputPath + "'");
}

} // namespace gfxtool

int main(int argc, char** argv)
{
    using namespace gfxtool;
    try {
        std::string command = argc > 1 ? argv[1] : "";
        if (command == "font" && argc == 7)
            return makeFont(argv[2], argv[3], argv[4], argv[5], argv[6]);
        if (command == "palette" && argc == 4)
            return makePalette(argv[2], argv[3]);
        if (command == "brushes" && argc == 4)
            return makeBrushes(argv[2], argv[3]);
        std::fprintf(stderr, "usage: gfxtool font TABLE NAME REGULAR-FACE BOLD-FACE OUTPUT.fnt\n"
                             "       gfxtool palette TABLE OUTPUT.pal\n"
                             "       gfxtool brushes TABLE OUTPUT.bs\n");
        return 2;
    } catch (const ToolError& e) {
        std::fprintf(stderr, "gfxtool: %s\n", e.message.c_str());
        return 1;
    }
}
