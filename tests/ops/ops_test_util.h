// Helpers of the rotation and resampling tests: bitmaps with known or random
// content, pixel comparison, and pages read through ImageMagick's PNM output.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "image/bitmap.h"

namespace pgtest_ops {

using namespace pg;

/// Bytes of the pixels of a row (without the padding), pg1g bits rounded up.
inline size_t PixelRowBytes(const TPgBitmap& b) { return (size_t(b.Width()) * size_t(b.BitCount()) + 7) / 8; }

/// A bitmap of random content (pg32f: values in 0..1; pg8p: a random palette).
inline std::unique_ptr<TPgBitmap> RandomBitmap(int W, int H, TPgPixelFormat F, uint32_t Seed) {
  auto b = std::make_unique<TPgBitmap>();
  EXPECT_TRUE(b->Allocate(W, H, F));
  std::mt19937 rng(Seed);
  for (int y = 0; y < H; ++y) {
    uint8_t* row = b->Scanline(y);
    if (F == pg32f) {
      for (int x = 0; x < W; ++x) {
        const float v = float(rng() % 1001) / 1000.0f;
        std::memcpy(row + 4 * x, &v, 4);
      }
    } else {
      for (size_t i = 0; i < PixelRowBytes(*b); ++i) row[i] = uint8_t(rng());
    }
  }
  if (F == pg8p)
    for (int i = 0; i < 256; ++i) b->SetPalette(i, TRGB{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
  return b;
}

/// The bytes of pixel (x, y) (pg1g: the bit as 0 or 1).
inline std::vector<uint8_t> PixelAt(const TPgBitmap& b, int x, int y) {
  const uint8_t* row = b.Scanline(y);
  if (b.PixelFormat() == pg1g) return {uint8_t((row[x >> 3] >> (7 - (x & 7))) & 1)};
  const int n = b.BitCount() / 8;
  return std::vector<uint8_t>(row + size_t(x) * size_t(n), row + size_t(x + 1) * size_t(n));
}

/// Same size, format and pixels (pg1g: only the bits inside the width).
inline ::testing::AssertionResult SamePixels(const TPgBitmap& a, const TPgBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return ::testing::AssertionFailure() << a.Width() << "x" << a.Height() << " f" << a.PixelFormat() << " vs "
                                         << b.Width() << "x" << b.Height() << " f" << b.PixelFormat();
  const size_t whole = a.PixelFormat() == pg1g ? size_t(a.Width()) / 8 : PixelRowBytes(a);
  const int rest = a.PixelFormat() == pg1g ? a.Width() % 8 : 0;
  for (int y = 0; y < a.Height(); ++y) {
    const uint8_t *ra = a.Scanline(y), *rb = b.Scanline(y);
    const uint8_t mask = uint8_t(0xFF00 >> rest);
    if (std::memcmp(ra, rb, whole) != 0 || (rest != 0 && ((ra[whole] ^ rb[whole]) & mask) != 0)) {
      for (int x = 0; x < a.Width(); ++x)
        if (PixelAt(a, x, y) != PixelAt(b, x, y)) return ::testing::AssertionFailure() << "pixel " << x << "," << y;
    }
  }
  return ::testing::AssertionSuccess();
}

/// Runs ImageMagick's convert with Args; true on success.
inline bool Convert(const std::string& Args) {
  const std::string cmd = "convert " + Args + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

inline std::string TempPath(const std::string& Name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/pg_ops_test_" + std::to_string(::getpid()) + "_" + Name;
}

/// Reads a binary PBM (P4: pg1g, 1 = white as in the bitmap), PGM (P5: pg8g)
/// or PPM (P6: pg24RGB) of 8-bit samples. Empty bitmap on failure.
inline std::unique_ptr<TPgBitmap> ReadPnm(const std::string& Path) {
  auto b = std::make_unique<TPgBitmap>();
  std::ifstream in(Path, std::ios::binary);
  // Header tokens, skipping comments; one whitespace byte ends the header.
  auto token = [&in] {
    std::string t;
    int c = in.get();
    while (c != EOF && (std::isspace(c) || c == '#')) {
      if (c == '#')
        while (c != EOF && c != '\n') c = in.get();
      c = in.get();
    }
    while (c != EOF && !std::isspace(c)) {
      t += char(c);
      c = in.get();
    }
    return t;
  };
  const std::string magic = token();
  const int w = std::atoi(token().c_str()), h = std::atoi(token().c_str());
  const int maxv = magic == "P4" ? 1 : std::atoi(token().c_str());
  if (!in || w <= 0 || h <= 0 || maxv != (magic == "P4" ? 1 : 255)) return b;
  const TPgPixelFormat f = magic == "P4" ? pg1g : magic == "P5" ? pg8g : magic == "P6" ? pg24RGB : pgNull;
  if (f == pgNull || !b->Allocate(w, h, f)) return b;
  const size_t n = f == pg1g ? (size_t(w) + 7) / 8 : size_t(w) * (f == pg24RGB ? 3 : 1);
  std::vector<char> line(n);
  for (int y = 0; y < h; ++y) {
    in.read(line.data(), std::streamsize(n));
    uint8_t* row = b->Scanline(y);
    std::memcpy(row, line.data(), n);
    if (f == pg1g)
      for (size_t i = 0; i < n; ++i) row[i] = uint8_t(~row[i]);  // PBM: 1 is black
    if (f == pg24RGB)
      for (int x = 0; x < w; ++x) std::swap(row[3 * x], row[3 * x + 2]);  // RGB -> blue first
  }
  if (!in) b->FreeImage();
  return b;
}

}  // namespace pgtest_ops
