/*
 * Builds small processing graphs for tests and drives them one block at a time. terminal() and
 * chain() describe a graph as nested Spec nodes, and the fixture hands its base class the factory
 * rows that tie the type names in such specs to create functions. defineElements() gives a
 * parameter its definition and values, after which runInto() feeds a block, processes it and
 * appends the result to the caller's accumulator. Successive runInto() calls share one position,
 * which each completed call advances, so a signal split over several blocks continues in time.
 */
#pragma once

// The graph fixture with the signal-path process types added to the test
// factory table, and a runner that collects what the output end delivers
// when the graph's output rate differs from the host's.

#include "Audio/Processes/GraphTestSupport.h"

#include "Audio/CAudioVizCollector.h"
#include "Audio/Converters/CAudioParamConverterReal.h"
#include "Audio/Processes/CModLatencyUniformer.h"
#include "Audio/Processes/CModMSCoder.h"
#include "Audio/Processes/CModMeter.h"
#include "Audio/Processes/CModRateStages.h"
#include "Audio/Processes/CModSaturators.h"
#include "Audio/Processes/CModUtility.h"

#include <vector>

namespace tmb::graphtest {

inline std::vector<ObjectFactoryEntry> soundTable()
{
    std::vector<ObjectFactoryEntry> rows;
    // Stops at the base table's null typeName without copying it. A terminator in the middle would
    // hide the rows added below from a scan that ends there.
    for (const ObjectFactoryEntry* e = kGraphTestTable; e->typeName; ++e)
        rows.push_back(*e);
    rows.push_back({"audio:modDecimator", &CModDecimatorDef::create, &CObject::registerAttrs});
    rows.push_back({"audio:modInterpolator", &CModInterpolatorDef::create, &CObject::registerAttrs});
    rows.push_back({"audio:modMSCoder", &CModMSCoderDef::create, &CObject::registerAttrs});
    rows.push_back({"audio:modLatencyUniformer", &CModLatencyUniformerDef::create, &CObject::registerAttrs});
    rows.push_back({"audio:modMeter", &CModMeterDef::create, &CObject::registerAttrs});
    rows.push_back({"audio:cvt-real", &CAudioParamConverterReal::create, &CObject::registerAttrs});
    rows.push_back({"audio:viz-collector", &CAudioVizCollector::create, &CObject::registerAttrs});
    rows.push_back({"audio:modSatTanh", &CModSatTanhDef::create, &CObject::registerAttrs});
    rows.push_back({"audio:modSatThirdF", &CModSatThirdFDef::create, &CObject::registerAttrs});
    rows.push_back({"audio:modBypass", &CModBypassDef::create, &CObject::registerAttrs});
    rows.push_back({"audio:modDenorm", &CModDenormDef::create, &CObject::registerAttrs});
    rows.push_back({"audio:modGain", &CModGainDef::create, &CObject::registerAttrs});
    rows.push_back({"audio:modMix", &CModMixDef::create, &CObject::registerAttrs});
    rows.push_back({"audio:modMult", &CModMultDef::create, &CObject::registerAttrs});
    rows.push_back({"audio:modMute", &CModMuteDef::create, &CObject::registerAttrs});
    rows.push_back({"audio:modSatVS", &CModSatVSDef::create, &CObject::registerAttrs});
    rows.push_back({"audio:modTriode", &CModTriodeDef::create, &CObject::registerAttrs});
    rows.push_back({"audio:modWSSmoother", &CModWSSmootherDef::create, &CObject::registerAttrs});
    // Only a pointer to the first row is passed on, without a count, so this null row is what
    // marks the end.
    rows.push_back({nullptr, nullptr, nullptr});
    return rows;
}
// Being an inline constant, the vector exists once per program and is never resized, which keeps
// the pointer given to GraphTest valid for every fixture.
inline const std::vector<ObjectFactoryEntry> kSoundTable = soundTable();

class SoundGraphTest : public GraphTest {
protected:
    SoundGraphTest() : GraphTest(kSoundTable.data()) {}

    // Defines a parameter of one group with one value per element.
    void defineElements(const std::string& fullName, const std::vector<double>& values, bool singleGroup = true)
    {
        CAudioParamInfo info;
        fillInfo(info, InfoSpec{fullName, 1, 0, singleGroup, false, false, {values}, {}});
        CAudioParam* p = param(fullName);
        p->applyDef(info, nullptr, CAudioParamSetContext{nullptr, nullptr, true, 0.0});
        // The values serve twice, as the definition's defaults above and as the change here, which
        // starts at group 0, element 0. Three values give a count of 3.
        CAudioParamChange c = makeChange(p, 0, 0, (int32_t)values.size(), values.data());
        p->setValues(c, nullptr, CAudioParamSetContext{nullptr, nullptr, true, 0.0});
    }

    // Runs one block and appends what the output end wrote (its count may
    // differ from the block's when the graph changes the rate).
    void runInto(const std::vector<std::vector<double>>& in, std::vector<std::vector<double>>& acc)
    {
        // The first channel sets the block length. A non-empty block needs hostChannels channels
        // of at least m samples, while an empty one never indexes the input.
        const int32_t m = in.empty() ? 0 : (int32_t)in[0].size();
        collector->flushEvents(position);
        for (int32_t c = 0; c < hostChannels; ++c) {
            TMBDKBufferHandle h = kTMBDKNoBuffer;
            // Asks for bytes, 8 per double, so 64 samples take 512 and an empty block still takes
            // 8. A failed ASSERT leaves only this helper, with acc and position unchanged, and the
            // calling test runs on.
            ASSERT_EQ(context->acquireBuffer(std::max(m, 1) * 8, h), nullptr);
            for (int32_t i = 0; i < m; ++i)
                context->bufferData(h)[i] = in[(size_t)c][(size_t)i];
            EXPECT_TRUE(feed->write(c, h, m));
        }
        mainProcess->process();
        // Leaves space for four output samples per input sample: 64 in allow 256 out, and an empty
        // block still allows 4.
        const int32_t room = 4 * std::max(m, 1);
        std::vector<std::vector<double>> out((size_t)hostChannels, std::vector<double>((size_t)room, 0.0));
        std::vector<double*> ptrs;
        for (auto& ch : out)
            ptrs.push_back(ch.data());
        const int32_t got = output->pull(ptrs.data(), room);
        acc.resize((size_t)hostChannels);
        for (int32_t c = 0; c < hostChannels; ++c)
            acc[(size_t)c].insert(acc[(size_t)c].end(), out[(size_t)c].begin(), out[(size_t)c].begin() + got);
        // Advances by the input length, not by got, so time follows the host's side even when the
        // graph delivers another number of samples.
        position += m / hostRate;
    }
};

// A module parameter of a terminal, remapped to a parameter "plugin.x".
struct ParamSpec {
    int index;
    std::string name;
    // Written without the leading slash, which terminal() adds: "plugin.x" becomes "/plugin.x".
    std::string target;
};

inline Spec terminal(const std::string& type, const std::string& name,
                     std::vector<std::pair<std::string, std::string>> attrs, const std::vector<ParamSpec>& params)
{
    Spec s{type, name, std::move(attrs), {}};
    for (const ParamSpec& p : params)
        for (const Spec& c : remappedParam(p.index, p.name, "/" + p.target))
            s.children.push_back(c);
    return s;
}

// Keeps the children in the given order under a node that is always named modMain. It adds no link
// nodes itself, only the is-auto-links attribute.
inline Spec chain(std::vector<Spec> children)
{
    return Spec{"audio:process-def", "modMain", {{"is-auto-links", "1"}}, std::move(children)};
}

} // namespace tmb::graphtest
