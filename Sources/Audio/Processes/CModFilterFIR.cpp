/*
 * Turns the bound parameter values into one impulse response and filters channel 0 with it. A
 * parameter change goes through setParams, which drops the old slot, lets the selected generators
 * fill a stage list, picks one impulse from it and parks the finished filter as pending in a new
 * slot. runStep moves the pending filter into the running place and runs it, or passes the input
 * through when there is no slot. The positions noted while generator parameters are registered
 * decide where collectPoints later writes its derived values, so registration has to come before
 * the first design.
 */
#include "Audio/Processes/CModFilterFIR.h"

#include "Audio/CAudioGraphAudit.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Processes/CModSaturators.h"
#include "Audio/Processes/CModUtility.h"
#include "Audio/TMBDKArith.h"
#include "Core/CObjectFactory.h"

#include <algorithm>
#include <cstring>

namespace tmb {

namespace {
// The order matters: the index here is the index into pointPositions. In kExtraNames, entry 0 is
// the element size and entry 1 + k the element count of the k-th point list that is present.
const char* const kPointNames[3] = {"points", "points2", "points3"};
const char* const kExtraNames[4] = {"element-size", "element-count", "element-count2", "element-count3"};
} // namespace

CModFilterFIRModule::~CModFilterFIRModule() { deleteSlot(); }

void CModFilterFIRModule::deleteSlot()
{
    delete convolverSlot;
    convolverSlot = nullptr;
}

void CModFilterFIRModule::regParams()
{
    regParam(0, countBinding, countChanged);
    regParam(1, indexBinding, indexChanged);
    regParam(2, latencyBinding, latencyChanged);
    regParam(3, fixsrBinding, fixsrChanged);
}

bool CModFilterFIRModule::isOwnParamName(const CString& paramName) const
{
    return paramName == CString("count") || paramName == CString("index") || paramName == CString("latency") ||
           paramName == CString("fixsr");
}

// Remembers where each point list sits in genBindings. Positions left at -1 mean the list does not
// exist, which setUpExtras and collectPoints both test.
void CModFilterFIRModule::genParamAdded(const CString& paramName, int32_t position)
{
    for (int32_t k = 0; k < 3; ++k)
        if (paramName == CString(kPointNames[k]))
            pointPositions[k] = position;
}

// Adds names for values that no parameter supplies but that are derived from the point lists.
// Their positions follow the bound ones: with 5 bindings the first extra gets position 5, the next
// 6, so setParams sizes its value array as bindings plus extras. Without a first point list there
// are none.
void CModFilterFIRModule::setUpExtras()
{
    extraCount = 0;
    if (pointPositions[0] < 0)
        return;
    const bool wanted[4] = {true, true, pointPositions[1] >= 0, pointPositions[2] >= 0};
    for (int32_t e = 0; e < 4; ++e) {
        const CString extraName(kExtraNames[e]);
        // A name that is already a real parameter keeps its own position; the extra stays at -1
        // and collectPoints then leaves that value alone.
        if (!wanted[e] || genParamNames.contains(extraName))
            continue;
        extraPositions[e] = genBindings.getCount() + extraCount;
        genParamNames.findOrInsert(extraName)->value = extraPositions[e];
        ++extraCount;
    }
}

int32_t CModFilterFIRModule::blockLengthOf(double latencyValue)
{
    // A value of 7.0 gives 128 samples; 2 is raised to order 5 (32 samples) and 20 is lowered to
    // order 14 (16384 samples).
    const int32_t order = std::clamp(roundedIndex(latencyValue), kMinBlockOrder, kMaxBlockOrder);
    return 1 << order;
}

void CModFilterFIRModule::collectPoints(double* values, CSmallArray<double, 4>& points, const double*& pointData)
{
    pointData = nullptr;
    int32_t total = 0;
    int32_t k = 0;
    for (int32_t which = 0; which < 3; ++which) {
        const int32_t p = pointPositions[which];
        if (p < 0)
            continue;
        const ParamBinding* b = genBindings[p];
        const CAudioParamStorage* st = b ? &b->values : nullptr;
        const int32_t g = b && b->isGroup0 ? 0 : group;
        // A list without values, or without this group, counts as zero elements, so the pointers
        // below stay null and nothing is copied.
        const int32_t a = st && st->hasValues && g < st->getGroupCount() ? st->getElementCount(g) : 0;
        const int32_t c = st ? st->format.elementSize : 0;
        const double* own = a > 0 ? st->getGroupValues(g) : nullptr;
        if (k == 0) {
            if (extraPositions[0] >= 0)
                values[extraPositions[0]] = c;
            // A single list is not copied: pointData refers straight to the binding's storage and
            // is valid only as long as that storage is unchanged.
            pointData = own;
        } else {
            // Joins through a temporary because from the third list on pointData already points
            // into points, which is about to be emptied. With element size 2, 3 elements so far
            // and 2 new ones, joined holds 10 doubles and the new ones start at index 6.
            CSmallArray<double, 4> joined;
            joined.resize(c * (total + a));
            if (c * total > 0 && pointData)
                std::memcpy(joined.begin(), pointData, sizeof(double) * (size_t)(c * total));
            if (c * a > 0 && own)
                std::memcpy(joined.begin() + c * total, own, sizeof(double) * (size_t)(c * a));
            points.resize(0);
            for (double v : joined)
                points.append(v);
            pointData = points.getCount() > 0 ? points.begin() : nullptr;
        }
        if (extraPositions[1 + k] >= 0)
            values[extraPositions[1 + k]] = a;
        total += a;
        ++k;
    }
}

void CModFilterFIRModule::setParams()
{
    // Dropping the slot and resetting the latency first means that each early return below leaves
    // a consistent state: runStep passes the input through and the outputs report just the input's
    // latency.
    deleteSlot();
    for (int32_t j = 0; j < outputCount; ++j)
        outputs[j].latency = latency;
    if (!genArray || !genValuesPresent())
        return;
    const int32_t bindingCount = genBindings.getCount();
    CSmallArray<double, 4> values;
    values.resize(bindingCount + extraCount);
    for (double& v : values)
        v = 0.0;
    CSmallArray<double, 4> points;
    const double* pointData = nullptr;
    // Called once, before the loop: the loop rewrites only the first bindingCount entries, so the
    // extras behind them hold for every filter designed.
    collectPoints(values.begin(), points, pointData);

    FilterStageList design;
    // A count of zero or less skips the loop, leaving the design empty and the module without a
    // filter.
    const int32_t count = std::min(roundedIndex(valueAt(countBinding, element, 1.0)), kMaxFilters);
    for (int32_t i = 0; i < count; ++i) {
        // Filter i reads its index, rate choice and generator values from element + i, while count
        // and latency are read from element alone.
        const int32_t e = element + i;
        CAudioFilterGen* gen = genArray->getItemGen(roundedIndex(valueAt(indexBinding, e, 0.0)));
        if (!gen)
            continue;
        for (int32_t p = 0; p < bindingCount; ++p)
            values[p] = valueAt(genBindings[p], e, 0.0);
        const double rate = valueAt(fixsrBinding, e, 0.0) >= 0.5 ? 44100.0 : sampleRate;
        gen->generate(design, rate, values.begin(), values.getCount(), genParamNames, dspContext,
                      const_cast<double*>(pointData));
    }

    // The impulses of the design: sets without kernels and without a
    // second list. The first one is the filter.
    FilterStage* impulse = nullptr;
    int32_t impulses = 0;
    for (int32_t l = 0; l < design.getCount(); ++l) {
        FilterStage* set = design.getStage(l);
        if (set->kernelSet || set->coeffs2.getCount() > 0 || set->coeffs1.getCount() < 1)
            continue;
        if (++impulses == 1)
            impulse = set;
    }
    if (!impulse)
        return;
    if (impulses > 1)
        logMessage(emptyString, "FIR filter combining was not implemented yet!");
    const int32_t taps = impulse->coeffs1.getCount();
    const int32_t block = blockLengthOf(valueAt(latencyBinding, element, 7.0));
    auto* slot = new ConvolverSlot();
    slot->context = dspContext;
    slot->blockLength = block;
    // A convolver with an empty impulse stands in until runStep takes the pending filter, which
    // happens only in a step with frames.
    slot->current = new CTMBDKConvolver(dspContext, block, TMBDKConvImpulse());
    CTMBDKConvolver* built = nullptr;
    TMBDKDirectFIR* direct = nullptr;
    // 128 taps still run directly; 129 go to the convolver.
    if (taps <= kMaxDirectTaps) {
        direct = new TMBDKDirectFIR(impulse->coeffs1.begin(), taps, block);
    } else {
        TMBDKBufferHandle tapBuffer = kTMBDKNoBuffer;
        if (CError* err = dspContext->acquireBuffer(taps * 8, tapBuffer)) {
            logError(err);
            err->destroyAndDelete();
            delete slot;
            return;
        }
        std::memcpy(dspContext->bufferData(tapBuffer), impulse->coeffs1.begin(), sizeof(double) * (size_t)taps);
        const TMBDKConvImpulseChunk chunk{dspContext, tapBuffer, taps};
        TMBDKConvImpulse list;
        list.totalLength = taps;
        list.chunks = &chunk;
        list.chunkCount = 1;
        built = new CTMBDKConvolver(dspContext, block, list);
        // Released before the error check so that both outcomes give the buffer back. This relies
        // on the constructor being done with the taps when it returns.
        dspContext->releaseBuffer(tapBuffer);
        if (CError* err = built->takeError()) {
            // A convolver that could not be built would write silence: the
            // module stays without a filter instead.
            logError(err);
            err->destroyAndDelete();
            // Not yet owned by the slot, so it needs its own delete.
            delete built;
            delete slot;
            return;
        }
    }
    CTMBDKConvolver* replaced = nullptr;
    TMBDKDirectFIR* replacedDirect = nullptr;
    {
        CCriticalSectionLock hold(slot->lock);
        replaced = slot->pendingConvolver;
        replacedDirect = slot->pendingDirect;
        slot->pendingConvolver = built;
        slot->pendingDirect = direct;
        // The flag, not the pointers, announces a handover, since one of the two pointers is
        // always null.
        slot->pending = true;
    }
    delete replaced;
    delete replacedDirect;
    convolverSlot = slot;
    // Input latency 100, design latency 64 and block 128 report 292. The direct filter gets the
    // same block length, so the sum holds for both kinds.
    for (int32_t j = 0; j < outputCount; ++j)
        outputs[j].latency = latency + design.latency + block;
}

void CModFilterFIRModule::restart()
{
    // Only the running filters are restarted; a pending one is left as it was built.
    if (convolverSlot && convolverSlot->current)
        convolverSlot->current->restart();
    if (convolverSlot && convolverSlot->currentDirect)
        convolverSlot->currentDirect->restart();
}

void CModFilterFIRModule::runStep()
{
    const ChunkSegment* in = input(0);
    passOtherChannels();
    if (!convolverSlot || !in || in->handle < 0 || outputCount < 1 || outputs[0].handle < 0) {
        passInputThrough(this, in);
        return;
    }
    ConvolverSlot* slot = convolverSlot;
    // A step without frames leaves the pending filter where it is for a later step.
    if (stepFrames > 0) {
        CTMBDKConvolver* taken = nullptr;
        TMBDKDirectFIR* takenDirect = nullptr;
        bool mark = false;
        {
            // The lock covers only the pointer exchange; the deletes happen after it is released,
            // so the other side never waits for them.
            CCriticalSectionLock hold(slot->lock);
            taken = slot->pendingConvolver;
            takenDirect = slot->pendingDirect;
            mark = slot->pending;
            slot->pendingConvolver = nullptr;
            slot->pendingDirect = nullptr;
            slot->pending = false;
        }
        if (mark) {
            // Both running filters go, even if just one is replaced: a direct filter taking over
            // from the convolver leaves current null, which selects the branch below.
            delete slot->current;
            delete slot->currentDirect;
            slot->current = taken;
            slot->currentDirect = takenDirect;
        } else {
            delete taken;
            delete takenDirect;
        }
    }
    if (slot->currentDirect && stepFrames > 0)
        slot->currentDirect->run(dspContext->bufferData(in->handle), dspContext->bufferData(outputs[0].handle),
                                 stepFrames);
    else if (slot->current)
        slot->current->run(in->handle, outputs[0].handle, stepFrames);
    else if (stepFrames > 0)
        dspContext->runJob(kTMBDK_fill0, stepFrames, 0.0, outputs[0].handle);
}

void CModFilterFIRModule::keepEverySecond(int32_t phase)
{
    if (convolverSlot && convolverSlot->currentDirect)
        convolverSlot->currentDirect->keepEverySecond(phase);
}

void CModFilterFIR::keepEverySecond(int32_t phase)
{
    // The casts rely on the slots holding only modules of this terminal's type. The outgoing
    // module counts only while a replacement is under way.
    for (CAudioModuleArray* slot : moduleSlots) {
        if (slot->module)
            static_cast<CModFilterFIRModule*>(slot->module)->keepEverySecond(phase);
        if (slot->replacing && slot->outgoing)
            static_cast<CModFilterFIRModule*>(slot->outgoing)->keepEverySecond(phase);
    }
}

void CModFilterFIR::update()
{
    // The chunk pointers and the realigned flag are saved before the base update so that its
    // changes can be told afterwards. One differing pointer is enough to return all modules to
    // computing every output.
    AudioChunk* before[kMaxProcessLinks];
    for (int32_t i = 0; i < linkCount; ++i)
        before[i] = writeChunks[i];
    const bool realigning = realigned;
    CAudioProcessTerminal<CModFilterFIRModule>::update();
    bool restarts = realigning;
    for (int32_t i = 0; i < linkCount && !restarts; ++i)
        restarts = writeChunks[i] != before[i];
    if (restarts)
        keepEverySecond(-1);
}

void CModFilterFIRModule::auditState(CSlotAudit& audit, const CString& owner) const
{
    if (!convolverSlot)
        return;
    // Reports the buffers of the pending convolver as well as the running one, since the slot owns
    // both; a null entry ends its loop at once. Direct filters are not reported here.
    for (const CTMBDKConvolver* c : {(const CTMBDKConvolver*)convolverSlot->current,
                                     (const CTMBDKConvolver*)convolverSlot->pendingConvolver})
        for (int32_t i = 0; c && i < c->getPartitionCount(); ++i)
            c->getPartition(i)->forEachBuffer([&](int32_t h) { audit.add(h, owner, "convolver"); });
}

CObject* CModFilterFIRDef::create(CClassInfo* info) { return createObjectOf<CModFilterFIRDef>(info); }

} // namespace tmb
