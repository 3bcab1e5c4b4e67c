// The BMP writer: 1, 4, 8, 24 and 32 bits, the 12-, 40- and 64-byte info
// headers, RLE4 and RLE8 rows. Rows go bottom row first, one reusable row
// buffer at a time; the size fields of the headers are completed at the end
// only when every write succeeded.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/rounding.h"
#include "formats/bmp.h"
#include "formats/bmp_internal.h"
#include "image/bilevel.h"
#include "image/bitmap.h"
#include "image/ioparams.h"
#include "image/quantizer.h"

namespace pg {
namespace {

using bmp::Put16;
using bmp::Put32;

constexpr TColor kWhite = 0xFFFFFF;

/// Fields of the info header that are completed after the rows.
struct THeaderSizes {
  uint32_t fileSize = 0;
  uint32_t pixelOffset = 0;
  int bitCount = 0;
  uint32_t imageSize = 0;
};

class TBMPWriter {
 public:
  TBMPWriter(TPgStream& Stream, TIOParams& Params, TProgressRec& Progress)
      : fStream(Stream), fParams(Params), fProgress(Progress) {}
  bool Run(TPgBitmap& Bitmap, bool HandleTransparency);

 private:
  void Write(const void* Data, int64_t Count) {
    if (!fStream.WriteExact(Data, Count)) fProgress.Abort();
  }
  int ChooseBitCount(TPgBitmap& Img) const;
  void WriteHeaders(const THeaderSizes& s);
  void WritePalette(const TRGB* Map, int Count);
  /// Reports the row's percentage; false when the work was aborted.
  bool BeginRow(int k) {
    fProgress.Report(double(k) * fProgress.per1);
    return !fProgress.IsAborting();
  }
  /// Image converted to pg24RGB (alpha kept), or Img itself when it is one.
  TPgBitmap* As24(TPgBitmap& Img, std::unique_ptr<TPgBitmap>& Holder);
  void WriteBits1(TPgBitmap& Img);
  void WriteIndexed(TPgBitmap& Img);
  void WriteIndexRow(const uint8_t* Idx);
  void Write24(TPgBitmap& Img);
  void Write32(TPgBitmap& Img);

