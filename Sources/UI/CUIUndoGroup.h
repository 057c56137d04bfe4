#pragma once

// One undo step for a gesture that changes several parameters, possibly in
// several channel groups (the control array, the control surface). A plain
// record embedded in its owner, not an object of the tree.
//
// The group keeps one step open on the audio side at all times: begin opens
// the first, every submit or restart closes the open one and opens the next.
// Per gesture the owner calls addParam for each param before changing its
// value (the param's bridge then sends under the group's step), changes the
// values through the CUIParam without that param's own beginChange /
// endChange, and ends with submit (a default title naming the operation) or
// restart. A gesture that changed nothing leaves no step. The owner calls end
// when it goes away, which removes the step still open.
//
// User-interface thread only; no locks.

#include "Core/CNameMap.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CStringArray.h"

#include <cstdint>

namespace tmb {

class CAudioInterfaceClient;
class CUIParam;

class CUIUndoGroup {
public:
    CUIUndoGroup() = default;
    CUIUndoGroup(const CUIUndoGroup&) = delete;
    CUIUndoGroup& operator=(const CUIUndoGroup&) = delete;
    ~CUIUndoGroup();

    // Stores the client and opens the first step.
    void begin(CAudioInterfaceClient* client);
    // Removes the open step (nothing recorded) and forgets the client.
    void end();
    void addParam(CUIParam* param);
    // Closes the open step with a default title, opens the next one.
    void submit(const CString& defaultTitle);
    // Closes the open step, opens a mergeable one for a single-shot change.
    void submitAndReopen();
    // Discards the open step (values stay applied) and opens the next one.
    void restart();
    // The title for the current label table.
    CString buildTitle(const CString& defaultTitle) const;

    int32_t getOpenStepId() const { return openStepId; }
    int32_t getParamCount() const { return params.getCount(); }

    // ---- fields, in order ------------------------------------------------------
    CSmallArray<CUIParam*, 4> params;           // not owned
    CAudioInterfaceClient* interfaceClient = nullptr;
    CNameMap<CStringArray> labelTable;          // group label -> visible names
    bool allSingleGroup = true;
    int32_t openStepId = -1;

private:
    void close(const CString& defaultTitle);
    void forgetParams();
    void open(bool mergeable);
};

} // namespace tmb
