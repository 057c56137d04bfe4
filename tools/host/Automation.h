#pragma once

// Parameter automation scripts of the command-line host. One event a line:
//
//     <time> <parameter> <value>     # a comment
//
// time: whole frames ("48000"), seconds ("1.5s") or milliseconds ("250ms");
// parameter: an index ("0") or a name as the module gives it ("Gain", or
// "Out Sat" in double quotes when it has blanks); value: normalised, 0 to 1.
// Blank lines and text after '#' are ignored. Events are applied before the
// frame they name, those of one frame in the order of the script.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pelmorahost {

struct AutomationEvent {
    int64_t frame;
    int32_t param;
    float value;
};

// Index of a parameter name, -1 when unknown.
using ParamResolver = std::function<int32_t(const std::string&)>;

// Parses a script; events come out in time order. On an error the message
// names the source and the line ("auto.txt:3: ...").
bool parseAutomation(const std::string& text, const std::string& source, double sampleRate, int32_t paramCount,
                     const ParamResolver& resolve, std::vector<AutomationEvent>& events, std::string& error);

// Reads a whole file; false with a message when it cannot be read.
bool readFile(const std::string& path, std::string& data, std::string& error);

} // namespace pelmorahost
