/*
 * Turns a change record into its stream form and back. Both directions share one layout: nine
 * int32 fields, then either the float64 values or a list of item ids followed by the item set
 * those ids name. Writing renumbers the items into a fresh set and leaves the record alone.
 * Reading collects and checks the whole record in locals before it fills the record and the
 * caller's buffer, which must then outlive the use of the record.
 */
#include "Audio/CAudioParamChange.h"

#include "Core/CByteBlock.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"

#include <cstring>

namespace tmb {

namespace {

// Places that raise or pass on errors. The change record's stream form is
// kept with the storage's record code.
constexpr CErrorLocation kLocWriteFormatError{"/libtmb/Sources/Audio/CAudioParamStorage", 612};
constexpr CErrorLocation kLocWriteField{"/libtmb/Sources/Audio/CAudioParamStorage", 618};
constexpr CErrorLocation kLocWriteValues{"/libtmb/Sources/Audio/CAudioParamStorage", 624};
constexpr CErrorLocation kLocWriteId{"/libtmb/Sources/Audio/CAudioParamStorage", 633};
constexpr CErrorLocation kLocWriteData{"/libtmb/Sources/Audio/CAudioParamStorage", 636};
constexpr CErrorLocation kLocReadField{"/libtmb/Sources/Audio/CAudioParamStorage", 652};
constexpr CErrorLocation kLocReadFormatError{"/libtmb/Sources/Audio/CAudioParamStorage", 658};
constexpr CErrorLocation kLocReadRangeError{"/libtmb/Sources/Audio/CAudioParamStorage", 663};
constexpr CErrorLocation kLocReadValues{"/libtmb/Sources/Audio/CAudioParamStorage", 670};
constexpr CErrorLocation kLocReadIds{"/libtmb/Sources/Audio/CAudioParamStorage", 676};
constexpr CErrorLocation kLocReadData{"/libtmb/Sources/Audio/CAudioParamStorage", 679};
constexpr CErrorLocation kLocReadItemError{"/libtmb/Sources/Audio/CAudioParamStorage", 684};

const char* const kMsgWriteFormatError =
    "@tmbstr_CAudioParamChange_write_FormatError Invalid change format (esize=%1, dtype=%2, count=%3).";
const char* const kMsgReadFormatError =
    "@tmbstr_CAudioParamChange_read_FormatError Unsupported change format (esize=%1, dtype=%2).";
const char* const kMsgReadRangeError =
    "@tmbstr_CAudioParamChange_read_RangeError Invalid change range (group %1, first element %2, count %3).";
const char* const kMsgReadItemError =
    "@tmbstr_CAudioParamChange_read_ItemError Item id %1 is not in the change's data items.";

// These types carry one item id per element in the value list, so write leaves elementSize out of
// their value count.
bool isItemType(int32_t dataType)
{
    return dataType == CAudioParamData::kTypeString || dataType == CAudioParamData::kTypeRaw;
}

double decodeDouble(const uint8_t* p)
{
    uint64_t bits = 0;
    // Starts at the last byte because the stream puts the lowest byte first; the result does not
    // depend on the host's byte order. Bytes 00 00 00 00 00 00 F0 3F give 0x3FF0000000000000,
    // which is 1.0.
    for (int i = 7; i >= 0; --i)
        bits = bits << 8 | p[i];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

int32_t decodeInt32(const uint8_t* p)
{
    // Each byte is widened to unsigned before its shift, since a top byte of 0x80 or more would
    // otherwise be shifted into the sign bit of an int. FF FF FF FF gives -1.
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

} // namespace

CError* CAudioParamChange::write(COutputStream& stream) const
{
    const bool items = isItemType(format.dataType);
    // Widened before multiplying: a count of 70000 with an element size of 70000 makes 4900000000,
    // which would not fit 32 bits and could slip past the limit below.
    const int64_t valueCount = (int64_t)count * (items ? 1 : format.elementSize);
    // An empty change may come without a value array; a null array is refused only when there are
    // values to write.
    if (format.dataType < CAudioParamData::kTypeFloat || format.dataType > CAudioParamData::kTypeRaw || count < 0 ||
        format.elementSize < 0 || valueCount > CAudioParamFormat::kMaxGroupValues || (valueCount > 0 && !values))
        return makeError(nullptr, kLocWriteFormatError, emptyString, kMsgWriteFormatError,
                         CString::fromInt(format.elementSize), CString::fromInt(format.dataType),
                         CString::fromInt(count));

    // read picks these fields up by position, so an entry added or moved here needs the same step
    // there.
    const int32_t fields[9] = {group,
                               firstElement,
                               count,
                               isReplacing ? 1 : 0,
                               format.elementSize,
                               format.dataType,
                               format.isSingleGroup ? 1 : 0,
                               format.isSingleElement ? 1 : 0,
                               format.definitionVersion};
    for (int32_t field : fields)
        if (CError* error = stream.writeInt32(field))
            return passError(error, kLocWriteField);

    if (!items) {
        uint8_t stage[8];
        for (int64_t i = 0; i < valueCount; ++i) {
            uint64_t bits;
            std::memcpy(&bits, &values[i], sizeof bits);
            // Lowest byte first, the order decodeDouble puts together again.
            for (int b = 0; b < 8; ++b)
                stage[b] = (uint8_t)(bits >> (8 * b));
            if (CError* error = stream.write(stage, 8))
                return passError(error, kLocWriteValues);
        }
        return nullptr;
    }

    // Every element gets its own item under ids 1, 2, 3 ... in element order.
    CAudioParamData noItems;
    // A record without an item set is treated as having an empty one, so the import below always
    // has a source to look in.
    const CAudioParamData& source = data ? *data : noItems;
    CAudioParamData written;
    for (int32_t i = 0; i < count; ++i) {
        int32_t id = written.importItem(CAudioParamData::idFromValue(values[i]), source, format.dataType);
        // The ids go out ahead of the items because the set is complete only after the last
        // import; read expects the same order.
        if (CError* error = stream.writeInt32(id))
            return passError(error, kLocWriteId);
    }
    return passError(written.save(stream), kLocWriteData);
}

CError* CAudioParamChange::read(CInputStream& stream, CAudioParamChangeBuffer& buffer)
{
    int32_t fields[9];
    for (int32_t& field : fields)
        if (CError* error = stream.readInt32(field))
            return passError(error, kLocReadField);
    const int32_t newGroup = fields[0];
    const int32_t newFirst = fields[1];
    const int32_t newCount = fields[2];
    CAudioParamFormat newFormat;
    newFormat.elementSize = fields[4];
    newFormat.dataType = fields[5];
    newFormat.isSingleGroup = fields[6] != 0;
    newFormat.isSingleElement = fields[7] != 0;
    newFormat.definitionVersion = fields[8];

    // A received record is checked before anything is allocated for it: a
    // damaged one is refused here, so that no storage ever applies it.
    const bool items = isItemType(newFormat.dataType);
    // Float changes may have 1 to kMaxElementSize values per element, item changes exactly 1. That
    // lets the value count below serve as the id count too.
    if ((!items && newFormat.dataType != CAudioParamData::kTypeFloat) || newFormat.elementSize < 1 ||
        newFormat.elementSize > CAudioParamFormat::kMaxElementSize || (items && newFormat.elementSize != 1))
        return makeError(nullptr, kLocReadFormatError, emptyString, kMsgReadFormatError,
                         CString::fromInt(newFormat.elementSize), CString::fromInt(newFormat.dataType));
    const bool groupOk =
        newGroup == CAudioParamFormat::kGroupAll || (newGroup >= 0 && newGroup < CAudioParamFormat::kMaxGroups);
    // The elements before the run count towards the limit, because the group has to reach that
    // far. First element 10, count 4 and size 2 are checked as 28 values, though the stream holds
    // 8. The sum is made in 64 bits so that huge fields cannot wrap into range.
    if (!groupOk || newFirst < 0 || newCount < 0 ||
        ((int64_t)newFirst + newCount) * newFormat.elementSize > CAudioParamFormat::kMaxGroupValues)
        return makeError(nullptr, kLocReadRangeError, emptyString, kMsgReadRangeError, CString::fromInt(newGroup),
                         CString::fromInt(newFirst), CString::fromInt(newCount));

    // The range check above has to come first: it keeps this product within kMaxGroupValues.
    const int32_t valueCount = newCount * newFormat.elementSize;
    CByteBlock bytes;
    CAudioParamData recordItems;
    if (!items) {
        if (CError* error = CAudioParamData::readBytes(stream, valueCount * 8, bytes))
            return passError(error, kLocReadValues);
    } else {
        if (CError* error = CAudioParamData::readBytes(stream, newCount * 4, bytes))
            return passError(error, kLocReadIds);
        if (CError* error = recordItems.load(stream))
            return passError(error, kLocReadData);
        // Unknown ids must be caught in this pass, since the import loop further down runs after
        // the record has been changed and has no way to report an error.
        for (int32_t i = 0; i < newCount; ++i) {
            int32_t id = decodeInt32(bytes.getData() + 4 * i);
            if (!recordItems.contains(id))
                return makeError(nullptr, kLocReadItemError, emptyString, kMsgReadItemError, CString::fromInt(id));
        }
    }

    // Read whole: take it over. The buffer's items are replaced by the
    // record's, under the buffer's own ids.
    group = newGroup;
    firstElement = newFirst;
    count = newCount;
    // Any non-zero field counts as true, as with the two format flags; write puts out 1.
    isReplacing = fields[3] != 0;
    format = newFormat;
    buffer.values.setLength(valueCount);
    if (!items) {
        for (int32_t i = 0; i < valueCount; ++i)
            buffer.values[i] = decodeDouble(bytes.getData() + 8 * i);
    } else {
        // Emptied first so that items of an earlier record do not pile up. A record read into this
        // buffer before loses the items its ids named.
        buffer.data.clear();
        for (int32_t i = 0; i < newCount; ++i)
            buffer.values[i] =
                buffer.data.importItem(decodeInt32(bytes.getData() + 4 * i), recordItems, newFormat.dataType);
    }
    // Taken only now, because setting the length may move the array. For float values the item set
    // is linked too, but its contents are left as they were.
    values = buffer.values.begin();
    data = &buffer.data;
    return nullptr;
}

} // namespace tmb
