#pragma once

// Debug views of a running graph: a text dump of its wiring (composites with
// their applied links and run order) and an audit of the buffer slot
// references that the graph holds, each with the owner that holds it.

#include "Audio/CTMBDKContext.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CStringArray.h"

#include <cstdint>

namespace tmb {

class CAudioProcessBase;

// The references the graph holds on buffer slots, found by walking it.
class CSlotAudit {
public:
    // Counts the references the context itself keeps (free transform plans).
    explicit CSlotAudit(const CTMBDKContext* context);
    ~CSlotAudit();
    CSlotAudit(const CSlotAudit&) = delete;
    CSlotAudit& operator=(const CSlotAudit&) = delete;

    // Counts one reference on the handle's slot, held by `owner`.
    void add(int32_t handle, const CString& owner, const char* what);
    // Walks a process and everything it owns (children, delays, modules).
    void addProcess(const CAudioProcessBase* process);

    // Slots the context has in use.
    int32_t slotsInUse() const;
    // References found by the walk.
    int32_t referencesFound() const { return found; }
    // Slots whose reference count differs from what the walk found, one line
    // each: "slot N: refs R, found F (owners...)"; extra slots the caller
    // holds itself are passed in `outside` (handles) and not reported.
    void mismatches(CStringArray& out, const int32_t* outside = nullptr, int32_t outsideCount = 0) const;

private:
    const CTMBDKContext* context;
    int32_t* counts;
    CString* owners;
    int32_t found = 0;
};

// The wiring of a process tree, one container per block, nested by two
// blanks per level:
//   composite <full name>
//     links: <source>/<port>><target>/<port> ... (sorted; "in", "out")
//     run: <child> ...
//   multiband <full name> bands <n>
//     band <k>: lp/<port> pre/<port> hp/<port> ...  (then its band process)
//   stack <full name> copies <n>
//     copy group <g> chains <n> depth <d>           (then its processes)
//   switch <full name> chain <n>
// each followed by the containers it runs.
CString dumpGraph(const CAudioProcessBase* root);

} // namespace tmb
