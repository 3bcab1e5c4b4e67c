// CCITT fax coding of bilevel rows for TIFF: Modified Huffman (Compression 2),
// Group 3 one- and two-dimensional (Compression 3, ITU-T T.4) and Group 4
// (Compression 4, ITU-T T.6).
//
// Rows in memory are pg1g rows: 8 pixels per byte, pixel 0 in the most
// significant bit, a set bit is white. The decoder writes ceil(width / 8) bytes
// per row and never touches the padding after them; the bits past the width
// in a row's last byte are cleared.
//
// Both directions are table-driven and work on arrays of changing elements
// (the positions where the colour changes), so that their cost follows the
// number of colour changes in a row rather than its width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tiff/codec/codec.h"

namespace pg {

/// Widest row the codec accepts (pixels). Wider strips are Unsupported.
constexpr int kFaxMaxWidth = 1 << 20;

/// How a strip is coded, straight from the page's tags.
struct TFaxParams {
  int Compression = 4;     ///< 2 Modified Huffman, 3 Group 3, 4 Group 4
  uint32_t T4Options = 0;  ///< Group 3: bit 0 = two-dimensional coding (bit 1, uncompressed
                           ///< mode, and bit 2, fill bits before EOL, need no setting: both
                           ///< are recognised in the data)
  uint32_t T6Options = 0;  ///< Group 4: nothing to set (uncompressed mode is recognised)
  int FillOrder = 1;       ///< 2: the code bits fill each byte from its least significant bit
  bool Invert = false;     ///< decoding: complement the rows (set bit = black), which is what
                           ///< a BlackIsZero page needs; encoding: the input rows have set
                           ///< bit = black
};

/// Decodes the strips (or tiles) of one page. Holds the scratch buffers, so
/// that decoding the strips of a page through one decoder allocates once.
///
/// Decode() decodes one strip: `in` holds exactly the strip's bytes (the
/// decoder never reads past them), `rows` receives at most `rowCount` rows of
/// `width` pixels, row k at rows + k * stride. `*rowsDecoded` (when given)
/// is the number of rows written, which is also Produced / ceil(width / 8);
/// Consumed is the number of input bytes used.
///
/// Status:
/// - Ok: all rowCount rows decoded.
/// - InputEnded: the data ended, or an end-of-block mark (RTC, EOFB) came,
///   before rowCount rows. A row cut short by the end of the data is written
///   with the pixels decoded so far and white after them, and counted.
/// - Corrupt: Group 4 data with a damaged code word (no such code, a
///   vertical code that would put a1 before a0): the damaged row is written
///   up to the fault, white after it, and counted, and decoding stops. Any
///   scheme: a row of more runs than libtiff holds for one (the width plus
///   one, rounded up to 32; twice that for two-dimensional coding), which
///   is not written, and decoding stops. In Group 3 and Modified Huffman
///   data a damaged row is written the same way and decoding goes on at the
///   next EOL (Group 3) or byte (Modified Huffman), as libtiff does.
/// - Unsupported: Compression is not 2, 3 or 4, width is out of range,
///   rowCount is negative, or rows is null.
/// Rows from *rowsDecoded to rowCount are never written: the caller fills them.
///
/// Rows are exactly what libtiff produces from the same strip where the data
/// is sound, including its two repairs of rows that do not add up to the
/// width: a run that passes the right edge is dropped (the row is white from
/// where that run began), and an EOL inside a one-dimensional row ends it
/// with white (inside a two-dimensional row, with the current colour). A
/// Group 3 row starts after an EOL: bits before it are passed over (so a
/// strip coded without EOLs reads as libtiff reads it), and an EOL where a
/// row's codes should begin is a white row. Uncompressed mode is decoded.
class TFaxDecoder {
 public:
  TFaxDecoder();
  ~TFaxDecoder();
  TFaxDecoder(const TFaxDecoder&) = delete;
  TFaxDecoder& operator=(const TFaxDecoder&) = delete;

