#pragma once

// Terminal processes: the leaves of the graph that do signal processing
// themselves. A terminal keeps one module per input channel of its main port
// (or one for all channels when the definition is "is-terminal-whole"),
// binds the module parameters of its definition, turns parameter changes
// into module state and runs the modules' jobs each step. With smooth
// updates a module whose parameters changed is replaced by a fresh one and
// the two outputs are cross-faded.
//
// A module type derives from CAudioModule and overrides the hooks it needs:
// regParams (one regParam per parameter index), setParams, restart, setUp
// and runStep; the process class derives from CAudioProcessTerminal<Module>.

#include "Audio/Processes/CAudioProcessBase.h"
#include "Core/CSmallArray.h"

#include <atomic>
#include <cstdint>

namespace tmb {

class CAudioParamAllocDef;
class CAudioProcessTerminalBase;
struct AheadSteps;

constexpr int32_t kMaxModuleParams = 32;
constexpr int32_t kMaxModuleChannels = 32;

struct ModuleOutput {
    int32_t tag;
    int32_t group;
    int32_t latency;
    int32_t handle; // buffer of the current step
};

class CAudioModule : public CCheckedObject {
public:
    CAudioProcessTerminalBase* owner = nullptr;
    const CString* name = nullptr;
    CTMBDKContext* dspContext = nullptr;
    CAudioProcessDefBase* def = nullptr;
    ProcessEnv* env = nullptr;
    int32_t group = 0;
    int32_t tag = 0;       // -1 for a whole-terminal module
    int32_t element = 0;
    uint8_t* paramChanged[kMaxModuleParams] = {};
    uint8_t needsInit = 0;
    uint8_t dirty = 0;
    ChunkSegment** inputs[kMaxModuleChannels] = {};
    int32_t inputCount = 0;
    ModuleOutput outputs[kMaxModuleChannels] = {};
    int32_t outputCount = 0;
    double sampleRate = 44100.0;
    int32_t latency = 0;
    double outputRate = 44100.0;
    int32_t stepFrames = 0;

    CAudioModule() = default;
    CAudioModule(const CAudioModule&) = delete;
    CAudioModule& operator=(const CAudioModule&) = delete;
    // Module types release their state buffers here.
    virtual ~CAudioModule() = default;
    // Registers the module's parameters, index by index (regParam).
    virtual void regParams() {}

    // Hooks of the module type.
    // Brings the state in line with the parameters (honours needsInit); may
    // change the outputs' latencies.
    virtual void setParams() {}
    // Puts the state back to its start (terminal reset).
    virtual void restart() {}
    // Extra set-up of a module that starts serving a channel layout.
    virtual void setUp() {}
    // Submits the jobs of one step: reads the inputs' current segments,
    // writes outputs[j].handle (buffers of stepFrames samples, taken).
    virtual void runStep() {}
    // Pairing: two modules whose pairKey is the same (and not none) run
    // their step together through runPair, two independent recursions side
    // by side; each output is exactly what runStep would give. Modules whose
    // kernels run more recursions side by side group up to laneLimit() of
    // them through runLanes (`others`: the count modules after this one,
    // with the same key and step length).
    virtual const void* pairKey() const { return nullptr; }
    virtual void runPair(CAudioModule* other) { (void)other; }
    virtual int32_t laneLimit() const { return 2; }
    virtual void runLanes(CAudioModule* const* others, int32_t count)
    {
        (void)count;
        runPair(others[0]);
    }
    // Chains: modules whose chainKey is the same (and not none) can run as
    // the stages of chains, a first stage and the module its output feeds
    // in one pipelined pass. runChains runs `count` of them (this module is
    // first[0]): first[k] on its input into its output, second[k] on that
    // into the buffer outs[k]. A chained step that does not stand (the
    // second module's step turned out otherwise) is taken back with the
    // state saveState kept; stateIdentity changes whenever the module takes
    // a new state.
    virtual const void* chainKey() const { return nullptr; }
    // The key a module would chain by, read without its inputs: whether a
    // terminal may chain into the next is decided before either has
    // gathered its inputs for the step, when input segments of the last
    // step may already be gone.
    virtual const void* chainFormKey() const { return nullptr; }
    virtual void runChains(CAudioModule* const* first, CAudioModule* const* second, const int32_t* outs,
                           int32_t count)
    {
        (void)first;
        (void)second;
        (void)outs;
        (void)count;
    }
    // Followers: a module whose followKey is the key a chain's first stage
    // accepts (chainFollowKey, not none) can run its step in the chains'
    // loop, on the output of the chain's second stage, ahead of its own
    // terminal's step. runChainsFollowed runs `count` chains as runChains
    // does and third[k] on outs[k] into followOuts[k].
    virtual const void* followKey() const { return nullptr; }
    virtual const void* chainFollowKey() const { return nullptr; }
    virtual void runChainsFollowed(CAudioModule* const* first, CAudioModule* const* second,
                                   CAudioModule* const* third, const int32_t* outs, const int32_t* followOuts,
                                   int32_t count)
    {
        (void)first;
        (void)second;
        (void)third;
        (void)outs;
        (void)followOuts;
        (void)count;
    }
    // The bytes kept (at most `room`), or -1 when the state does not fit.
    virtual int32_t saveState(void* to, int32_t room) const
    {
        (void)to;
        (void)room;
        return -1;
    }
    virtual void restoreState(const void* from) { (void)from; }
    virtual uint32_t stateIdentity() const { return 0; }
    // Debug audit: counts the module's state buffers.
    virtual void auditState(CSlotAudit& audit, const CString& owner) const
    {
        (void)audit;
        (void)owner;
    }

