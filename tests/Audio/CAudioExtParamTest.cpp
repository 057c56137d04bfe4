/*
 * Checks the parameters a plugin shows to its host: how they map to elements of internal
 * parameters, and how values travel both ways. Host values enter through setNormalizedValue and
 * must end as events for the audio side without being reported back. Editor changes enter through
 * editorSet and must reach RecordingHost once the parameter's lock is free. The fixture binds the
 * registries and then the host before each test, so reports and defaults start from a primed
 * instance.
 */
#include "Audio/CAudioExtParam.h"

#include "Audio/CAudioExtParamHostBridge.h"
#include "Audio/CAudioParamEvent.h"
#include "CAudioParamTestSupport.h"
#include "PluginTreeTestSupport.h"

#include <cmath>
#include <thread>

using namespace tmb;
using namespace tmb::plugintest;

namespace {

// Records every automation report with whether the parameter's lock was
// free at that moment (tried from another thread).
class RecordingHost : public CAudioExtParamHostBridge {
public:
    struct Report {
        int32_t index;
        double value;
        bool lockFree;
    };
    // The lock is tried from a second thread because the thread that holds a critical section can
    // usually enter it again, which would hide a lock still held by the reporting code. Without a
    // watched parameter the report simply says the lock was free.
    void automateParameter(int32_t index, double value) override
    {
        bool free = true;
        if (watched) {
            std::thread probe([&] {
                free = watched->lock.tryEnter();
                if (free)
                    watched->lock.leave();
            });
            // Joining before the report is stored makes the write to the captured flag visible
            // here.
            probe.join();
        }
        reports.push_back(Report{index, value, free});
    }
    CAudioParam* watched = nullptr;
    std::vector<Report> reports;
};

class ExtParamTest : public PluginTreeTest {
protected:
    void SetUp() override
    {
        PluginTreeTest::SetUp();
        list = get<CAudioExtParamList>("ext-param-list");
        ASSERT_NE(list, nullptr);
        // As the host layer primes an instance: the registries take their
        // parameters and apply their first programs.
        collector->bindRegistries();
        list->bindHost(&host);
    }

    // Sets one element of a parameter as the editor does (no originator).
    void editorSet(CAudioParam* p, int32_t group, int32_t element, double value, CAudioParamLockHolder* holder = nullptr)
    {
        CAudioParamChange c = paramtest::makeChange(p, group, element, 1, &value);
        p->setValues(c, holder, CAudioParamSetContext{});
    }

    // Flushes first, since changes show up in blockEvents only after that, then adds up the events
    // of each host parameter's target. Two host parameters can share one target, as indices 4 and
    // 5 do, and an event there counts twice.
    size_t pendingEvents()
    {
        collector->flushEvents(0.0);
        size_t n = 0;
        for (int32_t i = 0; i < list->getCount(); ++i)
            n += paramtest::eventsOf(list->getParam(i)->getParam()->blockEvents).size();
        return n;
    }

    RecordingHost host;
    CAudioExtParamList* list = nullptr;
};

} // namespace

TEST_F(ExtParamTest, TheDocumentDeclaresTwentyOneBoundHostParameters)
{
    const char* names[] = {"Bypass", "Oversmp", "XFreq",  "XGain",   "VGainL", "VGainH", "VFXL",
                           "VFXH",   "VBypass", "DGainL", "DGainH",  "DFXL",   "DFXH",   "DBypass",
                           "OGainL", "OGainH",  "OMuteL", "OMuteH",  "DryMix", "DMode",  "XType"};
    ASSERT_EQ(list->getCount(), 21);
    for (int32_t i = 0; i < 21; ++i) {
        CAudioExtParam* p = list->getParam(i);
        EXPECT_EQ(p->getExtName().toUtf8(), names[i]);
        EXPECT_EQ(p->getHostIndex(), i);
        EXPECT_EQ(p->getGroup(), 0);
        EXPECT_TRUE(p->getParam()->isDefined()) << names[i];
        EXPECT_FALSE(p->getDisplayText().isEmpty()) << names[i];
    }
    // VGainL and VGainH are two elements of one parameter; index 5 is the upper one, so its
    // element is 1.
    EXPECT_EQ(list->getParam(5)->getElementIndex(), 1);
    EXPECT_EQ(list->getParam(-1), nullptr);
    EXPECT_EQ(list->getParam(21), nullptr);
    EXPECT_EQ(list->getParam(4)->getLabel().toUtf8(), "dB");
}

TEST_F(ExtParamTest, AHostValueIsSetOnceAndNotEchoed)
{
    CAudioExtParam* xfreq = list->getParam(2);
    // Flushes what the start-up queued, so that the count below covers this test's change alone.
    pendingEvents();
    xfreq->setNormalizedValue(0.25);
    xfreq->setNormalizedValue(0.25);
    EXPECT_EQ(pendingEvents(), 1u);
    EXPECT_TRUE(host.reports.empty());
    EXPECT_EQ(xfreq->getNormalized(), 0.25);
    // Out-of-range values are clamped, values that are not numbers refused.
    xfreq->setNormalizedValue(7.0);
    EXPECT_EQ(xfreq->getNormalized(), 1.0);
    xfreq->setNormalizedValue(std::nan(""));
    EXPECT_EQ(xfreq->getNormalized(), 1.0);
    EXPECT_TRUE(host.reports.empty());
}

