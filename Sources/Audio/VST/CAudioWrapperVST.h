#pragma once

// The VST 2.4 binding of one plug-in instance: the host's effect record and
// entry points (AudioEffectX) on top of the host-independent wrapper.
//
// Host requests and automation: a program switch or a state restore that
// the host itself asked for is not reported back as automation (a host in
// automation-write mode would record it); the host is told to re-read its
// displays instead. Changes made anywhere else (the editor, the shared
// settings of another instance) are reported as automation.
//
// Sample types: processReplacing reads and writes float buffers and
// processDoubleReplacing double buffers, whatever precision the host
// announced, so a host calling the other entry point gets correct results
// and never an over-run. A process call writes every output channel the
// instance owns (the host's arrangement, else all it declared): zeros where
// the graph feeds none or the block cannot be processed. A NaN or infinite
// input sample enters the graph as 0.
//
// Threads: hosts call suspend and resume (and change the precision or the
// arrangement) on one thread while another may still be processing. Those
// calls and a block's processing exclude each other through the graph
// lock: the calls wait for the block to end; the audio thread only tries
// the lock, and a block that meets one of them in progress puts out silence
// and leaves the graph alone. Hosts known to need it, and every host when
// the "vst-func-sync" setting is on, have the audio thread wait for the lock
// instead (it then processes every block). A block asks the host for its
// time and then its process level before it takes the lock, and tells it of
// a latency change after releasing it: a host may answer either by
// suspending or resuming the instance, on the audio thread or on another
// thread it waits for (the level is asked last, so that a restart from
// inside the time request keeps the level the host gave it). A second
// resume without a suspend changes nothing (a rate set meanwhile waits for
// a resume after a suspend), and the host's
// arrangement changes only while suspended. The chunk calls are serialised
// with each other (never with the audio thread), and each thread that asks
// for a chunk gets a buffer of its own, valid until its next request; the
// buffer is freed then, when the thread ends or when the instance closes.
//
// Closing: the instance's windows (its editor's, its hold window) run on the
// thread that created the instance, the one that opened its editor and the
// one that made its hold window; their procedures reach the whole instance.
// effClose holds those threads out of their procedures (PlatformThreadHold)
// before the instance takes any lock of its own, and the instance goes at
// once, its editor's views before the parts they listen to. It waits for no
// thread that calls the host from inside a procedure (where it may wait for
// a lock the host holds around the close), and it releases nothing that a
// procedure under way on its own thread uses (a host closing the instance
// from inside a call the instance or its editor made): the instance then
// lets go of its host (no call reaches the host after effClose has
// returned) and of the display (its windows leave it at once, so that an
// editor may open on another thread while that thread stays in the host's
// call), and is released whole by that thread, outside its procedures, at
// its next pump (or as it ends). Nothing calls the host while a thread is
// held: the gestures the editor's release ends (a knob under a drag, the
// ones held open) are ended with the host once the holds are let go, and
// the close then starts again.

#include "Audio/CAudioWrapper.h"
#include "Audio/VST/AudioEffectX.h"
#include "Core/CByteBlock.h"
#include "Core/CSmallArray.h"
#include "Platform/MessageQueue.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace tmb {

class CAudioWrapperVSTEditor;
class CHostedWindow;

class CAudioWrapperVST : public AudioEffectX, public CAudioWrapper {
public:
    explicit CAudioWrapperVST(audioMasterCallback audioMaster);
    ~CAudioWrapperVST() override;

    // The module's entry point: a new instance's effect record, or none when
    // the host does not answer the version request or the instance cannot be
    // built (the error is shown and the instance destroyed).
    static AEffect* createInstance(audioMasterCallback audioMaster);

