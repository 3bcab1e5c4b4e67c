// The layout of an image in the frame store's backing stream, and its
// serialisation into a block of memory or into the stream. From an image's
// position on: the rows from the bottom row up to the top row, each padded to
// a multiple of 4 bytes; for pg8p the 768-byte palette; for an image with
// alpha one byte (1 when the alpha plane is fully opaque) and the 8-bit alpha
// rows, bottom row first, padded to 4 bytes (and, for 16-bit samples, the
// 16-bit alpha rows after them). Internal to the frame store.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "base/file_buffer.h"
#include "image/bitmap.h"

namespace pg::frame_layout {

inline constexpr int64_t kPaletteBytes = 256 * 3;
inline constexpr size_t kStageBytes = size_t(1) << 20;

// Byte counts of the parts of a stored image.
struct TLayout {
  int64_t RowLen = 0;
  int64_t Rows = 0;       ///< RowLen x height
  int64_t Palette = 0;    ///< 768 for pg8p
  int64_t AlphaRowLen = 0;
  int64_t Alpha16RowLen = 0;  ///< images of 16-bit samples: their alpha also at 16 bits
  int64_t Alpha = 0;      ///< flag byte + alpha rows (+ 16-bit alpha rows), when there is alpha
  int64_t Total = 0;
};

std::optional<TLayout> LayoutOf(int Width, int Height, int BitCount, TPgPixelFormat Format, bool HasAlpha);

// A pg32RGB image whose alpha lives in the fourth byte of each pixel.
bool HoldsRGBA(const TPgBitmap& Bmp);

bool StoresAlpha(const TPgBitmap& Bmp);

std::optional<TLayout> LayoutOf(const TPgBitmap& Bmp);

// Destination of a serialised image: a mapped block.
class TBlockSink {
 public:
  explicit TBlockSink(uint8_t* Block) : fPos(Block) {}
  void Put(const void* Data, size_t Count) {
    std::memcpy(fPos, Data, Count);
    fPos += Count;
  }
  void Zero(size_t Count) {
    std::memset(fPos, 0, Count);
    fPos += Count;
  }
  bool Finish() { return true; }

 private:
  uint8_t* fPos;
};

// Destination of a serialised image: the backing stream, through a staging
// buffer so that rows go out in writes of about a megabyte.
class TStreamSink {
 public:
  TStreamSink(TPgFileBuffer& Buffer, int64_t Position) : fBuffer(Buffer), fPos(Position) {
    fStage.reserve(kStageBytes);
  }
  void Put(const void* Data, size_t Count) {
    if (Count >= kStageBytes) {
      Flush();
      Write(Data, Count);
      return;
    }
    if (fStage.size() + Count > kStageBytes) Flush();
    auto* p = static_cast<const uint8_t*>(Data);
    fStage.insert(fStage.end(), p, p + Count);
  }
  void Zero(size_t Count) {
    while (Count > 0) {
      if (fStage.size() == kStageBytes) Flush();
      size_t n = std::min(Count, kStageBytes - fStage.size());
      fStage.resize(fStage.size() + n, 0);
      Count -= n;
    }
  }
  bool Finish() {
    Flush();
    return fOk;
  }

 private:
  void Write(const void* Data, size_t Count) {
    fOk = fOk && fBuffer.CopyFrom(Data, int64_t(Count), fPos);
    fPos += int64_t(Count);
  }
  void Flush() {
    if (fStage.empty()) return;
    Write(fStage.data(), fStage.size());
    fStage.clear();
  }
  TPgFileBuffer& fBuffer;
  int64_t fPos;
  std::vector<uint8_t> fStage;
  bool fOk = true;
};

// One contiguous buffer holding the rows bottom row first at the stored row
// length, or null.
const uint8_t* BottomUpBuffer(const TPgBitmap& Bmp, int64_t RowLen);

template <class Sink>
void PutRows(const TPgBitmap& Bmp, const TLayout& L, Sink& S) {
  if (const uint8_t* whole = BottomUpBuffer(Bmp, L.RowLen)) {
    S.Put(whole, size_t(L.Rows));
    return;
  }
  size_t used = size_t(std::min<int64_t>(Bmp.RowLen(), L.RowLen));
  for (int y = Bmp.Height() - 1; y >= 0; --y) {
    S.Put(Bmp.Scanline(y), used);
    if (used < size_t(L.RowLen)) S.Zero(size_t(L.RowLen) - used);
  }
}

template <class Sink>
void PutPalette(const TPgBitmap& Bmp, Sink& S) {
  TRGB pal[256] = {};
  int n = std::min(256, Bmp.PaletteLength());
  for (int i = 0; i < n; ++i) pal[i] = Bmp.Palette(i);
  static_assert(sizeof pal == kPaletteBytes);
  S.Put(pal, sizeof pal);
}

// Alpha rows from the plane (cut or padded with 255 when the plane's size
// differs from the image's) or from the fourth byte of pg32RGB pixels.
template <class Sink>
void PutAlpha(const TPgBitmap& Bmp, const TLayout& L, Sink& S) {
  const TPgBitmap* plane = HoldsRGBA(Bmp) ? nullptr : Bmp.AlphaChannelOpt();
  uint8_t full = plane != nullptr && plane->Full() ? 1 : 0;
  S.Put(&full, 1);
  std::vector<uint8_t> row(size_t(L.AlphaRowLen), 255);
  const int w = Bmp.Width();
  for (int y = Bmp.Height() - 1; y >= 0; --y) {
    if (plane == nullptr) {
      const uint8_t* px = Bmp.Scanline(y);
      for (int x = 0; x < w; ++x) row[size_t(x)] = px[int64_t(x) * 4 + 3];
    } else if (y < plane->Height() && plane->PixelFormat() == pg8g) {
      int n = std::min(w, plane->Width());
      std::memcpy(row.data(), plane->Scanline(y), size_t(n));
      std::fill(row.begin() + n, row.begin() + w, uint8_t(255));
    } else {
      std::fill(row.begin(), row.begin() + w, uint8_t(255));
    }
    S.Put(row.data(), row.size());
  }
  if (L.Alpha16RowLen == 0) return;
  std::vector<uint16_t> words(size_t(L.Alpha16RowLen + 1) / 2, 65535);
  for (int y = Bmp.Height() - 1; y >= 0; --y) {
    Bmp.Alpha16Row(y, words.data());
    S.Put(words.data(), size_t(L.Alpha16RowLen));
  }
}

// Whether Bmp holds exactly the image stored in Block (rows, palette, alpha).
bool SameAsBlock(const TPgBitmap& Bmp, const uint8_t* Block, const TLayout& L);

template <class Sink>
bool PutImage(const TPgBitmap& Bmp, const TLayout& L, Sink& S) {
  PutRows(Bmp, L, S);
  if (L.Palette > 0) PutPalette(Bmp, S);
  if (L.Alpha > 0) PutAlpha(Bmp, L, S);
  return S.Finish();
}

// Bmp becomes the image stored in Block.
bool FillBitmap(const uint8_t* Block, const TLayout& L, int Width, int Height, TPgPixelFormat Format,
                TPgBitmap& Bmp);

}  // namespace pg::frame_layout
