/*
 * Gives statuses their text and reverses the bits within bytes through a 256-entry table worked
 * out at compile time, so a buffer costs one lookup per byte.
 */
#include "tiff/codec/codec.h"

namespace pg {

const char* CodecStatusText(TCodecStatus s) {
  switch (s) {
    case TCodecStatus::Ok: return "ok";
    case TCodecStatus::InputEnded: return "data ends early";
    case TCodecStatus::Corrupt: return "corrupt data";
    case TCodecStatus::Unsupported: return "unsupported data";
    case TCodecStatus::OutputFull: return "output buffer full";
    case TCodecStatus::WriteFailed: return "write failed";
  }
  return "?";
}

namespace {
constexpr uint8_t Reverse(uint8_t b) {
  uint8_t r = 0;
  // Bit i moves to bit 7 - i: 0x06 (bits 1 and 2) gives 0x40 | 0x20 = 0x60.
  for (int i = 0; i < 8; ++i)
    if (b & (1 << i)) r |= uint8_t(0x80 >> i);
  return r;
}
struct Table {
  uint8_t v[256];
  constexpr Table() : v() {
    for (int i = 0; i < 256; ++i) v[i] = Reverse(uint8_t(i));
  }
};
constexpr Table kTable;
}  // namespace

// An array cannot be initialised from another array, so the macros spell out entries 0 to 255 in
// order.
const uint8_t kBitReverse[256] = {
#define R4(n) kTable.v[n], kTable.v[n + 1], kTable.v[n + 2], kTable.v[n + 3]
#define R16(n) R4(n), R4(n + 4), R4(n + 8), R4(n + 12)
#define R64(n) R16(n), R16(n + 16), R16(n + 32), R16(n + 48)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R16
#undef R4
};

void ReverseBitsInPlace(std::span<uint8_t> data) {
  // Reversal is its own inverse: a second call restores the data.
  for (auto& b : data) b = kBitReverse[b];
}

}  // namespace pg
