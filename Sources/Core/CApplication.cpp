/*
 * Builds the object trees the module works with: one process-wide shared root, held in
 * sharedRootObject, and any number of separate roots. Both kinds go through buildRoot, which
 * either loads a document or runs the three phases in order. The shared root has to exist before
 * another root can be made.
 */
#include "Core/CApplication.h"

#include "Core/CNotifyServer.h"
#include "Core/CObject.h"

namespace tmb {

namespace {

constexpr const char* kApplicationPath = "/libtmb/Sources/Core/CApplication";

// The two callers pass their own locations to buildRoot: a failing init is passed on with 92 for
// the shared root and 161 for any other.
constexpr CErrorLocation kLocSharedExists{kApplicationPath, 78};
constexpr CErrorLocation kLocSharedLoad{kApplicationPath, 88};
constexpr CErrorLocation kLocSharedInit{kApplicationPath, 92};
constexpr CErrorLocation kLocSharedInitLate{kApplicationPath, 93};
constexpr CErrorLocation kLocSharedInitChilds{kApplicationPath, 94};
constexpr CErrorLocation kLocRootNoShared{kApplicationPath, 147};
constexpr CErrorLocation kLocRootLoad{kApplicationPath, 157};
constexpr CErrorLocation kLocRootInit{kApplicationPath, 161};
constexpr CErrorLocation kLocRootInitLate{kApplicationPath, 162};
constexpr CErrorLocation kLocRootInitChilds{kApplicationPath, 163};

// Loads the document into the root, or runs its phases without one.
CError* buildRoot(CObject* root, const CString& documentName, const CErrorLocation& load,
                  const CErrorLocation& init, const CErrorLocation& initLate, const CErrorLocation& initChilds)
{
    if (!documentName.isEmpty())
        return passError(root->loadFromResource(documentName, true), load);
    if (CError* err = root->init())
        return passError(err, init);
    if (CError* err = root->initLate())
        return passError(err, initLate);
    return passError(root->initChilds(), initChilds);
}

} // namespace

CError* CApplication::initSharedObject(const CString& documentName)
{
    // A failed build also leaves the pointer set, so a retry is refused until releaseSharedObject
    // has run.
    if (sharedRootObject)
        return makeError(nullptr, kLocSharedExists, emptyString,
                         "@tmbstr_CApplication_initSharedObject Shared object already exists.");
    CObject* shared = new CObject();
    sharedRootObject = shared;
    shared->resetLinks();
    shared->setNotifyServer(nullptr);
    return buildRoot(shared, documentName, kLocSharedLoad, kLocSharedInit, kLocSharedInitLate,
                     kLocSharedInitChilds);
}

CError* CApplication::initRootObject(CObject** out, const CString& documentName)
{
    // Tests existence only: a shared root whose load failed part-way passes too.
    if (!sharedRootObject)
        return makeError(nullptr, kLocRootNoShared, emptyString,
                         "@tmbstr_CApplication_initRootObject No shared object created.");
    CObject* root = new CObject();
    root->resetLinks();
    root->setNotifyServer(new CNotifyServer());
    if (CError* err =
            buildRoot(root, documentName, kLocRootLoad, kLocRootInit, kLocRootInitLate, kLocRootInitChilds)) {
        CObject::release(root);
        return err;
    }
    *out = root;
    return nullptr;
}

void CApplication::releaseSharedObject()
{
    CObject* shared = sharedRootObject;
    // Cleared before the release, so code that runs during it finds no shared root, and a repeated
    // call does nothing.
    sharedRootObject = nullptr;
    if (shared)
        CObject::release(shared);
}

} // namespace tmb
