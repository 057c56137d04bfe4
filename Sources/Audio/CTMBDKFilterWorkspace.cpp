#include "Audio/CTMBDKFilterWorkspace.h"

CTMBDKFilterWorkspace::~CTMBDKFilterWorkspace()
{
    m_kernelSets.clear();
}
