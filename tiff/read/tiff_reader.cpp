// ReadStream: the order of one page read. Header and directories, tags into
// the record, checks, allocation, decoding, finishing.
#include "tiff/read/tiff_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/page_pool.h"

#include "tiff/codec/ojpeg.h"
#include "tiff/read/tiff_reader_impl.h"

namespace pg {

using namespace tiffread;

// Reads one TIFF page in a fixed order: find the directories, parse the tags into Page and the
// parameter record, check them, allocate, decode, and bring the result upright. This record
// carries one ReadStream call's arguments through those steps; it holds references to the caller's
// objects, so it must not outlive the call. Results that later steps share (Page, the directory
// readers, AlphaChannel, damage and failure) live in the context instead. A step that fails
// returns through Fail, while a page that does not exist ends the read early with true and
// fPageFound false.
struct TTIFFReaderContext::TCall {
  TPgBitmap* Bitmap;
  TPgStream& Stream;
  int32_t& numi;
  TIOParams& P;
  TProgressRec& Progress;
  bool ParamsOnly;
  // A reference to the caller's owner, so that a mask PrepareMask creates belongs to the caller as
  // soon as it exists.
  std::unique_ptr<TPgMask>& Alpha;
  bool TranslateBase, IsExifThumb, IsEXIFData;
  const TTIFFHeader* Provided;
  TTIFFHeaderInfo Header;
  // Stands after the members that ReadStream initialises by position and is set separately there.
  // A new member placed higher up would shift those positional values, and neighbouring bools
  // would swap without a compile error.
  bool DecodeOnly = false;
};

TTIFFReaderContext::TTIFFReaderContext() = default;
TTIFFReaderContext::~TTIFFReaderContext() = default;

// Gives false in every case, so a caller can write "return Fail(...)" and record the reason,
// record the kind and raise the abort flag in one step. Without an explicit Kind the failure
// counts as Damaged.
bool TTIFFReaderContext::Fail(TCall& c, const std::string& Reason, TPgFailureKind Kind) {
  fFailureReason = Reason;
  fFailureKind = Kind;
  c.Progress.Abort();
  return false;
}

namespace {

// Builds the header info from a caller's classic TIFF header, whose offsets are 4 bytes wide. Info
// is already filled when the last test fails, so it counts only when the result is true.
bool HeaderFromProvided(const TTIFFHeader& h, TPgStream& s, int64_t Base, TTIFFHeaderInfo& Info) {
  if (h.Id != kTIFFLittleEndian && h.Id != kTIFFBigEndian) return false;
  Info.LittleEndian = h.Id == kTIFFLittleEndian;
  Info.IsBigTIFF = false;
  Info.DataPosSize = 4;
  Info.FirstIFD = h.PosIFD;
  // The first directory cannot overlap the 8-byte header and must start inside the stream. With
  // Base 100 and PosIFD 8 the stream has to be longer than 108 bytes. The sum is made in 64 bits
  // so that a large offset cannot wrap.
  return h.PosIFD >= 8 && Base + int64_t(h.PosIFD) < s.Size();
}

// A sub-directory reader shares the page reader's stream, byte order,
// layout and base: offsets inside a BigTIFF's EXIF, GPS and interoperability
// directories are 64-bit like everywhere else in the file.
bool LoadSubDirectory(const TPgTIFFIFDReader& From, int64_t Offset, TPgTIFFIFDReader& To) {
  // To is cleared and given its settings before the offset is tested, so a directory that is
  // absent still leaves a reader tied to the right stream. From and To must be different objects,
  // or the clear would hit the source.
  To.Clear();
  To.Stream = From.Stream;
  To.StreamBase = From.StreamBase;
  To.LittleEndian = From.LittleEndian;
  To.IsBigTIFF = From.IsBigTIFF;
  To.DataPosSize = From.DataPosSize;
  if (Offset <= 0) return false;
  return To.ReadFirstIFD(Offset);
}

}  // namespace

// True means only that the selection did not fail; fPageFound says whether the page exists. The
// directory comes either from the index or from a walk of the chain, and both ways set numi.
bool TTIFFReaderContext::SelectPage(TCall& c) {
  if (DirectoryIndex != nullptr) {
    // Straight to the page's directory: no walk of the chain.
    c.Header = DirectoryIndex->Header();
    MainIFD = DirectoryIndex->Reader(c.Stream);
    c.numi = DirectoryIndex->PageCount();
    const int64_t at = DirectoryIndex->PageOffset(c.P.TIFF_ImageIndex());
    // The index has no such page: fPageFound stays false, and the caller still gets the page
    // count.
    if (at <= 0) return true;
    if (!MainIFD.LoadDirectory(at)) return Fail(c, "page directory cannot be read");
    fPageFound = true;
    return true;
  }
  // With a base of 0 the offsets in the file count from the start of the stream; otherwise they
  // count from where the stream stands at this moment, so nothing may move it earlier.
  int64_t base = c.TranslateBase ? c.Stream.Position() : 0;
  MainIFD.Clear();
  MainIFD.Stream = &c.Stream;
  MainIFD.StreamBase = base;
  bool ok = c.Provided != nullptr ? HeaderFromProvided(*c.Provided, c.Stream, base, c.Header)
                                  : ReadTIFFHeader(c.Stream, c.Header, base);
  if (!ok) return Fail(c, "not a TIFF file", TPgFailureKind::NotAnImage);
  MainIFD.ApplyHeader(c.Header);
  int32_t pages = 0;
  fPageFound = MainIFD.ReadIFD(c.P.TIFF_ImageIndex(), c.Header.FirstIFD, pages);
  c.numi = pages;
  return true;
}

bool TTIFFReaderContext::SelectDirectories(TCall& c) {
  if (!SelectPage(c)) return false;
  if (!fPageFound) return true;
  if (c.P.TIFF_SubIndex >= 0) {
    int64_t sub = MainIFD.ReadIFDOffset(tifftag::SubIFDs, c.P.TIFF_SubIndex);
    if (sub > 0) {
      // Loaded into a reader of its own because LoadSubDirectory clears its target before using
      // it, and MainIFD is the source here.
      TPgTIFFIFDReader page;
      if (!LoadSubDirectory(MainIFD, sub, page)) return Fail(c, "sub-directory cannot be read");
      // From here on the sub-page stands in for the page: the EXIF and GPS lookups below and the
      // later tag parse all use its directory.
      MainIFD = page;
    }
  }
  int64_t exif = MainIFD.ReadIFDOffset(tifftag::ExifIFD);
  c.P.EXIF_HasEXIFData = LoadSubDirectory(MainIFD, exif, ExifIFD);
  // An EXIF block may hold its tags directly in the main directory. EXIF_HasEXIFData stays false
  // in that case, though ExifIFD can be searched.
  if (!c.P.EXIF_HasEXIFData && c.IsEXIFData) ExifIFD.Assign(MainIFD);
  LoadSubDirectory(MainIFD, MainIFD.ReadIFDOffset(tifftag::GPSIFD), GpsIFD);
  // The interoperability offset is a tag of the EXIF directory, so this must follow the two steps
  // that fill ExifIFD. MainIFD only lends its stream settings.
  LoadSubDirectory(MainIFD, ExifIFD.ReadIFDOffset(tifftag::InteropIFD), InteropIFD);
  return true;
}

namespace {

// The transparency plane: created when the page has one and the caller gave
// none; whatever mask exists is made W x H, opaque, of 16 bits where the
// page's 16-bit samples stay 16-bit (pg48RGB, pg16g), else of 8.
TPgMask* PrepareMask(const TTIFFPageHeader& H, bool Native, std::unique_ptr<TPgMask>& Alpha, bool& IgnoreAlpha,
                     int Rows) {
  if (IgnoreAlpha) return nullptr;
  if (!Alpha && PageHasTransparency(H)) Alpha = std::make_unique<TPgMask>();
  if (!Alpha) {
    // Written back to the context, which then shows that this read produces no transparency
    // although the caller did not ask for that.
    IgnoreAlpha = true;
    return nullptr;
  }
  const TPgPixelFormat f = ChoosePixelFormat(H, Native);
  const bool words = H.BitsPerSample == 16 && (f == pg48RGB || f == pg16g) && H.Compression != ctag::JPEG && H.Compression != ctag::OJPEG;
  Alpha->AllocateBits(int(H.ImageWidth), Rows, words ? 16 : 8, 255, true);
  Alpha->Full = false;
  return Alpha.get();
}

// A page also counts as old-style when it carries JPEGInterchangeFormat under another compression,
// except LZW and new-style JPEG. JPEGProc 0 (tag absent) and 1 (baseline) pass; 14 (lossless) does
// not.
bool IsOldStyleJPEGPage(const TTIFFPageHeader& H) {
  uint16_t c = H.Compression;
  return (c == ctag::OJPEG || (H.JPEGInterchangeFormat != 0 && c != ctag::LZW && c != ctag::JPEG)) &&
         H.JPEGProc < 2;
}

TOJPEGPageInfo OJPEGInfo(const TTIFFPageHeader& H, int64_t Base) {
  TOJPEGPageInfo i;
  i.Base = Base;
  i.Width = int(H.ImageWidth);
  i.Height = int(H.ImageHeight);
  i.RowsPerStrip = int(H.RowsPerStrip);
  // Negative values become 0 before the cast, since -1 would otherwise turn into 2^64 - 1.
  auto u = [](const std::vector<int64_t>& v) {
    std::vector<uint64_t> out;
    for (int64_t x : v) out.push_back(uint64_t(std::max<int64_t>(x, 0)));
    return out;
  };
  i.StripOffsets = u(H.StripOffsets);
  i.StripByteCounts = u(H.StripByteCounts);
  i.TileOffsets = u(H.TileOffsets);
  i.TileByteCounts = u(H.TileByteCounts);
  i.JPEGInterchangeFormat = uint64_t(std::max<int64_t>(H.JPEGInterchangeFormat, 0));
  i.JPEGInterchangeFormatLength = uint64_t(std::max<int64_t>(H.JPEGInterchangeFormatLength, 0));
  if (H.PhotometricInterpretation == photometric::YCbCr) {
    i.YCbCrSubH = H.YCbCrSubSampling[0];
    i.YCbCrSubV = H.YCbCrSubSampling[1];
    i.YCbCr = TYCbCrToRGB(H.YCbCrCoefficients, H.ReferenceBlackWhite);
  }
  // The header's table arrays have seven entries, so a page with 10 samples hands over seven
  // tables, and one with a sample count of 0 hands over one.
  for (int c = 0; c < std::clamp(H.SamplesPerPixel, 1, 7); ++c) {
    i.JPEGQTables.push_back(uint64_t(std::max<int64_t>(H.JPEGQTables[c], 0)));
    i.JPEGDCTables.push_back(uint64_t(std::max<int64_t>(H.JPEGDCTables[c], 0)));
    i.JPEGACTables.push_back(uint64_t(std::max<int64_t>(H.JPEGACTables[c], 0)));
  }
  return i;
}

// The mask follows the bitmap when the page is brought upright.
void OrientMask(TPgMask& Mask, int Orientation) {
  // ApplyOrientation works on bitmaps, so the mask travels through a grey bitmap of the same depth
  // and back.
  TPgBitmap m;
  const bool words = Mask.BitsPerPixel() == 16;
  const size_t bytes = words ? 2 : 1;
  if (!m.Allocate(Mask.Width(), Mask.Height(), words ? pg16g : pg8g)) return;
  for (int y = 0; y < Mask.Height(); ++y) std::memcpy(m.Scanline(y), Mask.Scanline(y), size_t(Mask.Width()) * bytes);
  ApplyOrientation(m, Orientation);
  // The size is taken from the turned bitmap because orientations 5 to 8 swap the sides: a 300 x
  // 200 mask comes back as 200 x 300.
  Mask.AllocateBits(m.Width(), m.Height(), words ? 16 : 8, -1, true);
  for (int y = 0; y < m.Height(); ++y) std::memcpy(Mask.Scanline(y), m.Scanline(y), size_t(m.Width()) * bytes);
}

}  // namespace

bool TTIFFReaderContext::ReadStream(TPgBitmap* Bitmap, TPgStream& Stream, int32_t& numi,
                                    TIOParams& IOParams, TProgressRec& Progress, bool ParamsOnly,
                                    std::unique_ptr<TPgMask>& Alpha, bool TranslateBase,
                                    bool IgnoreAlphaArg, bool IsExifThumb, bool IsEXIFData,
                                    const TTIFFHeader* ProvidedHeader) {
  TTIFFReadRequest r;
  r.ParamsOnly = ParamsOnly;
  r.IgnoreAlpha = IgnoreAlphaArg;
  r.TranslateBase = TranslateBase;
  r.IsExifThumb = IsExifThumb;
  r.IsEXIFData = IsEXIFData;
  r.ProvidedHeader = ProvidedHeader;
  return ReadStream(Bitmap, Stream, numi, IOParams, Progress, Alpha, r);
}

bool TTIFFReaderContext::ReadStream(TPgBitmap* Bitmap, TPgStream& Stream, int32_t& numi,
                                    TIOParams& IOParams, TProgressRec& Progress,
                                    std::unique_ptr<TPgMask>& Alpha, const TTIFFReadRequest& Request) {
  const bool ParamsOnly = Request.ParamsOnly, IsExifThumb = Request.IsExifThumb;
  TCall c{Bitmap,  Stream, numi, IOParams, Progress, ParamsOnly, Alpha, Request.TranslateBase,
          IsExifThumb, Request.IsEXIFData, Request.ProvidedHeader, {}};
  c.DecodeOnly = Request.DecodeOnly;
  // Results of an earlier read are reset before anything can fail, so a failure in the header
  // leaves a page count of 0 and no old damage or mask pointer.
  numi = 0;
  RefParams = &IOParams;
  AlphaChannel = nullptr;
  fFailureReason.clear();
  fFailureKind = TPgFailureKind::None;
  fDamage = TTIFFPageDamage{};
  fPageFound = false;
  if (!SelectDirectories(c)) return false;
  if (!fPageFound) return true;  // no such page: only the count is reported

  std::string reason;
  if (!ParsePageHeader(MainIFD, IOParams.TIFF_GetTile, Page, reason)) return Fail(c, reason);
  TParamsInput in{&MainIFD, &ExifIFD, &GpsIFD, &InteropIFD, &Page, numi, c.Header.IsBigTIFF,
                  Stream.Size()};
  FillParams(in, IOParams);
  if ((IOParams.Width() == 0 || IOParams.Height() == 0) && !IsExifThumb)
    return Fail(c, "image has no pixels");
  // A bilevel page still marked RGB (only possible with other compressions
  // than none and fax) is BlackIsZero. Applied before a parameters-only
  // return so that a probe reports what a full read decodes.
  if (Page.SamplesPerPixel == 1 && Page.BitsPerSample == 1 && Page.PhotometricInterpretation == photometric::RGB) {
    Page.PhotometricInterpretation = photometric::BlackIsZero;
    IOParams.TIFF_PhotometInterpret = ioTIFF_BLACKISZERO;
  }
  // Set ahead of the parameters-only return, so a probe leaves the request's own choice here; a
  // full read may still turn it on in PrepareMask.
  IgnoreAlpha = Request.IgnoreAlpha;
  if (ParamsOnly) return true;
  if (Bitmap == nullptr) return Fail(c, "no bitmap to read into");
  return Decode(c);
}

// Old-style JPEG pages are decoded whole into pg24RGB (no transparency).
bool TTIFFReaderContext::DecodeOldStyleJPEG(TCall& c) {
  TPgBitmap& bmp = *c.Bitmap;
  bool ok = DecodeOJPEGPage(c.Stream, OJPEGInfo(Page, MainIFD.StreamBase), bmp, c.Progress);
  // Tested before ok, so that a bitmap that could not be allocated is reported as lack of memory
  // and not as corrupt data.
  if (bmp.IsEmpty()) return Fail(c, "cannot allocate the image", TPgFailureKind::NoMemory);
  // Runs after a failed decode too: the rows that were decoded are handed back upright.
  Finish(c, bmp);
  return ok ? true : Fail(c, "corrupt old-style JPEG data");
}

// Turns bitmap and mask together so that they keep matching pixel for pixel, then sets the
// orientation to 1 so that a later user of Page does not turn the image again. With the option
// off, Page keeps the stored orientation.
void TTIFFReaderContext::Finish(TCall& c, TPgBitmap& Bitmap) {
  if (c.P.TIFF_EnableAdjustOrientation) {
    ApplyOrientation(Bitmap, Page.Orientation);
    if (AlphaChannel != nullptr) OrientMask(*AlphaChannel, Page.Orientation);
    Page.Orientation = 1;
  }
}

namespace {

// Uses decimal units: 1,500,000,000 bytes give "1.5 GB", 250,000,000 give "250 MB", and 400,000
// round down to "0 MB".
std::string ByteFigure(int64_t Bytes) {
  char text[32];
  if (Bytes >= 1000000000) std::snprintf(text, sizeof text, "%.1f GB", double(Bytes) / 1e9);
  else std::snprintf(text, sizeof text, "%.0f MB", double(Bytes) / 1e6);
  return text;
}

// The decoded page's bytes (and the 24-bit copy a float page is turned
// into) against PgPageByteBudget().
bool PageFitsTheBudget(int w, int h, TPgPixelFormat Format, std::string& Reason) {
  // A 10000 x 10000 page in 24-bit colour comes to about 300 MB. As a float page it takes about
  // 400 MB and the line below adds 300 MB, because both bitmaps exist at once during the
  // conversion. A page exactly as large as the budget still fits.
  int64_t bytes = PgRowLen(w, kPixelFormatBits[Format]) * h;
  if (Format == pg32f) bytes += PgRowLen(w, 24) * h;
  const int64_t budget = PgPageByteBudget();
  if (bytes <= budget) return true;
  Reason = std::to_string(w) + " x " + std::to_string(h) + " pixels need " + ByteFigure(bytes) +
           ", more than the memory budget of " + ByteFigure(budget);
  return false;
}

}  // namespace

// Runs the checks that need only the tags before any pixel memory is taken. Once the bitmap
// exists, a failed decode still goes through the finishing steps, so the rows decoded so far reach
// the caller along with the false result.
bool TTIFFReaderContext::Decode(TCall& c) {
  TTIFFPageHeader& H = Page;
  TIOParams& P = c.P;
  std::string reason;
  if (!ValidateGeometry(H, reason) || !CheckDataCanFill(H, c.Stream.Size(), reason))
    return Fail(c, reason);
  if (c.IsExifThumb && (H.ImageWidth > 1024 || H.ImageHeight > 1024))
    return Fail(c, "thumbnail larger than 1024 pixels", TPgFailureKind::Unsupported);
  if (H.PhotometricInterpretation == photometric::Palette && H.ColorMap.empty())
    return Fail(c, "palette page without a colour map");
  // Branches off ahead of the compression and strip checks, which do not fit such a page: it has a
  // decoder of its own, and its data may be located by JPEGInterchangeFormat.
  if (IsOldStyleJPEGPage(H)) return DecodeOldStyleJPEG(c);
  // SGI LogLuv holds high-dynamic-range luminance and chromaticity, which
  // needs tone mapping to become displayable pixels: not decoded.
  if (H.Compression == ctag::SGILog || H.Compression == ctag::SGILog24)
    return Fail(c,
                "unsupported compression " + std::to_string(H.Compression) +
                    " (SGI LogLuv high-dynamic-range data)",
                TPgFailureKind::Unsupported);
  if (!IsDecodableCompression(H.Compression))
    return Fail(c, "unsupported compression " + std::to_string(H.Compression), TPgFailureKind::Unsupported);
  if (!H.IsTiled() && H.StripOffsets.empty()) return Fail(c, "no strip offsets");

  int w = int(H.ImageWidth), h = int(H.ImageHeight);
  // A decode that only checks the data writes a band of rows over and over
  // (sized for the widest pixel), never the whole page.
  const int rows = c.DecodeOnly ? int(DecodeOnlyBandRows(int64_t(w) * 8, h)) : h;
  // Only borrowed: the mask belongs to c.Alpha. It gets as many rows as the bitmap, which is just
  // the band when the data is only checked.
  AlphaChannel = PrepareMask(H, P.NativePixelFormat, c.Alpha, IgnoreAlpha, rows);
  // A fixed 256 entries, black where the colour map is shorter: a 4-bit page fills entries 0 to
  // 15. Longer maps are cut at 256.
  TRGB palette[256] = {};
  std::copy_n(H.ColorMap.begin(), std::min<size_t>(H.ColorMap.size(), 256), palette);
  TRowPlan plan = PickRowPlan(H, P.NativePixelFormat, AlphaChannel != nullptr, palette, &P);
  if (AlphaChannel != nullptr && AlphaChannel->BitsPerPixel() == 16 && plan.Format != pg48RGB &&
      plan.Format != pg16g) {
    // PrepareMask chose 16 bits before the plan was known. When the plan settles on another
    // format, the mask is made again with 8 bits; this must come before AlphaWords is set, which
    // tells the row kernels the width of a mask sample.
    AlphaChannel->AllocateBits(int(H.ImageWidth), rows, 8, 255, true);
    AlphaChannel->Full = false;
  }
  plan.Context.AlphaWords = AlphaChannel != nullptr && AlphaChannel->BitsPerPixel() == 16;
  // JPEG data is laid out by libjpeg, not by a row kernel.
  if (plan.Kernel == nullptr && H.Compression != ctag::JPEG) return Fail(c, UnreadLayoutReason(H));

  // A whole page held in memory is refused beyond the page pool's budget,
  // before anything is allocated (a check goes through a band instead).
  if (!c.DecodeOnly && !PageFitsTheBudget(w, h, plan.FloatTemporary ? pg32f : plan.Format, reason))
    return Fail(c, reason, TPgFailureKind::NoMemory);

  TPgBitmap& bmp = *c.Bitmap;
  TPgBitmap temporary;
  TPgBitmap& target = plan.FloatTemporary ? temporary : bmp;
  // 1 is white in pg1g, so rows no data covers look like blank paper; thumbnails and other formats
  // start from 0.
  double fill = plan.Format == pg1g && !c.IsExifThumb ? 1 : 0;
  // Strips write whole rows of whole bytes: the decoder clears the rows
  // no strip writes, so the storage need not be cleared first (a zero fill
  // is the all-zero pixel in every such format but CMYK).
  bool uncleared = fill == 0 && plan.Format != pgCMYK && !H.IsTiled() && kPixelFormatBits[plan.Format] % 8 == 0 &&
                   !c.DecodeOnly;
  // The first form can pass h instead of rows because uncleared excludes DecodeOnly, where the two
  // differ.
  bool allocated =
      uncleared ? target.AllocateForOverwrite(w, h, plan.Format) : target.Allocate(w, rows, plan.Format, fill);
  if (!allocated) return Fail(c, "cannot allocate the image", TPgFailureKind::NoMemory);
  if (plan.Format == pg8p)
    for (size_t i = 0; i < H.ColorMap.size() && i < 256; ++i) target.SetPalette(int(i), H.ColorMap[i]);
  // The access mode is switched to writing for the decode only. The old value is put back after
  // the try block, so it is restored on the out-of-memory path as well.
  TPgDataAccess access = target.Access;
  target.Access = pgdWrite;

  // Filled by position. The decoder must be told about uncleared, since it then has to clear the
  // rows no strip writes; the last value is the band height, or 0 for a whole page.
  TDecodeInput d{&c.Stream, MainIFD.StreamBase, &H, &plan, &target, AlphaChannel, &c.Progress,
                 P.TIFF_GetTile, uncleared, &fDamage, c.DecodeOnly ? rows : 0};
  bool ok = false;
  try {
    ok = DecodeBlocks(d, reason);
  } catch (const std::bad_alloc&) {
    // A block's decoded rows (or a decoder's buffers) did not fit.
    reason = "not enough memory";
  }
  target.Access = access;
  if (c.DecodeOnly) {
    // The pixels were only checked: nothing of them is handed back.
    target.FreeImage();
    // Frees the mask even when the caller supplied it, so the borrowed pointer has to be dropped
    // as well or it would dangle.
    c.Alpha.reset();
    AlphaChannel = nullptr;
    return ok ? true : Fail(c, reason);
  }

  // Must come before the conversion below, which copies the float values into 24-bit pixels.
  if (target.PixelFormat() == pg32f && P.TIFF_Normalize32fImages) target.Normalize();
  if (plan.FloatTemporary) {
    // For a float page the caller's bitmap is first allocated here; until now the rows went to the
    // temporary.
    if (!bmp.Allocate(w, h, pg24RGB)) return Fail(c, "cannot allocate the image", TPgFailureKind::NoMemory);
    bmp.CopyAndConvertFormat(temporary);
  }
  Finish(c, bmp);
  return ok ? true : Fail(c, reason);
}

TPgPixelFormat TIFFPagePixelFormat(const TTIFFPageHeader& Page, bool NativePixelFormat) {
  TPgPixelFormat f = ChoosePixelFormat(Page, NativePixelFormat);
  return f == pg32f && !NativePixelFormat ? pg24RGB : f;
}

// The context ends with this call, so only the reason survives it. A caller that needs the damage
// report or the parsed tags uses TIFFReadPage.
bool TIFFReadStream(TPgBitmap* Bitmap, TPgStream& Stream, int32_t& numi, TIOParams& IOParams,
                    TProgressRec& Progress, std::unique_ptr<TPgMask>& AlphaChannel,
                    const TTIFFReadRequest& Request, std::string* Reason) {
  TTIFFReaderContext ctx;
  bool ok = ctx.ReadStream(Bitmap, Stream, numi, IOParams, Progress, AlphaChannel, Request);
  if (Reason != nullptr) *Reason = ctx.FailureReason();
  return ok;
}

namespace {

// The request's page choices, set in the record a read fills.
void ApplyPageRequest(const TTIFFPageRequest& Request, TIOParams& IOParams) {
  IOParams.SetTIFF_ImageIndex(Request.Page);
  IOParams.TIFF_SubIndex = Request.SubIndex;
  IOParams.TIFF_GetTile = Request.GetTile;
  IOParams.NativePixelFormat = Request.NativePixelFormat;
  IOParams.TIFF_EnableAdjustOrientation = Request.AdjustOrientation;
  IOParams.TIFF_Normalize32fImages = Request.Normalize32f;
}

}  // namespace

bool TTIFFReaderContext::ReadPage(TPgStream& Stream, const TTIFFPageRequest& Request, TIOParams& IOParams,
                                  TPgBitmap* Bitmap, std::unique_ptr<TPgMask>& Mask) {
  // ReadStream sees only the TTIFFReadRequest part of the request, so page, sub-index, tile and
  // format choices reach it through this record and must be set first.
  ApplyPageRequest(Request, IOParams);
  bool aborted = false;
  TProgressRec silent(nullptr, nullptr, &aborted);
  // Assigned even when null, so an index from an earlier request is not used on another stream.
  DirectoryIndex = Request.DirectoryIndex;
  fPageCount = 0;
  const bool ok = ReadStream(Request.ParamsOnly ? nullptr : Bitmap, Stream, fPageCount, IOParams, silent,
                             Mask, Request);
  // ReadStream reports true for a page beyond the last, so fPageFound is needed to turn that into
  // false; the failure reason is then empty.
  return ok && !aborted && fPageFound;
}

void TIFFReadPage(TPgStream& Stream, const TTIFFPageRequest& Request, TTIFFPageRead& Out) {
  TIOParams& p = Out.Params;
  ApplyPageRequest(Request, p);
  Out.Aborted = false;
  // Holds a pointer to Out.Aborted, which is how the abort that Fail raises becomes visible to the
  // caller.
  TProgressRec progress(nullptr, nullptr, &Out.Aborted);
  TTIFFReaderContext ctx;
  ctx.DirectoryIndex = Request.DirectoryIndex;
  Out.Ok = ctx.ReadStream(Request.ParamsOnly ? nullptr : &Out.Bitmap, Stream, Out.PageCount, p,
                          progress, Out.Mask, Request);
  // Everything the caller may want is copied out of the context before it is destroyed at the end
  // of this function.
  Out.Found = ctx.PageFound();
  Out.Reason = ctx.FailureReason();
  Out.Kind = ctx.FailureKind();
  Out.Damage = ctx.Damage();
  Out.Page = ctx.Page;
}

bool TIFFReadStream(TPgBitmap* Bitmap, TPgStream& Stream, int32_t& numi, TIOParams& IOParams,
                    TProgressRec& Progress, bool ParamsOnly, std::unique_ptr<TPgMask>& AlphaChannel,
                    bool TranslateBase, bool IgnoreAlpha, bool IsExifThumb, bool IsEXIFData,
                    const TTIFFHeader* ProvidedHeader, std::string* Reason) {
  TTIFFReaderContext ctx;
  bool ok = ctx.ReadStream(Bitmap, Stream, numi, IOParams, Progress, ParamsOnly, AlphaChannel,
                           TranslateBase, IgnoreAlpha, IsExifThumb, IsEXIFData, ProvidedHeader);
  if (Reason != nullptr) *Reason = ctx.FailureReason();
  return ok;
}

}  // namespace pg
