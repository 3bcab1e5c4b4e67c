// Small helpers of the TIFF container: byte order, word alignment of the
// output, rationals, and the content test used by format detection.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "base/stream.h"

namespace pg {

// ---- Byte order ------------------------------------------------------------

inline uint16_t SwapBytes16(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t SwapBytes32(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t SwapBytes64(uint64_t v) { return __builtin_bswap64(v); }

constexpr bool kHostLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

/// Loads an unsigned value stored at p in the given byte order (unaligned).
inline uint16_t LoadU16(const void* p, bool LittleEndian) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return LittleEndian == kHostLittleEndian ? v : SwapBytes16(v);
}
inline uint32_t LoadU32(const void* p, bool LittleEndian) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return LittleEndian == kHostLittleEndian ? v : SwapBytes32(v);
}
inline uint64_t LoadU64(const void* p, bool LittleEndian) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return LittleEndian == kHostLittleEndian ? v : SwapBytes64(v);
}

/// Stores an unsigned value at p in the given byte order (unaligned).
inline void StoreU16(void* p, uint16_t v, bool LittleEndian) {
  if (LittleEndian != kHostLittleEndian) v = SwapBytes16(v);
  std::memcpy(p, &v, 2);
}
inline void StoreU32(void* p, uint32_t v, bool LittleEndian) {
  if (LittleEndian != kHostLittleEndian) v = SwapBytes32(v);
  std::memcpy(p, &v, 4);
}
inline void StoreU64(void* p, uint64_t v, bool LittleEndian) {
  if (LittleEndian != kHostLittleEndian) v = SwapBytes64(v);
  std::memcpy(p, &v, 8);
}

// ---- Output ----------------------------------------------------------------

/// Writes Count bytes; a write that stores fewer bytes sets Aborting.
/// Returns true when everything was stored.
bool WriteChecked(TPgStream& Stream, const void* Buffer, int64_t Count, bool& Aborting);

/// When the stream position is odd, writes one zero byte (a short write sets
/// Aborting). Returns the resulting, even, position.
int64_t AlignStreamToWord(TPgStream& Stream, bool& Aborting);

// ---- Page numbers ----------------------------------------------------------

/// The two SHORTs of a page's PageNumber entry for the page at Index of a
/// file of Count pages, the one rule of the encoder and the page copier.
/// A count beyond 65,535 (or unknown, negative) is stored as 0, which TIFF
/// defines as "the total is not available"; a page whose index is beyond
/// 65,535 gets no PageNumber at all (nullopt), since no SHORT can say where
/// it lies and any value written would name another page. A negative index
/// is stored as 0.
inline std::optional<std::array<uint16_t, 2>> PageNumberValues(int64_t Index, int64_t Count) {
  constexpr int64_t kMax = 0xFFFF;
  if (Index > kMax) return std::nullopt;
  return std::array<uint16_t, 2>{uint16_t(Index < 0 ? 0 : Index), uint16_t(Count < 0 || Count > kMax ? 0 : Count)};
}

// ---- Maker notes -----------------------------------------------------------

/// True when the MakerNote value Note, stored at file offset NoteOffset (as
/// the file counts offsets) in a file of the given byte order, may move to
/// another offset: it has a TIFF header of its own near its start (its
/// offsets count from there), or no directory in it points into the note
/// by file offset. Many cameras' notes hold a directory whose offsets count
/// from the start of the TIFF; moved, they would point at the wrong bytes.
bool MakerNoteMovesSafely(std::span<const uint8_t> Note, int64_t NoteOffset, bool LittleEndian);

// ---- Rationals -------------------------------------------------------------

/// Tolerance the directory writer uses for its rationals.
constexpr double kTIFFRationalTolerance = 5e-9;

/// Approximates Value by Numerator / Denominator (both signed 32-bit) with a
/// continued-fraction expansion that stops once the error is below Tolerance
/// or a term would leave 32 bits. Magnitudes beyond 2147483647 clamp to
/// +-2147483647/1; NaN gives 0/1. The denominator is always positive.
void DoubleToFraction(double Value, double Tolerance, int32_t& Numerator, int32_t& Denominator);

// ---- Detection -------------------------------------------------------------

/// True when the stream (from its current position) holds more than 20
/// bytes, starts with a valid TIFF header, and its first directory loads and
/// holds both ImageWidth (256) and ImageLength (257). Reads through a
/// 1024-byte buffered wrapper and leaves the stream position unchanged.
bool TestTIFFSignature(TPgStream& Stream);

}  // namespace pg
