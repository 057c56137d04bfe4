#include "Audio/VST/CAudioWrapperVST.h"

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CTMBDKContext.h"
#include "Audio/TMBDKSampleConvert.h"
#include "Audio/Processes/CAudioProcessBase.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/VST/HostText.h"
#include "Core/AppInit.h"
#include "Core/CApplication.h"
#include "Core/CErrorWindow.h"
#include "Core/CGlobalData.h"
#include "Core/CHostedWindow.h"
#include "Core/CLocalData.h"
#include "Core/CObject.h"
#include "Core/NumberText.h"
#include "Platform/CFPGuard.h"
#include "Platform/ModuleUse.h"
#include "Platform/NativeWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace tmb {

namespace {

constexpr CErrorLocation kLocInit{"/libtmb/Sources/Audio/VST/CAudioWrapperVST", 147};

// The instance whose dispatcher is running a program switch or a state
// restore the host asked for, on this thread: the parameter changes it makes
// are not reported back to the host as automation.
thread_local const CAudioWrapperVST* hostRequestOf = nullptr;

class HostRequestScope {
public:
    explicit HostRequestScope(const CAudioWrapperVST* instance) : previous(hostRequestOf)
    {
        hostRequestOf = instance;
    }
    ~HostRequestScope() { hostRequestOf = previous; }
    HostRequestScope(const HostRequestScope&) = delete;
    HostRequestScope& operator=(const HostRequestScope&) = delete;

private:
    const CAudioWrapperVST* previous;
};

// The audio thread's hold of the graph lock: taken at once or not at all,
// unless the host is one whose audio thread waits for it.
class GraphUseScope {
public:
    GraphUseScope(CCriticalSection& lock, bool wait) : lock(lock), held(wait ? (lock.enter(), true) : lock.tryEnter())
    {
    }
    ~GraphUseScope()
    {
        if (held)
            lock.leave();
    }
    GraphUseScope(const GraphUseScope&) = delete;
    GraphUseScope& operator=(const GraphUseScope&) = delete;
    bool isHeld() const { return held; }

private:
    CCriticalSection& lock;
    const bool held;
};

constexpr int32_t fourCC(char a, char b, char c, char d)
{
    return (int32_t)((uint32_t)(uint8_t)a << 24 | (uint32_t)(uint8_t)b << 16 | (uint32_t)(uint8_t)c << 8 |
                     (uint32_t)(uint8_t)d);
}

const struct {
    const char* name;
    int32_t category;
} kCategories[] = {
    {"kPlugCategUnknown", 0},      {"kPlugCategEffect", 1},         {"kPlugCategSynth", 2},
    {"kPlugCategAnalysis", 3},     {"kPlugCategMastering", 4},      {"kPlugCategSpacializer", 5},
    {"kPlugCategRoomFx", 6},       {"kPlugSurroundFx", 7},          {"kPlugCategRestoration", 8},
    {"kPlugCategOfflineProcess", 9}, {"kPlugCategShell", 10},       {"kPlugCategGenerator", 11},
};

// The last chunk handed to one thread by one instance. The record outlives
// the request: the host reads the bytes after getChunk has returned, until
// the thread asks that instance again. Records are released when their
// thread ends or their instance closes, whichever comes first.
struct HandedChunk {
    const CAudioWrapperVST* instance;
    const void* thread; // the thread's ThreadChunks
    CByteBlock bytes;
    HandedChunk* next;
};

// Every record of every instance, guarded by handedLock. Both are constant
// initialised and need no destructor, so that a thread ending while the
// process exits still finds them.
constinit std::mutex handedLock;
constinit HandedChunk* handedChunks = nullptr;

template <typename Match>
void releaseHandedChunks(Match match)
{
    HandedChunk* released = nullptr;
    {
        std::lock_guard<std::mutex> hold(handedLock);
        for (HandedChunk** link = &handedChunks; *link;) {
            HandedChunk* h = *link;
            if (!match(*h)) {
                link = &h->next;
                continue;
            }
            *link = h->next;
            h->next = released;
            released = h;
        }
    }
    while (released) {
        HandedChunk* h = released;
        released = h->next;
        delete h;
    }
}

// One per thread that asked for a chunk: its destructor, run when the
// thread ends, releases what the thread was handed by every instance still
// open. An instance that closes first has taken its records out already.
struct ThreadChunks {
    ThreadChunks() = default;
    ThreadChunks(const ThreadChunks&) = delete;
    ThreadChunks& operator=(const ThreadChunks&) = delete;
    ~ThreadChunks()
    {
        releaseHandedChunks([this](const HandedChunk& h) { return h.thread == this; });
    }
};

thread_local ThreadChunks threadChunks;

// The calling thread's record with the instance, made on its first request.
CByteBlock& handedChunkOf(const CAudioWrapperVST* instance)
{
    const void* thread = &threadChunks;
    std::lock_guard<std::mutex> hold(handedLock);
    for (HandedChunk* h = handedChunks; h; h = h->next)
        if (h->instance == instance && h->thread == thread)
            return h->bytes;
    auto* h = new HandedChunk{instance, thread, {}, handedChunks};
    handedChunks = h;
    return h->bytes;
}

} // namespace

bool CAudioWrapperVST::focusOnPress = true;

