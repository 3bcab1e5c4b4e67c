#include "tiff/codec/predictor.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pg {

namespace {

template <typename T>
T ByteSwap(T v) {
  static_assert(sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
  if constexpr (sizeof(T) == 2) return T(__builtin_bswap16(v));
  else if constexpr (sizeof(T) == 4) return T(__builtin_bswap32(v));
  else return T(__builtin_bswap64(v));
}

// Samples are loaded and stored through memcpy: rows need not be aligned.
template <typename T, bool Swap>
T Get(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (Swap) v = ByteSwap(v);
  return v;
}

template <typename T, bool Swap>
void Set(uint8_t* p, T v) {
  if constexpr (Swap) v = ByteSwap(v);
  std::memcpy(p, &v, sizeof v);
}

// Left to right: each sample plus the one Stride samples before it.
template <typename T, bool Swap>
void Accumulate(uint8_t* Row, size_t Samples, size_t Stride) {
  for (size_t i = Stride; i < Samples; ++i) {
    const T sum = T(Get<T, Swap>(Row + i * sizeof(T)) + Get<T, Swap>(Row + (i - Stride) * sizeof(T)));
    Set<T, Swap>(Row + i * sizeof(T), sum);
  }
}

// The same for a stride known at compile time, with the running sums kept in
// registers: reading back the sample just stored would make every step wait
// for the store, which costs about three times as much on 8-bit RGB rows.
// The fold expressions spell out one step per sample of the pixel.
template <typename T, bool Swap, size_t... K>
void AccumulateFixed(uint8_t* Row, size_t Samples, std::index_sequence<K...>) {
  constexpr size_t S = sizeof...(K);
  if (Samples <= S) return;
  T acc[S] = {Get<T, Swap>(Row + K * sizeof(T))...};
  auto step = [&](size_t I, T& Acc) {
    uint8_t* p = Row + I * sizeof(T);
    Acc = T(Acc + Get<T, Swap>(p));
    Set<T, Swap>(p, Acc);
  };
  size_t i = S;
  for (; i + S <= Samples; i += S) (step(i + K, acc[K]), ...);
  ((i + K < Samples ? step(i + K, acc[K]) : void()), ...);  // a partial last pixel
}

#if defined(__SSE2__)
// 8-bit rows with 1 to 4 samples per pixel, 16 bytes at a time: within a
// block of whole pixels the running sums come from log2(pixels) shifted
// adds; the carry from the blocks before is the last pixel's sum spread over
// every pixel of the block. Spreading the last pixel of the block's own sums
// and adding the old carry gives the next carry, so the chain from block to
// block is one add. AccumulateFixed is the plain form of the same.
template <unsigned S>
__m128i SpreadLastPixel(__m128i X) {
  if constexpr (S == 4) {
    return _mm_shuffle_epi32(X, 0xFF);
  } else if constexpr (S == 2) {
    return _mm_shuffle_epi32(_mm_shufflehi_epi16(X, 0xFF), 0xFF);
  } else if constexpr (S == 1) {
    return _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_unpackhi_epi8(X, X), 0xFF), 0xFF);
  } else {  // S == 3: pixels at bytes 0..11, the last one at 9..11
    __m128i c = _mm_and_si128(_mm_srli_si128(X, 9), _mm_setr_epi8(-1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    c = _mm_or_si128(c, _mm_slli_si128(c, 3));
    return _mm_or_si128(c, _mm_slli_si128(c, 6));
  }
}

template <unsigned S>
void AccumulateBytesSse2(uint8_t* Row, size_t N) {
  constexpr unsigned kBlock = S == 3 ? 12 : 16;  // whole pixels, 4 of RGB
  __m128i carry = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= N; i += kBlock) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Row + i));
    x = _mm_add_epi8(x, _mm_slli_si128(x, S));
    if constexpr (2 * S < kBlock) x = _mm_add_epi8(x, _mm_slli_si128(x, 2 * S));
    if constexpr (4 * S < kBlock) x = _mm_add_epi8(x, _mm_slli_si128(x, 4 * S));
    if constexpr (8 * S < kBlock) x = _mm_add_epi8(x, _mm_slli_si128(x, 8 * S));
    const __m128i sum = _mm_add_epi8(x, carry);
    if constexpr (kBlock == 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Row + i), sum);
    } else {  // 12 bytes: the last 4 of the load belong to the next block
      _mm_storel_epi64(reinterpret_cast<__m128i*>(Row + i), sum);
      const int32_t hi = _mm_cvtsi128_si32(_mm_srli_si128(sum, 8));
      std::memcpy(Row + i + 8, &hi, 4);
    }
    carry = _mm_add_epi8(carry, SpreadLastPixel<S>(x));
  }
  for (i = std::max<size_t>(i, S); i < N; ++i) Row[i] = uint8_t(Row[i] + Row[i - S]);
}
#endif

template <typename T, bool Swap>
void AccumulateAny(uint8_t* Row, size_t Samples, size_t Stride) {
#if defined(__SSE2__)
  if constexpr (sizeof(T) == 1) {
    switch (Stride) {
      case 1: return AccumulateBytesSse2<1>(Row, Samples);
      case 2: return AccumulateBytesSse2<2>(Row, Samples);
      case 3: return AccumulateBytesSse2<3>(Row, Samples);
      case 4: return AccumulateBytesSse2<4>(Row, Samples);
      default: break;
    }
  }
#endif
  switch (Stride) {
    case 1: AccumulateFixed<T, Swap>(Row, Samples, std::make_index_sequence<1>()); break;
    case 2: AccumulateFixed<T, Swap>(Row, Samples, std::make_index_sequence<2>()); break;
    case 3: AccumulateFixed<T, Swap>(Row, Samples, std::make_index_sequence<3>()); break;
    case 4: AccumulateFixed<T, Swap>(Row, Samples, std::make_index_sequence<4>()); break;
    default: Accumulate<T, Swap>(Row, Samples, Stride); break;
  }
}