  TCodecResult Decode(const TFaxParams& params, std::span<const uint8_t> in, uint8_t* rows,
                      ptrdiff_t stride, int width, int rowCount, int* rowsDecoded = nullptr);
  /// The last Decode met damaged rows and went on past them (an Ok or
  /// InputEnded status then hides a repair: rows white after the damage).
  bool Repaired() const { return fRepaired; }

 private:
  struct TScratch;
  std::unique_ptr<TScratch> fScratch;
  bool fRepaired = false;
};

/// One-shot form of TFaxDecoder::Decode.
TCodecResult FaxDecode(const TFaxParams& params, std::span<const uint8_t> in, uint8_t* rows,
                       ptrdiff_t stride, int width, int rowCount, int* rowsDecoded = nullptr);

/// State of the fax encoders for one strip: the bits of a partial byte, the
/// reference row of two-dimensional coding, and the whole bytes coded so far,
/// which the caller takes with Bytes() and ClearBytes() (after every row or at
/// the end of the strip) and stores. Reset() before each strip.
class TFaxCoderState {
 public:
  TFaxCoderState();
  ~TFaxCoderState();
  TFaxCoderState(TFaxCoderState&&) noexcept;
  TFaxCoderState& operator=(TFaxCoderState&&) noexcept;

  /// Input rows have set bit = black (default: pg1g, set bit = white).
  bool InputBlackIsOne = false;

  /// Forgets everything of the previous strip (but keeps InputBlackIsOne).
  void Reset();
  /// Whole bytes coded since the last ClearBytes().
  std::span<const uint8_t> Bytes() const;
  void ClearBytes();

  struct TImpl;

 private:
  friend TImpl& FaxCoderImpl(TFaxCoderState& state);
  std::unique_ptr<TImpl> fImpl;
};

/// Encoders of one row each; `row` holds ceil(width / 8) bytes. Every call
/// appends whole bytes to the state and keeps the rest of the last byte
/// pending. fillOrder 2 stores the code bits from the least significant bit.
/// The strip layouts follow what TIFF readers (libtiff among them) expect:
/// - FaxEncodeMH: Compression 2: the row's one-dimensional codes, no EOL,
///   padded with zero bits to a byte boundary. Its closing call adds two zero
///   bytes, without which libtiff misreads the last row of some strips.
/// - FaxEncodeG3_1D: Compression 3, T4Options 0: EOL then the
///   one-dimensional codes; rows follow without fill bits.
/// - FaxEncodeG3_2D: Compression 3, T4Options 1: EOL, tag bit 1 and the
///   one-dimensional codes for a strip's first row; EOL, tag bit 0 and the
///   two-dimensional codes against the previous row for every further row.
/// - FaxEncodeG4: Compression 4: the two-dimensional codes against the
///   previous row (an all-white row before the first).
/// Called with row == nullptr, the encoders end the strip: Group 3 writes an
/// EOL, Group 4 writes EOFB (two EOLs), and both pad the last byte with zero
/// bits. Call it after every strip, for Modified Huffman too. Misuse (a width out of 1..kFaxMaxWidth, changing
/// the width within a strip) raises EPgException.
void FaxEncodeMH(const uint8_t* row, int width, int fillOrder, TFaxCoderState& state);
void FaxEncodeG3_1D(const uint8_t* row, int width, int fillOrder, TFaxCoderState& state);
void FaxEncodeG3_2D(const uint8_t* row, int width, int fillOrder, TFaxCoderState& state);
void FaxEncodeG4(const uint8_t* row, int width, int fillOrder, TFaxCoderState& state);

/// Codes a whole strip (rowCount rows at `rows` with the given stride) as
/// params.Compression with params.T4Options bit 0, params.FillOrder and
/// params.Invert (input polarity), ending it as the encoders above do.
std::vector<uint8_t> FaxEncodeStrip(const TFaxParams& params, const uint8_t* rows, ptrdiff_t stride,
                                    int width, int rowCount);

}  // namespace pg
