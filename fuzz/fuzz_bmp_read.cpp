// The BMP reader on hostile files: the input is read through ReadBMPStream
// with the reader's options varied by the input's size (native formats, no
// file header, alpha ignored, parameters only), and every decoded row and
// mask row is touched so that a short allocation shows. A decoded image is
// also written back, which runs the writer over whatever the reader made.
#include <cstdint>
#include <memory>

#include "base/progress.h"
#include "base/stream.h"
#include "formats/bmp.h"
#include "image/bitmap.h"
#include "image/ioparams.h"

namespace {

volatile uint32_t gSink;

void Touch(const pg::TPgBitmap& b, pg::TPgMask* m) {
  uint32_t s = 0;
  const int bytes = int((int64_t(b.Width()) * b.BitCount() + 7) / 8);
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.Scanline(y);
    for (int x = 0; x < bytes; ++x) s += row[x];
  }
  if (m != nullptr)
    for (int y = 0; y < m->Height(); ++y) s += m->Scanline(y)[m->Width() - 1];
  gSink = s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pg::TPgMemoryStream stream(data, int64_t(size));
  const unsigned v = unsigned(size);
  pg::TIOParams params;
  params.NativePixelFormat = v & 1;
  const bool noFileHeader = (v % 7) == 3;
  const bool paramsOnly = (v % 5) == 4;
  const bool ignoreAlpha = v & 2;
  bool aborting = false;
  pg::TProgressRec progress(nullptr, nullptr, &aborting);
  pg::TPgBitmap bitmap;
  std::unique_ptr<pg::TPgMask> mask;
  const bool ok = pg::ReadBMPStream(stream, bitmap, 0, params, progress, paramsOnly, noFileHeader, mask,
                                    ignoreAlpha);
  if (paramsOnly || !ok) return 0;
  Touch(bitmap, mask.get());
  // Small images only: the writer's palette search is not what is fuzzed.
  if (int64_t(bitmap.Width()) * bitmap.Height() <= 4096) {
    pg::TPgMemoryStream out;
    params.BMP_Compression = (v & 4) ? pg::ioBMP_RLE : pg::ioBMP_UNCOMPRESSED;
    aborting = false;
    pg::WriteBMPStream(out, bitmap, params, progress, v & 8);
  }
  return 0;
}