    // A bound parameter's value for this module (its group and element, or
    // 0 where the binding reads group 0 / element 0); the fallback without a
    // binding or values.
    double paramValue(const ParamBinding* binding, double fallback) const
    {
        if (!binding)
            return fallback;
        return binding->valueAt(binding->isGroup0 ? 0 : group, binding->isElement0 ? 0 : element, fallback);
    }

    // The current input segment of input j.
    ChunkSegment* input(int32_t j) const { return inputs[j] ? *inputs[j] : nullptr; }

protected:
    // Points the changed flag of parameter i at `changed` and asks the owner
    // for the binding of index i.
    void regParam(int32_t index, ParamBinding*& binding, uint8_t& changed);
};

// The module slot of one channel.
struct CAudioModuleArray : CCheckedObject {
    CAudioModule* module = nullptr;   // owned
    CAudioModule* outgoing = nullptr; // owned, during a replacement
    uint8_t replacing = 0;
    uint8_t fadeDone = 0;
    uint8_t requeued = 0;
    int32_t holdFrames = 0;
    int32_t fadeFrames = 0;
    int32_t fadeStates[kMaxModuleChannels];

    CAudioModuleArray();
    // Releases the fade states and deletes both modules.
    void release(CTMBDKContext* context);
    void releaseFadeStates(CTMBDKContext* context);
};

struct ModuleParamEntry {
    int32_t index;
    int32_t mask;
    uint8_t smooth;
    ParamBinding* binding;
};

class CAudioProcessTerminalBase : public CAudioProcessBase {
public:
    uint8_t outputsChanged = 0;
    ModuleOutput* moduleOutputs[kMaxOutputChannels] = {};
    int32_t moduleOutputCount = 0;
    uint8_t outputListChanged = 0;
    uint8_t modulesChanged = 0;
    CSmallArray<CAudioModuleArray*, 4> moduleSlots;
    CSmallArray<CAudioModule*, 8> activeModules;
    CSmallArray<CAudioModule*, 4> spareModules;
    CSmallArray<CAudioModuleArray*, 4> replacements;
    int32_t xfadeFrames = 0;
    double xfadeLength = 0.0;
    CSmallArray<ModuleParamEntry, 8> moduleParams;
    AheadSteps* ahead = nullptr; // owned; module steps run ahead in a chain

