// Pixel-format conversion: every ordered pair of formats against a reference
// model written from the formulas, the edge cases of the matrix, the gray
// window, alpha, float saturation and round trips, and the row hook.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/convert.h"
#include "image/convert_rows.h"
#include "tests/image/bitmap_test_util.h"

using namespace pg;

namespace {

// A width of 7 leaves one spare bit in a 1-bit row, and the 21 pixels take palette entries 0 to
// 20. The helpers loop to these limits whatever bitmap they get, so it must be at least this
// large.
constexpr int kW = 7, kH = 3;

// The colours of the fixture, row by row (red, green, blue).
constexpr uint8_t kColours[kH][kW][3] = {
    {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128}, {64, 64, 64}},
    {{200, 100, 50}, {10, 20, 30}, {255, 255, 0}, {0, 255, 255}, {255, 0, 255}, {17, 200, 90}, {190, 190, 190}},
    {{1, 2, 3}, {250, 240, 230}, {128, 0, 0}, {0, 0, 128}, {60, 60, 60}, {99, 33, 200}, {255, 255, 255}},
};

// --- an independent model of the formulas ---

int RefGray8(int r, int g, int b) { return (r * 21 + g * 71 + b * 8) / 100; }

/// A source pixel as the matrix sees it: a gray in three scales or a colour
/// at 8 bits with its 16-bit form.
struct TRef {
  // Chooses which fields count. For a gray, G8, G16 and GF are read where the target is gray or
  // float; the channels then hold only copies for colour targets.
  bool Gray = false;
  bool Wide = false;  // 16-bit colour (pg48RGB)
  int G8 = 0, G16 = 0;
  float GF = 0;
  int R = 0, G = 0, B = 0;        // 8-bit channels
  int R16 = 0, Gr16 = 0, B16 = 0;  // 16-bit channels
};

// The three scales are passed separately because one cannot always be derived from another: a
// float of 1.5 gives 255 and 65535 but stays 1.5 in GF.
TRef GrayRef(int g8, int g16, float gf) {
  TRef r;
  r.Gray = true;
  r.G8 = g8;
  r.G16 = g16;
  r.GF = gf;
  r.R = r.G = r.B = g8;
  r.R16 = r.Gr16 = r.B16 = g16;
  return r;
}

// Multiplying by 257 repeats the byte in both halves of the word, so 200 becomes 51400 (0xC8C8)
// and 255 becomes 65535. Wide stays false, and ExpectedFloat then divides the 8-bit channels by
// 255.
TRef ColourRef(int R, int G, int B) {
  TRef r;
  r.R = R, r.G = G, r.B = B;
  r.R16 = R * 257, r.Gr16 = G * 257, r.B16 = B * 257;
  return r;
}

