// WebP strips (Compression 50001): each strip or tile is one WebP image,
// lossless or lossy, of 8-bit RGB or RGBA samples (unassociated alpha).
#pragma once

#include <cstdint>
#include <span>

#include "tiff/codec/codec.h"

namespace pg {

/// The Compression tag value.
constexpr uint16_t kTIFFCompressionWebP = 50001;

/// Decodes one strip into Out: rows of Width pixels of Samples (3 or 4)
/// bytes, as many rows as Out holds. The image may be shorter than Out
/// (a page's last strip); rows it lacks are not produced. Status:
/// Unsupported for other sample counts or an image of another width,
/// Corrupt when libwebp refuses the data.
TCodecResult DecodeWebPStrip(std::span<const uint8_t> In, std::span<uint8_t> Out, int Width, int Samples);

}  // namespace pg
