// Fuzz target of the fax decoder. The last 5 bytes of the input choose the
// options, the rest is the strip:
//   [-5] compression: 2 + value % 3
//   [-4] bits 0..2: T4Options; bit 3: FillOrder 2; bit 4: invert; bits 5..6:
//        extra bytes of row stride (they must stay untouched)
//   [-3], [-2] width: 1 + (little-endian value % 4096)
//   [-1] rows: 1 + value % 128
// Besides the sanitizers, it checks that the decoder keeps to its rows and
// counts, and that the rows it decoded come out the same after our encoder
// and decoder once more.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "tiff/codec/ccitt.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint8_t* opt = data + size - 5;
  pg::TFaxParams p;
  p.Compression = 2 + opt[0] % 3;
  p.T4Options = opt[1] & 7;
  p.FillOrder = (opt[1] & 8) ? 2 : 1;
  p.Invert = opt[1] & 16;
  const int width = 1 + (opt[2] | opt[3] << 8) % 4096;
  const int rows = 1 + opt[4] % 128;
  const int rowBytes = (width + 7) / 8;
  const int stride = rowBytes + ((opt[1] >> 5) & 3);

  std::vector<uint8_t> in(data, data + size - 5);  // exactly the strip: reads past it are caught
  std::vector<uint8_t> out(size_t(stride) * rows, 0x5A);
  int done = -1;
  pg::TCodecResult res = pg::FaxDecode(p, in, out.data(), stride, width, rows, &done);
  Check(done >= 0 && done <= rows);
  Check(res.Consumed <= in.size());
  Check(res.Produced == size_t(done) * rowBytes);
  Check(res.Status != pg::TCodecStatus::Ok || done == rows);
  for (int y = 0; y < rows; ++y)
    for (int k = y < done ? rowBytes : 0; k < stride; ++k) Check(out[size_t(y) * stride + k] == 0x5A);
  if (done == 0) return 0;

  // The decoded rows, coded again and decoded again, are unchanged.
  pg::TFaxParams q = p;
  q.FillOrder = 1;
  std::vector<uint8_t> strip = pg::FaxEncodeStrip(q, out.data(), stride, width, done);
  std::vector<uint8_t> again(size_t(stride) * done, 0x5A);
  int done2 = 0;
  pg::TCodecResult res2 = pg::FaxDecode(q, strip, again.data(), stride, width, done, &done2);
  Check(res2.Status == pg::TCodecStatus::Ok && done2 == done);
  for (int y = 0; y < done; ++y)
    Check(std::memcmp(&out[size_t(y) * stride], &again[size_t(y) * stride], size_t(rowBytes)) == 0);
  return 0;
}
