// The decision taken once per page: which pixel format the bitmap gets, how
// the decoded samples are laid out for the row kernel, which sample is alpha
// and which kernel writes the rows.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tiff/read/tiff_reader_impl.h"

namespace pg::tiffread {

namespace {

constexpr uint16_t kWhiteIsZero = photometric::WhiteIsZero, kBlackIsZero = photometric::BlackIsZero,
                   kRGB = photometric::RGB, kPalette = photometric::Palette, kCMYK = photometric::Separated,
                   kYCbCr = photometric::YCbCr, kCIELab = photometric::CIELab,
                   kMask = photometric::TransparencyMask;

// A transparency mask (1 inside the region, 0 outside) is read as a grey
// page of its values, as ImageMagick shows it: the region white.
bool IsGray(const TTIFFPageHeader& H) {
  return H.PhotometricInterpretation <= kBlackIsZero || H.PhotometricInterpretation == kMask;
}

// A palette page with three or more 8-bit samples is read as RGB: its index
// cannot be told from its colour.
bool IsRGB(const TTIFFPageHeader& H) {
  uint16_t p = H.PhotometricInterpretation;
  return p == kRGB || (p == kPalette && H.SamplesPerPixel >= 3 && H.BitsPerSample == 8);
}

int ColourChannels(const TTIFFPageHeader& H) {
  if (IsGray(H) || H.PhotometricInterpretation == kPalette) return 1;
  if (H.PhotometricInterpretation == kCMYK) return 4;
  return 3;
}

// Which sample holds alpha. Declared extra samples decide: the first one
// marked associated (1) or unassociated (2) alpha; an extra sample of
// unspecified meaning (0) right after the colour samples is alpha, as
// libtiff's RGBA reader takes it: associated on an RGB page, plain on a
// grey or palette page. Without the tag, the second sample of a grey or
// palette page is plain alpha (such pages have no other use for it) and the
// fourth of an RGB page associated alpha (libtiff's directory reader
// declares it unspecified, which its RGBA reader then takes so).
}  // namespace

void FindAlpha(const TTIFFPageHeader& H, int32_t& Sample, TAlphaKind& Kind) {
  Sample = -1;
  Kind = TAlphaKind::None;
  int base = ColourChannels(H);
  if (H.SamplesPerPixel <= base) return;
  // A grey page takes alpha from its second sample only when that is its
  // one extra sample (with more, libtiff's RGBA reader shows it opaque).
  if (base == 1 && H.PhotometricInterpretation != kPalette && H.SamplesPerPixel > 2) return;
  if (H.ExtraSamplesCount >= 1) {
    for (int i = 0; i < H.ExtraSamplesCount && base + i < H.SamplesPerPixel; ++i) {
      int v = H.ExtraSamplesVal[i];
      if (v == 1 || v == 2) {
        Sample = base + i;
        Kind = v == 1 ? TAlphaKind::Associated : TAlphaKind::Unassociated;
        return;
      }
    }
    if (H.ExtraSamplesVal[0] == 0) {
      Sample = base;
      Kind = H.PhotometricInterpretation == kRGB ? TAlphaKind::Associated : TAlphaKind::Unassociated;
    }
    return;
  }
  if (H.PhotometricInterpretation == kRGB && H.SamplesPerPixel == 4) {
    Sample = 3;
    Kind = TAlphaKind::Associated;
    return;
  }
  // A page without PhotometricInterpretation has extra samples of no
  // stated meaning (libtiff's reading): no alpha.
  if (base == 1 && H.PhotometricInterpretation != kCMYK && !H.PhotometricGuessed) {
    Sample = 1;
    Kind = TAlphaKind::Unassociated;
  }
}

namespace {

int SampleBytes(int32_t Bits) { return Bits <= 8 ? 1 : Bits <= 16 ? 2 : 4; }

// Whole numbers (unsigned, signed, of no stated kind, or a value no
// writer should use): the samples every integer kernel takes.
bool IntegerSamples(const TTIFFPageHeader& H) {
  return H.SampleFormat != 3 && H.SampleFormat != 5 && H.SampleFormat != 6;
}

// Floating point is read at 32 bits only; complex samples not at all.
bool ReadableSamples(const TTIFFPageHeader& H) {
  return IntegerSamples(H) || (H.SampleFormat == 3 && H.BitsPerSample == 32);
}

bool IsBilevel(const TTIFFPageHeader& H) {
  return IsGray(H) && H.SamplesPerPixel == 1 && H.BitsPerSample == 1;
}

// Fax decoders deliver 1 for white (the pg1g convention), so their
// BlackIsZero pages are complemented; every other decoder delivers the
// stored bits, so WhiteIsZero pages are.
bool BilevelComplement(const TTIFFPageHeader& H) {
  bool fax = H.Compression >= 2 && H.Compression <= 4;
  return H.PhotometricInterpretation == kWhiteIsZero ? !fax : fax;
}

TRowKernel GrayKernel(const TTIFFPageHeader& H, TPgPixelFormat F) {
  int sb = SampleBytes(H.BitsPerSample);
  if (sb == 1) return F == pg8g ? KernelGray8 : KernelGray8RGB;
  if (sb == 2) return F == pg16g ? KernelGray16 : KernelGray16RGB;
  if (H.BitsPerSample == 32 && H.SampleFormat == 3) return KernelGrayFloat;
  // 17 to 32 bits arrive widened to 32 (see ToSampleRow): the top byte.
  if (IntegerSamples(H)) return KernelGray32RGB;
  return nullptr;
}

TRowKernel RGBKernel(const TTIFFPageHeader& H, TPgPixelFormat F) {
  int b = H.BitsPerSample;
  if (H.SamplesPerPixel == 1 && b == 16 && H.PhotometricInterpretation == kRGB) return KernelRGB555;
  if (H.SamplesPerPixel < 3) return nullptr;
  if (b == 32 && H.SampleFormat == 3) return F == pg48RGB ? KernelRGBFloatTo48 : KernelRGBFloatTo24;
  if (!IntegerSamples(H)) return nullptr;
  // Fewer than 8 bits arrive stretched to bytes, 9 to 16 widened to 16
  // bits, 17 to 32 widened to 32 (see ToSampleRow).
  if (b <= 8) return KernelRGB8;
  if (SampleBytes(b) == 2) return F == pg48RGB ? KernelRGB16To48 : KernelRGB16To24;
  return KernelRGB32To24;
}

TRowKernel OtherKernel(const TTIFFPageHeader& H, TPgPixelFormat F) {
  int b = H.BitsPerSample, s = H.SamplesPerPixel;
  switch (H.PhotometricInterpretation) {
    case kPalette:
      if (b <= 8 && !H.ColorMap.empty()) return F == pg8p ? KernelPaletteIndex : KernelPaletteRGB;
      return nullptr;
    case kCMYK:
      if (s < 4) return nullptr;
      if (b == 8) return F == pgCMYK ? KernelCMYK8 : KernelCMYK8RGB;
      if (b == 16) return F == pgCMYK ? KernelCMYK16 : KernelCMYK16RGB;
      return nullptr;
    case kCIELab:
      if (s < 3 || b != 8) return nullptr;
      return F == pgCIELab ? KernelLab8Native : KernelLab8;
    case kYCbCr: {
      // YCbCr outside JPEG: data units of h x v luma samples and two
      // chroma, h and v each 1, 2 or 4 (TIFF 6.0 section 21). Planar data
      // and extra samples only without subsampling, as in libtiff.
      int h = H.YCbCrSubSampling[0], v = H.YCbCrSubSampling[1];
      auto ok = [](int n) { return n == 1 || n == 2 || n == 4; };
      bool packed = h != 1 || v != 1;
      if (s < 3 || b != 8 || H.Compression == ctag::JPEG || !ok(h) || !ok(v)) return nullptr;
      if (packed && (s != 3 || H.PlanarConfiguration == 2)) return nullptr;
      return KernelYCbCr8;
    }
    default:
      return nullptr;
  }
}

}  // namespace

TPgPixelFormat ChoosePixelFormat(const TTIFFPageHeader& H, bool Native) {
  int b = H.BitsPerSample, s = H.SamplesPerPixel;
  uint16_t p = H.PhotometricInterpretation;
  bool gray = IsGray(H), floats = H.SampleFormat == 3;
  if (b == 1 && s == 1 && p != kPalette) return pg1g;
  if (!Native) return b == 32 && gray && floats ? pg32f : pg24RGB;
  if (b == 8 && s == 1 && p == kPalette && !H.ColorMap.empty()) return pg8p;
  // Grey with extra samples (alpha) stays grey, at 8 bits as at 16.
  if (b == 8 && gray) return pg8g;
  if (b == 16 && gray) return pg16g;
  if (b == 32 && gray && floats) return pg32f;
  if (b > 8 && b < 16 && s == 1 && gray) return pg16g;
  if (b == 8 && s >= 4 && p == kCMYK) return pgCMYK;
  if (b == 16 && s >= 4 && p == kCMYK) return pgCMYK;
  if (b == 8 && s >= 3 && p == kCIELab) return pgCIELab;
  if (b == 16 && s >= 3 && p == kRGB) return pg48RGB;
  if (b == 32 && s >= 3 && p == kRGB && floats) return pg48RGB;
  return pg24RGB;
}

int32_t SamplesNotHeld(const TTIFFPageHeader& H) {
  int32_t sample;
  TAlphaKind kind;
  FindAlpha(H, sample, kind);
  const int held = (IsRGB(H) ? 3 : ColourChannels(H)) + (sample >= 0 ? 1 : 0);
  return std::max(0, H.SamplesPerPixel - held);
}

bool PageHasTransparency(const TTIFFPageHeader& H) {
  int s = H.SamplesPerPixel;
  int32_t sample;
  TAlphaKind kind;
  FindAlpha(H, sample, kind);
  return sample >= 0 || (s == 4 && H.ExtraSamples == 2) || (s >= 4 && H.ExtraSamplesCount >= 1) ||
         (s == 4 && H.PhotometricInterpretation == kRGB);
}

TRowPlan PickRowPlan(const TTIFFPageHeader& H, bool Native, bool WithAlpha, const TRGB* Palette,
                     TIOParams* Params) {
  TRowPlan plan;
  TPgPixelFormat f = ChoosePixelFormat(H, Native);
  plan.Format = f;
  plan.FloatTemporary = !Native && f == pg32f;
  TRowContext& c = plan.Context;
  c.Samples = H.SamplesPerPixel;
  c.SampleBytes = SampleBytes(H.BitsPerSample);
  c.Palette = Palette;
  c.Params = Params;
  if (WithAlpha) FindAlpha(H, c.AlphaSample, c.Alpha);
  if (IsBilevel(H)) {
    plan.Direct = true;
    c.Complement = BilevelComplement(H);
    plan.Kernel = KernelBilevel;
    return plan;
  }
  if (!ReadableSamples(H)) return plan;  // no kernel: see UnreadLayoutReason
  // Sub-byte samples are stretched to 0..255, except palette indices.
  plan.ScaleGray = IsGray(H) || IsRGB(H);
  if (IsGray(H)) {
    c.Complement = H.PhotometricInterpretation == kWhiteIsZero;
    c.SignedGray = H.PhotometricInterpretation == kBlackIsZero && H.SampleFormat == 2;
    // One old writer stored 12-bit samples in 16-bit words.
    c.Gray16Shift = H.Software.compare(0, 15, "Look@Molli v1.1") == 0 ? 4 : 8;
    plan.Kernel = GrayKernel(H, f);
  } else if (IsRGB(H)) {
    plan.Kernel = RGBKernel(H, f);
  } else {
    plan.Kernel = OtherKernel(H, f);
    if (plan.Kernel == KernelLab8) c.Lab = TLabToRGB(H.WhitePoint);
    if (plan.Kernel == KernelYCbCr8) {
      c.YCbCr = TYCbCrToRGB(H.YCbCrCoefficients, H.ReferenceBlackWhite);
      if (H.YCbCrSubSampling[0] != 1 || H.YCbCrSubSampling[1] != 1) {
        // The block decoder spreads each unit over its pixels into a row
        // of Y, Cb, Cr samples.
        c.YCbCrH = H.YCbCrSubSampling[0];
        c.YCbCrV = H.YCbCrSubSampling[1];
        c.Samples = 3;
        plan.Direct = false;
        return plan;
      }
    }
  }
  if (f == pg1g && plan.Kernel != KernelBilevel) plan.Kernel = nullptr;
  int b = H.BitsPerSample;
  plan.Direct = H.PlanarConfiguration != 2 && (b == 8 || b == 16 || b == 32);
  if (!plan.Direct) {
    // Only the samples the kernel reads are unpacked (a page may declare
    // thousands of samples per pixel).
    int used = std::max(ColourChannels(H), c.AlphaSample + 1);
    c.Samples = std::min(c.Samples, used);
  }
  return plan;
}

std::string SampleKindText(const TTIFFPageHeader& H) {
  const std::string bits = std::to_string(H.BitsPerSample) + "-bit ";
  switch (H.SampleFormat) {
    case 3: return bits + "floating point";
    case 5: return "complex integer";
    case 6: return "complex floating point";
    default: return bits + "integer";
  }
}

std::string UnreadLayoutReason(const TTIFFPageHeader& H) {
  const int b = H.BitsPerSample, s = H.SamplesPerPixel;
  const std::string bits = std::to_string(b) + "-bit ";
  if (!ReadableSamples(H)) return "unsupported " + SampleKindText(H) + " samples";
  switch (H.PhotometricInterpretation) {
    case kYCbCr:
      if (b != 8) return "unsupported " + bits + "YCbCr";
      if (s < 3) return "YCbCr page with fewer than 3 samples";
      return "unsupported YCbCr subsampling " + std::to_string(H.YCbCrSubSampling[0]) + "x" +
             std::to_string(H.YCbCrSubSampling[1]) + (H.PlanarConfiguration == 2 ? " in planes" : "");
    case kCMYK:
      if (s < 4) return "CMYK page with fewer than 4 samples";
      return "unsupported " + bits + "CMYK";
    case kCIELab:
      if (s < 3) return "CIE L*a*b* page with fewer than 3 samples";
      return "unsupported " + bits + "CIE L*a*b*";
    case kPalette:
      if (H.ColorMap.empty()) return "palette page without a colour map";
      return "unsupported " + bits + "palette";
    case kRGB:
      if (s < 3) return "RGB page with fewer than 3 samples";
      return "unsupported " + SampleKindText(H) + " RGB";
    default:
      if (IsGray(H)) return "unsupported " + SampleKindText(H) + " grey";
      return "unsupported photometric interpretation " + std::to_string(H.PhotometricInterpretation);
  }
}

int64_t YCbCrUnitRowBytes(int64_t Stride, int32_t HSub, int32_t VSub) {
  return (Stride + HSub - 1) / HSub * (int64_t(HSub) * VSub + 2);
}

}  // namespace pg::tiffread
