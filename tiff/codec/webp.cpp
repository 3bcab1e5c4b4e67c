#include "tiff/codec/webp.h"

#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace pg {

TCodecResult DecodeWebPStrip(std::span<const uint8_t> In, std::span<uint8_t> Out, int Width, int Samples) {
  TCodecResult r;
  int w = 0, h = 0;
  if ((Samples != 3 && Samples != 4) || Width <= 0) {
    r.Status = TCodecStatus::Unsupported;
    return r;
  }
  if (In.empty() || !WebPGetInfo(In.data(), In.size(), &w, &h) || h <= 0) {
    r.Status = In.empty() ? TCodecStatus::InputEnded : TCodecStatus::Corrupt;
    return r;
  }
  if (w != Width) {
    r.Status = TCodecStatus::Unsupported;
    return r;
  }
  const size_t stride = size_t(Width) * size_t(Samples);
  const size_t fit = Out.size() / stride;
  // An image taller than the strip's rows (a tile's rows past the image)
  // goes through a buffer of its own size; only the rows asked for are
  // copied.
  std::vector<uint8_t> whole;
  uint8_t* dst = Out.data();
  size_t dstSize = fit * stride;
  if (size_t(h) > fit) {
    whole.resize(size_t(h) * stride);
    dst = whole.data();
    dstSize = whole.size();
  }
  uint8_t* ok = Samples == 4 ? WebPDecodeRGBAInto(In.data(), In.size(), dst, dstSize, int(stride))
                             : WebPDecodeRGBInto(In.data(), In.size(), dst, dstSize, int(stride));
  if (ok == nullptr) {
    r.Status = TCodecStatus::Corrupt;
    return r;
  }
  const size_t rows = std::min(fit, size_t(h));
  if (!whole.empty()) std::memcpy(Out.data(), whole.data(), rows * stride);
  r.Consumed = In.size();
  r.Produced = rows * stride;
  if (rows < fit) r.Status = TCodecStatus::InputEnded;
  return r;
}

}  // namespace pg
