// pelmora-host: a small VST 2.4 host for the command line (see HostCli.cpp).
#include "HostCli.h"

#include "Core/EmbeddedResource.h"

// The host writes the module's settings with the framework's store, but
// embeds none of the module's resources.
const tmb::EmbeddedResourceEntry tmb::embeddedResources[] = {{nullptr, ""}};

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return pelmorahost::runHost(args, stdout, stderr);
}
