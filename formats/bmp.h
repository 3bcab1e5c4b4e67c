// Windows bitmap files: the reader and writer, and the run-length codec of
// their 4- and 8-bit rows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/progress.h"
#include "base/stream.h"

namespace pg {

class TPgBitmap;
class TPgMask;
class TIOParams;

/// Reads one image from Stream, positioned at the file header (or at the
/// info header when NoFileHeader or Params.IsResource is set). DataSize is
/// the number of bytes of bitmap data from that position, 0 when unknown.
///
/// Fills Params (size, resolution, BitsPerSample, SamplesPerPixel, ColorMap,
/// ImageCount and the BMP group) and, unless ParamsOnly, decodes the pixels
/// into Bitmap. The transparency of a 32-bit image read without
/// NativePixelFormat is handed back in AlphaMask (reused when it holds a
/// mask) unless IgnoreAlpha; AlphaMask is reset when every pixel is opaque or
/// every pixel is transparent.
///
/// A truncated file is no failure: rows the data does not reach stay zero.
/// Failure (no signature, a header larger than the data, an unsupported bit
/// count or compression, a size beyond the limits or far beyond what the
/// stream holds, a failed allocation) sets *Progress.Aborting and returns
/// false. An abort through Progress stops before the next row and returns
/// false; the rows read stay. Reason, when given, receives why a read failed
/// in a few words ("not a BMP file", "unsupported bit count or compression").
bool ReadBMPStream(TPgStream& Stream, TPgBitmap& Bitmap, int64_t DataSize, TIOParams& Params,
                   TProgressRec& Progress, bool ParamsOnly, bool NoFileHeader,
                   std::unique_ptr<TPgMask>& AlphaMask, bool IgnoreAlpha, std::string* Reason = nullptr);

/// Writes Bitmap at the stream's position with the file header, following
/// Params (BitsPerSample, SamplesPerPixel, DpiX, DpiY, BMP_Version,
/// BMP_Compression). HandleTransparency keeps an alpha channel as a fourth
/// byte per pixel; otherwise the image is blended onto white for the save
/// (Bitmap itself is never changed). Leaves in Params.ColorMap the palette
/// written (1 to 8 bits), and in BMP_Version the header actually written.
/// A short write or an abort through Progress sets *Progress.Aborting,
/// leaves the header's size fields 0 and returns false.
bool WriteBMPStream(TPgStream& Stream, TPgBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
                    bool HandleTransparency);

/// Appends the run-length encoding of one row of Width palette indices (one
/// per byte; 4-bit indices below 16) to Out, ending with the end-of-line
/// unit. BitCount is 8 (RLE8) or 4 (RLE4).
void PgBMPEncodeRLERow(const uint8_t* Indexes, int Width, int BitCount, std::vector<uint8_t>& Out);

}  // namespace pg
