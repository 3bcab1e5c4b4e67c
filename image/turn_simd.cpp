// SIMD kernels of the quarter turns (x86-64: SSE2 always, SSSE3 for 24-bit
// pixels when the processor has it). Each kernel covers the part of the
// image made of whole blocks and hands the edges to the plain kernels of
// turn.cpp, which also serve every other processor.
#include <algorithm>
#include <cstring>

#include "image/turn_kernels.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#include <tmmintrin.h>  // used only inside target("ssse3") functions
#define PG_TURN_X86 1
#else
#define PG_TURN_X86 0
#endif

namespace pg::turn {

#if PG_TURN_X86
namespace {

// Perfect-shuffle transpose of N rows of 16 bytes (N = 16, 8, 4 for 1-, 2-
// and 4-byte elements): log2(N) rounds, each interleaving row i with row
// i + N/2. Afterwards row j holds column j.
template <int N, typename TLo, typename THi>
inline void Shuffle(__m128i* r, TLo lo, THi hi) {
  // Fully unrolled so that the rows live in registers, not on the stack.
  __m128i t[N];
#pragma GCC unroll 4
  for (int round = 1; round < N; round *= 2) {
#pragma GCC unroll 8
    for (int i = 0; i < N / 2; ++i) {
      t[2 * i] = lo(r[i], r[i + N / 2]);
      t[2 * i + 1] = hi(r[i], r[i + N / 2]);
    }
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) r[i] = t[i];
  }
}

inline const uint8_t* SrcRowFor(const TTurnJob& J, int x) { return J.SrcByX[x]; }
inline uint8_t* DstRowFor(const TTurnJob& J, int c) { return J.DstByC[c]; }

// Tile edge in pixels for the block walk. A tile of 384 source rows by 384
// source columns keeps its source lines in the second-level cache while its
// columns are turned one block after another; much smaller tiles leave the
// walk waiting on memory for every new source line (measured on 2480 x 3508
// pages, 8- to 32-bit pixels).
constexpr int kSimdTile = 384;

template <int B, int KB, typename TBlock>
void WalkBlocks(const TTurnJob& J, int CFull, int XFull, TBlock Block) {
  constexpr int T = kSimdTile;
  static_assert(T % 16 == 0);
  for (int c0 = 0; c0 < CFull; c0 += T) {
    const int c1 = std::min(CFull, c0 + T);
    for (int x0 = 0; x0 < XFull; x0 += T) {
      const int x1 = std::min(XFull, x0 + T);
      for (int c = c0; c < c1; c += KB)
        for (int x = x0; x < x1; x += KB) Block(c, x);
    }
  }
  TurnPixelsRef(J, B, CFull, J.W, 0, J.H);
  TurnPixelsRef(J, B, 0, CFull, XFull, J.H);
}

// 1-, 2- and 4-byte pixels: a block is 16 bytes of each of 16 / B rows.
template <int B>
void TurnSse2(const TTurnJob& J) {
  constexpr int N = 16 / B;
  auto lo = [](__m128i a, __m128i b) {
    if constexpr (B == 1) return _mm_unpacklo_epi8(a, b);
    else if constexpr (B == 2) return _mm_unpacklo_epi16(a, b);
    else return _mm_unpacklo_epi32(a, b);
  };
  auto hi = [](__m128i a, __m128i b) {
    if constexpr (B == 1) return _mm_unpackhi_epi8(a, b);
    else if constexpr (B == 2) return _mm_unpackhi_epi16(a, b);
    else return _mm_unpackhi_epi32(a, b);
  };
  auto block = [&](int c0, int x0) {
    __m128i r[N];
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i)
      r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(SrcRowFor(J, x0 + i) + int64_t(c0) * B));
    Shuffle<N>(r, lo, hi);
#pragma GCC unroll 16
    for (int j = 0; j < N; ++j)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(DstRowFor(J, c0 + j) + int64_t(x0) * B), r[j]);
  };
  WalkBlocks<B, N>(J, J.W / N * N, J.H / N * N, block);
}