    ~CAudioProcessTerminalBase() override;
    CError* init() override;
    void reset() override;
    void update() override;
    void process() override;
    // Twin terminals whose steps have the same length and neither of which
    // cross-fades run their modules' steps as one list, so that neighbours
    // of both share lanes; otherwise each runs its own.
    void processBeside(CAudioProcessBase* twin) override;
    CAudioProcessTerminalBase* asTerminal() override { return this; }
    bool chainsInto(CAudioProcessBase* next) override;
    // The steps of `columns` chains of terminals (first[c] feeding
    // second[c], twins side by side for two columns): each step of a first
    // terminal runs with the step its output gives the second in one
    // pipelined pass, which stands when the second's step turns out the
    // same (length, modules, states, input); otherwise the second runs its
    // own steps. The results are those of process() on each.
    // `follow` (or none): per column, the terminal that comes next after
    // the second one's composite; where its modules follow the chains (see
    // CAudioModule::followKey), their steps run in the chains' loop ahead
    // of it, and it takes them when its own steps turn out the same
    // (settleAhead); otherwise their states go back and they run their own.
    static void processChain(CAudioProcessTerminalBase* const* first, CAudioProcessTerminalBase* const* second,
                             int32_t columns, CAudioProcessTerminalBase* const* follow = nullptr);
    // Whether the modules' steps may run ahead in a chain's loop (tests
    // compare both ways), and how many module steps were taken so.
    static bool runAhead;
    static std::atomic<uint64_t> aheadTaken;
    // The chain and follow keys of active module j (CAudioModule::
    // chainFormKey, followKey), kept from one change to the next: a
    // module's parameters and state, a replacement and the start and end of
    // its cross-fade change only in update() and reset(), which count
    // keyEpoch on. With cacheKeys off they are read every time; with
    // auditKeys too, and each kept key that differs from the module's own
    // counts in staleKeys.
    const void* chainFormKeyOf(int32_t j) { return keptKey(j, false); }
    const void* followKeyOf(int32_t j) { return keptKey(j, true); }
    static bool cacheKeys;
    static bool auditKeys;
    static std::atomic<uint64_t> staleKeys;
    void auditOwned(CSlotAudit& audit) const override;

    // Slot 7 and 8 of terminals.
    virtual void regModuleParam(int32_t index, ParamBinding*& binding);
    virtual void findMatchingInputs(ChunkSegment*** out, ChunkSegment** const* keys, int32_t keyCount,
                                    int32_t port);

    void bindModuleParam(CAudioParamAllocDef* alloc, ParamBinding*& binding, int32_t* mask);
    CAudioModuleArray* addModuleSlot();
    void collectActiveModules();
    void prepareModuleOutputs();
    // Takes the step's output buffers of a module; false (outputs silent)
    // when no buffer was free.
    bool takeModuleOutputs(CAudioModule* m, int32_t n);

protected:
    // A new module of the process's module type, not yet set up.
    virtual CAudioModule* newModule() = 0;
    // Whether the module type can follow chains (keeps room for steps run
    // ahead).
    virtual bool followsChains() const { return false; }

private:
    // The module steps of one step of each of `count` terminals whose steps
    // have the same length, as one list: neighbours with the same pairing
    // key run together.
    static void runModules(CAudioProcessTerminalBase* const* terminals, int32_t count);
    // runModules' second half: the modules' steps, outputs taken.
    static void runTaken(CAudioModule* const* list, int32_t n);
    // One step of the first terminals (gathered, of one length) with their
    // seconds; done[c]: the first terminal of column c used up its inputs.
    static void chainStep(CAudioProcessTerminalBase* const* first, CAudioProcessTerminalBase* const* second,
                          int32_t columns, bool* done, CAudioProcessTerminalBase* const* follow);
    // The steps run ahead for this terminal: those its modules' steps turn
    // out to be (same length, module, form, state and input) become their
    // outputs; the others' states go back. A bit per active module taken.
    uint64_t settleAhead();
    // Drops the steps run ahead, putting the states back where `restore`.
    void dropAhead(bool restore);
    // Cross-fades, hands the step's outputs on and consumes the inputs;
    // true when every input is used up.
    bool finishStep();
    CAudioModule* takeModule();
    void createModules();
    bool rebuildModule(CAudioModuleArray* slot);
    void finishReplacement(CAudioModuleArray* slot);
    void crossfadeStep(CAudioModuleArray* slot);
    void setUpOutputs(CAudioModule* m);

    static constexpr int32_t kKeptKeys = 8;
    uint32_t keyEpoch = 1;
    uint32_t keptEpoch = 0;
    const void* keptForm[kKeptKeys] = {};
    const void* keptFollow[kKeptKeys] = {};
    const void* keptKey(int32_t j, bool follow)
    {
        if (!cacheKeys || auditKeys || j >= kKeptKeys)
            return readKey(j, follow);
        if (keptEpoch != keyEpoch)
            keepKeys();
        return follow ? keptFollow[j] : keptForm[j];
    }
    // The module's own key (compared with the kept one when auditing).
    const void* readKey(int32_t j, bool follow);
    void keepKeys();
};

template <class Module>
class CAudioProcessTerminal : public CAudioProcessTerminalBase {
protected:
    CAudioModule* newModule() override { return new Module(); }
};

} // namespace tmb
