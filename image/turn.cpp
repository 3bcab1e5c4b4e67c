// Quarter turns and mirrors. Rows are reached once through GetRow into
// pointer tables, so the kernels work the same on a memory block, fragments
// or a mapped temporary file. The turns walk the image in small square tiles
// so that the rows read and the rows written both stay in the first-level
// cache while a tile is done.
#include "image/turn.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace pg {

namespace {

/// The rows of a bitmap held for the duration of an operation.
class TRowTable {
 public:
  explicit TRowTable(TPgBitmap& Bmp) : fBmp(Bmp), fRows(size_t(Bmp.Height())) {
    for (int r = 0; r < Bmp.Height(); ++r) fRows[size_t(r)] = Bmp.GetRow(r);
  }
  ~TRowTable() {
    for (int r = 0; r < fBmp.Height(); ++r) fBmp.FreeRow(r);
  }
  TRowTable(const TRowTable&) = delete;
  TRowTable& operator=(const TRowTable&) = delete;
  uint8_t* operator[](int64_t r) const { return fRows[size_t(r)]; }
  uint8_t* const* Data() const { return fRows.data(); }

 private:
  TPgBitmap& fBmp;
  std::vector<uint8_t*> fRows;
};

template <int B>
struct TPixel {
  uint8_t b[B];
};

// --- whole-pixel formats ---

// Tile edge in pixels: a tile of source rows and one of destination rows
// (up to 64 x 64 x 6 bytes each for 48-bit) stay within the L1/L2 caches.
template <int B>
constexpr int kTile = B <= 1 ? 64 : (B <= 4 ? 32 : 16);

// Destination row y' takes source column sc(y') read down (CCW) or up (CW)
// the source rows. Both directions share the tile walk.
template <int B, bool CCW>
void TurnPixels(const TRowTable& Src, int W, int H, const TRowTable& Dst) {
  using P = TPixel<B>;
  constexpr int T = kTile<B>;
  for (int y0 = 0; y0 < W; y0 += T) {
    const int y1 = std::min(W, y0 + T);
    for (int x0 = 0; x0 < H; x0 += T) {
      const int x1 = std::min(H, x0 + T);
      for (int y = y0; y < y1; ++y) {
        P* d = reinterpret_cast<P*>(Dst[y]);
        const int64_t col = CCW ? W - 1 - y : y;
        for (int x = x0; x < x1; ++x) {
          const uint8_t* s = Src[CCW ? x : H - 1 - x];
          std::memcpy(&d[x], s + col * B, B);
        }
      }
    }
  }
}

template <int B>
void ReverseRow(const uint8_t* Src, uint8_t* Dst, int W) {
  using P = TPixel<B>;
  const P* s = reinterpret_cast<const P*>(Src);
  P* d = reinterpret_cast<P*>(Dst);
  for (int x = 0; x < W; ++x) std::memcpy(&d[x], &s[W - 1 - x], B);
}

// --- one-bit pixels ---

uint8_t ReverseByte(uint8_t b) {
  b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Row of W bits reversed: bytes reversed and bit-reversed, then the whole run
// shifted left by the padding bits so that pixel W - 1 lands at bit 0.
void ReverseBits(const uint8_t* Src, uint8_t* Dst, int W) {
  static const auto table = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[size_t(i)] = ReverseByte(uint8_t(i));
    return t;
  }();
  const int n = (W + 7) / 8;
  const int shift = n * 8 - W;
  if (shift == 0) {
    for (int i = 0; i < n; ++i) Dst[i] = table[Src[n - 1 - i]];
    return;
  }
  for (int i = 0; i < n; ++i) {
    unsigned hi = table[Src[n - 1 - i]];
    unsigned lo = i + 1 < n ? table[Src[n - 2 - i]] : 0;
    Dst[i] = uint8_t((hi << shift) | (lo >> (8 - shift)));
  }
}

// Source byte columns handled per pass (256 destination rows): the
// destination lines written by a pass stay in the first-level cache.
constexpr int kBitTileBytes = 32;

// Works on 8 x 8 bit blocks: eight source rows (one byte each, column bc)
// are gathered into a 64-bit matrix and transposed, and byte j of the result
// is destination row "column 8 bc + j", byte k. For +90 source row 8k + i
// gives bit i of that byte; for -90 source row H - 1 - 8k - i does.
template <bool CCW>
void TurnBits(const TRowTable& Src, int W, int H, const TRowTable& Dst) {
  const int srcBytes = (W + 7) / 8;
  const int groups = (H + 7) / 8;
  std::vector<uint8_t> zero(size_t(srcBytes) + 8, 0);
  for (int b0 = 0; b0 < srcBytes; b0 += kBitTileBytes) {
    const int b1 = std::min(srcBytes, b0 + kBitTileBytes);
    for (int k = 0; k < groups; ++k) {
      const uint8_t* p[8];
      for (int i = 0; i < 8; ++i) {
        int r = CCW ? 8 * k + i : H - 1 - 8 * k - i;
        p[i] = r >= 0 && r < H ? Src[r] : zero.data();
      }
      for (int bc = b0; bc < b1; ++bc) {
        uint64_t m = uint64_t(p[0][bc]) << 56 | uint64_t(p[1][bc]) << 48 | uint64_t(p[2][bc]) << 40 |
                     uint64_t(p[3][bc]) << 32 | uint64_t(p[4][bc]) << 24 | uint64_t(p[5][bc]) << 16 |
                     uint64_t(p[6][bc]) << 8 | uint64_t(p[7][bc]);
        m = PgTranspose8x8(m);
        const int jn = std::min(8, W - 8 * bc);
        for (int j = 0; j < jn; ++j) {
          int col = 8 * bc + j;
          Dst[CCW ? W - 1 - col : col][k] = uint8_t(m >> (56 - 8 * j));
        }
      }
    }
  }
}

// --- dispatch ---

void TurnInto(TPgBitmap& Src, TPgBitmap& Dst, bool CCW) {
  const int W = Src.Width(), H = Src.Height();
  TRowTable s(Src), d(Dst);
  auto run = [&](auto kernelCCW, auto kernelCW) { CCW ? kernelCCW(s, W, H, d) : kernelCW(s, W, H, d); };
  switch (Src.BitCount()) {
    case 1: run(TurnBits<true>, TurnBits<false>); break;
    case 8: run(TurnPixels<1, true>, TurnPixels<1, false>); break;
    case 16: run(TurnPixels<2, true>, TurnPixels<2, false>); break;
    case 24: run(TurnPixels<3, true>, TurnPixels<3, false>); break;
    case 32: run(TurnPixels<4, true>, TurnPixels<4, false>); break;
    case 48: run(TurnPixels<6, true>, TurnPixels<6, false>); break;
    default: break;
  }
}

void ReverseRowAny(int BitCount, const uint8_t* Src, uint8_t* Dst, int W) {
  switch (BitCount) {
    case 1: ReverseBits(Src, Dst, W); break;
    case 8: ReverseRow<1>(Src, Dst, W); break;
    case 16: ReverseRow<2>(Src, Dst, W); break;
    case 24: ReverseRow<3>(Src, Dst, W); break;
    case 32: ReverseRow<4>(Src, Dst, W); break;
    case 48: ReverseRow<6>(Src, Dst, W); break;
    default: break;
  }
}

// Mirrors in place through one or two scratch rows. Reverse: each row
// reversed; Swap: rows r and H - 1 - r exchanged. Both together turn by 180.
void MirrorInPlace(TPgBitmap& Bmp, bool Reverse, bool Swap) {
  const int W = Bmp.Width(), H = Bmp.Height(), bits = Bmp.BitCount();
  const size_t len = size_t(Bmp.RowLen());
  TRowTable rows(Bmp);
  std::vector<uint8_t> a(len), b(len);
  auto put = [&](const uint8_t* from, uint8_t* to) {
    if (Reverse) ReverseRowAny(bits, from, to, W);
    else std::memcpy(to, from, len);
  };
  if (!Swap) {
    for (int r = 0; r < H; ++r) {
      std::memcpy(a.data(), rows[r], len);
      ReverseRowAny(bits, a.data(), rows[r], W);
    }
    return;
  }
  for (int top = 0, bottom = H - 1; top <= bottom; ++top, --bottom) {
    std::memcpy(a.data(), rows[top], len);
    std::memcpy(b.data(), rows[bottom], len);
    put(b.data(), rows[top]);
    if (bottom != top) put(a.data(), rows[bottom]);
  }
}

bool PrepareTurned(const TPgBitmap& Src, TPgBitmap& Dst) {
  Dst.SetMinFileSize(Src.MinFileSize());
  Dst.SetLocation(Src.Location());
  Dst.SetOrigin(Src.Origin());
  Dst.SetBitAlignment(Src.BitAlignment());
  return Dst.Allocate(Src.Height(), Src.Width(), Src.PixelFormat()) && Dst.PixelFormat() == Src.PixelFormat();
}

}  // namespace

