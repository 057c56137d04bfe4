#pragma once

// What the IIR and FIR filter modules share: the generator array named by the
// definition's "gen-array", the generator parameters (every param-alloc whose
// name is not one of the module's own), found by name through a name map,
// and the reading of a bound value at a given element.

#include "Audio/Filters/CAudioFilterGen.h"
#include "Audio/Processes/CAudioProcessDefBase.h"
#include "Audio/Processes/CAudioProcessTerminal.h"
#include "Core/CNameMap.h"
#include "Core/CSmallArray.h"

namespace tmb {

class CAudioFilterGenArray;

class CModFilterModuleBase : public CAudioModule {
public:
    bool genArrayPending = true;
    CNameMap<int32_t> genParamNames;
    CAudioFilterGenArray* genArray = nullptr; // not owned
    CSmallArray<ParamBinding*, 4> genBindings;
    uint8_t genChanged = 0;

    ~CModFilterModuleBase() override;

    // A module made for a channel layout loads its generator array once.
    void setUp() override { loadGenArray(); }

    // The value of a binding for this module's group at element e (group 0
    // or element 0 where the binding says so); the fallback without values.
    double valueAt(const ParamBinding* binding, int32_t e, double fallback) const;
    // True when every generator parameter's binding holds values.
    bool genValuesPresent() const;
    // The filter module filters input 0 into output 0; further outputs of a
    // whole-terminal module carry their inputs unchanged.
    void passOtherChannels();

protected:
    // Whether a param-alloc name belongs to the module itself rather than to
    // the generator.
    virtual bool isOwnParamName(const CString& paramName) const = 0;
    // Called for each generator parameter as it is registered (its position).
    virtual void genParamAdded(const CString& paramName, int32_t position)
    {
        (void)paramName;
        (void)position;
    }

private:
    void loadGenArray();
};

} // namespace tmb
