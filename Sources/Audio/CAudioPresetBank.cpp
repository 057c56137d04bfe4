/*
 * Keeps a bank's list of presets and moves it between memory, streams and resources. The list
 * changes its length by creating or deleting presets at its end, so the objects at the lower
 * indexes stay the same through copying and loading. Loading builds the whole bank from scratch
 * presets and only then hands their content to the list. The record of a single preset is read and
 * written by the preset itself.
 */
#include "Audio/CAudioPresetBank.h"

#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputStream.h"
#include "Core/CResourceReader.h"

namespace tmb {

namespace {

// Places that raise or pass on errors.
constexpr CErrorLocation kLocSaveName{"/libtmb/Sources/Audio/CAudioPresetBank", 71};
constexpr CErrorLocation kLocSaveCount{"/libtmb/Sources/Audio/CAudioPresetBank", 74};
constexpr CErrorLocation kLocSavePreset{"/libtmb/Sources/Audio/CAudioPresetBank", 79};
constexpr CErrorLocation kLocLoadName{"/libtmb/Sources/Audio/CAudioPresetBank", 92};
constexpr CErrorLocation kLocLoadCount{"/libtmb/Sources/Audio/CAudioPresetBank", 96};
constexpr CErrorLocation kLocLoadCountError{"/libtmb/Sources/Audio/CAudioPresetBank", 100};
constexpr CErrorLocation kLocLoadPreset{"/libtmb/Sources/Audio/CAudioPresetBank", 110};
constexpr CErrorLocation kLocResourceOpen{"/libtmb/Sources/Audio/CAudioPresetBank", 130};
constexpr CErrorLocation kLocResourceSection{"/libtmb/Sources/Audio/CAudioPresetBank", 134};
constexpr CErrorLocation kLocResourceRecord{"/libtmb/Sources/Audio/CAudioPresetBank", 139};

const char* const kMsgPresetCount = "@tmbstr_CAudioPresetBank_load_PresetCountError Invalid preset count %1 in "
                                    "bank record.";

// The smallest preset record: an empty name (4 bytes) and a zero count (4 bytes).
constexpr int64_t kMinPresetBytes = 8;

} // namespace

void CAudioPresetBank::setPresetCount(int32_t count)
{
    if (count < 0)
        count = 0;
    while (presets.getCount() > count) {
        // The deletion comes before removeLast because it needs the last pointer, which the array
        // no longer gives afterwards.
        deletePooled(presets[presets.getCount() - 1]);
        presets.removeLast();
    }
    while (presets.getCount() < count)
        presets.append(newPooled<CAudioPreset>());
}

void CAudioPresetBank::assign(const CAudioPresetBank& other)
{
    if (&other == this)
        return;
    name.assign(other.name);
    // The list gets its final length first, so that each index of the loop below has a preset to
    // copy into.
    setPresetCount(other.presets.getCount());
    for (int32_t i = 0; i < other.presets.getCount(); ++i)
        presets[i]->assign(*other.presets[i]);
}

CAudioPreset* CAudioPresetBank::addPreset()
{
    CAudioPreset* preset = newPooled<CAudioPreset>();
    presets.append(preset);
    return preset;
}

CError* CAudioPresetBank::save(COutputStream& stream) const
{
    if (CError* error = stream.writeString(name))
        return passError(error, kLocSaveName);
    if (CError* error = stream.writeInt32(presets.getCount()))
        return passError(error, kLocSaveCount);
    for (int32_t i = 0; i < presets.getCount(); ++i) {
        if (CError* error = presets[i]->save(stream))
            return passError(error, kLocSavePreset);
    }
    return nullptr;
}

CError* CAudioPresetBank::load(CInputStream& stream, std::vector<uint64_t>* presetEnds)
{
    // Only a stream that is also a CPosInputStream can tell positions; for another one this stays
    // null and presetEnds stays empty.
    auto* positions = presetEnds ? dynamic_cast<CPosInputStream*>(&stream) : nullptr;
    // Emptied before the first read, so after a failed load it holds just the ends of the presets
    // read by then.
    if (presetEnds)
        presetEnds->clear();
    // The record is read into scratch presets first; the bank changes only
    // once all of it has been read.
    CString scratchName;
    if (CError* error = stream.readString(scratchName))
        return passError(error, kLocLoadName);
    int32_t count = 0;
    if (CError* error = stream.readInt32(count))
        return passError(error, kLocLoadCount);
    const int64_t remaining = remainingBytes(stream);
    // With 20 bytes left at most 20 / 8 = 2 presets fit, so a count of 3 is refused. A negative
    // remainder, from a stream that cannot tell, switches off only this upper bound, not the
    // refusal of negative counts.
    if (count < 0 || (remaining >= 0 && (int64_t)count > remaining / kMinPresetBytes))
        return makeError(nullptr, kLocLoadCountError, emptyString, kMsgPresetCount, CString::fromInt(count));

    // Presets are created as they are read, so a damaged count costs no
    // memory beyond the data there is.
    COwnedArray<CAudioPreset, 4> scratch;
    for (int32_t i = 0; i < count; ++i) {
        CAudioPreset* preset = newPooled<CAudioPreset>();
        // Appended before it is read, so that the scratch array already owns the preset when
        // readRecord fails and the function returns.
        scratch.append(preset);
        if (CError* error = preset->readRecord(stream))
            return passError(error, kLocLoadPreset);
        uint64_t end = 0;
        if (positions && !positions->getPosition(end))
            presetEnds->push_back(end);
    }

    name = static_cast<CString&&>(scratchName);
    // No error return follows from here on, which keeps the load all or nothing. Presets that stay
    // in the list keep their address and receive new content below.
    setPresetCount(count);
    for (int32_t i = 0; i < count; ++i)
        presets[i]->takeContent(*scratch[i]);
    return nullptr;
}

CError* CAudioPresetBank::loadResource(const CString& resourceName)
{
    CByteBlock bytes;
    {
        CResourceReader reader;
        if (CError* error = reader.open(resourceName))
            return passError(error, kLocResourceOpen);
        if (CError* error = reader.readCompressedData(bytes, kSectionBank))
            return passError(error, kLocResourceSection);
    }
    CMemoryReader reader(bytes.getData(), bytes.getSize());
    if (CError* error = load(reader))
        return passError(error, kLocResourceRecord);
    return nullptr;
}

} // namespace tmb
