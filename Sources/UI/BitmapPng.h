#pragma once

#include "Core/CError.h"
#include "Core/COutputStream.h"
#include "Core/CString.h"
#include "UI/CLinearBitmap.h"

namespace tmb {

// Writes the bitmap as a PNG image (8-bit RGB; the fourth byte is no alpha
// and is left out), so that what was drawn can be looked at. An empty bitmap
// writes nothing and fails.
CError* writeBitmapPng(const CLinearBitmap& bitmap, COutputStream& stream);
// The same into a file, replaced whole.
CError* writeBitmapPngFile(const CLinearBitmap& bitmap, const CString& fileName);

} // namespace tmb
