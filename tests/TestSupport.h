#pragma once

// Helpers shared by the framework's tests: error lines, byte and string
// builders, zlib round trips, a recording output stream, a collecting log
// sink, temporary folders, environment variables set for one test and a
// race for a damage copy.

#include "Core/CByteBlock.h"
#include "Core/CError.h"
#include "Core/COutputStream.h"
#include "Core/CString.h"
#include "Platform/PosixFile.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace tmbtest {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
using Units = std::vector<uint32_t>;

// ---------------------------------------------------------------------------
// Errors

// The lines of an error (none for no error); the error stays the caller's.
inline Lines linesOf(const tmb::CError* e)
{
    Lines out;
    for (int32_t i = 0; e && i < e->getLineCount(); ++i)
        out.push_back(e->getLine(i).toUtf8());
    return out;
}

// Takes the error (if any): returns its lines and destroys it.
inline Lines take(tmb::CError* e)
{
    Lines out = linesOf(e);
    if (e)
        e->destroyAndDelete();
    return out;
}

// ---------------------------------------------------------------------------
// Bytes

inline Bytes bytesOf(const tmb::CByteBlock& block)
{
    return Bytes(block.getData(), block.getData() + block.getSize());
}

// n bytes of a fixed pattern that does not repeat within 256 bytes.
inline Bytes pattern(int32_t n)
{
    Bytes v((size_t)n);
    for (int32_t i = 0; i < n; ++i)
        v[(size_t)i] = (uint8_t)(i * 7 + 3);
    return v;
}

inline Bytes randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out)
        b = (uint8_t)rng();
    return out;
}

// Stores a little-endian int32 at the given offset.
inline void putInt32(Bytes& bytes, size_t at, int32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = (uint8_t)((uint32_t)value >> (8 * i));
}

inline Bytes zlibCompress(const Bytes& data)
{
    uLongf n = compressBound((uLong)data.size());
    Bytes out(n);
    EXPECT_EQ(compress(out.data(), &n, data.data(), (uLong)data.size()), Z_OK);
    out.resize(n);
    return out;
}

inline Bytes zlibUncompress(const Bytes& data, size_t size)
{
    Bytes out(size);
    uLongf n = (uLongf)size;
    EXPECT_EQ(uncompress(out.data(), &n, data.data(), (uLong)data.size()), Z_OK);
    out.resize(n);
    return out;
}

// The zlib stream of no bytes at the default level.
inline const Bytes kEmptyZlib = {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};

// ---------------------------------------------------------------------------
// Strings

// A string of the given units in the given width (8-bit or UTF-16), zeros
// included; wide even when every unit is below 256.
inline tmb::CString stringOf(const Units& units, bool wide)
{
    tmb::CString s;
    if (wide)
        s.makeWide();
    s.resize((int32_t)units.size(), false);
    for (size_t i = 0; i < units.size(); ++i)
        s.setCharAt((int32_t)i, units[i]);
    return s;
}

// The text as a UTF-16 string.
inline tmb::CString wideOf(const char* text)
{
    tmb::CString s(text);
    s.makeWide();
    return s;
}

inline Units unitsOf(const tmb::CString& s)
{
    Units out;
    for (int32_t i = 0; i < s.getLength(); ++i)
        out.push_back(s.charAt(i));
    return out;
}

// ---------------------------------------------------------------------------
// Streams

// The position of a stream that has one, checking that it could be told.
template <typename Stream>
uint64_t positionOf(Stream& stream)
{
    uint64_t position = 99;
    EXPECT_EQ(stream.getPosition(position), nullptr);
    return position;
}

// An output stream that keeps every write and fails the write with the
// given (1-based) number with the given location and message.
class RecordingStream : public tmb::COutputStream {
public:
    explicit RecordingStream(int failAt = 0, tmb::CErrorLocation failWhere = {"Test/RecordingStream", 7},
                             const char* failMessage = "@tmbstr_Test_write Disk full.")
        : failAt(failAt), failWhere(failWhere), failMessage(failMessage)
    {
    }
    tmb::CError* write(const void* source, int32_t count) override
    {
        if (++calls == failAt)
            return tmb::makeError(nullptr, failWhere, tmb::emptyString, failMessage);
        const uint8_t* p = (const uint8_t*)source;
        bytes.insert(bytes.end(), p, p + count);
        writes.push_back(count);
        return nullptr;
    }
    int failAt;
    tmb::CErrorLocation failWhere;
    const char* failMessage;
    int calls = 0;
    Bytes bytes;
    std::vector<int32_t> writes; // the count of each successful write
};

