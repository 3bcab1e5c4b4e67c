// The TIFF page reader on hostile files: every page of the input is read
// through TTIFFReaderContext::ReadStream, with the reader's options varied
// from page to page (native formats, orientation, alpha, parameters only,
// one tile), and every decoded row and mask row is touched so that a short
// allocation shows. The fuzz build's lower size cap (PG_FUZZING) keeps a
// hostile header's allocation under the fuzzer's memory limit.
#include <cstdint>
#include <cstring>
#include <memory>

#include "image/bitmap.h"
#include "image/ioparams.h"
#include "image/progress.h"
#include "image/stream.h"
#include "tiff/tiff_reader.h"

namespace {

volatile uint32_t gSink;

void Touch(const pg::TPgBitmap& b, pg::TPgMask* m) {
  uint32_t s = 0;
  int bytes = int((int64_t(b.Width()) * b.BitCount() + 7) / 8);
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.Scanline(y);
    for (int x = 0; x < bytes; ++x) s += row[x];
  }
  if (m != nullptr)
    for (int y = 0; y < m->Height(); ++y) s += m->Scanline(y)[m->Width() - 1];
  gSink = s;
}

// Pages beyond this many are not read: each read walks the chain again.
constexpr int kMaxPages = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pg::TPgMemoryStream stream(data, int64_t(size));
  int32_t pages = 1;
  for (int32_t page = 0; page < pages && page < kMaxPages; ++page) {
    stream.Seek(0);
    pg::TIOParams params;
    params.SetTIFF_ImageIndex(page);
    unsigned v = unsigned(page + size);
    params.NativePixelFormat = v & 1;
    params.TIFF_EnableAdjustOrientation = v & 2;
    if ((v % 7) == 3) params.TIFF_GetTile = int32_t(v % 5);
    if ((v % 11) == 5) params.TIFF_SubIndex = 0;
    bool paramsOnly = (v % 5) == 4;
    bool ignoreAlpha = v & 4;
    bool aborting = false;
    pg::TProgressRec progress(nullptr, nullptr, &aborting);
    pg::TPgBitmap bitmap;
    std::unique_ptr<pg::TPgMask> mask;
    pg::TTIFFReaderContext ctx;
    ctx.ReadStream(paramsOnly ? nullptr : &bitmap, stream, pages, params, progress, paramsOnly, mask,
                   true, ignoreAlpha);
    if (!paramsOnly) Touch(bitmap, mask.get());
    if (!ctx.PageFound()) break;
  }
  return 0;
}
