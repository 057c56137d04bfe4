#pragma once

#include "Core/CSmallArray.h"
#include "Other/CImageLayer.h"

namespace tmb {

// An image: a stack of layers, drawn first to last.
class CImage : public CCheckedObject {
public:
    COwnedArray<CImageLayer> layers;

    CImage() = default;
    CImage(const CImage&) = delete;
    CImage& operator=(const CImage&) = delete;
    virtual ~CImage() = default;

    // Deletes the layers, then reads a layer count and that many layers. The
    // layers read before a failure stay.
    CError* read(CInputStream& stream, double uiScale, bool keepAll = false);
    CError* write(COutputStream& stream) const;
    void clear() { layers.release(); }

    int32_t getLayerCount() const { return layers.getCount(); }
    CImageLayer* getLayer(int32_t index) const
    {
        return index >= 0 && index < layers.getCount() ? layers[index] : nullptr;
    }
};

} // namespace tmb
