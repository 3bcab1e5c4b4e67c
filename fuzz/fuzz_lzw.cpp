// LZW decoder on hostile input. The first byte picks the flavour (auto, 6.0,
// old) and scales the output size read from the next two bytes; the rest is
// the strip. The output buffer has exactly that size, so any write past it is
// caught. The payload is also encoded and decoded again, which must give it
// back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tiff/codec/lzw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const pg::TLZWFlavour flavours[] = {pg::TLZWFlavour::Auto, pg::TLZWFlavour::TIFF6, pg::TLZWFlavour::Old};
  const pg::TLZWFlavour flavour = flavours[data[0] % 3];
  const size_t outSize = size_t(data[1] | data[2] << 8) * (1 + (data[0] >> 5));
  std::span<const uint8_t> in(data + 3, size - 3);

  std::vector<uint8_t> out(outSize);
  const pg::TCodecResult r = pg::DecodeLZW(in, out, flavour);
  if (r.Produced > out.size() || r.Consumed > in.size()) std::abort();

  std::vector<uint8_t> coded, back(in.size());
  pg::EncodeLZW(in, coded);
  const pg::TCodecResult rt = pg::DecodeLZW(coded, back, pg::TLZWFlavour::TIFF6);
  if (!rt.ok() || rt.Produced != in.size() || (!in.empty() && std::memcmp(back.data(), in.data(), in.size()) != 0))
    std::abort();
  return 0;
}
