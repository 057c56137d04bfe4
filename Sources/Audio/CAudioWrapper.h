#pragma once

// The host-independent half of one plug-in instance: it owns the instance's
// object tree (an instance root holding a copy of the run-time template
// "plugin"), the two ends of the processing graph ("plugin.modMain" and
// "plugin.modOutput"), reads the project's and the maker's shared settings,
// and links a few parameters to application-data items. A host binding
// derives from it and turns its virtual host operations into host calls.
//
// Threads: construction, init, priming, resume, suspend and the state chunk
// run on the host's dispatcher thread; block processing and the transport
// setters on the audio thread; the data-provider operations on whatever
// thread the interface base runs them (they take the environment's lock).

#include "Audio/CAudioExtParamHostBridge.h"
#include "Audio/CAudioInterfaceDataProvider.h"
#include "Audio/CAudioParam.h"
#include "Core/CBridge.h"
#include "Core/CByteBlock.h"
#include "Core/CError.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Platform/CCriticalSection.h"
#include "Platform/MessageQueue.h"

#include <atomic>
#include <cstdint>

namespace tmb {

struct AudioChunk;
class CApplicationData;
class CAudioCCTable;
class CAudioEnv;
class CAudioExtParamList;
class CAudioInterfaceBase;
class CAudioParam;
class CAudioParamCollector;
class CAudioParamRegistry;
class CAudioProcessBase;
class CAudioProcessDefBase;
class CAudioVizCollector;
class CModOutput;
class CObject;
class CTMBDKContext;
class CTMBDKContextObject;
struct InputSource;
struct ProcessEnv;

class CAudioWrapper : public CAudioExtParamHostBridge, public CAudioInterfaceDataProvider {
public:
    // The most host channels and internal channels the wrapper handles.
    static constexpr int32_t kMaxChannels = 32;
    // Host blocks are cut into sub-blocks of at most this many frames.
    static constexpr int32_t kMaxSubBlock = 512;

    // A parameter that follows a named item of an application-data store,
    // and writes its changes back to it.
    class CGlobalParam : public CBridge {
    public:
        class CDataBridge : public CBridge {
        public:
            void onNotify(const CBridgeNotify* record) override;
            CGlobalParam* owner = nullptr;
        };

        CGlobalParam() = default;
        ~CGlobalParam() override;
        void onNotify(const CBridgeNotify* record) override;

        // Reads the item (or the default text) and applies it to the
        // parameter when it parses; the parameter's lock is held.
        void applyStoredText();
        // Stores the text of the parameter's value as the item (no
        // parameter lock held).
        void writeItem();

        CDataBridge dataBridge;
        // The one pending write of the item: changes made before it runs are
        // written together (it reads the value when it runs), so a change
        // takes no memory, also on the audio thread.
        struct PendingWrite : CAudioParamLockHolder::DeferredTask {
            CGlobalParam* owner = nullptr;
        };
        PendingWrite pendingWrite;
        std::atomic<bool> writePending{false};
        CAudioParam* param = nullptr;
        CApplicationData* store = nullptr;
        CString itemName;
        CString defaultText;
    };

    // Follows the window-size parameter and asks the host to resize.
    class CWinSizeParamListener : public CBridge {
    public:
        explicit CWinSizeParamListener(CAudioWrapper* owner) : owner(owner) {}
        ~CWinSizeParamListener() override { connect(nullptr, 0); }
        void onNotify(const CBridgeNotify* record) override;
        CAudioWrapper* owner;
    };

    // Turns the master registry's change notifications into host display
    // refreshes (except the wrapper's own changes).
    class CProgramChangeBridge : public CBridge {
    public:
        explicit CProgramChangeBridge(CAudioWrapper* owner) : owner(owner) {}
        ~CProgramChangeBridge() override { connect(nullptr, 0); }
        void onNotify(const CBridgeNotify* record) override;
        CAudioWrapper* owner;
    };

    CAudioWrapper();
    ~CAudioWrapper() override;
    CAudioWrapper(const CAudioWrapper&) = delete;
    CAudioWrapper& operator=(const CAudioWrapper&) = delete;

