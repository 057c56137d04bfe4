/*
 * Runs input 0 through a cascade of recursive filter stages and writes the result to output 0.
 * setParams collects the generator's values and, when one of them or the index has changed, calls
 * generate, which fills design and starts or updates the entries of stages through the kernels'
 * init and update jobs. runStep then passes the block from stage to stage, one process job each,
 * or hands the input on when nothing would be filtered. For modules paired under pairKey, runLanes
 * runs biquad cascades of equal length in one call and leaves the others to runStep.
 */
#include "Audio/Processes/CModFilterIIR.h"

#include "Audio/CAudioGraphAudit.h"
#include "Audio/CTMBDKFilterWorkspace.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Processes/CModSaturators.h"
#include "Audio/Processes/CModUtility.h"
#include "Audio/TMBDKArith.h"
#include "Audio/TMBDKFilter.h"
#include "Audio/TMBDKForms.h"
#include "Core/CObjectFactory.h"

#include <cmath>

namespace tmb {

// dropFilter has to come before releaseStorage: it reads the slot handles out of stages to give
// them back, and they would be lost with the array.
CModFilterIIRModule::~CModFilterIIRModule()
{
    dropFilter();
    stages.releaseStorage();
    genValues.releaseStorage();
}

// Param-allocs with these names get no position in genBindings, so the generator sees every name
// but these three.
bool CModFilterIIRModule::isOwnParamName(const CString& paramName) const
{
    return paramName == CString("count") || paramName == CString("index") || paramName == CString("points");
}

// A slot goes back through the context stored in its stage, the one it was acquired from, which
// need not be the module's present one.
void CModFilterIIRModule::releaseStages()
{
    for (IIRStage& s : stages)
        if (s.state >= 0 && s.context)
            s.context->releaseBuffer(s.state);
    stages.resize(0);
}

// Leaves stages empty, so runStep passes the input through until generate has built new ones.
void CModFilterIIRModule::dropFilter()
{
    design.clear();
    releaseStages();
}

void CModFilterIIRModule::setParams()
{
    // regenerate outlives this call: when the values or the generator array are not there yet, the
    // return below leaves it set, and the first later call that finds them does the full set-up.
    if (needsInit) {
        dropFilter();
        regenerate = true;
    }
    if (!genValuesPresent() || !genArray)
        return;
    const int32_t count = genBindings.getCount();
    bool changed = false;
    const int32_t index = roundedIndex(paramValue(indexBinding, 0.0));
    if (regenerate) {
        regenerate = false;
        filterIndex = index;
        generator = genArray->getItemGen(index);
        genValues.resize(count);
        for (int32_t p = 0; p < count; ++p)
            genValues[p] = paramValue(genBindings[p], 0.0);
        changed = true;
    } else {
        // The running states belong to another generator's design, so they are dropped rather than
        // updated, and generate starts every stage with its init kernel.
        if (index != filterIndex) {
            filterIndex = index;
            generator = genArray->getItemGen(index);
            dropFilter();
            changed = true;
        }
        genValues.resize(count);
        for (int32_t p = 0; p < count; ++p) {
            const double v = paramValue(genBindings[p], 0.0);
            // A comparison with NaN on either side counts as a change.
            if (!(v == genValues[p])) {
                genValues[p] = v;
                changed = true;
            }
        }
    }
    // Without a generator for the index there is nothing to design; the old stages go, so that the
    // former filter does not keep running under the new index.
    if (!generator) {
        dropFilter();
        return;
    }
    if (changed)
        generate();
}

int32_t CModFilterIIRModule::coeffBuffer(const FilterStage* set, bool* temporary, int32_t* count)
{
    *temporary = false;
    // An uploaded buffer stays the property of the set: *temporary remains false and the caller
    // must not release it. The same holds for a return of -1, where there is nothing to release.
    if (set->coeffBuffer >= 0) {
        *count = set->coeffCount;
        return set->coeffBuffer;
    }
    *count = set->getCoeffTotal();
    TMBDKBufferHandle h = kTMBDKNoBuffer;
    // The size is in bytes, eight for each double. An empty list still asks for one value, so the
    // request is never for zero bytes: 10 coefficients take 80 bytes, none take 8.
    if (CError* err = dspContext->acquireBuffer((*count > 0 ? *count : 1) * 8, h)) {
        err->destroyAndDelete();
        return -1;
    }
    set->copyCoeffs(dspContext->bufferData(h));
    *temporary = true;
    return h;
}

// Starts a stage afresh, so whatever its old state remembered of past input is lost. After a
// return of false the stage may hold a slot that the init kernel never filled, which is why the
// callers drop the whole filter.
bool CModFilterIIRModule::initStage(IIRStage& stage, const FilterStage* set)
{
    if (stage.state >= 0 && stage.context)
        stage.context->releaseBuffer(stage.state);
    // Cleared before the acquire, so that after a failure releaseStages does not release the old
    // slot a second time.
    stage.state = -1;
    stage.context = dspContext;
    stage.kernels = set->kernelSet;
    TMBDKBufferHandle h = kTMBDKNoBuffer;
    if (CError* err = dspContext->acquireBuffer(set->kernelSet->stateSize, h)) {
        err->destroyAndDelete();
        return false;
    }
    stage.state = h;
    bool temporary = false;
    int32_t count = 0;
    const int32_t coeffs = coeffBuffer(set, &temporary, &count);
    if (coeffs < 0)
        return false;
    dspContext->runJob(*set->kernelSet->init, count, sampleRate, stage.state, coeffs);
    if (temporary)
        dspContext->releaseBuffer(coeffs);
    return true;
}

// Matches design set l with stage l. New positions and stages of another kind go through
// initStage; a stage of the same kind keeps its state and receives the coefficients through the
// update kernel, so a parameter change does not restart the filter.
void CModFilterIIRModule::generate()
{
    design.clear();
    generator->generate(design, sampleRate, genValues.begin(), genValues.getCount(), genParamNames, dspContext,
                        nullptr);
    const int32_t sets = design.getCount();
    if (sets == 0)
        return; // the stages stay as they are
    // All sets are checked before a stage is touched: one set without kernels drops the whole
    // filter instead of leaving a cascade that is partly updated.
    for (int32_t l = 0; l < sets; ++l)
        if (!design.getStage(l)->kernelSet) {
            dropFilter();
            return;
        }
    for (int32_t l = 0; l < sets; ++l) {
        const FilterStage* set = design.getStage(l);
        if (l >= stages.getCount()) {
            stages.append(IIRStage{});
            if (!initStage(stages[l], set)) {
                dropFilter();
                return;
            }
            continue;
        }
        IIRStage& stage = stages[l];
        // A set of another kind cannot take over the stage's state (its
        // size and layout differ): the stage starts anew with it.
        if (stage.state < 0 || stage.kernels->stateSize != set->kernelSet->stateSize ||
            stage.kernels->process != set->kernelSet->process) {
            if (!initStage(stage, set)) {
                dropFilter();
                return;
            }
            continue;
        }
        bool temporary = false;
        int32_t count = 0;
        const int32_t coeffs = coeffBuffer(set, &temporary, &count);
        // With no buffer for the new coefficients the stage goes on with its old ones.
        if (coeffs < 0)
            continue;
        dspContext->runJob(*set->kernelSet->update, count, sampleRate, stage.state, coeffs);
        // State size and process kernel are equal here, but the other kernels of the set may
        // differ, so later updates must use those of the new set.
        stage.kernels = set->kernelSet;
        if (temporary)
            dspContext->releaseBuffer(coeffs);
    }
}

// Starts the stages again from the design already held, without asking the generator.
void CModFilterIIRModule::restart()
{
    const int32_t sets = design.getCount();
    for (int32_t l = 0; l < sets && l < stages.getCount(); ++l)
        if (!initStage(stages[l], design.getStage(l))) {
            dropFilter();
            return;
        }
}

// The kernel is compared before the state is read, since only a biquad's slot holds a
// TMBDKBiquadState. An empty cascade would count as an identity; the callers rule that case out
// first.
bool CModFilterIIRModule::isIdentity() const
{
    for (const IIRStage& s : stages)
        if (s.state < 0 || !s.context || s.kernels->process != &kTMBDK_fltbiqcommon ||
            !tmbdkBiquadIsIdentity(s.context->bufferAs<TMBDKBiquadState>(s.state)))
            return false;
    return true;
}

void CModFilterIIRModule::runStep()
{
    const ChunkSegment* in = input(0);
    passOtherChannels();
    const int32_t n = stages.getCount();
    if (n == 0 || !in || in->handle < 0 || outputCount < 1 || outputs[0].handle < 0) {
        passInputThrough(this, in);
        return;
    }
    if (isIdentity()) {
        // Nothing to filter (a pre-filter at 0 dB): the input goes on by
        // reference and the resting stages cost nothing.
        for (IIRStage& s : stages)
            tmbdkBiquadRest(s.context->bufferAs<TMBDKBiquadState>(s.state));
        passInputThrough(this, in);
        return;
    }
    // The buffer the next stage reads. The first is the input and not this method's to release;
    // later ones are intermediates, released once the stage that read them has run. With three
    // stages: input to h1, h1 to h2, h2 to output 0, with h1 and h2 given back on the way.
    int32_t previous = in->handle;
    for (int32_t i = 0; i < n; ++i) {
        int32_t out = outputs[0].handle;
        if (i + 1 < n) {
            TMBDKBufferHandle h = kTMBDKNoBuffer;
            if (CError* err = dspContext->acquireBuffer(stepFrames * 8 > 0 ? stepFrames * 8 : 8, h)) {
                // No slot for the intermediate: the chain ends here.
                err->destroyAndDelete();
                h = -1;
            }
            if (h >= 0)
                out = h;
        }
        dspContext->runJob(*stages[i].kernels->process, stepFrames, 0.0, out, stages[i].state, previous);
        if (i > 0 && previous != out)
            dspContext->releaseBuffer(previous);
        previous = out;
        if (out == outputs[0].handle)
            break;
    }
}

namespace {
// The pairing key of biquad cascades; runLanes checks the rest.
const char kBiquadPairKey = 0;
// Cascades of more sections run their own steps.
constexpr int32_t kMaxLaneSections = 16;
} // namespace

// Every instance returns the address of the same constant, which makes any two cascades partners;
// null keeps a module out. The stages must belong to the module's own context because runLanes
// looks up their states through that one.
const void* CModFilterIIRModule::pairKey() const
{
    const ChunkSegment* in = input(0);
    if (stages.getCount() == 0 || !in || in->handle < 0 || outputCount != 1)
        return nullptr;
    for (const IIRStage& s : stages)
        if (s.state < 0 || s.context != dspContext || !tmbdkIsBiquadKernel(s.kernels->process))
            return nullptr;
    return &kBiquadPairKey;
}

// Relies on pairKey having accepted the module: the loop reads each state as a biquad's without
// looking at the kernel, and outputs[0] is read without looking at outputCount.
bool CModFilterIIRModule::runsInLanes() const
{
    const int32_t n = stages.getCount();
    if (n < 1 || n > kMaxLaneSections || outputs[0].handle < 0 || isIdentity())
        return false;
    for (const IIRStage& s : stages)
        if (!tmbdkBiquadCanPair(dspContext->bufferAs<TMBDKBiquadState>(s.state)))
            return false;
    return true;
}

bool CModFilterIIRModule::inLanes = true;
std::atomic<int32_t> CModFilterIIRModule::widestLanes{0};

// Each module runs exactly once: those beyond the batch arrays and those that cannot share run
// alone first, then the rest are grouped by section count. With cascades of 2, 4 and 2 sections,
// the first and third form a batch, and the second, left as a batch of one, takes runStep.
void CModFilterIIRModule::runLanes(CAudioModule* const* others, int32_t count)
{
    // Same key: the others are biquad cascades as well, with their inputs.
    constexpr int32_t kMost = 9;
    CModFilterIIRModule* mods[kMost];
    int32_t total = 0;
    mods[total++] = this;
    for (int32_t k = 0; k < count && total < kMost; ++k)
        mods[total++] = static_cast<CModFilterIIRModule*>(others[k]);
    // Cascades beyond what a batch holds (callers offer no more than the
    // widest lanes) run their own steps.
    for (int32_t k = kMost - 1; k < count; ++k)
        static_cast<CModFilterIIRModule*>(others[k])->runStep();
    bool done[kMost] = {};
    for (int32_t j = 0; j < total; ++j)
        if (!inLanes || mods[j]->dspContext != dspContext || mods[j]->stepFrames != stepFrames ||
            !mods[j]->runsInLanes()) {
            mods[j]->runStep();
            done[j] = true;
        }
    // The rest in batches of cascades with as many sections.
    for (int32_t j = 0; j < total; ++j) {
        if (done[j])
            continue;
        const int32_t sections = mods[j]->stages.getCount();
        TMBDKBiquadState* states[kMost][kMaxLaneSections];
        uint8_t kinds[kMost][kMaxLaneSections];
        TMBDKBiquadCascade cascades[kMost];
        CModFilterIIRModule* batch[kMost];
        int32_t n = 0;
        // Starting at j is enough, since every entry before it is done by now.
        for (int32_t k = j; k < total; ++k) {
            CModFilterIIRModule* m = mods[k];
            if (done[k] || m->stages.getCount() != sections)
                continue;
            done[k] = true;
            batch[n] = m;
            for (int32_t s = 0; s < sections; ++s) {
                states[n][s] = dspContext->bufferAs<TMBDKBiquadState>(m->stages[s].state);
                kinds[n][s] = tmbdkBiquadKind(m->stages[s].kernels->process);
            }
            // The cascade only points into the local rows, so states and kinds have to stay in
            // place until the run below returns.
            cascades[n].stages = states[n];
            cascades[n].kinds = kinds[n];
            cascades[n].in = dspContext->bufferData(m->input(0)->handle);
            cascades[n].out = dspContext->bufferData(m->outputs[0].handle);
            ++n;
        }
        if (n == 1) {
            batch[0]->runStep();
        } else {
            tmbdkFormsForLanes(n).biquadCascadeRun(cascades, n, sections, stepFrames);
            if (widestLanes.load(std::memory_order_relaxed) < n)
                widestLanes.store(n, std::memory_order_relaxed);
        }
    }
}

// Lists one slot per stage; the intermediates of runStep are given back before it returns and
// never show up here.
void CModFilterIIRModule::auditState(CSlotAudit& audit, const CString& owner) const
{
    for (const IIRStage& s : stages)
        audit.add(s.state, owner, "filter-stage");
}

CObject* CModFilterIIRDef::create(CClassInfo* info) { return createObjectOf<CModFilterIIRDef>(info); }

} // namespace tmb
