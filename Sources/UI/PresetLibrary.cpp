#include "UI/PresetLibrary.h"

#include "Audio/CAudioParamRegistry.h"
#include "Core/CMemoryReader.h"
#include "UI/CView.h"

namespace tmb {

namespace {

constexpr CErrorLocation kLocCount{"/libtmb/Sources/UI/PresetLibrary", 18};
constexpr CErrorLocation kLocBank{"/libtmb/Sources/UI/PresetLibrary", 24};
constexpr CErrorLocation kLocKeptCopy{"/libtmb/Sources/UI/PresetLibrary", 40};

const char* const kMsgKeptCopy =
    "@tmbstr_PresetLibrary_keptCopy The stored item '%1' could not be read whole, so what could be read was kept "
    "and the file was replaced. The original file was saved as '%2'.";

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

void reportKeptCopy(CView& view, CApplicationData& store, const CString& item)
{
    const CString copy = store.takeKeptCopy(item);
    if (copy.isEmpty())
        return;
    CError* message = makeError(nullptr, kLocKeptCopy, emptyString, kMsgKeptCopy, item, copy);
    logError(message);
    view.showErrorMessage(message, emptyString, true); // takes the error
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