CAudioWrapperVST::CAudioWrapperVST(audioMasterCallback audioMaster) : AudioEffectX(audioMaster, 1, 1) {}

CAudioWrapperVST::~CAudioWrapperVST()
{
    // The threads whose procedures reach the instance are held (see
    // closeInstance, which has let the editor go already).
    releaseEditorSide();
    deallocateArrangement(&inputArrangement);
    deallocateArrangement(&outputArrangement);
    releaseHandedChunks([this](const HandedChunk& h) { return h.instance == this; });
}

AEffect* CAudioWrapperVST::createInstance(audioMasterCallback audioMaster)
{
    if (!audioMaster || !audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0))
        return nullptr;
    CFPGuard guard;
    if (!ensureAppInit())
        return nullptr;
    auto* instance = new (std::nothrow) CAudioWrapperVST(audioMaster);
    if (!instance)
        return nullptr;
    PlatformWindowGroupScope group(instance->windowGroup);
    if (CError* e = instance->init()) {
        showErrorWindow(e);
        delete instance;
        return nullptr;
    }
    addPlatformModuleUser();
    return instance->getAeffect();
}

// ---- init --------------------------------------------------------------------------------------

CError* CAudioWrapperVST::init()
{
    if (CError* e = CAudioWrapper::init())
        return passError(e, kLocInit);

    const int32_t hostVersion = getMasterVersion();
    char text[kVstMaxProductStrLen + 1] = {};
    if (getHostProductString(text))
        hostProduct = CString::fromUtf8(text);
    std::memset(text, 0, sizeof text);
    if (getHostVendorString(text))
        hostVendor = CString::fromUtf8(text);
    precision64 = false;

    const bool fullChannelSet = hostVersion >= 2300 && !forceTwoChannels && !hostProduct.equals("Sony ACID Pro");

    bool useLock = [] {
        const CString setting = readAppDataString(globalData, CString("vst-func-sync"), CString("0"));
        return setting.equals("1") || setting.equals("true");
    }();
    for (const char* pattern : {"*WaveLab*", "*Samplitude*", "*Tracktion*"})
        useLock = useLock || hostProduct.matchWildcard(CString(pattern));
    audioWaitsForGraph = useLock;
    focusOnPress = !hostVendor.equals("Steinberg");
    FocusOnClick = focusOnPress;

    setUniqueID(pluginCode);
    numPrograms = registry->getProgramCount();
    if (numPrograms < 1)
        numPrograms = 1;
    numParams = extParamList->getCount();
    cEffect.numPrograms = numPrograms;
    cEffect.numParams = numParams;
    programsAreChunks(true);
    canProcessReplacing(true);
    canDoubleReplacing(true);

    if (!fullChannelSet)
        internalChannelCount = 2;
    declaredInputs = declaredOutputs = internalChannelCount;
    ownedOutputs.store(declaredOutputs, std::memory_order_relaxed);
    setNumInputs(declaredInputs);
    setNumOutputs(declaredOutputs);
    setLabels(inputArrangement, declaredInputs);

    primeProcessing();

    ERect rect{0, 0, (int16_t)editorHeight, (int16_t)editorWidth};
    setEditor(new CAudioWrapperVSTEditor(this, rect, instanceRoot));
    return nullptr;
}

void CAudioWrapperVST::setLabels(const VstSpeakerArrangement* arrangement, int32_t fallbackCount)
{
    CCriticalSectionLock hold(labelLock);
    for (int32_t i = channelLabels.getCount() - 1; i >= 0; --i)
        delete channelLabels[i];
    channelLabels.resize(0);
    const int32_t n = arrangement ? arrangement->numChannels : fallbackCount;
    for (int32_t i = 0; i < n; ++i) {
        CString* label = new CString();
        if (arrangement) {
            const VstSpeakerProperties* speaker =
                speakerAt(const_cast<VstSpeakerArrangement*>(arrangement), i);
            *label = CString::fromUtf8(std::string(speaker->name, strnlen(speaker->name, kVstMaxNameLen)));
        } else {
            *label = CString("IN");
            label->append(CString::fromInt(i + 1));
        }
        channelLabels.append(label);
    }
}

// ---- dispatching ---------------------------------------------------------------------------------

intptr_t CAudioWrapperVST::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    CFPGuard guard;
    if (opcode == effClose) {
        closeInstance();
        return 1;
    }
    // Windows made in a host call (the editor's) are the instance's.
    PlatformWindowGroupScope group(windowGroup);
    // A program switch or a state restore asked for by the host: no
    // automation back to it (the registry's notification asks it to re-read
    // its displays instead).
    intptr_t result;
    if (opcode == effSetProgram || opcode == effSetChunk) {
        HostRequestScope scope(this);
        result = AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
    } else {
        result = AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
    }
    pumpAfterHostCall(opcode);
    return result;
}

