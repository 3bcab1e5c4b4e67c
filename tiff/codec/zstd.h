// ZSTD strips (Compression 50000): each strip or tile is one or more zstd
// frames of the stored rows (before the predictor is undone, as with
// Deflate). zstd's contexts live in small move-only RAII holders.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tiff/codec/codec.h"

namespace pg {

/// The Compression tag value.
constexpr uint16_t kTIFFCompressionZSTD = 50000;
/// Level used when a request names none (libtiff's default too).
constexpr int kZstdDefaultLevel = 9;

/// Decompresses one strip into Out, which is sized to the strip's decoded
/// bytes: decoding stops when Out is full, so a small strip cannot grow into
/// a decompression bomb. Status: Ok when the frames ended or Out is full,
/// InputEnded when the data stops inside a frame, Corrupt on a data error
/// (Produced then counts the bytes decoded before it).
TCodecResult DecodeZstdStrip(std::span<const uint8_t> In, std::span<uint8_t> Out);

/// A strip decompressed a piece at a time (see TPgPieceDecoder), frame
/// after frame as DecodeZstdStrip does.
std::unique_ptr<TPgPieceDecoder> NewZstdPieceDecoder();

/// Compresses whole strips into one zstd frame each. The context and the
/// output buffer are kept from strip to strip.
class TPgZstdCompressor {
 public:
  TPgZstdCompressor();
  ~TPgZstdCompressor();
  TPgZstdCompressor(const TPgZstdCompressor&) = delete;
  TPgZstdCompressor& operator=(const TPgZstdCompressor&) = delete;

  /// The frame of In at Level (clamped to zstd's range; 0 or less takes
  /// kZstdDefaultLevel), valid until the next call; empty on failure.
  std::span<const uint8_t> Compress(std::span<const uint8_t> In, int Level);

 private:
  struct TState;
  std::unique_ptr<TState> f;
};

}  // namespace pg
