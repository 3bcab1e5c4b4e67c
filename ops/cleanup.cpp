#include "ops/cleanup.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "image/convert.h"
#include "ops/cleanup_border.h"
#include "ops/imageproc_rows.h"
#include "ops/rotate.h"
#include "ops/rotate_kernels.h"

namespace pg {

namespace {

// The page as 8-bit grey: the page itself when it is pg8g, else Copy made
// grey (alpha dropped). Null when the conversion fails.
const TPgBitmap* GreyOf(const TPgBitmap& Page, TPgBitmap& Copy) {
  if (Page.PixelFormat() == pg8g) return &Page;
  Copy.Assign(Page);
  Copy.RemoveAlphaChannel();
  Copy.SetPixelFormat(pg8g);
  return Copy.PixelFormat() == pg8g ? &Copy : nullptr;
}

// The page's bilevel form: the page itself when it is pg1g, else Copy by
// the Sauvola threshold. Null when it cannot be had.
const TPgBitmap* BilevelOf(const TPgBitmap& Page, int Dpi, TPgBitmap& Copy) {
  if (Page.PixelFormat() == pg1g) return &Page;
  if (!PgSauvolaThreshold(Page, Copy, PgSauvolaWindow(Page.Width(), Dpi))) return nullptr;
  return &Copy;
}

inline bool Black(const uint8_t* Row, int x) { return ((Row[x >> 3] >> (7 - (x & 7))) & 1) == 0; }

}  // namespace

int PgSauvolaWindow(int Width, int Dpi) {
  int w = Dpi > 0 ? int(std::lround(Dpi / 6.0)) : Width / 40;
  w = std::max(w, 15);
  return w | 1;
}

bool PgSauvolaThreshold(const TPgBitmap& Source, TPgBitmap& Dest, int Window, double K) {
  if (Source.PixelFormat() == pg1g) {
    Dest.Assign(Source);
    return Dest.PixelFormat() == pg1g;
  }
  const int W = Source.Width(), H = Source.Height();
  TPgBitmap greyCopy;
  const TPgBitmap* grey = GreyOf(Source, greyCopy);
  if (grey == nullptr || W < 1 || H < 1) return false;
  TPgBitmap out;
  if (!out.Allocate(W, H, pg1g)) return false;
  if (Window <= 0) Window = PgSauvolaWindow(W, 0);
  const int r = Window / 2;
  // Column sums over the rows of the window (the summed-area table's
  // difference of two rows), then their running sums along the row.
  std::vector<uint64_t> colS(size_t(W), 0), colQ(size_t(W), 0);
  std::vector<uint64_t> prefS(size_t(W) + 1, 0), prefQ(size_t(W) + 1, 0);
  auto addRow = [&](int y, bool Add) {
    const uint8_t* g = grey->Scanline(y);
    for (int x = 0; x < W; ++x) {
      const uint64_t v = g[x];
      if (Add) {
        colS[size_t(x)] += v;
        colQ[size_t(x)] += v * v;
      } else {
        colS[size_t(x)] -= v;
        colQ[size_t(x)] -= v * v;
      }
    }
  };
  int top = 0, bottom = -1;  // rows in the column sums: [top, bottom]
  for (int y = 0; y < H; ++y) {
    const int y0 = std::max(0, y - r), y1 = std::min(H - 1, y + r);
    while (bottom < y1) addRow(++bottom, true);
    while (top < y0) addRow(top++, false);
    for (int x = 0; x < W; ++x) {
      prefS[size_t(x) + 1] = prefS[size_t(x)] + colS[size_t(x)];
      prefQ[size_t(x) + 1] = prefQ[size_t(x)] + colQ[size_t(x)];
    }
    const uint8_t* g = grey->Scanline(y);
    uint8_t* o = out.Scanline(y);
    const int rows = y1 - y0 + 1;
    for (int x = 0; x < W; ++x) {
      const int x0 = std::max(0, x - r), x1 = std::min(W - 1, x + r);
      const double n = double(rows) * double(x1 - x0 + 1);
      const double mean = double(prefS[size_t(x1) + 1] - prefS[size_t(x0)]) / n;
      const double var = std::max(0.0, double(prefQ[size_t(x1) + 1] - prefQ[size_t(x0)]) / n - mean * mean);
      const double t = mean * (1.0 + K * (std::sqrt(var) / 128.0 - 1.0));
      const uint8_t bit = uint8_t(0x80 >> (x & 7));
      if (double(g[x]) > t) o[x >> 3] = uint8_t(o[x >> 3] | bit);
      else o[x >> 3] = uint8_t(o[x >> 3] & ~bit);
    }
  }
  Dest.Assign(out);
  return Dest.PixelFormat() == pg1g;
}

int PgDefaultSpeckleSize(int Dpi) {
  const double d = Dpi > 0 ? Dpi : 300.0;
  return std::max(1, int(std::lround(6.0 * (d / 300.0) * (d / 300.0))));
}

int PgSpeckleReach(int Dpi) { return std::max(2, int(std::lround((Dpi > 0 ? Dpi : 300) / 20.0))); }

namespace {

// A component kept for the second look: its box and its pixels in the
// shared list.
struct TSpeck {
  int X0, Y0, X1, Y1;  // inclusive box
  size_t First, Count;
};

// True when no black pixel other than the speck's own lies within Reach of
// its box (the speck's pixels are all inside the window).
bool Alone(const TPgBitmap& B, const TSpeck& S, int Reach) {
  const int x0 = std::max(0, S.X0 - Reach), x1 = std::min(B.Width() - 1, S.X1 + Reach);
  const int y0 = std::max(0, S.Y0 - Reach), y1 = std::min(B.Height() - 1, S.Y1 + Reach);
  size_t black = 0;
  for (int y = y0; y <= y1; ++y) {
    const uint8_t* row = B.Scanline(y);
    for (int x = x0; x <= x1; ++x)
      if (Black(row, x) && ++black > S.Count) return false;
  }
  return true;
}

}  // namespace

int64_t PgDespeckle(TPgBitmap& Bilevel, int MaxPixels, int LoneAbove, int Reach) {
  if (Bilevel.PixelFormat() != pg1g || MaxPixels < 1 || Bilevel.IsEmpty()) return 0;
  if (LoneAbove <= 0 || LoneAbove >= MaxPixels) LoneAbove = MaxPixels;
  const int W = Bilevel.Width(), H = Bilevel.Height();
  // 0 white, 1 black not yet reached, 2 black reached.
  std::vector<uint8_t> cell(size_t(W) * size_t(H));
  for (int y = 0; y < H; ++y) {
    const uint8_t* row = Bilevel.Scanline(y);
    uint8_t* c = cell.data() + size_t(y) * size_t(W);
    for (int x = 0; x < W; ++x) c[x] = Black(row, x) ? 1 : 0;
  }
  int64_t removed = 0;
  std::vector<size_t> comp;
  std::vector<size_t> held;  // the pixels of the larger specks, one after another
  std::vector<TSpeck> specks;
  for (size_t start = 0; start < cell.size(); ++start) {
    if (cell[start] != 1) continue;
    comp.clear();
    comp.push_back(start);
    cell[start] = 2;
    for (size_t head = 0; head < comp.size(); ++head) {
      const size_t p = comp[head];
      const int x = int(p % size_t(W)), y = int(p / size_t(W));
      for (int dy = -1; dy <= 1; ++dy) {
        const int ny = y + dy;
        if (ny < 0 || ny >= H) continue;
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx;
          if (nx < 0 || nx >= W) continue;
          const size_t q = size_t(ny) * size_t(W) + size_t(nx);
          if (cell[q] == 1) {
            cell[q] = 2;
            comp.push_back(q);
          }
        }
      }
    }
    if (comp.size() > size_t(MaxPixels)) continue;
    if (comp.size() <= size_t(LoneAbove)) {
      ++removed;
      for (size_t p : comp) Bilevel.SetPixels_pg1g(int(p % size_t(W)), int(p / size_t(W)), true);
      continue;
    }
    TSpeck s{W, H, -1, -1, held.size(), comp.size()};
    for (size_t p : comp) {
      const int x = int(p % size_t(W)), y = int(p / size_t(W));
      s.X0 = std::min(s.X0, x), s.X1 = std::max(s.X1, x), s.Y0 = std::min(s.Y0, y), s.Y1 = std::max(s.Y1, y);
      held.push_back(p);
    }
    specks.push_back(s);
  }
  std::vector<uint8_t> lone(specks.size(), 0);
  for (size_t k = 0; k < specks.size(); ++k) lone[k] = Alone(Bilevel, specks[k], Reach);
  for (size_t k = 0; k < specks.size(); ++k) {
    if (!lone[k]) continue;
    ++removed;
    for (size_t i = specks[k].First; i < specks[k].First + specks[k].Count; ++i)
      Bilevel.SetPixels_pg1g(int(held[i] % size_t(W)), int(held[i] / size_t(W)), true);
  }
  return removed;
}