// The procedures of the instance's threads (the creating one, the editor's,
// the hold window's) reach the instance: they are held out of them before
// any lock of the instance is taken, and the instance goes at once when none
// is under way (see CAudioWrapperVSTEditor). A procedure under way that calls
// the host is not waited for (the host may hold a lock around this close
// that the call waits for), nor is the instance released from under a
// procedure or call of its own on this thread, or from under a host call
// into it on any thread (an editor idle call whose pump runs the procedure
// that called the host): the instance then lets go of its host and of the
// display (its windows leave it, so that an editor may open on another
// thread while that one stays in the host's call) and hands its release,
// with everything the procedure may still read, to that thread, to run
// outside its procedures (closeTask), or to the end of the last call into
// it (releaseAfterCalls); both come back here.
void CAudioWrapperVST::closeInstance()
{
    if (hostCallsUnderWay()) {
        detachHost();
        // Taken before the hand-over: the last call under way may end and
        // release the instance on its thread before the hand-over returns.
        const PlatformWindowGroup group = windowGroup;
        if (leaveToCallsUnderWay()) {
            takePlatformWindowGroupOffDisplay(group);
            return;
        }
    }
    const PlatformThreadRef own = currentPlatformThread();
    std::vector<PlatformThreadRef> threads{creatorQueue};
    if (auto* ed = static_cast<CAudioWrapperVSTEditor*>(editor))
        ed->addTreeThreads(threads);
    std::vector<std::unique_ptr<PlatformThreadHold>> holds;
    PlatformThreadRef busy;
    auto holdAll = [&](size_t from) {
        for (size_t i = from; i < threads.size(); ++i) {
            holds.push_back(std::make_unique<PlatformThreadHold>(threads[i]));
            if (!holds.back()->holds() && !busy)
                busy = threads[i];
        }
    };
    holdAll(0);
    // The hold window is made by a procedure of those threads: its thread is
    // known once they are held.
    if (!busy && holdWindowThread) {
        threads.push_back(holdWindowThread);
        holdAll(threads.size() - 1);
    }
    if (!busy && (isPlatformWindowGroupRunning(windowGroup) || callsHostOnThisThread() > 0))
        busy = own;
    // No task of the instance runs on these threads now: the ones waiting
    // are taken out (a release of deferred trees, an earlier close's).
    threads.push_back(own);
    for (const PlatformThreadRef& t : threads)
        cancelPlatformThreadTasks(t, this);
    if (busy) {
        detachHost();
        takePlatformWindowGroupOffDisplay(windowGroup);
        postPlatformThreadTask(busy, &closeTask, this);
        return;
    }
    // The editor goes first, with the gestures it ends (its views' undo
    // steps, the ones held open): under the holds they are gathered, not
    // sent (see CAudioWrapper::kMinGestureMs), and they end with the host
    // once the threads are let go. The close then starts again, since a
    // thread let go may have entered a procedure or a call of the host
    // meanwhile.
    releaseEditorSide();
    if (hasGatheredGestures()) {
        holds.clear();
        endGatheredGestures();
        closeInstance();
        return;
    }
    close();
    delete this;
    // With the last instance the clipboard's copy is handed over, a bounded
    // wait: no thread is held meanwhile.
    holds.clear();
    removePlatformModuleUser();
}

void CAudioWrapperVST::releaseEditorSide()
{
    // The hold window first, so that its timer ends no gesture while they
    // end here; the editor's views before the parts they listen to.
    releaseHoldWindow();
    if (auto* ed = static_cast<CAudioWrapperVSTEditor*>(editor)) {
        ed->close();
        ed->releaseDeferredTrees();
    }
    endHeldGestures();
}

void CAudioWrapperVST::closeTask(void* instance)
{
    CFPGuard guard;
    static_cast<CAudioWrapperVST*>(instance)->closeInstance();
}

void CAudioWrapperVST::releaseAfterCalls()
{
    CFPGuard guard;
    closeInstance();
}

// The system has no threads of its own, so the user-interface queue (settings
// writes and notifications posted from other threads, window timers and the
// editor window's input) moves only when a host call lets it. Besides the
// editor's idle call, every host call on the creating thread or on the thread
// that last opened the editor (the settings stores' thread) drains it, so a
// host that calls editor idle rarely, or has no editor open, still gets its
// settings written and its editor answered. Not from inside a window
// procedure (a host calling back while one of ours runs), and not for the
// event and idle calls that pump themselves or come with the audio.
void CAudioWrapperVST::pumpAfterHostCall(int32_t opcode)
{
    if (opcode == effProcessEvents || opcode == effEditIdle)
        return;
    const std::thread::id caller = std::this_thread::get_id();
    if ((caller != creatorThread && caller != editorThread.load()) || platformDispatchDepth() > 0)
        return;
    pumpPlatformMessages();
}

// ---- parameters ------------------------------------------------------------------------------------

void CAudioWrapperVST::setParameter(int32_t index, float value)
{
    CFPGuard guard;
    if (CAudioExtParam* p = extParamList->getParam(index))
        p->setNormalizedValue((double)value);
}

float CAudioWrapperVST::getParameter(int32_t index)
{
    CFPGuard guard;
    CAudioExtParam* p = extParamList->getParam(index);
    return p ? (float)p->getNormalized() : 0.0f;
}

void CAudioWrapperVST::getParameterLabel(int32_t index, char* label)
{
    CAudioExtParam* p = extParamList->getParam(index);
    writeHostText(label, p ? p->getLabel() : CString(), kVstMaxParamStrLen - 1);
}

void CAudioWrapperVST::getParameterDisplay(int32_t index, char* text)
{
    CAudioExtParam* p = extParamList->getParam(index);
    writeHostText(text, p ? p->getDisplayText() : CString(), kVstMaxParamStrLen - 1);
}

