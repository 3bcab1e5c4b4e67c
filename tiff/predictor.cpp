#include "tiff/predictor.h"

#include <cstring>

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
      if constexpr (Undo) Accumulate<T, true>(Row.data(), samples, Stride);
      else Difference<T, true>(Row.data(), samples, Stride);
      return;
    }
  }
  if constexpr (Undo) Accumulate<T, false>(Row.data(), samples, Stride);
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

TCodecStatus UndoFloatPredictor(std::span<uint8_t> Row, unsigned BitsPerSample,
                                unsigned SamplesPerPixel, std::vector<uint8_t>& Scratch) {
  if (!FloatSizeOk(BitsPerSample, SamplesPerPixel)) return TCodecStatus::Unsupported;
  const unsigned k = BitsPerSample / 8;
  const size_t m = Row.size() / k;
  const size_t bytes = m * k;
  uint8_t* row = Row.data();
  Accumulate<uint8_t, false>(row, bytes, SamplesPerPixel);
  if (Scratch.size() < bytes) Scratch.resize(bytes);
  std::memcpy(Scratch.data(), row, bytes);
  const uint8_t* planes = Scratch.data();
  for (unsigned b = 0; b < k; ++b) {
    const uint8_t* plane = planes + size_t(k - 1 - b) * m;
    for (size_t j = 0; j < m; ++j) row[HostByte(j, k, b)] = plane[j];
  }
  return TCodecStatus::Ok;
}

TCodecStatus ApplyFloatPredictor(std::span<uint8_t> Row, unsigned BitsPerSample,
                                 unsigned SamplesPerPixel, std::vector<uint8_t>& Scratch) {
  if (!FloatSizeOk(BitsPerSample, SamplesPerPixel)) return TCodecStatus::Unsupported;
  const unsigned k = BitsPerSample / 8;
  const size_t m = Row.size() / k;
  const size_t bytes = m * k;
  uint8_t* row = Row.data();
  if (Scratch.size() < bytes) Scratch.resize(bytes);
  uint8_t* planes = Scratch.data();
  for (unsigned b = 0; b < k; ++b) {
    uint8_t* plane = planes + size_t(k - 1 - b) * m;
    for (size_t j = 0; j < m; ++j) plane[j] = row[HostByte(j, k, b)];
  }
  std::memcpy(row, planes, bytes);
  Difference<uint8_t, false>(row, bytes, SamplesPerPixel);
  return TCodecStatus::Ok;
}

}  // namespace pg
