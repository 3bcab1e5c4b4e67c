// One row of a page's sample data from one row of the working image: the
// kernel is chosen once per page from the working image's pixel format and
// the stored layout, and every row is then packed by a tight loop over raw
// bytes.
#include <algorithm>
#include <cstring>

#include "base/settings.h"
#include "image/bilevel.h"
#include "image/convert.h"
#include "image/convert_rows.h"
#include "image/quantizer.h"
#include "tiff/codec/predictor.h"
#include "tiff/write/tiff_writer_impl.h"

namespace pg::tiffwrite {

namespace {

// Codes of Bits bits (1..7), most significant bit first, the row ending on
// a byte boundary.
void PackCodes(const uint8_t* Codes, int Width, int Bits, uint8_t* Dst) {
  uint32_t acc = 0;
  int n = 0;
  const uint32_t mask = (1u << Bits) - 1;
  for (int x = 0; x < Width; ++x) {
    acc = (acc << Bits) | (Codes[x] & mask);
    n += Bits;
    while (n >= 8) {
      n -= 8;
      *Dst++ = uint8_t(acc >> n);
    }
  }
  if (n > 0) *Dst = uint8_t(acc << (8 - n));
}

void StoreWord(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

}  // namespace

bool TRowPacker::Init(const TPgBitmap& W, TTIFFWriterContext& C) {
  fW = &W;
  fC = &C;
  fWidth = W.Width();
  fBits = C.BitsPerSample;
  fSamples = StoredSamples(C);
  fAlpha = C.hasalpha;
  fInvert = C.InvertBits;
  fSigned = C.Signed;
  fAssociated = C.Associated;
  fPredict = C.Predictor == 2 && TakesPredictor(C.Compression);
  fSwapUnit = 1;
  const TPgPixelFormat f = W.PixelFormat();
  const auto ph = C.Photomet;
  if (f == pg1g) {
    fKind = TKind::Bilevel;
    fBits = 1;
    fSamples = 1;
  } else if (C.ColourSamples == 1) {
    if (f == pg32f && fBits == 32) {
      fKind = TKind::Floats;
    } else if (fBits == 16) {
      fKind = TKind::Words;
    } else if (fBits >= 1 && fBits <= 8) {
      fKind = TKind::Codes;
    } else {
      return false;
    }
    if (f == pg24RGB && !C.qt) return false;
    if (f != pg8p && f != pg8g && f != pg16g && f != pg32f && f != pg24RGB) return false;
    // 8-bit sources map through a table: grey levels (a grey palette's
    // levels) cut to the stored depth, or palette indices as they are.
    const int shift = fKind == TKind::Codes ? 8 - fBits : 0;
    for (int v = 0; v < 256; ++v) {
      int level = v;
      if (f == pg8p && ph == ioTIFF_BLACKISZERO) level = W.Palette(v).r;
      fLut[v] = uint8_t(f == pg8p && ph == ioTIFF_RGBPALETTE ? v : level >> shift);
    }
    if (f == pg24RGB) fCodes.resize(size_t(fWidth));
  } else if (ph == ioTIFF_CMYK && (f == pg24RGB || f == pgCMYK)) {
    fKind = f == pg24RGB ? TKind::BGRToCMYK : TKind::CMYK;
  } else if (ph == ioTIFF_CIELAB && (f == pg24RGB || f == pgCIELab)) {
    fKind = f == pg24RGB ? TKind::BGRToLab : TKind::Lab;
  } else if (ph == ioTIFF_RGB && (f == pg24RGB || f == pg48RGB)) {
    fKind = f == pg24RGB ? TKind::RGB : TKind::RGB48;
  } else {
    return false;
  }
  if (fKind == TKind::Codes && fBits < 8) fCodes.resize(size_t(fWidth));
  if (fAlpha && (fKind == TKind::Codes || fKind == TKind::Words)) {
    if (fBits > 8 && fBits != 16) return false;
    fGrey.resize(size_t(fWidth) * 2);
  }
  if (fKind == TKind::BGRToCMYK || fKind == TKind::BGRToLab) fTmp.resize(size_t(fWidth) * 4 + 4);
  fRowBytes = size_t((int64_t(fWidth) * fSamples * fBits + 7) / 8);
  if (C.BigEndianSamples && (fBits == 16 || fBits == 32)) fSwapUnit = fBits / 8;
  return true;
}

const uint8_t* TRowPacker::AlphaRow(int y) {
  const TPgBitmap* a = fW->AlphaChannelOpt();
  if (a == nullptr || a->IsEmpty()) {
    // A page that keeps its alpha sample without a plane: opaque.
    if (fAlphaRow.size() != size_t(fWidth)) fAlphaRow.assign(size_t(fWidth), 255);
    return fAlphaRow.data();
  }
  if (a->Width() == fWidth && a->Height() == fW->Height()) return a->Scanline(y);
  // A plane of another size: pixels outside it are opaque, as the bitmap's
  // own alpha accessor has them.
  fAlphaRow.assign(size_t(fWidth), 255);
  if (y < a->Height()) std::memcpy(fAlphaRow.data(), a->Scanline(y), size_t(std::min(fWidth, a->Width())));
  return fAlphaRow.data();
}

// A row of alpha at 16 bits: the image's 16-bit alpha where it has one,
// else the 8-bit alpha widened by 257.
const uint16_t* TRowPacker::AlphaWords(int y) {
  fAlphaWords.resize(size_t(fWidth));
  fW->Alpha16Row(y, fAlphaWords.data());
  return fAlphaWords.data();
}

void TRowPacker::FillCodes(const uint8_t* Src, uint8_t* Dst) {
  uint8_t* codes = fBits == 8 ? Dst : fCodes.data();
  const int w = fWidth;
  switch (fW->PixelFormat()) {
    case pg24RGB: fC->qt->IndexRow(Src, codes, w); break;
    case pg16g:
      for (int x = 0; x < w; ++x) codes[x] = uint8_t((Src[2 * x] | (Src[2 * x + 1] << 8)) >> (16 - fBits));
      break;
    case pg32f:
      for (int x = 0; x < w; ++x) {
        float v;
        std::memcpy(&v, Src + 4 * int64_t(x), 4);
        codes[x] = uint8_t(PgFloatTo8(v) >> (8 - fBits));
      }
      break;
    default:
      for (int x = 0; x < w; ++x) codes[x] = fLut[Src[x]];
      break;
  }
  if (fBits < 8) PackCodes(codes, w, fBits, Dst);
}

void TRowPacker::FillWords(const uint8_t* Src, uint8_t* Dst) {
  const int w = fWidth;
  switch (fW->PixelFormat()) {
    case pg16g: std::memcpy(Dst, Src, size_t(w) * 2); break;
    case pg32f:
      for (int x = 0; x < w; ++x) {
        float v;
        std::memcpy(&v, Src + 4 * int64_t(x), 4);
        StoreWord(Dst + 2 * int64_t(x), PgFloatTo16(v));
      }
      break;
    case pg24RGB:
      fCodes.resize(size_t(w));
      fC->qt->IndexRow(Src, fCodes.data(), w);
      for (int x = 0; x < w; ++x) StoreWord(Dst + 2 * int64_t(x), uint16_t(fCodes[size_t(x)] * 257));
      break;
    default:  // 8-bit grey levels widened: v * 257 maps 255 to 65535
      for (int x = 0; x < w; ++x) StoreWord(Dst + 2 * int64_t(x), uint16_t(fLut[Src[x]] * 257));
      break;
  }
}

// Colour rows: the samples of each pixel, then its alpha sample.
void TRowPacker::FillColour(const uint8_t* Src, int y, uint8_t* Dst) {
  const int w = fWidth;
  const int k = fSamples;
  const uint8_t* a = fAlpha ? AlphaRow(y) : nullptr;
  auto hook = PgConvertColorHook();
  switch (fKind) {
    case TKind::RGB:
      if (k == 3) {
        PgSwapRedBlueRow(Src, Dst, w);
        Dst += int64_t(w) * 3;
        break;
      }
      for (int x = 0; x < w; ++x, Src += 3, Dst += k) Dst[0] = Src[2], Dst[1] = Src[1], Dst[2] = Src[0];
      break;
    case TKind::BGRToCMYK:
    case TKind::BGRToLab: {
      const bool cmyk = fKind == TKind::BGRToCMYK;
      // The hook may change its input row; it gets a copy of ours.
      fIn.assign(Src, Src + int64_t(w) * 3);
      hook(fIn.data(), pgcmsBGR, fTmp.data(), cmyk ? pgcmsCMYK : pgcmsCIELab, w, fC->RefParams);
      const int n = cmyk ? 4 : 3;
      const uint8_t* t = fTmp.data();
      // pgCMYK holds 255 minus the ink; the file holds ink amounts.
      for (int x = 0; x < w; ++x, t += n, Dst += k)
        for (int c = 0; c < n; ++c) Dst[c] = cmyk ? uint8_t(255 - t[c]) : t[c];
      break;
    }
    case TKind::CMYK:
      for (int x = 0; x < w; ++x, Src += 4, Dst += k)
        for (int c = 0; c < 4; ++c) Dst[c] = uint8_t(255 - Src[c]);
      break;
    case TKind::Lab:
      for (int x = 0; x < w; ++x, Src += 3, Dst += k) Dst[0] = Src[0], Dst[1] = Src[1], Dst[2] = Src[2];
      break;
    case TKind::RGB48:
      for (int x = 0; x < w; ++x, Src += 6, Dst += 2 * k) std::memcpy(Dst, Src, 6);
      break;
    default: break;
  }
  if (a == nullptr) return;
  // Back to the row start: the alpha sample closes every pixel.
  const int64_t bytesPerSample = fKind == TKind::RGB48 ? 2 : 1;
  uint8_t* p = Dst - int64_t(w) * k * bytesPerSample + (k - 1) * bytesPerSample;
  if (bytesPerSample == 2) {
    const uint16_t* words = AlphaWords(y);
    for (int x = 0; x < w; ++x, p += k * 2) StoreWord(p, words[x]);
    return;
  }
  for (int x = 0; x < w; ++x, p += k) *p = a[x];
}

// Grey samples of a row followed, pixel by pixel, by their alpha sample
// (at 16 bits for 16-bit samples, cut to the grey's depth below 8 bits,
// where the codes before packing are interleaved).
void TRowPacker::InterleaveAlpha(const uint8_t* Grey, int y, uint8_t* Dst) {
  if (fBits == 16) {
    const uint16_t* words = AlphaWords(y);
    for (int x = 0; x < fWidth; ++x, Dst += 4) {
      std::memcpy(Dst, Grey + 2 * int64_t(x), 2);
      StoreWord(Dst + 2, words[x]);
    }
    return;
  }
  const uint8_t* a = AlphaRow(y);
  if (fBits < 8) {
    // fGrey holds the packed grey; the pairs are packed again from the codes.
    for (int x = fWidth - 1; x >= 0; --x) {
      fGrey[size_t(2 * x)] = fCodes[size_t(x)];
      fGrey[size_t(2 * x + 1)] = uint8_t(a[x] >> (8 - fBits));
    }
    PackCodes(fGrey.data(), fWidth * 2, fBits, Dst);
    return;
  }
  for (int x = 0; x < fWidth; ++x, Dst += 2) Dst[0] = Grey[x], Dst[1] = a[x];
}

// Associated alpha: each colour sample times alpha, rounded up. The reader
// divides with truncation (u = c * 255 / a), so the product rounded up is
// the stored c again for every valid pixel (c <= a).
void TRowPacker::Premultiply(uint8_t* Row) const {
  const int k = fSamples;
  for (int x = 0; x < fWidth; ++x, Row += k) {
    const unsigned a = Row[k - 1];
    if (a == 255) continue;
    for (int c = 0; c < k - 1; ++c) Row[c] = uint8_t((Row[c] * a + 254) / 255);
  }
}

// The same for 16-bit samples (little-endian words here): the reader's
// u = c * 65535 / a truncated, so c * a / 65535 rounded up is c again.
void TRowPacker::Premultiply16(uint8_t* Row) const {
  const int k = fSamples;
  for (int x = 0; x < fWidth; ++x, Row += 2 * k) {
    const uint32_t a = uint32_t(Row[2 * (k - 1)] | (Row[2 * (k - 1) + 1] << 8));
    if (a == 65535) continue;
    for (int c = 0; c < k - 1; ++c) {
      const uint32_t v = uint32_t(Row[2 * c] | (Row[2 * c + 1] << 8));
      StoreWord(Row + 2 * c, uint16_t((uint64_t(v) * a + 65534) / 65535));
    }
  }
}

void TRowPacker::Fill(int y, uint8_t* Dst) {
  const uint8_t* src = fW->Scanline(y);
  // Grey with alpha: the grey samples go to a scratch row first.
  uint8_t* grey = fAlpha && (fKind == TKind::Codes || fKind == TKind::Words) ? fGrey.data() : Dst;
  switch (fKind) {
    case TKind::Bilevel:
      std::memcpy(Dst, src, fRowBytes);
      if (fInvert) PgInvertBits(Dst, Dst, fRowBytes);  // set bits become black for the fax coder
      // The bits after the last pixel are stored clear, whatever the
      // bitmap's padding holds.
      if (fWidth % 8 != 0) Dst[fRowBytes - 1] &= uint8_t(0xFF << (8 - fWidth % 8));
      return;
    case TKind::Codes: FillCodes(src, grey); break;
    case TKind::Words:
      FillWords(src, grey);
      // Signed 16-bit levels are held offset by 32768 (0 is mid-grey).
      if (fSigned)
        for (int x = 0; x < fWidth; ++x) grey[2 * x + 1] ^= 0x80;
      break;
    case TKind::Floats: std::memcpy(Dst, src, fRowBytes); break;
    default: FillColour(src, y, Dst); break;
  }
  if (grey != Dst) InterleaveAlpha(grey, y, Dst);
  if (fAssociated && fBits == 16) Premultiply16(Dst);
  else if (fAssociated) Premultiply(Dst);
  if (fPredict)
    ApplyHorizontalDifferencing(std::span<uint8_t>(Dst, fRowBytes), unsigned(fBits), unsigned(fSamples),
                                std::endian::little);
  // Rows are built little-endian; a big-endian page turns each sample round
  // last (the differences of little-endian words, so turned, are those of
  // the big-endian words).
  if (fSwapUnit > 1)
    for (size_t i = 0; i + size_t(fSwapUnit) <= fRowBytes; i += size_t(fSwapUnit))
      std::reverse(Dst + i, Dst + i + fSwapUnit);
}

}  // namespace pg::tiffwrite