void CAudioWrapperVST::getParameterName(int32_t index, char* text)
{
    CAudioExtParam* p = extParamList->getParam(index);
    writeHostText(text, p ? p->getExtName() : CString(), kVstMaxParamStrLen - 1);
}

// ---- programs ------------------------------------------------------------------------------------

int32_t CAudioWrapperVST::getProgram()
{
    return registry->getCurrentProgram();
}

void CAudioWrapperVST::setProgram(int32_t program)
{
    curProgram = program;
    registry->setCurrentProgram(program, static_cast<AudioEffect*>(this));
}

void CAudioWrapperVST::setProgramName(char* name)
{
    CString fullName = registry->getId();
    fullName.append(CString(":"));
    fullName.append(CString::fromUtf8(name ? name : ""));
    CAudioParamRegistry::ProgramLockScope hold(*registry);
    registry->setProgramName(fullName, true, true, true, static_cast<AudioEffect*>(this), nullptr, 0);
}

void CAudioWrapperVST::getProgramName(char* name)
{
    CString full, prefix, display;
    registry->getCurrentProgramName(full);
    splitPresetName(full, prefix, display);
    writeHostText(name, display, kVstMaxProgNameLen - 1);
}

bool CAudioWrapperVST::getProgramNameIndexed(int32_t, int32_t index, char* text)
{
    // An index outside the programs names nothing: the host is told so
    // rather than shown an empty name.
    CString full, prefix, display;
    const bool valid = index >= 0 && index < registry->getProgramCount();
    if (valid)
        registry->getProgramName(full, index);
    splitPresetName(full, prefix, display);
    writeHostText(text, display, kVstMaxProgNameLen - 1);
    return valid;
}

// ---- chunks --------------------------------------------------------------------------------------

// A host may save its session on one thread while an autosave or a preset
// capture asks on another: the requests run one at a time, and the bytes
// handed to one thread stay as they are until that thread asks again.
int32_t CAudioWrapperVST::getChunk(void** data, bool isPreset)
{
    CCriticalSectionLock hold(chunkLock);
    // Only this thread refills or releases its own buffer while it lives,
    // and the host makes no call while it closes the instance.
    CByteBlock& buffer = handedChunkOf(this);
    buffer.clear();
    if (CError* e = CAudioWrapper::getChunk(buffer, isPreset, true)) {
        e->destroyAndDelete();
        buffer.clear();
        *data = nullptr;
        return 0;
    }
    *data = buffer.getSize() > 0 ? buffer.getData() : nullptr;
    return *data ? buffer.getSize() : 0;
}

int32_t CAudioWrapperVST::getHandedChunkCount()
{
    std::lock_guard<std::mutex> hold(handedLock);
    int32_t count = 0;
    for (const HandedChunk* h = handedChunks; h; h = h->next)
        ++count;
    return count;
}

int32_t CAudioWrapperVST::setChunk(void* data, int32_t byteSize, bool isPreset)
{
    CCriticalSectionLock hold(chunkLock);
    if (CError* e = CAudioWrapper::setChunk(data, byteSize, isPreset, true)) {
        e->destroyAndDelete();
        return 0;
    }
    return 1;
}

// ---- channels and precision ----------------------------------------------------------------------

bool CAudioWrapperVST::setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output)
{
    CCriticalSectionLock hold(graphLock);
    // The graph's host channels are rebuilt only at a resume: while resumed,
    // the host keeps the arrangement it has (and may suspend to change it).
    if (isResumed())
        return false;
    if (input->numChannels > declaredInputs || output->numChannels > declaredOutputs)
        return false;
    if (input->numChannels < 1 || output->numChannels < 1)
        return false;
    if (output->numChannels != input->numChannels && output->numChannels != 1 && output->numChannels != 2)
        return false;
    if (!matchArrangement(&inputArrangement, input) || !matchArrangement(&outputArrangement, output))
        return false;
    setLabels(inputArrangement, declaredInputs);
    ownedOutputs.store(outputArrangement->numChannels, std::memory_order_relaxed);
    return true;
}

bool CAudioWrapperVST::getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output)
{
    if (!inputArrangement || !outputArrangement) {
        *input = *output = nullptr;
        return false;
    }
    *input = inputArrangement;
    *output = outputArrangement;
    return true;
}

bool CAudioWrapperVST::setProcessPrecision(int32_t precision)
{
    if (precision != 0 && precision != 1)
        return false;
    CCriticalSectionLock hold(graphLock);
    precision64 = precision == 1;
    setInputFormat(hostInputCount);
    setOutputFormat(hostOutputCount);
    return true;
}

void CAudioWrapperVST::setInputFormat(int32_t count)
{
    mainInput64 = precision64;
    mainInputInterleaved = false;
    sidechain64 = false;
    sidechainInterleaved = false;
    if (count != hostInputCount || sidechainCount != 0) {
        CCriticalSectionLock hold(audioEnv->lock);
        hostInputCount = count;
        sidechainCount = 0;
        reconfigure = true;
    }
}

void CAudioWrapperVST::setOutputFormat(int32_t count)
{
    output64 = precision64;
    outputInterleaved = false;
    if (count != hostOutputCount) {
        CCriticalSectionLock hold(audioEnv->lock);
        hostOutputCount = count;
        reconfigure = true;
    }
    outputModule->hostSamplesAre64Bit = output64;
    outputModule->hostInterleaved = false;
    outputModule->hostChannelCount = hostOutputCount;
}

