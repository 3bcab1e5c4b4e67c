// Black scanner borders: the solid dark regions that reach the page's edge,
// found on a grid of small cells and followed into their ragged fringe at
// pixel level, then filled with the paper's colour or cropped away.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "ops/cleanup.h"
#include "ops/cleanup_border.h"

namespace pg {

namespace {

// Otsu's threshold of a 256-bin histogram: the level that best separates
// the pixels at or below it from those above, the middle of the levels that
// do it equally well (between two separate peaks, every level of the gap).
int OtsuLevel(const std::array<int64_t, 256>& Hist) {
  double total = 0, sum = 0;
  for (int i = 0; i < 256; ++i) total += double(Hist[size_t(i)]), sum += double(i) * double(Hist[size_t(i)]);
  double wB = 0, sumB = 0, best = -1;
  int first = 127, last = 127;
  for (int i = 0; i < 256; ++i) {
    wB += double(Hist[size_t(i)]);
    if (wB == 0) continue;
    const double wF = total - wB;
    if (wF == 0) break;
    sumB += double(i) * double(Hist[size_t(i)]);
    const double mB = sumB / wB, mF = (sum - sumB) / wF;
    const double between = wB * wF * (mB - mF) * (mB - mF);
    if (between > best * (1 + 1e-12)) best = between, first = last = i;
    else if (between >= best * (1 - 1e-12)) last = i;
  }
  return (first + last) / 2;
}

// The grey level below which at most Share of the pixels lie.
int Percentile(const std::array<int64_t, 256>& Hist, double Share) {
  int64_t total = 0;
  for (int64_t n : Hist) total += n;
  const auto want = int64_t(double(total) * Share);
  int64_t seen = 0;
  for (int i = 0; i < 256; ++i) {
    seen += Hist[size_t(i)];
    if (seen > want) return i;
  }
  return 255;
}

// The page as one byte a pixel, 1 where it is dark: black for pg1g; for any
// other format a grey at most Otsu's level and 60 % of the paper's grey
// (its 90th percentile), so that noise on a blank page is not split in two.
// Paper, for a page other than pg1g, receives the position of a pixel of
// the paper's grey outside the dark (-1, -1 when there is none).
bool DarkMask(const TPgBitmap& Page, std::vector<uint8_t>& Dark, int& PaperX, int& PaperY) {
  const int W = Page.Width(), H = Page.Height();
  Dark.assign(size_t(W) * size_t(H), 0);
  PaperX = PaperY = -1;
  if (Page.PixelFormat() == pg1g) {
    for (int y = 0; y < H; ++y) {
      const uint8_t* row = Page.Scanline(y);
      uint8_t* d = Dark.data() + size_t(y) * size_t(W);
      for (int x = 0; x < W; ++x) d[x] = uint8_t(((row[x >> 3] >> (7 - (x & 7))) & 1) ^ 1);
    }
    return true;
  }
  TPgBitmap copy;
  const TPgBitmap* grey = &Page;
  if (Page.PixelFormat() != pg8g) {
    copy.Assign(Page);
    copy.RemoveAlphaChannel();
    copy.SetPixelFormat(pg8g);
    if (copy.PixelFormat() != pg8g) return false;
    grey = &copy;
  }
  std::array<int64_t, 256> hist{};
  for (int y = 0; y < H; ++y) {
    const uint8_t* g = grey->Scanline(y);
    for (int x = 0; x < W; ++x) ++hist[g[x]];
  }
  const int paper = Percentile(hist, 0.9);
  const int level = std::min(OtsuLevel(hist), paper * 6 / 10);
  for (int y = 0; y < H; ++y) {
    const uint8_t* g = grey->Scanline(y);
    uint8_t* d = Dark.data() + size_t(y) * size_t(W);
    for (int x = 0; x < W; ++x) {
      d[x] = g[x] <= level ? 1 : 0;
      if (PaperX < 0 && g[x] == paper) PaperX = x, PaperY = y;
    }
  }
  return true;
}

// The grid of Cell x Cell squares over the page.
struct TCells {
  int Cell = 8, Cols = 0, Rows = 0;
  std::vector<int32_t> Dark;   // dark pixels in each cell
  std::vector<uint8_t> State;  // 0 page, 1 border, 2 fringe: next to the border or the page's edge
  size_t At(int cx, int cy) const { return size_t(cy) * size_t(Cols) + size_t(cx); }
  int Area(int cx, int cy, int W, int H) const {
    return (std::min(W, (cx + 1) * Cell) - cx * Cell) * (std::min(H, (cy + 1) * Cell) - cy * Cell);
  }
};

// Counts the dark pixels of every cell, then floods the solid cells (at
// least 80 % dark) from those on the page's edge: those are the border.
// Cells touching a border cell become its fringe, and so do the cells
// within two of the page's edge, where a border thinner than a cell runs
// out.
void FindBorderCells(const std::vector<uint8_t>& Dark, int W, int H, TCells& C) {
  C.Cols = (W + C.Cell - 1) / C.Cell;
  C.Rows = (H + C.Cell - 1) / C.Cell;
  C.Dark.assign(size_t(C.Cols) * size_t(C.Rows), 0);
  C.State.assign(C.Dark.size(), 0);
  for (int y = 0; y < H; ++y) {
    const uint8_t* d = Dark.data() + size_t(y) * size_t(W);
    int32_t* row = C.Dark.data() + size_t(y / C.Cell) * size_t(C.Cols);
    for (int x = 0; x < W; ++x) row[x / C.Cell] += d[x];
  }
  auto solid = [&](int cx, int cy) { return int64_t(C.Dark[C.At(cx, cy)]) * 5 >= int64_t(C.Area(cx, cy, W, H)) * 4; };
  std::vector<std::pair<int, int>> todo;
  auto seed = [&](int cx, int cy) {
    if (C.State[C.At(cx, cy)] == 0 && solid(cx, cy)) C.State[C.At(cx, cy)] = 1, todo.emplace_back(cx, cy);
  };
  for (int cx = 0; cx < C.Cols; ++cx) seed(cx, 0), seed(cx, C.Rows - 1);
  for (int cy = 0; cy < C.Rows; ++cy) seed(0, cy), seed(C.Cols - 1, cy);
  while (!todo.empty()) {
    const auto [cx, cy] = todo.back();
    todo.pop_back();
    if (cx > 0) seed(cx - 1, cy);
    if (cx + 1 < C.Cols) seed(cx + 1, cy);
    if (cy > 0) seed(cx, cy - 1);
    if (cy + 1 < C.Rows) seed(cx, cy + 1);
  }
  for (int cy = 0; cy < C.Rows; ++cy)
    for (int cx = 0; cx < C.Cols; ++cx) {
      if (C.State[C.At(cx, cy)] != 1) continue;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = cx + dx, ny = cy + dy;
          if (nx >= 0 && ny >= 0 && nx < C.Cols && ny < C.Rows && C.State[C.At(nx, ny)] == 0)
            C.State[C.At(nx, ny)] = 2;
        }
    }
  for (int cy = 0; cy < C.Rows; ++cy)
    for (int cx = 0; cx < C.Cols; ++cx)
      if (C.State[C.At(cx, cy)] == 0 && (std::min(cx, C.Cols - 1 - cx) < 2 || std::min(cy, C.Rows - 1 - cy) < 2))
        C.State[C.At(cx, cy)] = 2;
}

// Marks (value 2 in Dark) the border's pixels: every pixel of a border cell,
// and the dark pixels of fringe cells 8-connected to them or to the page's
// edge. A glyph that touches the border loses at most the part of it
// inside one cell.
int64_t MarkBorderPixels(std::vector<uint8_t>& Dark, int W, int H, const TCells& C) {
  int64_t marked = 0;
  std::vector<size_t> todo;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (C.State[C.At(x / C.Cell, y / C.Cell)] == 1) {
        uint8_t& d = Dark[size_t(y) * size_t(W) + size_t(x)];
        if (d == 1) todo.push_back(size_t(y) * size_t(W) + size_t(x));
        d = 2;
        ++marked;
      }
  auto edgeSeed = [&](int x, int y) {
    uint8_t& d = Dark[size_t(y) * size_t(W) + size_t(x)];
    if (d == 1) d = 2, ++marked, todo.push_back(size_t(y) * size_t(W) + size_t(x));
  };
  for (int x = 0; x < W; ++x) edgeSeed(x, 0), edgeSeed(x, H - 1);
  for (int y = 0; y < H; ++y) edgeSeed(0, y), edgeSeed(W - 1, y);
  while (!todo.empty()) {
    const size_t p = todo.back();
    todo.pop_back();
    const int x = int(p % size_t(W)), y = int(p / size_t(W));
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int nx = x + dx, ny = y + dy;
        if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
        const size_t q = size_t(ny) * size_t(W) + size_t(nx);
        if (Dark[q] == 1 && C.State[C.At(nx / C.Cell, ny / C.Cell)] == 2) {
          Dark[q] = 2;
          ++marked;
          todo.push_back(q);
        }
      }
  }
  return marked;
}

