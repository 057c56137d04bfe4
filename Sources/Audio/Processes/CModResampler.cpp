/*
 * Builds and runs a chain of rate-change and filter stages. The sequence class owns the stages and
 * keeps the links whole as they come and go: input to stage 0, each stage to the next, the last to
 * the output. The resampler looks up its templates in init(), and update() grows or shrinks the
 * chain by pairs to the length the two mode parameters ask for. In process() the stages run in
 * chain order for each step, after which stagesRan() passes the decimators' forecasts to the
 * filters before them.
 */
#include "Audio/Processes/CModResampler.h"

#include "Audio/CAudioGraphAudit.h"
#include "Audio/Processes/CModFilterFIR.h"
#include "Audio/Processes/CModProcessSwitch.h"
#include "Audio/Processes/CModRateStages.h"
#include "Audio/Processes/CModSaturators.h"
#include "Core/CObjectFactory.h"

#include <algorithm>

namespace tmb {

namespace {
constexpr const char* kFile = "/libtmb/Sources/Audio/Processes/CModResampler";
constexpr CErrorLocation kLocRateStage{kFile, 25};
constexpr CErrorLocation kLocSteep{kFile, 28};
constexpr CErrorLocation kLocSoft{kFile, 31};
} // namespace

// ---- CModProcessSeq --------------------------------------------------------------

CModProcessSeq::~CModProcessSeq()
{
    // Deleting a stage disconnects its process first, so each one goes while the stages before it
    // still exist.
    for (int32_t i = stages.getCount() - 1; i >= 0; --i)
        delete stages[i];
    stages.releaseStorage();
}

void CModProcessSeq::reset()
{
    CAudioProcessBase::reset();
    for (ResamplerStage* s : stages)
        s->process->reset();
}

void CModProcessSeq::disconnectAll()
{
    for (ResamplerStage* s : stages)
        s->process->disconnectAll();
    CAudioProcessBase::disconnectAll();
}

void CModProcessSeq::process()
{
    while (gatherInputs()) {
        streamTime += stepFrames / sampleRate;
        // Whether input is left is noted before the stages run and decides afterwards if another
        // round is needed. Chain order matters below: each stage works on what the one before it
        // has just sent.
        const bool allUsed = consumeInputs();
        for (ResamplerStage* s : stages)
            s->process->process();
        stagesRan();
        if (allUsed)
            return;
    }
}

void CModProcessSeq::auditOwned(CSlotAudit& audit) const
{
    for (const ResamplerStage* s : stages)
        audit.addProcess(s->process);
}

// The process is created first and the links are touched only once that has worked, which is what
// keeps the chain whole on failure. A position out of range is clamped to the nearer end.
bool CModProcessSeq::insertStage(int32_t p, const char* stageName, CAudioProcessDefBase* stageDef, int32_t elementIndex)
{
    const int32_t n = stages.getCount();
    p = std::clamp(p, 0, n);
    auto* stage = new ResamplerStage();
    stage->name = name ? *name : CString();
    stage->name.append(CString("."));
    stage->name.append(CString(stageName));
    // The counter runs on across removals, so numbers are not reused: the first pair gets 0 and 1,
    // a pair added later the next two.
    if (numberStages)
        stage->name.append(CString::fromInt(stageCounter++));
    CAudioProcessBase* made = nullptr;
    if (CError* err = stageDef ? stageDef->createProcess(&made, stage->name, env, streamTime, group,
                                                        elementIndex < 0 ? element : elementIndex, false,
                                                        isGroupBound, false)
                               : nullptr) {
        logError(err);
        err->destroyAndDelete();
    }
    if (!made) {
        // Nothing to link: the chain stays as it was.
        delete stage;
        return false;
    }
    stage->process = made;
    // Undo the link the new stage will sit in.
    if (n > 0) {
        if (p == 0)
            unlinkInputFromChild(0, stages[0]->process, 0);
        else if (p == n)
            unlinkChildFromOutput(stages[n - 1]->process);
        else
            stages[p - 1]->process->disconnectFrom(stages[p]->process, 0, 0);
    }
    // Makes room for one more, then moves the entries from p on up, last first so that none is
    // overwritten. With n = 2 and p = 1, entry 1 goes to 2 and the new stage to 1.
    stages.append(nullptr);
    for (int32_t i = n; i > p; --i)
        stages[i] = stages[i - 1];
    stages[p] = stage;
    if (p == 0)
        linkInputToChild(0, made, 0);
    else
        stages[p - 1]->process->connectTo(made, 0, 0);
    // n is still the count before the insertion. In an empty chain p is both 0 and n, so the stage
    // is linked to the input and to the output.
    if (p == n)
        linkChildToOutput(made);
    else
        made->connectTo(stages[p + 1]->process, 0, 0);
    return true;
}

// The links on both sides are undone and any gap is closed before the stage is deleted; a position
// outside the chain is ignored.
void CModProcessSeq::removeStage(int32_t p)
{
    const int32_t n = stages.getCount();
    if (p < 0 || p >= n)
        return;
    CAudioProcessBase* s = stages[p]->process;
    // The last of several stages: its predecessor takes over the output. A lone stage falls to the
    // next branch, which frees both ends.
    if (p == n - 1 && p > 0) {
        stages[p - 1]->process->disconnectFrom(s, 0, 0);
        unlinkChildFromOutput(s);
        linkChildToOutput(stages[p - 1]->process);
    } else if (p == 0) {
        unlinkInputFromChild(0, s, 0);
        if (n > 1) {
            s->disconnectFrom(stages[1]->process, 0, 0);
            linkInputToChild(0, stages[1]->process, 0);
        } else {
            unlinkChildFromOutput(s);
        }
    } else {
        // A middle stage: its neighbours are joined.
        stages[p - 1]->process->disconnectFrom(s, 0, 0);
        s->disconnectFrom(stages[p + 1]->process, 0, 0);
        stages[p - 1]->process->connectTo(stages[p + 1]->process, 0, 0);
    }
    delete stages[p];
    stages.remove(p);
}

// ---- CModResampler ---------------------------------------------------------------

CError* CModResampler::init()
{
    isUpsampler = def && def->getAttrBool(CString("is-upsampler"));
    // Without a definition the templates stay null, and insertStage() then makes nothing.
    if (!def)
        return nullptr;
    const CString rate(isUpsampler ? "shared::audio.modUpsamplerInterpolator" : "shared::audio.modDownsamplerDecimator");
    if (CError* err = def->findObjectChecked(&rateStageDef, rate))
        return makeError(err, kLocRateStage, emptyString, emptyString);
    if (CError* err = def->findObjectChecked(&steepFilterDef, CString("shared::audio.modResamplerFilterSteep")))
        return makeError(err, kLocSteep, emptyString, emptyString);
    if (CError* err = def->findObjectChecked(&softFilterDef, CString("shared::audio.modResamplerFilterSoft")))
        return makeError(err, kLocSoft, emptyString, emptyString);
    return nullptr;
}

void CModResampler::regParams()
{
    bindParam(0, modeBinding, &modeChanged);
    bindParam(1, hostModeBinding, &hostModeChanged);
}

int32_t CModResampler::rateStepsOf(double mode, double hostMode)
{
    // Mode 3 gives 2 steps (4x) whatever the host mode; mode 0 with host mode 1 gives 1 step (2x).
    // Values too low or too high end at 0 or 3 steps.
    const int32_t m = roundedIndex(mode);
    const int32_t steps = m != 0 ? m - 1 : roundedIndex(hostMode);
    return std::clamp(steps, 0, kMaxRateSteps);
}

void CModResampler::update()
{
    if (!realigned && modeChanged == 0 && hostModeChanged == 0)
        return;
    const double m = modeBinding ? getParamValue(*modeBinding, 1.0) : 1.0;
    const double h = hostModeBinding ? getParamValue(*hostModeBinding, 0.0) : 0.0;
    // Two stages to a step, so the target is even; stages come and go in pairs to match.
    const int32_t target = 2 * rateStepsOf(m, h);
    // A rate step leaves as a pair from the high-rate end, filter first.
    while (stages.getCount() > target)
        removeStage(isUpsampler ? stages.getCount() - 1 : 0);
    while (stages.getCount() < target) {
        const int32_t k = stages.getCount();
        // Pairs are added at the high-rate end, so the one built first stays next to the host rate
        // and gets the steep filter. Two steps down give soft filter, decimator, steep filter,
        // decimator.
        CAudioProcessDefBase* filter = k == 0 ? steepFilterDef : softFilterDef;
        if (isUpsampler) {
            if (!insertStage(k, "modInterpDecim", rateStageDef, -1))
                return;
            if (!insertStage(k + 1, "modFilter", filter, -1)) {
                // A rate stage without its filter is taken out again, so that the chain is left
                // with whole pairs.
                removeStage(k);
                return;
            }
        } else {
            if (!insertStage(0, "modInterpDecim", rateStageDef, -1))
                return;
            // Goes in front of the decimator just inserted, so that the filter runs before samples
            // are dropped.
            if (!insertStage(0, "modFilter", filter, -1)) {
                removeStage(0);
                return;
            }
        }
    }
}

bool CModResampler::keptOutputsOnly = true;

// Runs between steps, the only time keptPhaseOf() can answer. The answer is renewed after each
// step because an odd number of frames flips the decimator's phase; -1 puts the filter back to
// computing everything.
void CModResampler::stagesRan()
{
    if (isUpsampler)
        return;
    for (int32_t k = 1; k < stages.getCount(); ++k) {
        auto* decimator = dynamic_cast<CModDecimator*>(stages[k]->process);
        CAudioProcessBase* filter = stages[k - 1]->process;
        // A filter stage is a switch holding the filter of the mode chosen.
        if (auto* choice = dynamic_cast<CModProcessSwitch*>(filter))
            filter = choice->children.getCount() == 1 ? choice->children[0] : nullptr;
        // A switch with no child or several leaves filter null, which fails this cast and skips
        // the pair. The FIR itself is passed on, not the switch, since keptPhaseOf() compares the
        // producer's own links.
        auto* fir = dynamic_cast<CModFilterFIR*>(filter);
        if (decimator && fir)
            fir->keepEverySecond(keptOutputsOnly ? decimator->keptPhaseOf(fir) : -1);
    }
}

CAudioProcessBase* CModResamplerDef::createProcess()
{
    auto* p = new CModResampler();
    // Each rate step uses the same two stage names; the number tells them apart.
    p->numberStages = true;
    return p;
}

CObject* CModResamplerDef::create(CClassInfo* info) { return createObjectOf<CModResamplerDef>(info); }

} // namespace tmb
