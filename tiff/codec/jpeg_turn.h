// Lossless quarter turns of a JPEG stream: libjpeg-turbo's transforms move
// and transpose the stream's DCT blocks and change the signs of their odd
// coefficients, so the turned stream decodes to the turned pixels with no
// new quantisation.
//
// A turn is exact only where every block of the turned image is a whole
// block of the source. The right and bottom edges of a JPEG may hold partial
// MCUs (the image's width or height not a multiple of the MCU); a turn that
// would move such an edge to the left or the top cannot keep it. libjpeg-
// turbo can cut it off (TJXOPT_TRIM: the page loses up to an MCU less one
// row or column) or leave it in place; this system does neither and refuses
// the turn (TJXOPT_PERFECT), and its caller turns the decoded pixels and
// encodes them instead: a document page never changes its size, and the
// blocks of the whole image are either all kept or all coded anew.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pg {

enum class TPgJpegTurnStatus {
  Done,           ///< Out holds the turned stream
  PartialBlocks,  ///< the image has partial edge MCUs that the turn would move
  Unsupported,    ///< a stream the lossless turn does not take (its sampling, precision, ...)
  Corrupt,        ///< the stream cannot be read
};

struct TPgJpegTurnResult {
  TPgJpegTurnStatus Status = TPgJpegTurnStatus::Corrupt;
  std::string Reason;  ///< why not done, in a few words
  int Width = 0;       ///< of the turned image, when done
  int Height = 0;
  bool Done() const { return Status == TPgJpegTurnStatus::Done; }
};

/// The size and sampling of a JPEG stream as the turn sees them.
struct TPgJPEGFrameInfo {
  int Width = 0, Height = 0;
  int McuWidth = 0, McuHeight = 0;  ///< pixels
  bool SymmetricSampling = false;   ///< every component sampled alike across and down
};

/// Reads the frame header of a complete stream; false when it cannot.
bool PgJpegFrameInfo(std::span<const uint8_t> Stream, TPgJPEGFrameInfo& Info, std::string& Reason);

/// True when the turn of a Width x Height image of McuWidth x McuHeight
/// MCUs keeps every block whole (see above).
bool PgJpegTurnIsPerfect(int Width, int Height, int McuWidth, int McuHeight, int QuarterTurns);

/// True when a turn (or a join) may take a Width x Height frame: its
/// coefficients, held whole, within the budget of one decoded page, and
/// Stream of few enough scans (each scan walks every block of the frame
/// however few bytes it has).
bool PgJpegTurnAffordable(int64_t Width, int64_t Height, std::span<const uint8_t> Stream);

/// The JPEG-in-TIFF strip Strip made a complete stream: the tables of
/// Tables (an abbreviated stream SOI, tables, EOI: the JPEGTables tag) put
/// in after the strip's SOI. Strip alone when Tables is empty; empty when
/// either is not a JPEG stream.
std::vector<uint8_t> PgJpegCompleteStream(std::span<const uint8_t> Tables, std::span<const uint8_t> Strip);

/// The complete streams of a page's strips, each RowsPerStrip rows but the
/// last (RowsPerStrip a multiple of the MCU height), joined into one
/// complete stream of the whole Width x Height page without decoding a
/// block: their DCT blocks copied into one frame and coded with optimised
/// Huffman tables. False with Reason set when the strips do not join: a
/// strip of another width, sampling or quantisation than the first, of
/// another height than the page's strips, or a stream that cannot be read.
bool PgJoinJpegStrips(std::span<const std::vector<uint8_t>> Strips, int Width, int Height, int RowsPerStrip,
                      std::vector<uint8_t>& Out, std::string& Reason);

/// Turns the complete stream Stream 90 degrees counter-clockwise
/// QuarterTurns times (1..3) into Out, a complete stream with its tables.
/// A turn by an odd number of quarters takes a stream whose components are
/// sampled alike across and down only (grey, 4:4:4, 4:2:0), since a TIFF's
/// YCbCrSubsampling cannot describe the transposed sampling of the others.
TPgJpegTurnResult PgTurnJpeg(std::span<const uint8_t> Stream, int QuarterTurns, std::vector<uint8_t>& Out);

}  // namespace pg
