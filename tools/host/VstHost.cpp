/*
 * Loads VST modules, runs their instances and answers the calls they make back. VstModule supplies
 * the entry point; VstPlugin::create calls it, ties the returned effect record to the new object,
 * opens the instance and configures it. From then on requests go out through dispatch or the
 * record's function pointers, while the module's own calls arrive in callback, which finds the
 * instance and passes them to answer. The two directions share the settings, position and
 * transport flags, so these are updated before the calls during which a module may ask for them.
 */
#include "VstHost.h"

#include <cmath>
#include <cstring>
#include <dlfcn.h>

namespace pelmorahost {

using namespace tmb;

namespace {

// The instance being created: the module may call the host from inside its
// entry point, before the host knows its effect record.
thread_local VstPlugin* gCreating = nullptr;

constexpr char kHostVendor[] = "Pelmora";
constexpr char kHostProduct[] = "pelmora-host";
constexpr int32_t kHostVersion = 1;

// Room for a text the module writes: far above every limit of the interface,
// so that a module writing past its limit is caught by the bound, not by
// memory next to the buffer.
constexpr size_t kTextRoom = 1024;

// Reads at most limit bytes, so a text without a terminator is cut there instead of being read
// past.
std::string boundedText(const char* buffer, int32_t limit)
{
    return std::string(buffer, strnlen(buffer, (size_t)limit));
}

} // namespace

std::unique_ptr<VstModule> VstModule::load(const std::string& path, std::string& error)
{
    // A path without a slash would be searched for in the library path.
    std::string name = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of processing, and
    // RTLD_LOCAL keeps the module's symbols from being used to resolve those of libraries loaded
    // later.
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror may return null, which must not reach the string concatenation.
        const char* why = dlerror();
        error = "cannot load module '" + path + "': " + (why ? why : "unknown reason");
        return nullptr;
    }
    void* symbol = dlsym(handle, "VSTPluginMain");
    if (!symbol)
        symbol = dlsym(handle, "main");
    if (!symbol) {
        // No VstModule owns the handle yet, so it has to be released by hand.
        dlclose(handle);
        error = "module '" + path + "' exports neither VSTPluginMain nor main";
        return nullptr;
    }
    std::unique_ptr<VstModule> module(new VstModule());
    module->handle = handle;
    module->entry = reinterpret_cast<EntryPoint>(symbol);
    module->modulePath = path;
    return module;
}

// The handle stays null, which is how the destructor knows that there is nothing to unload.
std::unique_ptr<VstModule> VstModule::linked(EntryPoint entryPoint, const std::string& name)
{
    std::unique_ptr<VstModule> module(new VstModule());
    module->entry = entryPoint;
    module->modulePath = name;
    return module;
}

// Unloading removes the module's code, and closing an instance runs that code, so every VstPlugin
// made from a loaded module must be destroyed before it.
VstModule::~VstModule()
{
    if (handle)
        dlclose(handle);
}

std::unique_ptr<VstPlugin> VstPlugin::create(const VstModule& module, const HostSettings& settings,
                                             std::string& error)
{
    std::unique_ptr<VstPlugin> plugin(new VstPlugin());
    // Stored before the entry point runs, because the module may already ask for the sample rate,
    // block size or time from inside it.
    plugin->host = settings;
    gCreating = plugin.get();
    AEffect* effect = module.entryPoint()(&VstPlugin::callback);
    gCreating = nullptr;
    if (!effect) {
        error = "module '" + module.path() + "' refused to create an instance (VSTPluginMain returned none)";
        return nullptr;
    }
    // Both failure returns leave fx null, so the destructor of the half-made object sends nothing
    // to the module.
    if (effect->magic != kEffectMagic || !effect->dispatcher) {
        error = "module '" + module.path() + "' returned something that is not a VST effect record";
        return nullptr;
    }
    // The back pointer and fx must be in place before effOpen: dispatch goes through fx, and
    // callbacks made while opening find their instance through resvd1 now that gCreating is
    // cleared.
    effect->resvd1 = reinterpret_cast<intptr_t>(plugin.get());
    plugin->fx = effect;
    plugin->dispatch(effOpen);
    plugin->configure(settings.sampleRate, settings.blockSize);
    return plugin;
}

