#pragma once

#include "Core/CInputStream.h"
#include "Core/CString.h"

#include <cstdint>

namespace tmb {

// A positionable input stream over a named resource: the embedded resource of
// exactly that name (its bytes in the module, offered in place through
// getDataPointer), or else the file of that name.
//
// Documents and embedded defaults exist only in the module: for them no file
// of the same name is ever read instead (a host's current folder is not ours
// to read from). Such names are the bare names (no folder separator) ending in
// ".xml" or ".cbf", and the names of embedded application-data defaults
// ("AppDataGlobal_..." and "AppDataLocal_..."). openEmbedded does the same for
// any name.
class CResourceReader : public CPosInputStream {
public:
    CResourceReader() = default;
    CResourceReader(const CResourceReader&) = delete;
    CResourceReader& operator=(const CResourceReader&) = delete;
    ~CResourceReader() override;

    // Makes the reader read the named resource from its start, replacing
    // whatever it read before: the embedded resource, else (unless the name
    // is embedded-only) the file of that name. After a failed file open the
    // reader holds a closed file reader until the next open.
    CError* open(const CString& name);

    // The same without the file: fails when no resource of exactly that name
    // is embedded; the reader then holds nothing until the next open.
    CError* openEmbedded(const CString& name);

    // True for the names that are never read from a file (see above).
    static bool isEmbeddedOnlyName(const CString& name);

    // The stream operations forward to the reader of the opened resource. On a
    // reader that holds nothing they fail (getDataPointer gives null).
    const uint8_t* getDataPointer() override;
    CError* consume(int32_t count) override;
    CError* read(void* destination, int32_t count) override;
    CError* readStreamed(void* destination, int32_t& count) override;
    CError* getPosition(uint64_t& position) override;
    CError* setPosition(uint64_t position) override;
    CError* getSize(uint64_t& size) override;

private:
    void dropInner();

    CPosInputStream* inner = nullptr;
};

} // namespace tmb
