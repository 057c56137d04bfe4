/*
 * Joins a plug-in host to the parameters, processes and interface of one plug-in instance. init
 * builds the object tree, reads the project's settings, creates the main and output processes and
 * ties shared settings to their stores; primeProcessing must follow it, since gestures and
 * program-change notes are ignored until it sets ready. Sound is written as buffers into the host
 * input, worked on by the main process and pulled from the output module. Parameter edits reach
 * the host inside gestures, which undo steps and client edits share, and whose ends may be delayed
 * by a timer or gathered under a thread hold. State chunks go through the registry as compressed
 * sections.
 */
#include "Audio/CAudioWrapper.h"

#include "Audio/CAudioCCTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamUndoStep.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CTMBDKContext.h"
#include "Audio/CTMBDKContextObject.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Audio/Processes/CAudioProcessBase.h"
#include "Audio/Processes/CAudioProcessDefBase.h"
#include "Audio/Processes/CModNode.h"
#include "Core/AppInit.h"
#include "Core/CApplication.h"
#include "Core/CGlobalData.h"
#include "Core/CLocalData.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CObject.h"

#include <algorithm>
#include <cmath>

namespace tmb {

namespace {

const CString kLocFile("/libtmb/Sources/Audio/CAudioWrapper");

// Places handed to makeError and passError. Some are shared: kLocInitFind marks the object
// look-ups of init, and kLocInitProject both the plug-in code and the version, so the place alone
// does not tell which of them failed.
constexpr CErrorLocation kLocPluginCode{"/libtmb/Sources/Audio/CAudioWrapper", 118};
constexpr CErrorLocation kLocVersion{"/libtmb/Sources/Audio/CAudioWrapper", 161};
constexpr CErrorLocation kLocInitNoApp{"/libtmb/Sources/Audio/CAudioWrapper", 229};
constexpr CErrorLocation kLocInitRoot{"/libtmb/Sources/Audio/CAudioWrapper", 234};
constexpr CErrorLocation kLocInitFind{"/libtmb/Sources/Audio/CAudioWrapper", 241};
constexpr CErrorLocation kLocInitTemplate{"/libtmb/Sources/Audio/CAudioWrapper", 247};
constexpr CErrorLocation kLocInitNames{"/libtmb/Sources/Audio/CAudioWrapper", 256};
constexpr CErrorLocation kLocInitChannels{"/libtmb/Sources/Audio/CAudioWrapper", 263};
constexpr CErrorLocation kLocInitGroups{"/libtmb/Sources/Audio/CAudioWrapper", 268};
constexpr CErrorLocation kLocInitProject{"/libtmb/Sources/Audio/CAudioWrapper", 273};
constexpr CErrorLocation kLocInitContext{"/libtmb/Sources/Audio/CAudioWrapper", 290};
constexpr CErrorLocation kLocInitProcess{"/libtmb/Sources/Audio/CAudioWrapper", 321};
constexpr CErrorLocation kLocInitOutputType{"/libtmb/Sources/Audio/CAudioWrapper", 328};
constexpr CErrorLocation kLocGetChunk{"/libtmb/Sources/Audio/CAudioWrapper", 612};
constexpr CErrorLocation kLocSetChunk{"/libtmb/Sources/Audio/CAudioWrapper", 655};

// The instance whose client edit runs on this thread, if any.
thread_local const CAudioWrapper* clientEditOf = nullptr;

// The hold window's timer that ends held gestures.
constexpr uintptr_t kHoldTimerId = 1;

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. A plain cast would cut the
// fraction off and make a scaled window a pixel too small.
int32_t roundToPixels(double x)
{
    return (int32_t)std::round(x);
}

// A scale of zero or less counts as 1.0, so that a scale not yet set cannot shrink the editor to
// nothing.
double uiScale()
{
    return UIScale > 0.0 ? UIScale : 1.0;
}

// "1" and "true" (case-sensitive) are on; everything else is off.
bool isOnText(const CString& text)
{
    return text.equals("1") || text.equals("true");
}

// Describes a change of the first element of group 0. The record keeps the pointer to the value
// and not the number, so the caller's variable must live until setValues returns. Callers hold the
// parameter's lock, as the format is read here.
CAudioParamChange element0Change(CAudioParam* param, const double* value, const void* originator)
{
    CAudioParamChange change;
    change.group = 0;
    change.firstElement = 0;
    change.count = 1;
    change.isReplacing = true;
    change.originator = originator;
    change.format = param->getFormat();
    change.values = value;
    return change;
}

// Callers test this before they write a double: an undefined parameter has no usable format, and
// in a string parameter the number would be taken for a string id.
bool isNumeric(CAudioParam* param)
{
    return param->isDefined() && param->getFormat().dataType == CAudioParamData::kTypeFloat;
}

} // namespace

// ---- construction ------------------------------------------------------------------------------

CAudioWrapper::CAudioWrapper()
{
    // The environment starts out unfilled; init sets its pointers before it creates the processes
    // that receive it.
    processEnv = new ProcessEnv();
}

// Tears down in the reverse order of use. Pending jobs run first, then the bridges are cut so that
// no notification reaches a half-destroyed wrapper, then the processes go, and last the object
// tree they work with. The tests for null let it run after an init that failed midway.
CAudioWrapper::~CAudioWrapper()
{
    if (dspContext)
        dspContext->runJobs();
    programChangeBridge.connect(nullptr, 0);
    if (winSizeListener)
        winSizeListener->connect(nullptr, 0);
    for (int32_t i = globalParams.getCount() - 1; i >= 0; --i) {
        globalParams[i]->connect(nullptr, 0);
        globalParams[i]->dataBridge.connect(nullptr, 0);
    }
    // Both processes drop their connections before either is deleted, so that neither is left
    // pointing at the other.
    if (mainProcess)
        mainProcess->disconnectAll();
    if (outputProcess)
        outputProcess->disconnectAll();
    // The member is cleared before the delete, together with the input and chunk pointers taken
    // from this process, so that nothing called during the deletion finds them.
    CAudioProcessBase* main = mainProcess;
    mainProcess = nullptr;
    hostInput = nullptr;
    hostInputChunk = nullptr;
    delete main;
    CAudioProcessBase* output = outputProcess;
    outputProcess = nullptr;
    outputModule = nullptr;
    delete output;
    // Releasing the root ends the wrapper's hold on the tree. The collector, registry, environment
    // and other objects found in it by init are not released one by one.
    if (instanceRoot) {
        CObject* root = instanceRoot;
        instanceRoot = nullptr;
        CObject::release(root);
    }
    for (int32_t i = globalParams.getCount() - 1; i >= 0; --i)
        delete globalParams[i];
    globalParams.resize(0);
    delete winSizeListener;
    winSizeListener = nullptr;
    gestureMap.clear();
    releaseHoldWindow();
    for (int32_t i = channelLabels.getCount() - 1; i >= 0; --i)
        delete channelLabels[i];
    channelLabels.resize(0);
    // Goes after the processes, which were created with this pointer.
    delete processEnv;
}

// ---- look-ups ------------------------------------------------------------------------------------

CError* CAudioWrapper::acquirePluginCode()
{
    // Packs the four characters into one integer, the first in the highest byte: "ABCD" gives
    // 0x41424344. Any other length is an error.
    const CString& text = projectObject->getAttrString(CString("plugin-code"));
    if (text.getLength() != 4)
        return makeError(nullptr, kLocPluginCode, emptyString,
                         CString("@tmbstr_CAudioWrapper_acquirePluginCode_PluginCodeError Invalid plug-in code in "
                                 "string '%1'."),
                         text);
    uint32_t code = 0;
    // The mask keeps the low byte of each character, so that a wider one cannot spill into the
    // bytes packed before it.
    for (int32_t i = 0; i < 4; ++i)
        code = code << 8 | (text.charAt(i) & 0xFF);
    pluginCode = (int32_t)code;
    return nullptr;
}

CError* CAudioWrapper::parseVersion()
{
    // Accepts two or three parts, with a missing third part read as 0: "2.5" gives 2, 5, 0 and
    // "2.5.7" gives 2, 5, 7. A final full stop is tolerated, so "2.5." still passes, while "2." is
    // left with one part and fails.
    const CString text = projectObject->getAttrString(CString("app-version"));
    CStringArray parts;
    text.split(parts, '.', false);
    int32_t count = parts.getCount();
    // An empty part after a final full stop is not counted.
    if (count > 0 && parts.get(count - 1).isEmpty() && text.getLength() > 0 &&
        text.charAt(text.getLength() - 1) == '.')
        --count;
    auto fail = [&] {
        return makeError(nullptr, kLocVersion, emptyString,
                         CString("@tmbstr_CAudioWrapper_parseVersion_InvalidVersion Invalid version number in "
                                 "string '%1'."),
                         text);
    };
    if (count < 2 || count > 3)
        return fail();
    // An unreadable part becomes -1, so that one test below refuses both bad text and negative
    // numbers.
    auto parsePart = [&](int32_t i) {
        bool ok = false;
        int32_t v = parts.get(i).toInt(-1, &ok);
        return ok ? v : -1;
    };
    versionMajor = parsePart(0);
    versionMinor = parsePart(1);
    versionBuild = count == 3 ? parsePart(2) : 0;
    if (versionMajor < 0 || versionMinor < 0 || versionBuild < 0)
        return fail();
    return nullptr;
}

void CAudioWrapper::setParamValueAtTime(CAudioParam* param, double value, bool fromAudioThread, double time,
                                        const void* originator)
{
    // A null parameter is ignored, so callers may pass on a look-up that found nothing, such as a
    // host parameter the plug-in does not define.
    if (!param)
        return;
    // The lock is taken before the type test, so that the format cannot change between the test
    // and the write.
    CAudioParamLockHolder scope(param, nullptr);
    if (!isNumeric(param))
        return;
    // Without an originator the parameter itself stands as the source of the change.
    CAudioParamChange change = element0Change(param, &value, originator ? originator : param);
    param->setValues(change, &scope, CAudioParamSetContext{nullptr, nullptr, fromAudioThread, time});
}

// ---- init --------------------------------------------------------------------------------------

CError* CAudioWrapper::init()
{
    // Stops at the first error and keeps what was built so far for the destructor. The order
    // matters: the tree comes before the look-ups in it, the look-ups before the process
    // environment, and that before the processes.
    if (!applicationObject)
        return makeError(nullptr, kLocInitNoApp, emptyString,
                         CString("@tmbstr_CAudioWrapper_init_NoApp No application object created."));
    if (CError* e = applicationObject->initRootObject(&instanceRoot, emptyString))
        return passError(e, kLocInitRoot);

    CObject* audio = nullptr;
    if (CError* e = instanceRoot->findObjectChecked<CObject>(&audio, CString("shared::audio")))
        return passError(e, kLocInitFind);
    // The audio settings name the template from which this instance's "plugin" object is made. The
    // "plugin." look-ups below depend on that child being there.
    const CString tag = audio->getAttrString(CString("plugin-tag"));
    CObject* plugin = nullptr;
    if (CError* e = instanceRoot->createChild(&plugin, tag, CString("plugin"), true, nullptr, nullptr))
        return passError(e, kLocInitTemplate);

    if (CError* e = instanceRoot->findObjectChecked<CObject>(&pluginObject, CString("plugin")))
        return passError(e, kLocInitFind);
    if (CError* e = instanceRoot->findObjectChecked<CObject>(&projectObject, CString("shared::project")))
        return passError(e, kLocInitFind);

    pluginName = projectObject->getAttrString(CString("app-name"));
    vendorName = projectObject->getAttrString(CString("app-vendor"));
    if (pluginName.isEmpty())
        return makeError(nullptr, kLocInitNames, emptyString,
                         CString("@tmbstr_CAudioWrapper_init_PluginNameEmpty Plug-in name is empty."));
    if (vendorName.isEmpty())
        return makeError(nullptr, kLocInitNames, emptyString,
                         CString("@tmbstr_CAudioWrapper_init_VendorNameEmpty Vendor name is empty."));

    // The count is checked here, once, against kMaxChannels, so that later code may rely on 1 to
    // kMaxChannels.
    internalChannelCount = projectObject->getAttrInt(CString("plugin-intchannel-count"));
    if (internalChannelCount < 1 || internalChannelCount > kMaxChannels)
        return makeError(nullptr, kLocInitChannels, emptyString,
                         CString("@tmbstr_CAudioWrapper_init_InvalidIntChannelCount Invalid "
                                 "'plugin-intchannel-count' attribute value."));
    // At most 8 groups also keeps a group number well within the low eight bits of the gesture
    // keys built below.
    groupCount = projectObject->getAttrInt(CString("plugin-group-count"));
    if (groupCount < 1 || groupCount > 8)
        return makeError(nullptr, kLocInitGroups, emptyString,
                         CString("@tmbstr_CAudioWrapper_init_InvalidGroupCount Invalid 'plugin-group-count' "
                                 "attribute value."));

    if (CError* e = acquirePluginCode())
        return passError(e, kLocInitProject);
    if (CError* e = parseVersion())
        return passError(e, kLocInitProject);

    // The pointers found from here on are borrowed from the instance tree and are valid until the
    // destructor releases its root.
    if (CError* e = instanceRoot->findObjectChecked(&dspContextObject, CString("plugin.tmbdk-context")))
        return passError(e, kLocInitFind);
    if (CError* e = instanceRoot->findObjectChecked(&audioEnv, CString("plugin.audio-env")))
        return passError(e, kLocInitFind);
    if (CError* e = instanceRoot->findObjectChecked(&paramCollector, CString("plugin.param-collector")))
        return passError(e, kLocInitFind);
    if (CError* e = instanceRoot->findObjectChecked(&vizCollector, CString("plugin.viz-collector")))
        return passError(e, kLocInitFind);
    if (CError* e = instanceRoot->findObjectChecked(&interfaceBase, CString("plugin.interface-base")))
        return passError(e, kLocInitFind);
    if (CError* e = instanceRoot->findObjectChecked(&extParamList, CString("plugin.ext-param-list")))
        return passError(e, kLocInitFind);
    if (CError* e = instanceRoot->findObjectChecked(&ccTable, CString("plugin.cctable")))
        return passError(e, kLocInitFind);
    if (CError* e = instanceRoot->findObjectChecked(&registry, CString("plugin.param-registry")))
        return passError(e, kLocInitFind);
    if (CError* e = instanceRoot->findObjectChecked(&mainDef, CString("shared::audio.modMain")))
        return passError(e, kLocInitFind);
    if (CError* e = instanceRoot->findObjectChecked(&outputDef, CString("shared::audio.modOutput")))
        return passError(e, kLocInitFind);

    dspContext = dspContextObject->getContext();
    if (!dspContext)
        return makeError(nullptr, kLocInitContext, emptyString, CString("Out of memory."));
    // Must be filled before createProcess below, which is given this environment.
    processEnv->audioEnv = audioEnv;
    processEnv->dspContext = dspContext;
    processEnv->paramCollector = paramCollector;

    // These look-ups are not checked: setParamValueAtTime skips a parameter that was not found.
    paramHostOversamplingMode = paramCollector->getParam(CString("plugin.modMain.host-oversampling-mode"));
    paramHostOffline = paramCollector->getParam(CString("plugin.modMain.host-offline"));
    paramHostLatencyChange = paramCollector->getParam(CString("plugin.modMain.host-latency-change"));
    paramBypass = paramCollector->getParam(CString("plugin.modMain.bypass-enable"));

    rtOversamplingMode = projectObject->getAttrInt(CString("auto-oversampling-rtmode"));
    vizAlwaysActive = projectObject->getAttrBool(CString("is-viz-always-active"));
    followTempo = projectObject->getAttrBool(CString("use-host-bpm"));
    if (followTempo) {
        // A start value no real tempo equals, so that the first tempo the host reports counts as a
        // change and is sent to the parameter.
        hostTempo = -1.0;
        paramHostBpm = paramCollector->getParam(CString("plugin.modMain.host-bpm"));
    }
    followRecording = projectObject->getAttrBool(CString("use-host-recording"));
    if (followRecording) {
        // Starts as not recording, so a host that first reports false causes no parameter change.
        hostRecording = false;
        paramHostRec = paramCollector->getParam(CString("plugin.modMain.host-rec"));
    }

    mainName = CString("plugin.modMain");
    if (CError* e = mainDef->createProcess(&mainProcess, mainName, processEnv, 0.0, 0, 0, false, false, false))
        return passError(e, kLocInitProcess);
    outputName = CString("plugin.modOutput");
    if (CError* e = outputDef->createProcess(&outputProcess, outputName, processEnv, 0.0, 0, 0, false, false, false))
        return passError(e, kLocInitProcess);
    // A typed view of outputProcess, which stays the owner; the destructor therefore clears this
    // pointer and deletes the other.
    outputModule = dynamic_cast<CModOutput*>(outputProcess);
    if (!outputModule)
        return makeError(nullptr, kLocInitOutputType, emptyString,
                         CString("@tmbstr_CAudioWrapper_init_InvalidOutProcessType Output process object "
                                 "'shared::audio.modOutput' is not of required 'CModOutput' type."));

    // The window attributes are in unscaled units: a width of 800 at a scale of 1.5 gives 1200
    // pixels.
    const double scale = uiScale();
    editorWidth = roundToPixels(scale * projectObject->getAttrInt(CString("window-width")));
    editorHeight = roundToPixels(scale * projectObject->getAttrInt(CString("window-height")));

    windowResizing = projectObject->getAttrBool(CString("use-window-resizing"));
    if (windowResizing) {
        paramWindowSize = paramCollector->getParam(CString("plugin.modMain.main-window-size"));
        // Called while ready is still false, so it takes over the parameter's size without trying
        // to resize a window.
        applyWindowSize();
        delete winSizeListener;
        // Connected after the first size was applied, and under the window parameter's key, so
        // that later changes of that parameter run applyWindowSize again.
        winSizeListener = new CWinSizeParamListener(this);
        winSizeListener->connect(paramCollector, CAudioParamCollector::keyOf(paramWindowSize));
    }

    static const struct {
        const char* param;
        bool local;
        const char* item;
    } kSharedSettings[] = {
        {"plugin.modMain.lp-oversampling-enable", true, "lp-oversampling-enable"},
        {"plugin.modMain.meter-rmstime", true, "integration-time"},
        {"plugin.modMain.meter-releasetime", true, "release-time"},
        {"plugin.modMain.meter-peaktime", true, "peak-level-hold-time"},
        {"plugin.modMain.denorm-enable", false, "denorm-enable"},
    };
    // Each row ties a parameter to a named item of the local or the global store. Every instance
    // binds the same items, which is how a setting changed in one reaches the others.
    for (const auto& s : kSharedSettings) {
        CGlobalParam* bridge = addBridge();
        bindGlobalParam(bridge, paramCollector, CString(s.param),
                        s.local ? static_cast<CApplicationData*>(&localData) : &globalData, CString(s.item));
    }

    // Opens the input the host's sound is written to and links the main process to the output
    // process. Both must exist by now, and the first resetProcessing begins a chunk on this input.
    hostInput = mainProcess->openInput(0, 0, 0.0);
    mainProcess->connectTo(outputProcess, 0, 0);

    // Both lists are indexed by a parameter's position in extParamList, the same number that is
    // given to it below as its host index.
    stepGestures.resize(extParamList->getCount());
    hostGestures.resize(extParamList->getCount());
    for (int32_t i = 0; i < extParamList->getCount(); ++i) {
        CAudioExtParam* p = extParamList->getParam(i);
        p->setHostBridge(this);
        p->setHostIndex(i);
        // The inner key packs element and group into one number: element 2 of group 1 gives 2 *
        // 256 + 1 = 513. gestureIndexOf must build it the same way. An external parameter without
        // a bound one gets no entry.
        if (CAudioParam* bound = p->getParam())
            gestureMap.findOrInsert(bound)->value.findOrInsert(p->getElementIndex() << 8 | p->getGroup())->value = i;
    }

    // One channel each way until told otherwise; the flag makes the first resetProcessing set up
    // the input chunk for these counts.
    hostInputCount = 1;
    hostOutputCount = 1;
    sidechainCount = 0;
    reconfigure = true;

    bool ok = false;
    // Missing and unreadable entries both end up at level 1: the first through the default text,
    // the second through the test of ok.
    offlineOversamplingLevel =
        readAppDataString(globalData, CString("oversampling-level"), CString("1")).toInt(1, &ok);
    if (!ok)
        offlineOversamplingLevel = 1;
    // A hand-edited settings file may hold any integer: levels past -1 and 4
    // give the same mode after the offline rule's limits, and keep its +1 and
    // -1 within range.
    offlineOversamplingLevel = offlineOversamplingLevel < -1 ? -1 : (offlineOversamplingLevel > 4 ? 4 : offlineOversamplingLevel);
    forceTwoChannels = isOnText(readAppDataString(globalData, CString("force-2ch"), CString("0")));

    // The same rule as the real-time branch of setHostOffline. The parameter is written only on a
    // difference, and hostOversamplingMode remembers what was last sent.
    const int32_t m = rtOversamplingMode - 1;
    if (m != hostOversamplingMode) {
        hostOversamplingMode = m;
        setParamValueAtTime(paramHostOversamplingMode, m, false, audioEnv->streamPosition);
    }
    return nullptr;
}

// ---- run time ------------------------------------------------------------------------------------

void CAudioWrapper::resume()
{
    {
        // The flag is tested and set under one lock, so a second resume returns without effect.
        // The block ends before the interface is called, which keeps that work out of the
        // environment's lock.
        CCriticalSectionLock hold(audioEnv->lock);
        if (audioEnv->isProcessing)
            return;
        audioEnv->isProcessing = true;
    }
    interfaceBase->startViz(-1);
    if (!vizAlwaysActive)
        interfaceBase->clearClients();
    // Applies a pending reconfiguration and runs one silent frame, so that events and latency are
    // settled before the host's first block.
    resetProcessing();
    dspContext->runJobs();
}

void CAudioWrapper::suspend()
{
    {
        // The counterpart of resume: it does nothing unless processing was on, so repeated calls
        // are harmless.
        CCriticalSectionLock hold(audioEnv->lock);
        if (!audioEnv->isProcessing)
            return;
        audioEnv->isProcessing = false;
    }
    // Runs one more silent frame, which flushes waiting parameter events, before the two processes
    // are reset.
    resetProcessing();
    mainProcess->reset();
    outputProcess->reset();
    if (!vizAlwaysActive)
        interfaceBase->stopViz(-1);
    // Cleared after the display was stopped, so that old meter data is not shown at the next
    // resume. With an always active display there is no stop, and the clients are cleared after
    // the data instead.
    vizCollector->clearData();
    if (vizAlwaysActive)
        interfaceBase->clearClients();
    dspContext->runJobs();
}

void CAudioWrapper::primeProcessing()
{
    // Called after init. The short resume and suspend push one silent frame each through the
    // processes, which opens the input chunk and brings out a latency before the host asks for it.
    interfaceBase->setDataProvider(this);
    programChangeBridge.connect(registry, 0);
    paramCollector->bindRegistries();
    resume();
    suspend();
    // Set last: gestures, program-change notes and window resizing stay switched off while the
    // priming above changes parameters.
    ready = true;
}

double* CAudioWrapper::appendHostInput(int32_t channel, int32_t m)
{
    // Gives the caller room for m samples of one channel, to be filled after the call: 512 samples
    // take 4096 bytes. Null means that nothing was added to the channel, and callers must test for
    // it.
    TMBDKBufferHandle h = kTMBDKNoBuffer;
    if (CError* e = dspContext->acquireBuffer(m * (int32_t)sizeof(double), h)) {
        e->destroyAndDelete();
        return nullptr;
    }
    // A successful write hands the handle to the input; a refused one leaves it here, where it
    // must be released or the buffer would be lost.
    if (!hostInput->write(channel, h, m)) {
        dspContext->releaseBuffer(h);
        return nullptr;
    }
    return dspContext->bufferData(h);
}

void CAudioWrapper::resetProcessing()
{
    // Runs one frame of silence through the chain, as resume and suspend need it. A changed rate
    // or channel count is taken up here, not at the moment of the change.
    if (reconfigure) {
        reconfigure = false;
        interfaceBase->sendIOChannelCounts(-1);
        double rate;
        {
            // The rate is copied out under the lock and the chunk begun after it, so the lock is
            // not held during that call.
            CCriticalSectionLock hold(audioEnv->lock);
            rate = audioEnv->sampleRate;
        }
        hostInputChunk = hostInput->beginChunk(rate);
        for (int32_t i = 0; i < hostInputCount; ++i)
            hostInputChunk->addRing(i, 0, 0);
        outputModule->hostChannelCount = hostOutputCount;
    }
    vizCollector->updateEnables();
    // Waiting parameter events are applied before the frame is processed, so that its latency
    // already reflects them.
    paramCollector->flushEvents(audioEnv->streamPosition);
    // Every input channel gets one zero sample, to match the single frame pulled and advanced
    // below; a channel whose buffer could not be had is passed over.
    for (int32_t i = 0; i < hostInputCount; ++i)
        if (double* d = appendHostInput(i, 1))
            d[0] = 0.0;
    // Kept from before the run, as processing may change the environment's value; the comparison
    // below then shows it.
    const int32_t latency = audioEnv->latency;
    mainProcess->process();
    // The output of this frame is not wanted: pull it into no channel.
    double* none[kMaxChannelTags] = {};
    outputModule->pull(none, 1);
    // Moves the stream on by the frame just pulled, so that input, output and position stay in
    // step.
    audioEnv->advance(1);
    if (audioEnv->latency != latency)
        onLatencyChanged();
}

void CAudioWrapper::onLatencyChanged()
{
    // Raises the parameter to 1 and arms clearLatencyChange, which sets it back to 0. A further
    // change before that simply raises it again.
    latencyChangePending = true;
    latencyChangeCleared = false;
    setParamValueAtTime(paramHostLatencyChange, 1.0, false, 0.0);
}

void CAudioWrapper::clearLatencyChange()
{
    // Only the first call after a latency change writes the 0; the flag turns later calls away, so
    // this may be called repeatedly at no cost.
    if (latencyChangeCleared)
        return;
    latencyChangePending = false;
    latencyChangeCleared = true;
    setParamValueAtTime(paramHostLatencyChange, 0.0, false, 0.0);
}

void CAudioWrapper::setHostBpm(double tempo)
{
    if (!followTempo)
        return;
    // An exact comparison is meant here: the host may report the tempo with every block, and only
    // a different number should become a parameter change.
    if (tempo == hostTempo)
        return;
    hostTempo = tempo;
    setParamValueAtTime(paramHostBpm, tempo, true, audioEnv->streamPosition);
}

void CAudioWrapper::setHostRecording(bool recording)
{
    // As with the tempo, a repeated report is dropped, and so is any report when the project does
    // not follow recording.
    if (!followRecording || recording == hostRecording)
        return;
    hostRecording = recording;
    setParamValueAtTime(paramHostRec, recording ? 1.0 : 0.0, true, audioEnv->streamPosition);
}

void CAudioWrapper::setHostOffline(bool offline)
{
    // The offline flag and the oversampling mode are compared apart, since the mode can need a
    // change while the flag stays the same, as after a new sample rate.
    if (offline != hostOffline) {
        hostOffline = offline;
        setParamValueAtTime(paramHostOffline, offline ? 1.0 : 0.0, true, audioEnv->streamPosition);
    }
    int32_t m;
    if (offline) {
        const double r = audioEnv->sampleRate;
        const int32_t l = offlineOversamplingLevel;
        // Higher rates need less oversampling. Level 1 gives mode 2 at 48000, 1 at 96000 and 0 at
        // 192000. The limits then keep the mode in 0 to 3: level 4 at 48000 gives 5, cut to 3, and
        // level -1 at 96000 gives 0.
        m = r < 72000.0 ? l + 1 : (r < 144000.0 ? l : l - 1);
        m = m < 0 ? 0 : (m > 3 ? 3 : m);
    } else {
        m = rtOversamplingMode - 1;
    }
    if (m != hostOversamplingMode) {
        hostOversamplingMode = m;
        setParamValueAtTime(paramHostOversamplingMode, m, true, audioEnv->streamPosition);
    }
}

void CAudioWrapper::setSampleRate(double rate)
{
    {
        // Setting the same rate again does nothing. A new one is only stored and marked here; the
        // next resetProcessing begins a chunk at it.
        CCriticalSectionLock hold(audioEnv->lock);
        if (rate == audioEnv->sampleRate)
            return;
        audioEnv->sampleRate = rate;
        reconfigure = true;
    }
    // Sent after the lock is released, since getSampleRate takes the same lock and may be asked
    // for the value in answer.
    interfaceBase->sendSampleRate(-1);
}

// ---- host callbacks and data provider --------------------------------------------------------------

int32_t CAudioWrapper::getInputChannelCount()
{
    // The counts are read under the environment's lock, as the interface may ask from another
    // thread than the one that processes.
    CCriticalSectionLock hold(audioEnv->lock);
    return hostInputCount;
}

int32_t CAudioWrapper::getOutputChannelCount()
{
    CCriticalSectionLock hold(audioEnv->lock);
    return hostOutputCount;
}

int32_t CAudioWrapper::getSidechainChannelCount()
{
    CCriticalSectionLock hold(audioEnv->lock);
    return sidechainCount;
}

double CAudioWrapper::getSampleRate()
{
    CCriticalSectionLock hold(audioEnv->lock);
    return audioEnv->sampleRate;
}

// An undo step's gesture (a knob held under the pointer, a reset, a value
// pasted): the host's gesture of the parameter is begun with the first step
// that holds it and ended (or held, see kMinGestureMs) with the last. A
// parameter the running client edit began already stays in that gesture,
// which the step then ends.
void CAudioWrapper::beginParamGesture(CAudioParam* param, int32_t group, int32_t element)
{
    // The count goes up even when the host is not called, so nested steps on one parameter must
    // end as often as they begin. With two steps the host sees one begin and one end.
    const int32_t i = gestureIndexOf(param, group, element);
    if (i < 0 || stepGestures[i]++ > 0)
        return;
    for (int32_t k = 0; k < clientEditGestures.getCount(); ++k)
        if (clientEditGestures[k] == i) {
            // Taken off the client edit's list, so that endClientEdit does not close a gesture the
            // step now owns.
            clientEditGestures.remove(k);
            return;
        }
    openHostGesture(i);
}

void CAudioWrapper::endParamGesture(CAudioParam* param, int32_t group, int32_t element)
{
    // An end without a begin is ignored and the count stays at zero or above. The host's gesture
    // is closed by the call that brings it back to zero.
    const int32_t i = gestureIndexOf(param, group, element);
    if (i >= 0 && stepGestures[i] > 0 && --stepGestures[i] == 0)
        closeHostGesture(i);
}

int32_t CAudioWrapper::gestureIndexOf(CAudioParam* param, int32_t group, int32_t element)
{
    // Gives -1 before ready, for an unknown parameter and for an element or group without a host
    // parameter. Callers take -1 as nothing to do.
    auto* entry = ready ? gestureMap.find(param) : nullptr;
    auto* index = entry ? entry->value.find(element << 8 | group) : nullptr;
    return index ? index->value : -1;
}

// Undo and redo, A/B, programs and presets chosen, a value pasted: a client
// edit that is no gesture of an undo step still reaches the host inside a
// gesture of each parameter it changes, as a host recording touched
// parameters needs it. The gestures follow the automates (only what changed
// is begun) and are ended (or held) together when the edit ends.
void CAudioWrapper::beginClientEdit()
{
    // A nested edit of the same instance just deepens the count, so its gestures stay open until
    // the outermost edit ends.
    if (clientEditOf == this) {
        ++clientEditDepth;
        return;
    }
    // An edit of another instance may be running on this thread. It is remembered here and put
    // back by endClientEdit, so the edits must end in the reverse order of their begins.
    interruptedClientEdit = clientEditOf;
    clientEditOf = this;
    clientEditDepth = 1;
}

void CAudioWrapper::endClientEdit()
{
    // The test comes before the decrement, so an end from an instance whose edit is not the
    // current one leaves the count alone.
    if (clientEditOf != this || --clientEditDepth > 0)
        return;
    // Gestures an undo step took over are no longer in this list and stay open for that step to
    // end.
    for (int32_t index : clientEditGestures)
        closeHostGesture(index);
    clientEditGestures.resize(0);
    clientEditOf = interruptedClientEdit;
    interruptedClientEdit = nullptr;
}

void CAudioWrapper::beginClientEditGesture(int32_t index)
{
    // Nothing is begun outside an edit of this instance on this thread, or when an undo step
    // already holds the parameter's gesture.
    if (clientEditOf != this || !ready || index < 0 || index >= stepGestures.getCount() || stepGestures[index] > 0)
        return;
    // A parameter changed several times in one edit is begun once, to match the single close at
    // its end.
    for (int32_t begun : clientEditGestures)
        if (begun == index)
            return;
    clientEditGestures.append(index);
    openHostGesture(index);
}

void CAudioWrapper::openHostGesture(int32_t index)
{
    HostGesture& g = hostGestures[index];
    // The end of the earlier gesture is still owed to the host. It goes out before the new begin,
    // so that begins and ends stay paired.
    if (g.state == kGestureHeld) {
        g.state = kGestureNone;
        --heldGestureCount;
        endHostGesture(index);
    }
    // Under a hold of another thread no call reaches the host: no gesture
    // begins, and none ends for it.
    if (platformThreadHoldsTaken() > 0)
        return;
    // Set only when the host is really told. closeHostGesture turns away any other state, so a
    // gesture skipped under a hold gets no end either.
    g.state = kGestureOpen;
    g.begunAt = platformTickCount();
    beginEdit(index);
}

void CAudioWrapper::closeHostGesture(int32_t index)
{
    // Ends the gesture at once when it lasted kMinGestureMs or longer; a shorter one is held, so
    // that the host does not see begin and end nearly together.
    HostGesture& g = hostGestures[index];
    if (g.state != kGestureOpen)
        return;
    // Under a hold (a close releasing the editor) the gesture is not held:
    // it ends with the others the close gathers.
    if (platformThreadHoldsTaken() == 0 && platformTickCount() - g.begunAt < kMinGestureMs) {
        // The hidden window is made at the first short gesture and kept for later ones. Its timer
        // messages arrive on the thread that made it, hence the note of that thread.
        if (!holdWindow) {
            PlatformWindowGroupScope group(windowGroup);
            holdWindow = createPlatformWindow(&holdWindowProc, this);
            holdWindowThread = currentPlatformThread();
        }
        // Marked as held before the call, because endGesturesDue looks for held gestures to find
        // the next due time.
        g.state = kGestureHeld;
        ++heldGestureCount;
        // Held until the timer ends it; ended now on a thread that can have
        // no timer of that window.
        if (endGesturesDue(false))
            return;
        // Puts the gesture back as if it had not been held, so that the lines below end it
        // directly.
        g.state = kGestureOpen;
        --heldGestureCount;
    }
    g.state = kGestureNone;
    endHostGesture(index);
}

void CAudioWrapper::endHostGesture(int32_t index)
{
    // While a thread is held the end cannot go to the host; the index waits in the list until
    // endGatheredGestures runs.
    if (platformThreadHoldsTaken() > 0)
        gatheredEnds.append(index);
    else
        endEdit(index);
}

bool CAudioWrapper::endGesturesDue(bool all)
{
    // Ends the held gestures whose time has come, or each held one when all is set, and finds the
    // earliest due time among the rest. The walk stops early once none is held.
    const int64_t now = platformTickCount();
    int64_t next = INT64_MAX;
    for (int32_t i = 0; i < hostGestures.getCount() && heldGestureCount > 0; ++i) {
        HostGesture& g = hostGestures[i];
        if (g.state != kGestureHeld)
            continue;
        // A gesture begun 30 ms ago is due in kMinGestureMs - 30 ms.
        const int64_t due = g.begunAt + kMinGestureMs;
        if (!all && due > now) {
            next = std::min(next, due);
            continue;
        }
        // State and count are settled before the host is called, so that a call coming back from
        // the host finds the gesture closed.
        g.state = kGestureNone;
        --heldGestureCount;
        endHostGesture(i);
    }
    // Nothing is left to wait for, so the timer is stopped; otherwise it would go on firing.
    if (next == INT64_MAX) {
        if (holdWindow)
            killPlatformTimer(holdWindow, kHoldTimerId);
        return true;
    }
    // One timer serves all held gestures, set to the earliest of them; when it fires, this method
    // runs again and sets it for the next.
    return holdWindow && setPlatformTimer(holdWindow, kHoldTimerId, (uint32_t)(next - now)) == 0;
}

void CAudioWrapper::endGatheredGestures()
{
    // Stays without effect while any hold remains, so with nested holds the ends go out after the
    // last is given back.
    if (platformThreadHoldsTaken() > 0 || gatheredEnds.getCount() == 0)
        return;
    // The ends are moved to a local list first. A call back from the host may gather new ones,
    // which must not change the list being walked.
    CSmallArray<int32_t, 8> ending;
    for (int32_t index : gatheredEnds)
        ending.append(index);
    gatheredEnds.resize(0);
    for (int32_t index : ending)
        endEdit(index);
}

void CAudioWrapper::releaseHoldWindow()
{
    // The member is cleared before the window is destroyed, so that endGesturesDue sees no window
    // to set a timer on.
    PlatformWindow window = holdWindow;
    holdWindow = nullptr;
    holdWindowThread = nullptr;
    // The window and its timer go, from another thread than the window's
    // too: nothing reaches its procedure after this (a call of it under way
    // there would be waited for; the host binding holds that thread first).
    if (window)
        destroyPlatformWindow(window);
}

intptr_t CAudioWrapper::holdWindowProc(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // Messages can arrive while the window is being made and carries no wrapper yet; these are
    // answered with 0.
    auto* wrapper = static_cast<CAudioWrapper*>(getPlatformWindowUserData(window));
    if (!wrapper)
        return 0;
    if (message != kPlatformTimerMessage)
        return defaultPlatformWindowProc(window, message, wParam, lParam);
    // Passes false, so gestures not yet due stay held and the timer is set anew for them.
    wrapper->endGesturesDue(false);
    return 0;
}

void CAudioWrapper::importChannelLabels()
{
    CAudioParam* param = paramCollector->getParam(CString("plugin.modMain.io-params.in-channel-names"));
    if (!param)
        return;
    // The parameter's lock is taken first and the label lock inside it; code that needs both must
    // keep this order.
    CAudioParamLockHolder scope(param, nullptr);
    CAudioParamData* data = nullptr;
    CSmallArray<double, 8> ids;
    {
        // The labels are compared and copied under this lock, which is given up before the
        // parameter is set and the step submitted.
        CCriticalSectionLock holdLabels(labelLock);
        const int32_t n = channelLabels.getCount();
        if (n == 0)
            return;
        // Labels equal to the parameter's texts leave early, so that an unchanged import adds no
        // undo step.
        bool same = true;
        for (int32_t i = 0; i < n && same; ++i)
            same = *channelLabels[i] == param->getElementText(0, i);
        if (same)
            return;
        data = new CAudioParamData();
        // A string element holds the number of a text in the data object. The label becomes such
        // an id, stored as a double like other element values.
        for (int32_t i = 0; i < n; ++i)
            ids.append((double)data->addString(*channelLabels[i]));
    }
    const CAudioParamFormat format = param->getFormat();
    // A parameter of another shape is left alone, as the ids would mean nothing in it.
    if (param->isDefined() && format.elementSize == 1 && format.dataType == CAudioParamData::kTypeString) {
        // The whole import is one undo step, so a single undo brings back the earlier names.
        auto* step = newPooled<CAudioParamUndoStep>(CString("Channel label import"), false, -1);
        CAudioParamChange change;
        change.group = 0;
        change.firstElement = 0;
        change.count = ids.getCount();
        change.isReplacing = true;
        change.originator = static_cast<CAudioExtParamHostBridge*>(this);
        change.format = format;
        change.values = &ids[0];
        change.data = data;
        param->setValues(change, &scope, CAudioParamSetContext{step, nullptr, false, 0.0});
        interfaceBase->submitStep(step, false);
    }
    delete data;
}

void CAudioWrapper::CProgramChangeBridge::onNotify(const CBridgeNotify* record)
{
    // Changes this wrapper made itself are skipped, as are those before ready; a notification
    // without a record counts as coming from elsewhere.
    const void* source = record ? record->source : nullptr;
    if (source == static_cast<const void*>(owner) || !owner->ready)
        return;
    owner->updateDisplay();
}

// ---- state chunk ---------------------------------------------------------------------------------

CError* CAudioWrapper::getChunk(CByteBlock& result, bool isPreset, bool withPrefix)
{
    // The result block is used twice: first it carries the plain record out of the buffer, then,
    // once the buffer has been written anew from it, it receives the finished chunk.
    CMemoryWriteBuffer buffer(2048);
    CError* e = isPreset ? registry->acquirePreset(false, -1, -1, buffer) : registry->acquireBank(false, buffer);
    if (e)
        return passError(e, kLocGetChunk);
    buffer.takeData(result, true);
    if (withPrefix) {
        // Four 32-bit zeros, 16 bytes in all, stay uncompressed ahead of the section. setChunk
        // skips the same 16 bytes without reading them, so both sides must be called with the same
        // withPrefix.
        const int32_t zeros[4] = {};
        if (CError* w = buffer.write(zeros, (int32_t)sizeof(zeros)))
            return passError(w, kLocGetChunk);
    }
    if (CError* w = buffer.writeCompressedData(result, isPreset ? kSectionPreset : kSectionBank))
        return passError(w, kLocGetChunk);
    buffer.takeData(result, true);
    return nullptr;
}

CError* CAudioWrapper::setChunk(const void* data, int32_t size, bool isPreset, bool withPrefix)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (withPrefix) {
        // A chunk with no more than the prefix holds no state and is accepted without changing
        // anything. One of 100 bytes leaves 84 for the section.
        if (size <= 16)
            return nullptr;
        bytes += 16;
        size -= 16;
    }
    if (!bytes || size <= 0)
        return nullptr;
    // The section reader inflates no more than the declared size and one
    // byte past it, and accepts the stream only when it ends there with its
    // checksum: a chunk that would inflate further, or is cut short, fails
    // after work bounded by what it declares.
    CMemoryReader reader(bytes, size);
    CByteBlock record;
    // The section kind must match the one getChunk wrote, so a bank has to be read back as a bank
    // and a preset as a preset.
    if (CError* e = reader.readCompressedData(record, isPreset ? kSectionPreset : kSectionBank))
        return passError(e, kLocSetChunk);
    // Reads from the inflated record without owning it, so the block must stay until activation is
    // done.
    CMemoryReader recordReader(record.getData(), record.getSize());
    CError* e = isPreset ? registry->activatePreset(recordReader, true, -1)
                         : registry->activateBank(recordReader, true);
    return passError(e, kLocSetChunk);
}

