/*
 * Holds a template's body either as a pointer into bytes owned elsewhere or as its own copy,
 * together with a counted reference to the string table. Both setters release an earlier heap copy
 * first, so a record can change form repeatedly.
 */
#include "Core/CTemplate.h"

#include "Core/CStringPool.h"

#include <cstring>

namespace tmb {

CTemplate::CTemplate(CStringPool* pool, const CString& type) : typeName(type), stringPool(pool)
{
    if (stringPool)
        stringPool->addRef();
}

CTemplate::~CTemplate()
{
    if (stringPool)
        stringPool->releaseRef();
    if (bodyStorage && bodyStorage != bodyInline)
        freeMemory(bodyStorage);
}

void CTemplate::setBodyInPlace(const uint8_t* start, int32_t length)
{
    if (bodyStorage && bodyStorage != bodyInline)
        freeMemory(bodyStorage);
    bodyStorage = nullptr;
    body = start;
    bodyLength = length;
    isBodyInResource = true;
}

void CTemplate::setBodyCopy(const uint8_t* start, int32_t length)
{
    if (bodyStorage && bodyStorage != bodyInline)
        freeMemory(bodyStorage);
    // A body of 32 bytes stays inside the record; one of 33 gets a heap block.
    bodyStorage = length <= kInlineBody ? bodyInline : (uint8_t*)allocMemory((size_t)length);
    if (length > 0)
        std::memcpy(bodyStorage, start, (size_t)length);
    body = bodyStorage;
    bodyLength = length;
    isBodyInResource = false;
}

} // namespace tmb