double RefLinear(int c) {
  const double v = c / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
// The linear branch does not reach 0: RefF(0) is 16/116. Black still gets a = b = 0, because
// RefLab uses only differences of these values.
double RefF(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; }

std::array<int, 3> RefLab(int R, int G, int B) {
  const double r = RefLinear(R), g = RefLinear(G), b = RefLinear(B);
  const double X = (0.412453 * r + 0.35758 * g + 0.180423 * b) / 0.95047;
  const double Y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
  const double Z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.088883;
  const double L = Y > 0.008856 ? 116.0 * std::cbrt(Y) - 16.0 : 903.3 * Y;
  // Rounding noise must not cost a step: white is L* = 100, l = 255.
  auto tr = [](double v) { return int(std::trunc(v + (v >= 0 ? 1e-7 : -1e-7))); };
  // The nudge takes the sign of the value because trunc goes toward zero: -4.99999995 has to
  // become -5, not -4. L* is scaled by 2.55 to fill 0 to 255, while a and b stay signed.
  return {tr(L * 2.55), tr(500.0 * (RefF(X) - RefF(Y))), tr(200.0 * (RefF(Y) - RefF(Z)))};
}

std::array<int, 3> RefLabToRGB(int l, int a, int b) {
  const double L = l * 100.0 / 255.0;
  const double fy = (L + 16) / 116, fx = fy + a / 500.0, fz = fy - b / 200.0;
  // Tests the cube of f, which is the original ratio on the cube-root branch, so both directions
  // switch at 0.008856. For l = a = b = 0, f is 16/116 and the result is 0, which gives black.
  auto inv = [](double f) { return f * f * f > 0.008856 ? f * f * f : (f - 16.0 / 116.0) / 7.787; };
  const double X = inv(fx) * 0.95047, Y = inv(fy), Z = inv(fz) * 1.08883;
  const double lin[3] = {3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
                         0.0557 * X - 0.2040 * Y + 1.0570 * Z};
  std::array<int, 3> out{};
  for (int i = 0; i < 3; ++i) {
    const double c = lin[i] <= 0.0031308 ? 12.92 * lin[i] : 1.055 * std::pow(lin[i], 1 / 2.4) - 0.055;
    // Many Lab triples lie outside the RGB range, so the clamp is needed before the cast. A
    // negative lin takes the linear branch above and never reaches pow.
    out[i] = int(std::clamp(std::nearbyint(c * 255), 0.0, 255.0));
  }
  return out;
}

// The limits are tested before the cast, since converting an out-of-range double to int is
// undefined. NaN fails every comparison and needs its own test. Values in between are truncated,
// not rounded.
int Sat(double v, int max) { return v <= 0 || std::isnan(v) ? 0 : (v >= max ? max : int(v)); }

// --- the fixture in every format ---

uint16_t Word16(int x, int y) {
  // The low byte varies with the position to show whether a conversion truncates. Pixel (4, 0) has
  // gray 20 and low byte 148, so the word is 5268: its high byte is 20, while rounding 5268 / 256
  // would give 21.
  const int g = RefGray8(kColours[y][x][0], kColours[y][x][1], kColours[y][x][2]);
  return uint16_t((g << 8) | ((x * 37 + y * 11) & 0xFF));
}
float Float32(int x, int y) {
  // One pixel above 1 and one below 0, so that integer targets must saturate at both ends while
  // the model keeps the raw value in GF.
  if (x == 5 && y == 2) return 1.5f;
  if (x == 6 && y == 2) return -0.25f;
  return static_cast<float>(RefGray8(kColours[y][x][0], kColours[y][x][1], kColours[y][x][2])) / 255.0f + 0.001f * static_cast<float>(x);
}

// Copies through memcpy because row pointers carry no promise of 16-bit alignment. Put16 and Get16
// both use the byte order of the machine, so they have to be used as a pair.
void Put16(uint8_t* p, int v) {
  const uint16_t w = uint16_t(v);
  std::memcpy(p, &w, 2);
}
int Get16(const uint8_t* p) {
  uint16_t w;
  std::memcpy(&w, p, 2);
  return w;
}

/// The fixture written directly in the source format.
void MakeSource(TPgBitmap& b, TPgPixelFormat f) {
  // ASSERT_TRUE needs a function returning void and on failure leaves only this helper; the
  // calling test carries on.
  ASSERT_TRUE(b.Allocate(kW, kH, f));
  // Gives all 256 entries a known colour first. The pixel loop then overwrites entries 0 to 20, so
  // the order of the two steps matters.
  if (f == pg8p)
    for (int i = 0; i < 256; ++i) b.SetPalette(i, CreateTRGB(uint8_t(i), 0, uint8_t(255 - i)));
  for (int y = 0; y < kH; ++y) {
    uint8_t* row = b.Scanline(y);
    // The pixel loop only sets bits, so black pixels and the spare bit rely on this clearing. Row
    // 0 has grays 0, 255, 53, 181, 20, 128, 64 and becomes 0x54, leftmost pixel in the highest
    // bit.
    if (f == pg1g) std::memset(row, 0, size_t(b.RowLen()));
    for (int x = 0; x < kW; ++x) {
      const int R = kColours[y][x][0], G = kColours[y][x][1], B = kColours[y][x][2];
      const int g = RefGray8(R, G, B);
      switch (f) {
        case pg1g: if (g >= 128) row[x / 8] |= uint8_t(0x80 >> (x % 8)); break;
        case pg8p:
          row[x] = uint8_t(y * kW + x);
          b.SetPalette(y * kW + x, CreateTRGB(uint8_t(R), uint8_t(G), uint8_t(B)));
          break;
        case pg8g: row[x] = uint8_t(g); break;
        case pg16g: Put16(row + 2 * x, Word16(x, y)); break;
        case pg24RGB: row[3 * x] = uint8_t(B), row[3 * x + 1] = uint8_t(G), row[3 * x + 2] = uint8_t(R); break;
        case pg32f: { const float v = Float32(x, y); std::memcpy(row + 4 * x, &v, 4); break; }
        // The fourth byte scales the other three and falls by row: 255, 215, 175. Only row 0
        // therefore decodes to the fixture colours; a red of 200 in row 1 reads as 215 * 200 / 255
        // = 168.
        case pgCMYK: row[4 * x] = uint8_t(R), row[4 * x + 1] = uint8_t(G), row[4 * x + 2] = uint8_t(B),
                     row[4 * x + 3] = uint8_t(255 - 40 * y); break;
        // The high bytes are the fixture colours and the low bytes differ per channel, so a target
        // that reads whole words gives other results than one that reads the high bytes.
        case pg48RGB: Put16(row + 6 * x, R * 256 + x * 13), Put16(row + 6 * x + 2, G * 256 + y * 7),
                      Put16(row + 6 * x + 4, B * 256 + 255 * (x & 1)); break;
        // Dividing by 3 keeps the differences within -85 to 85, which fits a signed byte. Pure
        // green gives a = -85, stored as 171, and Decode casts back to int8_t to recover the sign.
        case pgCIELab: row[3 * x] = uint8_t(g), row[3 * x + 1] = uint8_t(int8_t((R - G) / 3)),
                       row[3 * x + 2] = uint8_t(int8_t((G - B) / 3)); break;
        case pg32RGB: row[4 * x] = uint8_t(B), row[4 * x + 1] = uint8_t(G), row[4 * x + 2] = uint8_t(R),
                      row[4 * x + 3] = 77; break;
        default: break;
      }
    }
  }
}

/// The model's reading of a source pixel.
TRef Decode(const TPgBitmap& b, int x, int y) {
  const uint8_t* p = b.Scanline(y);
  switch (b.PixelFormat()) {
    case pg1g: {
      const bool on = (p[x / 8] >> (7 - x % 8)) & 1;
      return GrayRef(on ? 255 : 0, on ? 65535 : 0, on ? 1.0f : 0.0f);
    }
    case pg8p: { const TRGB c = b.Palette(p[x]); return ColourRef(c.r, c.g, c.b); }
    case pg8g: return GrayRef(p[x], p[x] * 257, p[x] / 255.0f);
    case pg16g: { const int w = Get16(p + 2 * x); return GrayRef(w >> 8, w, static_cast<float>(w) / 65535.0f); }
    case pg24RGB: return ColourRef(p[3 * x + 2], p[3 * x + 1], p[3 * x]);
    case pg32f: {
      float f;
      std::memcpy(&f, p + 4 * x, 4);
      // The product is formed in float before widening. In double, a quotient that had been
      // rounded down would stay just under its whole number, and Sat would truncate it one step
      // too low.
      return GrayRef(Sat(double(f * 255.0f), 255), Sat(double(f * 65535.0f), 65535), f);
    }
    case pgCMYK: {
      const uint8_t* q = p + 4 * x;
      return ColourRef(q[3] * q[0] / 255, q[3] * q[1] / 255, q[3] * q[2] / 255);
    }
    case pg48RGB: {
      const uint8_t* q = p + 6 * x;
      TRef r = ColourRef(Get16(q) >> 8, Get16(q + 2) >> 8, Get16(q + 4) >> 8);
      r.Wide = true;
      r.R16 = Get16(q), r.Gr16 = Get16(q + 2), r.B16 = Get16(q + 4);
      return r;
    }
    case pgCIELab: {
      const auto c = RefLabToRGB(p[3 * x], int8_t(p[3 * x + 1]), int8_t(p[3 * x + 2]));
      return ColourRef(c[0], c[1], c[2]);
    }
    case pg32RGB: return ColourRef(p[4 * x + 2], p[4 * x + 1], p[4 * x]);
    default: return TRef{};
  }
}

int RefPixelGray8(const TRef& r) { return r.Gray ? r.G8 : RefGray8(r.R, r.G, r.B); }

/// The mean-colour threshold of the model.
int RefThreshold(const TPgBitmap& src) {
  long total[3] = {0, 0, 0};
  for (int y = 0; y < kH; ++y) {
    long sum[3] = {0, 0, 0};
    for (int x = 0; x < kW; ++x) {
      const TRef r = Decode(src, x, y);
      sum[0] += r.R, sum[1] += r.G, sum[2] += r.B;
    }
    // The means are truncated per row and then again over the rows, and the result depends on it.
    // For the pg24RGB source, green has row means 100, 145 and 84, hence 109, and the threshold is
    // 110; one division over all 21 pixels would give 110 for green and a threshold of 111.
    for (int c = 0; c < 3; ++c) total[c] += sum[c] / kW;
  }
  return RefGray8(int(total[0] / kH), int(total[1] / kH), int(total[2] / kH));
}

/// Expected bytes of one target pixel for formats that are per pixel.
std::vector<uint8_t> Expected(const TRef& r, TPgPixelFormat to) {
  // Holds whole bytes only, so it cannot describe a 1-bit pixel. The test handles pg1g, pg8p and
  // pg32f in branches of their own and asks here for the rest.
  std::vector<uint8_t> e(size_t(kPixelFormatBits[to] / 8));
  switch (to) {
    case pg8g: e[0] = uint8_t(RefPixelGray8(r)); break;
    // Colours are weighted at 16 bits rather than widened from the 8-bit gray: pure red gives 212
    // * 65535 / 1000 = 13893, where 53 * 257 would be 13621.
    case pg16g: Put16(e.data(), r.Gray ? r.G16 : (212 * r.R16 + 713 * r.Gr16 + 75 * r.B16) / 1000); break;
    case pg24RGB: e = {uint8_t(r.B), uint8_t(r.G), uint8_t(r.R)}; break;
    case pg32RGB: e = {uint8_t(r.B), uint8_t(r.G), uint8_t(r.R), 255}; break;
    case pg48RGB: Put16(&e[0], r.R16), Put16(&e[2], r.Gr16), Put16(&e[4], r.B16); break;
    case pgCMYK: {
      // The largest channel becomes the fourth byte and the others are stated relative to it:
      // (200, 100, 50) gives 255, 127, 63, 200. Black is split off because it would divide by
      // zero.
      const int k = std::max({r.R, r.G, r.B});
      e = k == 0 ? std::vector<uint8_t>{255, 255, 255, 0}
                 : std::vector<uint8_t>{uint8_t(r.R * 255 / k), uint8_t(r.G * 255 / k), uint8_t(r.B * 255 / k),
                                        uint8_t(k)};
      break;
    }
    case pgCIELab: {
      const auto l = RefLab(r.R, r.G, r.B);
      e = {uint8_t(l[0]), uint8_t(int8_t(l[1])), uint8_t(int8_t(l[2]))};
      break;
    }
    default: break;
  }
  return e;
}

// A gray source is passed through unscaled, so values outside 0 to 1 must survive. Colours are
// weighted at their own depth, and white comes to 1 because the weights add up to 1.
float ExpectedFloat(const TRef& r) {
  if (r.Gray) return r.GF;
  const double num = 0.2126 * (r.Wide ? r.R16 : r.R) + 0.7152 * (r.Wide ? r.Gr16 : r.G) +
                     0.0722 * (r.Wide ? r.B16 : r.B);
  return float(num / (r.Wide ? 65535.0 : 255.0));
}

/// Raw bytes of every row (pixels only) and the palette, to prove a source unchanged.
std::vector<uint8_t> Snapshot(const TPgBitmap& b) {
  std::vector<uint8_t> s;
  // Rounds the pixel bits up to whole bytes, 7 one-bit pixels to 1 byte, and leaves out any
  // padding behind them.
  const size_t n = (size_t(b.Width()) * b.BitCount() + 7) / 8;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.Scanline(y);  // with file storage only the latest row stays mapped
    s.insert(s.end(), row, row + n);
  }
  for (int i = 0; i < b.PaletteLength(); ++i) {
    const TRGB c = b.Palette(i);
    s.insert(s.end(), {c.b, c.g, c.r});
  }
  s.push_back(uint8_t(b.PixelFormat()));
  return s;
}

