#pragma once

// Shared by the tests of Pelmora.so's editor over a bank library whose file
// does not read whole: such files, made here with zlib, and the module's
// settings folder holding one.

#include "../LibraryNotation.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace hosttest {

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