// ---- events and texts ------------------------------------------------------------------------------

int32_t CAudioWrapperVST::processEvents(VstEvents* events)
{
    const double rate = AudioEffect::getSampleRate();
    for (int32_t i = 0; i < events->numEvents; ++i) {
        const VstEvent* e = events->events[i];
        if (!e || e->type != kVstMidiType)
            continue;
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(e);
        const uint8_t status = (uint8_t)midi->midiData[0];
        onMidiEvent(status >> 4, status & 0x0F, midi->midiData[1] & 0x7F, midi->midiData[2] & 0x7F,
                    rate > 0.0 ? midi->deltaFrames / rate : 0.0);
    }
    return 1;
}

bool CAudioWrapperVST::getEffectName(char* name)
{
    writeHostText(name, pluginName, kVstMaxEffectNameLen - 1);
    return true;
}

bool CAudioWrapperVST::getVendorString(char* text)
{
    writeHostText(text, vendorName, kVstMaxVendorStrLen - 1);
    return true;
}

bool CAudioWrapperVST::getProductString(char* text)
{
    CString product = vendorName;
    product.append(CString(" "));
    product.append(pluginName);
    writeHostText(text, product, kVstMaxProductStrLen - 1);
    return true;
}

int32_t CAudioWrapperVST::getVendorVersion()
{
    return versionMajor << 16 | versionMinor << 8 | versionBuild;
}

intptr_t CAudioWrapperVST::vendorSpecific(int32_t index, intptr_t value, void* ptr, float opt)
{
    constexpr int32_t kWheel = fourCC('W', 'h', 'e', 'e');
    constexpr int32_t kUid = fourCC('F', 'U', 'I', 'D');
    if (index == 7 || index == 27) {
        if (!ptr)
            return 0;
        char* text = static_cast<char*>(ptr);
        CAudioExtParam* p = value >= 0 && value <= INT32_MAX ? extParamList->getParam((int32_t)value) : nullptr;
        if (!p) {
            text[0] = 0;
            return 0xBEEF;
        }
        if (index == 7) {
            // A normalised value from the host: clamped before it is
            // converted (no text of an infinite or out-of-range value).
            const double x = opt >= 0.0f ? (opt <= 1.0f ? (double)opt : 1.0) : 0.0;
            writeHostText(text, p->getTextForValue(x), kVstMaxParamStrLen - 1);
        } else {
            // The host's text is read with a bound, and the answer (a
            // normalised value, 0..1 with six decimals) is never longer
            // than what a host buffer of a parameter text holds.
            char in[kMaxHostText + 1];
            readHostText(in, text, kMaxHostText);
            double x = p->getNormalizedValue(CString::fromUtf8(in));
            if (!(x >= 0.0))
                x = 0.0;
            if (x > 1.0)
                x = 1.0;
            copyHostText(text, formatNumber("%f", x).c_str(), kVstMaxParamStrLen);
        }
        return 0xBEEF;
    }
    if (index == fourCC('s', 't', 'C', 'A') || index == fourCC('s', 't', 'C', 'a')) {
        if (value == kWheel)
            return editor && editor->onWheel(opt) ? 1 : 0;
        if (value == kUid) {
            if (!ptr)
                return 0;
            uint8_t uuid[16] = {};
            const bool ok = projectObject->getAttrString(CString("plugin-uuid")).toUuid(uuid);
            std::memcpy(ptr, uuid, 16);
            return ok ? 1 : 0;
        }
    }
    return 0;
}

int32_t CAudioWrapperVST::canDo(char* text)
{
    if (!std::strcmp(text, "hasCockosExtensions"))
        return (int32_t)0xBEEF0000;
    if (!std::strcmp(text, "receiveVstMidiEvent") || !std::strcmp(text, "receiveVstTimeInfo"))
        return 1;
    return 0;
}

int32_t CAudioWrapperVST::getPlugCategory()
{
    const CString& text = projectObject->getAttrString(CString("plugin-category-vst"));
    for (const auto& c : kCategories)
        if (text.equals(c.name))
            return c.category;
    return 0;
}

// ---- wrapper host callbacks ----------------------------------------------------------------------

void CAudioWrapperVST::automateParameter(int32_t index, double value)
{
    if (!ready || !audioMaster || hostRequestOf == this)
        return;
    beginClientEditGesture(index);
    callHost(audioMasterAutomate, index, 0, nullptr, (float)value);
}

bool CAudioWrapperVST::updateDisplay()
{
    return AudioEffectX::updateDisplay();
}

bool CAudioWrapperVST::beginEdit(int32_t index)
{
    return AudioEffectX::beginEdit(index);
}

bool CAudioWrapperVST::endEdit(int32_t index)
{
    return AudioEffectX::endEdit(index);
}

bool CAudioWrapperVST::sizeWindow(int32_t width, int32_t height)
{
    auto* ed = static_cast<CAudioWrapperVSTEditor*>(editor);
    if (!ed)
        return true;
    ed->rect.right = (int16_t)width;
    ed->rect.bottom = (int16_t)height;
    return AudioEffectX::sizeWindow(width, height);
}

