#pragma once

#include "Other/CImageSet.h"

namespace tmb {

// A bitmap font: an image set whose image number is the character code of
// the glyph, plus three line metrics in pixels at scale 1.0. The image at
// the number of the control character SUB (0x1A), which is never drawn as
// itself, is the replacement mark: what stands for a character the font
// lacks (fonts made before it have none, and draw such characters as
// nothing).
//
// Format (".fnt"): int32 version 1, the image-set record (with its own
// version), int32 ascent, descent and top gap.
class CFont : public CImageSet {
public:
    static constexpr int32_t kKind = 0x746E6F66; // "font"
    static constexpr uint32_t kReplacementMark = 0x1A;

    int32_t ascent = 0;  // top of the line down to the baseline
    int32_t descent = 0; // baseline down to the bottom of the line
    int32_t topGap = 0;  // top of the line down to the top of the text body

    int32_t getKind() const override { return kKind; }
    CError* read(CInputStream& stream) override;
    CError* write(COutputStream& stream) override;

    // The glyph of a character code: its image when the code is 32 or more,
    // within the images, present and with at least one layer; else none.
    CImage* getGlyph(uint32_t code) const;
    // What a character is drawn as: its glyph; else, for any character but
    // the control characters (below 32, and 127 to 159), the replacement
    // mark when the font has one; else none.
    CImage* getGlyphOrMark(uint32_t code) const;
};

} // namespace tmb