// ---- shared settings and window size -----------------------------------------------------------

CAudioWrapper::CGlobalParam* CAudioWrapper::addBridge()
{
    // The list owns the bridge and the destructor deletes it. Bridges are held by pointer, so
    // their addresses stay put when the list grows.
    auto* bridge = new CGlobalParam();
    globalParams.append(bridge);
    return bridge;
}

void CAudioWrapper::bindGlobalParam(CGlobalParam* bridge, CAudioParamCollector* collector, const CString& fullName,
                                    CApplicationData* store, const CString& itemName)
{
    // Store, name and parameter are set before anything is connected, since a notification uses
    // them at once. A parameter that was not found leaves the bridge unconnected.
    bridge->store = store;
    bridge->itemName = itemName;
    bridge->param = collector->getParam(fullName);
    CAudioParam* param = bridge->param;
    if (!param)
        return;
    // The store calls its bridges under its bridge lock, and a data bridge
    // then takes its parameter's lock: connecting a bridge (under a lock of
    // the bridges' registry that other bases share, then the base's bridge
    // lock) while holding the parameter's lock would take them the other way
    // round. So no bridge is connected under the parameter's lock; a change
    // of the parameter that comes before its lock is taken here is written
    // as any later one.
    bridge->connect(collector, CAudioParamCollector::keyOf(param));
    {
        CAudioParamLockHolder scope(param, nullptr);
        if (param->isDefined()) {
            if (CAudioParamConverter* converter = param->info.getConverter(0)) {
                // The parameter's own default, as text, is kept for applyStoredText, which uses it
                // when the store has no such item.
                const double* v = param->values.getDefaultElement(0);
                bridge->defaultText = converter->valueToText(param->info, 0, v ? *v : 0.0, &param->values.data,
                                                             ConverterDisplayNormal);
            }
        }
        // The stored setting wins over the parameter's present value when an instance starts.
        bridge->applyStoredText();
        bridge->dataBridge.owner = bridge;
    }
    // The key is the address of the bridge's own name, so the bridge must not move or be copied
    // while it is connected.
    bridge->dataBridge.connect(store, (int64_t)(intptr_t)&bridge->itemName);
}

