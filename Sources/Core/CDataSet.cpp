#include "Core/CDataSet.h"

#include "Core/CResourceReader.h"

namespace tmb {

namespace {

constexpr CErrorLocation kLocLoadOpen{"/libtmb/Sources/Core/CDataSet", 14};
constexpr CErrorLocation kLocLoadRead{"/libtmb/Sources/Core/CDataSet", 16};

} // namespace

CError* CDataSet::load(const CString& name)
{
    CResourceReader reader;
    // Graphic data come from the module alone, never from a file of the
    // same name in whatever folder the host runs in.
    if (CError* error = reader.openEmbedded(name))
        return passError(error, kLocLoadOpen);
    return passError(read(reader), kLocLoadRead);
}

} // namespace tmb
