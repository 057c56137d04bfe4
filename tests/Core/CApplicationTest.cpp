/*
 * Checks how an application creates the shared root and ordinary roots. The fixture starts each
 * test with no shared root, so initSharedObject has to succeed before initRootObject will. A null
 * return means success; otherwise takeLines yields the message first and then the places the error
 * passed through, outermost last.
 */
#include "Core/CApplication.h"

#include "ObjectTestSupport.h"

using namespace tmb;
using namespace tmb::objtest;

namespace {

using Lines = std::vector<std::string>;

// Runs with no shared root published; the fixture's own shared root is put
// back afterwards.
class ApplicationTest : public ObjectTreeTest {
protected:
    void SetUp() override
    {
        ObjectTreeTest::SetUp();
        sharedRootObject = nullptr;
    }
    void TearDown() override
    {
        // Has to run before the pointer is put back, since afterwards the published root would be
        // the fixture's own.
        CApplication::releaseSharedObject();
        sharedRootObject = shared;
        ObjectTreeTest::TearDown();
    }
    CApplication app;
};

} // namespace

TEST_F(ApplicationTest, SharedRootIsMadeOnce)
{
    // A marker address that is never dereferenced: finding it unchanged proves the failed call did
    // not write to its output.
    CObject* out = reinterpret_cast<CObject*>(1);
    EXPECT_EQ(takeLines(app.initRootObject(&out, emptyString)),
              (Lines{"No shared object created.", "/libtmb/Sources/Core/CApplication( 147 )"}));
    EXPECT_EQ(out, reinterpret_cast<CObject*>(1));

    ASSERT_EQ(app.initSharedObject(emptyString), nullptr);
    CObject* first = sharedRootObject;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->objectId, -1);
    EXPECT_EQ(first->notifyServer, nullptr);
    EXPECT_FALSE(first->isReadOnly); // published before its phases ran
    EXPECT_EQ(takeLines(app.initSharedObject(emptyString)),
              (Lines{"Shared object already exists.", "/libtmb/Sources/Core/CApplication( 78 )"}));
    EXPECT_EQ(sharedRootObject, first);
}

TEST_F(ApplicationTest, RootsHaveTheirOwnServers)
{
    ASSERT_EQ(app.initSharedObject(emptyString), nullptr);
    CObject* one = nullptr;
    CObject* two = nullptr;
    ASSERT_EQ(app.initRootObject(&one, emptyString), nullptr);
    ASSERT_EQ(app.initRootObject(&two, emptyString), nullptr);
    EXPECT_EQ(two->getNotifyServerId(), one->getNotifyServerId() + 1);
    EXPECT_EQ(one->objectId, 0);
    // With an empty document name the root stops at this state; a loaded document takes it on to
    // ObjectStateReady.
    EXPECT_EQ(one->state, ObjectStateChilds);
    CObject::release(one);
    CObject::release(two);
}

TEST_F(ApplicationTest, AFailedRootLoadReleasesTheRoot)
{
    ASSERT_EQ(app.initSharedObject(emptyString), nullptr);
    CObject* out = reinterpret_cast<CObject*>(1);
    Lines lines = takeLines(app.initRootObject(&out, CString("objcore-missing.xml")));
    // Stops here on a short list, because size() - 2 is unsigned and would wrap around.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2], "/libtmb/Sources/Core/CObject( 57 )");
    EXPECT_EQ(lines.back(), "/libtmb/Sources/Core/CApplication( 157 )");
    EXPECT_EQ(out, reinterpret_cast<CObject*>(1));

    CObjectDocumentWriter w;
    w.addObject(CObjectDocumentWriter::kRoot, CString("test:rec"), CString("r"));
    registerDocument("objcore-root.xml", w);
    ASSERT_EQ(app.initRootObject(&out, CString("objcore-root.xml")), nullptr);
    EXPECT_EQ(out->state, ObjectStateReady);
    EXPECT_NE(out->findChild(CString("r")), nullptr);
    CObject::release(out);
}
