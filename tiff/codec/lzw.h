// LZW as TIFF stores it (Compression 5): 8-bit symbols, code 256 clears the
// table, 257 ends the data, codes of 9 to 12 bits. Two flavours are read:
//  - TIFF 6.0: codes packed most significant bit first, and the code width
//    grows one code early (when the next free code reaches 511, 1023, 2047);
//  - the pre-6.0 flavour of early writers: codes packed least significant bit
//    first, width growing when the next free code reaches 512, 1024, 2048.
// Only the 6.0 flavour is written.
//
// FillOrder 2 is not handled here: the caller bit-reverses the strip first
// (ReverseBitsInPlace in tiff/codec/codec.h), as libtiff does, and the flavour is
// then detected from the reversed bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tiff/codec/codec.h"

namespace pg {

class TPgStream;

enum class TLZWFlavour {
  Auto,  ///< decide from the first bytes (IsOldStyleLZW)
  TIFF6, ///< most significant bit first, early change
  Old,   ///< least significant bit first, no early change
};

/// True when a strip starts the way pre-6.0 LZW does: the first byte is 0 and
/// bit 0 of the second byte is set (a 6.0 stream starts with a Clear code,
/// whose first 9 bits are 100000000).
bool IsOldStyleLZW(std::span<const uint8_t> strip);

/// Decodes one strip or tile into Out.
///
/// Stops when Out is full (Ok), at the end-of-data code (Ok, Produced may be
/// less than Out.size()), when the input runs out (InputEnded), or at a code
/// that names no entry yet (Corrupt). In every case Out[0, Produced) holds
/// the bytes decoded so far; nothing is written past Out and nothing is read
/// past In. Consumed counts whole bytes, including a partly used last byte.
/// A stream may start without a Clear code; a full table (4096 entries) stops
/// growing and decoding goes on with the entries it has.
TCodecResult DecodeLZW(std::span<const uint8_t> In, std::span<uint8_t> Out,
                       TLZWFlavour Flavour = TLZWFlavour::Auto);

/// Encoder of one code stream (one strip). Rows may be fed one after the
/// other; Finish writes the last code and the end-of-data code and pads the
/// last byte with zero bits. The stream starts with a Clear code, and a Clear
/// code is written whenever the table fills (at 4094 entries, as libtiff does).
///
/// Two sinks: a growing vector (appended to; cannot fail) or a stream, which
/// is written in chunks of up to 64 KiB; every stream write is tested and a
/// short one ends the strip with WriteFailed (later calls return it again).
class TLZWEncoder {
 public:
  TLZWEncoder();
  ~TLZWEncoder();
  TLZWEncoder(const TLZWEncoder&) = delete;
  TLZWEncoder& operator=(const TLZWEncoder&) = delete;

  /// Starts a new code stream; pending output of the previous one is dropped.
  void Reset();

  /// Encodes Data, appending whole bytes of output to Out.
  void Encode(std::span<const uint8_t> Data, std::vector<uint8_t>& Out);
  /// Ends the code stream into Out; the encoder is then Reset.
  void Finish(std::vector<uint8_t>& Out);

  /// The same through a stream. Produced counts bytes written by this call.
  TCodecResult Encode(std::span<const uint8_t> Data, TPgStream& Out);
  TCodecResult Finish(TPgStream& Out);

  /// Encodes a row of 8-bit pixels stored blue, green, red (pg24RGB) as the
  /// bytes of the same row stored red, green, blue with horizontal
  /// differencing (Predictor 2): the codes Encode gives for that packed
  /// row, with no packed copy made. A partial last pixel is ignored.
  void EncodeDifferencedBGR(std::span<const uint8_t> BGR, std::vector<uint8_t>& Out);
  TCodecResult EncodeDifferencedBGR(std::span<const uint8_t> BGR, TPgStream& Out);

 private:
  struct TState;
  std::unique_ptr<TState> f;
  std::vector<uint8_t> fPending;  // stream sink: bytes not yet written
  bool fWriteFailed = false;

  void AppendEnd(std::vector<uint8_t>& Out);
  TCodecResult Drain(TPgStream& Out, bool All);
  /// Append (which adds to fPending), then Drain: the stream sinks' step.
  template <class TAppend>
  TCodecResult Through(TPgStream& Out, size_t Consumed, TAppend&& Append);
};

/// Encodes a whole strip as one code stream, appending to Out.
void EncodeLZW(std::span<const uint8_t> Data, std::vector<uint8_t>& Out);

}  // namespace pg
