// Fax encoding of pg1g rows: Modified Huffman, Group 3 (1D and 2D) and Group 4.
//
// A row is first turned into the positions of its changing elements, 64
// pixels at a time (a word without a colour change costs one test). The codes
// are then chosen from those positions alone: run lengths are differences of
// neighbours, and two-dimensional coding walks the row and its reference
// with two cursors that only move forward. Code bits collect in a 64-bit
// accumulator that stores 32 bits at a time.
#include <algorithm>
#include <bit>
#include <cstring>

#include "base/exception.h"
#include "tiff/codec/ccitt.h"
#include "tiff/codec/ccitt_tables.h"

namespace pg {

struct TFaxCoderState::TImpl {
  std::unique_ptr<uint8_t[]> Buf;  // whole bytes coded, not yet taken
  size_t Cap = 0, Len = 0;
  uint64_t Acc = 0;  // pending bits, the first one in the most significant position
  int Bits = 0;      // 0..7 between calls
  int Width = 0;     // width of the strip's rows, 0 before its first row
  bool HaveRef = false;
  int RefN = 0;  // changing elements of the reference row
  std::vector<int32_t> Cur, Ref;  // changing elements, each followed by four width entries

  void Reserve(size_t extra) {
    if (Len + extra <= Cap) return;
    size_t cap = std::max(Cap * 2, Len + extra);
    std::unique_ptr<uint8_t[]> buf(new uint8_t[cap]);
    if (Len) std::memcpy(buf.get(), Buf.get(), Len);
    Buf = std::move(buf);
    Cap = cap;
  }
};

TFaxCoderState::TImpl& FaxCoderImpl(TFaxCoderState& state) { return *state.fImpl; }

TFaxCoderState::TFaxCoderState() : fImpl(std::make_unique<TImpl>()) {}
TFaxCoderState::~TFaxCoderState() = default;
TFaxCoderState::TFaxCoderState(TFaxCoderState&&) noexcept = default;
TFaxCoderState& TFaxCoderState::operator=(TFaxCoderState&&) noexcept = default;

void TFaxCoderState::Reset() {
  TImpl& s = *fImpl;
  s.Len = 0;
  s.Acc = 0;
  s.Bits = 0;
  s.Width = 0;
  s.HaveRef = false;
}

std::span<const uint8_t> TFaxCoderState::Bytes() const { return {fImpl->Buf.get(), fImpl->Len}; }
void TFaxCoderState::ClearBytes() { fImpl->Len = 0; }

namespace {

using namespace fax;

// Appends code bits to the state's buffer; the caller reserved the room.
struct TBitWriter {
  uint8_t* Out;
  uint64_t Acc;
  int Bits;  // below 32 between calls