namespace {

// Mask (one byte a pixel, W x H) widened by R pixels each way: a pixel is
// set when one within the (2R + 1) square around it was.
void Widen(std::vector<uint8_t>& Mask, int W, int H, int R) {
  std::vector<int32_t> run(size_t(std::max(W, H)) + 1);
  std::vector<uint8_t> line(size_t(std::max(W, H)));
  auto pass = [&](int Count, int Length, auto At) {
    for (int i = 0; i < Count; ++i) {
      run[0] = 0;
      for (int k = 0; k < Length; ++k) run[size_t(k) + 1] = run[size_t(k)] + (At(i, k) != 0);
      for (int k = 0; k < Length; ++k)
        line[size_t(k)] = run[size_t(std::min(Length, k + R + 1))] > run[size_t(std::max(0, k - R))];
      for (int k = 0; k < Length; ++k) At(i, k) = line[size_t(k)];
    }
  };
  pass(H, W, [&](int y, int x) -> uint8_t& { return Mask[size_t(y) * size_t(W) + size_t(x)]; });
  pass(W, H, [&](int x, int y) -> uint8_t& { return Mask[size_t(y) * size_t(W) + size_t(x)]; });
}

}  // namespace

double PgBlankScore(const TPgBitmap& Page, int Dpi) {
  if (Page.IsEmpty()) return 0;
  TPgBitmap page, bw;
  page.Assign(Page);
  if (page.IsEmpty()) return 0;
  const int W = page.Width(), H = page.Height();
  const int window = PgSauvolaWindow(W, Dpi);
  std::vector<uint8_t> painted;
  bool anyPainted = ops::PaintBorderAndHoles(page, Dpi, painted) > 0;
  // A scanner's border is a margin: dark reaching the edge over most of
  // the page is the picture itself (a night sky, the sea of a map).
  if (anyPainted && std::count(painted.begin(), painted.end(), uint8_t(1)) > int64_t(W) * H / 2) {
    page.Assign(Page);
    anyPainted = false;
  }
  if (page.PixelFormat() == pg1g) bw.Assign(page);
  else if (!PgSauvolaThreshold(page, bw, window, kPgBlankSauvolaK)) return 0;
  const int small = PgDefaultSpeckleSize(Dpi);
  PgDespeckle(bw, 4 * small, small, PgSpeckleReach(Dpi));
  if (anyPainted) Widen(painted, W, H, window / 2 + 1);
  const int mx = W * 3 / 100, my = H * 3 / 100;
  if (W - 2 * mx < 1 || H - 2 * my < 1) return 0;
  int64_t ink = 0;
  for (int y = my; y < H - my; ++y) {
    const uint8_t* row = bw.Scanline(y);
    const uint8_t* p = anyPainted ? painted.data() + size_t(y) * size_t(W) : nullptr;
    for (int x = mx; x < W - mx; ++x) ink += Black(row, x) && (p == nullptr || p[x] == 0);
  }
  return double(ink) / (double(W - 2 * mx) * double(H - 2 * my));
}

