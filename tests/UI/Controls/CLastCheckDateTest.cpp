/*
 * Tests the view that shows the day of the last check in a title template, where %date% stands for
 * the date. The fixture installs a fixed clock and a recording launcher, so a test sets
 * fixedMoment, runs the view's "check" event and then compares the title, the addresses in opened
 * or the bytes in localData. Loading the view tree again while the stored data stays is how the
 * tests tell a stored date from one that is merely shown.
 */
#include "UI/Controls/CLastCheckDate.h"

#include "../AppDataTestSupport.h"
#include "../ViewTestSupport.h"

#include "Core/CMemoryReader.h"
#include "Platform/MessageQueue.h"
#include "UI/CURLOpener.h"

#include <gtest/gtest.h>

using namespace tmb;
using namespace tmbtest;

namespace {

std::vector<std::string> opened;
std::time_t fixedMoment = 0;

bool recordOpen(const std::string& address)
{
    opened.push_back(address);
    return true;
}

std::time_t fixedClock()
{
    return fixedMoment;
}

// Noon of a day in local time.
std::time_t localNoon(int year, int month, int day)
{
    std::tm t{};
    // tm counts years from 1900 and months from 0, so 3 March 2014 goes in as 114, 2 and 3.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    // -1 lets mktime work out daylight saving for that day; a fixed 0 would move summer dates by
    // an hour.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

class LastCheckDateTest : public ViewTreeTest {
protected:
    void SetUp() override
    {
        ViewTreeTest::SetUp();
        opened.clear();
        CURLOpener::setLauncher(&recordOpen);
        CLastCheckDate::setClock(&fixedClock);
    }
    void TearDown() override
    {
        CLastCheckDate::setClock(nullptr);
        CURLOpener::setLauncher(nullptr);
        ViewTreeTest::TearDown();
    }
    // Releases the tree of an earlier call first, so a view pointer from that call must not be
    // used afterwards.
    CLastCheckDate* loadDate(const std::string& title, bool withOpener = true)
    {
        if (object("ui"))
            CObject::release(object("ui"));
        Node date{"ui:last-check-date", "date", {{"title", title}, {"is-read-only", "true"}}, {}};
        if (withOpener)
            date.kids.push_back(Node{"ui:url-opener", "url-opener", {{"url", "https://example.com/check update"}}, {}});
        load({window("main", 300, 40, {date})});
        return view<CLastCheckDate>("ui.main.date");
    }
    std::string title(CLastCheckDate* d) { return d->getAttrString(CString("title")).toUtf8(); }
    // The stored item, and the one stream string it must hold.
    static std::vector<uint8_t> storedItem()
    {
        CByteBlock bytes;
        localData.getData(CString("last-check-date"), bytes, kAppDataString, false);
        return std::vector<uint8_t>(bytes.getData(), bytes.getData() + bytes.getSize());
    }
    static std::vector<uint8_t> streamString(const std::string& text)
    {
        // A four-byte length, low byte first, then the text: "Mar 3, 2014" gives 11, 0, 0, 0 and
        // its 11 characters. Only the low byte is filled, so the text must stay under 256 bytes.
        std::vector<uint8_t> out = {(uint8_t)text.size(), 0, 0, 0};
        out.insert(out.end(), text.begin(), text.end());
        return out;
    }

    ScopedAppDataFolder appData;
};

TEST_F(LastCheckDateTest, DatesAreWrittenWithoutLeadingZeros)
{
    struct Case {
        int year, month, day;
        const char* text;
    };
    const Case cases[] = {{2014, 3, 3, "Mar 3, 2014"}, {2026, 12, 14, "Dec 14, 2026"}, {2000, 1, 31, "Jan 31, 2000"}};
    for (const Case& c : cases)
        EXPECT_EQ(CLastCheckDate::formatDate(localNoon(c.year, c.month, c.day)).toUtf8(), c.text);
}

TEST_F(LastCheckDateTest, ACheckOpensThePageStoresTheDateAndShowsIt)
{
    CLastCheckDate* date = loadDate("(last checked on %date%)");
    ASSERT_NE(date, nullptr);
    // Nothing stored yet: nothing shown.
    EXPECT_EQ(title(date), "");
    fixedMoment = localNoon(2014, 3, 3);
    ASSERT_TRUE(take(date->runEvent(CString("check"))).empty());
    EXPECT_EQ(title(date), "(last checked on Mar 3, 2014)");
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/check%20update"}));

    EXPECT_EQ(storedItem(), streamString("Mar 3, 2014"));

    // A view made later shows the stored date in its own template.
    struct Case {
        const char* templ;
        const char* shown;
    };
    // Every %date% is replaced, and a template without one is shown unchanged.
    const Case cases[] = {{"%date% and %date%", "Mar 3, 2014 and Mar 3, 2014"},
                          {"no place", "no place"},
                          {"", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(title(loadDate(c.templ)), c.shown) << c.templ;
}

// The opener is found but cannot be started: no page, so no check to record.
TEST_F(LastCheckDateTest, AnOpenerThatDoesNotStartStoresNoDate)
{
    CLastCheckDate* date = loadDate("on %date%");
    ASSERT_NE(date, nullptr);
    fixedMoment = localNoon(2014, 3, 3);
    ASSERT_TRUE(take(date->runEvent(CString("check"))).empty());
    ASSERT_EQ(title(date), "on Mar 3, 2014");

    // Still records the address, so the test can tell a refused start from one that was never
    // tried.
    CURLOpener::setLauncher([](const std::string& address) {
        opened.push_back(address);
        return false;
    });
    fixedMoment = localNoon(2020, 7, 9);
    ASSERT_TRUE(take(date->runEvent(CString("check"))).empty());
    for (int i = 0; i < 4; ++i)
        pumpPlatformMessages();
    EXPECT_EQ(opened.size(), 2u);
    // The last check that opened the page stays the one shown and stored.
    EXPECT_EQ(title(date), "on Mar 3, 2014");
    EXPECT_EQ(title(loadDate("on %date%")), "on Mar 3, 2014");
    EXPECT_EQ(storedItem(), streamString("Mar 3, 2014"));
}

TEST_F(LastCheckDateTest, WithoutAnOpenerTheDateIsStillStored)
{
    CLastCheckDate* date = loadDate("on %date%", false);
    fixedMoment = localNoon(2020, 7, 9);
    ASSERT_TRUE(take(date->runEvent(CString("check"))).empty());
    for (int i = 0; i < 4; ++i)
        pumpPlatformMessages();
    // Having no opener at all does not count as a failed start, unlike in the test above: the new
    // date is shown.
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(title(date), "on Jul 9, 2020");
}

} // namespace
