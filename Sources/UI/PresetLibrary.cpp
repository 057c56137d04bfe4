#include "UI/PresetLibrary.h"

#include "Audio/CAudioParamRegistry.h"
#include "Core/CMemoryReader.h"

namespace tmb {

namespace {

constexpr CErrorLocation kLocCount{"/libtmb/Sources/UI/PresetLibrary", 18};
constexpr CErrorLocation kLocBank{"/libtmb/Sources/UI/PresetLibrary", 24};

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
