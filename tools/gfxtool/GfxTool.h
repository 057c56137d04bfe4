#pragma once

// gfxtool: makes the editor's fonts, palettes and brush set from the readable
// tables in Gfx/, with the module's own writers.

#include "Core/CDataSet.h"
#include "Core/CError.h"

#include <string>
#include <vector>

namespace gfxtool {

// A failure that ends the tool with a message.
struct ToolError {
    std::string message;
};
[[noreturn]] void fail(const std::string& message);
// Fails with the message and the error's lines when there is an error.
void check(tmb::CError* error, const std::string& message);

// One line of a table: its number and its fields (split at blanks; '#'
// starts a comment).
struct TableLine {
    int number = 0;
    std::vector<std::string> fields;
};
// The lines of a table file that hold fields.
std::vector<TableLine> readTable(const std::string& path);
// Fails with "path:line: message".
[[noreturn]] void failAt(const std::string& path, const TableLine& line, const std::string& message);

double parseNumber(const std::string& path, const TableLine& line, const std::string& text);
int parseInt(const std::string& path, const TableLine& line, const std::string& text);

// Writes a data set into a file, replaced whole.
void writeDataSet(tmb::CDataSet& set, const std::string& outputPath);

// The three commands.
int makeFont(const std::string& tablePath, const std::string& fontName, const std::string& regularFace,
             const std::string& boldFace, const std::string& outputPath);
int makePalette(const std::string& tablePath, const std::string& outputPath);
int makeBrushes(const std::string& tablePath, const std::string& outputPath);

} // namespace gfxtool
