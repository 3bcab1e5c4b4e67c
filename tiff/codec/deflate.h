// Deflate (zlib format) strips. Whole strips, whose sizes are known, go
// through libdeflate in one call each way (about three times as fast as
// zlib to inflate, and faster to deflate at equal levels); zlib inflates
// what libdeflate refuses (damaged streams, kept as far as they decode) and
// compresses streams handed over in pieces of unknown total. zlib's stream
// objects live in small move-only RAII wrappers.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/stream.h"
#include "tiff/codec/codec.h"

namespace pg {

/// Inflates one strip into Out, which is sized to the strip's decoded bytes:
/// inflating stops when Out is full, so a small strip cannot grow into a
/// decompression bomb. Status: Ok when the stream ended or Out is full,
/// InputEnded when the data stops early, Corrupt on a data error (Produced
/// then counts the bytes decoded before it).
TCodecResult InflateStrip(std::span<const uint8_t> In, std::span<uint8_t> Out);

/// A strip inflated a piece at a time (see TPgPieceDecoder), with
/// InflateStrip's rules: the zlib header is checked, the trailer is not.
std::unique_ptr<TPgPieceDecoder> NewInflatePieceDecoder();

/// zlib level for TIFF_ZIPCompression: 0 -> 1, 1 -> zlib's default, 2 -> 9;
/// values outside 0..2 take the default.
int DeflateLevelFor(int ZIPCompression);

/// libdeflate's level for a zlib level. Levels 1 to 9 mean the same in both
/// (the same trade, and the same level field in the zlib header: 0 for 1,
/// 1 for 2..5, 2 for 6, 3 for 7..9), with libdeflate faster and its output
/// as small or smaller; zlib's default (-1) is 6, 0 stores without
/// compression. libdeflate's 10 to 12 (much slower, a few percent smaller)
/// are not used.
int LibdeflateLevelFor(int ZlibLevel);

/// Compresses whole strips into zlib streams through libdeflate, at the
/// zlib level's equivalent. The compressor and the output buffer are kept
/// from strip to strip; the buffer is not cleared before use, so that only
/// the bytes the stream takes are ever touched.
class TPgStripDeflater {
 public:
  TPgStripDeflater();
  ~TPgStripDeflater();
  TPgStripDeflater(const TPgStripDeflater&) = delete;
  TPgStripDeflater& operator=(const TPgStripDeflater&) = delete;

  /// The stream of In, valid until the next call; empty when memory fails.
  std::span<const uint8_t> Compress(std::span<const uint8_t> In, int ZlibLevel);
  /// Frees the output buffer when it holds more than Bytes.
  void Trim(size_t Bytes);

 private:
  struct TState;
  std::unique_ptr<TState> f;
};

/// One strip through TPgStripDeflater, replacing Out's contents. False when
/// memory fails.
bool DeflateStrip(std::span<const uint8_t> In, int ZlibLevel, std::vector<uint8_t>& Out);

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

/// One-shot compression of a buffer into a zlib stream through zlib's
/// streaming encoder (tests compare it with DeflateStrip).
bool DeflateBuffer(std::span<const uint8_t> In, int Level, std::vector<uint8_t>& Out);

}  // namespace pg
