#include "Other/OtherFactoryRows.h"

#include "Core/CObject.h"
#include "Other/CParamInterface.h"

namespace tmb {

std::span<const ObjectFactoryEntry> otherFactoryRows()
{
    // A new type's row goes here, at its place in the order of the type names.
    static const ObjectFactoryEntry rows[] = {
        {"other:param-interface-base-connector-uni", &CParamInterfaceBaseConnectorUni::create, &CObject::registerAttrs},
        {"other:param-interface-client-connector-uni", &CParamInterfaceClientConnectorUni::create,
         &CParamInterfaceClientConnector::registerAttrs},
    };
    return rows;
}

} // namespace tmb