// ---- processing ----------------------------------------------------------------------------------

void CAudioWrapperVST::suspend()
{
    CCriticalSectionLock hold(graphLock);
    CAudioWrapper::suspend();
}

void CAudioWrapperVST::applyProcessLevel(int32_t level)
{
    const bool offline = level == kVstProcessLevelOffline;
    if (offline != hostOfflineFlag) {
        hostOfflineFlag = offline;
        setHostOffline(offline);
    }
}

bool CAudioWrapperVST::isResumed()
{
    CCriticalSectionLock hold(audioEnv->lock);
    return audioEnv->isProcessing;
}

void CAudioWrapperVST::resume()
{
    CCriticalSectionLock hold(graphLock);
    // A host that resumes twice: the running graph keeps its rate, block
    // length and channels (changing them needs the reset of a resume after
    // a suspend).
    if (isResumed())
        return;
    audioEnv->maxBlockLength = blockSize;
    CAudioWrapper::setSampleRate((double)AudioEffect::getSampleRate());
    applyProcessLevel(getCurrentProcessLevel());
    setInputFormat(inputArrangement ? inputArrangement->numChannels : declaredInputs);
    setOutputFormat(outputArrangement ? outputArrangement->numChannels : declaredOutputs);
    CAudioWrapper::resume();
    setInitialDelay(audioEnv->latency);
    clearLatencyChange();
}

// The rate and block size take effect at the next resume; set under the
// graph lock, as resume reads them.
void CAudioWrapperVST::setSampleRate(float rate)
{
    CCriticalSectionLock hold(graphLock);
    AudioEffectX::setSampleRate(rate);
}

void CAudioWrapperVST::setBlockSize(int32_t size)
{
    CCriticalSectionLock hold(graphLock);
    AudioEffectX::setBlockSize(size);
}

void CAudioWrapperVST::setBlockSizeAndSampleRate(int32_t size, float rate)
{
    CCriticalSectionLock hold(graphLock);
    AudioEffectX::setBlockSizeAndSampleRate(size, rate);
}

void CAudioWrapperVST::processReplacing(float** inputs, float** outputs, int32_t sampleFrames)
{
    processBlock(inputs, outputs, sampleFrames);
}

void CAudioWrapperVST::processDoubleReplacing(double** inputs, double** outputs, int32_t sampleFrames)
{
    processBlock(inputs, outputs, sampleFrames);
}

template <typename Sample>
void CAudioWrapperVST::processBlock(Sample** inputs, Sample** outputs, int32_t frames)
{
    CFPGuard guard;
    // The host is asked before the graph lock is taken: it may answer by
    // suspending or resuming the instance, on this thread or on another one
    // that it waits for. Its answers are applied under the lock. The process
    // level is asked last: a host that restarts the instance from inside the
    // time request (into offline rendering, say) has given the restart its
    // level, and this block keeps it.
    HostAnswers host;
    int32_t filter = followTempo ? kVstTempoValid : 0;
    if (followRecording)
        filter |= kVstTransportPlaying | kVstTransportCycleActive | kVstTransportRecording;
    if (filter) {
        if (const VstTimeInfo* time = getTimeInfo(filter)) {
            host.timeKnown = true;
            host.timeFlags = time->flags;
            host.tempo = time->tempo;
        }
    }
    host.processLevel = getCurrentProcessLevel();
    if (processUnderGraphLock(inputs, outputs, frames, host))
        ioChanged();
}

template <typename Sample>
bool CAudioWrapperVST::processUnderGraphLock(Sample** inputs, Sample** outputs, int32_t frames,
                                            const HostAnswers& host)
{
    GraphUseScope use(graphLock, audioWaitsForGraph);
    if (!use.isHeld()) {
        // A suspend, resume or reconfiguration is running on another thread.
        clearOutputs(outputs, frames, 0);
        return false;
    }
    // The buffer format follows the entry point the host called.
    outputModule->hostSamplesAre64Bit = sizeof(Sample) == sizeof(double);

    applyProcessLevel(host.processLevel);
    if (host.timeKnown) {
        if (host.timeFlags & kVstTempoValid)
            setHostBpm(host.tempo);
        if (followRecording)
            setHostRecording((host.timeFlags & kVstTransportRecording) != 0);
    }

    const int32_t latency = audioEnv->latency;
    vizCollector->updateEnables();
    paramCollector->flushEvents(audioEnv->streamPosition);

    // The graph feeds the channels of the last resume that the host still
    // owns; the others get zeros.
    const int32_t owned = ownedOutputs.load(std::memory_order_relaxed);
    int32_t fed = hostOutputCount < owned ? hostOutputCount : owned;
    fed = fed < kMaxChannelTags ? fed : kMaxChannelTags;
    for (int32_t h = 0, r = frames; r > 0;) {
        const int32_t m = r < kMaxSubBlock ? r : kMaxSubBlock;
        for (int32_t i = 0; i < hostInputCount; ++i) {
            double* d = appendHostInput(i, m);
            if (!d)
                continue;
            const Sample* in = inputs[i];
            if (!in)
                std::memset(d, 0, sizeof(double) * (size_t)m);
            else
                tmbdkTakeHostSamples(in + h, d, m);
        }
        mainProcess->process();
        pullOutput(outputs, m, h, fed);
        r -= m;
        h += m;
    }
    clearOutputs(outputs, frames, fed);
    audioEnv->advance(frames);
    if (audioEnv->latency != latency)
        onLatencyChanged();
    if (!latencyChangePending)
        return false;
    latencyChangePending = false;
    // A host that reads the latency when told it changed, without
    // restarting the plug-in, reads the new one. It is told once the lock
    // is released (a host may restart the plug-in at once).
    setInitialDelay(audioEnv->latency);
    return true;
}