struct TPair {
  TPgPixelFormat From, To;
};

// Both directions of each pair are listed, as they are separate conversions. A format paired with
// itself is left out because the call then does nothing, which has its own test.
std::vector<TPair> AllPairs() {
  std::vector<TPair> v;
  for (int a = 0; a < kPixelFormatCount; ++a)
    for (int b = 0; b < kPixelFormatCount; ++b)
      if (a != b) v.push_back({TPgPixelFormat(a), TPgPixelFormat(b)});
  return v;
}

class ConvertMatrix : public ::testing::TestWithParam<TPair> {};

void CheckPalette(const TPgBitmap& src, const TPgBitmap& dst) {
  const TPgPixelFormat from = src.PixelFormat();
  if (from == pg1g) {
    EXPECT_EQ(dst.Palette(0), (TRGB{0, 0, 0}));
    EXPECT_EQ(dst.Palette(1), (TRGB{255, 255, 255}));
  }
  std::vector<TRGB> exact;  // colours in order of first appearance
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const TRef r = Decode(src, x, y);
      const int gray = RefPixelGray8(r);
      const int index = dst.Scanline(y)[x];
      if (from == pg1g) {
        EXPECT_EQ(index, gray == 255 ? 1 : 0);
      } else if (r.Gray) {
        // A gray source must use the gray value itself as the index, whereas a colour source
        // numbers its colours in order of appearance.
        EXPECT_EQ(index, gray) << x << "," << y;
        EXPECT_EQ(dst.Palette(index), (TRGB{uint8_t(gray), uint8_t(gray), uint8_t(gray)}));
      } else {
        const TRGB c = CreateTRGB(uint8_t(r.R), uint8_t(r.G), uint8_t(r.B));
        if (std::find(exact.begin(), exact.end(), c) == exact.end()) exact.push_back(c);
        EXPECT_EQ(dst.Palette(index), c) << x << "," << y;
      }
    }
  for (size_t i = 0; i < exact.size(); ++i) EXPECT_EQ(dst.Palette(int(i)), exact[i]) << i;
  if (!exact.empty()) {
    // The pg24RGB fixture has 20 distinct colours, since white occurs twice; entries 20 to 255
    // must then be black.
    for (int i = int(exact.size()); i < 256; ++i) EXPECT_EQ(dst.Palette(i), (TRGB{0, 0, 0})) << i;
  }
}

