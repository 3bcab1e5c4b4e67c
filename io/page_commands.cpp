/*
 * Edits one page at a time, a bitmap with its TIOParams record, and runs such edits over pages of
 * a frame list. An edit that changes pixels also brings the record in line, such as its depth,
 * resolution, orientation and TIFF_Edits bits. The functions that return frames work on a copy of
 * the page or reuse its stored form, and have the list make a new frame, so the caller decides
 * what becomes of the old page. Page batches go through PgRunPages, with record pointers fetched
 * beforehand, the heavy work done on workers and the results taken in page order.
 */
#include "io/page_commands.h"

#include <algorithm>
#include <cmath>

#include "base/page_pool.h"
#include "image/bilevel.h"
#include "image/quantizer.h"
#include "ops/cleanup.h"
#include "ops/imageproc.h"

namespace pg {

namespace {

// Names match exactly, case included. ioTIFF_ZIP and ioTIFF_OLDJPEG share a name with a row here
// and are handled in PgCompressionName instead, so looking that name up again gives ioTIFF_DEFLATE
// or ioTIFF_JPEG.
const std::pair<const char*, TIOTIFFCompression> kCompressionNames[] = {
    {"none", ioTIFF_UNCOMPRESSED}, {"packbits", ioTIFF_PACKBITS}, {"lzw", ioTIFF_LZW},
    {"ccitt1d", ioTIFF_CCITT1D},   {"g3-1d", ioTIFF_G3FAX1D},     {"g3-2d", ioTIFF_G3FAX2D},
    {"g4", ioTIFF_G4FAX},          {"jpeg", ioTIFF_JPEG},         {"deflate", ioTIFF_DEFLATE},
    {"zstd", ioTIFF_ZSTD},
};

// Relies on the enum keeping the fax codings together: a value placed between ioTIFF_CCITT1D and
// ioTIFF_G4FAX counts as fax everywhere below.
bool IsFax(TIOTIFFCompression C) { return C >= ioTIFF_CCITT1D && C <= ioTIFF_G4FAX; }
bool IsJPEG(TIOTIFFCompression C) { return C == ioTIFF_JPEG || C == ioTIFF_OLDJPEG; }

// A palette page of at most Colours colours from any page.
bool ToPalette(TPgBitmap& Image, int Colours) {
  // Works on a copy, so a failed conversion or allocation leaves Image as it was.
  TPgBitmap rgb;
  rgb.Assign(Image);
  rgb.RemoveAlphaChannel();
  rgb.SetPixelFormat(pg24RGB);
  if (rgb.PixelFormat() != pg24RGB) return false;
  std::vector<TRGB> map(256);
  TPgQuantizer quantizer(rgb, map.data(), Colours, false);
  TPgBitmap out;
  if (!out.Allocate(rgb.Width(), rgb.Height(), pg8p)) return false;
  for (int y = 0; y < rgb.Height(); ++y) quantizer.IndexRow(rgb.Scanline(y), out.Scanline(y), rgb.Width());
  const int used = std::clamp(quantizer.FoundColors(), 1, Colours);
  for (int i = 0; i < 256; ++i) out.SetPalette(i, i < used ? map[size_t(i)] : TRGB{0, 0, 0});
  out.SetPaletteUsed(used);
  Image.Assign(out);
  return true;
}

}  // namespace

std::optional<TIOTIFFCompression> PgCompressionByName(const std::string& Name) {
  for (const auto& [n, c] : kCompressionNames)
    if (Name == n) return c;
  return std::nullopt;
}

std::string PgCompressionName(TIOTIFFCompression Compression) {
  for (const auto& [n, c] : kCompressionNames)
    if (c == Compression) return n;
  if (Compression == ioTIFF_ZIP) return "deflate";
  if (Compression == ioTIFF_OLDJPEG) return "jpeg";
  return "none";
}

const std::vector<TIOTIFFCompression>& PgPageCompressions() {
  static const std::vector<TIOTIFFCompression> kList = {ioTIFF_UNCOMPRESSED, ioTIFF_PACKBITS, ioTIFF_LZW,
                                                        ioTIFF_DEFLATE,      ioTIFF_JPEG,     ioTIFF_G3FAX1D,
                                                        ioTIFF_G3FAX2D,      ioTIFF_G4FAX};
  return kList;
}

const std::vector<std::pair<TResampleFilter, std::string>>& PgResampleFilters() {
  static const std::vector<std::pair<TResampleFilter, std::string>> kList = {
      {rfNone, "none"},         {rfTriangle, "triangle"},     {rfHermite, "hermite"},   {rfBell, "bell"},
      {rfBSpline, "bspline"},   {rfLanczos3, "lanczos3"},     {rfMitchell, "mitchell"}, {rfNearest, "nearest"},
      {rfLinear, "linear"},     {rfFastLinear, "fastlinear"}, {rfBilinear, "bilinear"}, {rfBicubic, "bicubic"},
      {rfProjectBW, "projectbw"}, {rfProjectWB, "projectwb"},
  };
  return kList;
}

std::optional<TResampleFilter> PgFilterByName(const std::string& Name) {
  for (const auto& [f, n] : PgResampleFilters())
    if (Name == n) return f;
  return std::nullopt;
}

bool PgCompressionFits(TIOTIFFCompression Compression, TPgPixelFormat Format) {
  return !IsFax(Compression) || Format == pg1g;
}

// Does not check the page's format: ask PgCompressionFits first, because a fax coding sets the
// record to one 1-bit sample whatever the bitmap holds. A JPEGQuality outside 1 to 100 keeps the
// quality already in the record.
void PgSetPageCompression(TIOParams& Params, TIOTIFFCompression Compression, int JPEGQuality) {
  Params.TIFF_Compression = Compression;
  if (IsFax(Compression)) {
    Params.BitsPerSample = 1;
    Params.SamplesPerPixel = 1;
  }
  if (Compression == ioTIFF_JPEG && JPEGQuality >= 1 && JPEGQuality <= 100) Params.TIFF_JPEGQuality = JPEGQuality;
}

void PgRotatePage(TPgBitmap& Image, TIOParams& Params, int QuarterTurns) {
  // The remainder of a negative number is negative in C++, hence the second step: -1 gives -1,
  // then 3; 5 gives 1.
  const int turns = ((QuarterTurns % 4) + 4) % 4;
  if (turns == 0 || Image.IsEmpty()) return;
  TPgImageProc proc(&Image);
  proc.Rotate(90.0 * turns, pgrFast, -1);
  Params.TIFF_Edits |= kPgEditGeometry;
  if (turns % 2 == 1) {
    const int x = Params.DpiX(), y = Params.DpiY();
    // The axes trade places, so a page of 204 by 98 dpi becomes 98 by 204. A half turn keeps both.
    if (x != y) Params.UpdateDpi(y, x);
    // Orientation says how the stored rows are shown: the shown page turns
    // with the stored one. A turn commutes with the turns (1, 3, 6, 8); a
    // quarter turn exchanges the mirrors, across the horizontal and the
    // vertical axis (2, 4) and across the two diagonals (5, 7).
    constexpr int kTurned[9] = {0, 1, 4, 3, 2, 7, 6, 5, 8};
    const int o = Params.TIFF_Orientation();
    if (o >= 1 && o <= 8) Params.SetTIFF_Orientation(kTurned[o]);
  }
}

// Fits the page into the box by the tighter side. For 2480 x 3508 in 1000 x 1000 the scales are
// 0.403 and 0.285; the smaller wins and gives 707 x 1000. A side never falls below 1, so a very
// thin page keeps a row or column.
void PgResampleSize(int Width, int Height, int BoxW, int BoxH, bool KeepAspect, int& NewW, int& NewH) {
  NewW = std::max(BoxW, 1);
  NewH = std::max(BoxH, 1);
  if (!KeepAspect || Width < 1 || Height < 1) return;
  const double scale = std::min(double(NewW) / Width, double(NewH) / Height);
  NewW = std::max(1, int(std::lround(Width * scale)));
  NewH = std::max(1, int(std::lround(Height * scale)));
}

bool PgResamplePage(TPgBitmap& Image, TIOParams& Params, int NewW, int NewH, TResampleFilter Filter) {
  if (Image.IsEmpty() || NewW < 1 || NewH < 1) return false;
  const int oldW = Image.Width(), oldH = Image.Height();
  const bool bilevel = Image.PixelFormat() == pg1g;
  TPgImageProc proc(&Image);
  proc.Resample(NewW, NewH, Filter, false);
  if (Image.Width() != NewW || Image.Height() != NewH) return false;
  // A filter can leave a 1-bit page in another format; the threshold brings it back, so that the
  // record's depth and a fax compression still hold.
  if (bilevel && Image.PixelFormat() != pg1g) {
    TPgBitmap bw;
    PgConvertToBWThreshold(Image, bw, 128);
    Image.Assign(bw);
  }
  Params.TIFF_Edits |= kPgEditGeometry | kPgEditPixels;
  // The same printed size: the resolution scales with the pixel count.
  const int dx = Params.DpiX() > 0 ? Params.DpiX() : PgGlobalSettings().DefaultDpiX;
  const int dy = Params.DpiY() > 0 ? Params.DpiY() : PgGlobalSettings().DefaultDpiY;
  // Going from 2480 to 1240 pixels at 300 dpi gives 150. A missing resolution starts from the
  // default, as zero would stay zero.
  Params.UpdateDpi(double(dx) * NewW / oldW, double(dy) * NewH / oldH);
  return true;
}

// Converts the pixels, then makes the record agree. The compression is settled last and may
// replace the one in the record, so set a wanted compression after this call, not before. On
// failure the record is untouched, though the bitmap may have lost its alpha channel.
bool PgSetPageDepth(TPgBitmap& Image, TIOParams& Params, TPgPageDepth Depth, TPgDitherMethod Dither) {
  if (Image.IsEmpty()) return false;
  switch (Depth) {
    case TPgPageDepth::Bits32:
    case TPgPageDepth::Bits24: {
      const bool alpha = Image.HasAlphaChannel();
      Image.SetPixelFormat(pg24RGB);
      if (Image.PixelFormat() != pg24RGB) return false;
      if (Depth == TPgPageDepth::Bits32) Image.AlphaChannel();
      else if (alpha) Image.RemoveAlphaChannel();
      Params.BitsPerSample = 8;
      Params.SamplesPerPixel = Depth == TPgPageDepth::Bits32 ? 4 : 3;
      Params.TIFF_PhotometInterpret = ioTIFF_RGB;
      break;
    }
    case TPgPageDepth::Bits8:
    case TPgPageDepth::Bits4: {
      const int bits = Depth == TPgPageDepth::Bits8 ? 8 : 4;
      Image.RemoveAlphaChannel();
      // Grey storage is taken only at 8 bits and for a page not yet in palette form; a pg8p page
      // goes through ToPalette even when all its colours are grey.
      if (bits == 8 && Image.PixelFormat() != pg8p && PgIsGrayImage(Image)) {
        Image.SetPixelFormat(pg8g);
        if (Image.PixelFormat() != pg8g) return false;
        Params.TIFF_PhotometInterpret = ioTIFF_BLACKISZERO;
      } else {
        // 1 << bits allows 256 or 16 colours. A 4-bit page still sits in a pg8p bitmap;
        // BitsPerSample alone says 4.
        if (!ToPalette(Image, 1 << bits)) return false;
        Params.TIFF_PhotometInterpret = ioTIFF_RGBPALETTE;
      }
      Params.BitsPerSample = bits;
      Params.SamplesPerPixel = 1;
      break;
    }
    case TPgPageDepth::Bits1: {
      Image.RemoveAlphaChannel();
      if (Image.PixelFormat() != pg1g) {
        TPgBitmap bw;
        PgConvertTo1Bit(Image, bw, Dither);
        if (bw.PixelFormat() != pg1g) return false;
        Image.Assign(bw);
      }
      Params.BitsPerSample = 1;
      Params.SamplesPerPixel = 1;
      Params.TIFF_PhotometInterpret = ioTIFF_BLACKISZERO;
      break;
    }
  }
  Params.TIFF_Edits |= kPgEditPixels;
  // The depth asked for decides the samples stored: an alpha sample at 32
  // bits only, and nothing of the samples the page had beside.
  Params.TIFF_AlphaSample = Depth == TPgPageDepth::Bits32;
  Params.TIFF_SamplesNotHeld = 0;
  // A page made black and white is stored as fax Group 4, as a fax archive
  // expects, unless it has a fax coding already or is kept uncompressed; at
  // other depths a compression the new depth cannot be stored with gives
  // way to LZW.
  if (Depth == TPgPageDepth::Bits1) {
    if (!IsFax(Params.TIFF_Compression) && Params.TIFF_Compression != ioTIFF_UNCOMPRESSED)
      Params.TIFF_Compression = ioTIFF_G4FAX;
  } else if (IsFax(Params.TIFF_Compression) || (Depth != TPgPageDepth::Bits24 && IsJPEG(Params.TIFF_Compression))) {
    Params.TIFF_Compression = ioTIFF_LZW;
  }
  return true;
}

std::optional<TPgBinarizeMethod> PgBinarizeMethodByName(const std::string& Name) {
  if (Name == "sauvola") return TPgBinarizeMethod::Sauvola;
  if (Name == "threshold") return TPgBinarizeMethod::Threshold;
  return std::nullopt;
}

bool PgBinarizePage(TPgBitmap& Image, TIOParams& Params, TPgBinarizeMethod Method) {
  if (Image.IsEmpty()) return false;
  if (Image.PixelFormat() != pg1g) {
    TPgBitmap bw;
    if (Method == TPgBinarizeMethod::Sauvola) {
      if (!PgSauvolaThreshold(Image, bw, PgSauvolaWindow(Image.Width(), Params.DpiX()))) return false;
    } else {
      PgConvertToBWThreshold(Image, bw, kPgThresholdMean);
      if (bw.PixelFormat() != pg1g) return false;
    }
    // Assigned before the call below, so PgSetPageDepth finds a pg1g page, skips its own
    // conversion and never applies the dither method passed.
    Image.Assign(bw);
  }
  // The page is black and white now: the 1-bit depth's record.
  return PgSetPageDepth(Image, Params, TPgPageDepth::Bits1, pgThreshold);
}

// A page not in pg1g fails here rather than being converted, so a caller that accepts colour
// checks the format first, as PgCleanUpPage does. Removed is then left unset.
bool PgDespecklePage(TPgBitmap& Image, TIOParams& Params, int Size, int64_t* Removed) {
  if (Image.PixelFormat() != pg1g) return false;
  const int small = PgDefaultSpeckleSize(Params.DpiX());
  const int64_t n = PgDespeckle(Image, Size > 0 ? Size : small, small, PgSpeckleReach(Params.DpiX()));
  if (Removed != nullptr) *Removed = n;
  if (n > 0) Params.TIFF_Edits |= kPgEditPixels;
  return true;
}

bool PgDeskewPage(TPgBitmap& Image, TIOParams& Params, double* Angle, double* Confidence) {
  if (Image.IsEmpty()) return false;
  const int w = Image.Width(), h = Image.Height();
  const TPgSkew skew = PgDeskew(Image);
  if (Angle != nullptr) *Angle = skew.Angle;
  if (Confidence != nullptr) *Confidence = skew.Confidence;
  if (Image.IsEmpty() || Image.Width() != w || Image.Height() != h) return false;
  // A skew of -0.3 counts by its size, one of 0.02 does not. A doubtful or tiny skew still returns
  // true, just without an edit noted.
  if (skew.Confidence >= kPgSkewMinConfidence && std::fabs(skew.Angle) >= 0.05)
    Params.TIFF_Edits |= kPgEditGeometry | kPgEditPixels;
  return true;
}

bool PgRemoveBorderPage(TPgBitmap& Image, TIOParams& Params, TPgBorderMode Mode, int Margin,
                        TPgBorderRemoval* Result) {
  if (Image.IsEmpty()) return false;
  const int w = Image.Width(), h = Image.Height();
  const TPgBorderRemoval r = PgRemoveBorder(Image, Params.DpiX(), Mode, Margin);
  if (Result != nullptr) *Result = r;
  if (Image.IsEmpty()) return false;
  if (r.Filled > 0) Params.TIFF_Edits |= kPgEditPixels;
  if (Image.Width() != w || Image.Height() != h) Params.TIFF_Edits |= kPgEditGeometry;
  return true;
}

bool PgOrientPage(TPgBitmap& Image, TIOParams& Params, TPgOrientation* Result) {
  if (Image.IsEmpty()) return false;
  const TPgOrientation o = PgDetectOrientation(Image);
  if (Result != nullptr) *Result = o;
  // Not being able to tell is no failure: the page stays as it is and the result is true. Pass
  // Result to see the confidence, as PgCleanUpPage does to ask again after deskew.
  if (o.Confidence >= kPgOrientMinConfidence && o.QuarterTurns != 0) PgRotatePage(Image, Params, o.QuarterTurns);
  return !Image.IsEmpty();
}

double PgPageBlankScore(const TPgBitmap& Image, const TIOParams& Params) {
  return PgBlankScore(Image, Params.DpiX());
}

bool PgEditFrames(TPgCustomMultiBitmap& Frames, const std::vector<int>& Pages, const TPgPageEdit& Edit,
                  std::vector<TPgFrame>& Out, int& FailedIndex, TPgFailure* Why, const TPgPagesDone& Done) {
  Out.clear();
  FailedIndex = -1;
  const size_t n = Pages.size();
  for (int idx : Pages)
    if (!Frames.HasImage(idx)) {
      // idx refers into Pages, so the address difference is its position: with pages 4, 7, 9 and 7
      // missing, FailedIndex is 1, not 7.
      FailedIndex = int(&idx - Pages.data());
      return false;
    }
  // Edited on the workers, made into frames in page order on this thread.
  struct TSlot {
    TPgBitmap Image;
    TIOParams Params;
    TPgFailure Why;
    bool Ok = false;
  };
  std::vector<TSlot> slots(n);
  std::vector<const TIOParams*> params(n);
  // Fetched before the workers start, so they only read records; the list must keep them alive
  // until the run ends.
  for (size_t k = 0; k < n; ++k) params[k] = Frames.GetParams(Pages[k]);
  std::vector<TPgFrame> made;
  made.reserve(n);
  // Each call writes only slot k, so the workers need no lock among themselves, but Edit may run
  // for several pages at once and must allow that. An early return leaves Ok false, which commit
  // reports.
  auto work = [&](int64_t k, int) {
    TSlot& s = slots[size_t(k)];
    Frames.CopyToPgBitmap(Pages[size_t(k)], s.Image, &s.Why);
    if (s.Image.IsEmpty() || params[size_t(k)] == nullptr) return;
    s.Params.Assign(*params[size_t(k)]);
    s.Ok = Edit(s.Image, s.Params);
  };
  bool stopped = false;  // by Done
  auto commit = [&](int64_t k) {
    TSlot& s = slots[size_t(k)];
    if (s.Ok) {
      TPgFrame f = Frames.MakeFrame(s.Image, s.Params, Frames.GetImageInfo(Pages[size_t(k)]));
      s.Ok = bool(f);
      if (f) made.push_back(std::move(f));
    }
    s.Image.FreeImage();
    if (s.Ok) {
      // Done gets the number of pages finished and stops the run by returning false; FailedIndex
      // then stays -1, which tells a stop from a failure.
      stopped = Done && !Done(int(k) + 1);
      return !stopped;
    }
    FailedIndex = int(k);
    if (Why != nullptr) *Why = s.Why;
    return false;
  };
  PgRunPages(int64_t(n), {}, nullptr, work, commit);
  // All or nothing: frames already made are given back through DiscardFrame and Out stays empty.
  if (FailedIndex >= 0 || stopped) {
    for (TPgFrame& f : made) Frames.DiscardFrame(f);
    return false;
  }
  Out = std::move(made);
  return true;
}

std::vector<double> PgFrameBlankScores(TPgCustomMultiBitmap& Frames, const std::vector<int>& Pages,
                                       const TPgPagesDone& Done) {
  // -1 marks a page with no score: missing, unreadable, without a record, or not reached before
  // Done stopped the run.
  std::vector<double> scores(Pages.size(), -1.0);
  std::vector<const TIOParams*> params(Pages.size());
  for (size_t k = 0; k < Pages.size(); ++k) params[k] = Frames.GetParams(Pages[k]);
  PgRunPages(
      int64_t(Pages.size()), {}, nullptr,
      [&](int64_t k, int) {
        TPgBitmap image;
        if (!Frames.HasImage(Pages[size_t(k)])) return;
        TPgFailure why;
        Frames.CopyToPgBitmap(Pages[size_t(k)], image, &why);
        if (image.IsEmpty() || params[size_t(k)] == nullptr) return;
        scores[size_t(k)] = PgPageBlankScore(image, *params[size_t(k)]);
      },
      [&](int64_t k) { return !Done || Done(int(k) + 1); });
  return scores;
}

void PgApplySaveAsRule(TPgCustomMultiBitmap& Frames, int Selected, TPgSaveAsCompression Rule) {
  if (Rule != TPgSaveAsCompression::SelectedAsFax) return;
  // The writer stores fax Group 4 for a one-bit page and keeps a colour or
  // grey page uncompressed rather than reduce it.
  if (TIOParams* p = Frames.GetParams(Selected)) p->TIFF_Compression = ioTIFF_G4FAX;
}

// An empty frame comes back for a missing page, a failed copy or an edit that refuses. Why is
// passed only to the copy, so a missing page leaves it as it was.
TPgFrame PgEditedFrame(TPgCustomMultiBitmap& Frames, int Idx,
                       const std::function<bool(TPgBitmap& Image, TIOParams& Params)>& Edit, TPgFailure* Why) {
  if (!Frames.HasImage(Idx)) return {};
  TPgBitmap image;
  Frames.CopyToPgBitmap(Idx, image, Why);
  if (image.IsEmpty()) return {};
  TIOParams params;
  params.Assign(*Frames.GetParams(Idx));
  if (!Edit(image, params)) return {};
  return Frames.MakeFrame(image, params, Frames.GetImageInfo(Idx));
}

TPgFrame PgTurnedFrame(TPgCustomMultiBitmap& Frames, int Idx, int QuarterTurns) {
  // This path hands over no record, so a page whose record was changed goes through the bitmap
  // instead, where the record is copied along.
  if (auto page = Frames.StoredPage(Idx); page && Frames.StoredParamsUnchanged(Idx))
    return Frames.MakeStoredFrame(page->Turned(QuarterTurns), Frames.GetImageInfo(Idx));
  return PgEditedFrame(Frames, Idx, [QuarterTurns](TPgBitmap& Image, TIOParams& Params) {
    PgRotatePage(Image, Params, QuarterTurns);
    return true;
  });
}

TPgFrame PgCompressedFrame(TPgCustomMultiBitmap& Frames, int Idx, TIOTIFFCompression Compression,
                           int JPEGQuality) {
  if (auto page = Frames.StoredPage(Idx)) {
    const TPgImageInfo* info = Frames.GetImageInfo(Idx);
    const TIOParams* params = Frames.GetParams(Idx);
    if (info == nullptr || params == nullptr) return {};
    if (!PgCompressionFits(Compression, Frames.Store().ImagePixelFormat(info->image))) return {};
    TPgFrame frame = Frames.MakeStoredFrame(page, info);
    if (!frame) return frame;
    // The new frame gets a record of its own, so the listed page keeps its compression. Because
    // changed settings travel in it, this path needs no StoredParamsUnchanged test.
    frame.Params = std::make_unique<TIOParams>();
    frame.Params->Assign(*params);
    PgSetPageCompression(*frame.Params, Compression, JPEGQuality);
    return frame;
  }
  return PgEditedFrame(Frames, Idx, [Compression, JPEGQuality](TPgBitmap& Image, TIOParams& Params) {
    if (!PgCompressionFits(Compression, Image.PixelFormat())) return false;
    PgSetPageCompression(Params, Compression, JPEGQuality);
    return true;
  });
}

}  // namespace pg
