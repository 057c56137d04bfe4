#pragma once

// Golden images: a window's picture compared with a reviewed PNG file, to the
// pixel. On a difference the new picture and a picture of the differences
// are written into the build folder and named in the failure; with
// TMB_UPDATE_GOLDENS=1 the reviewed file is written from the new picture
// instead (a changed look is then reviewed and committed with the change).

#include <png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace tmbtest {

// Pixels as 0xRRGGBB, rows top-down.
struct GoldenPicture {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

// The box of a picture at (x, y), as large as the picture holds of it.
inline GoldenPicture cropOf(const GoldenPicture& picture, int32_t x, int32_t y, int32_t width, int32_t height)
{
    GoldenPicture out;
    out.width = std::clamp(std::min(width, picture.width - x), 0, width);
    out.height = std::clamp(std::min(height, picture.height - y), 0, height);
    for (int32_t j = 0; j < out.height; ++j)
        for (int32_t i = 0; i < out.width; ++i)
            out.pixels.push_back(picture.pixels[(size_t)(y + j) * (size_t)picture.width + (size_t)(x + i)]);
    return out;
}

// Reads an 8-bit PNG file of any colour type (alpha, if any, left out).
// False when the file is missing or not a PNG image.
inline bool readGoldenPng(const std::string& file, GoldenPicture& out)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str()))
        return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    out.width = (int32_t)image.width;
    out.height = (int32_t)image.height;
    out.pixels.resize((size_t)out.width * (size_t)out.height);
    for (size_t i = 0; i < out.pixels.size(); ++i)
        out.pixels[i] = (uint32_t)rgb[i * 3] << 16 | (uint32_t)rgb[i * 3 + 1] << 8 | rgb[i * 3 + 2];
    return true;
}

// Writes an RGB PNG file (no alpha), replaced whole.
inline bool writeGoldenPng(const std::string& file, const GoldenPicture& picture)
{
    std::vector<uint8_t> rgb(picture.pixels.size() * 3);
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        rgb[i * 3] = (uint8_t)(picture.pixels[i] >> 16);
        rgb[i * 3 + 1] = (uint8_t)(picture.pixels[i] >> 8);
        rgb[i * 3 + 2] = (uint8_t)picture.pixels[i];
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)picture.width;
    image.height = (png_uint_32)picture.height;
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, file.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

inline bool goldenUpdateRequested()
{
    const char* v = std::getenv("TMB_UPDATE_GOLDENS");
    return v && *v && *v != '0';
}

// Compares a picture with the golden file `goldenDir/<name>.png`. A picture
// that differs is written to `renderDir/<renderName>.png` (the golden's name
// when none is given), beside `renderDir/<renderName>-diff.png`: the golden
// dimmed, every differing pixel in magenta. Only the test that owns a golden
// image may rewrite it on an update; tests that check other ways of drawing
// the same picture (other kernels, the screen) compare only, so an update
// never hides a difference between them.
enum class GoldenUpdate { Allowed, CompareOnly };
inline void expectGolden(const GoldenPicture& picture, const std::string& goldenDir, const std::string& renderDir,
                         const std::string& name, GoldenUpdate update = GoldenUpdate::Allowed,
                         const std::string& renderName = std::string())
{
    namespace fs = std::filesystem;
    const std::string goldenFile = goldenDir + "/" + name + ".png";
    const std::string shownName = renderName.empty() ? name : renderName;
    GoldenPicture golden;
    const bool found = readGoldenPng(goldenFile, golden);
    const bool sameSize = found && golden.width == picture.width && golden.height == picture.height;
    if (sameSize && golden.pixels == picture.pixels)
        return;
    if (update == GoldenUpdate::Allowed && goldenUpdateRequested()) {
        ASSERT_TRUE(writeGoldenPng(goldenFile, picture)) << "cannot write " << goldenFile;
        std::printf("updated %s\n", goldenFile.c_str());
        return;
    }

    std::error_code ignored;
    fs::create_directories(renderDir, ignored);
    const std::string renderFile = fs::absolute(renderDir + "/" + shownName + ".png").string();
    const std::string diffFile = fs::absolute(renderDir + "/" + shownName + "-diff.png").string();
    EXPECT_TRUE(writeGoldenPng(renderFile, picture)) << "cannot write " << renderFile;
    std::ostringstream why;
    if (!found) {
        why << "no golden image " << goldenFile;
    } else if (!sameSize) {
        why << "the window is " << picture.width << " x " << picture.height << ", the golden image " << golden.width
            << " x " << golden.height;
    } else {
        GoldenPicture diff = golden;
        int32_t count = 0, most = 0, left = picture.width, top = picture.height, right = -1, bottom = -1;
        for (int32_t y = 0; y < picture.height; ++y)
            for (int32_t x = 0; x < picture.width; ++x) {
                const size_t i = (size_t)y * picture.width + x;
                const uint32_t a = golden.pixels[i], b = picture.pixels[i];
                if (a == b) {
                    diff.pixels[i] = (a >> 2) & 0x3f3f3fu;
                    continue;
                }
                diff.pixels[i] = 0xff00ffu;
                ++count;
                for (int shift : {0, 8, 16})
                    most = std::max(most, std::abs((int)((a >> shift) & 0xff) - (int)((b >> shift) & 0xff)));
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        EXPECT_TRUE(writeGoldenPng(diffFile, diff)) << "cannot write " << diffFile;
        why << count << " pixels differ from " << goldenFile << " (by up to " << most << " in a channel), in x "
            << left << ".." << right << ", y " << top << ".." << bottom << "; the differences: " << diffFile;
    }
    ADD_FAILURE() << why.str() << "; the new picture: " << renderFile
                  << "; if the change of the look is intended, run the test again with TMB_UPDATE_GOLDENS=1, look at "
                     "the updated file and commit it with the change";
}

} // namespace tmbtest