CAudioWrapper::CGlobalParam::~CGlobalParam()
{
    // Both directions are cut before the members go, first the store's side, whose notifications
    // would write to the parameter.
    dataBridge.connect(nullptr, 0);
    connect(nullptr, 0);
}

void CAudioWrapper::CGlobalParam::applyStoredText()
{
    // Expects the parameter's lock to be held by the caller. Text that does not convert is
    // ignored, and the parameter keeps its value.
    const CString text = readAppDataString(*store, itemName, defaultText);
    if (!isNumeric(param))
        return;
    CAudioParamConverter* converter = param->info.getConverter(0);
    if (!converter)
        return;
    bool ok = false;
    const double value = converter->textToValue(param->info, 0, text, &ok);
    if (!ok)
        return;
    // The bridge names itself as originator, so that onNotify recognises the change and does not
    // write it straight back to the store.
    CAudioParamChange change = element0Change(param, &value, this);
    param->setValues(change, nullptr, CAudioParamSetContext{nullptr, nullptr, false, 0.0});
}

void CAudioWrapper::CGlobalParam::onNotify(const CBridgeNotify* record)
{
    // Drops the echo of applyStoredText. Without this, a setting read from the store would be
    // written to it again.
    if (record && record->source == this)
        return;
    // The item is written once the thread holds no parameter lock: the store
    // calls its bridges under its bridge lock, and the other instances' data
    // bridges take their parameters' locks there. A write already queued (on
    // this thread or another) will read this change too.
    if (writePending.exchange(true, std::memory_order_acq_rel))
        return;
    // The bridge has a single task record, and the flag above keeps it from being queued twice.
    pendingWrite.owner = this;
    pendingWrite.run = [](CAudioParamLockHolder::DeferredTask* t) {
        CGlobalParam* owner = static_cast<PendingWrite*>(t)->owner;
        // The flag is cleared before the value is read. A change that comes during the write then
        // queues another one; cleared afterwards, that change could be lost.
        owner->writePending.store(false, std::memory_order_release);
        owner->writeItem();
    };
    CAudioParamLockHolder::deferUntilUnlocked(&pendingWrite);
}

