// Internal parts of the TIFF page reader, shared by its source files:
//   tiff_reader_dir.cpp     directory -> TTIFFPageHeader, geometry checks
//   tiff_reader_params.cpp  tags -> TIOParams
//   tiff_reader_format.cpp  photometric/depth -> pixel format and row kernel
//   tiff_reader_rows.cpp    the row kernels
//   tiff_reader_blocks.cpp  strips, tiles and planes -> rows
//   tiff_reader_orient.cpp  orientation
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/progress.h"
#include "image/bitmap.h"
#include "image/ioparams.h"
#include "tiff/codec/lab.h"
#include "tiff/codec/ycbcr.h"
#include "tiff/ifd_reader.h"
#include "tiff/read/tiff_reader.h"

namespace pg::tiffread {

// ---- directory -> header ---------------------------------------------------

/// Reads the page's tags into H (defaults and corrections applied).
/// GetTile >= 0 with both tile tags present makes the image one tile.
/// False (with Reason) when BitsPerSample holds different values.
bool ParsePageHeader(const TPgTIFFIFDReader& Ifd, int32_t GetTile, TTIFFPageHeader& H,
                     std::string& Reason);

/// The checks that must hold before anything is allocated for decoding:
/// BitsPerSample 1..32, SamplesPerPixel >= 1, at most 10 planes, tile tags
/// both >= 1 on a tiled page, and the 64-bit products of the image and of
/// one tile under the size cap. False with Reason otherwise.
bool ValidateGeometry(const TTIFFPageHeader& H, std::string& Reason);

/// The guard on the ratio of declared to stored size: a page whose decoded
/// size could not be filled from StreamSize bytes by its compression (at the
/// compression's largest expansion, with room for a truncated file) is
/// refused before the bitmap is allocated, so that a tiny hostile file
/// cannot make the reader allocate gigabytes.
bool CheckDataCanFill(const TTIFFPageHeader& H, int64_t StreamSize, std::string& Reason);

/// Number of strips (or tiles) that cover the image in one plane.
int64_t BlocksPerPlane(const TTIFFPageHeader& H);

/// The compressions whose strips this reader decodes.
bool IsDecodableCompression(uint16_t Compression);

/// Compression tag values.
namespace ctag {
constexpr uint16_t None = 1, CCITTRLE = 2, CCITTFax3 = 3, CCITTFax4 = 4, LZW = 5, OJPEG = 6,
                   JPEG = 7, AdobeDeflate = 8, PackBits = 32773, Deflate = 32946, SGILog = 34676,
                   SGILog24 = 34677, LZMA = 34925, ZSTD = 50000, WebP = 50001;
}

// ---- tags -> parameter record ------------------------------------------------

struct TParamsInput {
  const TPgTIFFIFDReader* Main = nullptr;
  const TPgTIFFIFDReader* Exif = nullptr;     ///< loaded or empty
  const TPgTIFFIFDReader* Gps = nullptr;
  const TPgTIFFIFDReader* Interop = nullptr;
  const TTIFFPageHeader* Page = nullptr;
  int32_t PageCount = 0;
  bool IsBigTIFF = false;
  int64_t StreamSize = 0;
};

/// Fills the record from the page's directories (texts, resolution, EXIF,
/// GPS, XMP, ICC, IPTC, Photoshop blocks, annotations, maker note, palette).
void FillParams(const TParamsInput& In, TIOParams& P);

// ---- pixel format and row kernel ---------------------------------------------

/// How the alpha sample of a pixel is to be taken.
enum class TAlphaKind { None, Unassociated, Associated };

/// Everything a row kernel needs, decided once per page.
struct TRowContext {
  int32_t Samples = 1;        ///< samples per pixel in the row handed to the kernel
  int32_t SampleBytes = 1;    ///< 1, 2 or 4 (packed bits for the bilevel kernel)
  int32_t AlphaSample = -1;   ///< index of the alpha sample, -1 none
  TAlphaKind Alpha = TAlphaKind::None;
  bool AlphaWords = false;    ///< the mask holds 16-bit alpha (16-bit samples kept at 16 bits)
  bool Complement = false;    ///< bilevel and grey: invert the values
  bool SignedGray = false;    ///< 16-bit signed grey: add 32768
  int32_t Gray16Shift = 8;    ///< 16-bit grey to 8 bits (4 for one old writer)
  int32_t YCbCrH = 1;         ///< horizontal chroma subsampling (1, 2 or 4)
  int32_t YCbCrV = 1;         ///< vertical chroma subsampling (1, 2 or 4)
  /// YCbCr to RGB for the page's coefficients and ReferenceBlackWhite;
  /// empty for other pages.
  TYCbCrToRGB YCbCr;
  /// CIE L*a*b* to sRGB against the page's white point; empty for other pages.
  TLabToRGB Lab;
  const TRGB* Palette = nullptr;  ///< 256 entries, clamped access
  TIOParams* Params = nullptr;    ///< handed to the conversion hook
  mutable std::vector<uint8_t> Scratch;  ///< packed rows for the hook
};

/// Converts Width pixels of a sample row (Src; may be modified) into the
/// bitmap row Dst from column X, and the alpha into AlphaRow (from column X)
/// when it is not null.
using TRowKernel = void (*)(const TRowContext& C, uint8_t* Src, uint8_t* Dst, uint8_t* AlphaRow,
                            int X, int Width);

/// The decision for a page: the format the bitmap is allocated in (or the
/// temporary float bitmap), and the kernel that writes its rows. Kernel null
/// means the page's layout is not decoded (the read fails with
/// UnreadLayoutReason).
struct TRowPlan {
  TPgPixelFormat Format = pg24RGB;
  bool FloatTemporary = false;  ///< decode into pg32f, convert to pg24RGB at the end
  TRowKernel Kernel = nullptr;
  TRowContext Context;
  /// The kernel takes the decoded rows as they are (whole samples in chunky
  /// order, or the bilevel kernel's packed bits); otherwise the samples it
  /// uses are unpacked and interleaved into a sample row first, and
  /// Context.Samples counts only those.
  bool Direct = false;
  bool ScaleGray = false;  ///< unpacked samples of fewer than 8 bits stretched to 0..255
};

/// The sample that holds the page's alpha (-1 none) and how it is to be
/// taken.
void FindAlpha(const TTIFFPageHeader& H, int32_t& Sample, TAlphaKind& Kind);

/// The pixel format of a page (same table as PickRowPlan, without a kernel).
TPgPixelFormat ChoosePixelFormat(const TTIFFPageHeader& H, bool NativePixelFormat);

/// Samples of the page that the image read does not hold: those beyond its
/// colour samples and its alpha.
int32_t SamplesNotHeld(const TTIFFPageHeader& H);

/// Does the page carry transparency (a mask is to be produced)?
bool PageHasTransparency(const TTIFFPageHeader& H);

/// Picks format and kernel for a page. Palette must hold 256 entries when the
/// page is a palette page.
TRowPlan PickRowPlan(const TTIFFPageHeader& H, bool NativePixelFormat, bool WithAlpha,
                     const TRGB* Palette, TIOParams* Params);

/// The kind of the page's samples in a few words ("24-bit floating point",
/// "complex integer", "16-bit integer").
std::string SampleKindText(const TTIFFPageHeader& H);

/// Why PickRowPlan found no kernel for the page, naming what it holds
/// ("unsupported 24-bit floating point samples", "unsupported 12-bit YCbCr").
std::string UnreadLayoutReason(const TTIFFPageHeader& H);

/// Bytes of one stored row of YCbCr data units (covering YCbCrV image rows)
/// of Stride pixels, for subsampled pages.
int64_t YCbCrUnitRowBytes(int64_t Stride, int32_t HSub, int32_t VSub);

// Row kernels (tiff_reader_rows.cpp).
void KernelBilevel(const TRowContext&, uint8_t*, uint8_t*, uint8_t*, int, int);
void KernelPaletteIndex(const TRowContext&, uint8_t*, uint8_t*, uint8_t*, int, int);
void KernelPaletteRGB(const TRowContext&, uint8_t*, uint8_t*, uint8_t*, int, int);
void KernelGray8(const TRowContext&, uint8_t*, uint8_t*, uint8_t*, int, int);
void KernelGray8RGB(const TRowContext&, uint8_t*, uint8_t*, uint8_t*, int, int);
void KernelGray16(const TRowContext&, uint8_t*, uint8_t*, uint8_t*, int, int);
void KernelGray16RGB(const TRowContext&, uint8_t*, uint8_t*, uint8_t*, int, int);
void KernelGrayFloat(const TRowContext&, uint8_t*, uint8_t*, uint8_t*, int, int);
void KernelGray32RGB(const TRowContext&, uint8_t*, uint8_t*, uint8_t*, int, int);
void KernelRGB8(const TRowContext&, uint8_t*, uint8_t*, uint8_t*, int, int);
void KernelRGB16To48(const TRowContext&, uint8_t*, uint8_t*, uint8_t*, int, int);
void KernelRGB16To24(const TRowContext&, uint8_t*, uint8_t*, uint8_t*, int, int);
void KernelRGB32To24(const TRowContext&, uint8_t*, uint8_t*, uint8_t*, int, int);
void KernelRGBFloatTo48(const TRowContext&, uint8_t*, uint8_t*, uint8_t*, int, int);
void KernelRGBFloatTo24(const TRowContext&, uint8_t*, uint8_t*, uint8_t*, int, int);
void KernelRGB555(const TRowContext&, uint8_t*, uint8_t*, uint8_t*, int, int);
void KernelCMYK8(const TRowContext&, uint8_t*, uint8_t*, uint8_t*, int, int);
void KernelCMYK8RGB(const TRowContext&, uint8_t*, uint8_t*, uint8_t*, int, int);
void KernelCMYK16(const TRowContext&, uint8_t*, uint8_t*, uint8_t*, int, int);
void KernelCMYK16RGB(const TRowContext&, uint8_t*, uint8_t*, uint8_t*, int, int);
void KernelLab8(const TRowContext&, uint8_t*, uint8_t*, uint8_t*, int, int);
void KernelLab8Native(const TRowContext&, uint8_t*, uint8_t*, uint8_t*, int, int);
void KernelYCbCr8(const TRowContext&, uint8_t*, uint8_t*, uint8_t*, int, int);

// ---- strips, tiles, planes -----------------------------------------------------

struct TDecodeInput {
  TPgStream* Stream = nullptr;
  int64_t Base = 0;  ///< stream position of the TIFF header
  const TTIFFPageHeader* Page = nullptr;
  const TRowPlan* Plan = nullptr;
  TPgBitmap* Target = nullptr;  ///< allocated to ImageWidth x ImageHeight in Plan.Format
  TPgMask* Mask = nullptr;      ///< 8-bit, same size, or null
  TProgressRec* Progress = nullptr;
  int32_t GetTile = -1;         ///< single tile to read, -1 all
  /// The target's storage was not cleared (strips only): rows no strip
  /// writes in full are zeroed after decoding, whatever its outcome.
  bool TargetUncleared = false;
  /// Receives the page's damage when its data is missing, cut short or
  /// damaged but some rows decoded; may be null.
  TTIFFPageDamage* Damage = nullptr;
  /// Target and Mask hold this many rows and row y of the page is written
  /// to their row y % RowWrap (a decode that only checks the data); 0: they
  /// hold the whole page.
  int64_t RowWrap = 0;
};

/// Rows of the band a decode that only checks the data writes into (about
/// 4 MiB, at least one row), for a row of RowBytes of a page of Height rows.
int64_t DecodeOnlyBandRows(int64_t RowBytes, int64_t Height);

/// Decodes every strip or tile into the target. Blocks whose data is
/// missing, cut short or corrupt keep the rows decoded before the damage
/// (the others their fill) and the page is reported in In.Damage; false
/// with Reason when a compression or layout has no decoder here, JPEG data
/// is corrupt, or the read was aborted; the rows written before stay.
bool DecodeBlocks(const TDecodeInput& In, std::string& Reason);

// ---- orientation ---------------------------------------------------------------

/// Brings the bitmap (and its alpha plane) upright for a TIFF orientation
/// value: 2..8 as TIFF 6.0 defines them, anything else leaves it as it is.
void ApplyOrientation(TPgBitmap& Bitmap, int Orientation);

}  // namespace pg::tiffread