// 3-byte pixels: blocks of 4 source columns by 8 source rows. Each source
// row's 12 bytes are spread to four 32-bit lanes, two 4 x 4 transposes of
// 32-bit elements follow, and each destination row gets its 8 pixels packed
// back into 24 bytes (one 16- and one 8-byte store, never past the block).
__attribute__((target("ssse3"), always_inline)) inline void Block24(const TTurnJob& J, int c0, int x0) {
  const __m128i expand = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  auto lo = [](__m128i a, __m128i b) { return _mm_unpacklo_epi32(a, b); };
  auto hi = [](__m128i a, __m128i b) { return _mm_unpackhi_epi32(a, b); };
  __m128i a[4], b[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const uint8_t* s0 = SrcRowFor(J, x0 + i) + int64_t(c0) * 3;
    const uint8_t* s1 = SrcRowFor(J, x0 + 4 + i) + int64_t(c0) * 3;
    a[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s0)), expand);
    b[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s1)), expand);
  }
  Shuffle<4>(a, lo, hi);
  Shuffle<4>(b, lo, hi);
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    const __m128i pa = _mm_shuffle_epi8(a[j], pack), pb = _mm_shuffle_epi8(b[j], pack);
    uint8_t* d = DstRowFor(J, c0 + j) + int64_t(x0) * 3;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(pa, _mm_slli_si128(pb, 12)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16), _mm_srli_si128(pb, 4));
  }
}

__attribute__((target("ssse3"))) void Turn24Ssse3(const TTurnJob& J) {
  // A block loads 16 bytes from its first column: keep that inside the row.
  const int cFull = J.SrcRowLen >= 16 ? int(std::min<int64_t>(J.W, (J.SrcRowLen - 16) / 3 + 4)) / 4 * 4 : 0;
  const int xFull = J.H / 8 * 8;
  constexpr int T = kSimdTile;
  for (int c0 = 0; c0 < cFull; c0 += T) {
    const int c1 = std::min(cFull, c0 + T);
    for (int x0 = 0; x0 < xFull; x0 += T) {
      const int x1 = std::min(xFull, x0 + T);
      for (int c = c0; c < c1; c += 4)
        for (int x = x0; x < x1; x += 8) Block24(J, c, x);
    }
  }
  TurnPixelsRef(J, 3, cFull, J.W, 0, J.H);
  TurnPixelsRef(J, 3, 0, cFull, xFull, J.H);
}

// --- one-bit pixels ---

// Two 8 x 8 bit matrices (one per 64-bit lane) transposed at once; the same
// three exchange steps as PgTranspose8x8.
inline __m128i BitTranspose2(__m128i x) {
  const __m128i m1 = _mm_set1_epi64x(0x00AA00AA00AA00AALL);
  const __m128i m2 = _mm_set1_epi64x(0x0000CCCC0000CCCCLL);
  const __m128i m3 = _mm_set1_epi64x(0x00000000F0F0F0F0LL);
  __m128i t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 7)), m1);
  x = _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi64(t, 7)));
  t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 14)), m2);
  x = _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi64(t, 14)));
  t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 28)), m3);
  return _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi64(t, 28)));
}

// 8 x 8 byte transpose: V[m] holds 8 bytes in its low half (High: in its
// high half); afterwards lane j % 2 of Out[j / 2] holds w_j, whose byte m is
// byte j of V[m].
template <bool High = false>
inline void ByteTranspose8(const __m128i* V, __m128i* Out) {
  auto pairs = [](__m128i a, __m128i b) { return High ? _mm_unpackhi_epi8(a, b) : _mm_unpacklo_epi8(a, b); };
  __m128i a0 = pairs(V[0], V[1]), a1 = pairs(V[2], V[3]);
  __m128i a2 = pairs(V[4], V[5]), a3 = pairs(V[6], V[7]);
  __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
  __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
  Out[0] = _mm_unpacklo_epi32(b0, b2);
  Out[1] = _mm_unpackhi_epi32(b0, b2);
  Out[2] = _mm_unpacklo_epi32(b1, b3);
  Out[3] = _mm_unpackhi_epi32(b1, b3);
}

