// TPgBitmap: the alpha plane (a separate pg8g bitmap, or the fourth byte of
// pg32RGB pixels with iaRGBA) and the operations on it.
#include <algorithm>
#include <cstring>

#include "image/bitmap.h"

namespace pg {

namespace {
// Keeps an image's alpha either in a separate pg8g plane or in the fourth byte of pg32RGB pixels,
// and converts between the two when a caller needs the other form. HoldsRGBA decides which form is
// live, and the methods below branch on it before touching alpha. The optional 16-bit plane only
// refines the 8-bit one: Alpha16Opt checks that it still fits, and code that may change the plane
// drops it. A plane may differ in size from the image until SyncAlphaChannel or AlphaAtImageSize
// brings it to size.
bool HoldsRGBA(const TPgBitmap& b) { return b.AlphaLocation() == iaRGBA && b.PixelFormat() == pg32RGB; }
}  // namespace

TPgBitmap* TPgBitmap::AlphaChannel() {
  if (fIsAlpha) return nullptr;  // a plane never has a plane of its own
  fAlpha16.reset();              // the caller may change the plane
  if (HoldsRGBA(*this)) MoveRGBAToPlane();
  if (!fAlphaChannel) fAlphaChannel = CreateAsAlphaChannel(fWidth, fHeight, fLocation);
  return fAlphaChannel.get();
}

// The location changes first, so an empty image or a failed plane allocation still leaves the
// bitmap in plane mode. The fourth bytes stay in the pixels but no longer count as alpha.
void TPgBitmap::MoveRGBAToPlane() {
  fAlphaLocation = iaAlphaChannel;
  if (IsEmpty()) return;
  auto plane = CreateAsAlphaChannel(fWidth, fHeight, fLocation);
  if (plane->IsEmpty()) return;
  for (int y = 0; y < fHeight; ++y) {
    const uint8_t* s = Scanline(y);
    uint8_t* d = plane->Scanline(y);
    for (int x = 0; x < fWidth; ++x) d[x] = s[int64_t(x) * 4 + 3];
  }
  // Writing through row pointers bypasses the Full flag, so it is recomputed from the pixels.
  plane->SyncFull();
  fAlphaChannel = std::move(plane);
}

// The caller has made sure of non-empty pg32RGB pixels. A missing plane is written out as 255,
// opaque.
void TPgBitmap::MovePlaneToRGBA() {
  std::unique_ptr<TPgBitmap> holder;
  const TPgBitmap* plane = AlphaAtImageSize(holder);
  for (int y = 0; y < fHeight; ++y) {
    uint8_t* d = Scanline(y);
    const uint8_t* s = plane != nullptr && !plane->IsEmpty() ? plane->Scanline(y) : nullptr;
    for (int x = 0; x < fWidth; ++x) d[int64_t(x) * 4 + 3] = s != nullptr ? s[x] : 255;
  }
  // Reset only after the loop, because without a resize the plane being read is fAlphaChannel
  // itself.
  fAlphaChannel.reset();
  fAlpha16.reset();
  fAlphaLocation = iaRGBA;
}

void TPgBitmap::SetAlphaLocation(TPgAlphaLocation Value) {
  if (Value == fAlphaLocation) return;
  if (Value == iaAlphaChannel) {
    if (fPixelFormat == pg32RGB) MoveRGBAToPlane();
    fAlphaLocation = iaAlphaChannel;
    return;
  }
  // A request for iaRGBA on another format, or on an alpha plane, is ignored and the location
  // stays.
  if (Value != iaRGBA || fPixelFormat != pg32RGB || fIsAlpha) return;
  if (IsEmpty()) {
    fAlphaLocation = iaRGBA;
    return;
  }
  MovePlaneToRGBA();
}

uint8_t TPgBitmap::Alpha(int x, int y) {
  if (HoldsRGBA(*this)) return Scanline(y)[int64_t(x) * 4 + 3];
  const TPgBitmap* plane = fAlphaChannel.get();
  if (plane == nullptr || x < 0 || y < 0 || x >= plane->fWidth || y >= plane->fHeight) return 255;
  return plane->Scanline(y)[x];
}

// In plane mode the first write creates an opaque plane, and a write drops the 16-bit alpha.
// Positions beyond the plane are ignored.
void TPgBitmap::SetAlpha(int x, int y, uint8_t Value) {
  if (HoldsRGBA(*this)) {
    Scanline(y)[int64_t(x) * 4 + 3] = Value;
    return;
  }
  TPgBitmap* plane = AlphaChannel();
  if (plane == nullptr || x < 0 || y < 0 || x >= plane->fWidth || y >= plane->fHeight) return;
  plane->SetPixels_pg8(x, y, Value);
}

// With Validate this also tidies up: alpha that is 255 everywhere is discarded and the answer is
// false, so a plane pointer obtained earlier may be gone afterwards.
bool TPgBitmap::HasAlphaChannel(bool Validate) {
  if (fIsAlpha) return false;
  if (HoldsRGBA(*this)) {
    if (!Validate) return true;
    for (int y = 0; y < fHeight; ++y) {
      const uint8_t* row = Scanline(y);
      for (int x = 0; x < fWidth; ++x)
        if (row[int64_t(x) * 4 + 3] != 255) return true;
    }
    fAlphaLocation = iaAlphaChannel;  // every pixel opaque: nothing to keep
    return false;
  }
  if (!fAlphaChannel) return false;
  if (Validate) {
    fAlphaChannel->SyncFull();
    if (fAlphaChannel->fFull) {
      fAlphaChannel.reset();
      fAlpha16.reset();
      return false;
    }
  }
  return true;
}

// Works on three-byte pixels, so the caller checks for pg24RGB. The plane is first brought to
// image size, which keeps the row loops in step.
void TPgBitmap::MergeAlpha(TColor BackgroundColor) {
  std::unique_ptr<TPgBitmap> holder;
  const TPgBitmap* plane = AlphaAtImageSize(holder);
  if (plane == nullptr || plane->IsEmpty()) return;
  const TRGB bg = TColor2TRGB(BackgroundColor);
  // bg + floor((c - bg) * a / 256), as ((c - bg) * (a * 1024)) >> 18 with an
  // arithmetic shift; a = 255 is one step short of c.
  auto blend = [](int c, int b, int a) { return uint8_t(b + (((c - b) * (a * 1024)) >> 18)); };
  for (int y = 0; y < fHeight; ++y) {
    uint8_t* p = Scanline(y);
    const uint8_t* a = plane->Scanline(y);
    for (int x = 0; x < fWidth; ++x, p += 3) {
      // For c = 200 over 100, alpha 128 gives 100 + 50 = 150 and alpha 255 gives 100 + 99 = 199.
      // Alpha 0 gives the background exactly.
      p[0] = blend(p[0], bg.b, a[x]);
      p[1] = blend(p[1], bg.g, a[x]);
      p[2] = blend(p[2], bg.r, a[x]);
    }
  }
}

// Merging happens only for pg24RGB with a separate plane; otherwise the alpha is dropped and the
// colours stay as they are.
void TPgBitmap::RemoveAlphaChannel(bool Merge, TColor BackgroundColor) {
  if (Merge && fPixelFormat == pg24RGB && fAlphaChannel && !IsEmpty()) MergeAlpha(BackgroundColor);
  fAlphaChannel.reset();
  fAlpha16.reset();
  fAlphaLocation = iaAlphaChannel;
  Changed();
}

// Takes ownership of Value, or removes the alpha when it is null. The size is not checked here.
void TPgBitmap::ReplaceAlphaChannel(std::unique_ptr<TPgBitmap> Value) {
  if (fIsAlpha) return;
  if (Value) {
    Value->fIsAlpha = true;
    Value->fAlphaChannel.reset();
  }
  fAlphaChannel = std::move(Value);
  fAlpha16.reset();
  fAlphaLocation = iaAlphaChannel;
  Changed();
}

std::unique_ptr<TPgBitmap> TPgBitmap::DetachAlphaChannel(bool CreateIfNotExists) {
  if (CreateIfNotExists) AlphaChannel();
  else if (HoldsRGBA(*this)) MoveRGBAToPlane();
  fAlpha16.reset();
  return std::move(fAlphaChannel);
}

void TPgBitmap::SyncAlphaChannel(bool AntiAlias, bool ClearHiddenContent) {
  if (fIsAlpha || HoldsRGBA(*this)) return;
  // A resized 8-bit plane would no longer match the 16-bit one pixel for pixel.
  if (fAlphaChannel && (fAlphaChannel->fWidth != fWidth || fAlphaChannel->fHeight != fHeight)) fAlpha16.reset();
  if (!fAlphaChannel) {
    // Without a plane nothing is hidden, so a request to clear hidden content creates none.
    if (!ClearHiddenContent) AlphaChannel();
    return;
  }
  TPgBitmap* plane = fAlphaChannel.get();
  if (plane->fPixelFormat != pg8g && !plane->IsEmpty()) plane->SetPixelFormat(pg8g);
  if (plane->fWidth != fWidth || plane->fHeight != fHeight) {
    // A plane without usable 8-bit pixels cannot be scaled, so an opaque one replaces it.
    if (plane->IsEmpty() || plane->fPixelFormat != pg8g) {
      fAlphaChannel = CreateAsAlphaChannel(fWidth, fHeight, fLocation);
      plane = fAlphaChannel.get();
    } else if (AntiAlias && ResampleHook != nullptr) {
      ResampleHook(*plane, fWidth, fHeight, rfBicubic);
    } else {
      plane->ResizeNearestTo(fWidth, fHeight);
    }
  }
  // The sizes are tested again because the resize above can fail and leave the plane as it was.
  if (ClearHiddenContent && fPixelFormat == pg24RGB && !IsEmpty() && plane->fWidth == fWidth &&
      plane->fHeight == fHeight) {
    for (int y = 0; y < fHeight; ++y) {
      uint8_t* p = Scanline(y);
      const uint8_t* a = plane->Scanline(y);
      for (int x = 0; x < fWidth; ++x)
        if (a[x] == 0) std::memset(p + int64_t(x) * 3, 0, 3);
    }
  }
}

// --- 16-bit alpha ---

const TPgBitmap* TPgBitmap::Alpha16Opt() const {
  // Checked at each read, since the 8-bit plane can be resized or converted through its own
  // pointer without this bitmap noticing.
  const TPgBitmap* plane = fAlphaChannel.get();
  const TPgBitmap* words = fAlpha16.get();
  if (plane == nullptr || words == nullptr || words->fPixelFormat != pg16g || words->IsEmpty() ||
      words->fWidth != plane->fWidth || words->fHeight != plane->fHeight || plane->fPixelFormat != pg8g)
    return nullptr;
  return words;
}

bool TPgBitmap::SetAlpha16(std::unique_ptr<TPgBitmap> Plane) {
  if (fIsAlpha || !Plane || Plane->fPixelFormat != pg16g || Plane->IsEmpty() || Plane->fWidth != fWidth ||
      Plane->fHeight != fHeight || (fPixelFormat != pg48RGB && fPixelFormat != pg16g))
    return false;
  TPgBitmap* plane = AlphaChannel();  // drops the old 16-bit plane
  if (plane == nullptr || plane->IsEmpty() || plane->fWidth != fWidth || plane->fHeight != fHeight) return false;
  for (int y = 0; y < fHeight; ++y) {
    const uint8_t* s = Plane->Scanline(y);
    uint8_t* d = plane->Scanline(y);
    for (int x = 0; x < fWidth; ++x) {
      uint16_t v;
      std::memcpy(&v, s + int64_t(x) * 2, 2);
      d[x] = PgAlpha16To8(v);
    }
  }
  plane->SyncFull();
  Plane->fIsAlpha = true;
  fAlpha16 = std::move(Plane);
  return true;
}

void TPgBitmap::Alpha16Row(int y, uint16_t* Dst) const {
  // This default covers columns to the right of a narrower plane as well as the early return
  // below.
  std::fill(Dst, Dst + std::max(fWidth, 0), uint16_t(65535));
  const TPgBitmap* plane = HoldsRGBA(*this) ? nullptr : fAlphaChannel.get();
  if (plane == nullptr || plane->IsEmpty() || plane->fPixelFormat != pg8g || y < 0 || y >= plane->fHeight) return;
  const int n = std::min(fWidth, plane->fWidth);
  const uint8_t* a = plane->Scanline(y);
  const TPgBitmap* words = Alpha16Opt();
  const uint8_t* w = words != nullptr ? words->Scanline(y) : nullptr;
  for (int x = 0; x < n; ++x) {
    // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and 128 becomes
    // 32896.
    uint16_t v = uint16_t(a[x] * 257);
    if (w != nullptr) {
      uint16_t deep;
      std::memcpy(&deep, w + int64_t(x) * 2, 2);
      // Decided pixel by pixel: a stored 32900 has high byte 128 and is used while the plane holds
      // 128. If the plane was since set to 10, the result is 2570.
      if (PgAlpha16To8(deep) == a[x]) v = deep;
    }
    Dst[x] = v;
  }
}

}  // namespace pg
