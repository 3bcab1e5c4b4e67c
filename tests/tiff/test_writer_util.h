// Helpers of the TIFF page writer tests: deterministic images of every pixel
// format, one-call writes into memory, libtiff over the written bytes, and
// the samples of a page turned into comparable pixel values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/stream.h"
#include "image/bitmap.h"
#include "image/ioparams.h"

#if __has_include(<tiffio.h>)
#include <tiffio.h>
#define PG_HAVE_LIBTIFF 1
#endif

namespace wtest {

/// A W x H image of format F with varied content (a fixed pseudo-random
/// sequence from Seed): pg8p gets a palette of distinct colours.
std::unique_ptr<pg::TPgBitmap> MakeImage(pg::TPgPixelFormat F, int W, int H, uint32_t Seed = 1);

/// Params for an image as a reader would have set them for its format.
pg::TIOParams ParamsFor(pg::TPgPixelFormat F, pg::TIOTIFFCompression C);

struct TWriteResult {
  std::vector<uint8_t> Bytes;
  int32_t Pages = 0;
  bool Aborted = false;
};

/// WriteTIFFPage into a new memory stream (Insert false).
TWriteResult WriteNew(pg::TPgBitmap* Bitmap, pg::TIOParams& Params);
/// WriteTIFFPage inserting into Bytes at Index.
TWriteResult Insert(const std::vector<uint8_t>& Bytes, pg::TPgBitmap* Bitmap, pg::TIOParams& Params, int Index);

/// Our reader: page Page of the bytes in the page's own format.
struct TOurRead {
  bool Ok = false;
  int32_t Pages = 0;
  pg::TPgBitmap Bitmap;
  std::unique_ptr<pg::TPgMask> Mask;
  pg::TIOParams Params;
};
void ReadOurs(const std::vector<uint8_t>& Bytes, int Page, TOurRead& R);

/// The pixel at (x, y) as a tuple that two storages of the same picture
/// share: one bit (white), grey levels, colours, floats as bits.
std::vector<uint32_t> SourcePixel(const pg::TPgBitmap& B, int x, int y);

/// Every directory entry of the pages of a little-endian TIFF, walked by
/// hand: offsets of directories and out-of-line values, and entry values.
struct TEntryInfo {
  uint16_t Tag, Type;
  uint32_t Count, Value;
};
struct TPageInfo {
  uint32_t Offset = 0;
  std::vector<TEntryInfo> Entries;
  const TEntryInfo* Find(uint16_t Tag) const;
  std::vector<uint32_t> Values(const std::vector<uint8_t>& Bytes, uint16_t Tag) const;
};
std::vector<TPageInfo> WalkPages(const std::vector<uint8_t>& Bytes);

#ifdef PG_HAVE_LIBTIFF
/// libtiff over a byte buffer; warnings and errors are collected.
class TLibtiff {
 public:
  explicit TLibtiff(const std::vector<uint8_t>& Bytes);
  ~TLibtiff();
  TLibtiff(const TLibtiff&) = delete;
  TLibtiff& operator=(const TLibtiff&) = delete;
  TIFF* Tif() const { return fTif; }
  /// The decoded samples of the current page, all strips in order.
  std::vector<uint8_t> Samples();
  /// The current page as pixel tuples comparable with SourcePixel.
  std::vector<std::vector<uint32_t>> Pixels();
  /// The current page as RGBA, top row first.
  std::vector<uint32_t> RGBA();
  uint32_t Width() const;
  uint32_t Height() const;
  uint16_t Tag16(uint32_t Tag, uint16_t Default = 0) const;

 private:
  const std::vector<uint8_t>& fBytes;
  int64_t fPos = 0;
  TIFF* fTif = nullptr;
  TIFFErrorHandler fOldWarning = nullptr, fOldError = nullptr;
  static tsize_t ReadProc(thandle_t h, tdata_t buf, tsize_t size);
  static tsize_t WriteProc(thandle_t, tdata_t, tsize_t);
  static toff_t SeekProc(thandle_t h, toff_t off, int whence);
  static int CloseProc(thandle_t);
  static toff_t SizeProc(thandle_t h);
};
/// Messages libtiff reported since the last call (and clears them).
std::string TakeLibtiffMessages();
#endif

/// The stderr of `tiffinfo -D` on the bytes (written to a temporary file).
std::string TiffInfoStderr(const std::vector<uint8_t>& Bytes);

}  // namespace wtest
