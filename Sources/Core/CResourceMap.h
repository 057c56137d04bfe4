#pragma once

#include "Core/CNameMap.h"
#include "Core/CString.h"
#include "Core/EmbeddedResource.h"

#include <cstdint>

namespace tmb {

// Where an embedded resource's bytes are: the first byte after the blob's
// size field and the number of bytes. The bytes stay in the module's
// read-only data; they are never copied or freed.
struct CResourceData {
    const uint8_t* data = nullptr;
    int32_t size = 0;
};

// The resource map: resource name to its bytes. Names compare exactly,
// character by character by value (case matters; an 8-bit and a UTF-16 name
// with the same characters are the same name). The process-wide map is filled
// once at start-up, before any reader opens a resource, and only read
// afterwards, from any thread without locks.
class CResourceMap {
public:
    // Registers one blob (a little-endian uint32 size, then the bytes) under
    // the name; a name registered before takes the new blob. A blob too large
    // for a 32-bit signed size, a null blob or a name with a zero character
    // inside is not registered (false).
    bool registerResource(const CString& name, const unsigned char* blob);

    // Registers every row of a resource directory in order, up to the row
    // whose blob is null; a name that occurs twice keeps the later row. The
    // default is the module's own directory.
    void registerDirectory(const EmbeddedResourceEntry* directory = embeddedResources);

    // The bytes of the named resource, or false when no resource has exactly
    // that name.
    bool find(const CString& name, CResourceData& out) const;

    int32_t getCount() const { return map.getCount(); }

    // Forgets every resource (the bytes themselves stay where they are).
    void clear();

private:
    CNameMap<CResourceData> map;
};

// The process-wide resource map that CResourceReader looks names up in.
extern CResourceMap resourceMap;

} // namespace tmb