  // Up to 32 bits at once.
  [[gnu::always_inline]] void Put(uint32_t code, int len) {
    Acc |= uint64_t(code) << (64 - Bits - len);
    Bits += len;
    if (Bits >= 32) {
      uint32_t hi = uint32_t(Acc >> 32);
      if constexpr (std::endian::native == std::endian::little) hi = __builtin_bswap32(hi);
      std::memcpy(Out, &hi, 4);
      Out += 4;
      Acc <<= 32;
      Bits -= 32;
    }
  }
  [[gnu::always_inline]] void Put(TFaxCode c) { Put(c.Bits, c.Length); }
};

// The codes of one run: make-up codes of 2560 while more than 2560 remain,
// then at most one make-up code and the terminating code, sent together.
template <bool kBlack>
[[gnu::always_inline]] inline void PutRun(TBitWriter& w, int run) {
  const auto& term = kBlack ? kBlackTerm : kWhiteTerm;
  const auto& makeup = kBlack ? kBlackMakeup : kWhiteMakeup;
  while (run > kMaxMakeup) {
    w.Put(makeup[kMaxMakeup / 64]);
    run -= kMaxMakeup;
  }
  const TFaxCode t = term[run & 63];
  if (run >= 64) {
    const TFaxCode m = makeup[run >> 6];
    w.Put(uint32_t(m.Bits) << t.Length | t.Bits, m.Length + t.Length);
  } else {
    w.Put(t);
  }
}

[[gnu::always_inline]] inline void PutRun(TBitWriter& w, int run, bool black) {
  if (black) PutRun<true>(w, run);
  else PutRun<false>(w, run);
}

// Set bits of a word, without the library call a build for the baseline
// instruction set makes of std::popcount.
inline int PopCount(uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return int((x * 0x0101010101010101ull) >> 56);
}

// Positions where the colour changes (pixel -1 counts as white), then four
// entries of the width; returns how many changes.
int RowChanges(const uint8_t* row, int width, bool blackIsOne, int32_t* out) {
  const uint64_t flip = blackIsOne ? 0 : ~uint64_t(0);  // afterwards a set bit is black
  const int lastWord = (width - 1) >> 6;
  uint64_t prev = 0;  // colour of the pixel before the word
  int n = 0;
  for (int w = 0; w <= lastWord; ++w) {
    uint64_t b;
    uint64_t valid = ~uint64_t(0);
    if (w < lastWord) {
      b = LoadBE64(row + 8 * w) ^ flip;
    } else {
      uint8_t tail[8] = {};
      std::memcpy(tail, row + 8 * w, size_t(((width + 7) >> 3) - 8 * w));
      b = LoadBE64(tail) ^ flip;
      const int rem = width - 64 * w;
      if (rem < 64) valid <<= 64 - rem;
    }
    uint64_t t = (b ^ (b >> 1 | prev << 63)) & valid;
    prev = b & 1;
    if (!t) continue;
    // The changes of the word from its last one back, so that each step only
    // clears the lowest set bit.
    const int count = PopCount(t);
    int k = n + count;
    const int base = 64 * w + 63;
    do {
      out[--k] = base - std::countr_zero(t);
      t &= t - 1;
    } while (t);
    n += count;
  }
  for (int k = 0; k < 4; ++k) out[n + k] = width;
  return n;
}

// One-dimensional codes of a row: its runs, white first. The writer is
// copied into a local (written bytes could otherwise alias its fields).
void Encode1D(TBitWriter& out, const int32_t* c, int n, int width) {
  TBitWriter w = out;
  int a0 = 0;
  for (int k = 0; k < n; ++k) {
    PutRun(w, c[k] - a0, k & 1);
    a0 = c[k];
  }
  PutRun(w, width - a0, n & 1);
  out = w;
}

// Two-dimensional codes of a row against its reference, both given as
// changing elements followed by width entries.
void Encode2D(TBitWriter& out, const int32_t* c, const int32_t* r, int width) {
  TBitWriter w = out;
  int a0 = 0, ia = 0, ib = 0;  // ia: index of a1; ib: of b1, whose parity is a0's colour
  bool black = false;
  for (;;) {
    const int a1 = c[ia];
    const int b1 = r[ib], b2 = r[ib + 1];
    const int d = a1 - b1;
    if (b2 < a1) {
      w.Put(kPassCode);
      a0 = b2;
      ib += 2;
    } else if (d >= -3 && d <= 3) {
      w.Put(kVerticalCodes[d + 3]);
      a0 = a1;
      black = !black;
      ++ia;
      ib = (d < 0 && ib > 0) ? ib - 1 : ib + 1;
    } else {
      const int a2 = c[ia + 1];
      w.Put(kHorizontalCode);
      PutRun(w, a1 - a0, black);
      PutRun(w, a2 - a1, !black);
      a0 = a2;
      ia += 2;
    }
    if (a0 >= width) break;
    while (r[ib] <= a0) ib += 2;
  }
  out = w;
}

void CheckWidth(int width) {
  if (width < 1 || width > kFaxMaxWidth) throw EPgException("Fax row width out of range");
}

// Sets the strip's width at its first row, refuses a change within a strip,
// and makes room for the row's changing elements.
void BeginStrip(TFaxCoderState::TImpl& s, int width) {
  CheckWidth(width);
  if (s.Width && s.Width != width) throw EPgException("Fax row width changed within a strip");
  if (!s.Width) {
    s.Width = width;
    s.HaveRef = false;
  }
  if (s.Cur.size() < size_t(width) + 8) {
    s.Cur.assign(size_t(width) + 8, width);
    s.Ref.assign(size_t(width) + 8, width);
  }
}

// A writer over the state's buffer with room for a row of n + m changing
// elements (each costs at most 56 bits, long runs 12 bits per 2560 pixels
// more), two EOLs, a tag bit and the pending bits.
TBitWriter StartRow(TFaxCoderState::TImpl& s, int n, int m, int width) {
  const size_t bits = (size_t(n) + size_t(m) + 4) * 56 + (size_t(width) / kMaxMakeup + 2) * 24 + 64;
  s.Reserve(bits / 8 + 16);
  return TBitWriter{s.Buf.get() + s.Len, s.Acc, s.Bits};
}

// Stores the whole bytes (all bits, zero-padded, when pad) and keeps the
// rest pending; fill order 2 reverses the bits of each stored byte.
void EndRow(TFaxCoderState::TImpl& s, TBitWriter& w, int fillOrder, bool pad) {
  if (pad) w.Bits = (w.Bits + 7) & ~7;
  while (w.Bits >= 8) {
    *w.Out++ = uint8_t(w.Acc >> 56);
    w.Acc <<= 8;
    w.Bits -= 8;
  }
  const size_t start = s.Len;
  s.Len = size_t(w.Out - s.Buf.get());
  if (fillOrder == 2)
    for (size_t k = start; k < s.Len; ++k) s.Buf[k] = kBitReverse[s.Buf[k]];
  s.Acc = w.Acc;
  s.Bits = w.Bits;
}

// Ends a Group 3 or Group 4 strip with `eols` EOL codes and zero padding.
void EndStrip(TFaxCoderState::TImpl& s, int eols, int fillOrder) {
  TBitWriter w = StartRow(s, 0, 0, 0);
  for (int k = 0; k < eols; ++k) w.Put(kEolCode);
  EndRow(s, w, fillOrder, true);
  s.Width = 0;
  s.HaveRef = false;
}

bool InputBlack(const TFaxCoderState& state) { return state.InputBlackIsOne; }

}  // namespace

void FaxEncodeMH(const uint8_t* row, int width, int fillOrder, TFaxCoderState& state) {
  TFaxCoderState::TImpl& s = FaxCoderImpl(state);
  if (!row) {
    // Two zero bytes after the last row: libtiff (4.5 and earlier) pads the
    // data with zero bits when a code lookup reaches past the strip's end and
    // then counts those bits when it aligns to the next row, which shifts the
    // last row by a bit when fewer than 13 bits follow the black run before
    // it. Decoders stop after the strip's rows, so the bytes are never read
    // as codes.
    s.Reserve(2);
    s.Buf[s.Len++] = 0;
    s.Buf[s.Len++] = 0;
    return;
  }
  BeginStrip(s, width);
  s.Width = 0;  // rows are independent
  const int n = RowChanges(row, width, InputBlack(state), s.Cur.data());
  TBitWriter w = StartRow(s, n, 0, width);
  Encode1D(w, s.Cur.data(), n, width);
  EndRow(s, w, fillOrder, true);
}

void FaxEncodeG3_1D(const uint8_t* row, int width, int fillOrder, TFaxCoderState& state) {
  TFaxCoderState::TImpl& s = FaxCoderImpl(state);
  if (!row) return EndStrip(s, 1, fillOrder);
  BeginStrip(s, width);
  const int n = RowChanges(row, width, InputBlack(state), s.Cur.data());
  TBitWriter w = StartRow(s, n, 0, width);
  w.Put(kEolCode);
  Encode1D(w, s.Cur.data(), n, width);
  EndRow(s, w, fillOrder, false);
}

void FaxEncodeG3_2D(const uint8_t* row, int width, int fillOrder, TFaxCoderState& state) {
  TFaxCoderState::TImpl& s = FaxCoderImpl(state);
  if (!row) return EndStrip(s, 1, fillOrder);
  BeginStrip(s, width);
  const int n = RowChanges(row, width, InputBlack(state), s.Cur.data());
  TBitWriter w = StartRow(s, n, s.HaveRef ? s.RefN : 0, width);
  w.Put(kEolCode);
  if (!s.HaveRef) {
    w.Put(1, 1);
    Encode1D(w, s.Cur.data(), n, width);
  } else {
    w.Put(0, 1);
    Encode2D(w, s.Cur.data(), s.Ref.data(), width);
  }
  EndRow(s, w, fillOrder, false);
  s.Cur.swap(s.Ref);
  s.RefN = n;
  s.HaveRef = true;
}

void FaxEncodeG4(const uint8_t* row, int width, int fillOrder, TFaxCoderState& state) {
  TFaxCoderState::TImpl& s = FaxCoderImpl(state);
  if (!row) return EndStrip(s, 2, fillOrder);
  BeginStrip(s, width);
  if (!s.HaveRef) {  // an all-white row
    std::fill(s.Ref.begin(), s.Ref.begin() + 4, width);
    s.RefN = 0;
  }
  const int n = RowChanges(row, width, InputBlack(state), s.Cur.data());
  TBitWriter w = StartRow(s, n, s.RefN, width);
  Encode2D(w, s.Cur.data(), s.Ref.data(), width);
  EndRow(s, w, fillOrder, false);
  s.Cur.swap(s.Ref);
  s.RefN = n;
  s.HaveRef = true;
}

std::vector<uint8_t> FaxEncodeStrip(const TFaxParams& params, const uint8_t* rows, ptrdiff_t stride, int width,
                                    int rowCount) {
  CheckWidth(width);
  void (*encode)(const uint8_t*, int, int, TFaxCoderState&) = nullptr;
  switch (params.Compression) {
    case 2: encode = FaxEncodeMH; break;
    case 3: encode = (params.T4Options & 1) ? FaxEncodeG3_2D : FaxEncodeG3_1D; break;
    case 4: encode = FaxEncodeG4; break;
    default: throw EPgException("Not a fax compression");
  }
  TFaxCoderState state;
  state.InputBlackIsOne = params.Invert;
  for (int y = 0; y < rowCount; ++y) encode(rows + ptrdiff_t(y) * stride, width, params.FillOrder, state);
  encode(nullptr, width, params.FillOrder, state);
  auto bytes = state.Bytes();
  return {bytes.begin(), bytes.end()};
}

}  // namespace pg
