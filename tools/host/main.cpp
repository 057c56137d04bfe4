// pelmora-host: a small VST 2.4 host for the command line (see HostCli.cpp).
#include "HostCli.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return pelmorahost::runHost(args, stdout, stderr);
}