// ---------------------------------------------------------------------------
// Log

class CollectingSink : public tmb::CLogSink {
public:
    Lines lines;
    void writeLine(const tmb::CString& line) override { lines.push_back(line.toUtf8()); }
};

// Collects the log while it lives.
struct SinkScope {
    CollectingSink sink;
    SinkScope() { tmb::setLogSink(&sink); }
    ~SinkScope() { tmb::setLogSink(nullptr); }
    SinkScope(const SinkScope&) = delete;
    SinkScope& operator=(const SinkScope&) = delete;
};

// ---------------------------------------------------------------------------
// Files and folders

inline std::string contentsOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fresh folder under /tmp, removed with all it holds when it goes.
class TempFolder {
public:
    TempFolder()
    {
        char name[] = "/tmp/tmb-test-XXXXXX";
        if (::mkdtemp(name)) {
            path = name;
        } else {
            ADD_FAILURE() << "cannot make a temporary folder";
        }
    }
    ~TempFolder()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string pathOf(const std::string& leaf) const { return path + "/" + leaf; }
    // Writes a file of the given bytes and returns its path.
    std::string makeFile(const std::string& leaf, const std::string& contents) const
    {
        std::ofstream(pathOf(leaf), std::ios::binary) << contents;
        return pathOf(leaf);
    }
    // The names in the folder, sorted.
    std::vector<std::string> listing() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string path; // empty when it could not be made
};

// Makes a folder the current folder while it lives.
class CurrentFolderScope {
public:
    explicit CurrentFolderScope(const std::string& path)
    {
        char buffer[4096];
        if (::getcwd(buffer, sizeof buffer)) {
            previous = buffer;
        } else {
            ADD_FAILURE() << "cannot tell the current folder";
        }
        EXPECT_EQ(::chdir(path.c_str()), 0);
    }
    ~CurrentFolderScope()
    {
        if (!previous.empty()) {
            EXPECT_EQ(::chdir(previous.c_str()), 0);
        }
    }
    CurrentFolderScope(const CurrentFolderScope&) = delete;
    CurrentFolderScope& operator=(const CurrentFolderScope&) = delete;

private:
    std::string previous;
};

// A test with a temporary folder of its own, `folder`, removed after it.
class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(temp.path.empty());
        folder = temp.path;
    }

    std::string pathOf(const std::string& leaf) const { return temp.pathOf(leaf); }
    std::string makeFile(const std::string& leaf, const std::string& contents) const
    {
        return temp.makeFile(leaf, contents);
    }
    std::vector<std::string> listing() const { return temp.listing(); }

    TempFolder temp;
    std::string folder;
};

// ---------------------------------------------------------------------------
// Environment

// Sets (or, with nullopt, removes) an environment variable while it lives and
// puts the old value back afterwards.
class EnvScope {
public:
    EnvScope(const char* name, const std::optional<std::string>& value) : name(name)
    {
        if (const char* old = std::getenv(name))
            previous = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvScope()
    {
        if (previous)
            ::setenv(name, previous->c_str(), 1);
        else
            ::unsetenv(name);
    }
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

private:
    const char* name;
    std::optional<std::string> previous;
};

// ---------------------------------------------------------------------------
// A race for a damage copy

// While it lives, stands for another process that finishes a whole copy of
// a damaged file (holding theirs) under the very name this process is about
// to give its own, on a disk with room for that one copy only: our copy's
// write fails as on a full disk.
class CopyRaceScope {
public:
    explicit CopyRaceScope(std::string bytes)
    {
        theirs() = std::move(bytes);
        tmb::setCopyWriteHook(&otherCopyFirst);
    }
    ~CopyRaceScope() { tmb::setCopyWriteHook(nullptr); }
    CopyRaceScope(const CopyRaceScope&) = delete;
    CopyRaceScope& operator=(const CopyRaceScope&) = delete;

private:
    static std::string& theirs()
    {
        static std::string bytes;
        return bytes;
    }
    static int32_t otherCopyFirst(const std::string& name)
    {
        std::ofstream(name, std::ios::binary) << theirs();
        return 112; // the disk is full
    }
};

} // namespace tmbtest
