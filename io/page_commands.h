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

// --- saving ---
/// How Save As chooses the pages' compression.
enum class TPgSaveAsCompression {
  KeepEach,       ///< every page keeps its own compression
  SelectedAsFax,  ///< the selected page asks for fax Group 4 (stored so when it is one bit)
  BigTIFF,        ///< every page keeps its compression; the document is saved as BigTIFF from then on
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
