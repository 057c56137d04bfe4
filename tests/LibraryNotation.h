#pragma once

// Preset libraries in the tests' short notation, one line a bank: "Name: p1
// p2", the bank's name, a colon and a word for each of its presets; and the
// one-section container in which a store keeps such an item, made here with
// zlib, apart from the framework's writer.

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

namespace tmbtest {

// The bank's name and its presets' words of a line of the notation.
inline void readBankLine(const std::string& line, std::string& name, std::vector<std::string>& presets)
{
    std::istringstream words(line);
    words >> name;
    name.pop_back(); // the colon
    presets.assign(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
}

// A library's payload as a store keeps it: the bank count and each bank of
// the lines: its name, its preset count and each preset's record (its name,
// the registry's id, a colon and its word, and no values); a text is its byte count and its
// bytes, a count four bytes little endian.
inline std::vector<uint8_t> libraryPayload(const std::vector<std::string>& banks,
                                           const std::string& registry = "pelmora")
{
    std::vector<uint8_t> out;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back((uint8_t)(v >> (8 * i)));
    };
    auto putText = [&](const std::string& text) {
        put32((uint32_t)text.size());
        out.insert(out.end(), text.begin(), text.end());
    };
    put32((uint32_t)banks.size());
    for (const std::string& line : banks) {
        std::string name;
        std::vector<std::string> presets;
        readBankLine(line, name, presets);
        putText(name);
        put32((uint32_t)presets.size());
        for (const std::string& preset : presets) {
            putText(registry + ":" + preset);
            put32(0);
        }
    }
    return out;
}

// A one-section container: the type code, the payload's size and the
// Adler-32 of the four size bytes (both little endian), then the payload
// compressed with zlib.
inline std::vector<uint8_t> sectionOf(const char* type, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> out(type, type + 4);
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back((uint8_t)(v >> (8 * i)));
    };
    put32((uint32_t)payload.size());
    put32((uint32_t)::adler32(1, out.data() + 4, 4));
    uLongf size = ::compressBound((uLong)payload.size());
    std::vector<uint8_t> z(size);
    EXPECT_EQ(::compress(z.data(), &size, payload.data(), (uLong)payload.size()), Z_OK);
    out.insert(out.end(), z.begin(), z.begin() + (long)size);
    return out;
}

} // namespace tmbtest
