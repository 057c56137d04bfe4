/*
 * Holds the set-up and channel handling that filter modules share. setUp leads to loadGenArray,
 * which finds the generator array and makes one binding for each generator parameter. Derived
 * modules then read these bindings and call passOtherChannels for the channels they do not filter.
 */
#include "Audio/Processes/CModFilterModule.h"

#include "Audio/CAudioParamAllocDef.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Processes/CModUtility.h"
#include "Audio/TMBDKArith.h"

namespace tmb {

CModFilterModuleBase::~CModFilterModuleBase()
{
    genBindings.releaseStorage();
    genParamNames.clear();
}

double CModFilterModuleBase::valueAt(const ParamBinding* binding, int32_t e, double fallback) const
{
    if (!binding)
        return fallback;
    return binding->valueAt(binding->isGroup0 ? 0 : group, binding->isElement0 ? 0 : e, fallback);
}

// Without generator parameters the list is empty and the answer is true, so a generator that takes
// none can still run.
bool CModFilterModuleBase::genValuesPresent() const
{
    for (const ParamBinding* b : genBindings)
        if (!b || !b->values.hasValues)
            return false;
    return true;
}

void CModFilterModuleBase::passOtherChannels()
{
    for (int32_t j = 1; j < outputCount && j < inputCount; ++j) {
        const ChunkSegment* in = input(j);
        if (outputs[j].handle < 0)
            continue;
        if (!in || in->handle < 0) {
            dspContext->runJob(kTMBDK_fill0, stepFrames, 0.0, outputs[j].handle);
            continue;
        }
        // The output gives up its own buffer and takes a counted reference to the input's, so no
        // samples are copied.
        dspContext->releaseBuffer(outputs[j].handle);
        dspContext->retainBuffer(in->handle);
        outputs[j].handle = in->handle;
    }
}

void CModFilterModuleBase::loadGenArray()
{
    if (!genArrayPending || !def)
        return;
    // Cleared before the search, so a missing array is looked for and logged once, while a module
    // without a def stays pending.
    genArrayPending = false;
    static const CString kGenArray("gen-array");
    CAudioFilterGenArray* found = nullptr;
    if (CError* err = def->findObjectByAttr(&found, kGenArray, false)) {
        logError(err);
        err->destroyAndDelete();
        found = nullptr;
    }
    genArray = found;
    if (!genArray)
        logMessage(emptyString, "The 'gen-array' '%s' not found in '%s'.", logArg(def->getAttrString(kGenArray)),
                   name ? logArg(*name) : "");
    for (auto it = def->allocsByIndex.begin(); it != def->allocsByIndex.end(); ++it) {
        const CString& paramName = it->value->paramName;
        if (isOwnParamName(paramName))
            continue;
        // The same number is the index in genBindings and the value stored under the name, so a
        // name leads to its value in any array laid out like genBindings.
        const int32_t position = genBindings.getCount();
        genParamNames.findOrInsert(paramName)->value = position;
        genParamAdded(paramName, position);
        if (it->key >= 0 && it->key < kMaxModuleParams)
            paramChanged[it->key] = &genChanged;
        genBindings.append(nullptr);
        if (owner)
            owner->regModuleParam(it->key, genBindings[position]);
    }
}

} // namespace tmb
