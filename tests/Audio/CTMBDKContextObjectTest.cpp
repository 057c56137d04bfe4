/*
 * Checks when a CTMBDKContextObject holds a context: none before init(), the same one after a
 * repeated init(), none after detach(), and no leak when the tree is released. The objects are
 * made by name through the factory table registered in SetUp, under a root of the fixture's own.
 * sharedRootObject is global, so SetUp swaps in a fresh object and TearDown puts the old one back
 * once root is gone.
 */
#include "Audio/CTMBDKContextObject.h"
#include "Core/CClassInfo.h"
#include "Core/CNotifyServer.h"
#include "Core/CObjectFactory.h"

#include <gtest/gtest.h>

using namespace tmb;

namespace {

const ObjectFactoryEntry kContextTable[] = {
    {"audio:tmbdk-context", &CTMBDKContextObject::create, &CObject::registerAttrs},
    {"core:object", &CObject::create, &CObject::registerAttrs},
    {nullptr, nullptr, nullptr},
};

class ContextObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registration outlives a single test object, so tables still registered from before are
        // released first; the assertion below expects registration to succeed.
        if (isApplicationTablesRegistered())
            releaseApplicationTables();
        ASSERT_EQ(registerApplicationTables(nullptr, kContextTable), nullptr);
        savedShared = sharedRootObject;
        shared = new CObject();
        shared->resetLinks();
        sharedRootObject = shared;
        root = new CObject();
        root->resetLinks();
        root->setNotifyServer(new CNotifyServer());
    }
    void TearDown() override
    {
        // ReleasingTheTreeReleasesTheContext releases root itself and sets it to null, which keeps
        // it from being released twice here.
        if (root)
            CObject::release(root);
        sharedRootObject = savedShared;
        CObject::release(shared);
        releaseApplicationTables();
    }

    CObject* shared = nullptr;
    CObject* savedShared = nullptr;
    CObject* root = nullptr;
};

} // namespace

TEST_F(ContextObjectTest, InitCreatesTheContextAndDetachDestroysIt)
{
    CObject* child = nullptr;
    ASSERT_EQ(root->addChild(&child, CString("audio:tmbdk-context"), CString("tmbdk-context"), false), nullptr);
    auto* object = dynamic_cast<CTMBDKContextObject*>(child);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->getContext(), nullptr);

    ASSERT_EQ(object->init(), nullptr);
    CTMBDKContext* context = object->getContext();
    ASSERT_NE(context, nullptr);
    TMBDKBufferHandle handle = -1;
    ASSERT_EQ(context->acquireBuffer(64 * 8, handle), nullptr);
    EXPECT_EQ(handle, 0); // a new context hands out slot 0 first
    context->releaseBuffer(handle);

    // A second init keeps the context it has.
    ASSERT_EQ(object->init(), nullptr);
    EXPECT_EQ(object->getContext(), context);

    object->detach();
    EXPECT_EQ(object->getContext(), nullptr);
    // Detached, the object no longer goes with root, so the test deletes it itself.
    delete object;
}

TEST_F(ContextObjectTest, ReleasingTheTreeReleasesTheContext)
{
    CObject* child = nullptr;
    ASSERT_EQ(root->addChild(&child, CString("audio:tmbdk-context"), CString("tmbdk-context"), false), nullptr);
    ASSERT_EQ(child->init(), nullptr);
    EXPECT_NE(dynamic_cast<CTMBDKContextObject*>(root->findObject(CString("tmbdk-context")))->getContext(),
              nullptr);
    CObject::release(root); // ASan reports the context if it were left behind
    root = nullptr;
}
