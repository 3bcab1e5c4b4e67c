// PackBits decoder on hostile input: the first two bytes give the output
// size, the rest is the data. The output buffer has exactly that size. The
// payload is also encoded as one row and decoded again, which must give it
// back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tiff/codec/packbits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t outSize = size_t(data[0] | data[1] << 8);
  std::span<const uint8_t> in(data + 2, size - 2);

  std::vector<uint8_t> out(outSize);
  const pg::TCodecResult r = pg::DecodePackBits(in, out);
  if (r.Produced > out.size() || r.Consumed > in.size()) std::abort();

  std::vector<uint8_t> coded, back(in.size());
  pg::EncodePackBitsRow(in, coded);
  const pg::TCodecResult rt = pg::DecodePackBits(coded, back);
  if (!rt.ok() || rt.Produced != in.size() || rt.Consumed != coded.size() ||
      (!in.empty() && std::memcmp(back.data(), in.data(), in.size()) != 0))
    std::abort();
  return 0;
}
