// The TIFF page reader on hostile files: every page of the input is read
// through TIFFReadPage (TTIFFReaderContext::ReadStream), with the reader's options varied
// from page to page (native formats, orientation, alpha, parameters only,
// one tile), and every decoded row and mask row is touched so that a short
// allocation shows. The fuzz build's lower size cap (PG_FUZZING) keeps a
// hostile header's allocation under the fuzzer's memory limit.
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/stream.h"
#include "image/bitmap.h"
#include "image/ioparams.h"
#include "tiff/read/tiff_reader.h"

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
    pg::TTIFFPageRequest request;
    request.Page = page;
    unsigned v = unsigned(page + size);
    request.NativePixelFormat = v & 1;
    request.AdjustOrientation = v & 2;
    if ((v % 7) == 3) request.GetTile = int32_t(v % 5);
    if ((v % 11) == 5) request.SubIndex = 0;
    request.ParamsOnly = (v % 5) == 4;
    request.IgnoreAlpha = v & 4;
    pg::TTIFFPageRead read;
    pg::TIFFReadPage(stream, request, read);
    if (!request.ParamsOnly) Touch(read.Bitmap, read.Mask.get());
    pages = read.PageCount;
    if (!read.Found) break;
  }
  return 0;
}
