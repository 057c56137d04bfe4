#pragma once

#include "Core/CString.h"
#include "Core/Memory.h"

#include <cstdint>

namespace tmb {

class CStringPool;

// The record of a run-time template: where its body is (in the resource
// bytes, or an owned copy) and the string table it refers to.
class CTemplate : public CCheckedObject {
public:
    static constexpr int32_t kInlineBody = 32;

    // Owned copy of the body when it is not read in place: up to 32 bytes
    // inside the record, longer ones on the heap.
    uint8_t bodyInline[kInlineBody] = {};
    uint8_t* bodyStorage = nullptr; // the copy in use (bodyInline or a heap block); null when in place
    int32_t bodyLength = 0;
    bool isBodyInResource = false;  // body points into the resource bytes
    const uint8_t* body = nullptr;  // uint32 type-name index, then an object node
    CString typeName;               // factory type name of the template
    CStringPool* stringPool = nullptr; // one reference held

    // Takes a reference on pool.
    CTemplate(CStringPool* pool, const CString& type);
    CTemplate(const CTemplate&) = delete;
    CTemplate& operator=(const CTemplate&) = delete;
    // Gives up the pool reference and frees an owned heap copy of the body.
    ~CTemplate();

    // Refers to the body in place (resource bytes that outlive the record).
    void setBodyInPlace(const uint8_t* start, int32_t length);
    // Copies the body into the record.
    void setBodyCopy(const uint8_t* start, int32_t length);
};

} // namespace tmb