namespace {

// Sharpness of the horizontal projection of Points (x, y pairs) along lines
// at Degrees: the sum of squared differences of neighbouring bins.
double ProfileScore(const std::vector<float>& Points, int Height, int Width, double Degrees,
                    std::vector<int64_t>& Bins) {
  const double t = std::tan(Degrees * M_PI / 180.0);
  const double span = std::fabs(t) * Width;
  const int offset = int(std::ceil(span)) + 1;
  Bins.assign(size_t(Height + 2 * offset + 2), 0);
  for (size_t i = 0; i + 1 < Points.size(); i += 2) {
    const double b = Points[i + 1] + Points[i] * t + offset;
    Bins[size_t(std::lround(b))] += 1;
  }
  double s = 0;
  for (size_t i = 1; i < Bins.size(); ++i) {
    const double d = double(Bins[i] - Bins[i - 1]);
    s += d * d;
  }
  return s;
}

}  // namespace

TPgSkew PgDetectSkew(const TPgBitmap& Page) {
  TPgSkew skew;
  if (Page.IsEmpty()) return skew;
  TPgBitmap bw;
  const TPgBitmap* form = BilevelOf(Page, 0, bw);
  if (form == nullptr) return skew;
  // The black pixels of the page reduced to at most about 1000 across: a
  // cell is black when any of its pixels is.
  const int W = form->Width(), H = form->Height();
  const int f = std::max(1, (W + 999) / 1000);
  const int rw = (W + f - 1) / f, rh = (H + f - 1) / f;
  std::vector<uint8_t> cells(size_t(rw) * size_t(rh), 0);
  for (int y = 0; y < H; ++y) {
    const uint8_t* row = form->Scanline(y);
    uint8_t* c = cells.data() + size_t(y / f) * size_t(rw);
    for (int x = 0; x < W; ++x)
      if (Black(row, x)) c[x / f] = 1;
  }
  std::vector<float> points;
  for (int y = 0; y < rh; ++y)
    for (int x = 0; x < rw; ++x)
      if (cells[size_t(y) * size_t(rw) + size_t(x)]) {
        points.push_back(float(x));
        points.push_back(float(y));
      }
  if (points.size() < 200) return skew;
  std::vector<int64_t> bins;
  double best = -1, worst = -1, bestAngle = 0;
  for (int i = -30; i <= 30; ++i) {
    const double a = i * 0.5;
    const double s = ProfileScore(points, rh, rw, a, bins);
    if (s > best) best = s, bestAngle = a;
    if (worst < 0 || s < worst) worst = s;
  }
  const double coarse = bestAngle;
  for (int i = -10; i <= 10; ++i) {
    const double a = coarse + i * 0.05;
    if (a < -15.0 || a > 15.0) continue;
    const double s = ProfileScore(points, rh, rw, a, bins);
    if (s > best) best = s, bestAngle = a;
  }
  skew.Angle = std::round(bestAngle * 20.0) / 20.0;
  skew.Confidence = best > 0 ? 1.0 - worst / best : 0;
  return skew;
}

