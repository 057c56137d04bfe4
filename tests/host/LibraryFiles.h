#pragma once

// Shared by the tests of Pelmora.so's editor over a bank library: the
// library's item as a store writes it and read back in the tests' notation,
// files that do not read whole, made here with zlib, and the module's
// settings folder holding one.

#include "../LibraryNotation.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <zlib.h>

namespace hosttest {

// The payload of a one-section store item ("alst" library, "aprs" preset):
// a four-letter type, the payload's size and a checksum of it (little
// endian), then the payload compressed with zlib. Empty when the file is
// missing or is not such a section.
inline std::string itemPayload(const std::string& path, const char* type)
{
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 12 || file.compare(0, 4, type) != 0)
        return std::string();
    const auto* b = reinterpret_cast<const unsigned char*>(file.data());
    uLongf size = b[4] | b[5] << 8 | b[6] << 16 | (uLongf)b[7] << 24;
    std::string out(size, '\0');
    if (::uncompress(reinterpret_cast<Bytef*>(out.data()), &size, b + 12, (uLong)(file.size() - 12)) != Z_OK)
        return std::string();
    out.resize(size);
    return out;
}

// A library in the tests' notation (a preset's name is a registry id, a
// colon and its word, as the module names them).
using Library = std::vector<std::string>;

// The library's item as a store writes it: its payload in one "alst"
// section.
inline std::vector<uint8_t> libraryItem(const Library& banks, const std::string& registry = "pelmora")
{
    return tmbtest::sectionOf("alst", tmbtest::libraryPayload(banks, registry));
}

// The library's item another host of this version stores in place of the
// item at path: the banks, and tombstones of every bank and preset the item
// held (a host that holds those takes them for deleted, and does not keep
// them against a file that lacks them).
inline std::vector<uint8_t> libraryItemReplacing(const std::string& path, const Library& banks,
                                                 const std::string& registry = "pelmora")
{
    const std::string before = itemPayload(path, "alst");
    const tmbtest::StoredLibrary stored =
        tmbtest::readStoredLibrary(std::vector<uint8_t>(before.begin(), before.end()));
    std::vector<uint8_t> payload = tmbtest::libraryPayload(tmbtest::shownLines(banks), registry);
    const std::vector<uint8_t> block = tmbtest::idBlock(banks, tmbtest::tombstonesOfAll(stored), registry);
    payload.insert(payload.end(), block.begin(), block.end());
    return tmbtest::sectionOf("alst", payload);
}

// A library payload in the notation above (a preset's values, which the
// module stores with a preset it adds, are skipped); {"?"} when it does not
// read whole.
inline Library banksOf(const std::string& payload)
{
    size_t at = 0;
    bool whole = true;
    auto get32 = [&] {
        uint32_t v = 0;
        if (at + 4 > payload.size())
            whole = false;
        for (int i = 0; whole && i < 4; ++i)
            v |= (uint32_t)(unsigned char)payload[at + (size_t)i] << (8 * i);
        at += 4;
        return v;
    };
    auto getText = [&] {
        const size_t size = get32();
        if (!whole || at + size > payload.size()) {
            whole = false;
            return std::string();
        }
        at += size;
        return payload.substr(at - size, size);
    };
    Library out;
    for (uint32_t bank = 0, banks = get32(); whole && bank < banks; ++bank) {
        std::string line = getText() + ":";
        for (uint32_t preset = 0, presets = get32(); whole && preset < presets; ++preset) {
            const std::string name = getText();
            line += " " + name.substr(name.find(':') + 1);
            for (uint32_t value = 0, values = get32(); whole && value < values; ++value) {
                getText();
                at += get32();
            }
        }
        out.push_back(line);
    }
    return whole && at <= payload.size() ? out : Library{"?"};
}

// A preset library item of one bank named "Whole" whose count names `count`
// banks: one compressed "alst" section (type, size, Adler-32 of the size
// bytes, zlib data), made here with zlib.
inline std::vector<uint8_t> libraryFile(uint32_t count)
{
    std::vector<uint8_t> payload;
    auto put32 = [](std::vector<uint8_t>& out, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back((uint8_t)(v >> (8 * i)));
    };
    put32(payload, count);
    put32(payload, 5);
    for (char c : std::string("Whole"))
        payload.push_back((uint8_t)c);
    put32(payload, 0);
    return tmbtest::sectionOf("alst", payload);
}

// A library whose count names two banks while it holds one.
inline std::vector<uint8_t> damagedLibrary()
{
    return libraryFile(2);
}

// A whole library's file cut in half, as an interrupted copy leaves it: it
// breaks off inside its compressed data.
inline std::vector<uint8_t> cutLibrary()
{
    std::vector<uint8_t> file = libraryFile(1);
    file.resize(file.size() / 2);
    return file;
}

// The module's settings folder (absolute, as the module takes only such a
// one) holding the library item `bytes` and no copy kept of an earlier one.
inline std::string settingsWithLibrary(const std::vector<uint8_t>& bytes)
{
    const std::string user = std::filesystem::absolute(std::getenv("XDG_CONFIG_HOME")).string();
    ::setenv("XDG_CONFIG_HOME", user.c_str(), 1);
    const std::string folder = user + "/Tembric/Audio Plug-Ins/Pelmora/";
    std::filesystem::create_directories(folder);
    for (const char* old : {"shared-banks.bak", "shared-banks.bak2", "shared-banks.bak3"})
        std::filesystem::remove(folder + old);
    std::ofstream out(folder + "shared-banks", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    return folder;
}

} // namespace hosttest
