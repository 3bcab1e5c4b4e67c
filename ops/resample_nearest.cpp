// Nearest-pixel scaling through a column map computed once per image, and
// the projection of an image onto one bit that keeps thin lines.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ops/resample_passes.h"

namespace pg::ops {

// Entries never decrease, which the row-repeat test in ResampleNearest and the cover ranges in
// ProjectBilevel depend on. 5 to 2 gives ratio 2.5 and the map 0, 2; 2 to 5 gives ratio 0.4 and 0,
// 0, 0, 1, 1. A DstLen of 0 or less gives an empty map, and the ratio goes unused.
std::vector<int32_t> NearestMap(int SrcLen, int DstLen) {
  std::vector<int32_t> map(size_t(std::max(DstLen, 0)));
  const double ratio = double(SrcLen) / double(DstLen);
  for (int x = 0; x < DstLen; ++x) map[size_t(x)] = int32_t(std::min<double>(SrcLen - 1, std::trunc(ratio * x)));
  return map;
}

namespace {

template <int N>
void MapRow(const uint8_t* src, uint8_t* dst, const std::vector<int32_t>& map) {
  for (size_t x = 0; x < map.size(); ++x) std::memcpy(dst + x * N, src + size_t(map[x]) * N, N);
}

void MapBits(const uint8_t* src, uint8_t* dst, const std::vector<int32_t>& map) {
  const size_t w = map.size();
  for (size_t x0 = 0; x0 < w; x0 += 8) {
    uint8_t b = 0;
    // The last group may hold fewer than 8 pixels; the low bits left over in its byte stay 0.
    const size_t n = std::min<size_t>(8, w - x0);
    for (size_t k = 0; k < n; ++k) {
      const int32_t s = map[x0 + k];
      // Bits run from the high end: source column 10 is bit 5 of byte 1, and k = 0 lands in bit 7
      // of the result byte.
      b = uint8_t(b | (((src[s >> 3] >> (7 - (s & 7))) & 1) << (7 - k)));
    }
    dst[x0 >> 3] = b;
  }
}

// A depth outside the listed ones leaves the destination row untouched.
void MapPixels(const uint8_t* src, uint8_t* dst, const std::vector<int32_t>& map, int bits) {
  switch (bits) {
    case 1: MapBits(src, dst, map); break;
    case 8: MapRow<1>(src, dst, map); break;
    case 16: MapRow<2>(src, dst, map); break;
    case 24: MapRow<3>(src, dst, map); break;
    case 32: MapRow<4>(src, dst, map); break;
    case 48: MapRow<6>(src, dst, map); break;
    default: break;
  }
}

}  // namespace

void ResampleNearest(const TPgSourceRows& Src, int PixelBits, uint8_t* const* Dst, int DstW, int DstH,
                     TProgressRec* Progress) {
  const std::vector<int32_t> cols = NearestMap(Src.Width(), DstW);
  const std::vector<int32_t> rows = NearestMap(Src.Height(), DstH);
  const size_t rowBytes = (size_t(DstW) * size_t(PixelBits) + 7) / 8;
  for (int y = 0; y < DstH; ++y) {
    // Equal entries are always neighbours in the map, so a source row is mapped once and its
    // repeats copy the finished row above.
    if (y > 0 && rows[size_t(y)] == rows[size_t(y - 1)]) {
      std::memcpy(Dst[y], Dst[y - 1], rowBytes);  // the same source row again
    } else {
      // With no buffer passed, Src must read its rows in place, not convert them.
      MapPixels(Src.Row(rows[size_t(y)], nullptr), Dst[y], cols, PixelBits);
    }
    if (Progress) Progress->Report(100.0 / (DstH + 0.5) * y);
  }
}

void ProjectBilevel(const TPgSourceRows& Src, bool BlackWins, uint8_t* const* Dst, int DstW, int DstH,
                    TProgressRec* Progress) {
  const int W = Src.Width();
  const bool bits = Src.Format() == pg1g;
  const std::vector<int32_t> cols = NearestMap(W, DstW);
  const std::vector<int32_t> rows = NearestMap(Src.Height(), DstH);
  std::vector<uint8_t> buffer(Src.RowBytes());
  // Hit[j]: some covered row has a pixel of the winning colour in column j.
  std::vector<uint8_t> hit(static_cast<size_t>(W));
  if (Progress) Progress->Begin(DstH);
  for (int y = 0; y < DstH; ++y) {
    std::fill(hit.begin(), hit.end(), 0);
    // Ranges include both ends, so neighbours share a row: 6 to 3 maps to 0, 2, 4, and the results
    // cover rows 0, 0..2 and 2..4.
    const int r0 = y == 0 ? 0 : rows[size_t(y - 1)], r1 = y == 0 ? 0 : rows[size_t(y)];
    for (int r = r0; r <= r1; ++r) {
      const uint8_t* p = Src.Row(r, buffer.data());
      for (int j = 0; j < W; ++j) {
        bool wins;
        if (bits) {
          const bool white = ((p[j >> 3] >> (7 - (j & 7))) & 1) != 0;
          wins = BlackWins ? !white : white;
        } else {
          const uint8_t* px = p + 3 * size_t(j);
          // Mixed pixels win in neither mode: pure red (255, 0, 0) is neither dark nor light. The
          // same goes for a channel at exactly 128.
          wins = BlackWins ? (px[0] < 128 && px[1] < 128 && px[2] < 128) : (px[0] > 128 && px[1] > 128 && px[2] > 128);
        }
        hit[size_t(j)] = uint8_t(hit[size_t(j)] | uint8_t(wins));
      }
    }
    uint8_t* out = Dst[y];
    // The loop below only sets bits, so the row must start cleared; this also zeroes the padding
    // bits.
    std::memset(out, 0, (size_t(DstW) + 7) / 8);
    for (int x = 0; x < DstW; ++x) {
      const int c0 = x == 0 ? 0 : cols[size_t(x - 1)], c1 = x == 0 ? 0 : cols[size_t(x)];
      bool any = false;
      for (int j = c0; j <= c1 && !any; ++j) any = hit[size_t(j)] != 0;
      // BlackWins: white (1) unless a dark pixel was covered; else black unless a light one was.
      const bool white = BlackWins ? !any : any;
      if (white) out[x >> 3] = uint8_t(out[x >> 3] | (0x80 >> (x & 7)));
    }
    if (Progress) Progress->Step();
  }
}

}  // namespace pg::ops