// Right to left, so every difference is taken against an original sample.
template <typename T, bool Swap>
void Difference(uint8_t* Row, size_t Samples, size_t Stride) {
  for (size_t i = Samples; i-- > Stride;) {
    const T diff = T(Get<T, Swap>(Row + i * sizeof(T)) - Get<T, Swap>(Row + (i - Stride) * sizeof(T)));
    Set<T, Swap>(Row + i * sizeof(T), diff);
  }
}

template <bool Undo, typename T>
void HorizontalTyped(std::span<uint8_t> Row, size_t Stride, std::endian Order) {
  const size_t samples = Row.size() / sizeof(T);
  if constexpr (sizeof(T) > 1) {
    if (Order != std::endian::native) {
      if constexpr (Undo) AccumulateAny<T, true>(Row.data(), samples, Stride);
      else Difference<T, true>(Row.data(), samples, Stride);
      return;
    }
  }
  if constexpr (Undo) AccumulateAny<T, false>(Row.data(), samples, Stride);
  else Difference<T, false>(Row.data(), samples, Stride);
}

template <bool Undo>
TCodecStatus Horizontal(std::span<uint8_t> Row, unsigned Bits, unsigned Spp, std::endian Order) {
  if (Spp == 0) return TCodecStatus::Unsupported;
  switch (Bits) {
    case 8: HorizontalTyped<Undo, uint8_t>(Row, Spp, Order); break;
    case 16: HorizontalTyped<Undo, uint16_t>(Row, Spp, Order); break;
    case 32: HorizontalTyped<Undo, uint32_t>(Row, Spp, Order); break;
    case 64: HorizontalTyped<Undo, uint64_t>(Row, Spp, Order); break;
    default: return TCodecStatus::Unsupported;
  }
  return TCodecStatus::Ok;
}

bool FloatSizeOk(unsigned Bits, unsigned Spp) {
  return Spp > 0 && (Bits == 16 || Bits == 24 || Bits == 32 || Bits == 64);
}

// Byte b of sample j (b = 0 the least significant) sits in plane k - 1 - b of
// the stored row; in host order that byte is at j * k + b (little-endian
// host) or j * k + k - 1 - b (big-endian host).
inline size_t HostByte(size_t J, unsigned K, unsigned B) {
  return std::endian::native == std::endian::little ? J * K + B : J * K + (K - 1 - B);
}

}  // namespace

TCodecStatus UndoHorizontalDifferencing(std::span<uint8_t> Row, unsigned BitsPerSample,
                                        unsigned SamplesPerPixel, std::endian Order) {
  return Horizontal<true>(Row, BitsPerSample, SamplesPerPixel, Order);
}

TCodecStatus ApplyHorizontalDifferencing(std::span<uint8_t> Row, unsigned BitsPerSample,
                                         unsigned SamplesPerPixel, std::endian Order) {
  return Horizontal<false>(Row, BitsPerSample, SamplesPerPixel, Order);
}

namespace {

// A row of the floating-point predictor: K bytes a sample, M samples, and
// the scratch grown to hold the row as K byte planes.
struct TFloatRow {
  unsigned K = 0;
  size_t M = 0, Bytes = 0;
  uint8_t* Row = nullptr;
  uint8_t* Planes = nullptr;
};

bool FloatRow(std::span<uint8_t> Row, unsigned BitsPerSample, unsigned SamplesPerPixel, std::vector<uint8_t>& Scratch,
              TFloatRow& F) {
  if (!FloatSizeOk(BitsPerSample, SamplesPerPixel)) return false;
  F.K = BitsPerSample / 8;
  F.M = Row.size() / F.K;
  F.Bytes = F.M * F.K;
  F.Row = Row.data();
  if (Scratch.size() < F.Bytes) Scratch.resize(F.Bytes);
  F.Planes = Scratch.data();
  return true;
}

}  // namespace

TCodecStatus UndoFloatPredictor(std::span<uint8_t> Row, unsigned BitsPerSample,
                                unsigned SamplesPerPixel, std::vector<uint8_t>& Scratch) {
  TFloatRow f;
  if (!FloatRow(Row, BitsPerSample, SamplesPerPixel, Scratch, f)) return TCodecStatus::Unsupported;
  AccumulateAny<uint8_t, false>(f.Row, f.Bytes, SamplesPerPixel);
  std::memcpy(f.Planes, f.Row, f.Bytes);
  for (unsigned b = 0; b < f.K; ++b) {
    const uint8_t* plane = f.Planes + size_t(f.K - 1 - b) * f.M;
    for (size_t j = 0; j < f.M; ++j) f.Row[HostByte(j, f.K, b)] = plane[j];
  }
  return TCodecStatus::Ok;
}

TCodecStatus ApplyFloatPredictor(std::span<uint8_t> Row, unsigned BitsPerSample,
                                 unsigned SamplesPerPixel, std::vector<uint8_t>& Scratch) {
  TFloatRow f;
  if (!FloatRow(Row, BitsPerSample, SamplesPerPixel, Scratch, f)) return TCodecStatus::Unsupported;
  for (unsigned b = 0; b < f.K; ++b) {
    uint8_t* plane = f.Planes + size_t(f.K - 1 - b) * f.M;
    for (size_t j = 0; j < f.M; ++j) plane[j] = f.Row[HostByte(j, f.K, b)];
  }
  std::memcpy(f.Row, f.Planes, f.Bytes);
  Difference<uint8_t, false>(f.Row, f.Bytes, SamplesPerPixel);
  return TCodecStatus::Ok;
}

}  // namespace pg
