/*
 * Turns visualisation records into stream bytes and back, and makes deep copies of them.
 * readRecord is the way in: it reads the type code and body size, creates the matching class and
 * lets that object's read fill itself, base fields first and then its own. The write methods
 * mirror that field order but leave out the type code and size. The order of steps in a write and
 * its read is the format, so the two must change together. A null CError means success; a failing
 * step returns at once, passing its own location to passError.
 */
#include "Audio/CAudioVizData.h"

#include "Audio/AudioStreamValues.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/COutputStream.h"

#include <climits>
#include <cstring>

namespace tmb {

namespace {

#define VIZ_LOC(name, line) constexpr CErrorLocation name{"/libtmb/Sources/Audio/CAudioVizData", line}
VIZ_LOC(kLocReadType, 52);
VIZ_LOC(kLocReadSize, 54);
VIZ_LOC(kLocSkipBody, 90);
VIZ_LOC(kLocReadBody, 96);
// base write: channel, group, band, time, exportSlot
VIZ_LOC(kLocWChannel, 87);
VIZ_LOC(kLocWGroup, 88);
VIZ_LOC(kLocWBand, 89);
VIZ_LOC(kLocWTime, 90);
VIZ_LOC(kLocWSlot, 91);
VIZ_LOC(kLocRChannel, 106);
VIZ_LOC(kLocRGroup, 107);
VIZ_LOC(kLocRBand, 108);
VIZ_LOC(kLocRTime, 109);
VIZ_LOC(kLocRSlot, 110);
VIZ_LOC(kLocMeterWBase, 163);
VIZ_LOC(kLocMeterW1, 164);
VIZ_LOC(kLocMeterW2, 165);
VIZ_LOC(kLocMeterRBase, 171);
VIZ_LOC(kLocMeterR1, 172);
VIZ_LOC(kLocMeterR2, 173);
VIZ_LOC(kLocInfoWBase, 204);
VIZ_LOC(kLocInfoWText, 205);
VIZ_LOC(kLocInfoWValue, 206);
VIZ_LOC(kLocInfoRBase, 212);
VIZ_LOC(kLocInfoRText, 213);
VIZ_LOC(kLocInfoRValue, 214);
VIZ_LOC(kLocSpecWBase, 256);
VIZ_LOC(kLocSpecWCount, 257);
VIZ_LOC(kLocSpecWValues, 258);
VIZ_LOC(kLocSpecWP1, 261);
VIZ_LOC(kLocSpecWP2, 262);
VIZ_LOC(kLocSpecWP3, 263);
VIZ_LOC(kLocSpecWP4, 264);
VIZ_LOC(kLocSpecRBase, 270);
VIZ_LOC(kLocSpecRCount, 272);
VIZ_LOC(kLocSpecRValues, 274);
VIZ_LOC(kLocSpecRP1, 275);
VIZ_LOC(kLocSpecRP2, 276);
VIZ_LOC(kLocSpecRP3, 277);
VIZ_LOC(kLocSpecRP4, 278);
VIZ_LOC(kLocRGBWBase, 310);
VIZ_LOC(kLocRGBWRed, 311);
VIZ_LOC(kLocRGBWGreen, 312);
VIZ_LOC(kLocRGBWBlue, 313);
VIZ_LOC(kLocRGBRBase, 319);
VIZ_LOC(kLocRGBRRed, 320);
VIZ_LOC(kLocRGBRGreen, 321);
VIZ_LOC(kLocRGBRBlue, 322);
#undef VIZ_LOC

const char* const kMsgShortData = "@tmbstr_CAudioVizData_read_EOF Premature end of data while reading a value list.";

// The largest inline read of a skipped body at one time.
constexpr int32_t kSkipChunk = 4096;

} // namespace

// ---- base -------------------------------------------------------------------------

CError* CAudioVizData::write(COutputStream& stream) const
{
    // The first failure ends the write, and nothing here takes back the fields already sent.
    if (CError* e = stream.writeInt32(channel))
        return passError(e, kLocWChannel);
    if (CError* e = stream.writeInt32(group))
        return passError(e, kLocWGroup);
    if (CError* e = stream.writeInt32(band))
        return passError(e, kLocWBand);
    if (CError* e = writeFloat64(stream, time))
        return passError(e, kLocWTime);
    if (CError* e = stream.writeInt32(exportSlot))
        return passError(e, kLocWSlot);
    return nullptr;
}

CError* CAudioVizData::read(CInputStream& stream)
{
    // Fields are read straight into the members, so a failure midway leaves the record partly
    // updated. readRecord copes by reading into a fresh object and deleting it on error.
    if (CError* e = stream.readInt32(channel))
        return passError(e, kLocRChannel);
    if (CError* e = stream.readInt32(group))
        return passError(e, kLocRGroup);
    if (CError* e = stream.readInt32(band))
        return passError(e, kLocRBand);
    if (CError* e = readFloat64(stream, time))
        return passError(e, kLocRTime);
    if (CError* e = stream.readInt32(exportSlot))
        return passError(e, kLocRSlot);
    return nullptr;
}

// The type stays out because each constructor sets the code that fits its class, and clone casts
// by that code. Copying it from a record of another class would make the later cast wrong.
void CAudioVizData::copyBaseFrom(const CAudioVizData& other)
{
    channel = other.channel;
    group = other.group;
    band = other.band;
    time = other.time;
    exportSlot = other.exportSlot;
}

// The class is chosen by the type field, and the static casts are valid only while that field
// matches the real class. The caller owns the result, which is null when the room for spectrum
// values can't be had.
CAudioVizData* CAudioVizData::clone() const
{
    CAudioVizData* copy = nullptr;
    switch (type) {
    case TypeMeter: {
        auto* m = new CAudioVizDataMeter();
        const auto& src = static_cast<const CAudioVizDataMeter&>(*this);
        m->value1 = src.value1;
        m->value2 = src.value2;
        copy = m;
        break;
    }
    case TypeInfo: {
        auto* i = new CAudioVizDataInfo();
        const auto& src = static_cast<const CAudioVizDataInfo&>(*this);
        i->text = src.text;
        i->value = src.value;
        copy = i;
        break;
    }
    case TypeSpectrum: {
        auto* s = new CAudioVizDataSpectrum();
        const auto& src = static_cast<const CAudioVizDataSpectrum&>(*this);
        // The copy gets storage of its own instead of the source's pointer. With a shared pointer,
        // both destructors would free the same block, or the copy would point into the source's
        // inline array.
        if (!s->resizeValues(src.count)) {
            delete s;
            return nullptr;
        }
        // An empty list has nothing to copy; 3 values move 24 bytes into the inline array, 10
        // values move 80 bytes into an allocated block.
        if (src.count > 0)
            std::memcpy(s->values, src.values, sizeof(double) * (size_t)src.count);
        s->param1 = src.param1;
        s->param2 = src.param2;
        s->param3 = src.param3;
        s->param4 = src.param4;
        copy = s;
        break;
    }
    case TypeRGB: {
        auto* c = new CAudioVizDataRGB();
        const auto& src = static_cast<const CAudioVizDataRGB&>(*this);
        c->red = src.red;
        c->green = src.green;
        c->blue = src.blue;
        copy = c;
        break;
    }
    // A record with type 9, for example, comes back as a base object with type 2 and only the base
    // fields.
    default:
        copy = new CAudioVizData();
        copy->type = TypePlain;
        break;
    }
    copy->copyBaseFrom(*this);
    return copy;
}

// The output must be null or point to a record on the heap, since it is deleted before being
// replaced. The size read here drives only the skipping of other types; for a known type, the
// record's own read decides how many bytes are used.
CError* CAudioVizData::readRecord(CInputStream& stream, CAudioVizData*& out)
{
    int32_t recordType = 0;
    int32_t size = 0;
    if (CError* e = stream.readInt32(recordType))
        return passError(e, kLocReadType);
    if (CError* e = stream.readInt32(size))
        return passError(e, kLocReadSize);
    CAudioVizData* record = nullptr;
    switch (recordType) {
    case TypeMeter:
        record = new CAudioVizDataMeter();
        break;
    case TypeInfo:
        record = new CAudioVizDataInfo();
        break;
    case TypeSpectrum:
        record = new CAudioVizDataSpectrum();
        break;
    case TypeRGB:
        record = new CAudioVizDataRGB();
        break;
    // TypePlain has no case above, so a framed plain record is skipped like an unknown code.
    default:
        break;
    }
    if (record) {
        // The caller's record is touched only after the whole body has been read, which keeps the
        // old one intact on failure.
        if (CError* e = record->read(stream)) {
            delete record;
            return passError(e, kLocReadBody);
        }
        delete out;
        out = record;
        return nullptr;
    }
    // Another type: skip the announced body, taken as an unsigned count.
    uint64_t remaining = (uint32_t)size;
    uint8_t scratch[256];
    while (remaining > 0) {
        // A body of 10000 bytes is taken as 4096, 4096 and 1808 when the stream can consume
        // directly. The cap also keeps the count within int32_t.
        int32_t n = remaining > (uint64_t)kSkipChunk ? kSkipChunk : (int32_t)remaining;
        CError* e = nullptr;
        // A stream that exposes its data can be advanced without copying; otherwise the bytes are
        // read into the scratch buffer and dropped.
        if (stream.getDataPointer())
            e = stream.consume(n);
        else {
            int32_t part = n > (int32_t)sizeof scratch ? (int32_t)sizeof scratch : n;
            e = stream.read(scratch, part);
            // The step is cut to what was really read, or remaining would fall too fast: 1000
            // bytes take reads of 256, 256, 256 and 232.
            n = part;
        }
        if (e)
            return passError(e, kLocSkipBody);
        remaining -= (uint64_t)n;
    }
    delete out;
    out = nullptr;
    return nullptr;
}

// ---- meter --------------------------------------------------------------------------

CError* CAudioVizDataMeter::write(COutputStream& stream) const
{
    // The qualified call runs the base version directly; a plain virtual call would end up in this
    // method again.
    if (CError* e = CAudioVizData::write(stream))
        return passError(e, kLocMeterWBase);
    if (CError* e = writeFloat64(stream, value1))
        return passError(e, kLocMeterW1);
    if (CError* e = writeFloat64(stream, value2))
        return passError(e, kLocMeterW2);
    return nullptr;
}

CError* CAudioVizDataMeter::read(CInputStream& stream)
{
    if (CError* e = CAudioVizData::read(stream))
        return passError(e, kLocMeterRBase);
    if (CError* e = readFloat64(stream, value1))
        return passError(e, kLocMeterR1);
    // A failure here leaves value1 already replaced.
    if (CError* e = readFloat64(stream, value2))
        return passError(e, kLocMeterR2);
    return nullptr;
}

// ---- info ---------------------------------------------------------------------------

CError* CAudioVizDataInfo::write(COutputStream& stream) const
{
    if (CError* e = CAudioVizData::write(stream))
        return passError(e, kLocInfoWBase);
    // The text is written by the stream's own string format, so it has to be read back with
    // readString before the number.
    if (CError* e = stream.writeString(text))
        return passError(e, kLocInfoWText);
    if (CError* e = stream.writeInt32(value))
        return passError(e, kLocInfoWValue);
    return nullptr;
}

CError* CAudioVizDataInfo::read(CInputStream& stream)
{
    if (CError* e = CAudioVizData::read(stream))
        return passError(e, kLocInfoRBase);
    if (CError* e = stream.readString(text))
        return passError(e, kLocInfoRText);
    if (CError* e = stream.readInt32(value))
        return passError(e, kLocInfoRValue);
    return nullptr;
}

// ---- spectrum -----------------------------------------------------------------------

void CAudioVizDataSpectrum::freeValues()
{
    if (values != inlineValues)
        freeMemory(values);
    values = inlineValues;
    count = 0;
}

// The old values are dropped, not carried over, and a failure therefore leaves an empty record. Up
// to 4 values use the inline array; 5 need a block of 40 bytes.
bool CAudioVizDataSpectrum::resizeValues(int32_t n)
{
    freeValues();
    if (n < 0)
        return false;
    if (n > kInlineValues) {
        void* block = allocMemory(sizeof(double) * (size_t)n);
        if (!block)
            return false;
        values = static_cast<double*>(block);
    }
    count = n;
    return true;
}

CError* CAudioVizDataSpectrum::write(COutputStream& stream) const
{
    if (CError* e = CAudioVizData::write(stream))
        return passError(e, kLocSpecWBase);
    // The count goes ahead of the values because read needs it to know where the list ends and the
    // parameters begin.
    if (CError* e = stream.writeInt32(count))
        return passError(e, kLocSpecWCount);
    if (CError* e = writeFloat64Block(stream, values, count))
        return passError(e, kLocSpecWValues);
    if (CError* e = writeFloat64(stream, param1))
        return passError(e, kLocSpecWP1);
    if (CError* e = stream.writeInt32(param2))
        return passError(e, kLocSpecWP2);
    if (CError* e = stream.writeInt32(param3))
        return passError(e, kLocSpecWP3);
    if (CError* e = writeFloat64(stream, param4))
        return passError(e, kLocSpecWP4);
    return nullptr;
}

CError* CAudioVizDataSpectrum::read(CInputStream& stream)
{
    if (CError* e = CAudioVizData::read(stream))
        return passError(e, kLocSpecRBase);
    int32_t n = 0;
    if (CError* e = stream.readInt32(n))
        return passError(e, kLocSpecRCount);
    // The product is formed in 64 bits: a count of 300000000 gives 2400000000 bytes, which would
    // overflow int32_t.
    int64_t bytes = (int64_t)n * 8;
    int64_t available = remainingBytes(stream);
    // Refused are negative counts, lists whose byte length exceeds int32_t, and lists longer than
    // a known remainder, such as 10 values (80 bytes) with 50 bytes left. A negative available
    // means the size is unknown, so that last test is left out.
    if (n < 0 || bytes > INT32_MAX || (available >= 0 && bytes > available)) {
        // As a short stream: the reader reports its end of data when it can
        // tell; the values held are dropped either way.
        freeValues();
        CError* e = nullptr;
        // After the check above, this holds only when the list is longer than the known remainder.
        // Negative and oversized counts go straight to the error made here.
        if (available >= 0 && n >= 0 && bytes <= INT32_MAX)
            e = stream.read(nullptr, (int32_t)bytes);
        if (!e)
            e = makeError(nullptr, CString(kLocSpecRValues.path), kLocSpecRValues.line, emptyString,
                          CString(kMsgShortData));
        else
            e = passError(e, kLocSpecRValues);
        return e;
    }
    // Values arrive in chunks; when the stream cannot tell its size the
    // storage grows with what really arrives, so a count from damaged data
    // never reserves memory the stream does not hold.
    freeValues();
    // This local pointer, which hides the method's name, owns the growing storage until the loop
    // ends. Meanwhile values and count describe an empty list, so each early return in the loop
    // must free a block that isn't the inline array.
    double* read = inlineValues;
    int32_t capacity = kInlineValues;
    int32_t done = 0;
    uint8_t stage[64 * 8];
    while (done < n) {
        // A list of 100 values is read as 64 and then 36.
        int32_t k = n - done < 64 ? n - done : 64;
        if (CError* e = stream.read(stage, k * 8)) {
            if (read != inlineValues)
                freeMemory(read);
            return passError(e, kLocSpecRValues);
        }
        if (done + k > capacity) {
            // With a known size the full list is reserved at once. Otherwise the capacity doubles,
            // or jumps to what the chunk needs, capped at n: for 100 values it goes from 4 to 64,
            // then to 100 rather than 128. Lists of up to 4 never get here and stay inline.
            int32_t next = available >= 0 ? n : (capacity * 2 > done + k ? capacity * 2 : done + k);
            if (next > n)
                next = n;
            auto* grown = static_cast<double*>(allocMemory(sizeof(double) * (size_t)next));
            if (!grown) {
                if (read != inlineValues)
                    freeMemory(read);
                return makeError(nullptr, kLocSpecRValues, emptyString, CString(kMsgShortData));
            }
            // Only the values decoded so far are copied, and the old block is freed after that.
            for (int32_t i = 0; i < done; ++i)
                grown[i] = read[i];
            if (read != inlineValues)
                freeMemory(read);
            read = grown;
            capacity = next;
        }
        for (int32_t i = 0; i < k; ++i)
            read[done + i] = decodeFloat64(stage + i * 8);
        done += k;
    }
    // The record takes over the storage here, so the failures below need no clean-up: the
    // destructor frees the block.
    values = read;
    count = n;
    if (CError* e = readFloat64(stream, param1))
        return passError(e, kLocSpecRP1);
    if (CError* e = stream.readInt32(param2))
        return passError(e, kLocSpecRP2);
    if (CError* e = stream.readInt32(param3))
        return passError(e, kLocSpecRP3);
    if (CError* e = readFloat64(stream, param4))
        return passError(e, kLocSpecRP4);
    return nullptr;
}

// ---- RGB ------------------------------------------------------------------------------

CError* CAudioVizDataRGB::write(COutputStream& stream) const
{
    // Base fields first, then red, green and blue, the order in which read expects them.
    if (CError* e = CAudioVizData::write(stream))
        return passError(e, kLocRGBWBase);
    if (CError* e = writeFloat64(stream, red))
        return passError(e, kLocRGBWRed);
    if (CError* e = writeFloat64(stream, green))
        return passError(e, kLocRGBWGreen);
    if (CError* e = writeFloat64(stream, blue))
        return passError(e, kLocRGBWBlue);
    return nullptr;
}

CError* CAudioVizDataRGB::read(CInputStream& stream)
{
    if (CError* e = CAudioVizData::read(stream))
        return passError(e, kLocRGBRBase);
    if (CError* e = readFloat64(stream, red))
        return passError(e, kLocRGBRRed);
    if (CError* e = readFloat64(stream, green))
        return passError(e, kLocRGBRGreen);
    if (CError* e = readFloat64(stream, blue))
        return passError(e, kLocRGBRBlue);
    return nullptr;
}

} // namespace tmb
