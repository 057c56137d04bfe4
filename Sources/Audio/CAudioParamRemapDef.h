#pragma once

#include "Core/CObject.h"

namespace tmb {

// One renaming: the parameter the process knows as orig is the parameter new.
// Both names are relative to the process ("/a.b" from the root, "^x" from the
// parent, ".x" or "x" below the process).
struct CAudioParamRemapPair {
    CString orig;
    CString newName;

    static void* operator new(std::size_t size) { return allocMemory(size); }
    static void operator delete(void* block) noexcept { freeMemory(block); }

    // Appends a new pair of two empty names to a list and returns it.
    static CAudioParamRemapPair* appendNew(COwnedArray<CAudioParamRemapPair, 4>& list);
};

using CAudioParamRemapList = COwnedArray<CAudioParamRemapPair, 4>;

// "audio:param-remap": the aliases a process definition enters into the
// parameter collector when it builds a process. Pairs come from the
// attributes "orig" and "new" and from the "value" text ("a=b c=d") of
// "content" children; they are fixed once the children are set up.
class CAudioParamRemapDef : public CObject {
public:
    ~CAudioParamRemapDef() override = default;

    CError* initChilds() override;

    int32_t getRemapCount() const { return remaps.getCount(); }
    const CAudioParamRemapPair& getRemap(int32_t index) const { return *remaps[index]; }

    static CObject* create(CClassInfo* info);

    // The full parameter name that a remap name stands for in the process of
    // the given full name: a leading slash names it from the root (the slash
    // dropped); each leading caret drops the last dot-separated component of
    // the process's name; the rest follows after a full stop, or as it is
    // when it begins with one. Carets beyond the root leave the rest alone.
    static CString resolveName(const CString& processFullName, const CString& name);

    // Whether entering the alias orig -> target would close a cycle in an
    // alias map, so that following aliases from some name would never end.
    // targetOf(name) gives the target the map holds for a name, or null.
    // Mapping a name to itself counts as a cycle; so does a chain longer than
    // kMaxAliasChain.
    static constexpr int32_t kMaxAliasChain = 1024;
    template <class TargetOf>
    static bool wouldCreateCycle(const CString& orig, const CString& target, TargetOf targetOf)
    {
        const CString* name = &target;
        for (int32_t steps = 0; steps <= kMaxAliasChain; ++steps) {
            if (*name == orig)
                return true;
            const CString* next = targetOf(*name);
            if (!next)
                return false;
            name = next;
        }
        return true;
    }

    CAudioParamRemapList remaps; // in reading order; never empty after set-up
};

} // namespace tmb
