#pragma once

// The linear-phase filter terminal: a generator of the definition's
// "gen-array" designs an impulse, which a partitioned FFT convolver runs on
// the module's channel (a short impulse runs directly instead, delayed by
// the same block length). Every change of a parameter designs the filter
// anew; the new filter is built inside the update and handed to the step
// under the slot's lock, and becomes current at the next step with frames.
// The output reports the input's latency plus the design's and the
// convolver's block length.
//
// Param-allocs 0 to 3 are the module's own (count, index, latency, fixsr,
// whatever they are named); every other param-alloc is a generator value.

#include "Audio/CTMBDKConvolver.h"
#include "Audio/TMBDKDirectFIR.h"
#include "Audio/Processes/CModFilterModule.h"
#include "Platform/CCriticalSection.h"

namespace tmb {

// The filters of a module with a filter: the running one and the one
// handed over, each a convolver or a direct FIR. Owns all of them.
struct ConvolverSlot : CCheckedObject {
    CTMBDKContext* context = nullptr;
    int32_t blockLength = 0;
    bool aligned = true;
    CCriticalSection lock{4000};
    bool pending = false;
    CTMBDKConvolver* pendingConvolver = nullptr;
    TMBDKDirectFIR* pendingDirect = nullptr;
    CTMBDKConvolver* current = nullptr;
    TMBDKDirectFIR* currentDirect = nullptr;

    ~ConvolverSlot()
    {
        delete current;
        delete pendingConvolver;
        delete currentDirect;
        delete pendingDirect;
    }
};

class CModFilterFIRModule : public CModFilterModuleBase {
public:
    // Designs at most this many filters, whatever the count parameter says.
    static constexpr int32_t kMaxFilters = 16;
    // Block lengths of the convolver: 2^5 to 2^14 samples.
    static constexpr int32_t kMinBlockOrder = 5;
    static constexpr int32_t kMaxBlockOrder = 14;
    // Impulses of at most this many taps run directly: below it a direct
    // sum costs less than the convolver's transforms.
    static constexpr int32_t kMaxDirectTaps = 128;

    ParamBinding* countBinding = nullptr;
    ParamBinding* indexBinding = nullptr;
    ParamBinding* latencyBinding = nullptr;
    ParamBinding* fixsrBinding = nullptr;
    uint8_t countChanged = 0, indexChanged = 0, latencyChanged = 0, fixsrChanged = 0;
    ConvolverSlot* convolverSlot = nullptr;
    int32_t pointPositions[3] = {-1, -1, -1};
    int32_t extraCount = 0;
    int32_t extraPositions[4] = {-1, -1, -1, -1}; // element-size, element-count, -count2, -count3

    ~CModFilterFIRModule() override;
    void setUp() override
    {
        const bool first = genArrayPending;
        CModFilterModuleBase::setUp();
        if (first)
            setUpExtras();
    }
    void regParams() override;
    void setParams() override;
    void restart() override;
    void runStep() override;
    void auditState(CSlotAudit& audit, const CString& owner) const override;

    // Which outputs the reader keeps from the next one on (a direct filter
    // computes those alone; TMBDKDirectFIR::keepEverySecond); -1: all.
    void keepEverySecond(int32_t phase);

    // The block length the latency parameter asks for: 2^order, order
    // rounded and kept within the convolver's range.
    static int32_t blockLengthOf(double latencyValue);

protected:
    bool isOwnParamName(const CString& paramName) const override;
    void genParamAdded(const CString& paramName, int32_t position) override;

private:
    void setUpExtras();
    // Fills the extra entries and the point data of the value array.
    void collectPoints(double* values, CSmallArray<double, 4>& points, const double*& pointData);
    void deleteSlot();
};

class CModFilterFIR : public CAudioProcessTerminal<CModFilterFIRModule> {
public:
    // Tells every module, the outgoing ones of a cross-fade too, which
    // outputs the reader keeps from the next step on; -1: all.
    void keepEverySecond(int32_t phase);
    // A step that realigns this filter or changes its outputs computes every
    // output: the reader gets a new chunk in the same step and starts over
    // (its phase, its one-sample delays), so the positions chosen after the
    // step before no longer hold.
    void update() override;
};

class CModFilterFIRDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createProcess() override { return new CModFilterFIR(); }
    using CAudioProcessDefBase::createProcess;
    static CObject* create(CClassInfo* info);
};

} // namespace tmb