// The box of the ink outside the border: the dark pixels left, grouped by
// 8-connected runs of cells that hold some, each group counting only when
// it holds more than MinInk pixels (dust does not widen the box). Empty
// (Right <= Left) when there is no such ink.
TRect ContentBox(const std::vector<uint8_t>& Dark, int W, int H, const TCells& C, int MinInk) {
  std::vector<int32_t> ink(C.Dark.size(), 0);
  for (int y = 0; y < H; ++y) {
    const uint8_t* d = Dark.data() + size_t(y) * size_t(W);
    int32_t* row = ink.data() + size_t(y / C.Cell) * size_t(C.Cols);
    for (int x = 0; x < W; ++x) row[x / C.Cell] += d[x] == 1;
  }
  TRect box{W, H, 0, 0};
  std::vector<uint8_t> seen(ink.size(), 0);
  std::vector<std::pair<int, int>> group;
  for (int cy = 0; cy < C.Rows; ++cy)
    for (int cx = 0; cx < C.Cols; ++cx) {
      if (ink[C.At(cx, cy)] == 0 || seen[C.At(cx, cy)]) continue;
      group.assign(1, {cx, cy});
      seen[C.At(cx, cy)] = 1;
      int64_t total = 0;
      for (size_t k = 0; k < group.size(); ++k) {
        const auto [gx, gy] = group[k];
        total += ink[C.At(gx, gy)];
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = gx + dx, ny = gy + dy;
            if (nx < 0 || ny < 0 || nx >= C.Cols || ny >= C.Rows) continue;
            if (ink[C.At(nx, ny)] == 0 || seen[C.At(nx, ny)]) continue;
            seen[C.At(nx, ny)] = 1;
            group.emplace_back(nx, ny);
          }
      }
      if (total <= MinInk) continue;
      for (const auto& [gx, gy] : group) {
        // The exact extent of the ink inside the group's cells.
        for (int y = gy * C.Cell; y < std::min(H, (gy + 1) * C.Cell); ++y)
          for (int x = gx * C.Cell; x < std::min(W, (gx + 1) * C.Cell); ++x)
            if (Dark[size_t(y) * size_t(W) + size_t(x)] == 1) {
              box.Left = std::min(box.Left, x), box.Right = std::max(box.Right, x + 1);
              box.Top = std::min(box.Top, y), box.Bottom = std::max(box.Bottom, y + 1);
            }
      }
    }
  return box;
}

