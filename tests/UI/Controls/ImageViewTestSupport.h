#pragma once

// Image sets for the image views' tests: images of one solid layer each,
// registered as resources and placed in the view tree as "ui.<name>".

#include "../ViewTestSupport.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"

#include <string>
#include <vector>

namespace tmbtest {

// One image: a w x h layer of one level and alpha in an image colour slot.
struct SolidImage {
    int32_t number;
    int32_t width;
    int32_t height;
    uint8_t level = 255;
    uint8_t alpha = 255;
    int32_t slot = 0;
};

inline Bytes solidImageSet(const std::vector<SolidImage>& images,
                           const std::vector<std::pair<std::string, CImageRange>>& ranges = {})
{
    CImageSet set;
    for (const auto& [name, range] : ranges)
        set.findOrAddRange(CString(name.c_str())) = range;
    for (const SolidImage& s : images) {
        std::vector<uint8_t> pixels((size_t)s.width * (size_t)s.height * 4);
        for (size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = pixels[i + 1] = pixels[i + 2] = s.level;
            pixels[i + 3] = s.alpha;
        }
        auto* image = new CImage();
        auto* layer = new CImageLayer();
        image->layers.append(layer);
        Lines err = take(layer->encode(1.0, s.slot, pixels.data(), s.width, s.height, 32, 0, 0, 0, 0, 0.0, 2, true));
        EXPECT_TRUE(err.empty());
        set.setImage(s.number, image);
    }
    return writeBytes(set);
}

inline Node imageSetNode(const std::string& name, const std::string& resource)
{
    return Node{"imageset", name, {{"file", resource}}, {}};
}

} // namespace tmbtest
