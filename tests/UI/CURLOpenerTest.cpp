/*
 * Checks how addresses are escaped and how the open-url event hands them to the launcher. The
 * fixture installs record() as launcher, so an opened address lands in a shared list instead of a
 * browser.
 */
#include "UI/CURLOpener.h"

#include "Core/ObjectTestSupport.h"

#include <gtest/gtest.h>

using namespace tmb;

namespace {

// Shared by all tests here, so SetUp() must empty it, or addresses of an earlier test would be
// counted.
std::vector<std::string> opened;

bool record(const std::string& address)
{
    opened.push_back(address);
    return true;
}

const ObjectFactoryEntry kTable[] = {
    {"ui:url-opener", &CURLOpener::create, &CURLOpener::registerAttrs},
    {nullptr, nullptr, nullptr},
};

class URLOpenerTest : public objtest::ObjectTreeTest {
protected:
    URLOpenerTest() : ObjectTreeTest(kTable) {}
    void SetUp() override
    {
        ObjectTreeTest::SetUp();
        opened.clear();
        CURLOpener::setLauncher(&record);
    }
    void TearDown() override
    {
        // The launcher is static and would otherwise stay set for later tests.
        CURLOpener::setLauncher(nullptr);
        ObjectTreeTest::TearDown();
    }
};

TEST_F(URLOpenerTest, BlanksAreEscapedAndNothingElse)
{
    struct Case {
        const char* url;
        const char* opened;
    };
    // A percent sign is left alone, so text that is already escaped is not escaped twice.
    const Case cases[] = {
        {"https://example.com/a b", "https://example.com/a%20b"},
        {"x  y", "x%20%20y"},
        {"already%20escaped 100%", "already%20escaped%20100%"},
        {" ", "%20"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CURLOpener::escapeBlanks(CString(c.url)).toUtf8(), c.opened) << c.url;
}

TEST_F(URLOpenerTest, EveryOpenUrlOpensThePageAgain)
{
    CObject* opener = add(root, "ui:url-opener", "opener");
    ASSERT_NE(opener, nullptr);
    ASSERT_EQ(opener->setAttr(CString("url"), CString("https://example.com/check?v=1 2"), false), nullptr);
    EXPECT_EQ(opener->runEvent(CString("open-url")), nullptr);
    // The same address again is not suppressed: two events give two entries.
    EXPECT_EQ(opener->runEvent(CString("open-url")), nullptr);
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/check?v=1%202", "https://example.com/check?v=1%202"}));
}

} // namespace