void CAudioWrapper::CGlobalParam::writeItem()
{
    CString text;
    {
        // The value is turned into text under the parameter's lock, which ends with this block, so
        // that the store is called without it.
        CAudioParamLockHolder scope(param, nullptr);
        if (!param->isDefined())
            return;
        const double* v = param->values.getElement(0, 0);
        CAudioParamConverter* converter = param->info.getConverter(0);
        if (!v || !converter)
            return;
        text = converter->valueToText(param->info, 0, *v, &param->values.data, ConverterDisplayNormal);
    }
    // Passes the bridge as the source, by which its own data bridge knows the write and leaves the
    // parameter alone, while the bridges of other instances take it over.
    store->setString(itemName, text, this);
}

void CAudioWrapper::CGlobalParam::CDataBridge::onNotify(const CBridgeNotify* record)
{
    // The parameter already holds the value this bridge has just written, so reading it back would
    // serve nothing.
    if (record && record->source == owner)
        return;
    CAudioParamLockHolder scope(owner->param, nullptr);
    owner->applyStoredText();
}

int32_t CAudioWrapper::applyWindowSize()
{
    // Returns 0 when there is no usable size parameter or the window could not be sized, and 1
    // when the size is in place or was unchanged.
    if (!windowResizing || !paramWindowSize)
        return 0;
    int32_t width, height;
    {
        CAudioParamLockHolder scope(paramWindowSize, nullptr);
        if (!paramWindowSize->isDefined())
            return 0;
        const CAudioParamStorage& v = paramWindowSize->values;
        const double* g0 = v.getGroupValues(0);
        const int32_t n = g0 ? v.getElementCount(0) : 0;
        const double* d0 = v.getDefaultElement(0);
        const double* d1 = v.getDefaultElement(1);
        const double w0 = n >= 1 ? g0[0] : (d0 ? *d0 : 0.0);
        // A missing height falls back to the second default, then to the first, then to 0. With
        // the single value 800, defaults 800 and 600 and a scale of 1.5, the editor becomes 1200
        // by 900.
        const double w1 = n >= 2 ? g0[1] : (d1 ? *d1 : (d0 ? *d0 : 0.0));
        width = roundToPixels(uiScale() * w0);
        height = roundToPixels(uiScale() * w1);
    }
    // Sizes are compared in whole pixels, so a change too small to move either side does not touch
    // the window.
    if (width != editorWidth || height != editorHeight) {
        // Stored before the window is sized, so that a call coming back in during the resize finds
        // no difference and ends there.
        editorWidth = width;
        editorHeight = height;
        if (ready)
            return sizeWindow(width, height) ? 1 : 0;
    }
    return 1;
}

void CAudioWrapper::CWinSizeParamListener::onNotify(const CBridgeNotify*)
{
    owner->applyWindowSize();
}

} // namespace tmb