TEST_P(ConvertMatrix, EveryPixelFollowsTheFormulas) {
  const auto [from, to] = GetParam();
  TPgBitmap src, dst;
  if (from != pgNull) MakeSource(src, from);
  // The target's own format decides what it is converted to, and its size has to match the source,
  // so it is allocated before the call.
  if (to != pgNull) {
    ASSERT_TRUE(dst.Allocate(kW, kH, to));
  }
  const auto before = Snapshot(src);
  const auto destBefore = Snapshot(dst);
  dst.CopyAndConvertFormat(src);
  EXPECT_EQ(Snapshot(src), before) << "the source must not change";
  // A null format on either side makes the call a no-op, so the target must equal the snapshot
  // taken just before.
  if (from == pgNull || to == pgNull) {
    EXPECT_EQ(Snapshot(dst), destBefore);
    return;
  }
  ASSERT_EQ(dst.PixelFormat(), to);
  if (to == pg8p) return CheckPalette(src, dst);
  const int threshold = to == pg1g ? RefThreshold(src) : 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const TRef r = Decode(src, x, y);
      const uint8_t* d = dst.Scanline(y);
      if (to == pg1g) {
        EXPECT_EQ((d[x / 8] >> (7 - x % 8)) & 1, RefPixelGray8(r) >= threshold ? 1 : 0) << x << "," << y;
      } else if (to == pg32f) {
        float f;
        std::memcpy(&f, d + 4 * x, 4);
        EXPECT_NEAR(f, ExpectedFloat(r), 1e-6) << x << "," << y;
      } else {
        const auto e = Expected(r, to);
        const std::vector<uint8_t> got(d + e.size() * x, d + e.size() * (x + 1));
        EXPECT_EQ(got, e) << x << "," << y;
      }
    }
}

