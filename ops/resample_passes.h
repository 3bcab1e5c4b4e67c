// The scaling methods of the resampling, each from a source bitmap's rows
// (read in place, or converted to pg24RGB a row at a time) into the rows of
// an allocated result: nearest pixel, projection to one bit, the separable
// filtered method and the dedicated interpolations.
#pragma once

#include <cstdint>
#include <vector>

#include "image/bitmap.h"
#include "image/convert_rows.h"
#include "ops/resample_kernels.h"

namespace pg::ops {

/// The source rows as the passes read them: the bitmap's own rows when Work
/// is its format, else each row converted to Work (pg24RGB) into a buffer of
/// the caller's (gray sources through their display window, as a full
/// conversion would). Row() may be called from several threads at once.
class TPgSourceRows {
 public:
  TPgSourceRows(const TPgBitmap& Src, TPgPixelFormat Work);
  int Width() const { return fSrc.Width(); }
  int Height() const { return fSrc.Height(); }
  TPgPixelFormat Format() const { return fWork; }
  /// Bytes of one row in the work format (a buffer for Row()).
  size_t RowBytes() const { return fRowBytes; }
  bool Converts() const { return fConverter != nullptr; }
  const uint8_t* Row(int y, uint8_t* Buffer) const;

 private:
  const TPgBitmap& fSrc;
  TPgPixelFormat fWork;
  size_t fRowBytes;
  std::vector<TRGB> fPalette;
  std::unique_ptr<TPgRowConverter> fConverter;
};

/// Result column x takes source column min(SrcLen - 1, Trunc(SrcLen / DstLen * x)).
std::vector<int32_t> NearestMap(int SrcLen, int DstLen);

/// Nearest pixel: whole pixels of PixelBits bits (1 for pg1g, else 8..48).
void ResampleNearest(const TPgSourceRows& Src, int PixelBits, uint8_t* const* Dst, int DstW, int DstH,
                     TProgressRec* Progress);

/// Projection to one bit from pg1g or pg24RGB rows: each result pixel covers
/// the source columns map(x - 1) .. map(x) and rows likewise (the first
/// column and row cover source column and row 0 only). BlackWins
/// (rfProjectBW): white unless a covered pixel is dark (every channel < 128);
/// otherwise (rfProjectWB): black unless one is light (every channel > 128).
void ProjectBilevel(const TPgSourceRows& Src, bool BlackWins, uint8_t* const* Dst, int DstW, int DstH,
                    TProgressRec* Progress);

/// Worker threads for the horizontal pass of a W x H source: one for a
/// small source or one read from its file, else PgThreadCount() up to the
/// ImageProcMaxThreads setting.
int FilterThreads(int64_t W, int64_t H, bool SourceInFile);

/// The separable filtered method on 8-bit samples (Channels 1 or 3) with a
/// w x H work image of 8-bit samples; the horizontal pass runs on Threads
/// threads in chunks of rows, progress reported on the caller's thread only.
/// Throws std::bad_alloc when the work image cannot be had; an exception
/// from reading a source row comes back as it was thrown.
void ResampleKernel8(const TPgSourceRows& Src, int Channels, uint8_t* const* Dst, int DstW, int DstH,
                     const TPgKernel& Kernel, int Threads, TProgressRec* Progress, bool AllowFast = true);
/// The same on pg16g.
void ResampleKernel16(const TPgSourceRows& Src, uint8_t* const* Dst, int DstW, int DstH, const TPgKernel& Kernel,
                      int Threads, TProgressRec* Progress);

enum class TPgInterp { FastLinear, Bilinear, Bicubic };

/// The dedicated interpolations on Channels samples of SampleBytes (1 or 2)
/// bytes. FastLinear maps the corner pixels onto each other with 16.16
/// fixed-point positions and 8-bit weights; Bilinear and Bicubic map pixel
/// centres (u = (x + 0.5) W / w - 0.5), with 11- and 12-bit weights (16 bits
/// for 16-bit samples), the cubic being Keys' convolution with a = -0.5;
/// results rounded and clamped.
void ResampleInterp(const TPgSourceRows& Src, int Channels, int SampleBytes, uint8_t* const* Dst, int DstW,
                    int DstH, TPgInterp Kind, TProgressRec* Progress);

}  // namespace pg::ops
