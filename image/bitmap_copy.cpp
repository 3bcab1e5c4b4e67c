// TPgBitmap: whole-image copies (Assign, AssignEx, AssignImage, SwitchTo),
// rectangle copies and the nearest-pixel resize used for alpha planes.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/bitmap.h"
#include "image/bitmap_storage.h"
#include "image/ioparams.h"

namespace pg {

namespace {

// Copies whole images and rectangles between bitmaps, hands storage over without copying, and
// resizes by nearest pixel. The whole-image copies first obtain storage of the right size and
// format, then CopyRowsFrom moves raw rows, or CopyAndConvertFormat converts when the obtained
// format differs from the source's. Rows are mostly reached through Scanline, so bitmaps of
// different Origin can be mixed. Alpha planes are bitmaps themselves and go through the same
// methods: AssignEx and CopyRectTo call themselves for them. AlphaAtImageSize supplies a plane
// that fits when the stored one does not.
inline bool GetBit(const uint8_t* Row, int64_t x) { return (Row[x >> 3] >> (7 - (x & 7))) & 1; }

inline void PutBit(uint8_t* Row, int64_t x, bool Value) {
  uint8_t mask = uint8_t(0x80 >> (x & 7));
  if (Value) Row[x >> 3] |= mask;
  else Row[x >> 3] &= uint8_t(~mask);
}

// Copies Count bits from bit Sx of Src to bit Dx of Dst (no overlap); whole
// destination bytes are assembled from two source bytes at a time.
void CopyBitRun(const uint8_t* Src, int64_t Sx, uint8_t* Dst, int64_t Dx, int64_t Count) {
  // Single bits are moved until the destination is on a byte boundary. With Dx = 5 and Count = 20,
  // 3 bits go here, then 2 whole bytes, then 1 bit in the tail.
  while (Count > 0 && (Dx & 7) != 0) {
    PutBit(Dst, Dx++, GetBit(Src, Sx++));
    --Count;
  }
  int shift = int(Sx & 7);
  const uint8_t* s = Src + (Sx >> 3);
  uint8_t* d = Dst + (Dx >> 3);
  int64_t whole = Count >> 3;
  // An aligned source needs no neighbour byte, and reading s[i + 1] for the last byte could pass
  // the end of the row.
  if (shift == 0) {
    std::memcpy(d, s, size_t(whole));
  } else {
    // With shift 3, the low 5 bits of one byte and the top 3 of the next form the result: 0x1F and
    // 0xE0 give 0xF8 | 0x07 = 0xFF.
    for (int64_t i = 0; i < whole; ++i) d[i] = uint8_t((s[i] << shift) | (s[i + 1] >> (8 - shift)));
  }
  Sx += whole * 8;
  Dx += whole * 8;
  // The last 0 to 7 bits go through PutBit, which preserves the destination bits after the run.
  for (int64_t i = 0; i < (Count & 7); ++i) PutBit(Dst, Dx + i, GetBit(Src, Sx + i));
}

// Also true for an empty palette. CopyRectTo uses it to tell a palette that holds no colours yet.
bool PaletteAllBlack(const std::vector<TRGB>& Palette) {
  return std::all_of(Palette.begin(), Palette.end(), [](TRGB c) { return c == TRGB{0, 0, 0}; });
}

// Copies the whole temporary file of Source into Dest's (same size) without
// passing the bytes through user space; false when the kernel cannot.
bool CopyFileData(int SrcFd, int DstFd, int64_t Size) {
  // Explicit offsets leave the descriptors' own file positions alone. One call may copy less than
  // asked, hence the loop.
  loff_t in = 0, out = 0;
  while (Size > 0) {
    ssize_t n = ::copy_file_range(SrcFd, &in, DstFd, &out, size_t(Size), 0);
    // Zero bytes counts as failure too, or the loop would not end.
    if (n <= 0) return false;
    Size -= n;
  }
  return true;
}

}  // namespace

// Copies bytes without conversion, so both bitmaps must have the same pixel format. Only the rows
// and row bytes common to both are copied.
void TPgBitmap::CopyRowsFrom(const TPgBaseBitmap& Source) {
  int rows = std::min(fHeight, Source.Height());
  size_t bytes = size_t(std::min(fRowLen, Source.RowLen()));
  const auto* src = dynamic_cast<const TPgBitmap*>(&Source);
  // Two temporary files can be copied as one block only when row length and height agree, since
  // every row then sits at the same offset.
  if (src != nullptr && src->fStorage && fStorage && src->fStorage->Kind() == TPgBitmapStorage::TKind::File &&
      fStorage->Kind() == TPgBitmapStorage::TKind::File && src->fRowLen == fRowLen && src->fHeight == fHeight) {
    int64_t size = int64_t(fRowLen) * fHeight;
    if (CopyFileData(src->fStorage->Fd(), fStorage->Fd(), size)) return;
    // The kernel copy may have stopped partway, so the fallback starts again from the first byte.
    std::memcpy(fStorage->Buffer(), src->fStorage->Buffer(), size_t(size));
    return;
  }
  for (int r = 0; r < rows; ++r) std::memcpy(Scanline(r), Source.Scanline(r), bytes);
}

void TPgBitmap::Assign(const TPgBaseBitmap& Source) {
  if (const auto* bmp = dynamic_cast<const TPgBitmap*>(&Source)) {
    AssignEx(*bmp, true);
    return;
  }
  if (Source.Width() <= 0 || Source.Height() <= 0 || Source.PixelFormat() == pgNull) {
    FreeImage(true);
    return;
  }
  if (Reallocate(Source.Width(), Source.Height(), Source.PixelFormat(), false)) {
    CopyRowsFrom(Source);
    if (fPixelFormat == pg8p && Source.PaletteLength() > 0) {
      // CopyPaletteTo writes to a buffer with room for the source's whole palette; only the first
      // 256 entries are kept.
      std::vector<TRGB> pal(size_t(std::max(256, Source.PaletteLength())));
      Source.CopyPaletteTo(pal.data());
      std::copy_n(pal.begin(), 256, fPalette.begin());
    }
    fPaletteUsed = Source.PaletteUsed();
  }
  Changed();
}

void TPgBitmap::AssignEx(const TPgBitmap& Source, bool AssignParams) {
  // Copying onto itself would reallocate the very pixels that are to be read.
  if (&Source == this) return;
  if (Source.IsEmpty()) {
    FreeImage(true);
    return;
  }
  // Alignment and origin determine the row layout, so they are set before Reallocate. The location
  // and minimum file size remain this bitmap's own.
  fBitAlignment = Source.fBitAlignment;
  fOrigin = Source.fOrigin;
  if (Reallocate(Source.fWidth, Source.fHeight, Source.fPixelFormat, false)) {
    if (fPixelFormat == Source.fPixelFormat) CopyRowsFrom(Source);
    else CopyAndConvertFormat(Source);  // a location that cannot hold the format
    fFull = Source.fFull;
    if (fPixelFormat == pg32RGB) fAlphaLocation = Source.fAlphaLocation;
    if (Source.fAlphaChannel) {
      auto plane = std::make_unique<TPgBitmap>();
      plane->fIsAlpha = true;
      plane->fMinFileSize = fMinFileSize;
      // An alpha plane is not kept in pgTBitmap storage, the same rule as in CreateAsAlphaChannel.
      plane->fLocation = fLocation == pgTBitmap ? pgMemory : fLocation;
      plane->AssignEx(*Source.fAlphaChannel, false);
      plane->Modified = false;
      fAlphaChannel = std::move(plane);
      // The 16-bit alpha belongs to 16-bit samples, so it is not carried over when the pixels had
      // to be converted.
      if (Source.fAlpha16 && fPixelFormat == Source.fPixelFormat) {
        auto words = std::make_unique<TPgBitmap>();
        words->fIsAlpha = true;
        words->fLocation = pgMemory;
        words->AssignEx(*Source.fAlpha16, false);
        fAlpha16 = std::move(words);
      }
    }
    if (fPixelFormat == pg8p && Source.fPalette.size() == 256) fPalette = Source.fPalette;
  }
  fPaletteUsed = Source.fPaletteUsed;
  DefaultDitherMethod = Source.DefaultDitherMethod;
  BlackValue = Source.BlackValue;
  WhiteValue = Source.WhiteValue;
  if (AssignParams && Source.fParams) Params().Assign(*Source.fParams);
  Changed();
}

// Replaces the pixels and palette but keeps this bitmap's own alpha and settings. An empty source
// changes nothing, whereas Assign frees the image.
void TPgBitmap::AssignImage(const TPgBaseBitmap& Source) {
  if (&Source == this || Source.Width() <= 0 || Source.Height() <= 0 || Source.PixelFormat() == pgNull) return;
  // Alpha in the fourth bytes would be overwritten with the new pixels, so it moves to a plane
  // first.
  SetAlphaLocation(iaAlphaChannel);
  // Both planes are parked here because Reallocate resets the alpha. They are put back below even
  // when the allocation fails.
  std::unique_ptr<TPgBitmap> plane = std::move(fAlphaChannel), words = std::move(fAlpha16);
  bool same = fStorage && !fReallocPending && fWidth == Source.Width() && fHeight == Source.Height() &&
              fPixelFormat == Source.PixelFormat();
  if (same || Reallocate(Source.Width(), Source.Height(), Source.PixelFormat(), false)) {
    const auto* bmp = dynamic_cast<const TPgBitmap*>(&Source);
    if (fPixelFormat == Source.PixelFormat() || bmp == nullptr) CopyRowsFrom(Source);
    else CopyAndConvertFormat(*bmp);
    if (fPixelFormat == pg8p && Source.PaletteLength() > 0) {
      std::vector<TRGB> pal(size_t(std::max(256, Source.PaletteLength())));
      Source.CopyPaletteTo(pal.data());
      std::copy_n(pal.begin(), 256, fPalette.begin());
    }
    fFull = bmp != nullptr && bmp->fFull;
  }
  fAlphaChannel = std::move(plane);
  // In any other format the parked 16-bit plane is freed on return.
  if (fPixelFormat == pg48RGB || fPixelFormat == pg16g) fAlpha16 = std::move(words);
  Changed();
}

// Palette, alpha and storage change owner. Target keeps its own parameter record, minimum file
// size, BlackValue and WhiteValue, and neither bitmap gets a Changed call.
void TPgBitmap::SwitchTo(TPgBitmap& Target) {
  if (&Target == this) return;
  Target.ReleaseStorage();
  Target.fStorage = std::move(fStorage);
  Target.fWidth = fWidth;
  Target.fHeight = fHeight;
  Target.fBitAlignment = fBitAlignment;
  Target.fOrigin = fOrigin;
  Target.fLocation = fLocation;
  Target.SetFormatFields(fPixelFormat);
  Target.fReallocPending = fReallocPending;
  Target.fPalette = std::move(fPalette);
  Target.fPaletteUsed = fPaletteUsed;
  Target.fAlphaChannel = std::move(fAlphaChannel);
  Target.fAlpha16 = std::move(fAlpha16);
  Target.fAlphaLocation = fAlphaLocation;
  Target.fFull = fFull;
  Target.DefaultDitherMethod = DefaultDitherMethod;
  // Events are shared rather than taken: a bitmap that is converted through
  // a temporary must keep its own listeners.
  Target.OnChanged = OnChanged;
  Target.OnProgress = OnProgress;
  Target.Modified = Modified;

  // The storage pointer has already moved, so the size, format and palette are cleared to match an
  // empty bitmap.
  fWidth = fHeight = 0;
  SetFormatFields(pgNull);
  fPalette.clear();
  fOrigin = pgboBOTTOMLEFT;
  fAlphaLocation = iaAlphaChannel;
  fFull = false;
  fReallocPending = true;
}

void TPgBitmap::CopyRectTo(TPgBitmap& Dest, int SrcX, int SrcY, int DstX, int DstY, int RectWidth,
                           int RectHeight, bool CopyAlpha) const {
  if (RectWidth < 1 || RectHeight < 1 || IsEmpty() || Dest.IsEmpty()) return;
  // A negative destination start moves the source start and shortens the run: DstX = -3, SrcX =
  // 10, RectWidth = 8 become dx = 0, sx = 13, w = 5. The 64-bit type keeps these sums from
  // overflowing.
  int64_t dx = std::min<int64_t>(std::max(DstX, 0), Dest.fWidth - 1);
  int64_t dy = std::min<int64_t>(std::max(DstY, 0), Dest.fHeight - 1);
  int64_t sx = std::clamp<int64_t>(DstX < 0 ? int64_t(SrcX) - DstX : SrcX, 0, fWidth - 1);
  int64_t sy = std::clamp<int64_t>(DstY < 0 ? int64_t(SrcY) - DstY : SrcY, 0, fHeight - 1);
  int64_t w = DstX < 0 ? int64_t(RectWidth) + DstX : RectWidth;
  int64_t h = DstY < 0 ? int64_t(RectHeight) + DstY : RectHeight;
  w = std::min({w, fWidth - sx, Dest.fWidth - dx});
  h = std::min({h, fHeight - sy, Dest.fHeight - dy});
  if (w < 1 || h < 1) return;

  const TPgPixelFormat sf = fPixelFormat, df = Dest.fPixelFormat;
  const bool same = sf == df, bits = sf == pg1g;
  // Pixels are copied for equal formats, or from pg1g to pg24RGB, where a set bit becomes white
  // and a clear one black. Other pairs skip to the alpha step.
  if (same || (bits && df == pg24RGB)) {
    // Rows run bottom-up when copying downwards inside one bitmap.
    bool reverse = &Dest == this && dy > sy;
    std::vector<uint8_t> tmp(bits ? size_t(fRowLen) : 0);
    for (int64_t i = 0; i < h; ++i) {
      int64_t r = reverse ? h - 1 - i : i;
      const uint8_t* s = Scanline(int(sy + r));
      uint8_t* d = Dest.Scanline(int(dy + r));
      if (same && !bits) {
        int64_t bpp = fBitCount / 8;
        // memmove, because source and destination may overlap within one row of the same bitmap.
        std::memmove(d + dx * bpp, s + sx * bpp, size_t(w * bpp));
      } else if (same) {
        // CopyBitRun does not allow overlap, so the source row is copied aside first.
        std::memcpy(tmp.data(), s, tmp.size());
        CopyBitRun(tmp.data(), sx, d, dx, w);
      } else {
        for (int64_t x = 0; x < w; ++x) std::memset(d + (dx + x) * 3, GetBit(s, sx + x) ? 255 : 0, 3);
      }
    }
    // Indexed pixels need their palette, but replacing it would recolour pixels outside the
    // rectangle. It is taken only when the rectangle covers all of Dest or Dest's palette is
    // entirely black.
    if (sf == pg8p && df == pg8p && &Dest != this &&
        ((dx == 0 && dy == 0 && w == Dest.fWidth && h == Dest.fHeight) || PaletteAllBlack(Dest.fPalette)))
      Dest.fPalette = fPalette;
  }
  if (CopyAlpha && fAlphaChannel && !Dest.fIsAlpha) {
    std::unique_ptr<TPgBitmap> holder;
    const TPgBitmap* plane = AlphaAtImageSize(holder);
    TPgBitmap* target = Dest.AlphaChannel();
    // Read before the copy: the target is still full afterwards only if both planes were full.
    bool full = plane->fFull && target->fFull;
    plane->CopyRectTo(*target, int(sx), int(sy), int(dx), int(dy), int(w), int(h), false);
    target->fFull = full;
  }
  Dest.Changed();
}

// The result belongs to this bitmap or to Holder, so it must not outlive either. It is null when
// there is no plane.
const TPgBitmap* TPgBitmap::AlphaAtImageSize(std::unique_ptr<TPgBitmap>& Holder) const {
  const TPgBitmap* plane = fAlphaChannel.get();
  if (plane == nullptr || (plane->fWidth == fWidth && plane->fHeight == fHeight)) return plane;
  Holder = CreateAsAlphaChannel(fWidth, fHeight, pgMemory);
  if (!plane->IsEmpty() && !Holder->IsEmpty()) ResizeNearest(*plane, *Holder);
  return Holder.get();
}

void TPgBitmap::ResizeNearest(const TPgBitmap& Source, TPgBitmap& Dest) {
  if (Source.IsEmpty() || Dest.IsEmpty() || Source.fPixelFormat != Dest.fPixelFormat) return;
  const int W = Source.fWidth, H = Source.fHeight, w = Dest.fWidth, h = Dest.fHeight;
  // Going from 4 columns to 8 gives a ratio of 0.5 and source columns 0, 0, 1, 1, 2, 2, 3, 3;
  // going from 10 to 4 picks 0, 2, 5, 7.
  const double rx = double(W) / w, ry = double(H) / h;
  std::vector<int> columns(static_cast<size_t>(w));
  for (int x = 0; x < w; ++x) columns[size_t(x)] = std::min(W - 1, int(rx * x));
  // Zero for pg1g, which is why that format takes the bit-by-bit branch.
  const int bpp = Source.fBitCount / 8;
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = Source.Scanline(std::min(H - 1, int(ry * y)));
    uint8_t* d = Dest.Scanline(y);
    if (Source.fPixelFormat == pg1g) {
      for (int x = 0; x < w; ++x) PutBit(d, x, GetBit(s, columns[size_t(x)]));
    } else {
      for (int x = 0; x < w; ++x) std::memcpy(d + int64_t(x) * bpp, s + int64_t(columns[size_t(x)]) * bpp, size_t(bpp));
    }
  }
  if (Source.fPixelFormat == pg8p) Dest.fPalette = Source.fPalette;
  // Every result pixel is a copy of a source pixel, so a full source gives a full result.
  Dest.fFull = Source.fFull;
}

// The result is built in a second bitmap, so a failed allocation leaves this one unchanged.
bool TPgBitmap::ResizeNearestTo(int NewWidth, int NewHeight) {
  if (IsEmpty()) return false;
  TPgBitmap next;
  PrepareSibling(next);
  if (!next.Reallocate(NewWidth, NewHeight, fPixelFormat, false)) return false;
  ResizeNearest(*this, next);
  // Kept aside because TakePixels hands over only the rows and their layout.
  bool full = next.fFull;
  TakePixels(next);
  fFull = full;
  return true;
}

}  // namespace pg
