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
  bool Ended = false;  ///< a piece decoder's stream has ended (see TPgPieceDecoder)
  bool ok() const { return Status == TCodecStatus::Ok; }
};

/// A strip decoded a piece at a time, for strips too large to be held
/// decoded whole: the stored bytes go in as they are read, the decoded
/// bytes come out into whatever room the caller has.
class TPgPieceDecoder {
 public:
  virtual ~TPgPieceDecoder() = default;
  /// Decodes from In (the stored bytes that follow those consumed before;
  /// Last: none follow In) into Out, as far as either allows. Consumed and
  /// Produced count what was taken and given. Status: Ok while the strip
  /// may go on (Out full, or In used up and not Last), InputEnded when the
  /// data stops before the stream's end, Corrupt on a data error; Ended is
  /// set once the stream has ended (nothing more comes out).
  virtual TCodecResult Decode(std::span<const uint8_t> In, bool Last, std::span<uint8_t> Out) = 0;
};


/// Text for a status, used in the reasons the CLI prints.
const char* CodecStatusText(TCodecStatus s);

/// Reverses the bit order of every byte (FillOrder 2 in front of a decoder).
void ReverseBitsInPlace(std::span<uint8_t> data);
extern const uint8_t kBitReverse[256];

}  // namespace pg