template <typename Sample>
void CAudioWrapperVST::pullOutput(Sample** outputs, int32_t m, int32_t h, int32_t channelCount)
{
    // Only the channels the host was told to use are touched: a host that
    // set a smaller arrangement may pass just that many buffer pointers.
    // The graph writes (or narrows) straight into the host's buffers.
    Sample* channels[kMaxChannelTags] = {};
    for (int32_t c = 0; c < channelCount; ++c)
        if (outputs[c])
            channels[c] = outputs[c] + h;
    outputModule->pull(channels, m);
}

template <typename Sample>
void CAudioWrapperVST::clearOutputs(Sample** outputs, int32_t frames, int32_t first)
{
    const int32_t owned = ownedOutputs.load(std::memory_order_relaxed);
    for (int32_t c = first; c < owned; ++c)
        if (outputs[c])
            std::memset(outputs[c], 0, sizeof(Sample) * (size_t)frames);
}

// ---- editor --------------------------------------------------------------------------------------

namespace {

constexpr CErrorLocation kLocEditorParentWindow{"/libtmb/Sources/Audio/VST/CAudioWrapperVSTEditor", 61};
constexpr CErrorLocation kLocEditorConnector{"/libtmb/Sources/Audio/VST/CAudioWrapperVSTEditor", 57};
constexpr CErrorLocation kLocEditorPluginTech{"/libtmb/Sources/Audio/VST/CAudioWrapperVSTEditor", 65};

void logAttrError(CError* error, const CErrorLocation& where)
{
    if (error)
        logError(passError(error, where));
}

} // namespace

CAudioWrapperVSTEditor::CAudioWrapperVSTEditor(AudioEffect* effect, const ERect& rect, CObject* instanceRoot)
    : AEffEditor(effect), rect(rect), instanceRoot(instanceRoot)
{
}

CAudioWrapperVSTEditor::~CAudioWrapperVSTEditor()
{
    // Nothing of the editor outlives it (the instance's end has released its
    // trees already, holding their threads).
    close();
    releaseDeferredTrees();
}

void CAudioWrapperVSTEditor::addTreeThreads(std::vector<PlatformThreadRef>& threads) const
{
    auto add = [&](const PlatformThreadRef& thread) {
        if (std::find(threads.begin(), threads.end(), thread) == threads.end())
            threads.push_back(thread);
    };
    if (editorRoot)
        add(treeThread);
    std::lock_guard<std::mutex> hold(deferredLock);
    for (const DeferredTree& d : deferred)
        add(d.thread);
}

int32_t CAudioWrapperVSTEditor::getDeferredCount() const
{
    std::lock_guard<std::mutex> hold(deferredLock);
    return (int32_t)deferred.size();
}

bool CAudioWrapperVSTEditor::treeRunsHere() const
{
    auto* wrapper = dynamic_cast<CAudioWrapperVST*>(effect);
    return wrapper ? isPlatformWindowGroupRunning(wrapper->getWindowGroup()) : platformDispatchDepth() > 0;
}

void CAudioWrapperVSTEditor::defer(CObject* root, const PlatformThreadRef& thread)
{
    {
        std::lock_guard<std::mutex> hold(deferredLock);
        deferred.push_back(DeferredTree{root, thread});
    }
    if (auto* wrapper = dynamic_cast<CAudioWrapperVST*>(effect))
        postPlatformThreadTask(thread, &releaseTask, wrapper);
}

void CAudioWrapperVSTEditor::releaseDeferredTrees()
{
    for (;;) {
        DeferredTree d;
        {
            std::lock_guard<std::mutex> hold(deferredLock);
            if (deferred.empty())
                return;
            d = deferred.back();
            deferred.pop_back();
        }
        PlatformThreadHold hold(d.thread);
        CObject::release(d.root);
    }
}

void CAudioWrapperVSTEditor::releaseOwnDeferred()
{
    const PlatformThreadRef own = currentPlatformThread();
    for (;;) {
        CObject* root = nullptr;
        {
            std::lock_guard<std::mutex> hold(deferredLock);
            auto it = std::find_if(deferred.begin(), deferred.end(),
                                   [&](const DeferredTree& d) { return d.thread == own; });
            if (it == deferred.end())
                return;
            root = it->root;
            deferred.erase(it);
        }
        CObject::release(root);
    }
}

// On the thread of deferred trees, outside its procedures: they go, and the
// gestures the close could not end end now.
void CAudioWrapperVSTEditor::releaseTask(void* instance)
{
    CFPGuard guard;
    auto* wrapper = static_cast<CAudioWrapperVST*>(instance);
    auto* editor = static_cast<CAudioWrapperVSTEditor*>(wrapper->getEditor());
    if (!editor)
        return;
    editor->releaseOwnDeferred();
    wrapper->endHeldGestures();
}

