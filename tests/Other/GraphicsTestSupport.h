#pragma once

// Helpers of the graphic data-set tests: a little-endian record builder,
// reading and writing data sets through memory, a user-interface scale set
// for one test, and the small image and palette fixtures the tests build
// with the module's own writers.

#include "TestSupport.h"

#include "Core/AppInit.h"
#include "Core/CByteBlock.h"
#include "Core/CDataSet.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Other/CColor.h"
#include "Other/CImageSet.h"
#include "Other/CPalette.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace tmbtest {

// Builds a record field by field, little-endian.
class RecordBuilder {
public:
    Bytes bytes;

    RecordBuilder& i32(int32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back((uint8_t)((uint32_t)v >> (8 * i)));
        return *this;
    }
    RecordBuilder& f64(double v)
    {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        for (int i = 0; i < 8; ++i)
            bytes.push_back((uint8_t)(bits >> (8 * i)));
        return *this;
    }
    RecordBuilder& str(const std::string& s)
    {
        i32((int32_t)s.size());
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    RecordBuilder& raw(const Bytes& b)
    {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    RecordBuilder& block(const Bytes& b)
    {
        i32((int32_t)b.size());
        return raw(b);
    }
};

// Writes a data set into bytes (the write must succeed).
inline Bytes writeBytes(tmb::CDataSet& set)
{
    tmb::CMemoryWriteBuffer buffer;
    tmb::CError* error = set.write(buffer);
    EXPECT_EQ(error, nullptr) << (error ? linesOf(error)[0] : "");
    if (error)
        error->destroyAndDelete();
    tmb::CByteBlock block;
    buffer.takeData(block, false);
    return bytesOf(block);
}

// Reads a data set from memory that must outlive it (data may be used in
// place); returns the error lines.
inline Lines readBytes(tmb::CDataSet& set, const Bytes& bytes)
{
    tmb::CMemoryReader reader(bytes.data(), (int32_t)bytes.size());
    return take(set.read(reader));
}

// An input stream over bytes that offers no memory in place and cannot tell
// its size (as a compressed or file stream): data read through it is copied.
class CopyingStream : public tmb::CInputStream {
public:
    explicit CopyingStream(const Bytes& bytes) : bytes(bytes) {}
    tmb::CError* consume(int32_t count) override
    {
        if (count < 0 || position + (size_t)count > bytes.size())
            return tmb::makeError(nullptr, tmb::CErrorLocation{"Test/CopyingStream", 1}, tmb::emptyString,
                                  tmb::CString("@tmbstr_Test_EOF End of data."));
        position += (size_t)count;
        return nullptr;
    }
    tmb::CError* read(void* destination, int32_t count) override
    {
        if (count < 0 || position + (size_t)count > bytes.size())
            return tmb::makeError(nullptr, tmb::CErrorLocation{"Test/CopyingStream", 2}, tmb::emptyString,
                                  tmb::CString("@tmbstr_Test_EOF End of data."));
        if (count > 0)
            std::memcpy(destination, bytes.data() + position, (size_t)count);
        position += (size_t)count;
        return nullptr;
    }
    const Bytes& bytes;
    size_t position = 0;
};

// Sets the user-interface scale for one test.
class UIScaleScope {
public:
    explicit UIScaleScope(double scale) : previous(tmb::UIScale) { tmb::UIScale = scale; }
    ~UIScaleScope() { tmb::UIScale = previous; }
    UIScaleScope(const UIScaleScope&) = delete;
    UIScaleScope& operator=(const UIScaleScope&) = delete;

private:
    double previous;
};

// A 32-bit (blue, green, red, alpha) picture.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    Bytes pixels;

    Picture(int32_t w, int32_t h) : width(w), height(h), pixels((size_t)w * (size_t)h * 4, 0) {}
    uint8_t* at(int32_t x, int32_t y) { return pixels.data() + ((size_t)y * (size_t)width + (size_t)x) * 4; }
    void set(int32_t x, int32_t y, uint8_t b, uint8_t g, uint8_t r, uint8_t a)
    {
        uint8_t* p = at(x, y);
        p[0] = b;
        p[1] = g;
        p[2] = r;
        p[3] = a;
    }
};

// A colour whose ramp is level L -> (L / 2, L / 4, L) in (red, green, blue)
// scaled to the given level-255 colour.
inline void setRampTo(tmb::CColor& color, uint8_t r, uint8_t g, uint8_t b)
{
    uint8_t* ramp = color.makeOwnedRamp();
    for (int L = 0; L < 256; ++L) {
        ramp[L] = (uint8_t)(r * L / 255);
        ramp[256 + L] = (uint8_t)(g * L / 255);
        ramp[512 + L] = (uint8_t)(b * L / 255);
    }
}

// The folder for pictures the tests save for a look: "renders" next to the
// test program, in the build folder (made when missing).
inline std::string rendersPath(const std::string& leaf)
{
    std::error_code ignored;
    std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path() / "renders";
    std::filesystem::create_directories(folder, ignored);
    return (folder / leaf).string();
}

} // namespace tmbtest
