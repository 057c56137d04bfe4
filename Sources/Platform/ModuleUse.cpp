/*
 * Keeps one atomic count of instances; the removal that empties it releases the clipboard copy.
 */
#include "Platform/ModuleUse.h"

#include "Platform/Clipboard.h"

#include <atomic>

namespace tmb {

namespace {

std::atomic<int32_t> users{0};

} // namespace

void addPlatformModuleUser()
{
    users.fetch_add(1);
}

void removePlatformModuleUser()
{
    // fetch_sub returns the count before subtracting, so 1 means none remain.
    if (users.fetch_sub(1) == 1)
        releasePlatformClipboardCopy();
}

bool isPlatformModuleInUse()
{
    return users.load() > 0;
}

} // namespace tmb