INSTANTIATE_TEST_SUITE_P(AllPairs, ConvertMatrix, ::testing::ValuesIn(AllPairs()),
                         [](const ::testing::TestParamInfo<TPair>& i) {
                           return std::string(PixelFormatName(i.param.From)) + "_to_" +
                                  PixelFormatName(i.param.To);
                         });

// --- edge cases ---

template <class T>
T Sample(const TPgBitmap& b, int x, int y) {
  T v;
  std::memcpy(&v, b.Scanline(y) + x * sizeof(T), sizeof(T));
  return v;
}

// Builds the target at the size of the source, because a different size would make the conversion
// do nothing without a report.
TPgBitmap Converted(const TPgBitmap& src, TPgPixelFormat to) {
  TPgBitmap dst(src.Width(), src.Height(), to);
  dst.CopyAndConvertFormat(src);
  return dst;
}

TEST(Convert, PureRedGivesTheDocumentedGrays) {
  TPgBitmap red(1, 1, CreateTRGB(255, 0, 0));
  EXPECT_EQ(Converted(red, pg8g).Scanline(0)[0], 53);
  EXPECT_EQ(Sample<uint16_t>(Converted(red, pg16g), 0, 0), 13893);
  EXPECT_FLOAT_EQ(Sample<float>(Converted(red, pg32f), 0, 0), 0.2126f);
}

TEST(Convert, EightAndSixteenBitGrayMapByTimes257AndTheHighByte) {
  TPgBitmap g8(1, 1, pg8g, 128);
  EXPECT_EQ(Sample<uint16_t>(Converted(g8, pg16g), 0, 0), 32896);
  TPgBitmap g16(1, 1, pg16g, 32896);
  EXPECT_EQ(Converted(g16, pg8g).Scanline(0)[0], 128);
}

// Nine pixels run into a second byte. 0xA5 is 10100101, so pixel 0 is white and pixel 1 black,
// which is why byte 0 is 255 and byte 3, the l of pixel 1, is 0.
TEST(Convert, OneBitToLabEqualsOneBitToRgbToLab) {
  TPgBitmap bits(9, 1, pg1g, 0);
  bits.Scanline(0)[0] = 0xA5;
  bits.Scanline(0)[1] = 0x80;
  const TPgBitmap direct = Converted(bits, pgCIELab);
  const TPgBitmap twoStep = Converted(Converted(bits, pg24RGB), pgCIELab);
  EXPECT_EQ(std::memcmp(direct.Scanline(0), twoStep.Scanline(0), 27), 0);
  EXPECT_EQ(direct.Scanline(0)[0], 255);  // white is L* 100 exactly
  EXPECT_EQ(direct.Scanline(0)[3], 0);
}

TEST(Convert, FloatsSaturateInsteadOfWrapping) {
  TPgBitmap f(3, 1, pg32f, 0);
  const float v[3] = {1.5f, -0.5f, std::nanf("")};
  std::memcpy(f.Scanline(0), v, sizeof v);
  const TPgBitmap g8 = Converted(f, pg8g);
  EXPECT_EQ(g8.Scanline(0)[0], 255);  // not 382 mod 256 = 126
  EXPECT_EQ(g8.Scanline(0)[1], 0);
  EXPECT_EQ(g8.Scanline(0)[2], 0);
  EXPECT_EQ(Sample<uint16_t>(Converted(f, pg16g), 0, 0), 65535);
}

