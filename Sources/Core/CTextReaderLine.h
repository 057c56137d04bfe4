#pragma once

#include "Core/CByteBlock.h"
#include "Core/CFileReader.h"
#include "Core/CString.h"

#include <cstdint>

namespace tmb {

// Reads a text file line by line. The caller names the text unit mode at
// open; there is no detection of the encoding and a byte-order mark is read
// as a character. Line feeds end lines, carriage returns are dropped, and
// the end of the data or a NUL character ends the last line.
class CTextReaderLine {
public:
    // Text unit modes; any other value reads 16-bit units.
    static constexpr int32_t kModeUtf8 = 0;
    static constexpr int32_t kMode16 = 1;
    static constexpr int32_t kMode32 = 2;
    static constexpr int32_t kMode8 = 3;
    static constexpr int32_t kBufferSize = 32768;
    // The longest line read, in characters: a longer one is an error (the
    // line comes back empty and the rest of the file is not read), so a
    // damaged or hostile file cannot make a line grow without bound.
    static constexpr int32_t kMaxLineLength = 1 << 20;

    CTextReaderLine() = default;
    CTextReaderLine(const CTextReaderLine&) = delete;
    CTextReaderLine& operator=(const CTextReaderLine&) = delete;

    CError* open(const CString& name, int32_t mode);
    // Reads the next line. lastChar is 10 when the line ended at a line feed
    // and 0 when it ended at the end of the data or at a NUL (nothing more
    // to read), also after an error. A line longer than kMaxLineLength is an
    // error; the file then reads as ended.
    CError* readLine(CString& line, int32_t& lastChar);

    static void* operator new(std::size_t n) { return allocMemory(n); }
    static void operator delete(void* p) noexcept { freeMemory(p); }

private:
    CError* nextChar(uint32_t& c);
    CError* nextUnit(int32_t unitSize, uint32_t& c);
    CError* nextUtf8(uint32_t& c);
    // Moves the unread bytes to the buffer's start and reads more after them.
    CError* refill(int32_t& received);

    int32_t mode = kModeUtf8;
    CFileReader reader;
    CByteBlock buffer;
    uint8_t* cursor = nullptr;
    int32_t available = 0;
    bool ended = false; // set by a line too long: nothing more is read
};

} // namespace tmb
