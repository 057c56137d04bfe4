#pragma once

#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/CString.h"

#include <cstdint>

namespace tmb {

// The base of the graphic data sets (brush set, font, image set, palette),
// each read from and written to a byte stream in its own format.
class CDataSet : public CCheckedObject {
public:
    virtual ~CDataSet() = default;
    // Which kind of data set this is.
    virtual int32_t getKind() const = 0;
    // Replaces the contents with the data set read from the stream (each kind
    // starts with its 32-bit version).
    virtual CError* read(CInputStream& stream) = 0;
    virtual CError* write(COutputStream& stream) = 0;

    // Reads the data set from the embedded resource of that name.
    CError* load(const CString& name);
};

} // namespace tmb
