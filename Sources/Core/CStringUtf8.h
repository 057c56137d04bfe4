#pragma once

// UTF-8 to and from the framework string, one piece of code for every text
// and path of the system.
//
// Decoding: only 0x80-0xBF continue a sequence, and the second byte only
// within the range well-formed UTF-8 allows after its lead (no overlong
// forms, no surrogates, nothing above U+10FFFF). An ill-formed sequence (a
// lead byte with the continuations that fit it up to the byte that does not
// or the end, or a single byte that starts nothing) gives one U+FFFD, and
// decoding resumes at the byte after it. Characters above U+FFFF become
// surrogate pairs.
//
// Paths: the system's file names are bytes, not necessarily UTF-8 (a folder
// named in Latin-1). A path is decoded keeping its bytes: each byte of an
// ill-formed sequence becomes the lone surrogate U+DC00 + byte (U+DC80 to
// U+DCFF), which no decoding of text produces and which encodeUtf8Char writes
// back as that byte, so the system gets back exactly the path it gave.
// Stream strings (CInputStream::readString) are read the same way: a stored
// name writes back byte for byte, never longer than it was read, and a stored
// path (a dialog's last folder) stays the path it was.

#include "Core/CString.h"

#include <cstdint>
#include <string_view>

namespace tmb {

constexpr uint32_t kUtf8IllFormed = 0xFFFFFFFF;

// Decodes the sequence at bytes, of which available (at least 1) may be read,
// and returns the number of bytes it takes; value is its code point, or
// kUtf8IllFormed. Never reads past a byte that does not continue the
// sequence, so a terminating zero bounds it too.
int32_t decodeUtf8Sequence(const uint8_t* bytes, int64_t available, uint32_t& value);

// Hands emit every UTF-16 unit of UTF-8 text up to size bytes (a negative
// size: up to the terminating zero) or the first zero character.
template <typename Emit>
void forEachUtf8Unit(const uint8_t* bytes, int64_t size, bool keepBytes, Emit emit)
{
    int64_t pos = 0;
    while (size < 0 || pos < size) {
        uint32_t value = 0;
        const int32_t taken = decodeUtf8Sequence(bytes + pos, size < 0 ? INT64_MAX : size - pos, value);
        if (value == kUtf8IllFormed) {
            if (keepBytes)
                for (int32_t k = 0; k < taken; ++k)
                    emit(0xDC00u | bytes[pos + k]);
            else
                emit(0xFFFDu);
        } else if (value == 0) {
            return;
        } else if (value > 0xFFFF) {
            emit(0xD800u | (value - 0x10000) >> 10);
            emit(0xDC00u | (value & 0x3FF));
        } else {
            emit(value);
        }
        pos += taken;
    }
}

// Decodes UTF-8 into out, sized once. The old text goes; so does its width
// unless keepWidth (a string that stays wide holds 8-bit text as well), and
// the string widens when a unit above 255 comes.
void decodeUtf8Into(CString& out, const char* text, int64_t size, bool keepBytes, bool keepWidth);

// A path as the system gives it (environment, dialogs, module folder).
CString fromSystemPath(std::string_view bytes);

// Writes the UTF-8 of the character at index (up to 4 bytes) into out and
// returns the count, with index moved past it: a surrogate pair is one
// character; a lone U+DC80..U+DCFF is the byte a path was decoded from; any
// other lone surrogate is written as U+FFFD. Every character gets its
// shortest form.
int32_t encodeUtf8Char(const CString& text, int32_t& index, uint8_t out[4]);

} // namespace tmb