    // ---- host-side operations (the host binding implements them) ------------
    void automateParameter(int32_t index, double value) override { (void)index, (void)value; }
    virtual CError* init();
    // The answers are bool, as the host binding's own requests of the same
    // names are (one override in the binding serves both): true when the
    // host accepted.
    virtual bool updateDisplay() { return false; }
    virtual bool beginEdit(int32_t index)
    {
        (void)index;
        return false;
    }
    virtual bool endEdit(int32_t index)
    {
        (void)index;
        return false;
    }
    virtual bool sizeWindow(int32_t width, int32_t height)
    {
        (void)width, (void)height;
        return false;
    }
    virtual void onLatencyChanged();

    // ---- data provider ------------------------------------------------------
    int32_t getInternalChannelCount() override { return internalChannelCount; }
    int32_t getGroupCount() override { return groupCount; }
    int32_t getInputChannelCount() override;
    int32_t getOutputChannelCount() override;
    int32_t getSidechainChannelCount() override;
    double getSampleRate() override;
    void beginParamGesture(CAudioParam* param, int32_t group, int32_t element) override;
    void endParamGesture(CAudioParam* param, int32_t group, int32_t element) override;
    void beginClientEdit() override;
    void endClientEdit() override;
    void importChannelLabels() override;

    // ---- look-ups and project settings --------------------------------------
    CError* acquirePluginCode();
    CError* parseVersion();
    // Sets element 0 of group 0 of a numeric, defined parameter.
    void setParamValueAtTime(CAudioParam* param, double value, bool fromAudioThread, double time,
                             const void* originator = nullptr);

    // ---- run time -----------------------------------------------------------
    void resume();
    void suspend();
    void primeProcessing();
    void resetProcessing();
    void clearLatencyChange();
    void setHostBpm(double tempo);
    void setHostRecording(bool recording);
    void setHostOffline(bool offline);
    void setSampleRate(double rate);

    // ---- state chunk ----------------------------------------------------------
    // The chunk of the Session Bank (or the current program) into result.
    CError* getChunk(CByteBlock& result, bool isPreset, bool withPrefix);
    // Restores the registry from a chunk: all or nothing.
    CError* setChunk(const void* data, int32_t size, bool isPreset, bool withPrefix);

    // ---- shared settings and window size --------------------------------------
    CGlobalParam* addBridge();
    void bindGlobalParam(CGlobalParam* bridge, CAudioParamCollector* collector, const CString& fullName,
                         CApplicationData* store, const CString& itemName);
    int32_t applyWindowSize();

    // ---- read by the host binding and tests -------------------------------------
    bool isReady() const { return ready; }
    int32_t getPluginCode() const { return pluginCode; }
    int32_t getVersionMajor() const { return versionMajor; }
    int32_t getVersionMinor() const { return versionMinor; }
    int32_t getVersionBuild() const { return versionBuild; }
    const CString& getPluginName() const { return pluginName; }
    const CString& getVendorName() const { return vendorName; }
    int32_t getEditorWidth() const { return editorWidth; }
    int32_t getEditorHeight() const { return editorHeight; }
    CObject* getInstanceRoot() const { return instanceRoot; }
    CObject* getProjectObject() const { return projectObject; }
    CAudioExtParamList* getExtParamList() const { return extParamList; }
    CAudioParamRegistry* getRegistry() const { return registry; }
    CAudioEnv* getAudioEnv() const { return audioEnv; }
    CAudioParamCollector* getParamCollector() const { return paramCollector; }
    CAudioVizCollector* getVizCollector() const { return vizCollector; }
    int32_t getHostOversamplingMode() const { return hostOversamplingMode; }