TEST_F(ExtParamTest, AMissingLowerElementIsFilledWithItsDefault)
{
    CAudioExtParam* vgainH = list->getParam(5);
    CAudioParam* p = vgainH->getParam();
    // Group 0 holds no element.
    CAudioParamChange empty = paramtest::makeChange(p, 0, 0, 0, nullptr);
    empty.isReplacing = true;
    p->setValues(empty, nullptr, CAudioParamSetContext{});
    ASSERT_EQ(p->values.getElementCount(0), 0);

    vgainH->setNormalizedValue(1.0);
    // Writing element 1 into an empty group has to create element 0 as well, because a group's
    // elements have no gaps.
    ASSERT_EQ(p->values.getElementCount(0), 2);
    // Gains are held as linear factors: 0 dB (the default) and 48 dB.
    EXPECT_EQ(p->values.getGroupValues(0)[0], 1.0);
    // 48 dB is the top of the range, so a normalized 1.0 gives 10^(48/20), about 251.19.
    EXPECT_NEAR(p->values.getGroupValues(0)[1], std::pow(10.0, 48.0 / 20.0), 1e-9);
}

TEST_F(ExtParamTest, ChangesMadeElsewhereAreReportedOncePerScopeAfterTheLock)
{
    CAudioExtParam* dryMix = list->getParam(18);
    CAudioParam* p = dryMix->getParam();
    host.watched = p;
    editorSet(p, 0, 0, 0.5);
    ASSERT_EQ(host.reports.size(), 1u);
    EXPECT_EQ(host.reports[0].index, 18);
    EXPECT_DOUBLE_EQ(host.reports[0].value, 0.5);
    EXPECT_TRUE(host.reports[0].lockFree);
    EXPECT_EQ(dryMix->getNormalized(), host.reports[0].value);

    host.reports.clear();
    {
        // While this holder lives, both changes run under its lock and the host hears nothing. Its
        // destructor ends the scope, and one report with the last value, 0.7, follows.
        CAudioParamLockHolder scope(p, nullptr);
        editorSet(p, 0, 0, 0.1, &scope);
        editorSet(p, 0, 0, 0.7, &scope);
        EXPECT_TRUE(host.reports.empty());
    }
    ASSERT_EQ(host.reports.size(), 1u);
    EXPECT_DOUBLE_EQ(host.reports[0].value, 0.7);
    EXPECT_TRUE(host.reports[0].lockFree);

    // Another group, or an element the host parameter does not stand for,
    // reports nothing; the same value again reports nothing.
    host.reports.clear();
    editorSet(p, 1, 0, 0.3);
    editorSet(p, 0, 0, 0.7);
    CAudioParam* pregain = list->getParam(4)->getParam();
    // Element 1 of the shared gain parameter belongs to index 5 alone, so index 4 must stay
    // silent.
    editorSet(pregain, 0, 1, 6.0);
    ASSERT_EQ(host.reports.size(), 1u);
    EXPECT_EQ(host.reports[0].index, 5);
}

TEST_F(ExtParamTest, TextsConvertBothWays)
{
    CAudioExtParam* xgain = list->getParam(3);
    double x = xgain->getNormalizedValue(CString("3")); // -6 to 6 dB
    // The range is 12 dB wide and starts at -6, so 3 dB lies at (3 + 6) / 12 = 0.75, and the
    // default of 0 dB at 0.5.
    EXPECT_NEAR(x, 9.0 / 12.0, 1e-12);
    EXPECT_EQ(xgain->getTextForValue(x).toUtf8().substr(0, 2), "3.");
    // Not accepted: the element's default (0 dB).
    EXPECT_NEAR(xgain->getNormalizedValue(CString("loud")), 0.5, 1e-12);
}

// Builds one child per case, gives it its attributes and runs init, which does the checking. The
// attributes must be set before init. Seven characters are accepted and eight refused, and an
// empty name gets the same message as a long one.
TEST_F(ExtParamTest, NamesAndElementsAreCheckedAtInit)
{
    struct Case {
        const char* name;
        const char* element;
        const char* group;
        const char* message; // none: accepted
    };
    const Case cases[] = {
        {"VBypass", "0", "0", nullptr},
        {"VBypass8", "0", "0", "Externalized parameter name 'VBypass8' is too long"},
        {"", "0", "0", "Externalized parameter name '' is too long"},
        {"Neg", "-1", "0", "Externalized parameter 'Neg' names group 0, element -1, which no parameter holds."},
        {"Grp", "0", "4096", "Externalized parameter 'Grp' names group 4096, element 0, which no parameter holds."},
    };
    for (const Case& c : cases) {
        CObject* child = add(plugin, "audio:ext-param", "probe");
        ASSERT_NE(child, nullptr);
        child->setAttr(CString("ext-name"), CString(c.name), false);
        child->setAttr(CString("element-index"), CString(c.element), false);
        child->setAttr(CString("group"), CString(c.group), false);
        child->setAttr(CString("param-name"), CString("plugin.modMain.modPelmora.valve-bypass"), false);
        child->setAttr(CString("param-collector"), CString("plugin.param-collector"), false);
        std::vector<std::string> lines = takeLines(child->init());
        if (!c.message) {
            EXPECT_TRUE(lines.empty()) << c.name;
        } else {
            ASSERT_EQ(lines.size(), 2u) << c.name;
            EXPECT_EQ(lines[0], c.message);
            // Only the first digit of the source position is compared, as the name check and the
            // element check needn't fail at the same place.
            EXPECT_EQ(lines[1].substr(0, 39), "/libtmb/Sources/Audio/CAudioExtParam( 2");
        }
        CObject::release(child);
    }
}

TEST_F(ExtParamTest, RemovingAnEntryMovesTheLaterOnesDown)
{
    CAudioExtParam* third = list->getParam(3);
    // Releasing an entry also takes it out of the list, so what was at index 3 is found at index 2
    // afterwards.
    CObject::release(list->getParam(2));
    EXPECT_EQ(list->getCount(), 20);
    EXPECT_EQ(list->getParam(2), third);
}
