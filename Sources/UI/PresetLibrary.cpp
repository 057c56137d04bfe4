#include "UI/PresetLibrary.h"

#include "Audio/CAudioParamRegistry.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tmb {

namespace {

constexpr CErrorLocation kLocCount{"/libtmb/Sources/UI/PresetLibrary", 18};
constexpr CErrorLocation kLocBank{"/libtmb/Sources/UI/PresetLibrary", 24};
constexpr CErrorLocation kLocMerge{"/libtmb/Sources/UI/PresetLibrary", 60};

using Records = std::vector<std::string>;

// The records of a library's banks (those that read whole).
Records bankRecords(const CByteBlock& bytes)
{
    COwnedArray<CAudioPresetBank, 4> banks;
    logAndDropError(readPresetLibrary(bytes, banks));
    Records out;
    for (int32_t i = 0; i < banks.getCount(); ++i) {
        CMemoryWriteBuffer buffer;
        logAndDropError(banks[i]->save(buffer));
        CByteBlock record;
        buffer.takeData(record, false);
        out.emplace_back(reinterpret_cast<const char*>(record.getData()), (size_t)record.getSize());
    }
    return out;
}

// For each record of a, whether b holds it too; each record of b answers for
// one of a at most.
std::vector<bool> heldIn(const Records& a, const Records& b)
{
    std::vector<bool> used(b.size()), held(a.size());
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size() && !held[i]; ++j)
            if (!used[j] && a[i] == b[j])
                used[j] = held[i] = true;
    return held;
}

} // namespace

CError* readPresetLibrary(const CByteBlock& bytes, COwnedArray<CAudioPresetBank, 4>& out)
{
    out.release();
    CMemoryReader reader(bytes.getData(), bytes.getSize());
    int32_t count = 0;
    if (CError* err = reader.readInt32(count))
        return passError(err, kLocCount);
    for (int32_t i = 0; i < count; ++i) {
        auto* bank = new CAudioPresetBank();
        out.append(bank);
        if (CError* err = bank->load(reader)) {
            // The bank that broke off goes; the whole ones before it stay.
            out.removeLast();
            deletePooled(bank);
            return passError(err, kLocBank);
        }
    }
    return nullptr;
}

CError* mergePresetLibraries(const CByteBlock& base, const CByteBlock& theirs, CByteBlock& ours)
{
    const Records before = bankRecords(base);
    const Records there = bankRecords(theirs);
    Records merged = bankRecords(ours);
    const std::vector<bool> keptThere = heldIn(before, there);
    for (size_t i = 0; i < before.size(); ++i) {
        auto at = keptThere[i] ? merged.end() : std::find(merged.begin(), merged.end(), before[i]);
        if (at != merged.end())
            merged.erase(at);
    }
    const std::vector<bool> known = heldIn(there, before);
    for (size_t i = 0; i < there.size(); ++i) {
        if (known[i])
            continue;
        auto at = merged.begin();
        if (i > 0) {
            at = std::find(merged.begin(), merged.end(), there[i - 1]);
            at = at == merged.end() ? at : at + 1;
        }
        merged.insert(at, there[i]);
    }
    CMemoryWriteBuffer buffer;
    if (CError* err = buffer.writeInt32((int32_t)merged.size()))
        return passError(err, kLocMerge);
    for (const std::string& record : merged)
        if (CError* err = buffer.write(record.data(), (int32_t)record.size()))
            return passError(err, kLocMerge);
    buffer.takeData(ours, false);
    return nullptr;
}

CString presetListText(const CAudioPreset& preset, bool checkRouting, bool midSide, bool sidechain,
                       bool& notAvailable)
{
    CString prefix;
    CString display;
    splitPresetName(preset.name, prefix, display);
    notAvailable = checkRouting && !preset.isRoutingCompatible(midSide, sidechain);
    if (!notAvailable)
        return display;
    CString marked("(n/a) ");
    marked.append(display);
    return marked;
}

} // namespace tmb
