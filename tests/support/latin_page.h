// A black-and-white page set in a crude Latin type, for the tests of
// orientation: small letters with a 10-pixel x-height, ascenders and
// capitals reaching 6 pixels above it and descenders 6 below, in about the
// proportions of English text (28 % ascender letters, 6 % descender
// letters, 7 % i with its dot, a capital starting one word in eight).
#pragma once

#include <cstdint>
#include <random>

#include "image/bitmap.h"

namespace pgtest {

inline void BlackRect(pg::TPgBitmap& B, int X, int Y, int W, int H) {
  for (int y = Y; y < Y + H; ++y)
    for (int x = X; x < X + W; ++x)
      if (x >= 0 && y >= 0 && x < B.Width() && y < B.Height()) B.SetPixels_pg1g(x, y, false);
}

enum class TLetter { Small, Ascender, Descender, I, Capital };

/// One letter 7 pixels wide whose x-height band starts at row Y.
inline void Letter(pg::TPgBitmap& B, int X, int Y, TLetter Kind, uint32_t Shape) {
  const bool right = Shape & 1;
  switch (Kind) {
    case TLetter::I:
      BlackRect(B, X + 2, Y, 2, 10);
      BlackRect(B, X + 2, Y - 5, 2, 2);
      return;
    case TLetter::Capital:
      BlackRect(B, X, Y - 6, 2, 16), BlackRect(B, X + 5, Y - 6, 2, 16), BlackRect(B, X, Y - 6, 7, 2);
      if (Shape & 2) BlackRect(B, X, Y + 2, 7, 2);
      return;
    default: break;
  }
  // The small letter: a stem, a bowl or an arch.
  BlackRect(B, X, Y, 2, 10);
  if (Shape % 3 == 0) BlackRect(B, X, Y, 7, 2), BlackRect(B, X, Y + 8, 7, 2), BlackRect(B, X + 5, Y, 2, 10);
  if (Shape % 3 == 1) BlackRect(B, X, Y, 7, 2), BlackRect(B, X + 5, Y, 2, 10);
  if (Shape % 3 == 2) BlackRect(B, X, Y + 8, 7, 2), BlackRect(B, X + 5, Y + 4, 2, 6);
  if (Kind == TLetter::Ascender) BlackRect(B, right ? X + 5 : X, Y - 6, 2, 6);
  if (Kind == TLetter::Descender) BlackRect(B, right ? X + 5 : X, Y + 10, 2, 6);
}

/// A W x H page of lines of words in that type (CapitalsOnly: every letter
/// a capital, which does not tell its top from its bottom).
inline pg::TPgBitmap LatinPage(int W, int H, uint32_t Seed, bool CapitalsOnly = false) {
  pg::TPgBitmap b(W, H, pg::pg1g, 1);
  std::mt19937 rng(Seed);
  for (int y = H / 12; y + 22 < H - H / 12; y += 30) {
    int x = W / 10;
    while (x + 9 < W - W / 10) {
      const int letters = 2 + int(rng() % 7);
      const bool capital = rng() % 8 == 0;
      for (int i = 0; i < letters && x + 9 < W - W / 10; ++i, x += 9) {
        const uint32_t r = uint32_t(rng() % 100);
        TLetter kind = r < 28 ? TLetter::Ascender : r < 34 ? TLetter::Descender : r < 41 ? TLetter::I : TLetter::Small;
        if (CapitalsOnly || (capital && i == 0)) kind = TLetter::Capital;
        Letter(b, x, y + 6, kind, uint32_t(rng()));
      }
      x += 8;
    }
  }
  return b;
}

}  // namespace pgtest
