// Common shape of the strip codecs: a codec core takes an input span and an
// output span, does no I/O, and says how much it consumed and produced and why
// it stopped. The page reader turns a non-ok status into the abort flag and
// keeps the rows produced so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pg {

enum class TCodecStatus {
  Ok,           ///< finished normally (output full or end-of-data marker)
  InputEnded,   ///< the input ran out before the output was complete
  Corrupt,      ///< invalid data; output holds what decoded before it
  Unsupported,  ///< a feature of the data this codec does not implement
  OutputFull,   ///< encoders: the output span is too small
  WriteFailed,  ///< a stream write stored fewer bytes than asked
};

struct TCodecResult {
  size_t Consumed = 0;
  size_t Produced = 0;
  TCodecStatus Status = TCodecStatus::Ok;
  bool ok() const { return Status == TCodecStatus::Ok; }
};

/// Text for a status, used in the reasons the CLI prints.
const char* CodecStatusText(TCodecStatus s);

/// Reverses the bit order of every byte (FillOrder 2 in front of a decoder).
void ReverseBitsInPlace(std::span<uint8_t> data);
extern const uint8_t kBitReverse[256];

}  // namespace pg
