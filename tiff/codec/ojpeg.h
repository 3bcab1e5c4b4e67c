// Old-style JPEG pages (Compression 6): the stream is rebuilt from the
// page's JPEGInterchangeFormat block and strips, or from the per-component
// table tags, and decoded through tiff/codec/jpeg.h.
#pragma once

#include <cstdint>
#include <vector>

#include "base/progress.h"
#include "base/stream.h"
#include "image/bitmap.h"
#include "tiff/codec/ycbcr.h"

namespace pg {

/// What the page reader found in the directory of an old-style JPEG page.
/// Offsets are relative to Base (the start of the TIFF data in the stream).
struct TOJPEGPageInfo {
  int64_t Base = 0;
  int Width = 0, Height = 0;
  int RowsPerStrip = 0;  ///< already validated (0 or > height: one strip)
  std::vector<uint64_t> StripOffsets, StripByteCounts;
  std::vector<uint64_t> TileOffsets, TileByteCounts;
  uint64_t JPEGInterchangeFormat = 0;
  uint64_t JPEGInterchangeFormatLength = 0;
  /// Offsets of 64-byte quantization tables and of Huffman tables (16 count
  /// bytes followed by the symbols), one per component; 0 = absent.
  std::vector<uint64_t> JPEGQTables, JPEGDCTables, JPEGACTables;
  /// Sampling factors of the first component of a YCbCr page rebuilt from
  /// the table tags (YCbCrSubSampling; 1, 2 or 4 each). The chroma
  /// components are always sampled 1 x 1.
  int YCbCrSubH = 1, YCbCrSubV = 1;
  /// YCbCr pages: the page's own conversion (ReferenceBlackWhite and
  /// coefficients). Their streams are then decoded to YCbCr with the chroma
  /// repeated over each sampling block, and converted here, as libtiff's
  /// RGBA reader does; empty: libjpeg converts to RGB itself.
  TYCbCrToRGB YCbCr;
};

/// Decodes the page into Page (allocated Width x Height pg24RGB, rows that
/// no data covers left 0). Failure sets the abort flag of Progress; a strip
/// of which more than half the lines decoded does not count as a failure.
/// An abort that was already set when the call began is never cleared.
/// Returns false when the page could not be decoded.
bool DecodeOJPEGPage(TPgStream& Stream, const TOJPEGPageInfo& Info, TPgBitmap& Page, TProgressRec& Progress);

/// Builds a complete JPEG stream from the table tags and the first tile:
/// SOI, APP0 JFIF, DQT per table, SOF0, DHT DC and AC per table, SOS, the
/// tile's bytes, EOI. Every read is bounded by the stream; false when a
/// table or the tile lies outside it or no quantization table exists.
bool BuildOJPEGStream(TPgStream& Stream, const TOJPEGPageInfo& Info, std::vector<uint8_t>& Out);

}  // namespace pg
