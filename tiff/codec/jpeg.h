// JPEG streams inside TIFF pages, through libjpeg(-turbo)'s classic API.
// libjpeg's fatal errors return control here (setjmp in the error manager)
// instead of ending the process; warnings are counted, never printed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/progress.h"
#include "base/stream.h"
#include "image/bitmap.h"
#include "image/ioparams_enums.h"

namespace pg {

/// A libjpeg decompressor kept from one strip or tile of a page to the next,
/// so that the JPEGTables stream is parsed once per page. Move-only RAII.
class TPgJPEGDecompressor;

struct TPgJPEGDecompressorDeleter {
  void operator()(TPgJPEGDecompressor* d) const;
};
using TPgJPEGDecompressorPtr = std::unique_ptr<TPgJPEGDecompressor, TPgJPEGDecompressorDeleter>;

struct TPgJPEGDecodeOptions {
  /// Deliver the stream's own format (pg8g for gray, pgCMYK for 4
  /// components) instead of pg24RGB.
  bool NativePixelFormat = false;
  /// A three-component stream holds RGB: no YCbCr conversion.
  bool DataIsRGB = false;
  /// The four bytes of a CMYK stream are complemented before use (TIFF
  /// stores ink amounts; pgCMYK stores 255 minus the ink).
  bool InvertedCMYK = false;
  /// Largest frame the caller accepts (the strip or tile size); a frame
  /// beyond it is cut to it. 0 means no bound besides the global size cap.
  int MaxWidth = 0;
  int MaxHeight = 0;
  /// Lines to decode; -1 for all.
  int Lines = -1;
  /// When set and of the pixel format the stream decodes to, the rows go
  /// straight into this bitmap at (TargetX, TargetY), cut to its size, and
  /// the Bitmap argument stays empty. Not owned.
  TPgBitmap* Target = nullptr;
  int TargetX = 0, TargetY = 0;
  /// The stream's last JPEGStreamPadding() bytes are padding added by
  /// AppendJPEGPadding: it is decoded where it lies, without a padded copy.
  bool StreamPadded = false;
  /// When set, receives the width of the rows written (0 when none).
  int* DecodedWidth = nullptr;
  /// A four-component stream holds red, green, blue and an extra sample (an
  /// RGB page with ExtraSamples): it is decoded without colour transform, as
  /// libtiff does, the colour into pg24RGB rows and the fourth component
  /// into AlphaTarget at (TargetX, TargetY) when the rows go into Target.
  bool FourthIsAlpha = false;
  TPgMask* AlphaTarget = nullptr;  ///< same size as Target; not owned
  /// The colour is stored multiplied by that alpha: it is divided out
  /// (c * 255 / a, limited to 255), as for the other coders' pages.
  bool AlphaAssociated = false;
};

/// Appends end-of-image markers to a stream about to be decoded, so that
/// libjpeg's fast Huffman path holds up to the stream's last byte (see
/// TPgJPEGDecodeOptions::StreamPadded).
void AppendJPEGPadding(std::vector<uint8_t>& Stream);
size_t JPEGStreamPadding();

/// Decodes one JPEG stream into Bitmap, allocated to the frame's size (cut to
/// MaxWidth x MaxHeight): pg24RGB (blue, green, red — no swap needed, also
/// for DataIsRGB) or the native format. Tables, when not empty, is an
/// abbreviated tables-only stream read once into a new decompressor.
/// Slot holds the decompressor between calls; with KeepDecompressor false it
/// is destroyed after the stream. A rejected stream sets the abort flag and
/// keeps the rows decoded so far. Multi-scan (progressive) streams, which
/// libjpeg buffers whole, are also rejected when their full frame fails the
/// size check, when that buffer would exceed four times the kept rows' bytes
/// (at least 256 MiB), or past their 100th scan. Returns the number of lines
/// decoded.
int DecodeJPEGStream(std::span<const uint8_t> Stream, std::span<const uint8_t> Tables, TPgBitmap& Bitmap,
                     bool KeepDecompressor, TPgJPEGDecompressorPtr& Slot,
                     const TPgJPEGDecodeOptions& Options, TProgressRec& Progress);

/// Frame header of a JPEG stream (width, height, components); false when no
/// SOF marker is found within the data.
struct TPgJPEGFrameInfo {
  int Width = 0, Height = 0, Components = 0;
};
bool ReadJPEGFrameInfo(std::span<const uint8_t> Stream, TPgJPEGFrameInfo& Info);

struct TPgJPEGEncodeOptions {
  int Quality = 80;                           ///< 1..100, baseline tables forced
  TIOJPEGColorspace ColorSpace = ioJPEG_YCbCr;
  int DCTMethod = 0;                          ///< 0 integer slow, 1 integer fast, 2 float
  bool OptimalHuffman = false;
  int Smooth = 0;
  /// ioJPEG_YCbCr sampling: 0 -> 2x1, 1 -> 2x2, 2 -> 1x1 for component 0.
  int ChromaSubsampling = 1;
  bool Progressive = false;
  int DpiX = 0, DpiY = 0;                     ///< 0 takes the global defaults
  /// Write a JFIF APP0 marker (never for CMYK or YCCK: JFIF allows one or
  /// three components).
  bool WriteJFIF = true;
  /// Emit the tables and the image as one complete stream (false: the
  /// caller wrote the tables elsewhere; abbreviated image stream).
  bool WriteTables = true;
  /// A CMYK stream gets the complement of pgCMYK's bytes (TIFF stores ink
  /// amounts; pgCMYK stores 255 minus the ink).
  bool InvertedCMYK = false;
};

/// Writes Bitmap as one complete JPEG stream. Bitmap is not changed: other
/// formats than pg24RGB (and pgCMYK for the CMYK colour spaces) are
/// converted a band of rows at a time as the rows are compressed, never as a
/// whole copy, and the alpha plane is ignored. Every write is checked; false
/// (and the abort flag) on failure.
bool EncodeJPEGStream(TPgStream& Output, const TPgBitmap& Bitmap, const TPgJPEGEncodeOptions& Options,
                      TProgressRec& Progress);

/// A page's JPEG strips as TIFF stores them beside a JPEGTables tag (the
/// way libtiff writes them): one tables-only stream (SOI, the quantisation
/// and Huffman tables, EOI) and, per strip, an abbreviated stream of the
/// strip's rows (SOI, frame, scan, EOI: no tables, no APP markers).
struct TPgJPEGStrips {
  std::vector<uint8_t> Tables;
  std::vector<std::vector<uint8_t>> Strips;
};

/// Rows of one MCU for these options: every strip but the last must hold a
/// multiple of them, or a strip would end inside an MCU row.
int JPEGMCUHeight(const TPgJPEGEncodeOptions& Options);

/// Encodes Bitmap as strips of RowsPerStrip rows (a multiple of
/// JPEGMCUHeight; the last strip takes what is left), converting rows as
/// EncodeJPEGStream does. Every strip uses the one set of tables, so the
/// options must be baseline with the standard Huffman tables (OptimalHuffman
/// and Progressive are refused). The strips are independent streams and
/// are encoded on up to Workers threads (the calling thread among them), each
/// into its own buffer: the bytes do not depend on the count. Progress is
/// reported per strip, on the calling thread only. False (and the abort
/// flag) on failure or when the progress record's abort flag is set.
bool EncodeJPEGStrips(const TPgBitmap& Bitmap, const TPgJPEGEncodeOptions& Options, int RowsPerStrip, int Workers,
                      TPgJPEGStrips& Out, TProgressRec& Progress);

/// True when the stream defines quantisation or Huffman tables (DQT or DHT)
/// before its first scan. A decompressor kept from stream to stream keeps
/// such tables for the streams after it, so decoding those depends on the
/// order when one does.
bool JPEGStreamDefinesTables(std::span<const uint8_t> Stream);

/// Length of the JPEG stream that starts at Stream's position (position
/// restored): markers C0..CF and DA..FE are skipped by their length, the
/// scan ends at EOI (D9) or at the end of the stream.
int64_t JPEGStreamLength(TPgStream& Stream);

}  // namespace pg
