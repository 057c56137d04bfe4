// Keys of the native-window layer: X keysyms to virtual-key codes and
// characters, and the characters a virtual key gives without a key event.

#include "Platform/NativeKeys.h"

#include <xkbcommon/xkbcommon.h>

namespace tmb {

namespace {

struct KeySymRow {
    uint32_t keySym;
    uint32_t virtualKey;
};

// Keys without a character of their own (and the keypad), by X keysym.
constexpr KeySymRow kFunctionKeys[] = {
    {0xff08, kVkBack},     {0xff09, kVkTab},      {0xfe20, kVkTab},      {0xff0b, kVkClear},
    {0xff0d, kVkReturn},   {0xff13, kVkPause},    {0xff14, kVkScroll},   {0xff1b, kVkEscape},
    {0xff50, kVkHome},     {0xff51, kVkLeft},     {0xff52, kVkUp},       {0xff53, kVkRight},
    {0xff54, kVkDown},     {0xff55, kVkPrior},    {0xff56, kVkNext},     {0xff57, kVkEnd},
    {0xff63, kVkInsert},   {0xff67, kVkApps},     {0xff7f, kVkNumLock},  {0xff80, kVkSpace},
    {0xff89, kVkTab},      {0xff8d, kVkReturn},   {0xff95, kVkHome},     {0xff96, kVkLeft},
    {0xff97, kVkUp},       {0xff98, kVkRight},    {0xff99, kVkDown},     {0xff9a, kVkPrior},
    {0xff9b, kVkNext},     {0xff9c, kVkEnd},      {0xff9d, kVkClear},    {0xff9e, kVkInsert},
    {0xff9f, kVkDelete},   {0xffaa, kVkMultiply}, {0xffab, kVkAdd},      {0xffac, 0x6C},
    {0xffad, kVkSubtract}, {0xffae, kVkDecimal},  {0xffaf, kVkDivide},   {0xffbd, kVkOemPlus},
    {0xffe1, kVkShift},    {0xffe2, kVkShift},    {0xffe3, kVkControl},  {0xffe4, kVkControl},
    {0xffe5, kVkCapital},  {0xffe7, kVkMenu},     {0xffe8, kVkMenu},     {0xffe9, kVkMenu},
    {0xffea, kVkMenu},     {0xfe03, kVkMenu},     {0xffeb, kVkLWin},     {0xffec, kVkRWin},
    {0xffff, kVkDelete},
};

// The keys of the main block that give punctuation, by their unshifted and
// shifted characters (the US layout, which is what a keysym tells).
struct PunctuationRow {
    char plain;
    char shifted;
    uint32_t virtualKey;
};

constexpr PunctuationRow kPunctuation[] = {
    {'1', '!', '1'},          {'2', '@', '2'},          {'3', '#', '3'},         {'4', '$', '4'},
    {'5', '%', '5'},          {'6', '^', '6'},          {'7', '&', '7'},         {'8', '*', '8'},
    {'9', '(', '9'},          {'0', ')', '0'},          {';', ':', kVkOem1},     {'=', '+', kVkOemPlus},
    {',', '<', kVkOemComma},  {'-', '_', kVkOemMinus},  {'.', '>', kVkOemPeriod}, {'/', '?', kVkOem2},
    {'`', '~', kVkOem3},      {'[', '{', kVkOem4},      {'\\', '|', kVkOem5},    {']', '}', kVkOem6},
    {'\'', '"', kVkOem7},
};

} // namespace

uint32_t platformVirtualKeyOfKeySym(uint32_t keySym)
{
    for (const KeySymRow& row : kFunctionKeys)
        if (row.keySym == keySym)
            return row.virtualKey;
    if (keySym >= 0xffbe && keySym <= 0xffd5) // F1 .. F24
        return kVkF1 + (keySym - 0xffbe);
    if (keySym >= 0xffb0 && keySym <= 0xffb9) // keypad digits
        return kVkNumpad0 + (keySym - 0xffb0);
    if (keySym >= 0xfe50 && keySym <= 0xfe8f) // dead keys
        return kVkPacket;
    char32_t c = platformCharOfKeySym(keySym);
    if (c >= 'a' && c <= 'z')
        return (uint32_t)(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || c == ' ')
        return (uint32_t)c;
    for (const PunctuationRow& row : kPunctuation)
        if (c == (char32_t)row.plain || c == (char32_t)row.shifted)
            return row.virtualKey;
    return c >= 0x20 ? kVkPacket : 0;
}

char32_t platformCharOfKeySym(uint32_t keySym)
{
    // Shift+Tab gives Tab's character; xkbcommon knows the character of
    // every other keysym, the legacy ones of the national layouts (Latin-2,
    // Greek, Cyrillic, Hebrew, Thai ...) among them. Control characters
    // other than the four keys that give them, and lone surrogates, are
    // none.
    if (keySym == 0xfe20) // ISO_Left_Tab
        return 9;
    const char32_t c = (char32_t)xkb_keysym_to_utf32(keySym);
    if (c < 0x20)
        return c == 8 || c == 9 || c == 13 || c == 27 ? c : 0;
    if ((c >= 0x7f && c <= 0x9f) || (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff)
        return 0;
    return c;
}

bool isPlatformDeadKeySym(uint32_t keySym)
{
    return keySym >= 0xfe50 && keySym <= 0xfe8f;
}

char32_t platformShiftedChar(char32_t c)
{
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 'A';
    for (const PunctuationRow& row : kPunctuation)
        if (c == (char32_t)row.plain)
            return (char32_t)row.shifted;
    return c;
}

int32_t platformKeyText(char32_t c, bool ctrl, char16_t* out, int32_t capacity)
{
    if (c == 0 || c == 0x7f) // Delete gives no character
        return 0;
    if (ctrl) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            c &= 0x1f;
        else if (c == '[')
            c = 27;
        else if (c == '\\')
            c = 28;
        else if (c == ']')
            c = 29;
    }
    char16_t units[2];
    int32_t count = 0;
    if (c >= 0x10000) {
        c -= 0x10000;
        units[count++] = (char16_t)(0xd800 + (c >> 10));
        units[count++] = (char16_t)(0xdc00 + (c & 0x3ff));
    } else {
        units[count++] = (char16_t)c;
    }
    int32_t written = 0;
    for (int32_t i = 0; i < count && written < capacity; ++i)
        out[written++] = units[i];
    return written;
}

int32_t platformTextOfVirtualKey(uint32_t vk, const uint8_t state[256], char16_t* out, int32_t capacity)
{
    const bool shift = (state[kVkShift] & 0x80) != 0;
    const bool ctrl = (state[kVkControl] & 0x80) != 0;
    const bool caps = (state[kVkCapital] & 0x01) != 0;
    char32_t c = 0;
    if (vk >= 'A' && vk <= 'Z')
        c = (shift != caps) ? vk : vk - 'A' + 'a';
    else if (vk >= '0' && vk <= '9')
        c = shift ? platformShiftedChar(vk) : vk;
    else if (vk >= kVkNumpad0 && vk <= kVkNumpad0 + 9)
        c = '0' + (vk - kVkNumpad0);
    else {
        switch (vk) {
        case kVkBack: c = 8; break;
        case kVkTab: c = 9; break;
        case kVkReturn: c = 13; break;
        case kVkEscape: c = 27; break;
        case kVkSpace: c = ' '; break;
        case kVkMultiply: c = '*'; break;
        case kVkAdd: c = '+'; break;
        case kVkSubtract: c = '-'; break;
        case kVkDecimal: c = '.'; break;
        case kVkDivide: c = '/'; break;
        default:
            for (const PunctuationRow& row : kPunctuation)
                if (row.virtualKey == vk && (vk < '0' || vk > '9'))
                    c = shift ? row.shifted : row.plain;
            break;
        }
    }
    return platformKeyText(c, ctrl, out, capacity);
}

} // namespace tmb
