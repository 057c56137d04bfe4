#include "Core/CString.h"
#include "Core/CStringUtf8.h"

#include "Core/CSmallArray.h"
#include "Core/CStringArray.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <sys/types.h>

namespace tmb {

constinit const CString emptyString;

namespace {

// Bytes a text of n characters needs with its terminator.
inline int64_t needOf(int64_t n, bool wide)
{
    return wide ? 2 * n + 2 : n + 1;
}

// Largest block a string may ask for; beyond it the int32 capacity would wrap.
constexpr int64_t kMaxBlock = 0x7FFFFFF0;

template <typename A, typename B>
inline int compareUnits(const A* a, const B* b)
{
    for (;; ++a, ++b) {
        uint32_t ca = *a, cb = *b;
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
}

inline bool isBlank(uint32_t c)
{
    return c == 32 || c == 9 || c == 10 || c == 13;
}

// The value of a digit character in base 16, or -1.
inline int hexValue(uint32_t c)
{
    if (c >= '0' && c <= '9')
        return (int)(c - '0');
    if (c >= 'A' && c <= 'F')
        return (int)(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return (int)(c - 'a' + 10);
    return -1;
}

// The integer rules shared by parseIntA, parseIntW and toInt, on a text of
// end units: "-" first, then "0x"/"0X"/"#"/"$" for hexadecimal, else
// decimal; every remaining unit must be a digit; the value wraps modulo 2^32.
template <typename T>
int32_t parseIntUnits(const T* text, int64_t end, bool* ok)
{
    if (ok)
        *ok = false;
    if (!text)
        return 0;
    int64_t i = 0;
    bool negative = false;
    if (end > 0 && text[0] == '-') {
        negative = true;
        i = 1;
    }
    uint32_t base = 10;
    if (i < end && text[i] == '0') {
        if (i + 1 == end) {
            if (ok)
                *ok = true;
            return 0;
        }
        if (text[i + 1] == 'x' || text[i + 1] == 'X') {
            base = 16;
            i += 2;
        }
    } else if (i < end && (text[i] == '#' || text[i] == '$')) {
        base = 16;
        i += 1;
    }
    if (i >= end)
        return 0;
    uint32_t value = 0;
    for (; i < end; ++i) {
        int digit = hexValue((uint32_t)text[i]);
        if (digit < 0 || (uint32_t)digit >= base)
            return 0;
        value = value * base + (uint32_t)digit;
    }
    if (ok)
        *ok = true;
    return (int32_t)(negative ? 0u - value : value);
}

template <typename T>
int64_t unitCount(const T* text)
{
    int64_t n = 0;
    if (text)
        while (text[n] != 0)
            ++n;
    return n;
}

// Exact powers of ten up to 10^20 (all representable as doubles).
constexpr double kPowersOfTen[21] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10,
    1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20,
};

// Decimal digits of the largest finite double.
constexpr int kMaxIntegerDigits = 309;

// Writes the decimal digits of a value, least significant first, and returns
// their count (at least one digit).
int digitsOf(unsigned __int128 value, char* digits)
{
    int n = 0;
    do {
        digits[n++] = (char)('0' + (int)(value % 10));
        value /= 10;
    } while (value != 0);
    return n;
}

// The exact text of a finite, positive double rounded half away from zero to
// a number of decimals: its digits, least significant first, the decimals
// included. Used where the scaled value leaves the 64-bit range, so that every
// digit written is a digit of the value itself.
int exactDigits(double value, int decimals, char* digits)
{
    int exponent = 0;
    const double fraction = std::frexp(value, &exponent);
    const uint64_t mantissa = (uint64_t)std::ldexp(fraction, 53); // value = mantissa * 2^shift
    const int shift = exponent - 53;
    if (shift < 0) {
        // mantissa * 10^decimals < 2^53 * 10^20 < 2^120: exact in 128 bits.
        unsigned __int128 scaled = mantissa;
        for (int k = 0; k < decimals; ++k)
            scaled *= 10;
        const int k = -shift;
        unsigned __int128 whole = 0;
        if (k < 128) {
            const unsigned __int128 one = 1;
            whole = scaled >> k;
            if ((scaled & ((one << k) - 1)) >= (one << (k - 1)))
                ++whole;
        }
        return digitsOf(whole, digits);
    }
    // An integer: the decimals are zeros, then the digits of mantissa * 2^shift
    // expanded in base 10^9.
    int n = 0;
    for (; n < decimals; ++n)
        digits[n] = '0';
    uint32_t limbs[kMaxIntegerDigits / 9 + 2];
    int count = 0;
    for (uint64_t m = mantissa; m != 0; m /= 1000000000u)
        limbs[count++] = (uint32_t)(m % 1000000000u);
    for (int left = shift; left > 0;) {
        const int step = left < 28 ? left : 28;
        uint64_t carry = 0;
        for (int k = 0; k < count; ++k) {
            const uint64_t v = ((uint64_t)limbs[k] << step) + carry;
            limbs[k] = (uint32_t)(v % 1000000000u);
            carry = v / 1000000000u;
        }
        for (; carry != 0; carry /= 1000000000u)
            limbs[count++] = (uint32_t)(carry % 1000000000u);
        left -= step;
    }
    const int first = n;
    for (int k = 0; k < count; ++k) {
        uint32_t limb = limbs[k];
        for (int d = 0; d < 9; ++d, limb /= 10)
            digits[n++] = (char)('0' + limb % 10);
    }
    while (n > first + 1 && digits[n - 1] == '0')
        --n;
    return n;
}

} // namespace

// ---------------------------------------------------------------------------
// Storage and assignment

CString::CString(const CString& other) : CString()
{
    assign(other);
}

CString::CString(CString&& other) noexcept : CString()
{
    *this = static_cast<CString&&>(other);
}

CString::CString(const char* text) : CString()
{
    assignCStr(text);
}

CString::~CString()
{
    freeBuffer();
}

CString& CString::operator=(const CString& other)
{
    assign(other);
    return *this;
}

CString& CString::operator=(CString&& other) noexcept
{
    if (&other == this)
        return *this;
    if (other.isInline()) {
        assign(other);
    } else {
        freeBuffer();
        data = other.data;
        capacity = other.capacity;
        length = other.length;
        wide = other.wide;
        other.data = other.inlineStorage;
        other.capacity = 0;
        other.length = 0;
        other.wide = 0;
        other.inlineStorage[0] = 0;
        other.inlineStorage[1] = 0;
    }
    return *this;
}

CString& CString::operator=(const char* text)
{
    assignCStr(text);
    return *this;
}

void CString::copyConstruct(const CString& other)
{
    data = inlineStorage;
    capacity = 0;
    length = 0;
    wide = 0;
    inlineStorage[0] = 0;
    inlineStorage[1] = 0;
    assign(other);
}

void CString::assign(const CString& other)
{
    if (&other == this)
        return;
    if (wide != other.wide) {
        // Emptied first, so converting the width moves no characters.
        length = 0;
        std::memset(data, 0, wide ? 2 : 1);
        if (other.wide)
            makeWide();
        else
            makeNarrow();
    }
    resize(other.length, false);
    std::memcpy(data, other.data, (size_t)other.length * (wide ? 2 : 1));
}

void CString::assignCStr(const char* text)
{
    if (!text) {
        if (wide) {
            length = 0;
            std::memset(data, 0, 2);
            makeNarrow();
        }
        resize(0, false);
        return;
    }
    const char* own = (const char*)data;
    if (text >= own && text < own + needOf(length, wide)) {
        // The text lies in this string's own storage: copy it out first.
        CString copy(text);
        assign(copy);
        return;
    }
    if (wide) {
        length = 0;
        std::memset(data, 0, 2);
        makeNarrow();
    }
    size_t n = std::strlen(text);
    if ((int64_t)n > kMaxBlock - 16)
        std::abort();
    resize((int32_t)n, false);
    std::memcpy(data, text, n);
}

void CString::assignUtf8(const char* text, int64_t size)
{
    decodeUtf8Into(*this, text, size, false, false);
}

void decodeUtf8Into(CString& out, const char* text, int64_t size, bool keepBytes, bool keepWidth)
{
    const char* own = (const char*)out.bytes();
    if (text && text >= own && text < own + needOf(out.getLength(), out.isWide())) {
        // The text lies in the string's own storage: decode into a new string.
        CString decoded;
        if (keepWidth && out.isWide())
            decoded.makeWide();
        decodeUtf8Into(decoded, text, size, keepBytes, keepWidth);
        out.assign(decoded);
        return;
    }
    int64_t count = 0;
    uint32_t largest = 0;
    if (text && size != 0)
        forEachUtf8Unit((const uint8_t*)text, size, keepBytes, [&](uint32_t unit) {
            ++count;
            largest = unit > largest ? unit : largest;
        });
    if (count > (kMaxBlock - 16) / 2)
        std::abort(); // no caller decodes gigabytes
    out.resize(0, false);
    if (!keepWidth)
        out.makeNarrow();
    if (largest > 0xFF && !out.isWide())
        out.makeWide();
    out.resize((int32_t)count, false);
    if (count == 0)
        return;
    int32_t index = 0;
    forEachUtf8Unit((const uint8_t*)text, size, keepBytes, [&](uint32_t unit) { out.setCharAt(index++, unit); });
}

int32_t decodeUtf8Sequence(const uint8_t* bytes, int64_t available, uint32_t& value)
{
    const uint32_t lead = bytes[0];
    if (lead < 0x80) {
        value = lead;
        return 1;
    }
    int32_t more = 0;
    uint32_t low = 0x80;
    uint32_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0; // below: an overlong form
        else if (lead == 0xED)
            high = 0x9F; // above: a surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90; // below: an overlong form
        else if (lead == 0xF4)
            high = 0x8F; // above: beyond U+10FFFF
    } else {
        // A continuation byte, the overlong leads C0 and C1, or F5-FF.
        value = kUtf8IllFormed;
        return 1;
    }
    for (int32_t k = 1; k <= more; ++k) {
        const uint32_t b = k < available ? bytes[k] : 0u;
        if (b < low || b > high) {
            value = kUtf8IllFormed;
            return k;
        }
        low = 0x80;
        high = 0xBF;
        value = value << 6 | (b & 0x3F);
    }
    return 1 + more;
}

int32_t encodeUtf8Char(const CString& text, int32_t& index, uint8_t out[4])
{
    uint32_t c = text.charAt(index++);
    if (c < 0x80) {
        out[0] = (uint8_t)c;
        return 1;
    }
    if (c < 0x800) {
        out[0] = (uint8_t)(0xC0 | c >> 6);
        out[1] = (uint8_t)(0x80 | (c & 0x3F));
        return 2;
    }
    if (c >= 0xD800 && c <= 0xDBFF && index < text.getLength()) {
        const uint32_t next = text.charAt(index);
        if (next >= 0xDC00 && next <= 0xDFFF) {
            ++index;
            const uint32_t value = 0x10000 + ((c - 0xD800) << 10 | (next - 0xDC00));
            out[0] = (uint8_t)(0xF0 | value >> 18);
            out[1] = (uint8_t)(0x80 | (value >> 12 & 0x3F));
            out[2] = (uint8_t)(0x80 | (value >> 6 & 0x3F));
            out[3] = (uint8_t)(0x80 | (value & 0x3F));
            return 4;
        }
    }
    if (c >= 0xDC80 && c <= 0xDCFF) {
        out[0] = (uint8_t)(c & 0xFF);
        return 1;
    }
    if (c >= 0xD800 && c <= 0xDFFF)
        c = 0xFFFD;
    out[0] = (uint8_t)(0xE0 | c >> 12);
    out[1] = (uint8_t)(0x80 | (c >> 6 & 0x3F));
    out[2] = (uint8_t)(0x80 | (c & 0x3F));
    return 3;
}

void CString::resize(int32_t n, bool keep)
{
    if (n < 0)
        n = 0;
    const int64_t need = needOf(n, wide);
    const int64_t room = wide ? 16 : 8;
    if (need + room > kMaxBlock)
        std::abort(); // no caller asks for a string of gigabytes
    if (isInline()) {
        if (need > kInlineBytes) {
            int64_t size = need + room;
            void* block = allocMemory((uint64_t)size);
            if (keep)
                std::memcpy(block, inlineStorage, (size_t)needOf(length, wide));
            data = block;
            capacity = (int32_t)size;
        }
    } else {
        int64_t size = -1;
        if (capacity < need)
            size = need + room;
        else if (capacity >= 2 * need)
            size = need;
        if (size >= 0) {
            if (keep) {
                data = reallocMemory(data, (uint64_t)size);
            } else {
                freeMemory(data);
                data = allocMemory((uint64_t)size);
            }
            capacity = (int32_t)size;
        }
    }
    length = n;
    if (wide)
        ((uint16_t*)data)[n] = 0;
    else
        ((uint8_t*)data)[n] = 0;
}

void CString::makeWide()
{
    if (wide)
        return;
    const int64_t need = needOf(length, true);
    if (need > kMaxBlock)
        std::abort();
    if (isInline()) {
        if (need > kInlineBytes) {
            void* block = allocMemory((uint64_t)need);
            std::memcpy(block, inlineStorage, (size_t)length + 1);
            data = block;
            capacity = (int32_t)need;
        }
    } else if (capacity < need) {
        data = reallocMemory(data, (uint64_t)need);
        capacity = (int32_t)need;
    }
    // Widen in place from the terminator back to the first character.
    uint8_t* narrow = (uint8_t*)data;
    uint16_t* units = (uint16_t*)data;
    for (int32_t i = length; i >= 0; --i)
        units[i] = narrow[i];
    wide = 1;
}

void CString::makeNarrow()
{
    if (!wide)
        return;
    uint8_t* narrow = (uint8_t*)data;
    const uint16_t* units = (const uint16_t*)data;
    for (int32_t i = 0; i <= length; ++i)
        narrow[i] = (uint8_t)units[i];
    wide = 0;
}

void CString::append(const CString& other)
{
    // Taken before resizing: other may be this string.
    const int32_t oldLength = length;
    const int32_t added = other.length;
    if (added == 0 && !(other.wide && !wide))
        return;
    if (other.wide && !wide)
        makeWide();
    if ((int64_t)oldLength + added > (kMaxBlock - 16) / 2)
        std::abort();
    resize(oldLength + added, true);
    if (wide) {
        uint16_t* dst = (uint16_t*)data + oldLength;
        if (other.wide) {
            std::memmove(dst, other.data, (size_t)added * 2);
        } else {
            const uint8_t* src = (const uint8_t*)other.data;
            for (int32_t i = 0; i < added; ++i)
                dst[i] = src[i];
        }
    } else {
        std::memmove((uint8_t*)data + oldLength, other.data, (size_t)added);
    }
}

void CString::freeBuffer()
{
    if (!isInline())
        freeMemory(data);
    data = inlineStorage;
    capacity = 0;
    length = 0;
    wide = 0;
    inlineStorage[0] = 0;
    inlineStorage[1] = 0;
}

void CString::destroyAndDelete()
{
    this->~CString();
    freeMemory(this);
}

// ---------------------------------------------------------------------------
// Queries and derived strings

int CString::compare(const CString& a, const CString& b)
{
    if (a.wide) {
        if (b.wide)
            return compareUnits((const uint16_t*)a.data, (const uint16_t*)b.data);
        return compareUnits((const uint16_t*)a.data, (const uint8_t*)b.data);
    }
    if (b.wide)
        return compareUnits((const uint8_t*)a.data, (const uint16_t*)b.data);
    return compareUnits((const uint8_t*)a.data, (const uint8_t*)b.data);
}

int32_t CString::findChar(char c, int32_t start) const
{
    if (start < 0)
        start = 0;
    if (start >= length)
        return -1;
    const uint32_t value = (uint8_t)c;
    if (wide) {
        const uint16_t* units = (const uint16_t*)data;
        for (int32_t i = start; i < length; ++i)
            if (units[i] == value)
                return i;
    } else {
        const void* hit = std::memchr((const uint8_t*)data + start, (int)value, (size_t)(length - start));
        if (hit)
            return (int32_t)((const uint8_t*)hit - (const uint8_t*)data);
    }
    return -1;
}

CString CString::substring(int32_t start, int32_t count) const
{
    if (start < 0)
        start = 0;
    if (start > length)
        start = length;
    if (count == -1 || count > length - start)
        count = length - start;
    CString result;
    if (count <= 0)
        return result; // a copy of emptyString: empty, 8-bit, inline
    if (wide)
        result.makeWide();
    result.resize(count, false);
    const int unit = wide ? 2 : 1;
    std::memcpy(result.data, (const uint8_t*)data + (size_t)start * unit, (size_t)count * unit);
    return result;
}

CString CString::trim() const
{
    int32_t first = 0;
    int32_t last = length - 1;
    while (first <= last && isBlank(charAt(first)))
        ++first;
    while (last >= first && isBlank(charAt(last)))
        --last;
    if (first > last)
        return CString();
    return substring(first, last - first + 1);
}

void CString::split(CStringArray& out, char separator, bool skipEmpty) const
{
    // Emptying the list deletes its strings: split a copy when this string is one of them.
    for (int32_t i = 0; i < out.getCount(); ++i) {
        if (out[i] == this) {
            CString copy(*this);
            copy.split(out, separator, skipEmpty);
            return;
        }
    }
    out.deleteStrings();
    if (length == 0)
        return;
    const uint32_t sep = (uint8_t)separator;
    auto addPiece = [&](int32_t from, int32_t to) {
        if (to == from && skipEmpty)
            return;
        CString* piece = newPooled<CString>();
        if (to > from) {
            if (wide)
                piece->makeWide();
            piece->resize(to - from, false);
            const int unit = wide ? 2 : 1;
            std::memcpy(piece->data, (const uint8_t*)data + (size_t)from * unit, (size_t)(to - from) * unit);
        }
        out.CSmallArray<CString*, 4>::append(piece);
    };
    int32_t from = 0;
    for (int32_t i = 0; i < length; ++i) {
        if (charAt(i) == sep) {
            addPiece(from, i);
            from = i + 1;
        }
    }
    addPiece(from, length);
}

CString CString::format(const CSmallArray<CString*, 4>& args) const
{
    // The argument a placeholder character names, or null.
    auto argumentFor = [&](uint32_t digit) -> const CString* {
        if (digit < '1' || digit > '9')
            return nullptr;
        int32_t index = (int32_t)(digit - '1');
        return index < args.getCount() ? args[index] : nullptr;
    };

    // First pass: the length and the width of the result.
    int64_t total = 0;
    bool wideResult = false;
    for (int32_t i = 0; i < length; ++i) {
        uint32_t c = charAt(i);
        if (c != '%') {
            ++total;
            if (c > 255)
                wideResult = true;
            continue;
        }
        if (i + 1 >= length)
            break;
        uint32_t next = charAt(++i);
        if (next == '%') {
            ++total;
        } else if (const CString* arg = argumentFor(next)) {
            total += arg->length;
            if (arg->wide)
                wideResult = true;
        }
    }
    if (total > (kMaxBlock - 16) / 2)
        std::abort();

    // Second pass: the characters.
    CString result;
    if (wideResult)
        result.makeWide();
    result.resize((int32_t)total, false);
    int32_t out = 0;
    for (int32_t i = 0; i < length; ++i) {
        uint32_t c = charAt(i);
        if (c != '%') {
            result.setCharAt(out++, c);
            continue;
        }
        if (i + 1 >= length)
            break;
        uint32_t next = charAt(++i);
        if (next == '%') {
            result.setCharAt(out++, '%');
        } else if (const CString* arg = argumentFor(next)) {
            for (int32_t k = 0; k < arg->length; ++k)
                result.setCharAt(out++, arg->charAt(k));
        }
    }
    return result;
}

bool CString::matchWildcard(const CString& pattern, int32_t i, int32_t j) const
{
    // Iterative form of the backtracking match: on a mismatch after a "*",
    // the run that "*" covers grows by one character and matching resumes.
    if (i < 0)
        i = 0;
    if (j < 0)
        j = 0;
    if (i > length)
        i = length;
    const int32_t patternLength = pattern.length;
    if (j > patternLength)
        j = patternLength;
    int32_t starPattern = -1; // index after the last "*" seen
    int32_t starText = 0;     // text index that "*" run ends at
    while (i < length) {
        if (j < patternLength) {
            uint32_t p = pattern.charAt(j);
            if (p == '*') {
                while (j < patternLength && pattern.charAt(j) == '*')
                    ++j;
                if (j == patternLength)
                    return true;
                starPattern = j;
                starText = i;
                continue;
            }
            if (p == '?' || p == charAt(i)) {
                ++i;
                ++j;
                continue;
            }
        }
        if (starPattern < 0)
            return false;
        j = starPattern;
        i = ++starText;
    }
    while (j < patternLength && pattern.charAt(j) == '*')
        ++j;
    return j == patternLength;
}

int32_t CString::toInt(int32_t defaultValue, bool* ok) const
{
    bool parsed = false;
    int32_t value = wide ? parseIntUnits((const uint16_t*)data, length, &parsed)
                         : parseIntUnits((const uint8_t*)data, length, &parsed);
    if (ok)
        *ok = parsed;
    return parsed ? value : defaultValue;
}

bool CString::toUuid(uint8_t out[16]) const
{
    std::memset(out, 0, 16);
    if (length < 36)
        return false;
    // Each digit pair's text position and the byte it fills (GUID memory order).
    static constexpr struct {
        uint8_t position;
        uint8_t byte;
    } kPairs[16] = {
        {0, 3},   {2, 2},   {4, 1},   {6, 0},   {9, 5},   {11, 4},  {14, 7},  {16, 6},
        {19, 8},  {21, 9},  {24, 10}, {26, 11}, {28, 12}, {30, 13}, {32, 14}, {34, 15},
    };
    for (const auto& pair : kPairs) {
        int high = hexValue(charAt(pair.position));
        int low = high < 0 ? -1 : hexValue(charAt(pair.position + 1));
        if (low < 0) {
            std::memset(out, 0, 16);
            return false;
        }
        out[pair.byte] = (uint8_t)(high << 4 | low);
    }
    return true;
}

void CString::replace(int32_t position, int32_t count, const char* text)
{
    if (position < -1)
        position = 0;
    if (count < 0)
        count = 0;
    const int32_t head = (position == -1 || position > length) ? length : position;
    const int64_t tailStart = position == -1 ? (int64_t)length : (int64_t)position + count;
    const int32_t tail = tailStart >= length ? 0 : (int32_t)(length - tailStart);
    const size_t inserted = text ? std::strlen(text) : 0;
    if ((int64_t)head + tail + (int64_t)inserted > (kMaxBlock - 16) / 2)
        std::abort();

    // Built apart: the text may lie in this string's own storage.
    CString result;
    if (wide && (head > 0 || tail > 0))
        result.makeWide();
    result.resize(head + (int32_t)inserted + tail, false);
    int32_t out = 0;
    for (int32_t k = 0; k < head; ++k)
        result.setCharAt(out++, charAt(k));
    for (size_t k = 0; k < inserted; ++k)
        result.setCharAt(out++, (uint8_t)text[k]);
    for (int32_t k = 0; k < tail; ++k)
        result.setCharAt(out++, charAt((int32_t)tailStart + k));
    assign(result);
}

bool CString::equals(const char* text) const
{
    if (!text)
        return false;
    const uint8_t* t = (const uint8_t*)text;
    if (wide)
        return compareUnits((const uint16_t*)data, t) == 0;
    return compareUnits((const uint8_t*)data, t) == 0;
}

// ---------------------------------------------------------------------------
// Conversions

int32_t parseIntA(const char* text, bool* ok)
{
    const uint8_t* units = (const uint8_t*)text;
    return parseIntUnits(units, unitCount(units), ok);
}

int32_t parseIntW(const uint16_t* text, bool* ok)
{
    return parseIntUnits(text, unitCount(text), ok);
}

CString CString::fromInt(int32_t value, int32_t minDigits, int32_t radix)
{
    if (radix < 2 || radix > 36)
        radix = 10;
    if (minDigits < 0)
        minDigits = 0;
    if (minDigits > 255)
        minDigits = 255;
    // The magnitude in unsigned arithmetic, so the smallest int32 has one too.
    uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    char digits[32];
    int n = 0;
    do {
        uint32_t d = magnitude % (uint32_t)radix;
        digits[n++] = (char)(d < 10 ? '0' + d : 'A' + d - 10);
        magnitude /= (uint32_t)radix;
    } while (magnitude != 0);
    const int32_t width = n > minDigits ? n : minDigits;
    const int32_t sign = value < 0 ? 1 : 0;
    CString result;
    result.resize(sign + width, false);
    uint8_t* out = result.bytes();
    if (sign)
        *out++ = '-';
    for (int32_t k = n; k < width; ++k)
        *out++ = '0';
    while (n > 0)
        *out++ = (uint8_t)digits[--n];
    return result;
}

CString CString::fromDouble(double value, int32_t decimals)
{
    if (decimals < 0)
        decimals = 0;
    if (decimals > 20)
        decimals = 20;
    if (std::isnan(value))
        return CString("nan");
    if (std::isinf(value))
        return CString(value < 0 ? "-inf" : "inf");
    // Beyond the 64-bit range the digits come from the exact value.
    const double scaled = roundHalfAway(value * kPowersOfTen[decimals]);
    char digits[kMaxIntegerDigits + 48]; // with the decimals and a last limb's zeros
    int n;
    bool negative;
    if (std::fabs(scaled) < 9223372036854775808.0) { // 2^63
        const int64_t m = (int64_t)scaled;
        n = digitsOf(m < 0 ? 0u - (uint64_t)m : (uint64_t)m, digits);
        negative = m < 0; // a value that rounds to zero has no sign
    } else {
        n = exactDigits(std::fabs(value), decimals, digits);
        negative = value < 0;
    }
    while (n < decimals + 1)
        digits[n++] = '0';

    CString result;
    result.resize((negative ? 1 : 0) + n + (decimals > 0 ? 1 : 0), false);
    uint8_t* out = result.bytes();
    if (negative)
        *out++ = '-';
    while (n > 0) {
        if (n == decimals)
            *out++ = '.';
        *out++ = (uint8_t)digits[--n];
    }
    return result;
}

double roundHalfAway(double x)
{
    // floor(x + 0.5) rounds the sum itself, which is wrong just below one half
    // and for odd integers above 2^52; the fraction is taken exactly instead.
    if (!(std::fabs(x) < 4503599627370496.0)) // 2^52: already integral (or NaN/inf)
        return x;
    double magnitude = std::fabs(x);
    double whole = std::floor(magnitude);
    if (magnitude - whole >= 0.5)
        whole += 1.0;
    return x < 0 ? -whole : whole;
}

// On failure errno tells why (ENOTDIR where something other than a folder
// stands).
bool createFolderPath(const CString& path)
{
    if (path.isEmpty() || path.hasEmbeddedNul()) {
        errno = EINVAL;
        return false;
    }
    // Only the slash separates folders: a backslash belongs to the name.
    std::string text = path.toUtf8();
    std::string working(text[0] == '/' ? 1 : 0, '/');
    size_t pos = 0;
    bool any = false;
    while (pos < text.size()) {
        size_t end = text.find('/', pos);
        if (end == std::string::npos)
            end = text.size();
        if (end > pos) {
            if (!working.empty() && working.back() != '/')
                working += '/';
            working.append(text, pos, end - pos);
            any = true;
            struct stat info;
            if (::stat(working.c_str(), &info) == 0) {
                if (!S_ISDIR(info.st_mode)) {
                    errno = ENOTDIR;
                    return false;
                }
            } else if (::mkdir(working.c_str(), 0755) != 0) {
                // Another process may have made it meanwhile.
                const int err = errno;
                if (err != EEXIST || ::stat(working.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                    errno = err == EEXIST ? ENOTDIR : err;
                    return false;
                }
            }
        }
        pos = end + 1;
    }
    if (!any) {
        struct stat info;
        return ::stat(working.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Conveniences

std::string CString::toUtf8() const
{
    std::string out;
    out.reserve((size_t)length);
    uint8_t bytes[4];
    for (int32_t i = 0; i < length;)
        out.append((const char*)bytes, (size_t)encodeUtf8Char(*this, i, bytes));
    return out;
}

std::string CString::toLatin1() const
{
    std::string out;
    out.resize((size_t)length);
    for (int32_t i = 0; i < length; ++i)
        out[(size_t)i] = (char)(uint8_t)charAt(i);
    return out;
}

CString CString::fromUtf8(std::string_view text)
{
    CString result;
    result.assignUtf8(text.data(), (int64_t)text.size());
    return result;
}

CString fromSystemPath(std::string_view bytes)
{
    CString result;
    decodeUtf8Into(result, bytes.data(), (int64_t)bytes.size(), true, false);
    return result;
}

} // namespace tmb
