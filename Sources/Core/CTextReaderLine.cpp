/*
 * Reads a text file line by line through a byte buffer, as 8-bit, 16-bit, 32-bit or UTF-8
 * characters. readLine pulls characters from nextChar, which picks a decoder by mode; the decoders
 * consume bytes at cursor, counted by available, and call refill when too few are left. A zero
 * character stands for the end of the data and also ends a line. open must come first, since it
 * sets the mode, buffer and cursor that the rest share.
 */
#include "Core/CTextReaderLine.h"

#include <cstring>

namespace tmb {

namespace {

constexpr CErrorLocation kLocOpen = {"/libtmb/Sources/Core/CTextReaderLine", 39};
constexpr CErrorLocation kLocReadLine = {"/libtmb/Sources/Core/CTextReaderLine", 62};
constexpr CErrorLocation kLocLineTooLong = {"/libtmb/Sources/Core/CTextReaderLine", 66};
constexpr CErrorLocation kLocNextChar = {"/libtmb/Sources/Core/CTextReaderLine", 101};
constexpr CErrorLocation kLocRefill = {"/libtmb/Sources/Core/CTextReaderLine", 168};

constexpr int32_t kLineStep = 40;

constexpr const char* kMsgLineTooLong =
    "@tmbstr_CTextReaderLine_readLine_TooLong Line longer than %1 characters.";

} // namespace

CError* CTextReaderLine::open(const CString& name, int32_t newMode)
{
    mode = newMode;
    // Resetting before the reader opens means a failed open leaves no unread bytes of an earlier
    // file behind.
    available = 0;
    ended = false;
    if (CError* error = reader.open(name, 0))
        return passError(error, kLocOpen);
    // The unread bytes are gone, so a smaller buffer need not keep its bytes.
    if (buffer.getSize() < kBufferSize)
        buffer.allocate(kBufferSize);
    // Set after the allocation, which may have replaced the block that cursor pointed into.
    cursor = buffer.getData();
    return nullptr;
}

CError* CTextReaderLine::readLine(CString& line, int32_t& lastChar)
{
    // Set after an over-long line: further calls report an empty line and the end of the data
    // until open is called again.
    if (ended) {
        line.resize(0, false);
        lastChar = 0;
        return nullptr;
    }
    // The length serves as room to write into while reading; each way out of the loop sets it to
    // the real length.
    line.resize(kLineStep, false);
    int32_t index = 0;
    for (;;) {
        uint32_t c = 0;
        if (CError* error = nextChar(c)) {
            line.resize(index, true);
            lastChar = 0;
            return passError(error, kLocReadLine);
        }
        // lastChar tells the two endings apart: 10 when a line feed was read, 0 at the end of the
        // data. A last line without a line feed still returns its text, with 0.
        if (c == 0 || c == 10) {
            line.resize(index, true);
            lastChar = (int32_t)c;
            return nullptr;
        }
        // Carriage returns are dropped wherever they stand, so CR LF ends one line and a lone CR
        // ends none.
        if (c == 13)
            continue;
        // Tested only when a further character arrives, so a line of exactly kMaxLineLength
        // characters is still accepted.
        if (index == kMaxLineLength) {
            ended = true;
            available = 0;
            line.resize(0, false);
            lastChar = 0;
            return makeError(nullptr, kLocLineTooLong, emptyString, kMsgLineTooLong,
                             CString::fromInt(kMaxLineLength));
        }
        if (index == line.getLength()) {
            // Grow geometrically: long lines cost linear time, not quadratic.
            int32_t grow = index < kLineStep ? kLineStep : index;
            // Without the cap the length goes 40, 80, 160 and so on; the cap holds it to at most
            // kMaxLineLength + 1.
            if (grow > kMaxLineLength - index + 1)
                grow = kMaxLineLength - index + 1;
            line.resize(index + grow, true);
        }
        // A narrow line must widen before it can store a character above 255; until one comes, it
        // stays 8-bit.
        if (c > 255 && !line.isWide())
            line.makeWide();
        line.setCharAt(index, line.isWide() ? (c & 0xFFFF) : c);
        ++index;
    }
}

CError* CTextReaderLine::nextChar(uint32_t& c)
{
    CError* error;
    switch (mode) {
    case kModeUtf8:
        error = nextUtf8(c);
        break;
    case kMode32:
        error = nextUnit(4, c);
        break;
    case kMode8:
        error = nextUnit(1, c);
        break;
    // Any mode value without a case of its own is read as 2-byte units.
    default:
        error = nextUnit(2, c);
        break;
    }
    return passError(error, kLocNextChar);
}

CError* CTextReaderLine::nextUnit(int32_t unitSize, uint32_t& c)
{
    if (available < unitSize) {
        int32_t received = 0;
        if (CError* error = refill(received))
            return error;
        if (available < unitSize) {
            // A partial unit at the end of the file is ignored.
            c = 0;
            return nullptr;
        }
    }
    // Units are little-endian, so the loop starts at the last byte: AC 20 gives 0x20AC.
    uint32_t value = 0;
    for (int32_t i = unitSize - 1; i >= 0; --i)
        value = value << 8 | cursor[i];
    cursor += unitSize;
    available -= unitSize;
    c = value;
    return nullptr;
}

CError* CTextReaderLine::nextUtf8(uint32_t& c)
{
    for (;;) {
        while (available > 0) {
            uint32_t lead = cursor[0];
            int32_t length;
            if (lead < 0x80)
                length = 1;
            else if ((lead & 0xE0) == 0xC0)
                length = 2;
            else if ((lead & 0xF0) == 0xE0)
                length = 3;
            else if ((lead & 0xF8) == 0xF0)
                length = 4;
            else {
                // A stray continuation byte or 11111xxx: skipped.
                ++cursor;
                --available;
                continue;
            }
            if (available < length)
                break; // incomplete here: refill and start again at the lead byte
            uint32_t value;
            switch (length) {
            case 1:
                value = lead;
                break;
            case 2:
                value = (lead & 0x1F) << 6 | (cursor[1] & 0x3Fu);
                break;
            case 3:
                // E2 82 AC gives 0x2000 | 0x80 | 0x2C, which is 0x20AC.
                value = (lead & 0x0F) << 12 | (cursor[1] & 0x3Fu) << 6 | (cursor[2] & 0x3Fu);
                break;
            default:
                value = (lead & 0x07) << 18 | (cursor[1] & 0x3Fu) << 12 | (cursor[2] & 0x3Fu) << 6 |
                        (cursor[3] & 0x3Fu);
                break;
            }
            cursor += length;
            available -= length;
            c = value;
            return nullptr;
        }
        int32_t received = 0;
        if (CError* error = refill(received))
            return error;
        if (received == 0) {
            // The end of the data: an incomplete sequence is dropped.
            cursor += available;
            available = 0;
            c = 0;
            return nullptr;
        }
    }
}

CError* CTextReaderLine::refill(int32_t& received)
{
    received = 0;
    uint8_t* start = buffer.getData();
    if (!start || buffer.getSize() <= 0) {
        // Not open: nothing to read from.
        available = 0;
        cursor = start;
        return nullptr;
    }
    // The unread tail, such as the first two bytes of a three-byte character, moves to the front
    // so that the new bytes follow it directly. The two ranges may overlap, hence memmove.
    if (available > 0 && cursor != start)
        std::memmove(start, cursor, (size_t)available);
    cursor = start;
    // count goes in as the free room behind the tail and comes back as the number of bytes read.
    int32_t count = buffer.getSize() - available;
    CError* error = reader.readStreamed(start + available, count);
    if (error)
        return passError(error, kLocRefill);
    // A count outside the free room is taken as nothing read, so available cannot exceed the
    // buffer.
    if (count < 0 || count > buffer.getSize() - available)
        count = 0;
    available += count;
    received = count;
    return nullptr;
}

} // namespace tmb
