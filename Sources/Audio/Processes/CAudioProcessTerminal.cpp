/*
 * Runs steps of audio through modules, one per channel tag or a single one for all channels, and
 * publishes their outputs. update() decides which modules exist and brings parameter changes to
 * them, in place or by cross-fading to a newly built module. process() gathers a step, runs the
 * active modules and finishes it by blending, emitting and consuming. Neighbouring terminals can
 * also run as a chain, where later stages are computed before their own inputs are gathered; such
 * a result is used only if the later step proves to be the assumed one, otherwise saved states are
 * restored and the step runs normally.
 */
#include "Audio/Processes/CAudioProcessTerminal.h"

#include "Audio/CAudioGraphAudit.h"
#include "Audio/CAudioParamAllocDef.h"
#include "Audio/Processes/CAudioProcessDefBase.h"
#include "Audio/TMBDKArith.h"

#include <algorithm>
#include <typeinfo>

namespace tmb {

namespace {
constexpr double kMinXFadeLength = 0.0001;
constexpr int32_t kFadeStateBytes = 24;
// Chains run at most this many side by side, with this much state kept for
// each second stage and each module that follows them.
constexpr int32_t kMaxChains = 8;
// Space for one saved module state; a module whose saveState() returns a negative value is not run
// ahead.
constexpr int32_t kChainStateRoom = 256;
constexpr int32_t kAheadStateRoom = 128;
} // namespace

// A module step run ahead in a chain's loop: its output, the input it ran on
// (a reference kept, so that the handle cannot come back holding other
// samples) and the state the module had before it.
struct AheadStep {
    // Compared by address with the active modules before it is used, as the module may have been
    // deleted since.
    CAudioModule* module;
    const void* key;
    // The module's stateIdentity() when the state was saved. A different value later means that
    // the saved state no longer belongs to what the module holds.
    uint32_t identity;
    int32_t frames;
    int32_t input;
    int32_t output;
    alignas(16) unsigned char kept[kAheadStateRoom];
};

// The steps waiting for one terminal. chainStep() fills steps[j] for active module j and sets
// count last; settleAhead() or dropAhead() empties the list and gives back the buffer references.
struct AheadSteps {
    int32_t count = 0;
    AheadStep steps[kMaxChains];
};

bool CAudioProcessTerminalBase::runAhead = true;
std::atomic<uint64_t> CAudioProcessTerminalBase::aheadTaken{0};

// ---- modules and slots --------------------------------------------------------

void CAudioModule::regParam(int32_t index, ParamBinding*& binding, uint8_t& changed)
{
    if (index < 0 || index >= kMaxModuleParams)
        return;
    // The address of the module's flag is stored, and update() raises and clears the flag through
    // it, so the flag must stay in place as long as the module lives.
    paramChanged[index] = &changed;
    if (owner)
        owner->regModuleParam(index, binding);
}

// -1 stands for no buffer in every fade state, so releasing a slot that never faded is harmless.
CAudioModuleArray::CAudioModuleArray()
{
    for (int32_t& h : fadeStates)
        h = -1;
}

void CAudioModuleArray::releaseFadeStates(CTMBDKContext* context)
{
    for (int32_t& h : fadeStates) {
        if (h >= 0)
            context->releaseBuffer(h);
        h = -1;
    }
}

// Deletes whichever modules the slot still holds. To keep a module, move it out and null the
// pointer first, as createModules() does. The fade buffers go back to the context, which is why
// this is not left to a destructor.
void CAudioModuleArray::release(CTMBDKContext* context)
{
    releaseFadeStates(context);
    delete outgoing;
    outgoing = nullptr;
    delete module;
    module = nullptr;
}

// ---- terminal ------------------------------------------------------------------------

CAudioProcessTerminalBase::~CAudioProcessTerminalBase()
{
    if (ahead) {
        // The buffer references of waiting steps are given back, but no state is restored, since
        // the modules are about to be deleted.
        dropAhead(false);
        delete ahead;
    }
    moduleParams.releaseStorage();
    replacements.releaseStorage();
    // A module is held in one place at a time, either in the spare list or in a slot, so the two
    // loops delete each of them once.
    for (CAudioModule* m : spareModules)
        delete m;
    spareModules.releaseStorage();
    for (CAudioModuleArray* slot : moduleSlots) {
        slot->release(dspContext);
        delete slot;
    }
    moduleSlots.releaseStorage();
}

CError* CAudioProcessTerminalBase::init()
{
    // The table is sized first: the bindings keep pointers to its masks.
    moduleParams.resize(def ? def->allocsByIndex.getCount() : 0);
    int32_t k = 0;
    if (def)
        for (auto it = def->allocsByIndex.begin(); it != def->allocsByIndex.end(); ++it, ++k) {
            ModuleParamEntry& e = moduleParams[k];
            // The mask starts at 0 and its address goes to the binding below; update() later reads
            // from it which groups have a changed value.
            e = ModuleParamEntry{it->key, 0, (uint8_t)(def->isSmoothIndex(it->key) ? 1 : 0), nullptr};
            bindModuleParam(it->value, e.binding, &e.mask);
        }
    activeModules.resize(0);
    modulesChanged = 0;
    // Room for steps run ahead is made only for terminals whose modules can follow a chain;
    // elsewhere the pointer stays null and is tested before use.
    if (!ahead && followsChains())
        ahead = new AheadSteps();
    xfadeLength = def ? def->getAttrDouble(CString("xfade-length")) : 0.0;
    // Written as a negated comparison so that a value that is not a number also falls back to the
    // minimum.
    if (!(xfadeLength >= kMinXFadeLength))
        xfadeLength = kMinXFadeLength;
    return nullptr;
}

void CAudioProcessTerminalBase::bindModuleParam(CAudioParamAllocDef* alloc, ParamBinding*& binding, int32_t* mask)
{
    bindAlloc(alloc, binding, mask);
}

void CAudioProcessTerminalBase::regModuleParam(int32_t index, ParamBinding*& binding)
{
    // Hands the module the terminal's shared binding for this index. An index the definition does
    // not have is logged, and the module's pointer is left as it was.
    for (const ModuleParamEntry& e : moduleParams)
        if (e.index == index) {
            binding = e.binding;
            return;
        }
    logMessage(emptyString, "regModuleParam error %i %s", index, name ? logArg(*name) : "");
}

// Finds, for each key channel, the channel of another port with the same group and tag, and
// returns the address of its input slot, or null if there is none, the port is missing or the key
// has no segment.
void CAudioProcessTerminalBase::findMatchingInputs(ChunkSegment*** out, ChunkSegment** const* keys,
                                                   int32_t keyCount, int32_t portIndex)
{
    InputPort* port = findPort(portIndex);
    for (int32_t j = 0; j < keyCount; ++j) {
        out[j] = nullptr;
        const ChunkSegment* key = keys[j] ? *keys[j] : nullptr;
        if (!port || !key)
            continue;
        int32_t sameGroup = -1;
        for (int32_t k = 0; k < port->channelCount; ++k) {
            const PortChannel& pc = port->channels[k];
            if (pc.group != key->group)
                continue;
            if (pc.tag == key->tag) {
                out[j] = &port->inputs[k];
                break;
            }
            sameGroup = k;
        }
        // A single key may also take a channel of its group under another tag. A key with tag 1 in
        // group 2 gets the port's tag 0 channel of group 2 if tag 1 is not there; with several
        // keys this could give two of them the same channel.
        if (!out[j] && keyCount == 1 && sameGroup >= 0)
            out[j] = &port->inputs[sameGroup];
    }
}

CAudioModuleArray* CAudioProcessTerminalBase::addModuleSlot()
{
    CAudioModuleArray* slot = new CAudioModuleArray();
    moduleSlots.append(slot);
    return slot;
}

// Reuses a retired module if there is one, which keeps its parameter registrations, and otherwise
// makes and registers a new one. The caller must still set group, tag, inputs and outputs, and
// hand over the parameters, as a spare holds those of its last use.
CAudioModule* CAudioProcessTerminalBase::takeModule()
{
    if (spareModules.getCount() > 0) {
        CAudioModule* m = spareModules[spareModules.getCount() - 1];
        spareModules.removeLast();
        return m;
    }
    CAudioModule* m = newModule();
    m->owner = this;
    m->name = name;
    m->dspContext = dspContext;
    m->def = def;
    m->env = env;
    m->element = element;
    m->regParams();
    return m;
}

// Gives the module one output per input, with the input's tag and group and the terminal's rate
// and latency. An input without a segment falls back to its position as the tag. setUp() runs
// after this and can change the defaults.
void CAudioProcessTerminalBase::setUpOutputs(CAudioModule* m)
{
    m->sampleRate = sampleRate;
    m->latency = latency;
    m->outputRate = sampleRate;
    m->outputCount = m->inputCount;
    for (int32_t j = 0; j < m->inputCount; ++j) {
        const ChunkSegment* in = m->input(j);
        m->outputs[j] = ModuleOutput{in ? in->tag : j, in ? in->group : m->group, latency, -1};
    }
}

// Matches the modules to the channels on the main port. Modules whose tag is still there stay in
// their slots and keep their state; the others move to the spare list, from which new tags are
// served first.
void CAudioProcessTerminalBase::createModules()
{
    InputPort* port = mainPort;
    const int32_t channels = port ? port->channelCount : 0;
    // A whole terminal has a single module that takes all channels, up to the limit. Its tag is
    // -1, as it belongs to no single channel.
    if (def && def->isTerminalWhole) {
        if (moduleSlots.getCount() == 0) {
            CAudioModuleArray* slot = addModuleSlot();
            slot->module = takeModule();
            modulesChanged = 1;
        }
        CAudioModule* m = moduleSlots[0]->module;
        m->group = group;
        m->tag = -1;
        m->inputCount = std::min(channels, kMaxModuleChannels);
        for (int32_t j = 0; j < m->inputCount; ++j)
            m->inputs[j] = &port->inputs[j];
    } else {
        // groupOf has a meaning only where positionOf is not -1. If a tag occurs twice, the later
        // channel takes its place.
        int32_t groupOf[kMaxChannelTags];
        int32_t positionOf[kMaxChannelTags];
        for (int32_t t = 0; t < kMaxChannelTags; ++t)
            positionOf[t] = -1;
        for (int32_t k = 0; k < channels; ++k) {
            const int32_t t = port->channels[k].tag;
            if (t >= 0 && t < kMaxChannelTags) {
                groupOf[t] = port->channels[k].group;
                positionOf[t] = k;
            }
        }
        bool taken[kMaxChannelTags] = {};
        for (int32_t i = 0; i < moduleSlots.getCount();) {
            CAudioModuleArray* slot = moduleSlots[i];
            const int32_t t = slot->module->tag;
            if (t < 0 || t >= kMaxChannelTags || positionOf[t] < 0 || taken[t]) {
                // The channel has gone: its module serves a later one.
                spareModules.append(slot->module);
                // The spare list holds the module now; without the null, release() would delete
                // it.
                slot->module = nullptr;
                slot->release(dspContext);
                delete slot;
                moduleSlots.remove(i);
                modulesChanged = 1;
                continue;
            }
            // A channel can keep its tag and change its group, so the group is written again for
            // modules that stay.
            slot->module->group = groupOf[t];
            taken[t] = true;
            ++i;
        }
        for (int32_t t = 0; t < kMaxChannelTags; ++t) {
            if (positionOf[t] < 0 || taken[t])
                continue;
            CAudioModuleArray* slot = addModuleSlot();
            slot->module = takeModule();
            slot->module->group = groupOf[t];
            slot->module->tag = t;
            modulesChanged = 1;
        }
        for (CAudioModuleArray* slot : moduleSlots) {
            CAudioModule* m = slot->module;
            m->inputCount = 1;
            // Input addresses are set again for old modules too, since a channel's position on the
            // port can change while its tag stays.
            m->inputs[0] = &port->inputs[positionOf[m->tag]];
        }
    }
    for (CAudioModuleArray* slot : moduleSlots) {
        setUpOutputs(slot->module);
        slot->module->setUp();
    }
}

// Ends a cross-fade at once: the fade buffers are released and the outgoing module becomes a
// spare. The slot stays in the replacements list, so the caller has to take it out.
void CAudioProcessTerminalBase::finishReplacement(CAudioModuleArray* slot)
{
    slot->releaseFadeStates(dspContext);
    slot->replacing = 0;
    if (slot->outgoing) {
        spareModules.append(slot->outgoing);
        slot->outgoing = nullptr;
    }
    modulesChanged = 1;
}

// Puts a second module with the current parameter values into the slot and keeps the old one
// running for the cross-fade. Returns true if a fade was started, in which case the slot must be
// in replacements; false means the new module takes over at once.
bool CAudioProcessTerminalBase::rebuildModule(CAudioModuleArray* slot)
{
    // On a repeated rebuild the slot still holds the module of the fade that just ended, and it
    // has to be put away before the current one becomes outgoing.
    if (slot->outgoing) {
        spareModules.append(slot->outgoing);
        slot->outgoing = nullptr;
    }
    CAudioModule* old = slot->module;
    slot->outgoing = old;
    CAudioModule* m = takeModule();
    slot->module = m;
    outputListChanged = 1;
    modulesChanged = 1;
    m->inputCount = old->inputCount;
    m->tag = old->tag;
    m->group = old->group;
    m->sampleRate = old->sampleRate;
    m->latency = old->latency;
    for (int32_t j = 0; j < old->inputCount; ++j)
        m->inputs[j] = old->inputs[j];
    m->outputCount = m->inputCount;
    for (int32_t j = 0; j < m->inputCount; ++j) {
        const ChunkSegment* in = m->input(j);
        m->outputs[j] = ModuleOutput{in ? in->tag : j, in ? in->group : m->group, old->latency, -1};
    }
    m->outputRate = sampleRate;
    m->setUp();
    // All parameters count as changed, because a new or reused module has not seen the current
    // values. The flags are lowered again after setParams(), so that the next update() sees only
    // later changes.
    for (uint8_t* flag : m->paramChanged)
        if (flag)
            *flag = 1;
    m->needsInit = 1;
    m->setParams();
    m->dirty = 0;
    m->needsInit = 0;
    for (uint8_t* flag : m->paramChanged)
        if (flag)
            *flag = 0;
    // A fade blends outputs pairwise, so count, tags and groups must agree. A different latency
    // does not prevent it but makes update() publish the outputs again.
    bool fadable = m->outputCount == old->outputCount;
    for (int32_t j = 0; fadable && j < m->outputCount; ++j) {
        fadable = m->outputs[j].tag == old->outputs[j].tag && m->outputs[j].group == old->outputs[j].group;
        if (m->outputs[j].latency != old->outputs[j].latency)
            outputsChanged = 1;
    }
    slot->releaseFadeStates(dspContext);
    if (!fadable) {
        spareModules.append(old);
        slot->outgoing = nullptr;
        slot->replacing = 0;
        return false;
    }
    slot->replacing = 1;
    slot->fadeDone = 0;
    slot->requeued = 0;
    int32_t most = 0;
    for (int32_t j = 0; j < m->outputCount; ++j) {
        // A fade state that gets no buffer stays -1, and crossfadeStep() then switches this output
        // without a blend.
        TMBDKBufferHandle h = kTMBDKNoBuffer;
        if (CError* err = dspContext->acquireBuffer(kFadeStateBytes, h)) {
            err->destroyAndDelete();
            h = -1;
        } else {
            dspContext->runJob(kTMBDK_xfadei, xfadeFrames, 0.0, h);
        }
        slot->fadeStates[j] = h;
        most = std::max(most, m->outputs[j].latency);
    }
    // The old output is held until the slower output of the new module can deliver. With a latency
    // of 512 on the output, 128 on the terminal and a 64 frame fade, it holds for 384 frames, and
    // fadeDone is scheduled 448 frames after the present stream time.
    slot->holdFrames = std::max(0, most - latency);
    slot->fadeFrames = xfadeFrames;
    scheduleFlag((most + xfadeFrames - latency) / sampleRate + streamTime, &slot->fadeDone);
    return true;
}

void CAudioProcessTerminalBase::collectActiveModules()
{
    activeModules.resize(0);
    for (CAudioModuleArray* slot : moduleSlots) {
        // A slot in a fade contributes both modules, the new one first, since both outputs are
        // needed for the blend.
        activeModules.append(slot->module);
        if (slot->replacing && slot->outgoing)
            activeModules.append(slot->outgoing);
    }
}

// Publishes the outputs of the current modules slot by slot. outputChannels and moduleOutputs are
// filled in the same order, so that finishStep() can pair handle i with channel i; outputs of
// outgoing modules are not listed.
void CAudioProcessTerminalBase::prepareModuleOutputs()
{
    outputRate = moduleSlots.getCount() > 0 ? moduleSlots[0]->module->outputRate : sampleRate;
    outputChannelCount = 0;
    moduleOutputCount = 0;
    for (CAudioModuleArray* slot : moduleSlots) {
        CAudioModule* m = slot->module;
        for (int32_t j = 0; j < m->outputCount && outputChannelCount < kMaxOutputChannels; ++j) {
            const ModuleOutput& o = m->outputs[j];
            outputChannels[outputChannelCount++] = OutputChannel{o.tag, o.group, o.latency};
            moduleOutputs[moduleOutputCount++] = &m->outputs[j];
        }
    }
    prepareOutputChunks();
}

// Brings modules, parameters and the output list up to date before steps are run. Realigned inputs
// rebuild everything without a fade; otherwise only modules reached by a changed value are
// touched. The lists are refreshed last, since the parts above set the flags that ask for it.
void CAudioProcessTerminalBase::update()
{
    bool changed = false;
    bool smooth = false;
    if (realigned) {
        // Running fades are cut short, because their modules, inputs and frame counts belong to
        // the old alignment. Their scheduled flags are dropped as well, so that none of them fires
        // into a later fade.
        for (CAudioModuleArray* slot : replacements)
            finishReplacement(slot);
        replacements.resize(0);
        createModules();
        outputsChanged = 1;
        dropTimedFlags();
        eventsPending = pendingEvents.isEmpty() ? 0 : 1;
        // The shortest fade of 0.0001 seconds at a rate of 48000 gives 4.8, rounded to 5 frames.
        xfadeFrames = (int32_t)roundHalfAway(xfadeLength * sampleRate);
        for (CAudioModuleArray* slot : moduleSlots) {
            CAudioModule* m = slot->module;
            for (uint8_t* flag : m->paramChanged)
                if (flag)
                    *flag = 1;
            m->dirty = 1;
            m->needsInit = 1;
        }
        changed = true;
    } else {
        for (const ModuleParamEntry& e : moduleParams) {
            if (e.mask == 0)
                continue;
            changed = true;
            smooth = smooth || e.smooth;
            // The mask has a bit per group: a value of 4 reaches modules of group 2 only. When the
            // value is held for group 0 on behalf of all groups, the bits are ignored and all
            // modules are marked.
            const bool all = (e.binding && e.binding->isGroup0) || (def && def->isGroup0 && (e.mask & 1)) ||
                             useAllParamGroups;
            for (CAudioModuleArray* slot : moduleSlots) {
                CAudioModule* m = slot->module;
                if (!all && !((uint32_t)e.mask & (1u << (m->group & 31))))
                    continue;
                if (e.index >= 0 && e.index < kMaxModuleParams && m->paramChanged[e.index])
                    *m->paramChanged[e.index] = 1;
                m->dirty = 1;
            }
        }
        smooth = changed && (smooth || (def && def->isSmoothUpdate));
    }
    if (changed) {
        for (CAudioModuleArray* slot : moduleSlots) {
            CAudioModule* m = slot->module;
            if (!m->dirty)
                continue;
            // The change is applied to the running module, which keeps its state.
            if (!smooth) {
                m->setParams();
                m->dirty = 0;
                m->needsInit = 0;
            } else if (slot->replacing) {
                // A slot takes one fade at a time. Changes that come during a fade are only noted,
                // and a single rebuild with the newest values follows when it is over, however
                // many there were.
                slot->requeued = 1;
                m->dirty = 0;
            } else if (rebuildModule(slot)) {
                replacements.append(slot);
            }
        }
        // Cleared for the outgoing modules too, so that a flag does not stay raised on a module
        // that goes to the spares.
        for (CAudioModuleArray* slot : moduleSlots)
            for (CAudioModule* m : {slot->module, slot->outgoing})
                if (m)
                    for (uint8_t* flag : m->paramChanged)
                        if (flag)
                            *flag = 0;
    }
    for (int32_t i = 0; i < replacements.getCount();) {
        CAudioModuleArray* slot = replacements[i];
        if (!slot->fadeDone) {
            ++i;
            continue;
        }
        // The fade is over and nothing has changed since, so the old module retires.
        if (!slot->requeued) {
            finishReplacement(slot);
            replacements.remove(i);
            continue;
        }
        // A change came in during the fade, so the module just faded in becomes the outgoing one
        // of the next fade. The slot stays listed if that fade could start.
        if (rebuildModule(slot)) {
            ++i;
        } else {
            replacements.remove(i);
        }
    }
    // Publishing everything again also refills the pointer list, so the smaller refresh below is
    // not needed then.
    if (outputsChanged) {
        outputsChanged = 0;
        outputListChanged = 0;
        prepareModuleOutputs();
    }
    // A rebuilt module has the same channels at another address, so only the pointers are replaced
    // and the output chunks stay as they are.
    if (outputListChanged) {
        outputListChanged = 0;
        moduleOutputCount = 0;
        for (CAudioModuleArray* slot : moduleSlots)
            for (int32_t j = 0; j < slot->module->outputCount && moduleOutputCount < kMaxOutputChannels; ++j)
                moduleOutputs[moduleOutputCount++] = &slot->module->outputs[j];
    }
    if (modulesChanged) {
        modulesChanged = 0;
        collectActiveModules();
    }
    // Modules or their parameters may have changed, so keys kept under the old epoch count as
    // stale.
    ++keyEpoch;
}

void CAudioProcessTerminalBase::crossfadeStep(CAudioModuleArray* slot)
{
    CAudioModule* m = slot->module;
    CAudioModule* old = slot->outgoing;
    if (!old)
        return;
    // This step: the outgoing output for `held` frames, the cross-fade for
    // `faded` frames, then the new output.
    const int32_t n = stepFrames;
    // With 384 frames to hold and 64 to fade, a step of 256 frames is all held. The next one holds
    // 128, fades 64 and copies the last 64 from the new module.
    const int32_t held = std::min(slot->holdFrames, n);
    const int32_t faded = std::min(slot->fadeFrames, n - held);
    for (int32_t j = 0; j < m->outputCount; ++j) {
        const int32_t a = m->outputs[j].handle;
        const int32_t b = j < old->outputCount ? old->outputs[j].handle : -1;
        // Blending needs both outputs and a free buffer. If one is missing, the new module's
        // output goes out unblended, and the counters below still advance.
        const int32_t buf = (a >= 0 && b >= 0) ? takeBuffer(n) : -1;
        if (buf >= 0) {
            if (held > 0)
                dspContext->runJob(kTMBDK_copy, held, 0.0, buf, b);
            if (faded > 0) {
                if (slot->fadeStates[j] >= 0)
                    dspContext->runJob(kTMBDK_xfade, faded, 0.0, tmbdkAdvance(buf, held), slot->fadeStates[j],
                                       tmbdkAdvance(a, held), tmbdkAdvance(b, held));
                else
                    dspContext->runJob(kTMBDK_copy, faded, 0.0, tmbdkAdvance(buf, held), tmbdkAdvance(a, held));
            }
            const int32_t s = held + faded;
            if (s < n)
                dspContext->runJob(kTMBDK_copy, n - s, 0.0, tmbdkAdvance(buf, s), tmbdkAdvance(a, s));
            // The blend takes the place of the new module's own output, so finishStep() publishes
            // it without knowing of the fade.
            dspContext->releaseBuffer(a);
            m->outputs[j].handle = buf;
        }
    }
    for (int32_t j = 0; j < old->outputCount; ++j)
        if (old->outputs[j].handle >= 0) {
            // The old module's outputs are not published, so their buffers have to be given back
            // here.
            dspContext->releaseBuffer(old->outputs[j].handle);
            old->outputs[j].handle = -1;
        }
    slot->holdFrames -= held;
    slot->fadeFrames -= faded;
}

// Gets a buffer for each output of the module. On false the caller must not run the module; the
// outputs that did get a buffer are filled with silence and are still published.
bool CAudioProcessTerminalBase::takeModuleOutputs(CAudioModule* m, int32_t n)
{
    m->stepFrames = n;
    bool ok = true;
    for (int32_t j = 0; j < m->outputCount; ++j) {
        m->outputs[j].handle = takeBuffer(n);
        ok = ok && m->outputs[j].handle >= 0;
    }
    if (ok)
        return true;
    // No buffer free: the module's outputs stay silent this step.
    for (int32_t j = 0; j < m->outputCount; ++j)
        if (m->outputs[j].handle >= 0)
            dspContext->runJob(kTMBDK_fill0, n, 0.0, m->outputs[j].handle);
    return false;
}

// Runs one step of each given terminal, with the modules of all of them in one list so that equal
// ones can share lanes. Each terminal must have gathered its step, and finishStep() must follow.
void CAudioProcessTerminalBase::runModules(CAudioProcessTerminalBase* const* terminals, int32_t count)
{
    CAudioModule* list[4 * kMaxModuleChannels];
    int32_t n = 0;
    for (int32_t t = 0; t < count; ++t) {
        CAudioProcessTerminalBase* terminal = terminals[t];
        // Steps that an earlier chain ran ahead are claimed first; their modules already hold an
        // output and must not run a second time.
        const uint64_t done = terminal->ahead ? terminal->settleAhead() : 0;
        for (int32_t j = 0; j < terminal->activeModules.getCount(); ++j) {
            CAudioModule* m = terminal->activeModules[j];
            if (j < 64 && ((done >> j) & 1))
                continue;
            if (n < 4 * kMaxModuleChannels && terminal->takeModuleOutputs(m, terminal->stepFrames))
                list[n++] = m;
        }
    }
    runTaken(list, n);
}

// Runs neighbours in the list with the same pair key together, up to the first one's lane limit.
// For keys A A A B and a limit of 2 this gives A with A, then A alone, then B. Modules are not
// reordered, so equal ones that are apart run apart.
void CAudioProcessTerminalBase::runTaken(CAudioModule* const* list, int32_t n)
{
    for (int32_t i = 0; i < n;) {
        CAudioModule* m = list[i];
        const void* key = m->pairKey();
        // A null key means that the module cannot share its step; the limit of 1 also keeps two
        // null keys from being taken as equal.
        const int32_t limit = key ? m->laneLimit() : 1;
        int32_t end = i + 1;
        while (end < n && end - i < limit && list[end]->pairKey() == key)
            ++end;
        if (end - i == 1)
            m->runStep();
        else
            m->runLanes(list + i + 1, end - i - 1);
        i = end;
    }
}

// A cheap first test on module 0 only. chainStep() checks the remaining modules and falls back to
// separate runs if one does not fit.
bool CAudioProcessTerminalBase::chainsInto(CAudioProcessBase* next)
{
    CAudioProcessTerminalBase* t = next->asTerminal();
    if (!lockstep || !t || activeModules.getCount() == 0 || t->activeModules.getCount() != activeModules.getCount())
        return false;
    const void* key = chainFormKeyOf(0);
    return key && t->chainFormKeyOf(0) == key;
}

bool CAudioProcessTerminalBase::cacheKeys = true;
bool CAudioProcessTerminalBase::auditKeys = false;
std::atomic<uint64_t> CAudioProcessTerminalBase::staleKeys{0};

// Takes a snapshot of the keys of the first active modules and notes the epoch it belongs to.
// Places without a module get null.
void CAudioProcessTerminalBase::keepKeys()
{
    const int32_t n = std::min(activeModules.getCount(), kKeptKeys);
    for (int32_t j = 0; j < kKeptKeys; ++j) {
        keptForm[j] = j < n ? activeModules[j]->chainFormKey() : nullptr;
        keptFollow[j] = j < n ? activeModules[j]->followKey() : nullptr;
    }
    keptEpoch = keyEpoch;
}

const void* CAudioProcessTerminalBase::readKey(int32_t j, bool follow)
{
    CAudioModule* m = activeModules[j];
    const void* own = follow ? m->followKey() : m->chainFormKey();
    // The audit compares the kept key with a fresh one and counts differences. The fresh key is
    // returned either way, so a stale one does not affect the result.
    if (auditKeys && cacheKeys && j < kKeptKeys) {
        if (keptEpoch != keyEpoch)
            keepKeys();
        if ((follow ? keptFollow[j] : keptForm[j]) != own)
            staleKeys.fetch_add(1, std::memory_order_relaxed);
    }
    return own;
}

// Runs a gathered step of the first terminals together with the second ones and, where possible,
// the followers. The later stages are computed on a guess; the guess is tested once the second
// terminals have gathered their inputs, and is then either published or undone. All columns must
// have the same stepFrames, and done[c] gets the result of the first terminal's finishStep().
void CAudioProcessTerminalBase::chainStep(CAudioProcessTerminalBase* const* first,
                                          CAudioProcessTerminalBase* const* second, int32_t columns, bool* done,
                                          CAudioProcessTerminalBase* const* follow)
{
    const int32_t n = first[0]->stepFrames;
    CAudioModule* firsts[kMaxChains];
    CAudioModule* seconds[kMaxChains];
    CAudioModule* taken[4 * kMaxModuleChannels];
    int32_t count = 0, takenCount = 0;
    bool chained = true;
    for (int32_t c = 0; c < columns; ++c) {
        CAudioProcessTerminalBase* f = first[c];
        CAudioProcessTerminalBase* s = second[c];
        // Fades rule a chain out, because the second stage would then have to read the blended
        // output, which does not exist yet.
        chained = chained && f->replacements.getCount() == 0 && s->replacements.getCount() == 0 &&
                  s->activeModules.getCount() == f->activeModules.getCount();
        for (int32_t j = 0; j < f->activeModules.getCount(); ++j) {
            CAudioModule* m = f->activeModules[j];
            // Outputs are taken for all first modules even after the chain was ruled out, since
            // the plain run further down needs the full list.
            if (takenCount < 4 * kMaxModuleChannels && f->takeModuleOutputs(m, n))
                taken[takenCount++] = m;
            else
                chained = false;
            if (!chained || count == kMaxChains) {
                chained = false;
                continue;
            }
            // The first stage has its inputs; the second gathers its own
            // only after this step (checked below).
            const void* key = m->chainKey();
            // Valid at this index because the module counts were found equal above.
            CAudioModule* next = s->activeModules[j];
            chained = key && s->chainFormKeyOf(j) == key;
            firsts[count] = m;
            seconds[count++] = next;
        }
    }
    // The modules that follow the chains, one per chain in the order of the
    // second stages, when every following terminal holds no earlier step
    // run ahead and is not cross-fading.
    CAudioModule* thirds[kMaxChains];
    AheadStep* steps[kMaxChains];
    // A null key turns following off: no chain, no follow terminals, or the runAhead switch is
    // off.
    const void* followKey = chained && follow && runAhead ? firsts[0]->chainFollowKey() : nullptr;
    bool following = followKey != nullptr;
    int32_t followers = 0;
    for (int32_t c = 0; following && c < columns; ++c) {
        CAudioProcessTerminalBase* t = follow[c];
        following = t && t->ahead && t->ahead->count == 0 && t->replacements.getCount() == 0 &&
                    t->activeModules.getCount() == second[c]->activeModules.getCount();
        for (int32_t j = 0; following && j < t->activeModules.getCount(); ++j) {
            CAudioModule* m = t->activeModules[j];
            following = followers < count && t->followKeyOf(j) == followKey;
            if (following) {
                // The step is stored at the module's own index in its terminal, as count later
                // covers the first entries without gaps.
                steps[followers] = &t->ahead->steps[j];
                thirds[followers++] = m;
            }
        }
    }
    following = following && followers == count;
    // The second stages run ahead into buffers of their own, their states
    // kept for the case that their steps turn out otherwise; so do the
    // followers.
    int32_t outs[kMaxChains];
    int32_t mids[kMaxChains];
    uint32_t identity[kMaxChains];
    int32_t followOuts[kMaxChains];
    alignas(16) unsigned char kept[kMaxChains][kChainStateRoom];
    int32_t prepared = 0;
    // Each second stage needs a buffer and a saved state before anything runs. If one of them
    // fails, the chain is given up while no state has been touched, and prepared tells how many
    // buffers to give back.
    while (chained && prepared < count) {
        const int32_t h = first[0]->takeBuffer(n);
        if (h < 0 || seconds[prepared]->saveState(kept[prepared], kChainStateRoom) < 0) {
            if (h >= 0)
                first[0]->dspContext->releaseBuffer(h);
            chained = false;
            break;
        }
        outs[prepared] = h;
        identity[prepared] = seconds[prepared]->stateIdentity();
        // The buffer the second stage will be computed from, compared later with the one it really
        // gathers.
        mids[prepared] = firsts[prepared]->outputs[0].handle;
        ++prepared;
    }
    int32_t ready = 0;
    while (chained && following && ready < count) {
        AheadStep& step = *steps[ready];
        const int32_t h = first[0]->takeBuffer(n);
        if (h < 0 || thirds[ready]->saveState(step.kept, kAheadStateRoom) < 0) {
            if (h >= 0)
                first[0]->dspContext->releaseBuffer(h);
            following = false;
            break;
        }
        followOuts[ready] = h;
        step.module = thirds[ready];
        step.key = followKey;
        step.identity = thirds[ready]->stateIdentity();
        ++ready;
    }
    // Failing here costs only the third stage: its buffers go back, and the two stage chain still
    // runs.
    if (!following) {
        for (int32_t j = 0; j < ready; ++j)
            first[0]->dspContext->releaseBuffer(followOuts[j]);
        ready = 0;
    }
    // The variable chained is tested again below, so this keeps whether the later stages have run
    // and may need their states restored.
    const bool ran = chained;
    if (ran && following)
        firsts[0]->runChainsFollowed(firsts, seconds, thirds, outs, followOuts, count);
    else if (ran)
        firsts[0]->runChains(firsts, seconds, outs, count);
    else
        runTaken(taken, takenCount);
    bool more[2] = {false, false};
    for (int32_t c = 0; c < columns; ++c) {
        // The first terminal has to publish its step before the second can gather it.
        done[c] = first[c]->finishStep();
        more[c] = second[c]->gatherInputs();
    }
    // The chained step stands when every second terminal's step is the one
    // it ran: same length and modules, states untouched, fed by the first
    // stage's output from its start.
    int32_t k = 0;
    for (int32_t c = 0; chained && c < columns; ++c) {
        CAudioProcessTerminalBase* s = second[c];
        // A second terminal may still hold input from earlier or may gather another length; its
        // step is then not the one computed.
        chained = more[c] && s->stepFrames == n && s->replacements.getCount() == 0;
        for (int32_t j = 0; chained && j < s->activeModules.getCount(); ++j, ++k) {
            CAudioModule* m = s->activeModules[j];
            const ChunkSegment* in = m->input(0);
            chained = k < count && m == seconds[k] && m->stateIdentity() == identity[k] && in &&
                      in->handle == mids[k];
        }
    }
    // Fewer modules than were run would also pass the loop, so the total is compared too.
    chained = chained && k == count;
    if (chained) {
        // The followers' steps wait for their terminals, each holding the
        // second stage's output it ran on.
        for (int32_t j = 0; j < ready; ++j) {
            AheadStep& step = *steps[j];
            step.frames = n;
            step.input = outs[j];
            step.output = followOuts[j];
            // This second reference belongs to the waiting step and is taken before finishStep()
            // hands the buffer on. settleAhead() or dropAhead() releases it.
            first[0]->dspContext->retainBuffer(outs[j]);
        }
        // Set only now that the chain stands, so a terminal does not see steps that are undone.
        for (int32_t c = 0; ready > 0 && c < columns; ++c)
            follow[c]->ahead->count = follow[c]->activeModules.getCount();
        for (int32_t j = 0; j < count; ++j) {
            seconds[j]->stepFrames = n;
            // The output is placed as if the module had run normally, and finishStep() publishes
            // it from there.
            seconds[j]->outputs[0].handle = outs[j];
        }
        for (int32_t c = 0; c < columns; ++c)
            more[c] = !second[c]->finishStep() && second[c]->gatherInputs();
    } else {
        for (int32_t j = 0; j < prepared; ++j) {
            first[0]->dspContext->releaseBuffer(outs[j]);
            // The state goes back only if the later stage did run and its identity is unchanged.
            // Otherwise the module has since moved to a state the saved copy does not fit.
            if (ran && seconds[j]->stateIdentity() == identity[j])
                seconds[j]->restoreState(kept[j]);
        }
        for (int32_t j = 0; j < ready; ++j) {
            first[0]->dspContext->releaseBuffer(followOuts[j]);
            if (thirds[j]->stateIdentity() == steps[j]->identity)
                thirds[j]->restoreState(steps[j]->kept);
        }
    }
    // Runs what the second terminals have gathered and not yet processed: the real step after a
    // failed chain, or further steps after a good one.
    for (int32_t c = 0; c < columns; ++c)
        while (more[c]) {
            CAudioProcessTerminalBase* s = second[c];
            runModules(&s, 1);
            more[c] = !s->finishStep() && s->gatherInputs();
        }
}

// Matches the steps run ahead with the step the terminal has now gathered. Returns a mask with bit
// j set for each active module j that already has its output; modules without a bit have their
// earlier state back and must be run.
uint64_t CAudioProcessTerminalBase::settleAhead()
{
    uint64_t done = 0;
    for (int32_t i = 0; i < ahead->count; ++i) {
        AheadStep& step = ahead->steps[i];
        int32_t at = -1;
        for (int32_t j = 0; j < activeModules.getCount() && at < 0; ++j)
            if (activeModules[j] == step.module)
                at = j;
        // Only a module still active is touched (one that went may be gone).
        CAudioModule* m = at >= 0 ? activeModules[at] : nullptr;
        const ChunkSegment* in = m ? m->input(0) : nullptr;
        const bool same = m && m->stateIdentity() == step.identity;
        // The result holds only for the same module state, length, key and input buffer, and
        // without a fade. The handle can be compared because the step has kept a reference to that
        // buffer.
        if (same && at < 64 && replacements.getCount() == 0 && stepFrames == step.frames &&
            m->followKey() == step.key && m->outputCount == 1 && m->outputs[0].handle < 0 && in &&
            in->handle == step.input) {
            m->stepFrames = step.frames;
            // The output's reference passes to the module, so it is released only in the other
            // branch.
            m->outputs[0].handle = step.output;
            done |= uint64_t(1) << at;
            aheadTaken.fetch_add(1, std::memory_order_relaxed);
        } else {
            if (same)
                m->restoreState(step.kept);
            dspContext->releaseBuffer(step.output);
        }
        // The input reference is no longer needed, whether the step was taken or not.
        dspContext->releaseBuffer(step.input);
    }
    ahead->count = 0;
    return done;
}

// Throws away all waiting steps. With restore, modules that are still active get back the state
// from before the step, as if it had never run.
void CAudioProcessTerminalBase::dropAhead(bool restore)
{
    for (int32_t i = 0; i < ahead->count; ++i) {
        AheadStep& step = ahead->steps[i];
        if (restore)
            for (CAudioModule* m : activeModules)
                if (m == step.module && m->stateIdentity() == step.identity)
                    m->restoreState(step.kept);
        dspContext->releaseBuffer(step.output);
        dspContext->releaseBuffer(step.input);
    }
    ahead->count = 0;
}

// Processes one or two columns of chained terminals until the first stages have no more to give.
// The local arrays hold two entries, so columns must not exceed 2.
void CAudioProcessTerminalBase::processChain(CAudioProcessTerminalBase* const* first,
                                             CAudioProcessTerminalBase* const* second, int32_t columns,
                                             CAudioProcessTerminalBase* const* follow)
{
    bool more[2] = {false, false};
    for (int32_t c = 0; c < columns; ++c)
        more[c] = first[c]->gatherInputs();
    for (;;) {
        bool done[2] = {false, false};
        // Both columns go into one chain step only when their lengths agree, as chainStep() uses
        // the length of the first for all. Otherwise each column runs its own.
        if (columns == 2 && more[0] && more[1] && first[0]->stepFrames == first[1]->stepFrames) {
            chainStep(first, second, 2, done, follow);
        } else {
            for (int32_t c = 0; c < columns; ++c)
                if (more[c])
                    chainStep(first + c, second + c, 1, done + c, follow ? follow + c : nullptr);
        }
        bool any = false;
        for (int32_t c = 0; c < columns; ++c) {
            // A column goes on as long as its last step left input to consume and another step can
            // be gathered; one that has ended does not stop the other.
            more[c] = more[c] && !done[c] && first[c]->gatherInputs();
            any = any || more[c];
        }
        if (!any)
            break;
    }
    // Whatever the second terminals still hold.
    for (int32_t c = 0; c < columns; ++c)
        second[c]->process();
}

// Completes a step after the modules have run, and returns what consumeInputs() reports. Fades
// come first, as they exchange the handles that are then collected and emitted.
bool CAudioProcessTerminalBase::finishStep()
{
    const int32_t n = stepFrames;
    for (CAudioModuleArray* slot : replacements)
        crossfadeStep(slot);
    int32_t handles[kMaxOutputChannels];
    const int32_t count = std::min(moduleOutputCount, outputChannelCount);
    for (int32_t i = 0; i < count; ++i) {
        handles[i] = moduleOutputs[i]->handle;
        // The handle is handed on and cleared here, so the clean-up loop below does not release a
        // published buffer.
        moduleOutputs[i]->handle = -1;
    }
    emitOutputs(handles, n);
    // Outputs beyond the published list (none in a consistent state).
    for (CAudioModule* m : activeModules)
        for (int32_t j = 0; j < m->outputCount; ++j)
            if (m->outputs[j].handle >= 0) {
                dspContext->releaseBuffer(m->outputs[j].handle);
                m->outputs[j].handle = -1;
            }
    // Uses the length noted at the start, so time moves by just the frames that were emitted.
    streamTime += n / sampleRate;
    return consumeInputs();
}

void CAudioProcessTerminalBase::process()
{
    CAudioProcessTerminalBase* self = this;
    while (gatherInputs()) {
        // Also settles steps that were run ahead, so a terminal may get its chained results
        // through this plain path.
        runModules(&self, 1);
        if (finishStep())
            return;
    }
}

void CAudioProcessTerminalBase::processBeside(CAudioProcessBase* twin)
{
    // A twin of the same definition, or a terminal of the same module type
    // (the two filters of a crossover band), runs its steps beside this.
    if (!lockstep || !def || !twin->def || (twin->def != def && typeid(*twin) != typeid(*this))) {
        CAudioProcessBase::processBeside(twin);
        return;
    }
    // The cast rests on the test above: both have the same definition or the very same type.
    CAudioProcessTerminalBase* pair[2] = {this, static_cast<CAudioProcessTerminalBase*>(twin)};
    bool a = gatherInputs(), b = pair[1]->gatherInputs();
    while (a && b) {
        // Modules share a run only for equal lengths and without fades; otherwise the two
        // terminals take their steps one after the other.
        if (stepFrames == pair[1]->stepFrames && replacements.getCount() == 0 &&
            pair[1]->replacements.getCount() == 0) {
            runModules(pair, 2);
        } else {
            runModules(pair, 1);
            runModules(pair + 1, 1);
        }
        a = !finishStep() && gatherInputs();
        b = !pair[1]->finishStep() && pair[1]->gatherInputs();
    }
    for (CAudioProcessTerminalBase* t : pair) {
        // When one side has run out, the other goes on alone. Its step is already gathered, so the
        // loop runs it before gathering the next.
        for (bool more = t == this ? a : b; more; more = !t->finishStep() && t->gatherInputs())
            runModules(&t, 1);
    }
}

// Brings the terminal back to a start without rebuilding its modules. Fades end at once, and the
// new epoch marks the kept keys as stale.
void CAudioProcessTerminalBase::reset()
{
    CAudioProcessBase::reset();
    dropTimedFlags();
    eventsPending = pendingEvents.isEmpty() ? 0 : 1;
    // The saved states are put back before restart(), and while activeModules still lists the
    // modules that the waiting steps ran on.
    if (ahead)
        dropAhead(true);
    for (CAudioModuleArray* slot : moduleSlots)
        slot->module->restart();
    for (CAudioModuleArray* slot : replacements)
        finishReplacement(slot);
    replacements.resize(0);
    if (modulesChanged) {
        modulesChanged = 0;
        collectActiveModules();
    }
    ++keyEpoch;
}

// Reports every buffer handle the terminal holds, under its name: fade states, module states and
// waiting steps. A new place that keeps a handle has to be added here.
void CAudioProcessTerminalBase::auditOwned(CSlotAudit& audit) const
{
    const CString& owner = name ? *name : emptyString;
    for (const CAudioModuleArray* slot : moduleSlots)
        for (int32_t h : slot->fadeStates)
            audit.add(h, owner, "module-fade");
    auto states = [&](const CAudioModule* m) {
        if (m)
            m->auditState(audit, owner);
    };
    for (const CAudioModuleArray* slot : moduleSlots) {
        states(slot->module);
        states(slot->outgoing);
    }
    // Spare modules are reported as well, since they are kept for reuse and may still hold state
    // buffers.
    for (const CAudioModule* m : spareModules)
        states(m);
    for (int32_t i = 0; ahead && i < ahead->count; ++i) {
        audit.add(ahead->steps[i].input, owner, "ahead-input");
        audit.add(ahead->steps[i].output, owner, "ahead-output");
    }
}

} // namespace tmb
