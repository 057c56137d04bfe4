#pragma once

// Texts between the plug-in and its host. Hosts on this system read and write
// them as UTF-8, in buffers of a fixed room: at most a limit of bytes and a
// terminating zero. A text too long for its room is cut at a character
// boundary, never inside a multi-byte sequence (nor, on the framework
// string's side, inside a surrogate pair), and what the plug-in hands out is
// well-formed UTF-8.

#include <cstdint>

namespace tmb {

class CString;

// How many bytes of a UTF-8 text fit into maxBytes without cutting a
// character: the whole text up to its zero when it is no longer, else the
// sequences (as the strict decoder takes them; an ill-formed one counts as
// one) that end within maxBytes. Reads at most maxBytes + 1 bytes of text,
// the room of a host buffer with its zero.
int32_t hostTextFit(const char* text, int32_t maxBytes);

// How many bytes of a text the host hands in to take: what hostTextFit
// keeps, less a sequence that the text's end cuts short (a lead byte and the
// continuations that fit it, up to the end: a host that cut its text inside
// a character). Any other ill-formed byte stays, to be read as U+FFFD.
int32_t hostTextTake(const char* text, int32_t maxBytes);

// Writes text into dst as UTF-8: as many whole characters as fit into
// maxBytes, then zeros up to and including dst[maxBytes] (exactly
// maxBytes + 1 bytes are written). A character UTF-8 cannot carry (a lone
// surrogate, a byte kept from an ill-formed stored name) is written as
// U+FFFD; a zero character ends the text. Allocates nothing.
void writeHostText(char* dst, const CString& text, int32_t maxBytes);

} // namespace tmb