bool CAudioWrapperVSTEditor::getRect(ERect** out)
{
    if (!out)
        return false;
    *out = &rect;
    return true;
}

bool CAudioWrapperVSTEditor::open(void* window)
{
    CFPGuard guard;
    if (editorRoot)
        return false;
    if (!treeRunsHere())
        releaseOwnDeferred();
    // A window the display does not know cannot hold the editor: one line
    // says so, instead of the failed creation deep in the document's load.
    if (window && !isPlatformParentWindowKnown((NativeWindowHandle)window)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Editor not opened: the host's window 0x%lx does not exist on the X display.",
                      (unsigned long)(uintptr_t)window);
        showErrorLine(CString(text));
        return false;
    }
    systemWindow = window;
    // The editor's thread becomes the settings stores' user-interface
    // thread: what the editor stores is written and announced here at once,
    // also when the host created the instance on a thread that makes no
    // further calls until it saves the session.
    globalData.attachUIThread();
    localData.attachUIThread();
    if (auto* wrapper = dynamic_cast<CAudioWrapperVST*>(effect))
        wrapper->editorThread.store(std::this_thread::get_id());
    CObject* root = nullptr;
    if (CError* e = applicationObject ? applicationObject->initRootObject(&root, emptyString)
                                      : makeError(nullptr, kLocEditorConnector, emptyString,
                                                  "@tmbstr_CApplication_initRootObject No shared object created.")) {
        showErrorWindow(e);
        return false;
    }
    editorRoot = root;
    treeThread = currentPlatformThread();
    logAttrError(root->setAttrPtr(CString("BaseConnectorRootPtr"), &instanceRoot, true), kLocEditorConnector);
    logAttrError(root->setAttrPtr(CString("ParentWindow"), window, true), kLocEditorParentWindow);
    logAttrError(root->setAttr(CString("plugin-tech"), CString("VST PlugIn Technology by Steinberg"), true),
                 kLocEditorPluginTech);
    if (CError* e = root->loadFromResource(CString("UserInterface.xml"), true)) {
        showErrorWindow(e);
        editorRoot = nullptr;
        CObject::release(root);
        return false;
    }
    hostedWindow = dynamic_cast<CHostedWindow*>(root->findObject(CString("ui.main-window.window-renderer")));
    if (!hostedWindow) {
        editorRoot = nullptr;
        CObject::release(root);
        return false;
    }
    return true;
}

void CAudioWrapperVSTEditor::close()
{
    CFPGuard guard;
    closeTree();
    // The gestures the editor's close ended under the hold of the tree's
    // thread reach the host now that it is let go (see
    // CAudioWrapper::kMinGestureMs); under an instance's close that holds
    // threads still, with its own.
    if (auto* wrapper = dynamic_cast<CAudioWrapperVST*>(effect))
        wrapper->endGatheredGestures();
}

void CAudioWrapperVSTEditor::closeTree()
{
    auto* wrapper = dynamic_cast<CAudioWrapperVST*>(effect);
    // On another thread than the tree's, no procedure of that thread runs
    // from here until the tree has gone; on its own thread this holds
    // nothing.
    const bool elsewhere = editorRoot && treeThread != currentPlatformThread();
    PlatformThreadHold hold(elsewhere ? treeThread : nullptr);
    CObject* root = editorRoot;
    editorRoot = nullptr;
    hostedWindow = nullptr;
    // Unless the tree goes at once on its own thread, with its windows, they
    // leave the display now: destroyed from another thread, they would
    // leave it at that thread's next pump, and a tree left to a procedure
    // under way goes later still.
    if (root && (elsewhere || treeRunsHere()))
        letGoOfDisplay();
    // A procedure of the tree's thread calls the host (which may wait for a
    // lock its caller holds around this close): the tree, and the gestures'
    // end, wait for that thread's next pump.
    if (!hold.holds()) {
        defer(root, treeThread);
        return;
    }
    if (wrapper)
        wrapper->endHeldGestures();
    if (!root)
        return;
    // No procedure of the tree can be under this call on another thread, nor
    // under a procedure of another instance's windows on this one.
    if (elsewhere || !treeRunsHere()) {
        CObject::release(root);
        return;
    }
    // A procedure of this tree may be running under this call (the host
    // closes the editor from inside a callback the editor made): the tree
    // goes once the procedure has returned.
    defer(root, currentPlatformThread());
}

void CAudioWrapperVSTEditor::letGoOfDisplay()
{
    if (auto* wrapper = dynamic_cast<CAudioWrapperVST*>(effect))
        takePlatformWindowGroupOffDisplay(wrapper->getWindowGroup());
}

void CAudioWrapperVSTEditor::idle()
{
    CFPGuard guard;
    if (!treeRunsHere())
        releaseOwnDeferred();
    // The editor's input, timers and paints are delivered here (the host
    // does not read our display connection), then the host-idle pass runs
    // and its tiles are painted at once.
    pumpPlatformMessages();
    if (hostedWindow)
        hostedWindow->onHostIdle();
    if (hostedWindow)
        pumpPlatformMessages();
}

bool CAudioWrapperVSTEditor::onWheel(float distance)
{
    CFPGuard guard;
    return hostedWindow ? hostedWindow->onHostWheel(distance < 0.0f) : false;
}

} // namespace tmb