TEST(Convert, SixteenBitWhiteStaysWhiteThroughFloat) {
  TPgBitmap white(1, 1, pg48RGB);
  const TRGB48 w{65535, 65535, 65535};
  std::memcpy(white.Scanline(0), &w, 6);
  const TPgBitmap f = Converted(white, pg32f);
  // Exact equality matters here: the next float below 1 times 65535 is about 65534.996, which
  // would truncate to 65534 on the way back.
  EXPECT_EQ(Sample<float>(f, 0, 0), 1.0f);
  EXPECT_EQ(Sample<uint16_t>(Converted(f, pg16g), 0, 0), 65535);
}

// The way back truncates, so each i / 255 or i / 65535 has to multiply back to i itself and not to
// just below it. Every possible gray of both depths is tried.
TEST(Convert, GrayRoundTripsThroughFloatAreExact) {
  TPgBitmap g8(256, 1, pg8g);
  for (int i = 0; i < 256; ++i) g8.Scanline(0)[i] = uint8_t(i);
  const TPgBitmap back8 = Converted(Converted(g8, pg32f), pg8g);
  EXPECT_EQ(std::memcmp(back8.Scanline(0), g8.Scanline(0), 256), 0);
  TPgBitmap g16(65536, 1, pg16g);
  for (int i = 0; i < 65536; ++i) std::memcpy(g16.Scanline(0) + 2 * i, &i, 2);
  const TPgBitmap back16 = Converted(Converted(g16, pg32f), pg16g);
  EXPECT_EQ(std::memcmp(back16.Scanline(0), g16.Scanline(0), 2 * 65536), 0);
}

TEST(Convert, BlackAndWhiteToCmykByTheFormulas) {
  TPgBitmap rgb(2, 1, pg24RGB, 0);
  std::memset(rgb.Scanline(0) + 3, 255, 3);
  const TPgBitmap c = Converted(rgb, pgCMYK);
  EXPECT_EQ(Sample<TCMYK>(c, 0, 0), (TCMYK{255, 255, 255, 0}));
  EXPECT_EQ(Sample<TCMYK>(c, 1, 0), (TCMYK{255, 255, 255, 255}));
}

TEST(Convert, LabOfBlackAndWhiteAndRoundTripsStayClose) {
  EXPECT_EQ(PgRGB2CIELab(TRGB{0, 0, 0}), (TCIELab{0, 0, 0}));
  EXPECT_EQ(PgRGB2CIELab(TRGB{255, 255, 255}), (TCIELab{255, 0, 0}));
  EXPECT_EQ(PgCIELab2RGB(TCIELab{255, 0, 0}), (TRGB{255, 255, 255}));
  for (int i = 0; i < kH * kW; ++i) {
    const auto& c = kColours[i / kW][i % kW];
    const TRGB rgb = CreateTRGB(c[0], c[1], c[2]);
    const TRGB back = PgCIELab2RGB(PgRGB2CIELab(rgb));
    // l keeps L* in steps of 1 / 2.55, a and b in whole units, and sRGB is
    // steep near 0, so a dark channel of a saturated colour moves most.
    EXPECT_NEAR(back.r, rgb.r, 16) << i;
    EXPECT_NEAR(back.g, rgb.g, 16) << i;
    EXPECT_NEAR(back.b, rgb.b, 16) << i;
    if (c[0] == c[1] && c[1] == c[2]) {
      EXPECT_NEAR(back.r, rgb.r, 2) << i;
    }
  }
}

