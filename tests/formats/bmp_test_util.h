// Helpers of the BMP tests: reading and writing through memory streams, and
// decoding with ImageMagick as the reference.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/ioparams.h"

namespace bmptest {

/// Result of one read through ReadBMPStream.
struct TRead {
  bool ok = false;
  pg::TPgBitmap bitmap;
  pg::TIOParams params;
  std::unique_ptr<pg::TPgMask> mask;
};

/// Reads Bytes (with the file header unless NoFileHeader); Native sets
/// NativePixelFormat first.
std::unique_ptr<TRead> ReadBytes(const std::vector<uint8_t>& Bytes, bool Native = false,
                                 bool NoFileHeader = false, bool ParamsOnly = false);
/// Writes Bitmap with Params; false when the writer failed.
bool WriteBytes(pg::TPgBitmap& Bitmap, pg::TIOParams& Params, std::vector<uint8_t>& Out,
                bool HandleTransparency = false);

/// RGBA bytes of an image read by us: colours through Pixels(), alpha from
/// the mask, the alpha plane or the fourth byte, else 255.
std::vector<uint8_t> ToRGBA(const TRead& r);

/// ImageMagick's decoding of a file as 8-bit RGBA; false when it produces
/// no complete image.
bool MagickRGBA(const std::string& Path, int& Width, int& Height, std::vector<uint8_t>& Rgba);

/// Little-endian field of a byte buffer.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at);
uint16_t Le16(const std::vector<uint8_t>& b, size_t at);

/// A BMP file built by hand: 40-byte (or HeaderSize) info header, palette of
/// 4-byte entries, then Pixels. Height negative for top-down.
std::vector<uint8_t> MakeBMP(int Width, int Height, int BitCount, uint32_t Compression,
                             const std::vector<pg::TRGB>& Palette, const std::vector<uint8_t>& Pixels,
                             int HeaderSize = 40, int32_t PpmX = 2835, int32_t PpmY = 2835);

}  // namespace bmptest
