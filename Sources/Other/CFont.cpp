/*
 * Stores a font as a version, an image set and three line metrics, and finds glyphs by using the
 * character code as an index into the images. getGlyphOrMark tries getGlyph first and only then
 * falls back to the mark.
 */
#include "Other/CFont.h"

namespace tmb {

namespace {

constexpr CErrorLocation kLocReadVersion{"/libtmb/Sources/Other/CFont", 27};
constexpr CErrorLocation kLocReadGlyphs{"/libtmb/Sources/Other/CFont", 31};
constexpr CErrorLocation kLocReadMetrics{"/libtmb/Sources/Other/CFont", 35};
constexpr CErrorLocation kLocWrite{"/libtmb/Sources/Other/CFont", 48};

} // namespace

CError* CFont::read(CInputStream& stream)
{
    int32_t version = 0;
    if (CError* error = stream.readInt32(version))
        return passError(error, kLocReadVersion);
    // Another version counts as success: glyphs and metrics keep their values and the rest of the
    // record stays unread.
    if (version != 1)
        return nullptr;
    if (CError* error = CImageSet::read(stream))
        return passError(error, kLocReadGlyphs);
    CError* error = stream.readInt32(ascent);
    if (!error)
        error = stream.readInt32(descent);
    if (!error)
        error = stream.readInt32(topGap);
    return passError(error, kLocReadMetrics);
}

CError* CFont::write(COutputStream& stream)
{
    CError* error = stream.writeInt32(1);
    if (!error)
        error = CImageSet::write(stream);
    if (!error)
        error = stream.writeInt32(ascent);
    if (!error)
        error = stream.writeInt32(descent);
    if (!error)
        error = stream.writeInt32(topGap);
    return passError(error, kLocWrite);
}

CImage* CFont::getGlyph(uint32_t code) const
{
    // This test must come before the control test and bypass it, because the image number is
    // itself below 32: code 0xFFFD gives image 27, while code 27 gives none.
    if (code == kReplacementCharacter)
        code = kReplacementCharacterImage;
    else if (code < 32)
        return nullptr;
    if (code >= (uint32_t)images.getCount())
        return nullptr;
    CImage* image = images[(int32_t)code];
    return image && image->getLayerCount() > 0 ? image : nullptr;
}

CImage* CFont::getGlyphOrMark(uint32_t code) const
{
    if (CImage* glyph = getGlyph(code))
        return glyph;
    // Codes 127 to 159 still draw a glyph if the font has one; only the mark is withheld.
    if (code < 32 || (code >= 0x7F && code <= 0x9F))
        return nullptr;
    CImage* mark = getImage((int32_t)kReplacementMark);
    return mark && mark->getLayerCount() > 0 ? mark : nullptr;
}

} // namespace tmb