  TPgStream& fStream;
  TIOParams& fParams;
  TProgressRec& fProgress;
  int fWidth = 0;
  int fHeight = 0;
  int fBits = 24;
  int fHeaderSize = 40;
  bool fRLE = false;
  int64_t fStart = 0;
  int64_t fFirstRow = 0;
  std::vector<uint8_t> fRow;  // one padded file row, or the RLE units of a row
};

int TBMPWriter::ChooseBitCount(TPgBitmap& Img) const {
  if (fParams.BitsPerSample == 1 || fParams.BitsPerSample == 4) return fParams.BitsPerSample;
  if (fParams.SamplesPerPixel == 1) return 8;
  return Img.HasAlphaChannel() ? 32 : 24;
}

void TBMPWriter::WriteHeaders(const THeaderSizes& s) {
  uint8_t h[14 + 64] = {};
  Put16(h, 19778);
  Put32(h + 2, s.fileSize);
  Put32(h + 10, s.pixelOffset);
  uint8_t* i = h + 14;
  Put32(i, uint32_t(fHeaderSize));
  if (fHeaderSize == 12) {
    Put16(i + 4, uint32_t(fWidth));
    Put16(i + 6, uint32_t(fHeight));
    Put16(i + 8, 1);
    Put16(i + 10, uint32_t(s.bitCount));
  } else {
    Put32(i + 4, uint32_t(fWidth));
    Put32(i + 8, uint32_t(fHeight));
    Put16(i + 12, 1);
    Put16(i + 14, uint32_t(s.bitCount));
    Put32(i + 16, fRLE ? (fBits == 4 ? 2u : 1u) : 0u);
    Put32(i + 20, s.imageSize);
    // Pixels per metre, rounded half to even (the default rounding mode).
    Put32(i + 24, uint32_t(PgRoundEven(double(fParams.DpiX()) / 2.54 * 100)));
    Put32(i + 28, uint32_t(PgRoundEven(double(fParams.DpiY()) / 2.54 * 100)));
    Put32(i + 32, fBits <= 8 ? 1u << fBits : 0u);
    Put32(i + 36, 1u << (fBits % 32));
  }
  Write(h, 14 + fHeaderSize);
}

void TBMPWriter::WritePalette(const TRGB* Map, int Count) {
  const int entry = fHeaderSize == 12 ? 3 : 4;
  std::vector<uint8_t> raw(size_t(Count) * entry, 0);
  for (int i = 0; i < Count; ++i) std::memcpy(raw.data() + size_t(i) * entry, &Map[i], 3);
  Write(raw.data(), int64_t(raw.size()));
}

TPgBitmap* TBMPWriter::As24(TPgBitmap& Img, std::unique_ptr<TPgBitmap>& Holder) {
  if (Img.PixelFormat() == pg24RGB) return &Img;
  Holder = std::make_unique<TPgBitmap>(Img);
  Holder->SetPixelFormat(pg24RGB);
  if (Holder->PixelFormat() != pg24RGB) {
    fProgress.Abort();
    return nullptr;
  }
  return Holder.get();
}

void TBMPWriter::WriteBits1(TPgBitmap& Img) {
  TRGB map[2] = {{0, 0, 0}, {255, 255, 255}};
  std::unique_ptr<TPgBitmap> bilevel;
  TPgBitmap* src = &Img;
  if (Img.PixelFormat() != pg1g) {
    bilevel = ConvertToBilevel(Img, map[0], map[1], true);
    if (!bilevel || bilevel->IsEmpty()) return fProgress.Abort();
    src = bilevel.get();
  }
  fParams.InitColorMap(2, map);
  WritePalette(map, 2);
  fFirstRow = fStream.Position();
  const size_t bytes = size_t((fWidth + 7) / 8);
  for (int k = 0; k < fHeight && BeginRow(k); ++k) {
    std::memcpy(fRow.data(), src->Scanline(fHeight - 1 - k), bytes);
    Write(fRow.data(), int64_t(fRow.size()));
  }
}

// Highest palette index used by a pg8p image.
int MaxIndex(const TPgBitmap& Img) {
  int m = 0;
  for (int y = 0; y < Img.Height(); ++y) {
    const uint8_t* r = Img.Scanline(y);
    for (int x = 0; x < Img.Width(); ++x) m = std::max<int>(m, r[x]);
  }
  return m;
}

void TBMPWriter::WriteIndexed(TPgBitmap& Img) {
  const TPgPixelFormat f = Img.PixelFormat();
  bool direct = f == pg24RGB || f == pg8p || (f == pg8g && fBits == 8);
  // A 4-bit file cannot hold indices of 16 and above: such an image goes
  // through its colours instead of having its indices cut to a nibble.
  if (f == pg8p && fBits == 4 && MaxIndex(Img) >= 16) direct = false;
  std::unique_ptr<TPgBitmap> holder;
  TPgBitmap* src = direct ? &Img : As24(Img, holder);
  if (src == nullptr) return;
  const int count = 1 << fBits;
  std::vector<TRGB> map(256, TRGB{0, 0, 0});
  TPgQuantizer quantizer(*src, map.data(), count, false);
  fParams.InitColorMap(count, map.data());
  WritePalette(map.data(), count);
  fFirstRow = fStream.Position();
  const bool ownIndexes = src->PixelFormat() == pg8p || src->PixelFormat() == pg8g;
  std::vector<uint8_t> idx(static_cast<size_t>(fWidth));
  for (int k = 0; k < fHeight && BeginRow(k); ++k) {
    const uint8_t* row = src->Scanline(fHeight - 1 - k);
    if (ownIndexes) std::memcpy(idx.data(), row, idx.size());
    else quantizer.IndexRow(row, idx.data(), fWidth);
    WriteIndexRow(idx.data());
  }
  if (fRLE) Write("\0\1", 2);
}

void TBMPWriter::WriteIndexRow(const uint8_t* Idx) {
  if (fRLE) {
    fRow.clear();
    PgBMPEncodeRLERow(Idx, fWidth, fBits, fRow);
  } else if (fBits == 8) {
    std::memcpy(fRow.data(), Idx, size_t(fWidth));
  } else {
    for (int x = 0; x < fWidth; x += 2) {
      const uint8_t lo = x + 1 < fWidth ? uint8_t(Idx[x + 1] & 15) : 0;
      fRow[size_t(x / 2)] = uint8_t(((Idx[x] & 15) << 4) | lo);
    }
  }
  Write(fRow.data(), int64_t(fRow.size()));
}

void TBMPWriter::Write24(TPgBitmap& Img) {
  std::unique_ptr<TPgBitmap> holder;
  TPgBitmap* src = As24(Img, holder);
  if (src == nullptr) return;
  fFirstRow = fStream.Position();
  for (int k = 0; k < fHeight && BeginRow(k); ++k) {
    std::memcpy(fRow.data(), src->Scanline(fHeight - 1 - k), size_t(fWidth) * 3);
    Write(fRow.data(), int64_t(fRow.size()));
  }
}

void TBMPWriter::Write32(TPgBitmap& Img) {
  const bool rgba = Img.PixelFormat() == pg32RGB && Img.AlphaLocation() == iaRGBA;
  std::unique_ptr<TPgBitmap> holder;
  TPgBitmap* src = rgba ? &Img : As24(Img, holder);
  if (src == nullptr) return;
  const TPgBitmap* plane = rgba ? nullptr : src->AlphaChannelOpt();
  if (plane != nullptr && (plane->Width() != fWidth || plane->Height() != fHeight || plane->IsEmpty()))
    plane = nullptr;
  fFirstRow = fStream.Position();
  for (int k = 0; k < fHeight && BeginRow(k); ++k) {
    const int y = fHeight - 1 - k;
    const uint8_t* row = src->Scanline(y);
    if (rgba) {
      std::memcpy(fRow.data(), row, size_t(fWidth) * 4);
    } else {
      const uint8_t* a = plane != nullptr ? plane->Scanline(y) : nullptr;
      for (int x = 0; x < fWidth; ++x) {
        std::memcpy(fRow.data() + 4 * size_t(x), row + 3 * size_t(x), 3);
        fRow[4 * size_t(x) + 3] = a != nullptr ? a[x] : 255;
      }
    }
    Write(fRow.data(), int64_t(fRow.size()));
  }
}

bool TBMPWriter::Run(TPgBitmap& Bitmap, bool HandleTransparency) {
  if (Bitmap.Width() <= 0 || Bitmap.Height() <= 0 || Bitmap.PixelFormat() == pgNull) {
    fProgress.Abort();
    return false;
  }
  // The caller's image is never changed: an image whose alpha channel is
  // not kept is blended onto white in a copy.
  TPgBitmap* img = &Bitmap;
  std::unique_ptr<TPgBitmap> blended;
  if (!HandleTransparency && Bitmap.HasAlphaChannel()) {
    img = As24(Bitmap, blended);
    if (img == nullptr) return false;
    if (img == &Bitmap) {
      blended = std::make_unique<TPgBitmap>(Bitmap);
      img = blended.get();
    }
    img->RemoveAlphaChannel(true, kWhite);
  }
  fWidth = img->Width();
  fHeight = img->Height();
  fBits = ChooseBitCount(*img);
  fHeaderSize = fParams.BMP_Version == ioBMP_BMOS2V1 ? 12 : fParams.BMP_Version == ioBMP_BMOS2V2 ? 64 : 40;
  // The 12-byte header holds 16-bit sizes: a larger image gets the 40-byte
  // header instead of a truncated size.
  if (fHeaderSize == 12 && (fWidth > 65535 || fHeight > 65535)) {
    fHeaderSize = 40;
    fParams.BMP_Version = ioBMP_BM3;
  }
  fRLE = fParams.BMP_Compression == ioBMP_RLE && fHeaderSize != 12 && (fBits == 4 || fBits == 8);
  fRow.assign(size_t(PgRowLen(fWidth, fBits, 32)), 0);
  fStart = fStream.Position();
  WriteHeaders(THeaderSizes{});
  fProgress.per1 = 100.0 / double(fHeight);
  switch (fBits) {
    case 1: WriteBits1(*img); break;
    case 4: case 8: WriteIndexed(*img); break;
    case 24: Write24(*img); break;
    default: Write32(*img); break;
  }
  if (fProgress.IsAborting()) return false;
  const int64_t end = fStream.Position();
  THeaderSizes s{uint32_t(end - fStart), uint32_t(fFirstRow - fStart), fBits, uint32_t(end - fFirstRow)};
  // Sizes beyond 32 bits cannot be stored: such a file would lie about itself.
  if (end - fStart > int64_t(UINT32_MAX)) {
    fProgress.Abort();
    return false;
  }
  if (fStream.Seek(fStart) < 0) fProgress.Abort();
  else WriteHeaders(s);
  if (fStream.Seek(end) < 0) fProgress.Abort();
  return !fProgress.IsAborting();
}

}  // namespace

bool WriteBMPStream(TPgStream& Stream, TPgBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
                    bool HandleTransparency) {
  TBMPWriter writer(Stream, Params, Progress);
  return writer.Run(Bitmap, HandleTransparency);
}

}  // namespace pg
