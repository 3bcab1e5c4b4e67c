// Which way up a page of Latin text is, from projection profiles alone:
// the direction of its text lines, then where their ink sticks out of the
// band of the small letters (ascenders and capitals above, descenders
// below, the former several times the more common).
#include <algorithm>
#include <cmath>
#include <vector>

#include "ops/cleanup.h"

namespace pg {

namespace {

// The profiles of a bilevel page in Parts strips, narrow enough that a
// skew of 2 or 3 degrees still leaves the rows between lines empty:
// Rows[s][y] the black pixels of row y inside vertical strip s, Cols[s][x]
// those of column x inside horizontal band s.
struct TProfiles {
  static constexpr int Parts = 8;
  std::vector<int32_t> Rows[Parts], Cols[Parts];
};

// The black pixels of B, one byte each, without the runs longer than Longest
// across or down (rules, frames, the edges of pictures), which would
// outweigh the text in either profile.
std::vector<uint8_t> TextPixels(const TPgBitmap& B, int Longest) {
  const int W = B.Width(), H = B.Height();
  std::vector<uint8_t> m(size_t(W) * size_t(H));
  for (int y = 0; y < H; ++y) {
    const uint8_t* row = B.Scanline(y);
    uint8_t* d = m.data() + size_t(y) * size_t(W);
    for (int x = 0; x < W; ++x) d[x] = uint8_t(((row[x >> 3] >> (7 - (x & 7))) & 1) ^ 1);
  }
  std::vector<uint8_t> keep(m);
  for (int y = 0; y < H; ++y) {
    const uint8_t* d = m.data() + size_t(y) * size_t(W);
    for (int x = 0; x < W;) {
      if (!d[x]) {
        ++x;
        continue;
      }
      int e = x;
      while (e < W && d[e]) ++e;
      if (e - x > Longest) std::fill_n(keep.begin() + long(size_t(y) * size_t(W) + size_t(x)), e - x, uint8_t(0));
      x = e;
    }
  }
  std::vector<int32_t> run(size_t(W), 0);
  auto clearUp = [&](int x, int yEnd, int n) {
    for (int y = yEnd - n; y < yEnd; ++y) keep[size_t(y) * size_t(W) + size_t(x)] = 0;
  };
  for (int y = 0; y <= H; ++y)
    for (int x = 0; x < W; ++x) {
      if (y < H && m[size_t(y) * size_t(W) + size_t(x)]) {
        ++run[size_t(x)];
        continue;
      }
      if (run[size_t(x)] > Longest) clearUp(x, y, run[size_t(x)]);
      run[size_t(x)] = 0;
    }
  return keep;
}

void Profile(const std::vector<uint8_t>& M, int W, int H, TProfiles& P) {
  for (int s = 0; s < TProfiles::Parts; ++s) P.Rows[s].assign(size_t(H), 0), P.Cols[s].assign(size_t(W), 0);
  for (int y = 0; y < H; ++y) {
    const uint8_t* d = M.data() + size_t(y) * size_t(W);
    int32_t* cols = P.Cols[size_t(y) * TProfiles::Parts / size_t(H)].data();
    for (int s = 0; s < TProfiles::Parts; ++s) {
      int32_t n = 0;
      for (int x = W * s / TProfiles::Parts; x < W * (s + 1) / TProfiles::Parts; ++x) n += d[x], cols[x] += d[x];
      P.Rows[s][size_t(y)] = n;
    }
  }
}

// The bins of a profile between its first and its last inked one (Span),
// and those of them nearly empty (Gaps): below 2 % of its peak. Lines
// across a strip leave empty rows between them; down a band of many lines
// few columns stay empty.
void Gaps(const std::vector<int32_t>& P, double& Gaps, double& Span) {
  const int32_t peak = P.empty() ? 0 : *std::max_element(P.begin(), P.end());
  if (peak <= 0) return;
  const int32_t floor = std::max<int32_t>(1, peak / 50);
  size_t a = 0, b = P.size() - 1;
  while (P[a] < floor) ++a;
  while (P[b] < floor) --b;
  Span += double(b - a + 1);
  for (size_t i = a; i <= b; ++i) Gaps += P[i] < floor;
}

// Ink of the lines of a profile outside their core, towards the start of
// the profile (Before) and towards its end (After). A line is a run of
// bins above 2 % of the profile's peak, between 4 bins and a twentieth of
// the profile long; its core the bins from the first to the last holding at
// least 40 % of the line's peak.
void Overhangs(const std::vector<int32_t>& P, double& Before, double& After, int& Lines) {
  const int32_t peak = P.empty() ? 0 : *std::max_element(P.begin(), P.end());
  if (peak <= 0) return;
  const int32_t floor = std::max<int32_t>(1, peak / 50);
  const size_t n = P.size(), longest = std::max<size_t>(8, n / 20);
  for (size_t a = 0; a < n;) {
    if (P[a] < floor) {
      ++a;
      continue;
    }
    size_t b = a;
    while (b + 1 < n && P[b + 1] >= floor) ++b;
    if (b - a + 1 >= 4 && b - a + 1 <= longest) {
      const int32_t top = *std::max_element(P.begin() + long(a), P.begin() + long(b) + 1);
      size_t c0 = a, c1 = b;
      while (P[c0] * 5 < top * 2) ++c0;
      while (P[c1] * 5 < top * 2) --c1;
      for (size_t i = a; i < c0; ++i) Before += P[i];
      for (size_t i = c1 + 1; i <= b; ++i) After += P[i];
      ++Lines;
    }
    a = b + 1;
  }
}

}  // namespace

TPgOrientation PgDetectOrientation(const TPgBitmap& Page) {
  TPgOrientation o;
  if (Page.IsEmpty()) return o;
  TPgBitmap bw;
  const TPgBitmap* form = &Page;
  if (Page.PixelFormat() != pg1g) {
    if (!PgSauvolaThreshold(Page, bw, PgSauvolaWindow(Page.Width(), 0))) return o;
    form = &bw;
  }
  TProfiles p;
  const int W = form->Width(), H = form->Height();
  Profile(TextPixels(*form, std::max(16, std::max(W, H) / 40)), W, H, p);
  double rowGaps = 0, rowSpan = 0, colGaps = 0, colSpan = 0;
  for (int s = 0; s < TProfiles::Parts; ++s) Gaps(p.Rows[s], rowGaps, rowSpan), Gaps(p.Cols[s], colGaps, colSpan);
  if (rowSpan <= 0 || colSpan <= 0) return o;
  const double rows = rowGaps / rowSpan, cols = colGaps / colSpan;
  if (rows <= 0 && cols <= 0) return o;
  const bool across = rows >= cols;  // the lines run across the page
  double before = 0, after = 0;
  int lines = 0;
  for (int s = 0; s < TProfiles::Parts; ++s) Overhangs(across ? p.Rows[s] : p.Cols[s], before, after, lines);
  if (lines < 5 || before + after <= 0) return o;
  // Upright text has its ascenders towards the top: "before" along rows. A
  // page turned a quarter counter-clockwise has its top on the left.
  const double lean = (before - after) / (before + after);
  if (across) o.QuarterTurns = lean > 0 ? 0 : 2;
  else o.QuarterTurns = lean > 0 ? 3 : 1;
  const double direction = 1.0 - std::min(rows, cols) / std::max(rows, cols);
  o.Confidence = std::min(direction, std::fabs(lean));
  return o;
}

}  // namespace pg