// One tile of 64 source rows (destination bytes 8 Tk .. 8 Tk + 7) by 8 source
// bytes from Bc0 (64 destination rows): 64 blocks of 8 x 8 bits. Gathering
// the blocks and spreading the results are byte transposes, so every load
// and store moves 8 bytes. Checked: the tile reaches past the last column.
template <bool Checked>
__attribute__((always_inline)) inline void BitTile(const TTurnJob& J, int Bc0, int Tk) {
  __m128i t[8][4];  // [group][byte-column pair]: transposed blocks, one per 64-bit lane
#pragma GCC unroll 8
  for (int g = 0; g < 8; ++g) {
    const uint8_t* const* rows = J.SrcByX + 64 * Tk + 8 * g;
    __m128i v[8];
#pragma GCC unroll 8
    for (int m = 0; m < 8; ++m)  // block byte m (from the least significant) is source row 7 - m
      v[m] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[7 - m] + Bc0));
    ByteTranspose8(v, t[g]);
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) t[g][q] = BitTranspose2(t[g][q]);
  }
  const int64_t at = 8 * int64_t(Tk);
#pragma GCC unroll 4
  for (int q = 0; q < 4; ++q) {
    __m128i v[8], o[2][4];
#pragma GCC unroll 8
    for (int g = 0; g < 8; ++g) v[g] = t[g][q];
    ByteTranspose8<false>(v, o[0]);  // byte column Bc0 + 2q
    ByteTranspose8<true>(v, o[1]);   // byte column Bc0 + 2q + 1
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      const int colBase = 8 * (Bc0 + 2 * q + h);
      if (Checked && colBase >= J.W) break;
      // w_m (lane m % 2 of o[h][m / 2]) is the row of column colBase + 7 - m.
      uint8_t* const* dst = J.DstByC + colBase;
#pragma GCC unroll 4
      for (int p = 0; p < 4; ++p) {
        if (!Checked || colBase + 7 - 2 * p < J.W)
          _mm_storel_epi64(reinterpret_cast<__m128i*>(dst[7 - 2 * p] + at), o[h][p]);
        if (!Checked || colBase + 6 - 2 * p < J.W)
          _mm_storel_epi64(reinterpret_cast<__m128i*>(dst[6 - 2 * p] + at), _mm_unpackhi_epi64(o[h][p], o[h][p]));
      }
    }
  }
}

// The tiles in strips of 64 byte columns (512 destination rows), so that the
// destination lines being filled stay in the caches while the tiles go down
// the source. Compiled twice: for any x86-64 processor and with the AVX2
// instruction set, whose three-operand forms spare the register copies.
__attribute__((always_inline)) inline void WalkBitTiles(const TTurnJob& Job, int TileBytes, int Tiles) {
  for (int s0 = 0; s0 < TileBytes; s0 += 64)
    for (int tk = 0; tk < Tiles; ++tk)
      for (int bc0 = s0; bc0 < std::min(TileBytes, s0 + 64); bc0 += 8) {
        if (8 * (bc0 + 8) <= Job.W) BitTile<false>(Job, bc0, tk);
        else BitTile<true>(Job, bc0, tk);
      }
}

void WalkBitTilesSse2(const TTurnJob& Job, int TileBytes, int Tiles) { WalkBitTiles(Job, TileBytes, Tiles); }

__attribute__((target("avx2"))) void WalkBitTilesAvx2(const TTurnJob& Job, int TileBytes, int Tiles) {
  WalkBitTiles(Job, TileBytes, Tiles);
}

}  // namespace

bool TurnPixelsFast(const TTurnJob& Job, int Bytes) {
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  switch (Bytes) {
    case 1: TurnSse2<1>(Job); return true;
    case 2: TurnSse2<2>(Job); return true;
    case 4: TurnSse2<4>(Job); return true;
    case 3:
      if (!ssse3) return false;
      Turn24Ssse3(Job);
      return true;
    default: return false;
  }
}

bool TurnBitsFast(const TTurnJob& Job) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  const int srcBytes = (Job.W + 7) / 8, groups = (Job.H + 7) / 8, tiles = Job.H / 64;
  // Tiles read 8 bytes per row from their first byte column: keep that in the row.
  const int tileBytes = int(std::min<int64_t>((srcBytes + 7) / 8 * 8, Job.SrcRowLen / 8 * 8));
  if (avx2) WalkBitTilesAvx2(Job, tileBytes, tiles);
  else WalkBitTilesSse2(Job, tileBytes, tiles);
  TurnBitsRef(Job, std::min(tileBytes, srcBytes), srcBytes, 0, 8 * tiles);
  TurnBitsRef(Job, 0, srcBytes, 8 * tiles, groups);
  return true;
}

#else

bool TurnPixelsFast(const TTurnJob&, int) { return false; }
bool TurnBitsFast(const TTurnJob&) { return false; }

#endif

}  // namespace pg::turn
