#pragma once

#include "Core/CDataSet.h"
#include "Core/CNameMap.h"
#include "Core/CSmallArray.h"
#include "Other/CImage.h"

#include <cstdint>

namespace tmb {

// A named span of image numbers; the range with the empty name is the one
// views use when they name none.
struct CImageRange {
    int32_t first = 0;
    int32_t last = -1;
};

// Images by number (sparse) and named ranges of numbers.
//
// Format (".is"): int32 version 1; int32 range count, then per range its
// name (stream string) and int32 first and last; int32 image count, then per
// image its int32 number and the image (int32 layer count, then the layer
// records: int32 colour slot, int32 bytes per pixel, int32 rendering count V,
// V float64 scales, then per rendering int32 width, height, float64 advance,
// int32 origin x, origin y, stored width, stored height and the layer data as
// a block). The writer emits ranges by name and images by number, ascending.
class CImageSet : public CDataSet {
public:
    static constexpr int32_t kKind = 0x73676D69; // "imgs"
    // Image numbers are 16-bit (a font's glyph numbers are character codes),
    // which bounds the array a damaged record can make.
    static constexpr int32_t kMaxImageNumber = 65535;

    // The tools' reading mode: every rendering of every layer is kept in its
    // variants, so that writing gives the record back byte for byte.
    bool keepAllVariants = false;

    CImageSet() = default;
    ~CImageSet() override;

    int32_t getKind() const override { return kKind; }
    CError* read(CInputStream& stream) override;
    CError* write(COutputStream& stream) override;

    // Deletes the images (last number first) and erases the ranges.
    void clear();
    // The range of a name, inserted as the empty range 0..-1 when absent.
    CImageRange& findOrAddRange(const CString& name);
    const CImageRange* findRange(const CString& name) const;

    int32_t getImageCount() const { return images.getCount(); }
    CImage* getImage(int32_t number) const
    {
        return number >= 0 && number < images.getCount() ? images[number] : nullptr;
    }
    // Stores an image (owned) at a number, deleting the one it replaces.
    // False for a number outside 0..kMaxImageNumber (the image is then not
    // taken).
    bool setImage(int32_t number, CImage* image);
    const CNameMap<CImageRange>& getRanges() const { return ranges; }

protected:
    CSmallArray<CImage*, 4> images;
    CNameMap<CImageRange> ranges;
};

} // namespace tmb
