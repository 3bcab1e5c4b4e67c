// Deflate (zlib format) strips: bounded inflating for the reader and a
// streaming compressor for the writer. zlib's stream objects live in small
// move-only RAII wrappers.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <span>
#include <vector>

#include "image/stream.h"
#include "tiff/codec.h"

namespace pg {

/// Inflates one strip into Out, which is sized to the strip's decoded bytes:
/// inflating stops when Out is full, so a small strip cannot grow into a
/// decompression bomb. Status: Ok when the stream ended or Out is full,
/// InputEnded when the data stops early, Corrupt on a data error (Produced
/// then counts the bytes decoded before it).
TCodecResult InflateStrip(std::span<const uint8_t> In, std::span<uint8_t> Out);

/// zlib level for TIFF_ZIPCompression: 0 -> 1, 1 -> zlib's default, 2 -> 9;
/// values outside 0..2 take the default.
int DeflateLevelFor(int ZIPCompression);

/// Compresses bytes handed to it in pieces into one zlib stream (window bits
/// 15, memory level 8, default strategy) written to a stream. Every write is
/// checked: a short write makes Write/Finish return false.
class TPgDeflateEncoder {
 public:
  TPgDeflateEncoder() = default;
  ~TPgDeflateEncoder();
  TPgDeflateEncoder(const TPgDeflateEncoder&) = delete;
  TPgDeflateEncoder& operator=(const TPgDeflateEncoder&) = delete;

  /// Starts a stream at a zlib level (see DeflateLevelFor); false on failure.
  bool Begin(TPgStream& Output, int Level);
  bool Write(std::span<const uint8_t> Data);
  /// Ends the zlib stream and flushes what remains.
  bool Finish();
  /// Bytes written to the output so far.
  int64_t BytesWritten() const { return fWritten; }

 private:
  bool Pump(int Flush);
  z_stream fZ{};
  bool fActive = false;
  TPgStream* fOut = nullptr;  // borrowed for the stream's life
  int64_t fWritten = 0;
  std::vector<uint8_t> fBuf;
};

/// One-shot compression of a buffer into a zlib stream (tests, small blocks).
bool DeflateBuffer(std::span<const uint8_t> In, int Level, std::vector<uint8_t>& Out);

}  // namespace pg
