#include "tiff/codec/jpeg_quality.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace pg {

namespace {

using TTable = std::array<int, 64>;

// The example tables of the JPEG standard (Annex K), in natural order.
constexpr TTable kLuminance = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                               14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                               18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                               49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr TTable kChrominance = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                 24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Position in natural order of the k-th value of a DQT segment (zigzag).
constexpr std::array<int, 64> kZigzag = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                         12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                         35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                         58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// libjpeg's scaling of a table to a quality, baseline-limited.
int Scaled(int Standard, int Quality) {
  const int scale = Quality < 50 ? 5000 / Quality : 200 - Quality * 2;
  return std::clamp((Standard * scale + 50) / 100, 1, 255);
}

struct TFound {
  TTable Values{};
  bool Present = false;
};

// The DQT segments before the first scan: tables 0 and 1 in natural order.
void ReadTables(std::span<const uint8_t> S, TFound (&Tables)[2]) {
  size_t i = 0;
  const size_t n = S.size();
  while (i + 4 <= n) {
    if (S[i] != 0xFF) {
      ++i;
      continue;
    }
    const uint8_t m = S[i + 1];
    if (m == 0xFF || m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD9)) {
      i += m == 0xFF ? 1 : 2;
      continue;
    }
    if (m == 0xDA) return;
    const size_t len = size_t(S[i + 2]) << 8 | S[i + 3];
    const size_t end = std::min(n, i + 2 + len);
    if (m == 0xDB) {
      // Each table: precision and id in one byte, then 64 values of 8 or
      // 16 bits.
      for (size_t p = i + 4; p < end;) {
        const int precision = S[p] >> 4, id = S[p] & 15;
        const size_t bytes = precision ? 128 : 64;
        if (p + 1 + bytes > end) break;
        if (id < 2) {
          for (size_t k = 0; k < 64; ++k)
            Tables[id].Values[size_t(kZigzag[k])] =
                precision ? S[p + 1 + 2 * k] << 8 | S[p + 2 + 2 * k] : S[p + 1 + k];
          Tables[id].Present = true;
        }
        p += 1 + bytes;
      }
    }
    i += 2 + len;
  }
}

}  // namespace

int EstimateJPEGQuality(std::span<const uint8_t> Stream) {
  TFound tables[2];
  ReadTables(Stream, tables);
  if (!tables[0].Present) return -1;
  int best = -1;
  long bestError = 0;
  for (int q = 1; q <= 100; ++q) {
    long error = 0;
    for (size_t i = 0; i < 64; ++i) {
      error += std::labs(long(tables[0].Values[i]) - Scaled(kLuminance[i], q));
      if (tables[1].Present) error += std::labs(long(tables[1].Values[i]) - Scaled(kChrominance[i], q));
    }
    // Ties go to the higher quality (at the top, several qualities give the
    // same all-ones tables).
    if (best < 0 || error <= bestError) best = q, bestError = error;
  }
  return best;
}

}  // namespace pg
