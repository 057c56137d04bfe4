/*
 * Pads the signal with a delay line so that its total latency matches a table entry for the sample
 * rate. The def parses the table in init; setUp picks it up, setParams sizes the delay and
 * publishes the resulting latency on the outputs, and runStep sends each block through the line.
 */
#include "Audio/Processes/CModLatencyUniformer.h"

#include "Audio/CAudioGraphAudit.h"
#include "Audio/Processes/CModRateStages.h"
#include "Audio/Processes/CModUtilDelay.h"
#include "Audio/TMBDKArith.h"
#include "Core/CObjectFactory.h"
#include "Core/CStringArray.h"
#include "Core/NumberText.h"

#include <cmath>

namespace tmb {

namespace {
constexpr CErrorLocation kLocInit{"/libtmb/Sources/Audio/Processes/CModLatencyUniformer", 113};

bool parseInt(const CString& text, int32_t& out)
{
    const std::string s = text.toUtf8();
    bool ok = false;
    out = parseIntA(s.c_str(), &ok);
    return ok;
}
} // namespace

// The text "44100=64;48000;0=10" yields the single entry 44100 to 64: the second piece has no
// value and the third has a rate below 1.
void CLatencyDef::parseLatencies(const CString& text)
{
    latencies.resize(0);
    CStringArray pieces;
    text.split(pieces, ';', true);
    for (int32_t i = 0; i < pieces.getCount(); ++i) {
        CStringArray parts;
        pieces.get(i).split(parts, '=', false);
        if (parts.getCount() < 2)
            continue;
        int32_t rate = 0, latency = 0;
        if (!parseInt(parts.get(0), rate) || !parseInt(parts.get(1), latency))
            continue;
        if (rate >= 1 && latency >= 0)
            latencies.append(CLatencyEntry{rate, latency});
    }
}

// With "44100=64;96000=128", a rate of 48000 takes the 96000 entry. Since the first match wins, a
// table listing 96000 first would give that entry for 44100 too.
const CLatencyEntry* CLatencyDef::find(double sampleRate) const
{
    const double r = std::floor(sampleRate + 0.5);
    // Written as a negation so that NaN is turned away together with rates beyond the int32_t
    // range.
    if (!(r < 2147483647.0))
        return nullptr;
    for (const CLatencyEntry& e : latencies)
        if (e.rate >= r)
            return &e;
    return nullptr;
}

CError* CModLatencyUniformerDef::init()
{
    if (CError* e = CAudioProcessDefBase::init())
        return makeError(e, kLocInit, getFullName(), emptyString);
    parseLatencies(getAttrString(CString("latencies")));
    return nullptr;
}

CObject* CModLatencyUniformerDef::create(CClassInfo* info) { return createObjectOf<CModLatencyUniformerDef>(info); }

// ---- module ------------------------------------------------------------------------

CModLatencyUniformerModule::~CModLatencyUniformerModule() { delete delayLine; }

// A def of another class gives null here, which setParams handles like a rate missing from the
// table.
void CModLatencyUniformerModule::setUp() { latencyDef = dynamic_cast<const CModLatencyUniformerDef*>(def); }

void CModLatencyUniformerModule::setParams()
{
    // The line is built only on initialisation, as both its fade length and its delay follow from
    // the sample rate and the latency in front.
    if (!needsInit)
        return;
    const double s = sampleRate;
    const int32_t l = latency;
    delete delayLine;
    // Fifteen milliseconds in frames, 720 at 48000 Hz, and at least 1.
    const int32_t fade = (int32_t)std::floor(0.015 * s + 0.5);
    delayLine = new CModUtilDelay(dspContext, 512, fade > 0 ? fade : 1, false);
    delayLine->line.fillValue = 0.0;
    const CLatencyEntry* e = latencyDef ? latencyDef->find(s) : nullptr;
    int32_t published = l;
    if (!e) {
        logMessage(emptyString, "Unsupported sample rate %s in LatencyUniformer", formatNumber("%f", s).c_str());
    } else if (l > e->latency) {
        // Nothing can be taken away: the signal keeps its own latency, and
        // that is what is reported.
        logMessage(emptyString, "Too high latency %i at sample rate %s in LatencyUniformer", l,
                   formatNumber("%f", s).c_str());
    } else {
        // With 40 frames of latency in front and a table value of 64, the line adds 24 and 64 is
        // published.
        delayLine->line.tapA.setDelay(e->latency - l, delayLine->line.tapA.gain);
        published = e->latency;
    }
    for (int32_t j = 0; j < outputCount; ++j)
        outputs[j].latency = published;
}

void CModLatencyUniformerModule::restart()
{
    if (delayLine)
        delayLine->line.empty();
}

void CModLatencyUniformerModule::runStep()
{
    const ChunkSegment* in = input(0);
    if (outputCount < 1 || outputs[0].handle < 0)
        return;
    // Without a line or an input the output buffer is filled with silence, so that it does not
    // carry stale samples.
    if (!delayLine || !in || in->handle < 0) {
        dspContext->runJob(kTMBDK_fill0, stepFrames, 0.0, outputs[0].handle);
        return;
    }
    delayLine->line.process(in->handle, outputs[0].handle, stepFrames);
}

void CModLatencyUniformerModule::auditState(CSlotAudit& audit, const CString& owner) const
{
    auditDelayLine(audit, delayLine, owner);
}

} // namespace tmb
