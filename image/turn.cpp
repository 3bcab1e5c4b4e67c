// Quarter turns and mirrors. Rows are reached once through GetRow into
// pointer tables, so the kernels work the same on a memory block, fragments
// or a mapped temporary file. The plain kernels here walk the image in tiles
// and serve every processor, the image edges and 48-bit pixels;
// turn_simd.cpp holds the fast ones.
#include "image/turn.h"

#include "image/turn_kernels.h"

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

 private:
  TPgBitmap& fBmp;
  std::vector<uint8_t*> fRows;
};

template <int B>
struct TPixel {
  uint8_t b[B];
};

// --- whole-pixel formats, plain kernel ---

// Tile edge in pixels. A tile goes down 384 source rows before it moves to
// the next columns, so the source lines it has fetched are reused from the
// second-level cache; small square tiles wait on memory for every new line.
constexpr int kTile = 384;

template <int B>
void TurnPixelsRefT(const turn::TTurnJob& J, int C0, int C1, int X0, int X1) {
  for (int c0 = C0; c0 < C1; c0 += kTile) {
    const int c1 = std::min(C1, c0 + kTile);
    for (int x0 = X0; x0 < X1; x0 += kTile) {
      const int x1 = std::min(X1, x0 + kTile);
      for (int c = c0; c < c1; ++c) {
        uint8_t* d = J.DstByC[c];
        const int64_t off = int64_t(c) * B;
        for (int x = x0; x < x1; ++x) std::memcpy(d + int64_t(x) * B, J.SrcByX[x] + off, B);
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

// Bytes reversed eight at a time.
template <>
void ReverseRow<1>(const uint8_t* Src, uint8_t* Dst, int W) {
  int x = 0;
  for (; x + 8 <= W; x += 8) {
    uint64_t v;
    std::memcpy(&v, Src + W - 8 - x, 8);
    v = __builtin_bswap64(v);
    std::memcpy(Dst + x, &v, 8);
  }
  for (; x < W; ++x) Dst[x] = Src[W - 1 - x];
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

// Works on 8 x 8 bit blocks: eight source rows SrcByX[8k + i] (one byte
// each, column bc) are gathered into a 64-bit matrix, row i in byte 7 - i,
// and transposed; byte j of the result (from the most significant) is byte k
// of destination row DstByC[8 bc + j]. Rows past the image read as zero.
void TurnBitsRefImpl(const turn::TTurnJob& J, int B0, int B1, int K0, int K1) {
  std::vector<uint8_t> zero(size_t(J.SrcRowLen), 0);
  for (int k = K0; k < K1; ++k) {
    const uint8_t* p[8];
    for (int i = 0; i < 8; ++i) p[i] = 8 * k + i < J.H ? J.SrcByX[8 * k + i] : zero.data();
    for (int bc = B0; bc < B1; ++bc) {
      uint64_t m = uint64_t(p[0][bc]) << 56 | uint64_t(p[1][bc]) << 48 | uint64_t(p[2][bc]) << 40 |
                   uint64_t(p[3][bc]) << 32 | uint64_t(p[4][bc]) << 24 | uint64_t(p[5][bc]) << 16 |
                   uint64_t(p[6][bc]) << 8 | uint64_t(p[7][bc]);
      m = PgTranspose8x8(m);
      const int jn = std::min(8, J.W - 8 * bc);
      for (int j = 0; j < jn; ++j) J.DstByC[8 * bc + j][k] = uint8_t(m >> (56 - 8 * j));
    }
  }
}

// --- dispatch ---

void TurnInto(TPgBitmap& Src, TPgBitmap& Dst, bool CCW) {
  const int W = Src.Width(), H = Src.Height();
  TRowTable s(Src), d(Dst);
  std::vector<const uint8_t*> srcByX(static_cast<size_t>(H));
  std::vector<uint8_t*> dstByC(static_cast<size_t>(W));
  for (int x = 0; x < H; ++x) srcByX[size_t(x)] = s[CCW ? x : H - 1 - x];
  for (int c = 0; c < W; ++c) dstByC[size_t(c)] = d[CCW ? W - 1 - c : c];
  const turn::TTurnJob job{srcByX.data(), dstByC.data(), W, H, Src.RowLen()};
  if (Src.BitCount() == 1) {
    if (!PgTurnUseSimd || !turn::TurnBitsFast(job)) turn::TurnBitsRef(job, 0, (W + 7) / 8, 0, (H + 7) / 8);
    return;
  }
  const int bytes = Src.BitCount() / 8;
  if (!PgTurnUseSimd || !turn::TurnPixelsFast(job, bytes)) turn::TurnPixelsRef(job, bytes, 0, W, 0, H);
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

// Mirrors in place through one scratch row. Reverse: each row reversed;
// Swap: rows r and H - 1 - r exchanged. Both together turn by 180.
void MirrorInPlace(TPgBitmap& Bmp, bool Reverse, bool Swap) {
  const int W = Bmp.Width(), H = Bmp.Height(), bits = Bmp.BitCount();
  const size_t len = size_t(Bmp.RowLen());
  TRowTable rows(Bmp);
  std::vector<uint8_t> tmp(len);
  auto put = [&](const uint8_t* from, uint8_t* to) {
    if (Reverse) ReverseRowAny(bits, from, to, W);
    else std::memcpy(to, from, len);
  };
  auto reverseInPlace = [&](uint8_t* row) {
    std::memcpy(tmp.data(), row, len);
    ReverseRowAny(bits, tmp.data(), row, W);
  };
  if (!Swap) {
    for (int r = 0; r < H; ++r) reverseInPlace(rows[r]);
    return;
  }
  for (int top = 0, bottom = H - 1; top < bottom; ++top, --bottom) {
    put(rows[top], tmp.data());
    put(rows[bottom], rows[top]);
    std::memcpy(rows[bottom], tmp.data(), len);
  }
  if (H % 2 == 1 && Reverse) reverseInPlace(rows[H / 2]);
}

bool PrepareTurned(const TPgBitmap& Src, TPgBitmap& Dst) {
  Dst.SetMinFileSize(Src.MinFileSize());
  Dst.SetLocation(Src.Location());
  Dst.SetOrigin(Src.Origin());
  Dst.SetBitAlignment(Src.BitAlignment());
  return Dst.Allocate(Src.Height(), Src.Width(), Src.PixelFormat()) && Dst.PixelFormat() == Src.PixelFormat();
}

}  // namespace

bool PgTurnUseSimd = true;

void turn::TurnPixelsRef(const TTurnJob& Job, int Bytes, int C0, int C1, int X0, int X1) {
  switch (Bytes) {
    case 1: TurnPixelsRefT<1>(Job, C0, C1, X0, X1); break;
    case 2: TurnPixelsRefT<2>(Job, C0, C1, X0, X1); break;
    case 3: TurnPixelsRefT<3>(Job, C0, C1, X0, X1); break;
    case 4: TurnPixelsRefT<4>(Job, C0, C1, X0, X1); break;
    case 6: TurnPixelsRefT<6>(Job, C0, C1, X0, X1); break;
    default: break;
  }
}

void turn::TurnBitsRef(const TTurnJob& Job, int B0, int B1, int K0, int K1) {
  if (B0 < B1 && K0 < K1) TurnBitsRefImpl(Job, B0, B1, K0, K1);
}

bool PgRotateQuarter(TPgBitmap& Bmp, int QuarterTurnsCCW) {
  const int q = ((QuarterTurnsCCW % 4) + 4) % 4;
  TPgBitmap* alpha = Bmp.AlphaChannelOpt();
  if (alpha != nullptr && alpha->IsEmpty()) alpha = nullptr;
  TPgBitmap* words = alpha != nullptr ? Bmp.Alpha16Opt() : nullptr;
  if (q == 0 || Bmp.IsEmpty()) return true;
  if (q == 2) {
    MirrorInPlace(Bmp, true, true);
    if (alpha != nullptr) MirrorInPlace(*alpha, true, true);
    if (words != nullptr) MirrorInPlace(*words, true, true);
    return true;
  }
  // Every destination first: a failure leaves image and planes untouched.
  TPgBitmap turned, turnedAlpha, turnedWords;
  if (!PrepareTurned(Bmp, turned) || (alpha != nullptr && !PrepareTurned(*alpha, turnedAlpha)) ||
      (words != nullptr && !PrepareTurned(*words, turnedWords)))
    return false;
  TurnInto(Bmp, turned, q == 1);
  Bmp.TakePixels(turned);
  if (alpha != nullptr) {
    TurnInto(*alpha, turnedAlpha, q == 1);
    alpha->TakePixels(turnedAlpha);
  }
  if (words != nullptr) {
    TurnInto(*words, turnedWords, q == 1);
    words->TakePixels(turnedWords);
  }
  return true;
}

void PgFlip(TPgBitmap& Bmp, TFlipDir Direction) {
  if (Bmp.IsEmpty()) return;
  const bool horizontal = Direction == fdHorizontal;
  MirrorInPlace(Bmp, horizontal, !horizontal);
  TPgBitmap* alpha = Bmp.AlphaChannelOpt();
  if (alpha == nullptr || alpha->IsEmpty()) return;
  TPgBitmap* words = Bmp.Alpha16Opt();
  MirrorInPlace(*alpha, horizontal, !horizontal);
  if (words != nullptr) MirrorInPlace(*words, horizontal, !horizontal);
}

}  // namespace pg
