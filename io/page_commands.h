// The rules of the page commands, shared by the editor's window and
// pagrove-cli edit: what Rotate, Resample, the depth commands and the
// compression setting do to a page's pixels and to its parameter record,
// and which compression Save As asks for. Nothing here keeps state; the
// editor wraps each call in an undo step.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "image/bitmap.h"
#include "image/ioparams.h"
#include "image/pgtypes.h"
#include "io/frame_list.h"
#include "ops/cleanup.h"

namespace pg {

// --- names ---
/// none packbits lzw ccitt1d g3-1d g3-2d g4 jpeg deflate; nullopt otherwise.
std::optional<TIOTIFFCompression> PgCompressionByName(const std::string& Name);
/// The name PgCompressionByName reads ("none" for a compression without one).
std::string PgCompressionName(TIOTIFFCompression Compression);
/// The compressions a page can be set to, in the order menus show them.
const std::vector<TIOTIFFCompression>& PgPageCompressions();
/// A filter name without its "rf" prefix, lower case ("none", "lanczos3").
std::optional<TResampleFilter> PgFilterByName(const std::string& Name);
/// The filters offered for resampling with their names, rfNone first.
const std::vector<std::pair<TResampleFilter, std::string>>& PgResampleFilters();

// --- compression ---
/// True when a page of Format can be stored with Compression: the fax
/// codings only for one-bit pages.
bool PgCompressionFits(TIOTIFFCompression Compression, TPgPixelFormat Format);
/// Sets the page's compression; the fax codings also ask for one bit per
/// sample, so that a colour or grey page is reduced to black and white.
/// JPEGQuality (1..100) is kept for JPEG when given.
void PgSetPageCompression(TIOParams& Params, TIOTIFFCompression Compression, int JPEGQuality = -1);

// --- geometry ---
/// Turns the page 90 degrees counter-clockwise QuarterTurns times (negative:
/// clockwise); quarter turns move pixels exactly. The horizontal and
/// vertical resolutions change places with an odd number of turns, and a
/// mirrored Orientation is turned with the page (2 and 4, 5 and 7 change
/// places). The record notes a change of geometry (TIFF_Edits), which
/// makes the page's georeferencing and subject area false when it is saved
/// (tiff/tag_rules.h).
void PgRotatePage(TPgBitmap& Image, TIOParams& Params, int QuarterTurns = 1);

/// The size a Width x Height page gets when resampled to BoxW x BoxH: that
/// size itself, or with KeepAspect the largest size of the page's aspect
/// ratio that fits in the box (each side at least 1).
void PgResampleSize(int Width, int Height, int BoxW, int BoxH, bool KeepAspect, int& NewW, int& NewH);

/// Resamples the page to NewW x NewH with Filter and scales its resolution
/// so that the page keeps its printed size. A one-bit page stays one bit
/// (a filtered result is thresholded back at half grey). The record notes a
/// change of geometry and of pixels. False, nothing changed, for an empty
/// page or a size below 1.
bool PgResamplePage(TPgBitmap& Image, TIOParams& Params, int NewW, int NewH, TResampleFilter Filter);

// --- depth ---
/// The depth commands.
enum class TPgPageDepth { Bits32, Bits24, Bits8, Bits4, Bits1 };
/// Converts the page to the depth and records it in Params, so that the
/// view shows and a save stores that depth: 32 bits RGB with an alpha
/// plane (the page's own, else an opaque one, which the writer stores as
/// 24 bits), 24 bits RGB, 8 bits (palette of 256 colours, or grey for a
/// grey page), 4 bits (palette of 16), 1 bit (black and white by Dither).
/// JPEG is kept for 24 bits only and the fax codings for 1 bit; other
/// depths fall back to LZW. The record notes a change of pixels. False when
/// the page is empty or cannot be converted.
bool PgSetPageDepth(TPgBitmap& Image, TIOParams& Params, TPgPageDepth Depth, TPgDitherMethod Dither);

// --- scan clean-up ---
/// How a page is made black and white by Binarize.
enum class TPgBinarizeMethod {
  Sauvola,    ///< the local threshold that keeps text under uneven lighting (PgSauvolaThreshold)
  Threshold,  ///< one threshold for the whole page: the grey of its mean colour
};
/// "sauvola" or "threshold"; nullopt otherwise.
std::optional<TPgBinarizeMethod> PgBinarizeMethodByName(const std::string& Name);

/// Makes the page black and white by Method, recorded as the 1-bit depth
/// is (stored as fax Group 4 unless it has a fax coding or none). A pg1g
/// page stays as it is. False when the page is empty or cannot be converted.
bool PgBinarizePage(TPgBitmap& Image, TIOParams& Params, TPgBinarizeMethod Method);

/// Removes black specks of at most Size pixels (8-connected) from a
/// black-and-white page; Size <= 0 takes PgDefaultSpeckleSize at the page's
/// resolution. A speck larger than that default goes only when alone, no
/// ink within PgSpeckleReach of it (the dots of an i and full stops stay). False for a page that is not black and white. Removed, when
/// given, receives the number of specks removed.
bool PgDespecklePage(TPgBitmap& Image, TIOParams& Params, int Size, int64_t* Removed = nullptr);

/// Straightens the page by its detected skew (PgDeskew: white where the
/// turn uncovers the page, a black-and-white page kept so); the page is
/// left alone when the skew is below 0.05 degree or its confidence low.
/// Angle and Confidence, when given, receive the skew found. Always true
/// for a page with pixels.
bool PgDeskewPage(TPgBitmap& Image, TIOParams& Params, double* Angle = nullptr, double* Confidence = nullptr);

/// Removes the page's black scanner border at its resolution
/// (PgRemoveBorder: Fill paints it with the paper's colour, Crop also cuts
/// the page to its ink and Margin pixels, negative for the default of a
/// tenth of an inch). The record notes a change of pixels, and of geometry
/// when the page was cut. Result, when given, receives what was done.
/// False for an empty page.
bool PgRemoveBorderPage(TPgBitmap& Image, TIOParams& Params, TPgBorderMode Mode, int Margin = -1,
                        TPgBorderRemoval* Result = nullptr);

/// Sets the page upright when PgDetectOrientation tells which way up it is
/// with at least kPgOrientMinConfidence: turned as PgRotatePage turns it
/// (exact quarter turns, the resolutions exchanged with an odd number).
/// Result, when given, receives what was detected. False for an empty page.
bool PgOrientPage(TPgBitmap& Image, TIOParams& Params, TPgOrientation* Result = nullptr);

/// The page's blank score at its resolution (PgBlankScore; blank below
/// kPgBlankThreshold).
double PgPageBlankScore(const TPgBitmap& Image, const TIOParams& Params);

/// A page edit that may run on any thread: it touches only its arguments.
using TPgPageEdit = std::function<bool(TPgBitmap& Image, TIOParams& Params)>;

/// Told on the calling thread, in page order, how many of the pages are
/// done so far; false stops the run (a window's Cancel).
using TPgPagesDone = std::function<bool(int Done)>;

/// Edits the frames Pages (indexes, each once) on the page pool: each
/// frame's image is copied and edited on a worker, and its new frame made
/// in page order, so that the frames do not depend on the number of
/// threads. Out receives the new frames, one per entry of Pages, for the
/// caller to put in place. False at the first page (in order) whose image
/// cannot be had or whose Edit fails: FailedIndex is that entry of Pages and
/// Why the image's failure when there was one; Out is then empty. False
/// with FailedIndex -1 when Done stopped the run (nothing made is kept).
bool PgEditFrames(TPgCustomMultiBitmap& Frames, const std::vector<int>& Pages, const TPgPageEdit& Edit,
                  std::vector<TPgFrame>& Out, int& FailedIndex, TPgFailure* Why = nullptr,
                  const TPgPagesDone& Done = {});

/// The blank scores of the frames Pages, computed on the page pool; a frame
/// whose image cannot be had scores -1, and so do the frames not reached
/// when Done stopped the run.
std::vector<double> PgFrameBlankScores(TPgCustomMultiBitmap& Frames, const std::vector<int>& Pages,
                                       const TPgPagesDone& Done = {});

// --- saving ---
/// How Save As chooses the pages' compression.
enum class TPgSaveAsCompression {
  KeepEach,       ///< every page keeps its own compression
  SelectedAsFax,  ///< the selected page asks for fax Group 4 (stored so when it is one bit)
  BigTIFF,        ///< every page keeps its compression; the document is saved as BigTIFF from then on
  PdfA,           ///< every page keeps its compression; a PDF is written as PDF/A-2b, for archiving
};
/// Applies the Save As rule to the document's records before the save.
void PgApplySaveAsRule(TPgCustomMultiBitmap& Frames, int Selected, TPgSaveAsCompression Rule);

// --- frames ---
/// The frame Idx would become after turning it 90 degrees counter-clockwise
/// QuarterTurns times (negative: clockwise): a new frame (not in the list).
/// A frame that is still its stored page, turned or not, with the record
/// its tags give, becomes the same page turned that much more, decoded and
/// turned when its pixels are needed: a net turn of 0 is the stored page
/// itself, which a save copies byte for byte, and a save copies a turned
/// JPEG page with its DCT blocks turned losslessly where they allow it
/// (TPgTIFFFileWriter::CopyStoredPage). Any other frame is turned by
/// PgRotatePage (PgEditedFrame).
TPgFrame PgTurnedFrame(TPgCustomMultiBitmap& Frames, int Idx, int QuarterTurns = 1);

/// The frame Idx would become with its compression set to Compression (and
/// JPEGQuality, see PgSetPageCompression): a new frame (not in the list). A
/// frame that is still its stored page stays that page, undecoded, with the
/// changed record (its pixel format read from the page's tags): the save
/// codes it anew. Any other frame goes through PgEditedFrame. An empty frame
/// when the page's format cannot take Compression (PgCompressionFits).
TPgFrame PgCompressedFrame(TPgCustomMultiBitmap& Frames, int Idx, TIOTIFFCompression Compression,
                           int JPEGQuality = -1);

/// The frame Idx would become after Edit: a new frame (not in the list) with
/// Edit applied to a copy of the frame's image and record; the frame itself
/// is untouched. An empty frame when Idx has no image, Edit returns false or
/// the store has no space; Why, when given, then receives the failure of
/// the frame's image when it could not be had (its page not decoded).
TPgFrame PgEditedFrame(TPgCustomMultiBitmap& Frames, int Idx,
                       const std::function<bool(TPgBitmap& Image, TIOParams& Params)>& Edit,
                       TPgFailure* Why = nullptr);

}  // namespace pg