VstPlugin::~VstPlugin()
{
    if (!fx)
        return;
    // A running instance is stopped before it is closed. The record must not be touched after
    // effClose, as the plug-in deletes itself there.
    if (resumed)
        suspend();
    dispatch(effClose);
}

intptr_t VstPlugin::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    return fx->dispatcher(fx, opcode, index, value, ptr, opt);
}

// The settings change first, so a module that asks for the rate or block size during these
// dispatches gets the new values.
void VstPlugin::configure(double sampleRate, int32_t blockSize)
{
    host.sampleRate = sampleRate;
    host.blockSize = blockSize;
    dispatch(effSetSampleRate, 0, 0, nullptr, (float)sampleRate);
    dispatch(effSetBlockSize, 0, blockSize);
}

bool VstPlugin::setDoublePrecision(bool on)
{
    // Without this flag the request changes nothing, so the double entry point is not selected for
    // a module that does not claim to have one.
    if (on && !(fx->flags & effFlagsCanDoubleReplacing))
        return false;
    bool accepted = dispatch(effSetProcessPrecision, 0, on ? kVstProcessPrecision64 : kVstProcessPrecision32) != 0;
    // A module that does not know the opcode still processes in the format of
    // the entry point the host calls.
    useDouble = on;
    return accepted || !on;
}

bool VstPlugin::offerChannels(int32_t channels)
{
    // The limit of 8 keeps the loop below within the speakers array of the arrangement.
    if (channels < 1 || channels > 8)
        return false;
    VstSpeakerArrangement in{};
    in.type = channels == 1 ? kSpeakerArrMono : channels == 2 ? kSpeakerArrStereo : kSpeakerArrUserDefined;
    in.numChannels = channels;
    for (int32_t i = 0; i < channels; ++i) {
        VstSpeakerProperties& s = in.speakers[i];
        s.type = channels == 1 ? kSpeakerM : channels == 2 ? (i ? kSpeakerR : kSpeakerL) : kSpeakerUndefined;
        std::snprintf(s.name, sizeof s.name, "%d", i + 1);
    }
    VstSpeakerArrangement out = in;
    // The input arrangement travels as an integer in value and the output one in ptr. Both are
    // locals, so the module may use them only during the call.
    return dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&in), &out) != 0;
}

// The flags are set before the dispatches, so a module that asks for the time or process level
// while starting already sees a playing transport. suspend undoes the two dispatches in reverse
// order and clears processing only after them.
void VstPlugin::resume()
{
    firstBlock = true;
    processing = true;
    dispatch(effMainsChanged, 0, 1);
    dispatch(effStartProcess);
    resumed = true;
}

void VstPlugin::suspend()
{
    dispatch(effStopProcess);
    dispatch(effMainsChanged, 0, 0);
    processing = false;
    resumed = false;
}

void VstPlugin::process(float** inputs, float** outputs, int32_t frames)
{
    fx->processReplacing(fx, inputs, outputs, frames);
    // Cleared after the call, so time requests made during the first process call still report a
    // transport change.
    firstBlock = false;
}

void VstPlugin::process(double** inputs, double** outputs, int32_t frames)
{
    fx->processDoubleReplacing(fx, inputs, outputs, frames);
    firstBlock = false;
}

// The buffer starts zeroed, so a module that writes nothing yields an empty string. Callers pass
// the interface's maximum less one, which leaves out the terminator's place.
std::string VstPlugin::text(int32_t opcode, int32_t index, int32_t limit)
{
    char buffer[kTextRoom] = {};
    dispatch(opcode, index, 0, buffer);
    return boundedText(buffer, limit);
}

