/*
 * Turns automation text into a list of events ordered by frame, and reads whole files into
 * strings. Each line is split into tokens, which are then read as time, parameter and value; the
 * first bad line ends the parse with an error that names the source and line number. Times become
 * frames through the sample rate, so the events fit only audio running at that rate. Names are
 * looked up through the caller's resolver, which returns a negative number for an unknown one.
 */
#include "Automation.h"

#include "Core/NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pelmorahost {

namespace {

bool parseNumber(const std::string& text, double& value)
{
    return tmb::parseNumber(text, value) && std::isfinite(value);
}

// The limit of 18 digits keeps the value below 10^18, so stoll can't overflow. Signs and blanks
// don't pass.
bool isWholeNumber(const std::string& text)
{
    return !text.empty() && text.size() <= 18 && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return c >= '0' && c <= '9';
    });
}

// Splits a line into tokens: blank-separated, a double-quoted token may hold
// blanks, '#' outside quotes ends the line.
bool tokenize(const std::string& line, std::vector<std::string>& tokens, std::string& error)
{
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            size_t close = line.find('"', i + 1);
            if (close == std::string::npos) {
                error = "a quoted name has no closing quote";
                return false;
            }
            // The quotes are dropped and not remembered, so a quoted "12" still counts as a
            // parameter index later. Text right behind the closing quote starts a token of its
            // own.
            tokens.push_back(line.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            size_t end = line.find_first_of(" \t\r#", i);
            if (end == std::string::npos)
                end = line.size();
            tokens.push_back(line.substr(i, end - i));
            i = end;
        }
    }
    return true;
}

// A bare whole number is already a frame. At 48000 Hz, "1.5s" gives 72000 and "250ms" gives 12000;
// a fraction without a unit is refused.
bool parseTime(const std::string& text, double sampleRate, int64_t& frame)
{
    if (isWholeNumber(text)) {
        frame = std::stoll(text);
        return true;
    }
    double scale = 0;
    std::string number;
    // Tested before the plain "s", since "250ms" ends in that letter too and would leave "250m" as
    // its number.
    if (text.size() > 2 && text.compare(text.size() - 2, 2, "ms") == 0) {
        scale = sampleRate / 1000.0;
        number = text.substr(0, text.size() - 2);
    } else if (text.size() > 1 && text.back() == 's') {
        scale = sampleRate;
        number = text.substr(0, text.size() - 1);
    } else {
        return false;
    }
    double value;
    // The upper limit lies just under 2^53, where doubles still count whole frames exactly, and
    // keeps llround within range.
    if (!parseNumber(number, value) || value < 0 || value * scale > 9.0e15)
        return false;
    frame = std::llround(value * scale);
    return true;
}

} // namespace

// The events are emptied at the start. After a failure they hold the rows read before the bad
// line, still unsorted, so use them only when this returns true.
bool parseAutomation(const std::string& text, const std::string& source, double sampleRate, int32_t paramCount,
                     const ParamResolver& resolve, std::vector<AutomationEvent>& events, std::string& error)
{
    events.clear();
    std::istringstream lines(text);
    std::string line;
    // The count goes up in the loop header, so blank and comment lines are counted as well and
    // messages match the file.
    for (int32_t number = 1; std::getline(lines, line); ++number) {
        auto fail = [&](const std::string& why) {
            error = source + ":" + std::to_string(number) + ": " + why;
            return false;
        };
        std::vector<std::string> tokens;
        std::string why;
        if (!tokenize(line, tokens, why))
            return fail(why);
        if (tokens.empty())
            continue;
        if (tokens.size() != 3)
            return fail("expected <time> <parameter> <value>, found " + std::to_string(tokens.size()) + " fields");
        AutomationEvent event{};
        if (!parseTime(tokens[0], sampleRate, event.frame))
            return fail("time '" + tokens[0] + "' is not whole frames, seconds (\"1.5s\") or milliseconds (\"250ms\")");
        if (isWholeNumber(tokens[1])) {
            long long index = std::stoll(tokens[1]);
            // Checked while still 64 bits wide; cutting it to 32 bits first could turn a huge
            // index into a valid one.
            if (index >= paramCount)
                return fail("parameter " + tokens[1] + " is out of range (the module has " +
                            std::to_string(paramCount) + ")");
            event.param = (int32_t)index;
        } else {
            event.param = resolve(tokens[1]);
            if (event.param < 0)
                return fail("the module has no parameter named '" + tokens[1] + "'");
        }
        double value;
        if (!parseNumber(tokens[2], value) || value < 0.0 || value > 1.0)
            return fail("value '" + tokens[2] + "' is not a normalised value from 0 to 1");
        event.value = (float)value;
        events.push_back(event);
    }
    // A stable sort keeps events of the same frame in the order of their lines.
    std::stable_sort(events.begin(), events.end(),
                     [](const AutomationEvent& a, const AutomationEvent& b) { return a.frame < b.frame; });
    return true;
}

bool readFile(const std::string& path, std::string& data, std::string& error)
{
    std::error_code ec;
    std::ifstream in;
    // A directory can open as a stream on some systems and fail only when read, so the kind of
    // file is checked first. The error code form reports problems without throwing.
    if (std::filesystem::is_regular_file(path, ec))
        in.open(path, std::ios::binary);
    if (!in.is_open()) {
        error = "cannot read '" + path + "'";
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    // The input stream is tested, not the buffer: copying an empty file sets the buffer's fail
    // flag, yet an empty file is a valid result. The caller's data changes only on success.
    if (in.bad()) {
        error = "cannot read '" + path + "'";
        return false;
    }
    data = buffer.str();
    return true;
}

} // namespace pelmorahost
