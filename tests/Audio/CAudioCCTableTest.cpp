/*
 * Feeds hand-built controller maps to the MIDI controller table of a plugin tree and checks which
 * slots then name a parameter. A map is a little-endian entry count followed by entries of
 * controller number, name length and name bytes, assembled with putInt and putString. loadMap
 * parses it and getParam shows what was stored.
 */
#include "Audio/CAudioCCTable.h"

#include "PluginTreeTestSupport.h"

using namespace tmb;
using namespace tmb::plugintest;

namespace {

// Shifting the unsigned form gives little-endian bytes whatever the machine's order, also for
// negative numbers: -5 becomes FB FF FF FF.
void putInt(tmbtest::Bytes& b, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back((uint8_t)((uint32_t)v >> (8 * i)));
}

void putString(tmbtest::Bytes& b, const std::string& s)
{
    putInt(b, (int32_t)s.size());
    b.insert(b.end(), s.begin(), s.end());
}

class CCTableTest : public PluginTreeTest {
protected:
    void SetUp() override
    {
        PluginTreeTest::SetUp();
        table = get<CAudioCCTable>("cctable");
        ASSERT_NE(table, nullptr);
    }
    CAudioCCTable* table = nullptr;
};

} // namespace

TEST_F(CCTableTest, WithoutAnItemEverySlotIsEmpty)
{
    // Both ends lie one step outside the table, so -1 and kControllers must answer null too.
    for (int32_t c = -1; c <= CAudioCCTable::kControllers; ++c)
        EXPECT_EQ(table->getParam(c), nullptr) << c;
}

TEST_F(CCTableTest, AMapIsReadAsFarAsItIsWhole)
{
    const std::string drymix = "plugin.modMain.modPelmora.drymix";
    tmbtest::Bytes item;
    putInt(item, 2);
    putInt(item, 7);
    putString(item, drymix);
    putInt(item, 9);
    // A single byte stands where the four-byte name length belongs, so reading fails in the second
    // entry while the first stays stored.
    item.push_back(3); // the second name is cut
    std::vector<std::string> lines = takeLines(table->loadMap(item.data(), (int32_t)item.size()));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "/libtmb/Sources/Audio/CAudioCCTable( 52 ) // plugin.cctable");
    EXPECT_EQ(table->getParam(7), collector->getParam(CString(drymix.c_str())));
    EXPECT_EQ(table->getParam(9), nullptr);
}

TEST_F(CCTableTest, ControllersOutsideTheTableAndUnknownNamesTakeNoSlot)
{
    tmbtest::Bytes item;
    putInt(item, 4);
    putInt(item, 128);
    putString(item, "plugin.modMain.modPelmora.drymix");
    putInt(item, -5);
    putString(item, "plugin.modMain.modPelmora.drymix");
    putInt(item, 3);
    putString(item, "plugin.no-such-parameter");
    putInt(item, 127);
    putString(item, "plugin.modMain.modPelmora.outgain");
    log.take();
    // Null means success: an unusable entry costs only itself, and slot 127 shows that the entries
    // behind it are still read.
    EXPECT_EQ(table->loadMap(item.data(), (int32_t)item.size()), nullptr);
    std::vector<std::string> logged = log.take();
    EXPECT_NE(std::find(logged.begin(), logged.end(), "Invalid MIDI controller number 128."), logged.end());
    EXPECT_NE(std::find(logged.begin(), logged.end(), "Invalid MIDI controller number -5."), logged.end());
    EXPECT_EQ(table->getParam(3), nullptr);
    EXPECT_NE(table->getParam(127), nullptr);
    // The name of an unknown parameter created nothing.
    CCriticalSectionLock hold(collector->lock);
    EXPECT_EQ(collector->params.find(CString("plugin.no-such-parameter")), nullptr);
}