std::string VstPlugin::effectName()
{
    return text(effGetEffectName, 0, kVstMaxEffectNameLen - 1);
}

std::string VstPlugin::vendorString()
{
    return text(effGetVendorString, 0, kVstMaxVendorStrLen - 1);
}

std::string VstPlugin::productString()
{
    return text(effGetProductString, 0, kVstMaxProductStrLen - 1);
}

std::string VstPlugin::paramName(int32_t index)
{
    return text(effGetParamName, index, kVstMaxParamStrLen - 1);
}

std::string VstPlugin::paramLabel(int32_t index)
{
    return text(effGetParamLabel, index, kVstMaxParamStrLen - 1);
}

std::string VstPlugin::paramDisplay(int32_t index)
{
    return text(effGetParamDisplay, index, kVstMaxParamStrLen - 1);
}

std::string VstPlugin::programName()
{
    return text(effGetProgramName, 0, kVstMaxProgNameLen - 1);
}

std::string VstPlugin::programNameIndexed(int32_t index, bool* ok)
{
    char buffer[kTextRoom] = {};
    bool answered = dispatch(effGetProgramNameIndexed, index, 0, buffer) != 0;
    // Lets the caller tell an unanswered request from a program whose name is empty.
    if (ok)
        *ok = answered;
    return boundedText(buffer, kVstMaxProgNameLen - 1);
}

// An exact match returns at once, even after case-blind ones were seen. With parameters "Gain" and
// "gain", "gain" gives index 1, but "GAIN" matches both and gives -1 because the choice would be
// ambiguous.
int32_t VstPlugin::findParameter(const std::string& name)
{
    int32_t folded = -1, foldedCount = 0;
    for (int32_t i = 0; i < numParams(); ++i) {
        std::string candidate = paramName(i);
        if (candidate == name)
            return i;
        if (candidate.size() == name.size() &&
            std::equal(candidate.begin(), candidate.end(), name.begin(),
                       [](char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); })) {
            folded = i;
            ++foldedCount;
        }
    }
    return foldedCount == 1 ? folded : -1;
}

std::vector<uint8_t> VstPlugin::getChunk(bool isPreset)
{
    void* data = nullptr;
    intptr_t size = dispatch(effGetChunk, isPreset ? 1 : 0, 0, &data);
    if (size <= 0 || !data)
        return {};
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The bytes belong to the module, so the caller gets a copy that does not depend on how long
    // the module keeps them.
    return std::vector<uint8_t>(bytes, bytes + size);
}

bool VstPlugin::setChunk(const std::vector<uint8_t>& data, bool isPreset)
{
    // An empty chunk is refused without calling the module.
    if (data.empty())
        return false;
    // The module may keep reading the host's copy only during the call.
    std::vector<uint8_t> copy = data;
    return dispatch(effSetChunk, isPreset ? 1 : 0, (intptr_t)copy.size(), copy.data()) != 0;
}

// Fills the time record for the current position and returns a pointer to the member, so the next
// request overwrites it. Position, sample rate and transport flags are filled in regardless of
// filter; the other fields are set, and flagged valid, only when filter asks for them.
VstTimeInfo* VstPlugin::timeInfo(int32_t filter)
{
    ++calls.timeRequests;
    calls.lastTimeFilter = filter;
    time = VstTimeInfo{};
    time.samplePos = (double)position;
    time.sampleRate = host.sampleRate;
    time.flags = processing ? kVstTransportPlaying : 0;
    if (processing && firstBlock)
        time.flags |= kVstTransportChanged;
    double seconds = (double)position / host.sampleRate;
    // Assumes one tempo from frame 0. Frame 120000 at 48000 Hz and tempo 120 is 2.5 seconds, or 5
    // quarters; with four quarters to the bar, the bar starts at quarter 4.
    double quarters = seconds * host.tempo / 60.0;
    if (filter & kVstNanosValid) {
        time.nanoSeconds = seconds * 1e9;
        time.flags |= kVstNanosValid;
    }
    if (filter & kVstTempoValid) {
        time.tempo = host.tempo;
        time.flags |= kVstTempoValid;
    }
    if (filter & kVstPpqPosValid) {
        time.ppqPos = quarters;
        time.flags |= kVstPpqPosValid;
    }
    if (filter & kVstBarsValid) {
        time.barStartPos = 4.0 * std::floor(quarters / 4.0);
        time.flags |= kVstBarsValid;
    }
    if (filter & kVstTimeSigValid) {
        time.timeSigNumerator = 4;
        time.timeSigDenominator = 4;
        time.flags |= kVstTimeSigValid;
    }
    return &time;
}

