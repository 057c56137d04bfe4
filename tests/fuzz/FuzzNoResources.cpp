// The framework's start-up code refers to the module's resource directory;
// fuzz targets embed no resources, so they all link this empty directory.
#include "Core/EmbeddedResource.h"

namespace tmb {
const EmbeddedResourceEntry embeddedResources[] = {{nullptr, ""}};
}
