// What a page really gets: the record's request (bits, samples, photometric,
// compression) brought to what the image can be stored as, the working image
// converted where the request needs it, and the writer context's choices.
#include <algorithm>

#include "image/bilevel.h"
#include "image/quantizer.h"
#include "tiff/codec/ccitt.h"
#include "tiff/codec/lab.h"
#include "tiff/codec/zstd.h"
#include "tiff/write/tiff_writer_impl.h"

namespace pg::tiffwrite {

namespace {

bool IsGreyFormat(TPgPixelFormat f) { return f == pg8g || f == pg16g || f == pg32f; }
bool IsOneSampleFormat(TPgPixelFormat f) { return f == pg8p || IsGreyFormat(f); }
bool IsJPEGRequest(TIOTIFFCompression c) { return c == ioTIFF_JPEG || c == ioTIFF_OLDJPEG; }
bool IsBilevelPhotomet(TIOTIFFPhotometInterpret p) { return p == ioTIFF_WHITEISZERO || p == ioTIFF_BLACKISZERO; }

int OwnDepth(TPgPixelFormat f) { return f == pg16g ? 16 : f == pg32f ? 32 : 8; }

// Depths a one-sample page of this format is written at: 1 to 8 bits, 16,
// and for floats their own 32.
bool SupportedDepth(TPgPixelFormat f, int Bits) {
  return (Bits >= 1 && Bits <= 8) || Bits == 16 || (f == pg32f && Bits == 32);
}

// An L*a*b* image stored in another colour space takes the colours the
// reader shows for such a page (tiff/codec/lab.h), against the page's white point,
// so that the page looks the same before and after.
std::unique_ptr<TPgBitmap> LabShownCopy(const TPgBitmap& Source, const TIOParams& P) {
  auto b = std::make_unique<TPgBitmap>();
  const int w = Source.Width();
  if (!b->Allocate(w, Source.Height(), pg24RGB)) return nullptr;
  const double white[2] = {P.EXIF_WhitePoint[0], P.EXIF_WhitePoint[1]};
  const TLabToRGB lab(white);
  for (int y = 0; y < Source.Height(); ++y) {
    uint8_t* d = b->Scanline(y);
    lab.Row(Source.Scanline(y), 3, d, w);
    for (int x = 0; x < w; ++x) std::swap(d[x * 3], d[x * 3 + 2]);  // R, G, B to the bitmap's B, G, R
  }
  if (const TPgBitmap* a = Source.AlphaChannelOpt()) b->ReplaceAlphaChannel(std::make_unique<TPgBitmap>(*a));
  return b;
}

// Formats the row packer does not take are converted first: pg32RGB to
// pg24RGB (its alpha moves to the plane), CIE L*a*b* images not asked to be
// stored as such to pg24RGB.
bool PrepareWorkImage(TPgBitmap& Image, TIOParams& P, TWorkImage& W) {
  W.Image = &Image;
  const TPgPixelFormat f = Image.PixelFormat();
  if (f == pgNull || Image.IsEmpty() || Image.Width() <= 0 || Image.Height() <= 0) return false;
  if (f == pg32RGB) {
    W.Replace(ConvertedCopy(Image, pg24RGB));
    return W.Image != nullptr;
  }
  // The JPEG encoder takes the other formats as they are (it converts a
  // band of rows at a time); L*a*b* goes to it in the colours shown.
  if (f == pgCIELab && (P.TIFF_PhotometInterpret != ioTIFF_CIELAB || IsJPEGRequest(P.TIFF_Compression))) {
    W.Replace(LabShownCopy(Image, P));
    return W.Image != nullptr;
  }
  return true;
}

// A palette image asked for a palette of fewer than 256 entries is quantized
// from its colours: its own indices may exceed the smaller range.
bool SmallPaletteWorkImage(const TIOParams& P, TWorkImage& W) {
  const bool reduced = P.BitsPerSample >= 2 || P.TIFF_PhotometInterpret == ioTIFF_RGBPALETTE;
  if (W.Image->PixelFormat() != pg8p || P.SamplesPerPixel != 1 || P.BitsPerSample >= 8 || !reduced ||
      IsJPEGRequest(P.TIFF_Compression))
    return true;
  W.Replace(ConvertedCopy(*W.Image, pg24RGB));
  return W.Image != nullptr;
}

// Requests that cannot describe the image's samples are brought to ones
// that do, before the ordered rules run: a one-sample image is stored with
// one sample, as grey (or its palette), at a depth its rows can give; a
// CIE L*a*b* image as 8-bit L*a*b*.
void ReconcileRequest(const TPgBitmap& W, TIOParams& P) {
  if (IsJPEGRequest(P.TIFF_Compression)) return;
  const TPgPixelFormat f = W.PixelFormat();
  if (IsOneSampleFormat(f)) {
    // A request for several samples was not made for this image: it keeps
    // its own depth.
    if (P.SamplesPerPixel != 1 || !SupportedDepth(f, P.BitsPerSample)) P.BitsPerSample = OwnDepth(f);
    P.SamplesPerPixel = 1;
    const auto ph = P.TIFF_PhotometInterpret;
    if (f == pg8p && !IsBilevelPhotomet(ph)) P.TIFF_PhotometInterpret = ioTIFF_RGBPALETTE;
    if (IsGreyFormat(f) && !IsBilevelPhotomet(ph)) P.TIFF_PhotometInterpret = ioTIFF_BLACKISZERO;
  } else if (f == pgCIELab) {
    P.SamplesPerPixel = 3;
    P.BitsPerSample = 8;
  }
}

// Steps that turn one-bit requests into bilevel pages and 8-bit colour
// requests of fewer samples into palettes.
void BilevelAndPaletteRequests(const TPgBitmap& W, TIOParams& P, bool Alpha) {
  int& bps = P.BitsPerSample;
  int& spp = P.SamplesPerPixel;
  auto& ph = P.TIFF_PhotometInterpret;
  const TPgPixelFormat f = W.PixelFormat();
  if (P.TIFF_Compression == ioTIFF_JPEG || P.TIFF_Compression == ioTIFF_OLDJPEG) {
    bps = 8;
    if (spp != 1 && spp != 3) spp = 3;
  }
  // One bit per pixel in a colour space that has no one-bit form is
  // black-and-white; so is a one-bit image asked for a one-bit palette or mask.
  if (spp == 1 && bps == 1 &&
      (ph == ioTIFF_RGB || ph == ioTIFF_CMYK || ph == ioTIFF_YCBCR || ph == ioTIFF_CIELAB ||
       (f == pg1g && ph != ioTIFF_WHITEISZERO)))
    ph = ioTIFF_BLACKISZERO;
  // Grey with alpha under 8 bits keeps one grey sample of its depth; the
  // alpha goes beside it at that depth (see DecideContext).
  if (f == pg24RGB && spp == 2 && bps >= 2 && bps < 8 && Alpha && IsBilevelPhotomet(ph)) spp = 1;
  if (f == pg24RGB && spp <= 2 && bps == 8) {
    if (!Alpha) {
      ph = ioTIFF_RGBPALETTE;
      spp = 1;
    } else if (IsBilevelPhotomet(ph)) {
      // Grey with alpha stays grey with alpha (the quantizer tells whether
      // the image still is grey) and keeps its compression.
      spp = 1;
      ph = ioTIFF_BLACKISZERO;
    } else {
      ph = ioTIFF_RGB;
      spp = 3;
    }
  }
}

// A bilevel target gets a one-bit working image; a one-bit image that is not
// stored as one bit becomes 24-bit colour, except for JPEG, whose encoder
// widens it a band of rows at a time.
bool BilevelWorkImage(TIOParams& P, TWorkImage& W) {
  const bool target = P.BitsPerSample == 1 && P.SamplesPerPixel == 1 && IsBilevelPhotomet(P.TIFF_PhotometInterpret);
  const TPgPixelFormat f = W.Image->PixelFormat();
  if (IsJPEGRequest(P.TIFF_Compression)) return true;
  if (target && f != pg1g) {
    TRGB dark{}, light{};
    std::unique_ptr<TPgBitmap> b = ConvertToBilevel(*W.Image, dark, light, false);
    if (!b || b->IsEmpty()) return false;
    W.Replace(std::move(b));
  } else if (!target && f == pg1g) {
    W.Replace(ConvertedCopy(*W.Image, pg24RGB));
    if (W.Image == nullptr) return false;
  }
  return true;
}

bool KeepsCompressionOnPalette(TIOTIFFCompression c) {
  // Deflate is ZIP under its other name: both are kept.
  return c == ioTIFF_LZW || c == ioTIFF_PACKBITS || c == ioTIFF_ZIP || c == ioTIFF_DEFLATE;
}

// Palette and reduced grey pages: the quantizer decides between grey levels
// and a palette. Only a one-sample page uses the quantizer's indices; for
// the others (which the rules below turn into colour) the grey test alone
// decides, without building a palette.
void ReducedPage(const TPgBitmap& W, TIOParams& P, TTIFFWriterContext& C, bool Alpha) {
  int& bps = P.BitsPerSample;
  const bool reduced = (P.SamplesPerPixel == 1 && bps >= 2 && bps <= 8) || bps == 16 ||
                       (bps <= 1 && P.TIFF_PhotometInterpret == ioTIFF_RGBPALETTE);
  if (!reduced) {
    if ((P.SamplesPerPixel == 1 || P.SamplesPerPixel == 4) && W.PixelFormat() == pg24RGB) {
      P.SamplesPerPixel = 3;
      bps = 24;
      P.TIFF_PhotometInterpret = ioTIFF_BLACKISZERO;
    }
    return;
  }
  if (bps < 1) bps = 1;
  C.NCol = bps >= 8 ? 256 : 1 << bps;
  bool grey;
  if (P.SamplesPerPixel == 1) {
    C.qt = std::make_unique<TPgQuantizer>(W, C.Palette, C.NCol, false);
    grey = C.qt->GrayScale();
  } else {
    grey = PgIsGrayImage(W);
  }
  if (grey) {
    P.TIFF_PhotometInterpret = ioTIFF_BLACKISZERO;
  } else if (Alpha && W.PixelFormat() == pg24RGB && !IsJPEGRequest(P.TIFF_Compression)) {
    // A palette carries no alpha: a colour image with transparency is
    // stored as RGB with alpha instead.
    C.qt.reset();
    C.NCol = 0;
    P.TIFF_PhotometInterpret = ioTIFF_RGB;
    P.SamplesPerPixel = 3;
    bps = 8;
  } else {
    if (!KeepsCompressionOnPalette(P.TIFF_Compression)) P.TIFF_Compression = ioTIFF_UNCOMPRESSED;
    P.TIFF_PhotometInterpret = ioTIFF_RGBPALETTE;
    if (bps == 16) bps = 8;
  }
}

void LayoutRules(const TPgBitmap& W, TIOParams& P) {
  int& bps = P.BitsPerSample;
  int& spp = P.SamplesPerPixel;
  auto& ph = P.TIFF_PhotometInterpret;
  const TPgPixelFormat f = W.PixelFormat();
  if (ph == ioTIFF_RGBPALETTE && spp >= 2) ph = ioTIFF_RGB;
  if (f == pg48RGB) spp = 3, bps = 16, ph = ioTIFF_RGB;
  if (bps > 8 && spp != 1) spp = 3, bps = 8, ph = ioTIFF_RGB;
  if (IsBilevelPhotomet(ph) && bps == 8 && spp == 3) ph = ioTIFF_RGB;
  if (ph == ioTIFF_RGB && spp == 1 && bps == 1) ph = ioTIFF_BLACKISZERO;
  if (ph == ioTIFF_YCBCR && P.TIFF_Compression != ioTIFF_JPEG) ph = ioTIFF_RGB;
  if (ph == ioTIFF_RGB && spp > 3) spp = 3;
  // 48-bit colour again, so that the depth rule above cannot reduce it.
  if (f == pg48RGB) spp = 3, bps = 16, ph = ioTIFF_RGB;
  if (f == pgCMYK) spp = 4, bps = 8, ph = ioTIFF_CMYK;
}

// The colour rows of a 24-bit image are 8-bit samples: RGB, CMYK or
// L*a*b*. Grey or palette photometrics stay only where the quantizer gives
// their indices.
void SettleColourLayout(const TPgBitmap& W, TIOParams& P, const TTIFFWriterContext& C) {
  if (IsJPEGRequest(P.TIFF_Compression)) return;
  auto& ph = P.TIFF_PhotometInterpret;
  if (W.PixelFormat() == pgCIELab) {
    ph = ioTIFF_CIELAB;
    P.SamplesPerPixel = 3;
    P.BitsPerSample = 8;
    return;
  }
  if (W.PixelFormat() != pg24RGB) return;
  const bool indexed = IsBilevelPhotomet(ph) || ph == ioTIFF_RGBPALETTE;
  if (indexed && P.SamplesPerPixel == 1 && C.qt && P.BitsPerSample <= 16) return;
  if (indexed) ph = ioTIFF_RGB;
  P.SamplesPerPixel = ph == ioTIFF_CMYK ? 4 : 3;
  P.BitsPerSample = 8;
}

}  // namespace

std::unique_ptr<TPgBitmap> ConvertedCopy(const TPgBitmap& Source, TPgPixelFormat Format) {
  auto b = std::make_unique<TPgBitmap>();
  if (Source.PixelFormat() == pg32RGB) {
    // The copy keeps the alpha held in the fourth byte; the conversion moves
    // it to the plane.
    *b = Source;
    b->SetPixelFormat(Format);
  } else {
    if (!b->Allocate(Source.Width(), Source.Height(), Format)) return nullptr;
    b->CopyAndConvertFormat(Source);
    if (const TPgBitmap* a = Source.AlphaChannelOpt()) b->ReplaceAlphaChannel(std::make_unique<TPgBitmap>(*a));
  }
  if (b->PixelFormat() != Format || b->IsEmpty()) return nullptr;
  return b;
}

bool HasPartialAlpha(const TPgBitmap& W) {
  const TPgBitmap* a = W.AlphaChannelOpt();
  return a != nullptr && !a->IsEmpty() && !a->Full();
}

bool NormaliseParams(TPgBitmap& Image, TIOParams& P, TWorkImage& W, TTIFFWriterContext& C) {
  // A page that stores an alpha sample keeps it, opaque or not; otherwise a
  // fully opaque alpha channel is dropped here, so that "has alpha" means
  // "has transparency" below.
  C.KeepAlpha = P.TIFF_AlphaSample;
  const bool alpha = C.KeepAlpha || Image.HasAlphaChannel(true);
  // JPEG cannot carry transparency: such a page is stored without loss.
  if (alpha && IsJPEGRequest(P.TIFF_Compression)) P.TIFF_Compression = ioTIFF_UNCOMPRESSED;
  if (!PrepareWorkImage(Image, P, W)) return false;
  ReconcileRequest(*W.Image, P);
  if (!SmallPaletteWorkImage(P, W)) return false;
  // A palette image with transparency is written from its colours (see
  // ReducedPage).
  if (alpha && W.Image->PixelFormat() == pg8p && !IsJPEGRequest(P.TIFF_Compression) &&
      (C.KeepAlpha || HasPartialAlpha(*W.Image))) {
    W.Replace(ConvertedCopy(*W.Image, pg24RGB));
    if (W.Image == nullptr) return false;
  }
  BilevelAndPaletteRequests(*W.Image, P, alpha);
  if (!BilevelWorkImage(P, W)) return false;
  ReducedPage(*W.Image, P, C, alpha);
  LayoutRules(*W.Image, P);
  SettleColourLayout(*W.Image, P, C);
  return true;
}

namespace {

TIOTIFFPhotometInterpret PhotometFromRequest(TIOParams& P) {
  switch (P.TIFF_PhotometInterpret) {
    case ioTIFF_WHITEISZERO:
    case ioTIFF_BLACKISZERO: return ioTIFF_BLACKISZERO;
    case ioTIFF_RGBPALETTE:
    case ioTIFF_CIELAB: return P.TIFF_PhotometInterpret;
    case ioTIFF_CMYK: P.SamplesPerPixel = 4; return ioTIFF_CMYK;
    default: return ioTIFF_RGB;
  }
}

void JPEGPhotomet(const TIOParams& P, TTIFFWriterContext& C) {
  C.jpegquality = uint32_t(std::clamp(P.TIFF_JPEGQuality, 1, 100));
  C.jpegcolorspace = P.TIFF_JPEGColorSpace;
  // A one-sample grey page stays one sample, whatever colour space a colour
  // page would take.
  if (P.SamplesPerPixel == 1 && IsBilevelPhotomet(P.TIFF_PhotometInterpret)) C.jpegcolorspace = ioJPEG_GRAYLEV;
  switch (C.jpegcolorspace) {
    case ioJPEG_RGB: C.Photomet = ioTIFF_RGB; break;
    case ioJPEG_GRAYLEV: C.Photomet = ioTIFF_BLACKISZERO; break;
    case ioJPEG_CMYK: C.Photomet = ioTIFF_CMYK; break;
    case ioJPEG_YCbCrK:
      // TIFF has no YCCK pages: such a request is stored as RGB.
      C.Photomet = ioTIFF_RGB;
      C.jpegcolorspace = ioJPEG_RGB;
      break;
    default:
      C.Photomet = ioTIFF_YCBCR;
      C.jpegcolorspace = ioJPEG_YCbCr;
      break;
  }
}

// The Compression tag from the request, with the fax, LZW and JPEG effects.
void CompressionFromRequest(const TIOParams& P, TTIFFWriterContext& C) {
  switch (P.TIFF_Compression) {
    case ioTIFF_CCITT1D: C.Compression = 2; break;
    case ioTIFF_G3FAX1D: C.Compression = 3; break;
    case ioTIFF_G3FAX2D: C.Compression = 3, C.T4Options = 1; break;
    case ioTIFF_G4FAX: C.Compression = 4; break;
    case ioTIFF_LZW: C.Compression = 5, C.Predictor = 2; break;
    case ioTIFF_OLDJPEG: C.Compression = 6; break;
    case ioTIFF_JPEG: C.Compression = 7; break;
    case ioTIFF_PACKBITS: C.Compression = 32773; break;
    // Each name keeps its own tag, so that a page read is written back
    // with the tag it had (the reader names 8 Deflate and 32946 ZIP).
    case ioTIFF_ZIP: C.Compression = 32946; break;
    case ioTIFF_DEFLATE: C.Compression = 8; break;
    case ioTIFF_ZSTD: C.Compression = kTIFFCompressionZSTD; break;
    // WebP and LZMA are read, not written: their pages are stored with
    // LZW, lossless.
    case ioTIFF_WEBP:
    case ioTIFF_LZMA: C.Compression = 5, C.Predictor = 2; break;
    default: C.Compression = 1; break;
  }
  if (IsFaxCompression(C.Compression)) {
    C.Photomet = ioTIFF_WHITEISZERO;
    C.InvertBits = true;
  }
  if (IsJPEGCompression(C.Compression)) JPEGPhotomet(P, C);
}

bool IsLosslessCoder(int32_t Compression) {
  return Compression == 1 || Compression == 5 || Compression == 32773 || IsDeflateCompression(Compression) ||
         Compression == kTIFFCompressionZSTD;
}

// Horizontal differencing where the coder and the samples take it: asked
// by the record, or by the writer's own rule (LZW colour of 8-bit samples
// without alpha).
int32_t ChoosePredictor(const TPgBitmap& W, const TIOParams& P, const TTIFFWriterContext& C, bool Alpha) {
  if (!TakesPredictor(C.Compression)) return 1;
  if (W.PixelFormat() == pg1g || C.Photomet == ioTIFF_RGBPALETTE) return 1;
  if (C.BitsPerSample != 8 && C.BitsPerSample != 16) return 1;
  if (P.TIFF_Predictor == 2) return 2;
  if (P.TIFF_Predictor != 0 || C.Compression != 5) return 1;
  const int spp = P.SamplesPerPixel;
  const bool own = C.BitsPerSample == 8 && (spp == 1 || spp == 3) && C.Photomet != ioTIFF_BLACKISZERO && !Alpha;
  return own ? 2 : 1;
}

// Bits of each stored sample.
int32_t StoredBits(const TPgBitmap& W, const TIOParams& P, const TTIFFWriterContext& C) {
  if (IsJPEGCompression(C.Compression)) return 8;
  if (W.PixelFormat() == pg1g) return 1;
  if (C.ColourSamples == 1) return P.BitsPerSample;
  return W.PixelFormat() == pg48RGB ? 16 : 8;
}

}  // namespace

int32_t StoredSamples(const TTIFFWriterContext& C) { return C.ColourSamples + (C.hasalpha ? 1 : 0); }

void DecideContext(const TPgBitmap& W, TIOParams& P, TTIFFWriterContext& C) {
  C.T4Options = 0;
  C.Photomet = PhotometFromRequest(P);
  const TIOTIFFPhotometInterpret plain = C.Photomet;
  CompressionFromRequest(P, C);
  C.FillOrder = P.TIFF_FillOrder == 2 ? 2 : 1;
  // A one-bit image stored as JPEG is widened by the encoder: it is not a
  // bilevel page.
  const bool bilevel = W.PixelFormat() == pg1g && !IsJPEGCompression(C.Compression);
  // Fax coding is for one-bit images only (and rows the coder accepts);
  // the record keeps asking for it.
  if (IsFaxCompression(C.Compression) && (!bilevel || W.Width() > kFaxMaxWidth)) {
    C.Compression = 1;
    C.T4Options = 0;
    C.InvertBits = false;
    C.Photomet = plain;
  }
  // A white-is-zero bilevel page stays white-is-zero: its rows are the
  // complement of the image's (1 = white).
  if (bilevel && !IsFaxCompression(C.Compression) && P.TIFF_PhotometInterpret == ioTIFF_WHITEISZERO) {
    C.Photomet = ioTIFF_WHITEISZERO;
    C.InvertBits = true;
  }

  // Stored layout: samples by photometric, alpha wherever a lossless coder
  // carries it (grey of 1 to 8 or 16 bits, the alpha at the grey's depth;
  // RGB, CMYK).
  const auto ph = C.Photomet;
  C.ColourSamples = bilevel || ph == ioTIFF_WHITEISZERO || ph == ioTIFF_BLACKISZERO || ph == ioTIFF_RGBPALETTE ? 1
                    : ph == ioTIFF_CMYK                                                                     ? 4
                                                                                                            : 3;
  C.BitsPerSample = StoredBits(W, P, C);
  const int k = C.ColourSamples;
  const TPgPixelFormat f = W.PixelFormat();
  const bool grey = k == 1 && !bilevel && f != pg32f && ph == ioTIFF_BLACKISZERO;
  const bool deepGrey = grey && (C.BitsPerSample == 8 || C.BitsPerSample == 16);
  const bool alpha = C.KeepAlpha || HasPartialAlpha(W);
  C.hasalpha = alpha && IsLosslessCoder(C.Compression) && (k == 3 || k == 4 || deepGrey || (grey && C.BitsPerSample < 8));
  C.Signed = deepGrey && P.TIFF_SampleFormat == 2 && !IsJPEGCompression(C.Compression);
  C.Associated = C.hasalpha && P.TIFF_AssociatedAlpha && (C.BitsPerSample == 8 || C.BitsPerSample == 16) &&
                 k != 4 && ph != ioTIFF_CIELAB;
  C.Predictor = ChoosePredictor(W, P, C, alpha);
  if (C.Photomet == ioTIFF_RGBPALETTE && C.NCol == 0) C.NCol = C.BitsPerSample >= 8 ? 256 : 1 << C.BitsPerSample;
}

}  // namespace pg::tiffwrite