    // ---- host entry points ---------------------------------------------------
    intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override;
    void suspend() override;
    void resume() override;
    void setSampleRate(float rate) override;
    void setBlockSize(int32_t size) override;
    void setBlockSizeAndSampleRate(int32_t size, float rate) override;
    void processReplacing(float** inputs, float** outputs, int32_t sampleFrames) override;
    void processDoubleReplacing(double** inputs, double** outputs, int32_t sampleFrames) override;
    void setParameter(int32_t index, float value) override;
    float getParameter(int32_t index) override;
    int32_t getProgram() override;
    void setProgram(int32_t program) override;
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    void getParameterLabel(int32_t index, char* label) override;
    void getParameterDisplay(int32_t index, char* text) override;
    void getParameterName(int32_t index, char* text) override;
    int32_t getChunk(void** data, bool isPreset) override;
    int32_t setChunk(void* data, int32_t byteSize, bool isPreset) override;
    bool getProgramNameIndexed(int32_t category, int32_t index, char* text) override;
    bool setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output) override;
    bool getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output) override;
    bool setProcessPrecision(int32_t precision) override;
    int32_t processEvents(VstEvents* events) override;
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    int32_t getVendorVersion() override;
    intptr_t vendorSpecific(int32_t index, intptr_t value, void* ptr, float opt) override;
    int32_t canDo(char* text) override;
    int32_t getPlugCategory() override;

    // ---- wrapper host callbacks ------------------------------------------------
    void automateParameter(int32_t index, double value) override;
    CError* init() override;
    bool updateDisplay() override;
    bool beginEdit(int32_t index) override;
    bool endEdit(int32_t index) override;
    bool sizeWindow(int32_t width, int32_t height) override;

    // The process-wide switch read by the editor's window procedure: a
    // mouse press gives the editor window the keyboard focus.
    static bool focusOnPress;

    // Read by tests.
    bool audioThreadWaitsForGraph() const { return audioWaitsForGraph; }
    bool isDoublePrecision() const { return precision64; }
    int32_t getDeclaredInputCount() const { return declaredInputs; }
    int32_t getHostInputCount() const { return hostInputCount; }
    // The chunks held for the threads they were handed to, all instances'.
    static int32_t getHandedChunkCount();

    // The largest text vendorSpecific reads from a host buffer.
    static constexpr int32_t kMaxHostText = 255;

    // The thread that last opened the editor: host calls on it drain its
    // queue as those on the creating thread do.
    std::atomic<std::thread::id> editorThread{};

    // The group of the instance's windows (the editor's windows join it).
    PlatformWindowGroup getWindowGroup() const { return windowGroup; }

private:
    // effClose: releases the instance now, or leaves it to a thread whose
    // procedure under way reaches it (see Closing above). `this` is gone
    // or handed over when it returns.
    void closeInstance();
    // The hold window, the editor's trees and the held gestures go (the
    // gestures they end are gathered while threads are held).
    void releaseEditorSide();
    static void closeTask(void* instance);
    void releaseAfterCalls() override;
    void setInputFormat(int32_t count);
    void setOutputFormat(int32_t count);
    // Offline rendering follows the host's process level (asked for by the
    // caller, outside the graph lock when on the audio thread).
    void applyProcessLevel(int32_t level);
    // Whether the host has the instance resumed (graph lock held).
    bool isResumed();
    template <typename Sample>
    void processBlock(Sample** inputs, Sample** outputs, int32_t frames);
    // What a block asked the host before it took the graph lock.
    struct HostAnswers {
        int32_t processLevel = 0;
        bool timeKnown = false;
        int32_t timeFlags = 0;
        double tempo = 0.0;
    };
    // The part of a block done under the graph lock: true when the host is
    // to be told (after the lock is released) that the latency changed.
    template <typename Sample>
    bool processUnderGraphLock(Sample** inputs, Sample** outputs, int32_t frames, const HostAnswers& host);
    template <typename Sample>
    void pullOutput(Sample** outputs, int32_t m, int32_t h, int32_t channels);
    // Zeros into output channels [first, ownedOutputs) of a host block.
    template <typename Sample>
    void clearOutputs(Sample** outputs, int32_t frames, int32_t first);
    void setLabels(const VstSpeakerArrangement* arrangement, int32_t fallbackCount);
    // Drains the user-interface queue after a host call that arrived on the
    // thread that created the instance (see dispatcher).
    void pumpAfterHostCall(int32_t opcode);

    // The thread that created the instance: its queue holds the instance's
    // windows, timers and the messages other threads post to them.
    std::thread::id creatorThread = std::this_thread::get_id();
    // Its queue, which holds the instance's windows: held by a close.
    PlatformThreadRef creatorQueue = currentPlatformThread();
    // Held by a block's processing and by every call that rebuilds or
    // resets what the graph processes with (see the threads above).
    CCriticalSection graphLock{4000};
    // The audio thread waits for the graph lock rather than only trying it.
    bool audioWaitsForGraph = false;
    // Output channels a process call writes: the host's arrangement, else
    // all declared (changed under the graph lock only; read also by a
    // block that did not get the lock).
    std::atomic<int32_t> ownedOutputs{1};
    // The chunk calls, one at a time.
    CCriticalSection chunkLock{4000};
    VstSpeakerArrangement* inputArrangement = nullptr;
    VstSpeakerArrangement* outputArrangement = nullptr;
    bool precision64 = false;
    CString hostProduct;
    CString hostVendor;
    bool hostOfflineFlag = false;
    int32_t declaredInputs = 0;
    int32_t declaredOutputs = 0;
};

