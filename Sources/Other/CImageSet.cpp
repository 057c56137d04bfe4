/*
 * Keeps images by number together with named ranges of numbers, and moves both to and from a
 * stream record. The image array is indexed directly by number, holds null where a number has no
 * image, and owns what it points to. read() empties the set first and then fills it through
 * findOrAddRange() and setImage(); write() emits the parts in the order read() expects them. A
 * stream error is passed up with the location of the step that failed.
 */
#include "Other/CImageSet.h"

#include "Core/AppInit.h"
#include "Other/ResourceName.h"

namespace tmb {

namespace {

constexpr CErrorLocation kLocReadVersion{"/libtmb/Sources/Other/CImageSet", 64};
constexpr CErrorLocation kLocReadRangeCount{"/libtmb/Sources/Other/CImageSet", 69};
constexpr CErrorLocation kLocReadRange{"/libtmb/Sources/Other/CImageSet", 74};
constexpr CErrorLocation kLocReadImageCount{"/libtmb/Sources/Other/CImageSet", 84};
constexpr CErrorLocation kLocReadNumber{"/libtmb/Sources/Other/CImageSet", 89};
constexpr CErrorLocation kLocBadNumber{"/libtmb/Sources/Other/CImageSet", 91};
constexpr CErrorLocation kLocReadImage{"/libtmb/Sources/Other/CImageSet", 95};
constexpr CErrorLocation kLocWriteVersion{"/libtmb/Sources/Other/CImageSet", 118};
constexpr CErrorLocation kLocWriteRange{"/libtmb/Sources/Other/CImageSet", 123};
constexpr CErrorLocation kLocWriteImage{"/libtmb/Sources/Other/CImageSet", 136};

const char* const kMsgBadNumber = "@tmbstr_CImageSet_read_InvalidImageNumber Invalid image number %1.";
constexpr CErrorLocation kLocBadRangeName{"/libtmb/Sources/Other/CImageSet", 78};
const char* const kMsgBadRangeName = "@tmbstr_CImageSet_read_InvalidRangeName Invalid image range name.";

} // namespace

CImageSet::~CImageSet()
{
    clear();
}

void CImageSet::clear()
{
    // The array holds plain pointers, so the images have to be deleted while it still lists them.
    for (int32_t i = images.getCount() - 1; i >= 0; --i)
        delete images[i];
    images.releaseStorage();
    ranges.clear();
}

// The reference points into the map, so it must not be kept past clear().
CImageRange& CImageSet::findOrAddRange(const CString& name)
{
    auto* node = ranges.find(name);
    if (!node) {
        node = ranges.findOrInsert(name);
        node->value = CImageRange{};
    }
    return node->value;
}

const CImageRange* CImageSet::findRange(const CString& name) const
{
    auto* node = ranges.find(name);
    return node ? &node->value : nullptr;
}

bool CImageSet::setImage(int32_t number, CImage* image)
{
    if (number < 0 || number > kMaxImageNumber)
        return false;
    // Storing number 10 in an array of 4 grows it to 11 slots. The slots in between must come up
    // null, because the delete below, getImage() and write() all take null as "no image".
    if (number >= images.getCount())
        images.resize(number + 1);
    delete images[number];
    images[number] = image;
    return true;
}

CError* CImageSet::read(CInputStream& stream)
{
    clear();
    int32_t version = 0;
    if (CError* error = stream.readInt32(version))
        return passError(error, kLocReadVersion);
    // Another version is not reported as an error: the caller gets null and an empty set.
    if (version != 1)
        return nullptr;

    int32_t count = 0;
    if (CError* error = stream.readInt32(count))
        return passError(error, kLocReadRangeCount);
    CString name;
    for (int32_t i = 0; i < count; ++i) {
        // Filled as a local first, so a record that breaks off halfway leaves no half-read range
        // in the map.
        CImageRange range;
        CError* error = stream.readString(name);
        if (!error)
            error = stream.readInt32(range.first);
        if (!error)
            error = stream.readInt32(range.last);
        if (error)
            return passError(error, kLocReadRange);
        if (!isWritableResourceName(name)) {
            clear();
            return makeError(nullptr, kLocBadRangeName, emptyString, kMsgBadRangeName);
        }
        // A name that occurs twice keeps the values read last.
        findOrAddRange(name) = range;
    }

    if (CError* error = stream.readInt32(count))
        return passError(error, kLocReadImageCount);
    for (int32_t i = 0; i < count; ++i) {
        int32_t number = 0;
        if (CError* error = stream.readInt32(number))
            return passError(error, kLocReadNumber);
        // Tested before the image is allocated: setImage() would refuse such a number without
        // taking the image, and its result is not looked at below.
        if (number < 0 || number > kMaxImageNumber)
            return makeError(nullptr, kLocBadNumber, emptyString, kMsgBadNumber, CString::fromInt(number));
        CImage* image = new CImage();
        if (CError* error = image->read(stream, UIScale, keepAllVariants)) {
            // The set does not own the image until setImage(), so a failed read has to free it
            // here.
            delete image;
            return passError(error, kLocReadImage);
        }
        setImage(number, image);
    }
    return nullptr;
}

CError* CImageSet::write(COutputStream& stream)
{
    if (CError* error = stream.writeInt32(1))
        return passError(error, kLocWriteVersion);
    if (CError* error = stream.writeInt32(ranges.getCount()))
        return passError(error, kLocWriteRange);
    for (auto* node = ranges.firstNode(); node; node = ranges.next(node)) {
        CError* error = stream.writeString(node->key);
        if (!error)
            error = stream.writeInt32(node->value.first);
        if (!error)
            error = stream.writeInt32(node->value.last);
        if (error)
            return passError(error, kLocWriteRange);
    }
    // The count covers used slots, not the array length. With images at 0 and 3 in an array of 4,
    // it is 2, and the records that follow carry the numbers 0 and 3.
    int32_t present = 0;
    for (CImage* image : images)
        present += image ? 1 : 0;
    if (CError* error = stream.writeInt32(present))
        return passError(error, kLocWriteImage);
    for (int32_t n = 0; n < images.getCount(); ++n) {
        if (!images[n])
            continue;
        CError* error = stream.writeInt32(n);
        if (!error)
            error = images[n]->write(stream);
        if (error)
            return passError(error, kLocWriteImage);
    }
    return nullptr;
}

} // namespace tmb