bool PgRotateQuarter(TPgBitmap& Bmp, int QuarterTurnsCCW) {
  const int q = ((QuarterTurnsCCW % 4) + 4) % 4;
  TPgBitmap* alpha = Bmp.AlphaChannelOpt();
  if (alpha != nullptr && alpha->IsEmpty()) alpha = nullptr;
  if (q == 0 || Bmp.IsEmpty()) return true;
  if (q == 2) {
    MirrorInPlace(Bmp, true, true);
    if (alpha != nullptr) MirrorInPlace(*alpha, true, true);
    return true;
  }
  // Both destinations first: a failure leaves image and plane untouched.
  TPgBitmap turned, turnedAlpha;
  if (!PrepareTurned(Bmp, turned) || (alpha != nullptr && !PrepareTurned(*alpha, turnedAlpha))) return false;
  TurnInto(Bmp, turned, q == 1);
  Bmp.TakePixels(turned);
  if (alpha != nullptr) {
    TurnInto(*alpha, turnedAlpha, q == 1);
    alpha->TakePixels(turnedAlpha);
  }
  return true;
}

void PgFlip(TPgBitmap& Bmp, TFlipDir Direction) {
  if (Bmp.IsEmpty()) return;
  const bool horizontal = Direction == fdHorizontal;
  MirrorInPlace(Bmp, horizontal, !horizontal);
  TPgBitmap* alpha = Bmp.AlphaChannelOpt();
  if (alpha != nullptr && !alpha->IsEmpty()) MirrorInPlace(*alpha, horizontal, !horizontal);
}

}  // namespace pg
