#pragma once

namespace tmb {

// One row of the module's resource directory. The blob starts with its size
// (uint32, little-endian) followed by the bytes. The directory ends with a row
// whose blob is null.
struct EmbeddedResourceEntry {
    const unsigned char* blob;
    const char* name;
};

extern const EmbeddedResourceEntry embeddedResources[];

} // namespace tmb
