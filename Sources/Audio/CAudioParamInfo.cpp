/*
 * Keeps the description of an audio parameter (flags, names, layout, ranges, converters and
 * default values) and fills it from text or from a binary record, which it can also write. With
 * text the order matters: elementSize and dataType must be set first, then parseConverterNames
 * resolves the converters that convertMinMaxValues and parseDefValues use for numbers. load reads
 * a record into a separate object through loadBody and copies it over with assign once all of it
 * has been accepted. Defaults of string and raw parameters live as items in defaultData, and the
 * group arrays that hold plain numbers for float parameters then hold the item ids as doubles.
 */
#include "Audio/CAudioParamInfo.h"

#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CObject.h"
#include "Core/COutputStream.h"
#include "Other/ResourceName.h"

#include <cmath>
#include <cstring>

namespace tmb {

namespace {
constexpr const char* kFile = "/libtmb/Sources/Audio/CAudioParamInfo";

// parseConverterNames
constexpr CErrorLocation kLocConverterNotFound{kFile, 52};
constexpr CErrorLocation kLocNotEnoughConverters{kFile, 60};
// convertMinMaxValues
constexpr CErrorLocation kLocNotEnoughMin{kFile, 88};
constexpr CErrorLocation kLocNotEnoughMax{kFile, 100};
constexpr CErrorLocation kLocZero{kFile, 106};
// parseDefValues
constexpr CErrorLocation kLocDefEmptyToken{kFile, 141};
constexpr CErrorLocation kLocDefTooManyValues{kFile, 145};
constexpr CErrorLocation kLocDefInvalidValue{kFile, 152};
constexpr CErrorLocation kLocDefNoElements{kFile, 170};
// save
constexpr CErrorLocation kLocSaveHeader{kFile, 213};
constexpr CErrorLocation kLocSaveNames{kFile, 231};
constexpr CErrorLocation kLocSaveLayout{kFile, 240};
constexpr CErrorLocation kLocSaveRanges{kFile, 247};
constexpr CErrorLocation kLocSaveGroups{kFile, 262};
constexpr CErrorLocation kLocSaveData{kFile, 285};
// load
constexpr CErrorLocation kLocLoadMarker{kFile, 312};
constexpr CErrorLocation kLocLoadVersion{kFile, 316};
constexpr CErrorLocation kLocLoadHeader{kFile, 328};
constexpr CErrorLocation kLocLoadDataType{kFile, 334};
constexpr CErrorLocation kLocLoadElementSize{kFile, 338};
constexpr CErrorLocation kLocLoadRanges{kFile, 352};
constexpr CErrorLocation kLocLoadConverters{kFile, 360};
constexpr CErrorLocation kLocLoadGroupCount{kFile, 366};
constexpr CErrorLocation kLocLoadValueCount{kFile, 377};
constexpr CErrorLocation kLocLoadValues{kFile, 384};
constexpr CErrorLocation kLocLoadData{kFile, 392};
constexpr CErrorLocation kLocLoadItem{kFile, 401};

constexpr const char* kMsgConverterNotFound =
    "@tmbstr_CAudioParamInfo_parseConverterNames_ConverterNotFound Audio parameter converter '%1' not found.";
constexpr const char* kMsgNotEnoughConverters =
    "@tmbstr_CAudioParamInfo_parseConverterNames_NotEnoughConverters Not enough converters defined %1 (should be %2).";
constexpr const char* kMsgNotEnoughMin =
    "@tmbstr_CAudioParamInfo_convertMinMaxValues_NotEnoughMin Not enough minimum values defined %1 (should be %2).";
constexpr const char* kMsgNotEnoughMax =
    "@tmbstr_CAudioParamInfo_convertMinMaxValues_NotEnoughMax Not enough maximum values defined %1 (should be %2).";
constexpr const char* kMsgZero =
    "@tmbstr_CAudioParamInfo_convertMinMaxValues_Zero Zero default min-max values difference detected in element %1.";
constexpr const char* kMsgDefError = "@tmbstr_CAudioParamInfo_parseDefValues_Error Default values parsing error.";
constexpr const char* kMsgDefNoElements =
    "@tmbstr_CAudioParamInfo_parseDefValues_NoElements Not enough default elements at pos %1.";
constexpr const char* kMsgVersion = "@tmbstr_CAudioParamInfo_load_VersionError Unsupported data set version %1.";
// The reader's own checks of a damaged record.
constexpr const char* kMsgElementSize =
    "@tmbstr_CAudioParamInfo_load_ElementSizeError Invalid element size %1 in parameter description.";
constexpr const char* kMsgDataType =
    "@tmbstr_CAudioParamInfo_load_DataTypeError Unknown data type %1 in parameter description.";
constexpr const char* kMsgGroupCount =
    "@tmbstr_CAudioParamInfo_load_GroupCountError Invalid default group count %1 in parameter description.";
constexpr const char* kMsgValueCount =
    "@tmbstr_CAudioParamInfo_load_ValueCountError Invalid default value count %1 in group %2 of parameter "
    "description.";
constexpr const char* kMsgItem =
    "@tmbstr_CAudioParamInfo_load_ItemError Default value refers to a missing data item %1.";

// Values read or written per stream call.
constexpr int32_t kChunkValues = 512;

// CString::fromInt is given an int32_t, so a larger value is formatted through std::to_string
// instead of being cut down by the cast.
CString num(int64_t value)
{
    if (value < INT32_MIN || value > INT32_MAX)
        return CString(std::to_string(value).c_str());
    return CString::fromInt((int32_t)value);
}

bool isSeparator(uint32_t c, bool blankSeparates)
{
    return c == ',' || c == ';' || (blankSeparates && c == ' ');
}

// Reads n float64 values, little-endian, into the array (which is replaced),
// growing it as the values arrive so that a count the stream cannot back
// never allocates more than one chunk beyond what was read.
CError* readDoubles(CInputStream& stream, int32_t n, CAudioParamInfo::ValueArray& out)
{
    out.resize(0);
    uint8_t buffer[kChunkValues * 8];
    int32_t done = 0;
    while (done < n) {
        // A count of 1200 is read as chunks of 512, 512 and 176 values.
        int32_t chunk = n - done < kChunkValues ? n - done : kChunkValues;
        if (CError* e = stream.read(buffer, chunk * 8))
            return e;
        out.resize(done + chunk);
        for (int32_t i = 0; i < chunk; ++i) {
            // Built from the highest byte down, so the result does not depend on the byte order of
            // the host. memcpy then turns the bits into a double without an aliasing violation.
            uint64_t bits = 0;
            for (int b = 7; b >= 0; --b)
                bits = bits << 8 | buffer[i * 8 + b];
            double v;
            std::memcpy(&v, &bits, 8);
            out[done + i] = v;
        }
        done += chunk;
    }
    return nullptr;
}

CError* writeDouble(COutputStream& stream, double value)
{
    // The lowest byte goes out first, on any host, which is the order readDouble and readDoubles
    // put together again.
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    uint8_t bytes[8];
    for (int b = 0; b < 8; ++b)
        bytes[b] = (uint8_t)(bits >> (8 * b));
    return stream.write(bytes, 8);
}

CError* readDouble(CInputStream& stream, double& out)
{
    uint8_t bytes[8];
    if (CError* e = stream.read(bytes, 8))
        return e;
    uint64_t bits = 0;
    for (int b = 7; b >= 0; --b)
        bits = bits << 8 | bytes[b];
    std::memcpy(&out, &bits, 8);
    return nullptr;
}

CError* readBool(CInputStream& stream, bool& out)
{
    // Any non-zero number counts as true, although save writes only 0 and 1. out is assigned even
    // when the read fails, so callers must look at the error before they use it.
    int32_t v = 0;
    CError* e = stream.readInt32(v);
    out = v != 0;
    return e;
}

} // namespace

CAudioParamInfo::~CAudioParamInfo() = default;

// An index outside the list gives 0.0 instead of an error. save relies on this when fewer bounds
// than elementSize are present.
double CAudioParamInfo::getMinimum(int32_t index) const
{
    return index >= 0 && index < minValues.getCount() ? minValues[index] : 0.0;
}

double CAudioParamInfo::getMaximum(int32_t index) const
{
    return index >= 0 && index < maxValues.getCount() ? maxValues[index] : 0.0;
}

// Callers must expect null for an index without a converter: convertMinMaxValues then uses 0.0,
// while parseDefValues reports an invalid value.
CAudioParamConverter* CAudioParamInfo::getConverter(int32_t index) const
{
    return index >= 0 && index < converters.getCount() ? converters[index] : nullptr;
}

// Looks each name up from sharedRootObject and appends what it finds. converters has to be empty
// on entry, because converter k must belong to name k and to value index k of an element.
CError* CAudioParamInfo::parseConverterNames()
{
    for (int32_t k = 0; k < converterNames.getCount(); ++k) {
        const CString& name = converterNames.get(k);
        CObject* found = nullptr;
        // An empty name or a missing root object leaves found null. The cast gives null for that
        // and for an object of another type, so all these cases end in the same "not found" error.
        if (!name.isEmpty() && sharedRootObject)
            found = sharedRootObject->findObject(name);
        CAudioParamConverter* converter = dynamic_cast<CAudioParamConverter*>(found);
        if (!converter)
            return makeError(nullptr, kLocConverterNotFound, emptyString, kMsgConverterNotFound, name);
        converters.append(converter);
    }
    // Surplus converters are accepted. After success every value index below elementSize has a
    // converter.
    if (converters.getCount() < elementSize)
        return makeError(nullptr, kLocNotEnoughConverters, emptyString, kMsgNotEnoughConverters,
                         num(converters.getCount()), num(elementSize));
    return nullptr;
}

// Parses elementSize minimums and maximums from blank-separated text, piece k with converter k.
// Pieces beyond elementSize are ignored, and too few are an error.
CError* CAudioParamInfo::convertMinMaxValues(const CString& minText, const CString& maxText)
{
    const int32_t e = elementSize > 0 ? elementSize : 0;
    // The texts are not looked at for string and raw parameters; each value index gets the same
    // fixed range, and no converter is needed.
    if (dataType == kTypeString || dataType == kTypeRaw) {
        minValues.resize(e);
        maxValues.resize(e);
        for (int32_t k = 0; k < e; ++k) {
            minValues[k] = 0.0;
            maxValues[k] = 8388608.0;
        }
        return nullptr;
    }

    CStringArray pieces;
    minText.split(pieces, ' ', true);
    if (pieces.getCount() < e)
        return makeError(nullptr, kLocNotEnoughMin, emptyString, kMsgNotEnoughMin, num(pieces.getCount()), num(e));
    minValues.resize(e);
    for (int32_t k = 0; k < e; ++k) {
        CAudioParamConverter* converter = getConverter(k);
        minValues[k] = converter ? converter->parseValue(*this, k, pieces.get(k), nullptr) : 0.0;
    }

    pieces.clear();
    maxText.split(pieces, ' ', true);
    if (pieces.getCount() < e)
        return makeError(nullptr, kLocNotEnoughMax, emptyString, kMsgNotEnoughMax, num(pieces.getCount()), num(e));
    maxValues.resize(0);
    for (int32_t k = 0; k < e; ++k) {
        CAudioParamConverter* converter = getConverter(k);
        double v = converter ? converter->parseValue(*this, k, pieces.get(k), nullptr) : 0.0;
        maxValues.append(v);
        // The comparison is exact, and a minimum above the maximum passes. If the bounds parse to
        // 0 and 5 against 10 and 5, element 0 passes and element 1 is refused.
        if (v == minValues[k])
            return makeError(nullptr, kLocZero, emptyString, kMsgZero, num(k));
    }
    return nullptr;
}

// Parses groups separated by ';', elements by ',' and, when elementSize is above 1, the values of
// an element by ' '. i and j are the start and end of the current token; g, r and k index the
// group, the element and the value in it. With elementSize 2, "1 2,3 4;5 6" gives group 0 four
// values and group 1 two; the token "3" has r 1 and k 0 and lands at index 2. On an error the
// groups parsed so far remain.
CError* CAudioParamInfo::parseDefValues(const CString& text)
{
    resizeGroups(0);
    const int32_t e = elementSize;
    // With one value per element a blank belongs to the token, so a string default such as "two
    // words" stays in one piece.
    const bool blankSeparates = e > 1;
    const int32_t length = text.getLength();
    int32_t i = 0;
    int32_t g = 0;
    int32_t r = 0;
    int32_t k = 0;
    for (;;) {
        int32_t j = i;
        while (j < length && !isSeparator(text.charAt(j), blankSeparates))
            ++j;
        const bool atEnd = j >= length;
        // The end of the text acts as a closing ';', so the last element passes the same
        // completeness check as the others. atEnd tells it from a written ';', after which another
        // group must follow.
        const uint32_t separator = atEnd ? ';' : text.charAt(j);

        // Refuses empty text, two separators in a row and a trailing separator: in "1;" the second
        // round starts at i 2, which is already the end.
        if (j == i)
            return makeError(nullptr, kLocDefEmptyToken, emptyString, kMsgDefError);
        // With elementSize 2, the third token of "1 2 3" arrives with k 2 and stops here;
        // otherwise it would be stored outside its own element. An elementSize of 0 refuses the
        // first token.
        if (k >= e)
            return makeError(nullptr, kLocDefTooManyValues, emptyString, kMsgDefError);

        const CString token = text.substring(i, j - i);
        double value = 0.0;
        if (dataType == kTypeString) {
            // The number stored for a string or raw value is the id of its new item. For raw
            // parameters the text of the token is not used; it only marks that a value is there.
            value = defaultData.addString(token);
        } else if (dataType == kTypeRaw) {
            value = defaultData.addRaw();
        } else {
            CAudioParamConverter* converter = getConverter(k);
            bool ok = false;
            if (converter)
                value = converter->parseValue(*this, k, token, &ok);
            // ok starts as false, so a missing converter is reported in the same way as a token
            // the converter does not accept.
            if (!ok)
                return makeError(nullptr, kLocDefInvalidValue, emptyString, kMsgDefError);
        }

        if (g >= defaultGroups.getCount())
            resizeGroups(g + 1);
        ValueArray& group = *defaultGroups[g];
        // Grows by a whole element when its first value arrives, so the count stays a multiple of
        // elementSize. With e 2 and r 1 the count goes from 2 to 4 at k 0, and k 1 finds its place
        // ready.
        if (group.getCount() == r * e)
            group.resize((r + 1) * e);
        group[r * e + k] = value;

        // An element may end only after its last value. With elementSize 2, "1,2 3" is refused at
        // position 1, where the comma follows a single value.
        if (separator != ' ' && k != e - 1)
            return makeError(nullptr, kLocDefNoElements, emptyString, kMsgDefNoElements, num(j));

        if (separator == ' ') {
            ++k;
        } else if (separator == ',') {
            ++r;
            k = 0;
        } else if (atEnd) {
            return nullptr;
        } else {
            ++g;
            r = 0;
            k = 0;
        }
        i = j + 1;
    }
}

// Groups below n keep their values, and added ones are new arrays. Removed arrays are deleted
// here, so references to them must not be used after the call. A negative n empties the list.
void CAudioParamInfo::resizeGroups(int32_t n)
{
    if (n < 0)
        n = 0;
    while (defaultGroups.getCount() > n) {
        ValueArray* last = defaultGroups[defaultGroups.getCount() - 1];
        defaultGroups.removeLast();
        deletePooled(last);
    }
    while (defaultGroups.getCount() < n)
        defaultGroups.append(newPooled<ValueArray>());
}

// Writes the fields in the order in which load and loadBody read them, so the two sides must be
// changed together. An undefined description is written as a single 0, which load recognises in
// place of the version.
CError* CAudioParamInfo::save(COutputStream& stream) const
{
    if (!defined)
        return passError(stream.writeInt32(0), kLocSaveHeader);

    CError* e = nullptr;
    // Each || chain stops at the first write that fails and leaves its error in e; later fields
    // are not written.
    if ((e = stream.writeInt32(kRecordVersion)) || (e = stream.writeInt32(isGlobal ? 1 : 0)) ||
        (e = stream.writeInt32(isStorable ? 1 : 0)) || (e = stream.writeInt32(isPersistent ? 1 : 0)) ||
        (e = stream.writeInt32(isDiscrete ? 1 : 0)) || (e = stream.writeInt32(isUndoDisabled ? 1 : 0)))
        return passError(e, kLocSaveHeader);
    if ((e = stream.writeString(visualName)) || (e = stream.writeString(fullName)) ||
        (e = stream.writeString(registryName)))
        return passError(e, kLocSaveNames);
    if ((e = stream.writeInt32(elementSize)) || (e = stream.writeInt32(dataType)) ||
        (e = stream.writeInt32(isSingleGroup ? 1 : 0)) || (e = stream.writeInt32(isSingleElement ? 1 : 0)) ||
        (e = stream.writeInt32(defVersion)))
        return passError(e, kLocSaveLayout);
    // Writes exactly elementSize entries, the number loadBody reads, even if the lists are shorter
    // or longer. Missing names are written as emptyString and missing bounds as 0.0.
    for (int32_t k = 0; k < elementSize; ++k) {
        const CString& name = k < converterNames.getCount() ? converterNames.get(k) : emptyString;
        if ((e = stream.writeString(name)) || (e = writeDouble(stream, getMinimum(k))) ||
            (e = writeDouble(stream, getMaximum(k))))
            return passError(e, kLocSaveRanges);
    }
    const int32_t groupCount = defaultGroups.getCount();
    if ((e = stream.writeInt32(groupCount)))
        return passError(e, kLocSaveGroups);

    // Float values go straight to the stream: a group of 3 takes 4 bytes for the count and 24 for
    // the values.
    if (dataType == kTypeFloat) {
        for (int32_t g = 0; g < groupCount; ++g) {
            const ValueArray& group = *defaultGroups[g];
            if ((e = stream.writeInt32(group.getCount())))
                return passError(e, kLocSaveGroups);
            for (int32_t v = 0; v < group.getCount(); ++v)
                if ((e = writeDouble(stream, group[v])))
                    return passError(e, kLocSaveGroups);
        }
        return nullptr;
    }

    // Text and raw data: every value gets its own item in a new set, numbered
    // 1, 2, 3 ... in writing order; the set is written before the id lists.
    CAudioParamData renumbered;
    // The id lists are held back in memory because the item set is complete only after the last
    // import, yet has to come first in the record: loadBody checks each id against the loaded set.
    CMemoryWriteBuffer lists;
    const int32_t missingType = dataType == kTypeRaw ? kTypeRaw : kTypeString;
    for (int32_t g = 0; g < groupCount; ++g) {
        const ValueArray& group = *defaultGroups[g];
        if ((e = lists.writeInt32(group.getCount())))
            return passError(e, kLocSaveGroups);
        for (int32_t v = 0; v < group.getCount(); ++v) {
            int32_t id = renumbered.importItem(CAudioParamData::idFromValue(group[v]), defaultData, missingType);
            if ((e = lists.writeInt32(id)))
                return passError(e, kLocSaveGroups);
        }
    }
    if ((e = renumbered.save(stream)) || (e = lists.writeTo(stream)))
        return passError(e, kLocSaveData);
    return nullptr;
}

CError* CAudioParamInfo::load(CInputStream& stream)
{
    int32_t marker = 0;
    if (CError* e = stream.readInt32(marker))
        return passError(e, kLocLoadMarker);
    if (marker == 0) {
        // Only defined changes for an undefined record; the other fields keep what they held.
        defined = false;
        return nullptr;
    }
    if (marker != kRecordVersion)
        return makeError(nullptr, kLocLoadVersion, emptyString, kMsgVersion, num(marker));

    // Reading into a temporary keeps this object unchanged when the record turns out to be damaged
    // halfway. The temporary is deleted after success and failure alike.
    CAudioParamInfo* read = newPooled<CAudioParamInfo>();
    CError* e = read->loadBody(stream);
    if (!e)
        assign(*read);
    deletePooled(read);
    return e;
}

// Reads what follows the version marker. It needs a newly made object, as load provides, because
// names, bounds, converters and item ids are appended to what is already there.
CError* CAudioParamInfo::loadBody(CInputStream& stream)
{
    CError* e = nullptr;
    if ((e = readBool(stream, isGlobal)) || (e = readBool(stream, isStorable)) ||
        (e = readBool(stream, isPersistent)) || (e = readBool(stream, isDiscrete)) ||
        (e = readBool(stream, isUndoDisabled)) || (e = stream.readString(visualName)) ||
        (e = stream.readString(fullName)) || (e = stream.readString(registryName)) ||
        (e = stream.readInt32(elementSize)) || (e = stream.readInt32(dataType)) ||
        (e = readBool(stream, isSingleGroup)) || (e = readBool(stream, isSingleElement)) ||
        (e = stream.readInt32(defVersion)))
        return passError(e, kLocLoadHeader);

    if (dataType != kTypeFloat && dataType != kTypeString && dataType != kTypeRaw)
        return makeError(nullptr, kLocLoadDataType, emptyString, kMsgDataType, num(dataType));
    // Every value index needs at least a name length and two float64 values.
    int64_t remaining = remainingBytes(stream);
    // The size test comes before any loop over elementSize, so a damaged count is refused early;
    // an elementSize of 4 needs at least 80 more bytes. A negative remaining skips that test and
    // leaves a short stream to the reads. String and raw parameters must have exactly one value
    // per element.
    if (elementSize < 1 || elementSize > kMaxElementSize || (dataType != kTypeFloat && elementSize != 1) ||
        (remaining >= 0 && (int64_t)elementSize * 20 > remaining))
        return makeError(nullptr, kLocLoadElementSize, emptyString, kMsgElementSize, num(elementSize));

    for (int32_t k = 0; k < elementSize; ++k) {
        CString name;
        double lo = 0.0;
        double hi = 0.0;
        if ((e = stream.readString(name)) || (e = readDouble(stream, lo)) || (e = readDouble(stream, hi)))
            return passError(e, kLocLoadRanges);
        // A damaged UTF-8 sequence can leave a surrogate or a NUL unit in
        // the name (a value beyond 16 bits keeps its low 16); the writer
        // drops the one and ends the name at the other, so the name could
        // resolve now and name another object (or none) once written: no
        // converter has it.
        if (!isWritableResourceName(name))
            return makeError(nullptr, kLocConverterNotFound, emptyString, kMsgConverterNotFound, name);
        converterNames.append(name);
        minValues.append(lo);
        maxValues.append(hi);
    }
    // Converters are not stored in the record, only their names, so loading fails if a name cannot
    // be resolved in the current object tree.
    if ((e = parseConverterNames()))
        return passError(e, kLocLoadConverters);

    int32_t groupCount = 0;
    if ((e = stream.readInt32(groupCount)))
        return passError(e, kLocLoadGroupCount);
    // Asked for again because the stream has moved on. Each group needs at least its 4-byte count,
    // so 10 groups need 40 bytes; the check runs before resizeGroups allocates them.
    remaining = remainingBytes(stream);
    if (groupCount < 0 || groupCount > kMaxGroups || (remaining >= 0 && (int64_t)groupCount * 4 > remaining))
        return makeError(nullptr, kLocLoadGroupCount, emptyString, kMsgGroupCount, num(groupCount));

    CAudioParamData source;
    const bool withItems = dataType != kTypeFloat;
    if (withItems && (e = source.load(stream)))
        return passError(e, kLocLoadData);

    resizeGroups(groupCount);
    const int64_t valueBytes = withItems ? 4 : 8;
    for (int32_t g = 0; g < groupCount; ++g) {
        int32_t n = 0;
        if ((e = stream.readInt32(n)))
            return passError(e, kLocLoadValueCount);
        remaining = remainingBytes(stream);
        // A group must consist of whole elements: with elementSize 3, n 6 passes and 7 is refused,
        // while 0 gives an empty group. elementSize was checked to be at least 1, so the remainder
        // is defined. The size test uses 8 bytes for a float value and 4 for an id.
        if (n < 0 || n > kMaxGroupValues || n % elementSize != 0 ||
            (remaining >= 0 && (int64_t)n * valueBytes > remaining))
            return makeError(nullptr, kLocLoadValueCount, emptyString, kMsgValueCount, num(n), num(g));
        ValueArray& group = *defaultGroups[g];
        if (!withItems) {
            if ((e = readDoubles(stream, n, group)))
                return passError(e, kLocLoadValues);
            continue;
        }
        for (int32_t v = 0; v < n; ++v) {
            int32_t id = 0;
            if ((e = stream.readInt32(id)))
                return passError(e, kLocLoadValues);
            // Checked before the import, so that a stored value does not start from an id the
            // record has no item for.
            if (!source.contains(id))
                return makeError(nullptr, kLocLoadItem, emptyString, kMsgItem, num(id));
            // The id from the record is meaningful only within source. The value kept is the one
            // importItem returns for defaultData, which need not be the same number.
            group.append((double)defaultData.importItem(id, source));
        }
    }
    // Set last, so an object whose reading stopped early is not marked as defined by this method.
    defined = true;
    return nullptr;
}

void CAudioParamInfo::assign(const CAudioParamInfo& other)
{
    // The lists below are emptied before they are refilled from other, so assigning an object to
    // itself would lose their contents.
    if (&other == this)
        return;
    defined = other.defined;
    elementSize = other.elementSize;
    dataType = other.dataType;
    isSingleGroup = other.isSingleGroup;
    isSingleElement = other.isSingleElement;
    defVersion = other.defVersion;
    isGlobal = other.isGlobal;
    isStorable = other.isStorable;
    isPersistent = other.isPersistent;
    isDiscrete = other.isDiscrete;
    isUndoDisabled = other.isUndoDisabled;
    visualName = other.visualName;
    fullName = other.fullName;
    registryName = other.registryName;
    converterNames.assignStrings(other.converterNames);
    // Only the pointers are copied; both descriptions then refer to the same converter objects.
    converters.resize(0);
    for (CAudioParamConverter* c : other.converters)
        converters.append(c);
    maxValues.resize(0);
    for (double v : other.maxValues)
        maxValues.append(v);
    minValues.resize(0);
    for (double v : other.minValues)
        minValues.append(v);
    // Each group gets its own copy of the values. For string and raw parameters these are ids into
    // defaultData, so the groups and defaultData must be copied together or the ids would refer to
    // the wrong items.
    resizeGroups(other.defaultGroups.getCount());
    for (int32_t g = 0; g < other.defaultGroups.getCount(); ++g) {
        const ValueArray& from = *other.defaultGroups[g];
        ValueArray& to = *defaultGroups[g];
        to.resize(from.getCount());
        // Skips memcpy for an empty group, whose arrays may have no storage to point to.
        if (from.getCount() > 0)
            std::memcpy(to.begin(), from.begin(), sizeof(double) * (size_t)from.getCount());
    }
    defaultData.assign(other.defaultData);
}

// Puts the description back to undefined. elementSize becomes 0, so a new layout has to be set
// before parseDefValues can accept any text.
void CAudioParamInfo::clear()
{
    defined = false;
    elementSize = 0;
    dataType = kTypeFloat;
    isSingleGroup = false;
    isSingleElement = false;
    defVersion = 0;
    isGlobal = false;
    isStorable = false;
    isPersistent = false;
    isDiscrete = false;
    isUndoDisabled = false;
    visualName = emptyString;
    fullName = emptyString;
    registryName = emptyString;
    converterNames.clear();
    converters.releaseStorage();
    maxValues.releaseStorage();
    minValues.releaseStorage();
    defaultGroups.release();
    defaultData.clear();
}

} // namespace tmb
