#pragma once

#include "Other/CImageSet.h"

namespace tmb {

// A bitmap font: an image set whose image number is the character code of
// the glyph, plus three line metrics in pixels at scale 1.0. Two images at
// the numbers of control characters, which are never drawn as themselves,
// stand for others: at SUB (0x1A) the replacement mark, what stands for a
// character the font lacks (fonts made before it have none, and draw such
// characters as nothing); at ESC (0x1B) the glyph of U+FFFD, the
// replacement character that stands for a character that is not known (a
// number beyond U+FFFF would make the image array grow by tens of
// thousands of empty entries; fonts made before it draw U+FFFD as the
// mark).
//
// Format (".fnt"): int32 version 1, the image-set record (with its own
// version), int32 ascent, descent and top gap.
class CFont : public CImageSet {
public:
    static constexpr int32_t kKind = 0x746E6F66; // "font"
    static constexpr uint32_t kReplacementMark = 0x1A;
    static constexpr uint32_t kReplacementCharacter = 0xFFFD;
    static constexpr uint32_t kReplacementCharacterImage = 0x1B;

    int32_t ascent = 0;  // top of the line down to the baseline
    int32_t descent = 0; // baseline down to the bottom of the line
    int32_t topGap = 0;  // top of the line down to the top of the text body

    int32_t getKind() const override { return kKind; }
    CError* read(CInputStream& stream) override;
    CError* write(COutputStream& stream) override;

    // The glyph of a character code: its image (U+FFFD's at
    // kReplacementCharacterImage) when the code is 32 or more, within the
    // images, present and with at least one layer; else none.
    CImage* getGlyph(uint32_t code) const;
    // What a character is drawn as: its glyph; else, for any character but
    // the control characters (below 32, and 127 to 159), the replacement
    // mark when the font has one; else none.
    CImage* getGlyphOrMark(uint32_t code) const;
};

} // namespace tmb
