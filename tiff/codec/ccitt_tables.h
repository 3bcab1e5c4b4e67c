// Code tables of the fax codec: the run-length codes of ITU-T T.4 (white and
// black terminating and make-up codes, the shared extended make-up codes) and
// the mode codes of two-dimensional coding, in the two forms the coders need:
// code words for the encoders and lookup tables for the decoders.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace pg::fax {

/// One code word: Length bits, right-aligned in Bits, sent most significant
/// bit first.
struct TFaxCode {
  uint16_t Bits;
  uint8_t Length;
};

/// Encoder tables. Terminating codes of run lengths 0..63 are indexed by the
/// run; make-up codes of 64..2560 by run / 64 (entry 0 unused). Runs longer
/// than 2560 repeat the 2560 code.
extern const std::array<TFaxCode, 64> kWhiteTerm;
extern const std::array<TFaxCode, 64> kBlackTerm;
extern const std::array<TFaxCode, 41> kWhiteMakeup;
extern const std::array<TFaxCode, 41> kBlackMakeup;

constexpr int kMaxMakeup = 2560;

/// Run-length lookup entries (32 bits):
///   bits 0..4   code length; 0 = no run code starts with these bits (zero
///               prefix of an EOL, an extension code or an invalid string)
///   bit 5       escape: the entry points at a second-level table
///   bits 8..11  escape only: number of further bits that index it
///   bits 16..31 run length, or the second-level table's offset for an escape
/// A run length of 64 or more is a make-up code; a terminating code is below.
constexpr uint32_t kRunEscape = 1u << 5;
inline constexpr int RunEntryLength(uint32_t e) { return int(e & 31); }
inline constexpr int RunEntryValue(uint32_t e) { return int(e >> 16); }
inline constexpr int RunEntryExtraBits(uint32_t e) { return int((e >> 8) & 15); }

/// First-level tables indexed by the next kWhiteBits / kBlackBits bits and
/// the second-level tables their escapes point into.
constexpr int kWhiteBits = 9;
constexpr int kBlackBits = 7;
constexpr int kWhiteL2Size = 16;
constexpr int kBlackL2Size = 192;
extern const std::array<uint32_t, 1 << kWhiteBits> kWhiteL1;
extern const std::array<uint32_t, 1 << kBlackBits> kBlackL1;
extern const std::array<uint32_t, kWhiteL2Size> kWhiteL2;
extern const std::array<uint32_t, kBlackL2Size> kBlackL2;

/// Two-dimensional mode codes, decoded from the next 7 bits.
enum TFaxMode : uint8_t {
  kModeInvalid = 0,  ///< no mode code: 0000000 (EOL or garbage) is handled apart
  kModeZeros,        ///< seven zero bits: start of an EOL, or invalid
  kModeExtension,    ///< 0000001xxx: extension (uncompressed mode when xxx = 111)
  kModePass,         ///< 0001
  kModeHorizontal,   ///< 001
  kModeVertical,     ///< V0, VR1..VR3, VL1..VL3: offset in the entry
};

/// Mode entry: bits 0..3 mode, bits 4..7 code length, bits 8..15 the vertical
/// offset a1 - b1 as a signed byte.
extern const std::array<uint16_t, 128> kModeTable;
inline constexpr int ModeKind(uint16_t e) { return e & 15; }
inline constexpr int ModeLength(uint16_t e) { return (e >> 4) & 15; }
inline constexpr int ModeOffset(uint16_t e) { return int(int8_t(e >> 8)); }

/// Mode code words for the encoder.
constexpr TFaxCode kPassCode = {0x1, 4};
constexpr TFaxCode kHorizontalCode = {0x1, 3};
/// Vertical codes indexed by a1 - b1 + 3 (VL3, VL2, VL1, V0, VR1, VR2, VR3).
extern const std::array<TFaxCode, 7> kVerticalCodes;
constexpr TFaxCode kEolCode = {0x001, 12};

/// Unaligned big-endian 64-bit access: the bit order of the code stream and of
/// pg1g rows (first bit in the most significant position).
inline uint64_t LoadBE64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}
inline void StoreBE64(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

}  // namespace pg::fax