namespace {

// Bytes of a pixel of a format whose bytes are each a channel of 8 bits, the
// formats the bilinear turn takes; 0 for the others.
int WhiteBytePixel(const TPgBitmap& Page) {
  switch (Page.PixelFormat()) {
    case pg8g: return 1;
    case pg24RGB: return 3;
    case pg32RGB:
    case pgCMYK: return 4;
    default: return 0;
  }
}

// The Channels bytes of a pixel of the page's paper: among every fourth
// pixel of every fourth row, the first whose grey is the 90th percentile of
// theirs (the paper of a page of text, its noise halved). White when the
// page is too small to tell.
void PaperBytes(const TPgBitmap& Page, int Channels, uint8_t* Out) {
  std::fill_n(Out, Channels, uint8_t(255));
  int64_t hist[256] = {}, total = 0;
  for (int y = 0; y < Page.Height(); y += 4)
    for (int x = 0; x < Page.Width(); x += 4) {
      const TRGB c = Page.Pixels(x, y);
      ++hist[PgGray8(c.r, c.g, c.b)], ++total;
    }
  if (total < 16) return;
  int level = 0;
  for (int64_t seen = 0; level < 255 && (seen += hist[level]) <= total * 9 / 10;) ++level;
  for (int y = 0; y < Page.Height(); y += 4)
    for (int x = 0; x < Page.Width(); x += 4) {
      const TRGB c = Page.Pixels(x, y);
      if (PgGray8(c.r, c.g, c.b) != level) continue;
      std::memcpy(Out, Page.Scanline(y) + size_t(x) * size_t(Channels), size_t(Channels));
      return;
    }
}

// Turns Page by Degrees about its centre into a page of its own size by
// bilinear interpolation, the paper's colour where the turn uncovers it.
// False, the page unchanged, when the result cannot be allocated.
bool TurnBilinear(TPgBitmap& Page, double Degrees, int Channels) {
  const int W = Page.Width(), H = Page.Height();
  ops::TPgInverseMap map;
  map.SrcW = map.DstW = W;
  map.SrcH = map.DstH = H;
  map.Cos = std::cos(Degrees * M_PI / 180.0);
  map.Sin = std::sin(Degrees * M_PI / 180.0);
  map.Cx = map.DCx = (W - 1) / 2.0;
  map.Cy = map.DCy = (H - 1) / 2.0;
  TPgBitmap out;
  ops::PrepareLike(out, Page);
  if (!ops::AllocateLike(out, W, H, Page.PixelFormat(), &Page)) return false;
  uint8_t paper[4];
  PaperBytes(Page, Channels, paper);
  {
    ops::TPgHeldRows src(Page), dst(out);
    ops::RotateInterpolated(src.Rows(), dst.Rows(), map, Channels, false, paper, nullptr);
  }
  Page.TakePixels(out);
  return true;
}

}  // namespace

TPgSkew PgDeskew(TPgBitmap& Page, double MinConfidence) {
  TPgSkew skew = PgDetectSkew(Page);
  if (skew.Confidence < MinConfidence || std::fabs(skew.Angle) < 0.05) return skew;
  const int W = Page.Width(), H = Page.Height();
  if (const int channels = WhiteBytePixel(Page); channels > 0 && Page.AlphaChannelOpt() == nullptr) {
    TurnBilinear(Page, -skew.Angle, channels);
    return skew;
  }
  TPgBitmap turned;
  turned.Assign(Page);
  PgRotateBitmap(turned, -skew.Angle, pgrFast, 536870911, {}, nullptr);
  if (turned.IsEmpty()) return skew;
  // Back to the page's size about its centre.
  TPgBitmap out;
  out.Assign(Page);
  const int sx = (turned.Width() - W) / 2, sy = (turned.Height() - H) / 2;
  turned.CopyRectTo(out, std::max(sx, 0), std::max(sy, 0), 0, 0, std::min(W, turned.Width()),
                    std::min(H, turned.Height()));
  Page.Assign(out);
  return skew;
}

}  // namespace pg
