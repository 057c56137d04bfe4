#pragma once

#include "Audio/CTMBDKContext.h"
#include "Core/CObject.h"

namespace tmb {

// The object of factory type "audio:tmbdk-context" in an instance's tree: it
// creates the instance's DSP job context when it is initialised and destroys
// it when it is detached. Processes find it in their tree and keep a pointer
// to its context.
class CTMBDKContextObject : public CObject {
public:
    ~CTMBDKContextObject() override;

    CError* init() override;
    void detach() override;

    // The context, or null before init (or when it could not be allocated).
    CTMBDKContext* getContext() const { return context; }

    static CObject* create(CClassInfo* info);

private:
    void destroyContext();

    CTMBDKContext* context = nullptr;
};

} // namespace tmb