// 150 in the window 100 to 200 is 0.5 * 255 = 127.5 and is rounded to 128 here, while the next
// test expects 127. Values outside the window clamp to 0 and 255.
TEST(Convert, GrayWindowOfTheTargetIsAppliedAndCleared) {
  TPgBitmap g(4, 1, pg8g);
  const uint8_t v[4] = {150, 100, 50, 250};
  std::memcpy(g.Scanline(0), v, 4);
  g.BlackValue = 100;
  g.WhiteValue = 200;
  g.SetPixelFormat(pg24RGB);
  ASSERT_EQ(g.PixelFormat(), pg24RGB);
  EXPECT_EQ(g.Pixels_pg24RGB(0, 0), (TRGB{128, 128, 128}));
  EXPECT_EQ(g.Pixels_pg24RGB(1, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(g.Pixels_pg24RGB(2, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(g.Pixels_pg24RGB(3, 0), (TRGB{255, 255, 255}));
  // A window left behind after the conversion would apply to pixels that have already been
  // stretched.
  EXPECT_EQ(g.BlackValue, 0);
  EXPECT_EQ(g.WhiteValue, 0);
}

TEST(Convert, GrayWindowOfTheSourceTruncatesWhenTheTargetHasNone) {
  TPgBitmap g(2, 1, pg16g);
  const uint16_t v[2] = {15000, 30000};
  std::memcpy(g.Scanline(0), v, 4);
  g.BlackValue = 10000;
  g.WhiteValue = 20000;
  const TPgBitmap rgb = Converted(g, pg24RGB);
  EXPECT_EQ(rgb.Pixels_pg24RGB(0, 0).r, 127);  // Trunc(0.5 * 255)
  EXPECT_EQ(rgb.Pixels_pg24RGB(1, 0).r, 255);
  EXPECT_EQ(g.BlackValue, 10000);
}

TEST(Convert, AlphaHeldInTheFourthByteMovesToThePlane) {
  TPgBitmap rgba(2, 1, pg32RGB);
  rgba.SetAlphaLocation(iaRGBA);
  const TRGBA px[2] = {{1, 2, 3, 40}, {4, 5, 6, 200}};
  std::memcpy(rgba.Scanline(0), px, sizeof px);
  // Converts into a copy first, because the SetPixelFormat call further down replaces the pixels
  // of rgba itself.
  const TPgBitmap direct = Converted(rgba, pg24RGB);
  ASSERT_NE(direct.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(direct.AlphaChannelOpt()->Scanline(0)[1], 200);
  rgba.SetPixelFormat(pg24RGB);
  EXPECT_EQ(rgba.Pixels_pg24RGB(1, 0), (TRGB{4, 5, 6}));
  ASSERT_NE(rgba.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(rgba.AlphaChannelOpt()->Scanline(0)[0], 40);
  EXPECT_EQ(rgba.AlphaChannelOpt()->Scanline(0)[1], 200);
}

TEST(Convert, AlphaPlaneIsCopiedToTheTarget) {
  TPgBitmap src(3, 2, pg8g, 10);
  src.SetAlpha(2, 1, 33);
  const TPgBitmap dst = Converted(src, pgCMYK);
  ASSERT_NE(dst.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(dst.AlphaChannelOpt()->Scanline(1)[2], 33);
  EXPECT_EQ(dst.AlphaChannelOpt()->Scanline(0)[0], 255);
}

TEST(Convert, DifferentSizesOrTheSameFormatDoNothing) {
  TPgBitmap src(3, 2, pg8g, 10);
  TPgBitmap dst(3, 3, pg24RGB, 0);
  dst.CopyAndConvertFormat(src);
  EXPECT_EQ(dst.Pixels_pg24RGB(0, 0), (TRGB{0, 0, 0}));
  TPgBitmap same(3, 2, pg8g, 99);
  same.CopyAndConvertFormat(src);
  EXPECT_EQ(same.Scanline(0)[0], 99);
}

TEST(Convert, ViaRgbConversionsWorkWithFileStorage) {
  // Declared before the bitmaps so that it is destroyed after them. The Location check proves that
  // the test really runs on file storage.
  pgtest::TStorageScope scope(pgtest::TStorageKind::File);
  TPgBitmap src;
  MakeSource(src, pgCMYK);
  ASSERT_EQ(src.Location(), pgFile);
  const auto before = Snapshot(src);
  TPgBitmap pal(kW, kH, pg8p);
  pal.CopyAndConvertFormat(src);
  EXPECT_EQ(Snapshot(src), before);
  const TRef r = Decode(src, 2, 1);
  EXPECT_EQ(pal.Palette(pal.Scanline(1)[2]), CreateTRGB(uint8_t(r.R), uint8_t(r.G), uint8_t(r.B)));
}

// --- the row hook ---

struct THookCase {
  TPgCMSColorSpace In, Out;
  std::vector<uint8_t> Input, Output;
};

class ConvertHook : public ::testing::TestWithParam<THookCase> {};

TEST_P(ConvertHook, ConvertsTheDocumentedPairs) {
  const auto& c = GetParam();
  // Two bytes of 0xEE follow the expected row; the comparison leaves them out, and the last one
  // must still be there afterwards.
  std::vector<uint8_t> in = c.Input, out(c.Output.size() + 2, 0xEE);
  PgDefaultConvertColorFunction(in.data(), c.In, out.data(), c.Out, 2, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 2), c.Output);
  EXPECT_EQ(out[out.size() - 1], 0xEE) << "wrote past the row";
}

// Placed above the table because globals of one source file are initialised from top to bottom,
// and the table reads these values.
const auto kLabRed = RefLab(255, 0, 0);

// Each row holds exactly two pixels. In pgcmsCMYK the fourth byte is a brightness, so 255, 255,
// 255, 128 is a gray of 128; in pgcmsCMYK6 the first four bytes act as inks, 0, 255, 255, 0 being
// red, and the 9s in the last two are ignored. For the 16-bit forms the second byte is the high
// one, except in pgcmsRGB48_SE, where it is the first.
INSTANTIATE_TEST_SUITE_P(
    Table, ConvertHook,
    ::testing::Values(
        THookCase{pgcmsBGR, pgcmsBGR, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        THookCase{pgcmsBGR, pgcmsCMYK, {0, 0, 0, 0, 0, 255}, {255, 255, 255, 0, 255, 0, 0, 255}},
        THookCase{pgcmsBGR, pgcmsCIELab, {0, 0, 0, 0, 0, 255},
                  {0, 0, 0, uint8_t(kLabRed[0]), uint8_t(kLabRed[1]), uint8_t(kLabRed[2])}},
        THookCase{pgcmsBGR, pgcmsGray8, {0, 0, 255, 255, 255, 255}, {53, 255}},
        THookCase{pgcmsBGR, pgcmsGray16, {0, 0, 255, 255, 255, 255}, {0, 53, 0, 255}},
        THookCase{pgcmsRGB, pgcmsBGR, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
        THookCase{pgcmsCMYK, pgcmsBGR, {255, 0, 0, 255, 255, 255, 255, 128}, {0, 0, 255, 128, 128, 128}},
        THookCase{pgcmsCMYK6, pgcmsBGR, {0, 255, 255, 0, 9, 9, 0, 0, 0, 255, 9, 9}, {0, 0, 255, 0, 0, 0}},
        THookCase{pgcmsCIELab, pgcmsBGR, {255, 0, 0, 0, 0, 0}, {255, 255, 255, 0, 0, 0}},
        THookCase{pgcmsGray8, pgcmsBGR, {7, 200}, {7, 7, 7, 200, 200, 200}},
        THookCase{pgcmsGray16, pgcmsBGR, {0xFF, 0x12, 0x00, 0xAB}, {0x12, 0x12, 0x12, 0xAB, 0xAB, 0xAB}},
        THookCase{pgcmsRGB48, pgcmsBGR, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6}, {3, 2, 1, 6, 5, 4}},
        THookCase{pgcmsRGB48_SE, pgcmsBGR, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0}, {3, 2, 1, 6, 5, 4}},
        // R = Y + 1.402 (Cr - 128) = 100 + 1.402 * 72 = 200.9 -> 200; G = 100 - 0.71414 * 72 = 48.6 -> 48.
        THookCase{pgcmsYCBCR, pgcmsBGR, {100, 128, 200, 128, 128, 128}, {100, 48, 200, 128, 128, 128}}));

TEST(ConvertHook, UnknownPairsLeaveTheOutputAlone) {
  uint8_t in[6] = {1, 2, 3, 4, 5, 6}, out[6] = {9, 9, 9, 9, 9, 9};
  PgDefaultConvertColorFunction(in, pgcmsCIELab, out, pgcmsCMYK, 2, nullptr);
  PgDefaultConvertColorFunction(in, pgcmsGray8, out, pgcmsGray16, 2, nullptr);
  for (uint8_t v : out) EXPECT_EQ(v, 9);
}

TEST(ConvertHook, EnableCmsWithoutAnEngineUsesTheFormulas) {
  auto& s = PgGlobalSettings();
  const bool saved = s.EnableCMS;
  s.EnableCMS = true;
  uint8_t in[3] = {0, 0, 255}, out[1] = {0};
  PgDefaultConvertColorFunction(in, pgcmsBGR, out, pgcmsGray8, 1, nullptr);
  // Restored before the check, so the process-wide switch is back in place whatever the check
  // finds.
  s.EnableCMS = saved;
  EXPECT_EQ(out[0], 53);
}

}  // namespace

// The red/blue exchange of the hook has a vector path; every row length and
// the in-place form give what a plain loop gives.
TEST(RowHook, RgbToBgrEveryLengthAndInPlace) {
  for (int w = 1; w <= 41; ++w) {
    std::vector<uint8_t> in(size_t(3 * w)), out(size_t(3 * w), 0xEE), expect(size_t(3 * w));
    // 7 has no common factor with 256, so the at most 123 bytes are all different and a misplaced
    // one cannot go unnoticed.
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 7 + 1);
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) expect[size_t(3 * x + c)] = in[size_t(3 * x + 2 - c)];
    PgDefaultConvertColorFunction(in.data(), pgcmsRGB, out.data(), pgcmsBGR, w, nullptr);
    EXPECT_EQ(out, expect) << "width " << w;
    // Has to come last, since it overwrites the input. The expected row was computed beforehand
    // and serves both calls.
    PgDefaultConvertColorFunction(in.data(), pgcmsRGB, in.data(), pgcmsBGR, w, nullptr);
    EXPECT_EQ(in, expect) << "in place, width " << w;
  }
}
