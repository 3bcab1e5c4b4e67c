// Helpers shared by the bitmap and quarter-turn tests: forcing a storage
// kind through the process settings and the storage test hooks.
#pragma once

#include <cstdint>
#include <string>

#include "base/settings.h"
#include "image/bitmap.h"
#include "image/bitmap_storage.h"

namespace pgtest {

enum class TStorageKind { Memory, Fragments, File };

inline std::string StorageKindName(TStorageKind k) {
  switch (k) {
    case TStorageKind::Memory: return "Memory";
    case TStorageKind::Fragments: return "Fragments";
    default: return "File";
  }
}

/// Sets the process settings and hooks so that new bitmaps land in the given
/// storage; restores everything when it goes out of scope. Fragments need at
/// least five rows; smaller images then fall back to the temporary file.
class TStorageScope {
 public:
  explicit TStorageScope(TStorageKind Kind) : fSaved(pg::PgGlobalSettings()) {
    auto& s = pg::PgGlobalSettings();
    s.AutoFragmentBitmap = true;
    s.AutoLocateOnDisk = true;
    s.DefMinFileSize = Kind == TStorageKind::File ? 0 : int64_t(1) << 40;
    if (Kind == TStorageKind::Fragments) pg::TPgBitmapStorage::FailBlocksLargerThan = 0;
  }
  ~TStorageScope() {
    pg::PgGlobalSettings() = fSaved;
    pg::TPgBitmapStorage::FailBlocksLargerThan = -1;
    pg::TPgBitmapStorage::FailFragmentsLargerThan = -1;
  }
  TStorageScope(const TStorageScope&) = delete;
  TStorageScope& operator=(const TStorageScope&) = delete;

 private:
  pg::TPgGlobalSettings fSaved;
};

/// Fills every pixel byte of a bitmap with a pattern that depends on the
/// position, so that any misplaced row or pixel shows.
inline void FillPattern(pg::TPgBitmap& b, uint32_t Seed = 1) {
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.Scanline(y);
    for (int i = 0; i < b.RowLen(); ++i) row[i] = uint8_t((uint32_t(y) * 131u + uint32_t(i) * 7u + Seed * 29u) >> 1);
  }
}

/// True when the pixel bits of two images (not the row padding) are equal.
inline bool SamePixels(const pg::TPgBitmap& a, const pg::TPgBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  int64_t bits = int64_t(a.Width()) * a.BitCount();
  for (int y = 0; y < a.Height(); ++y) {
    const uint8_t* p = a.Scanline(y);
    const uint8_t* q = b.Scanline(y);
    for (int64_t i = 0; i < bits / 8; ++i)
      if (p[i] != q[i]) return false;
    if (bits % 8 != 0) {
      auto mask = uint8_t(0xFF00 >> (bits % 8));
      if ((p[bits / 8] & mask) != (q[bits / 8] & mask)) return false;
    }
  }
  return true;
}

}  // namespace pgtest
