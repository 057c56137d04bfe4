#include "Core/COwnedBridge.h"

#include "Core/CAttrValueMap.h"
#include "Core/CObject.h"

namespace tmb {

void postOwnerCommand(CObject* owner, const CString& command)
{
    if (!owner)
        return;
    CEventParams params;
    owner->runEventBridged(owner->getFullName(), command, params);
}

} // namespace tmb
