#pragma once

#include "Core/Memory.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tmb {

template <typename T, int N>
class CSmallArray;
class CStringArray;

// The framework string: 8-bit text (ISO 8859-1) or UTF-16 code units, switched
// to UTF-16 as soon as a character above 255 must be held. Both widths compare
// and convert by character value. Up to 36 bytes (35 8-bit or 17 UTF-16
// characters with their terminator) live inline; longer texts live in a block
// of the pooled allocator that the string keeps for the rest of its life.
// Lengths, indexes and counts are in characters; only the capacity is bytes.
class CString {
public:
    static constexpr int32_t kInlineBytes = 36;

    constexpr CString() : inlineStorage{}, data(inlineStorage), capacity(0), length(0), wide(0) {}
    CString(const CString& other);            // copyConstruct
    CString(CString&& other) noexcept;        // takes over a heap block; other ends empty
    CString(const char* text);                // assignCStr (no decoding)
    ~CString();                               // freeBuffer

    CString& operator=(const CString& other); // assign
    CString& operator=(CString&& other) noexcept;
    CString& operator=(const char* text);     // assignCStr

    // String objects on the heap come from the pooled allocator.
    static void* operator new(std::size_t size) { return allocMemory(size); }
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void operator delete(void* block) noexcept { freeMemory(block); }
    static void operator delete(void*, void*) noexcept {}

    // Storage and assignment.
    // Builds the string in place over storage that holds no live string
    // (use assign on a live one).
    void copyConstruct(const CString& other);
    void assign(const CString& other);
    void assignCStr(const char* text);
    // Decodes NUL-terminated UTF-8 (or size bytes, never read beyond) up to
    // a zero character; an ill-formed sequence gives one U+FFFD, and above
    // U+FFFF a surrogate pair (decodeUtf8Into, Core/CStringUtf8.h).
    void assignUtf8(const char* text, int64_t size = -1);
    void resize(int32_t length, bool keep);
    void makeWide();
    void makeNarrow();
    void append(const CString& other);
    void freeBuffer();
    void destroyAndDelete();

    // Queries and derived strings.
    static int compare(const CString& a, const CString& b);
    int32_t findChar(char c, int32_t start) const;
    CString substring(int32_t start, int32_t count) const;
    CString trim() const;
    void split(CStringArray& out, char separator, bool skipEmpty) const;
    CString format(const CSmallArray<CString*, 4>& args) const;
    bool matchWildcard(const CString& pattern, int32_t i = 0, int32_t j = 0) const;
    int32_t toInt(int32_t defaultValue, bool* ok = nullptr) const;
    bool toUuid(uint8_t out[16]) const;

    // String helpers of the containers layer.
    void replace(int32_t position, int32_t count, const char* text);
    bool equals(const char* text) const;

    // Conversions.
    static CString fromInt(int32_t value, int32_t minDigits = 0, int32_t radix = 10);
    // Decimals 0..20, rounded half away from zero. NaN and infinities give
    // "nan", "inf" and "-inf"; when the scaled value leaves the 64-bit range
    // the exact digits of the value are written.
    static CString fromDouble(double value, int32_t decimals);

    // Access.
    int32_t getLength() const { return length; }
    bool isWide() const { return wide != 0; }
    bool isEmpty() const { return length == 0; }
    // The character (code unit) at an index below the length.
    uint32_t charAt(int32_t index) const
    {
        return wide ? ((const uint16_t*)data)[index] : ((const uint8_t*)data)[index];
    }
    // Writes a character at an index below the length; the string must be
    // wide already when the value is above 255.
    void setCharAt(int32_t index, uint32_t c)
    {
        if (wide)
            ((uint16_t*)data)[index] = (uint16_t)c;
        else
            ((uint8_t*)data)[index] = (uint8_t)c;
    }
    const uint8_t* bytes() const { return (const uint8_t*)data; }        // 8-bit text
    const uint16_t* units() const { return (const uint16_t*)data; }      // UTF-16 text
    uint8_t* bytes() { return (uint8_t*)data; }
    uint16_t* units() { return (uint16_t*)data; }
    int32_t getCapacity() const { return capacity; }
    bool isInline() const { return data == (const void*)inlineStorage; }
    // True when a zero character stands before the end: such a text from
    // outside must not become a map key (keys end at their first zero).
    bool hasEmbeddedNul() const
    {
        for (int32_t i = 0; i < length; ++i)
            if (charAt(i) == 0)
                return true;
        return false;
    }

    // Conveniences for tools, tests and the platform layer.
    std::string toUtf8() const;         // UTF-8 of the characters (encodeUtf8Char)
    std::string toLatin1() const;       // the low byte of every unit
    static CString fromUtf8(std::string_view text);

    bool operator==(const CString& other) const { return compare(*this, other) == 0; }
    bool operator!=(const CString& other) const { return compare(*this, other) != 0; }
    bool operator<(const CString& other) const { return compare(*this, other) < 0; }

private:
    uint8_t inlineStorage[kInlineBytes];
    void* data;
    int32_t capacity;
    int32_t length;
    uint8_t wide;
};

// The process-wide empty string: passed for every string argument a call site
// does not need, and copied where an operation yields an empty string.
extern const CString emptyString;

int32_t parseIntA(const char* text, bool* ok = nullptr);
int32_t parseIntW(const uint16_t* text, bool* ok = nullptr);
double roundHalfAway(double x);
bool createFolderPath(const CString& path);

} // namespace tmb
