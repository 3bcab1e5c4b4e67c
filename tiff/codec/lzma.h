// LZMA strips (Compression 34925): each strip or tile is one xz stream of
// the stored rows (before the predictor is undone, as with Deflate).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "tiff/codec/codec.h"

namespace pg {

/// The Compression tag value.
constexpr uint16_t kTIFFCompressionLZMA = 34925;

/// Decompresses one strip into Out, which is sized to the strip's decoded
/// bytes: decoding stops when Out is full. The decoder may use at most
/// 256 MiB (a stream asking for a larger dictionary is Corrupt), so that a
/// small hostile strip cannot make it allocate more. Status as for
/// DecodeZstdStrip.
TCodecResult DecodeLZMAStrip(std::span<const uint8_t> In, std::span<uint8_t> Out);

/// A strip decompressed a piece at a time (see TPgPieceDecoder), with
/// DecodeLZMAStrip's memory limit.
std::unique_ptr<TPgPieceDecoder> NewLzmaPieceDecoder();

}  // namespace pg