// Sets the pixels marked 2 in Dark to the background: white on pg1g, else
// the bytes of the paper pixel at (PaperX, PaperY), or white.
void FillBorder(TPgBitmap& Page, const std::vector<uint8_t>& Dark, int PaperX, int PaperY) {
  const int W = Page.Width(), H = Page.Height();
  if (Page.PixelFormat() == pg1g) {
    for (int y = 0; y < H; ++y) {
      uint8_t* row = Page.Scanline(y);
      const uint8_t* d = Dark.data() + size_t(y) * size_t(W);
      for (int x = 0; x < W; ++x)
        if (d[x] == 2) row[x >> 3] = uint8_t(row[x >> 3] | (0x80 >> (x & 7)));
    }
    return;
  }
  const size_t bytes = size_t(Page.BitCount() / 8);
  std::array<uint8_t, 16> paper{};
  if (bytes == 0 || bytes > paper.size()) return;
  if (PaperX >= 0) {
    std::memcpy(paper.data(), Page.Scanline(PaperY) + size_t(PaperX) * bytes, bytes);
  } else {
    TPgBitmap white(1, 1, TRGB{255, 255, 255});
    white.SetPixelFormat(Page.PixelFormat());
    if (white.PixelFormat() == Page.PixelFormat()) std::memcpy(paper.data(), white.Scanline(0), bytes);
  }
  for (int y = 0; y < H; ++y) {
    uint8_t* row = Page.Scanline(y);
    const uint8_t* d = Dark.data() + size_t(y) * size_t(W);
    for (int x = 0; x < W; ++x)
      if (d[x] == 2) std::memcpy(row + size_t(x) * bytes, paper.data(), bytes);
  }
}

