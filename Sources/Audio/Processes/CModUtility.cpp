/*
 * Turns parameter values into cheap per-step decisions and then carries them out. Where a module
 * has parameters or a second input, setParams reduces them to flags, a factor or a channel
 * pointer, and runStep reads only those to choose between handing on a buffer, queuing one kernel
 * job and writing noise. Two shared pieces serve the modules: passInputThrough swaps buffer
 * references, and NoiseState owns the context slot behind the noise. A missing input or generator
 * is not an error here, since runStep falls back to zeros or to the unchanged input.
 */
#include "Audio/Processes/CModUtility.h"

#include "Audio/CAudioGraphAudit.h"
#include "Audio/Processes/CModSaturators.h"
#include "Audio/TMBDKArith.h"
#include "Audio/TMBDKMeter.h"
#include "Core/CObjectFactory.h"

#include <cmath>

namespace tmb {

namespace {
// The spacing of doubles just above 1.0, so only a rounding error away from unity still counts as
// unity.
constexpr double kUnityTolerance = 2.220446049250313e-16;

// Switches travel as doubles. A NaN compares false and reads as off.
bool isOn(double v) { return v >= 0.5; }

// Runs the noise generator into the module's output (silence).
void runNoise(CAudioModule* m, const NoiseState& noise)
{
    if (m->outputCount < 1 || m->outputs[0].handle < 0)
        return;
    // Without a generator, because its slot could not be acquired, the output is still written,
    // with plain zeros.
    if (noise.held())
        m->dspContext->runJob(kTMBDK_denormn, m->stepFrames, 0.0, m->outputs[0].handle, noise.handle);
    else
        m->dspContext->runJob(kTMBDK_fill0, m->stepFrames, 0.0, m->outputs[0].handle);
}

// The seed of a module's generator: FNV-1a over the process's name, then its
// channel group, element and the channel's tag.
uint32_t noiseSeedOf(const CAudioModule* module)
{
    uint32_t hash = 2166136261u;
    auto mix = [&hash](uint32_t value) {
        // Feeds the value in byte by byte, lowest first, so each field adds exactly four bytes and
        // a negative index such as -1 hashes like any other.
        for (int32_t shift = 0; shift < 32; shift += 8) {
            hash ^= (value >> shift) & 0xFFu;
            hash *= 16777619u;
        }
    };
    if (module->name)
        for (int32_t i = 0; i < module->name->getLength(); ++i)
            mix(module->name->charAt(i));
    mix((uint32_t)module->group);
    mix((uint32_t)module->element);
    mix((uint32_t)module->tag);
    return hash;
}

void auditNoise(CSlotAudit& audit, const NoiseState& noise, const CString& owner)
{
    audit.add(noise.handle, owner, "noise-state");
}
} // namespace

// ---- shared pieces ---------------------------------------------------------------

void NoiseState::release()
{
    // The handle is cleared on every path, so a second release, for instance from the destructor,
    // does nothing.
    if (handle >= 0 && context)
        context->releaseBuffer(handle);
    handle = -1;
}

void NoiseState::seed(const CAudioModule* module)
{
    // The old slot goes back first. If the acquire below fails, the handle stays -1 and held()
    // tells runStep to take its fallback.
    release();
    CTMBDKContext* ctx = module->dspContext;
    TMBDKBufferHandle h = kTMBDKNoBuffer;
    // The error object belongs to this method once returned, so it is destroyed here and not
    // passed on.
    if (CError* err = ctx->acquireBuffer(4, h)) {
        err->destroyAndDelete();
        return;
    }
    handle = h;
    context = ctx;
    *ctx->bufferAs<uint32_t>(h) = noiseSeedOf(module);
}

void passInputThrough(CAudioModule* m, const ChunkSegment* in)
{
    if (m->outputCount < 1 || m->outputs[0].handle < 0)
        return;
    if (!in || in->handle < 0) {
        m->dspContext->runJob(kTMBDK_fill0, m->stepFrames, 0.0, m->outputs[0].handle);
        return;
    }
    // No samples move. Afterwards both segments name one buffer, so a later write through either
    // is seen by both.
    m->dspContext->releaseBuffer(m->outputs[0].handle);
    m->dspContext->retainBuffer(in->handle);
    m->outputs[0].handle = in->handle;
}

// ---- gain ------------------------------------------------------------------------------

void CModGainModule::regParams()
{
    regParam(0, gainBinding, gainChanged);
    regParam(1, muteBinding, muteChanged);
    regParam(2, invertBinding, invertChanged);
}

void CModGainModule::setParams()
{
    // Mute, gain and polarity collapse into one factor: gain 0.5 with invert on gives -0.5, and
    // mute gives 0 whatever the rest says.
    muted = isOn(paramValue(muteBinding, 0.0));
    const double p = paramValue(invertBinding, 0.0);
    factor = muted ? 0.0 : paramValue(gainBinding, 1.0) * (isOn(p) ? -1.0 : 1.0);
    // The comparison is negated so that a NaN factor counts as active. A gain of 1.0 with invert
    // on gives -1.0, which lies 2.0 from unity and is active too.
    active = muted || !(std::fabs(factor - 1.0) <= kUnityTolerance);
    // The generator is held only while muted. One already held is kept, so a further parameter
    // change does not restart its sequence.
    if (!muted)
        noise.release();
    else if (!noise.held())
        noise.seed(this);
}

void CModGainModule::runStep()
{
    // The inactive test comes first so that unity gain costs no kernel job; the muted test
    // precedes the multiply, whose factor would be 0 and give exact zeros.
    if (!active)
        passInputThrough(this, input(0));
    else if (muted)
        runNoise(this, noise);
    else if (const ChunkSegment* in = input(0); in && in->handle >= 0 && outputs[0].handle >= 0)
        dspContext->runJob(kTMBDK_mulc, stepFrames, factor, outputs[0].handle, in->handle);
    else
        passInputThrough(this, nullptr);
}

void CModGainModule::auditState(CSlotAudit& audit, const CString& owner) const { auditNoise(audit, noise, owner); }

CObject* CModGainDef::create(CClassInfo* info) { return createObjectOf<CModGainDef>(info); }

// ---- mix -------------------------------------------------------------------------------

void CModMixModule::regParams() { regParam(0, mixBinding, mixChanged); }

void CModMixModule::setParams()
{
    // What is kept is the address of the channel's segment pointer, not the segment, so runStep
    // follows whatever segment stands there at each step.
    if (needsInit) {
        ChunkSegment** found = nullptr;
        owner->findMatchingInputs(&found, inputs, 1, 1);
        dryChannel = found;
    }
    if (mixChanged || needsInit) {
        const double v = paramValue(mixBinding, 0.0);
        // A raised cosine maps the setting to the dry share: 0 gives 0, 0.25 gives about 0.146,
        // 0.5 gives 0.5 and 1 gives 1.
        mixFactor = 0.5 - 0.5 * std::cos(3.141592653589793 * v);
    }
    // portOneOnly may keep an old value here, which is harmless because runStep tests portZeroOnly
    // first.
    if (!dryChannel || mixFactor <= 1e-10) {
        portZeroOnly = true;
    } else {
        portZeroOnly = false;
        portOneOnly = mixFactor >= 0.9999999999;
    }
}

void CModMixModule::runStep()
{
    const ChunkSegment* wet = input(0);
    const ChunkSegment* dry = dryChannel ? *dryChannel : nullptr;
    if (portZeroOnly || !dry || dry->handle < 0) {
        passInputThrough(this, wet);
    } else if (portOneOnly) {
        passInputThrough(this, dry);
    } else if (wet && wet->handle >= 0 && outputs[0].handle >= 0) {
        // The kernel computes (dry - wet) * mixFactor + wet, so the order of the two handles
        // decides which signal the factor favours.
        dspContext->runJob(kTMBDK_mix, stepFrames, mixFactor, outputs[0].handle, dry->handle, wet->handle);
    } else {
        passInputThrough(this, nullptr);
    }
}

CObject* CModMixDef::create(CClassInfo* info) { return createObjectOf<CModMixDef>(info); }

// ---- mute ------------------------------------------------------------------------------

void CModMuteModule::regParams()
{
    regParam(0, muteBinding, muteChanged);
    regParam(1, soloBinding, soloChanged);
    regParam(2, soloCountBinding, soloCountChanged);
}

void CModMuteModule::setUp()
{
    // The slot is taken once and kept while the module lives, so setParams can flip the mute
    // without touching it.
    if (!noise.held())
        noise.seed(this);
}

void CModMuteModule::setParams()
{
    if (!muteChanged && !soloChanged && !soloCountChanged && !needsInit)
        return;
    // An explicit mute wins: the element's own solo does not lift it.
    if (isOn(paramValue(muteBinding, 0.0))) {
        muted = true;
        return;
    }
    // Solo counts beyond the elements a binding can hold change nothing:
    // they are capped at the parameter's range.
    const double count = roundHalfAway(paramValue(soloCountBinding, 0.0));
    // Written as a negation so that a NaN count also ends here, as no solo at all.
    if (!(count >= 1.0)) {
        muted = false;
        return;
    }
    // The cap is applied before the cast, since converting a double beyond the int32_t range is
    // undefined.
    const int32_t n = count > 128.0 ? 128 : (int32_t)count;
    bool anySolo = false, ownSolo = false;
    for (int32_t i = 0; i < n; ++i) {
        // A binding flagged as group 0 or element 0 holds one value for all, so that index
        // collapses to 0.
        const double v =
            soloBinding ? soloBinding->valueAt(soloBinding->isGroup0 ? 0 : group, soloBinding->isElement0 ? 0 : i, 0.0)
                        : 0.0;
        if (isOn(v)) {
            anySolo = true;
            if (i == element)
                ownSolo = true;
        }
    }
    // With solo values 0, 1, 0 and a count of 3, element 1 plays while 0 and 2 are muted. With no
    // solo on, nobody is.
    muted = anySolo && !ownSolo;
}

void CModMuteModule::runStep()
{
    if (muted)
        runNoise(this, noise);
    else
        passInputThrough(this, input(0));
}

void CModMuteModule::auditState(CSlotAudit& audit, const CString& owner) const { auditNoise(audit, noise, owner); }

CObject* CModMuteDef::create(CClassInfo* info) { return createObjectOf<CModMuteDef>(info); }

// ---- multiply ------------------------------------------------------------------------

void CModMultModule::setUp()
{
    // The kernel is chosen once from the definition; without a definition the module multiplies.
    kernelDesc = def && def->getAttrBool(CString("is-division")) ? &kTMBDK_div2 : &kTMBDK_mul2;
}

void CModMultModule::setParams()
{
    // The operand's position is looked up only at initialisation; its segment is read afresh in
    // runStep.
    if (!needsInit)
        return;
    ChunkSegment** found = nullptr;
    owner->findMatchingInputs(&found, inputs, 1, 1);
    operandChannel = found;
}

void CModMultModule::runStep()
{
    const ChunkSegment* a = input(0);
    const ChunkSegment* b = operandChannel ? *operandChannel : nullptr;
    // A missing operand leaves the input unchanged, while a missing input gives zeros. For
    // division the input is the dividend and the operand the divisor.
    if (!b || b->handle < 0 || !a || a->handle < 0 || !kernelDesc || outputs[0].handle < 0)
        passInputThrough(this, a);
    else
        dspContext->runJob(*kernelDesc, stepFrames, 0.0, outputs[0].handle, a->handle, b->handle);
}

CObject* CModMultDef::create(CClassInfo* info) { return createObjectOf<CModMultDef>(info); }

// ---- bypass ----------------------------------------------------------------------------

void CModBypassModule::regParams()
{
    regParam(0, enableBinding, enableChanged);
    regParam(1, soloBinding, soloChanged);
}

void CModBypassModule::setParams()
{
    if (needsInit) {
        ChunkSegment** found = nullptr;
        owner->findMatchingInputs(&found, inputs, 1, 1);
        dryChannel = found;
    }
    if (enableChanged || needsInit) {
        double v = 0.0;
        if (enableBinding) {
            // The switch is read from group 0 whatever group the module serves; only the element
            // may vary.
            const int32_t e = enableBinding->isElement0 ? 0 : element;
            const double* values = enableBinding->values.getElement(0, e);
            v = values ? values[0] : 0.0;
        }
        enabled = isOn(v);
    }
    // Bypass asks for the dry signal, so without one the channel falls silent and the solos are
    // not consulted.
    if (enabled && !dryChannel) {
        silent = true;
    } else {
        bool some = false, own = false;
        const int32_t groups = soloBinding ? soloBinding->values.getGroupCount() : 0;
        for (int32_t g = 0; g < groups; ++g) {
            // A group's solo is its first value; a group without elements has none and is skipped.
            // If only group 2 is soloed, modules of the other groups go silent.
            if (soloBinding->values.getElementCount(g) < 1)
                continue;
            const double* values = soloBinding->values.getGroupValues(g);
            if (values && isOn(values[0])) {
                some = true;
                if (g == group)
                    own = true;
            }
        }
        silent = some && !own;
    }
    // The generator exists only while the module is silent and is not reseeded while that lasts.
    if (silent && !noise.held())
        noise.seed(this);
    else if (!silent)
        noise.release();
}

void CModBypassModule::runStep()
{
    // Silence outranks bypass, so a solo elsewhere also mutes a bypassed channel.
    if (silent)
        runNoise(this, noise);
    else if (enabled)
        passInputThrough(this, dryChannel ? *dryChannel : nullptr);
    else
        passInputThrough(this, input(0));
}

void CModBypassModule::auditState(CSlotAudit& audit, const CString& owner) const { auditNoise(audit, noise, owner); }

CObject* CModBypassDef::create(CClassInfo* info) { return createObjectOf<CModBypassDef>(info); }

// ---- anti-denormal noise -------------------------------------------------------------

void CModDenormModule::setUp()
{
    if (!noise.held())
        noise.seed(this);
}

void CModDenormModule::runStep()
{
    const ChunkSegment* in = input(0);
    // A generator that could not be acquired in setUp is not retried here; the input then passes
    // on without noise.
    if (!noise.held() || !in || in->handle < 0 || outputs[0].handle < 0)
        passInputThrough(this, in);
    else
        dspContext->runJob(kTMBDK_denorm, stepFrames, 0.0, outputs[0].handle, noise.handle, in->handle);
}

void CModDenormModule::auditState(CSlotAudit& audit, const CString& owner) const { auditNoise(audit, noise, owner); }

CObject* CModDenormDef::create(CClassInfo* info) { return createObjectOf<CModDenormDef>(info); }

} // namespace tmb