    // ---- the host's gestures --------------------------------------------------
    // A host that records touched parameters by sampling them on a timer
    // (Touch mode) records nothing of a gesture that begins and ends between
    // two samples, and its playback then takes the edit back. So a gesture
    // that would end sooner than kMinGestureMs after its begin (a program
    // chosen, an undo, a value pasted or reset) is held open and ended by a
    // timer of the user-interface thread that made the edit, at its first
    // idle at least that long after the begin (the platform clock). A new
    // gesture of the same parameter ends a held one first, so that begins
    // and ends of a parameter always alternate. The host binding ends every
    // held gesture at once when the editor or the instance closes.
    //
    // While the calling thread holds another thread out of its procedures
    // (a close releasing the editor there: PlatformThreadHold), nothing
    // calls the host: a host may take, in endEdit, a lock of its own that
    // it holds around its calls on the held thread, which waits at the hold
    // with it. Every gesture that ends meanwhile (a held one, or an open one
    // whose undo step a view ends as it goes: a knob under a drag) is
    // gathered and not held, and none begins; the holder ends the gathered
    // ones with endGatheredGestures once it has let go.
    static constexpr int64_t kMinGestureMs = 100;
    void endHeldGestures() { endGesturesDue(true); }
    // Ends the gathered gestures with the host; nothing while the calling
    // thread still holds another (the outer holder ends them).
    void endGatheredGestures();
    bool hasGatheredGestures() const { return gatheredEnds.getCount() > 0; }
    // Lets go of the hold window: its timer never reaches this object again,
    // and the window and its timer go (at once on their own thread, at that
    // thread's next pump from another). Gestures still held then end only
    // through endHeldGestures. Called as the instance goes, on the window's
    // thread or on one that holds it (PlatformThreadHold) out of its
    // procedures: the window's procedure ends gestures by calling the host,
    // and no lock is held meanwhile that a close would wait for. A later hold
    // makes a new window.
    void releaseHoldWindow();

    // Called by the host binding when the host wants the instance gone: the
    // editor's MIDI hook (MIDI events do nothing in this product).
    virtual void onMidiEvent(int32_t status, int32_t channel, int32_t data1, int32_t data2, double time)
    {
        (void)status, (void)channel, (void)data1, (void)data2, (void)time;
    }

protected:
    // The host binding calls it just before it tells the host of an automate
    // of a host parameter: inside a client edit on this thread, a parameter
    // that no undo step of the client holds in a gesture is begun here, once
    // per edit (the edit's end ends it, or holds it). Elsewhere, the audio
    // thread included, it does nothing.
    void beginClientEditGesture(int32_t index);

    // The host index of an element of a parameter, -1 for none (or before
    // priming).
    int32_t gestureIndexOf(CAudioParam* param, int32_t group, int32_t element);
    // Begins the host's gesture of a host index, after ending a held one of
    // it; ends one or holds it (see kMinGestureMs); ends the held gestures
    // whose time has come (all of them when `all`) and sets the hold timer
    // for the next: false when it cannot be set on this thread.
    void openHostGesture(int32_t index);
    void closeHostGesture(int32_t index);
    bool endGesturesDue(bool all);
    // Ends the gesture with the host, or gathers its end (under a hold).
    void endHostGesture(int32_t index);
    static intptr_t holdWindowProc(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);

    // A buffer slot of m float64 samples appended to host input channel i of
    // the current host input chunk, for the caller to fill; none when no slot
    // could be had (the graph then sees no data for that channel).
    double* appendHostInput(int32_t channel, int32_t m);

