// pelmora-demo: the runnable job of the framework until the plug-in module
// exists. Writes a block as a compressed section to a memory buffer and to a
// file, reads both back and checks them, and lists the embedded resources.
#include "Core/CByteBlock.h"
#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CFileWriter.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CResourceMap.h"
#include "Core/EmbeddedResource.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace tmb;

namespace {

int fail(CError* error)
{
    CString text;
    errorToText(error, text, true);
    std::fprintf(stderr, "%s", text.toUtf8().c_str());
    return 1;
}

void makeSample(CByteBlock& block)
{
    std::string text;
    for (int i = 0; text.size() < 48000; ++i)
        text += "preset " + std::to_string(i) + ": drive " + std::to_string((i * 37) % 100) + " dB\n";
    block.assign(text.data(), (int32_t)text.size());
}

bool sameBytes(const CByteBlock& a, const CByteBlock& b)
{
    return a.getSize() == b.getSize() && std::memcmp(a.getData(), b.getData(), (size_t)a.getSize()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : "/tmp/pelmora-demo.adat";

    CByteBlock sample;
    makeSample(sample);

    // Memory round trip.
    CMemoryWriteBuffer buffer;
    if (CError* e = buffer.writeCompressedData(sample, kSectionData))
        return fail(e);
    CByteBlock section;
    buffer.takeData(section, true);
    CMemoryReader reader(section.getData(), section.getSize());
    CByteBlock back;
    if (CError* e = reader.readCompressedData(back, kSectionData))
        return fail(e);
    std::printf("section \"adat\": %d bytes -> %d bytes compressed, read back %s\n", sample.getSize(),
                section.getSize(), sameBytes(sample, back) ? "identical" : "DIFFERENT");
    if (!sameBytes(sample, back))
        return 1;

    // File round trip.
    {
        CFileWriter writer;
        if (CError* e = writer.open(CString(path), 0, false))
            return fail(e);
        if (CError* e = writer.writeCompressedData(sample, kSectionData))
            return fail(e);
        if (CError* e = writer.close())
            return fail(e);
    }
    {
        CFileReader fileReader;
        if (CError* e = fileReader.open(CString(path), 0))
            return fail(e);
        CByteBlock fromFile;
        if (CError* e = fileReader.readCompressedData(fromFile, kSectionData))
            return fail(e);
        std::printf("file %s: read back %s\n", path, sameBytes(sample, fromFile) ? "identical" : "DIFFERENT");
        if (!sameBytes(sample, fromFile))
            return 1;
    }

    // The embedded resource directory.
    resourceMap.registerDirectory();
    int rows = 0;
    for (const EmbeddedResourceEntry* row = embeddedResources; row->blob; ++row, ++rows) {
        CResourceData data;
        resourceMap.find(CString(row->name), data);
        std::printf("resource %2d: %-48s %9d bytes\n", rows + 1, row->name, data.size);
    }
    std::printf("%d embedded resources\n", rows);
    return 0;
}
