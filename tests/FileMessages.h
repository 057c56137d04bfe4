#pragma once

// The texts of the file messages, written out here rather than taken from
// the code under test: a system error code as the messages give it (the
// cause in words, as the system names it, then the code) and the message of
// a file that cannot be opened for reading.

#include <map>
#include <string>

namespace tmbtest {

inline std::string causeText(int code)
{
    static const std::map<int, std::string> words = {
        {2, "no such file"},           {3, "no such folder"},          {5, "permission denied"},
        {19, "read-only file system"}, {32, "in use by another process"}, {112, "no space left on the device"},
        {123, "invalid file name"},    {222, "not a regular file"},     {267, "not a folder"},
        {336, "is a folder"},
    };
    const auto found = words.find(code);
    return (found == words.end() ? std::string("?") : found->second) + ", error " + std::to_string(code);
}

inline std::string openFailureText(const std::string& name, int code, int flags = 0)
{
    return "Unable to open file '" + name + "' for reading (" + causeText(code) + ", flags " + std::to_string(flags) +
           ").";
}

} // namespace tmbtest
