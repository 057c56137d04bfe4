#pragma once

#include "Core/CInputStream.h"
#include "Core/CString.h"

#include <cstdint>

namespace tmb {

// A positionable input stream over a file. Each operation is one system
// operation; there is no buffering. Failures name the file as it was passed
// to open and give the cause in words with the system error number.
class CFileReader : public CPosInputStream {
public:
    CFileReader() = default;
    CFileReader(const CFileReader&) = delete;
    CFileReader& operator=(const CFileReader&) = delete;
    // Closes the file; an error of that close is logged and dropped.
    ~CFileReader() override;

    // Opens an existing file. Either of the two lowest flag bits asks for
    // exclusive use, else others may read and write the file meanwhile.
    // Backslashes in the name are taken as forward slashes.
    CError* open(const CString& name, int32_t flags);
    // Closing a closed reader succeeds and does nothing.
    CError* close();
    bool isOpen() const { return handle >= 0; }
    const CString& getFileName() const { return fileName; }

    // A file offers no direct view of its bytes.
    const uint8_t* getDataPointer() override { return nullptr; }
    // Moves the position on; moving past the end succeeds.
    CError* consume(int32_t count) override;
    // Reads exactly count bytes or fails.
    CError* read(void* destination, int32_t count) override;
    // Reads up to count bytes; 0 at the end of the file.
    CError* readStreamed(void* destination, int32_t& count) override;
    CError* getPosition(uint64_t& position) override;
    CError* setPosition(uint64_t position) override;
    CError* getSize(uint64_t& size) override;

    // Called with the file's name before each read of its bytes, on the
    // reading thread; tests install one to stand for a slow disk. Null (the
    // default) calls nothing.
    using ReadHook = void (*)(const CString& fileName);
    static void setReadHook(ReadHook hook);

private:
    int handle = -1;
    CString fileName;
};

} // namespace tmb