// Marks (2 in Dark) the 8-connected dark components shaped as punch holes:
// a box between an eighth and half an inch each way, no more than a quarter
// longer one way than the other, at least 60 % dark (a disc fills 79 %), its
// centre within an inch of the page's edge. Returns the pixels marked.
int64_t MarkPunchHoles(std::vector<uint8_t>& Dark, int W, int H, int Dpi) {
  const int d = Dpi > 0 ? Dpi : 300;
  const int minSide = d / 8, maxSide = d / 2;
  int64_t marked = 0;
  std::vector<size_t> comp;
  for (size_t start = 0; start < Dark.size(); ++start) {
    if (Dark[start] != 1) continue;
    comp.assign(1, start);
    Dark[start] = 3;  // reached
    int x0 = W, y0 = H, x1 = -1, y1 = -1;
    for (size_t head = 0; head < comp.size(); ++head) {
      const int x = int(comp[head] % size_t(W)), y = int(comp[head] / size_t(W));
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
          const size_t q = size_t(ny) * size_t(W) + size_t(nx);
          if (Dark[q] == 1) Dark[q] = 3, comp.push_back(q);
        }
    }
    const int w = x1 - x0 + 1, h = y1 - y0 + 1;
    const int cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    const bool hole = w >= minSide && h >= minSide && w <= maxSide && h <= maxSide && 4 * std::max(w, h) <= 5 * std::min(w, h) &&
                      int64_t(comp.size()) * 10 >= int64_t(w) * h * 6 &&
                      std::min({cx, cy, W - 1 - cx, H - 1 - cy}) < d;
    if (!hole) continue;
    for (size_t p : comp) Dark[p] = 2;
    marked += int64_t(comp.size());
  }
  return marked;
}

}  // namespace

namespace ops {

int64_t PaintBorderAndHoles(TPgBitmap& Page, int Dpi, std::vector<uint8_t>& Painted) {
  Painted.clear();
  if (Page.IsEmpty()) return 0;
  const int W = Page.Width(), H = Page.Height();
  int paperX = -1, paperY = -1;
  if (!DarkMask(Page, Painted, paperX, paperY)) return 0;
  TCells cells;
  cells.Cell = std::max(4, int(std::lround((Dpi > 0 ? Dpi : 300) / 37.5)));
  FindBorderCells(Painted, W, H, cells);
  int64_t n = MarkBorderPixels(Painted, W, H, cells);
  n += MarkPunchHoles(Painted, W, H, Dpi);
  if (n > 0) FillBorder(Page, Painted, paperX, paperY);
  for (uint8_t& p : Painted) p = p == 2;
  return n;
}

}  // namespace ops

std::optional<TPgBorderMode> PgBorderModeByName(const std::string& Name) {
  if (Name == "fill") return TPgBorderMode::Fill;
  if (Name == "crop") return TPgBorderMode::Crop;
  return std::nullopt;
}

int PgDefaultBorderMargin(int Dpi) { return std::max(1, (Dpi > 0 ? Dpi : 300) / 10); }

TPgBorderRemoval PgRemoveBorder(TPgBitmap& Page, int Dpi, TPgBorderMode Mode, int Margin) {
  TPgBorderRemoval result;
  if (Page.IsEmpty()) return result;
  const int W = Page.Width(), H = Page.Height();
  result.Kept = TRect{0, 0, W, H};
  std::vector<uint8_t> dark;
  int paperX = -1, paperY = -1;
  if (!DarkMask(Page, dark, paperX, paperY)) return result;
  TCells cells;
  cells.Cell = std::max(4, int(std::lround((Dpi > 0 ? Dpi : 300) / 37.5)));
  FindBorderCells(dark, W, H, cells);
  result.Filled = MarkBorderPixels(dark, W, H, cells);
  if (result.Filled == 0) return result;
  FillBorder(Page, dark, paperX, paperY);
  if (Mode != TPgBorderMode::Crop) return result;
  const TRect ink = ContentBox(dark, W, H, cells, PgDefaultSpeckleSize(Dpi));
  if (ink.Right <= ink.Left || ink.Bottom <= ink.Top) return result;
  if (Margin < 0) Margin = PgDefaultBorderMargin(Dpi);
  const TRect keep{std::max(0, ink.Left - Margin), std::max(0, ink.Top - Margin), std::min(W, ink.Right + Margin),
                   std::min(H, ink.Bottom + Margin)};
  if (keep.Left == 0 && keep.Top == 0 && keep.Right == W && keep.Bottom == H) return result;
  TPgBitmap cut(Page, TRect{keep.Left, keep.Top, keep.Right - 1, keep.Bottom - 1});
  if (cut.IsEmpty()) return result;
  for (int i = 0; i < Page.PaletteLength() && i < cut.PaletteLength(); ++i) cut.SetPalette(i, Page.Palette(i));
  cut.SetPaletteUsed(Page.PaletteUsed());
  Page.Assign(cut);
  result.Kept = keep;
  return result;
}

}  // namespace pg