intptr_t VstPlugin::callback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    VstPlugin* plugin = effect && effect->resvd1 ? reinterpret_cast<VstPlugin*>(effect->resvd1) : gCreating;
    // Answered before the instance is needed, so the version is available even when no instance
    // can be found; other opcodes then get 0.
    if (opcode == audioMasterVersion)
        return kVstVersion;
    return plugin ? plugin->answer(opcode, index, value, ptr, opt) : 0;
}

intptr_t VstPlugin::answer(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    switch (opcode) {
    case audioMasterAutomate:
        // Calls like this are only recorded: the value is not sent back to the plug-in. The
        // gestures list repeats it to keep its order relative to the begin and end of edits.
        calls.automation.push_back({index, opt});
        calls.gestures.push_back({HostRecord::Gesture::Automate, index, opt});
        return 1;
    case audioMasterCurrentId:
        return 0;
    case audioMasterIdle:
        return 1;
    case audioMasterGetTime:
        return reinterpret_cast<intptr_t>(timeInfo((int32_t)value));
    case audioMasterIOChanged:
        ++calls.ioChanges;
        return 1;
    case audioMasterSizeWindow:
        calls.windowSizes.emplace_back(index, (int32_t)value);
        return 1;
    case audioMasterGetSampleRate:
        // The return type drops any fraction of the rate; the time record carries it in full.
        return (intptr_t)host.sampleRate;
    case audioMasterGetBlockSize:
        return host.blockSize;
    case audioMasterGetCurrentProcessLevel:
        // processing is true from the start of resume to the end of suspend, so calls made during
        // those transitions get a processing level too.
        if (!processing)
            return kVstProcessLevelUser;
        return host.offline ? kVstProcessLevelOffline : kVstProcessLevelRealtime;
    case audioMasterGetAutomationState:
        return 1; // off
    case audioMasterGetVendorString:
    case audioMasterGetProductString:
        if (!ptr)
            return 0;
        std::snprintf(static_cast<char*>(ptr), kVstMaxVendorStrLen, "%s",
                      opcode == audioMasterGetVendorString ? kHostVendor : kHostProduct);
        return 1;
    case audioMasterGetVendorVersion:
        return kHostVersion;
    case audioMasterCanDo: {
        if (!ptr)
            return 0;
        static const char* const kCanDo[] = {"sendVstTimeInfo", "sizeWindow", "startStopProcess", "offline"};
        std::string what = boundedText(static_cast<const char*>(ptr), 255);
        for (const char* c : kCanDo)
            if (what == c)
                return 1;
        // The text must match an entry exactly, case included; anything else is answered with a
        // definite no rather than 0.
        return -1;
    }
    case audioMasterGetLanguage:
        return 1; // English
    case audioMasterUpdateDisplay:
        ++calls.displayUpdates;
        return 1;
    case audioMasterBeginEdit:
    case audioMasterEndEdit:
        calls.edits.emplace_back(index, opcode == audioMasterBeginEdit);
        calls.gestures.push_back(
            {opcode == audioMasterBeginEdit ? HostRecord::Gesture::Begin : HostRecord::Gesture::End, index, 0.0f});
        return 1;
    default:
        (void)opt;
        return 0;
    }
}

} // namespace pelmorahost
