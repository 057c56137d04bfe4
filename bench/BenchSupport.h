#pragma once

// Helpers the benchmarks share: a set-up error ends the run, and the small
// palettes the view benchmarks load as resource blobs.

#include "Core/CByteBlock.h"
#include "Core/CError.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Other/CColor.h"
#include "Other/CPalette.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <vector>

namespace tmbbench {

// A benchmark cannot go on without its set-up: print the error and stop.
inline void check(tmb::CError* err, const char* what)
{
    if (!err)
        return;
    std::fprintf(stderr, "%s: %s\n", what, err->getLine(0).toUtf8().c_str());
    err->destroyAndDelete();
    std::abort();
}

// A resource blob: a 32-bit size and the bytes.
inline std::vector<uint8_t> blobOf(const uint8_t* bytes, size_t size)
{
    std::vector<uint8_t> blob(4 + size);
    for (int i = 0; i < 4; ++i)
        blob[(size_t)i] = (uint8_t)(size >> (8 * i));
    std::copy(bytes, bytes + size, blob.begin() + 4);
    return blob;
}

// A palette blob whose named colours share one ramp of level i * rampStep.
inline std::vector<uint8_t> paletteBlob(std::initializer_list<const char*> names, int rampStep)
{
    tmb::CPalette palette;
    tmb::CColor color;
    uint8_t* ramp = color.makeOwnedRamp();
    for (int i = 0; i < 768; ++i)
        ramp[i] = (uint8_t)((i * rampStep) & 255);
    for (const char* name : names)
        palette.setColor(tmb::CString(name), color);
    palette.updateFallback();
    tmb::CMemoryWriteBuffer buffer;
    check(palette.write(buffer), "palette");
    tmb::CByteBlock block;
    buffer.takeData(block, false);
    return blobOf(block.getData(), (size_t)block.getSize());
}

} // namespace tmbbench