    CObject* instanceRoot = nullptr;
    CObject* projectObject = nullptr;
    CObject* pluginObject = nullptr;
    CAudioExtParamList* extParamList = nullptr;
    CAudioParamRegistry* registry = nullptr;
    int32_t pluginCode = 0;
    int32_t internalChannelCount = 0;
    int32_t groupCount = 0;
    int32_t versionMajor = 0;
    int32_t versionMinor = 0;
    int32_t versionBuild = 0;
    bool forceTwoChannels = false;
    bool latencyChangePending = true;
    bool vizAlwaysActive = false;
    CTMBDKContext* dspContext = nullptr;
    InputSource* hostInput = nullptr;
    AudioChunk* hostInputChunk = nullptr;
    int32_t hostInputCount = 1;
    int32_t hostOutputCount = 1;
    bool reconfigure = true;
    int32_t sidechainCount = 0;
    CSmallArray<CString*, 8> channelLabels;
    CCriticalSection labelLock{4000};
    bool ready = false;
    CTMBDKContextObject* dspContextObject = nullptr;
    CAudioEnv* audioEnv = nullptr;
    ProcessEnv* processEnv = nullptr;
    CAudioParamCollector* paramCollector = nullptr;
    CAudioVizCollector* vizCollector = nullptr;
    CAudioInterfaceBase* interfaceBase = nullptr;
    CString pluginName;
    CString vendorName;
    CAudioProcessDefBase* mainDef = nullptr;
    CString mainName;
    CAudioProcessBase* mainProcess = nullptr;
    CAudioProcessDefBase* outputDef = nullptr;
    CString outputName;
    CAudioProcessBase* outputProcess = nullptr;
    CModOutput* outputModule = nullptr;
    CAudioCCTable* ccTable = nullptr;
    // parameter -> (element << 8 | group) -> host index
    CTreeMap<CAudioParam*, CTreeMap<int32_t, int32_t>> gestureMap;
    // Gestures the client's undo steps hold open, per host index.
    CSmallArray<int32_t, 32> stepGestures;
    // The host's gesture of each host index: none, open (an undo step or the
    // running client edit holds it) or held (its edit is over, its end waits
    // for the hold timer), and when it began (platform clock).
    enum GestureState : int32_t { kGestureNone, kGestureOpen, kGestureHeld };
    struct HostGesture {
        GestureState state = kGestureNone;
        int64_t begunAt = 0;
    };
    CSmallArray<HostGesture, 32> hostGestures;
    int32_t heldGestureCount = 0;
    // The host indices of gestures ended under a hold, in order, for the
    // holder to end with the host (see kMinGestureMs).
    CSmallArray<int32_t, 8> gatheredEnds;
    // The hidden window whose timer ends held gestures, made on the thread
    // of the first hold (the editor's), and that thread; a gesture that
    // would be held on another thread, which cannot set that timer, ends at
    // once. The instance's end lets go of it (releaseHoldWindow).
    PlatformWindow holdWindow = nullptr;
    PlatformThreadRef holdWindowThread;
    // The group of the instance's windows, its editor's among them: a close
    // from inside a procedure of one of them leaves the instance for later.
    const PlatformWindowGroup windowGroup = newPlatformWindowGroup();
    // The client edit running on the user-interface thread: its nesting, the
    // host indices it began a gesture of (in order), and the edit of another
    // instance it interrupted on that thread.
    int32_t clientEditDepth = 0;
    CSmallArray<int32_t, 32> clientEditGestures;
    const CAudioWrapper* interruptedClientEdit = nullptr;
    bool mainInput64 = false;
    bool mainInputInterleaved = false;
    bool output64 = false;
    bool outputInterleaved = false;
    bool sidechain64 = false;
    bool sidechainInterleaved = false;
    bool latencyChangeCleared = false;
    int32_t rtOversamplingMode = 0;
    int32_t offlineOversamplingLevel = 1;
    int32_t hostOversamplingMode = 0;
    double hostTempo = 0.0;
    bool hostRecording = false;
    bool followTempo = false;
    bool followRecording = false;
    bool hostOffline = false;
    CAudioParam* paramHostOversamplingMode = nullptr;
    CAudioParam* paramHostOffline = nullptr;
    CAudioParam* paramHostLatencyChange = nullptr;
    CAudioParam* paramHostBpm = nullptr;
    CAudioParam* paramHostRec = nullptr;
    CAudioParam* paramBypass = nullptr;
    CAudioParam* paramWindowSize = nullptr;
    int32_t editorWidth = 0;
    int32_t editorHeight = 0;
    bool windowResizing = false;
    CWinSizeParamListener* winSizeListener = nullptr;
    CSmallArray<CGlobalParam*, 8> globalParams;
    CProgramChangeBridge programChangeBridge{this};
};

} // namespace tmb
