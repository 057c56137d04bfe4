#pragma once

#include "Core/CError.h"
#include "Core/CString.h"
#include "Core/Memory.h"

namespace tmb {

class CObject;

// The application object: no data of its own; it builds the shared root
// and gives plug-in instances and editors root trees of their own.
class CApplication : public CCheckedObject {
public:
    // Creates the shared root, publishes it as sharedRootObject before
    // anything is loaded into it, and loads the named document into it (or,
    // without a name, runs its phases). After an error the partly built
    // shared root stays published.
    CError* initSharedObject(const CString& documentName);

    // A new root with its own notify server, loaded from the named document
    // (or, without a name, through its phases). On success the caller owns
    // the root; on an error the root is released and out is untouched.
    CError* initRootObject(CObject** out, const CString& documentName);

    // Unpublishes and releases the shared root (module unload).
    static void releaseSharedObject();
};

} // namespace tmb