// The editor object the binding hands to the host. Opening builds the
// editor tree from "UserInterface.xml" inside the host's window; idle calls
// drain the user-interface queue (window input, timers, paints) and run the
// window renderer's host-idle pass; closing ends the gestures held open for
// the host and releases the tree with its windows, which leave the display
// at once in every case. A close that arrives while a procedure of the
// instance's windows is running on the thread (a host closing the editor
// from inside a callback the editor made) releases the tree as soon as the
// procedure has returned; a close inside another instance's procedure
// releases it at once. A close on another thread than the one that opened the editor holds
// that thread out of its window procedures (PlatformThreadHold) from its
// start until the tree is gone: its paints, timers, event bridges and the
// settings stores' windows run on that thread and reach the tree's views.
// The hold comes first, before any lock of the plug-in is taken, so that a
// procedure it waits for never waits for the closing thread; a procedure
// under way there that calls the host is not waited for, and the tree then
// goes at that thread's next pump. The gestures the tree's release ends
// under the hold reach the host once the hold is over.
class CAudioWrapperVSTEditor : public AEffEditor {
public:
    CAudioWrapperVSTEditor(AudioEffect* effect, const ERect& rect, CObject* instanceRoot);
    ~CAudioWrapperVSTEditor() override;

    bool getRect(ERect** rect) override;
    bool open(void* window) override;
    void close() override;
    void idle() override;
    bool onWheel(float distance) override;

    CHostedWindow* getHostedWindow() const { return hostedWindow; }
    // Adds the threads whose procedures reach the editor's trees: the one
    // that opened the open tree, and those of trees closed but not released
    // yet. Any thread.
    void addTreeThreads(std::vector<PlatformThreadRef>& threads) const;
    // Releases the trees closed but not released yet, holding their threads
    // (the instance's end does, before the parts the views listen to go).
    void releaseDeferredTrees();
    // Trees closed but not released yet.
    int32_t getDeferredCount() const;

    ERect rect;
    CObject* instanceRoot = nullptr;
    CObject* editorRoot = nullptr;

private:
    // A tree closed while it could not go, and the thread that releases it.
    struct DeferredTree {
        CObject* root;
        PlatformThreadRef thread;
    };
    // The tree goes (see close); the gestures it ends under the hold of its
    // thread are gathered (CAudioWrapper::endGatheredGestures).
    void closeTree();
    // Whether a procedure of the instance's windows is under way on this
    // thread (the tree may be under it).
    bool treeRunsHere() const;
    // Leaves the tree to the thread's next pump.
    void defer(CObject* root, const PlatformThreadRef& thread);
    // The instance's windows leave the display while a procedure under way
    // keeps their tree (takePlatformWindowGroupOffDisplay).
    void letGoOfDisplay();
    // Releases the deferred trees of the calling thread.
    void releaseOwnDeferred();
    // The task of a thread with deferred trees (data: the instance).
    static void releaseTask(void* instance);

    CHostedWindow* hostedWindow = nullptr;
    // The thread that opened the tree: its window procedures reach it.
    PlatformThreadRef treeThread;
    // Guards the deferred trees' list (never held while one is released).
    mutable std::mutex deferredLock;
    std::vector<DeferredTree> deferred;
};

} // namespace tmb
