#include "tiff/codec/lzw.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/stream.h"

namespace pg {

namespace {

constexpr unsigned kClear = 256;
constexpr unsigned kEndOfData = 257;
constexpr unsigned kFirstFree = 258;
constexpr unsigned kMinWidth = 9;
constexpr unsigned kMaxWidth = 12;
constexpr unsigned kTableSize = 1u << kMaxWidth;
constexpr unsigned kCodeMask = kTableSize - 1;

inline uint64_t Load64(const uint8_t* p, bool BigEndian) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  if ((std::endian::native == std::endian::big) != BigEndian) w = __builtin_bswap64(w);
  return w;
}

// Codes come out of a 64-bit buffer refilled eight bytes at a time. N counts
// the valid bits; the bits beyond them hold zeros or the next input bytes at
// their final place, so OR-ing those bytes in again on the next refill is
// harmless (this is what lets the refill skip a loop and a mask).
// MsbFirst: valid bits at the top of Buf; otherwise at the bottom. The
// decoder keeps these in locals (registers) and calls the helpers inline.
struct TBits {
  const uint8_t* P;
  const uint8_t* End;
  uint64_t Buf;
  unsigned N;
};

// Brings N to at least 56 while eight bytes remain, else loads what is left.
template <bool MsbFirst>
[[gnu::always_inline]] inline void Refill(TBits& B) {
  if (B.End - B.P >= 8) {
    const uint64_t w = Load64(B.P, MsbFirst);
    B.Buf |= MsbFirst ? w >> B.N : w << B.N;
    B.P += (63 - B.N) >> 3;
    B.N |= 56;
    return;
  }
  while (B.N <= 56 && B.P < B.End) {
    B.Buf |= uint64_t(*B.P++) << (MsbFirst ? 56 - B.N : B.N);
    B.N += 8;
  }
}

template <bool MsbFirst>
[[gnu::always_inline]] inline unsigned Take(TBits& B, unsigned Width) {
  unsigned code;
  if constexpr (MsbFirst) {
    code = unsigned(B.Buf >> (64 - Width));
    B.Buf <<= Width;
  } else {
    code = unsigned(B.Buf & ((1u << Width) - 1));
    B.Buf >>= Width;
  }
  B.N -= Width;
  return code;
}

// The next code into Code; false when fewer than Width bits are left.
template <bool MsbFirst>
[[gnu::always_inline]] inline bool NextCode(TBits& B, unsigned Width, unsigned& Code) {
  if (B.N < Width) {
    Refill<MsbFirst>(B);
    if (B.N < Width) return false;
  }
  Code = Take<MsbFirst>(B, Width);
  return true;
}

// A decoded string is kept where it was first written in the output: an
// entry points at it there and holds its length. The string of a new entry
// is the previous code's string plus the first byte of the current one,
// which is exactly the previous string's place in the output with its
// length plus one, since the current string follows it there. The 256
// single-byte entries point into kLiterals instead, so that a literal code
// and a string code take the same path (which one comes next is what a
// branch predictor cannot guess).
struct TEntry {
  const uint8_t* Ptr;
  uint32_t Len;
};

// Every byte value, followed by the 15 bytes a 16-byte copy of the last one
// reads.
struct TLiterals {
  uint8_t Byte[256 + 16];
  constexpr TLiterals() : Byte() {
    for (unsigned i = 0; i < 256; ++i) Byte[i] = uint8_t(i);
  }
};
constexpr TLiterals kLiterals;

// Copies Len bytes from S to D in 16-byte steps that may write up to 15 bytes
// beyond D + Len (the caller checked the room) and read up to 15 beyond
// S + Len. S is an earlier place of the output (S + Len <= D) or kLiterals:
// bytes read beyond S + Len land beyond D + Len, so the overlap of the last
// steps with the destination does no harm.
[[gnu::always_inline]] inline void CopyFast(uint8_t* D, const uint8_t* S, size_t Len) {
  uint8_t chunk[16];
  for (;;) {
    std::memcpy(chunk, S, 16);
    std::memcpy(D, chunk, 16);
    if (Len <= 16) return;
    Len -= 16;
    D += 16;
    S += 16;
  }
}

// Copies what fits of a string near the end of the output. False when it
// does not fit whole; then Op is moved to the end of the output.
inline bool CopyTail(uint8_t* O, size_t& Op, const uint8_t* Src, size_t Len, size_t OSize) {
  const size_t n = std::min(Len, OSize - Op);
  std::memmove(O + Op, Src, n);
  if (n == Len) return true;
  Op = OSize;
  return false;
}

// The decoder's loop. Codes are taken from a 64-bit buffer; the output is
// written 16 bytes at a time while 16 bytes of slack remain behind the
// string, and through CopyTail near its end, so no write needs a bounds
// check of its own. After a Clear code (and at the start) the next code
// must be a single byte or another Clear: that case is handled apart, so
// that the main path always has a previous string and adds one entry per
// code without asking.
template <bool TIFF6>
TCodecResult DecodeFlavour(std::span<const uint8_t> In, std::span<uint8_t> Out) {
  // The 6.0 flavour widens the code one entry early.
  constexpr unsigned kEarly = TIFF6 ? 1 : 0;
  TBits bits{In.data(), In.data() + In.size(), 0, 0};
  uint8_t* const o = Out.data();
  const size_t osize = std::min<size_t>(Out.size(), UINT32_MAX);
  size_t op = 0;
  // One entry per 12-bit code and a spare one: a full table stops growing,
  // and the entry it would add goes to the spare (never read). Every lookup
  // goes through kCodeMask, so not even a corrupt code can index outside
  // the table; entries at or above Next are never read (such codes are
  // rejected before the lookup).
  TEntry table[kTableSize + 1];
  for (unsigned c = 0; c < 256; ++c) table[c] = TEntry{kLiterals.Byte + c, 1};
  unsigned next = kFirstFree;
  unsigned width = kMinWidth;
  size_t prevPos = 0;  // the previous string's place in the output
  size_t prevLen = 0;
  TCodecStatus status = TCodecStatus::Ok;

  for (;;) {
    // No previous string: a single byte, a Clear, the end or damage.
    unsigned code;
    if (op >= osize) break;
    if (!NextCode<TIFF6>(bits, width, code)) {
      status = TCodecStatus::InputEnded;
      break;
    }
    if (code == kClear) {
      next = kFirstFree;
      width = kMinWidth;
      continue;
    }
    if (code == kEndOfData) break;
    if (code >= 256) {
      status = TCodecStatus::Corrupt;  // names no entry yet
      break;
    }
    o[op] = uint8_t(code);
    prevPos = op;
    prevLen = 1;
    ++op;
    bool clear = false;
    for (;;) {
      if (op >= osize) break;
      if (!NextCode<TIFF6>(bits, width, code)) {
        status = TCodecStatus::InputEnded;
        break;
      }
      size_t len;
      if (code < next && code - kClear >= 2) {  // a byte or a known string (not Clear, not the end)
        const TEntry e = table[code & kCodeMask];
        len = e.Len;
        if (osize - op >= len + 16) {
          CopyFast(o + op, e.Ptr, len);
        } else if (!CopyTail(o, op, e.Ptr, len, osize)) {
          break;  // the output ends inside this string
        }
      } else if (code == next) {
        // The code being defined right now: the previous string plus its
        // own first byte.
        len = prevLen + 1;
        if (osize - op >= len + 16) {
          CopyFast(o + op, o + prevPos, prevLen);
        } else if (!CopyTail(o, op, o + prevPos, prevLen, osize)) {
          break;
        } else if (op + prevLen == osize) {
          op = osize;  // no room for the last byte
          break;
        }
        o[op + prevLen] = o[prevPos];
      } else if (code == kClear) {
        next = kFirstFree;
        width = kMinWidth;
        clear = true;
        break;
      } else if (code == kEndOfData) {
        break;
      } else {
        status = TCodecStatus::Corrupt;  // names no entry yet
        break;
      }
      table[std::min(next, kTableSize)] = TEntry{o + prevPos, uint32_t(prevLen + 1)};
      next += next < kTableSize;
      if (next + kEarly == (1u << width) && width < kMaxWidth) ++width;
      prevPos = op;
      prevLen = len;
      op += len;
    }
    if (!clear) break;
  }
  // Input bytes used: a partly used byte counts as used.
  const size_t consumed = size_t(bits.P - In.data()) - bits.N / 8;
  return TCodecResult{consumed, op, status};
}

}  // namespace

bool IsOldStyleLZW(std::span<const uint8_t> strip) {
  return strip.size() >= 2 && strip[0] == 0 && (strip[1] & 1) != 0;
}

TCodecResult DecodeLZW(std::span<const uint8_t> In, std::span<uint8_t> Out, TLZWFlavour Flavour) {
  if (Flavour == TLZWFlavour::Auto)
    Flavour = IsOldStyleLZW(In) ? TLZWFlavour::Old : TLZWFlavour::TIFF6;
  return Flavour == TLZWFlavour::Old ? DecodeFlavour<false>(In, Out) : DecodeFlavour<true>(In, Out);
}

// ---------------------------------------------------------------------------
// Encoder

namespace {
// The table is cleared when it reaches this many entries, as libtiff does,
// which keeps every code within 12 bits for any decoder.
constexpr unsigned kClearAt = kTableSize - 2;
constexpr size_t kStreamChunk = 64 * 1024;

// The table's strings are found through a child table indexed directly by
// (next byte << 12 | prefix code), holding the code of that longer string or
// 0 (no string code is below 258): one load per input byte, no hashing and
// no probe sequence. 4096 x 256 16-bit entries take 2 MiB, but the byte
// picks the 8 KiB row, and a strip uses few rows (after the predictor most
// bytes are near 0 or 255; bilevel pages are mostly 0x00 and 0xFF), so the
// rows in use stay in the cache; the other order, a row per prefix, spreads
// the same entries over a cache line per prefix and was slower than a hash.
// Only the entries a strip set are cleared again. Prefix codes stay below
// kClearAt and bytes below 256, so an index never leaves the table.
constexpr size_t kChildEntries = size_t(kTableSize) << 8;

struct TFreeDeleter {
  void operator()(uint16_t* p) const { std::free(p); }
};
using TChildTable = std::unique_ptr<uint16_t[], TFreeDeleter>;

// Clean (all zero) child tables kept per thread, so that a document's pages
// do not each fault in a fresh table.
struct TTablePool {
  static constexpr size_t kKept = 2;
  std::vector<TChildTable> Free;
};
thread_local TTablePool tTables;

TChildTable TakeTable() {
  if (!tTables.Free.empty()) {
    TChildTable t = std::move(tTables.Free.back());
    tTables.Free.pop_back();
    return t;
  }
  auto* p = static_cast<uint16_t*>(std::calloc(kChildEntries, sizeof(uint16_t)));
  if (p == nullptr) throw std::bad_alloc();
  return TChildTable(p);
}

void GiveTable(TChildTable T) {
  if (T && tTables.Free.size() < TTablePool::kKept) tTables.Free.push_back(std::move(T));
}

// Codes go out most significant bit first through a 64-bit buffer whose
// valid bits (NBits, at most 21) sit at the top: each code is OR-ed in and
// the buffer stored whole, as eight bytes, then the pointer moves by the
// whole bytes it held. No branch per code; the caller leaves 8 bytes of
// room past any output.
[[gnu::always_inline]] inline void PutCode(uint64_t& Buf, unsigned& NBits, unsigned Width, unsigned Code,
                                           uint8_t*& O) {
  Buf |= uint64_t(Code) << (64 - NBits - Width);
  NBits += Width;
  uint64_t be = Buf;
  if constexpr (std::endian::native == std::endian::little) be = __builtin_bswap64(be);
  std::memcpy(O, &be, 8);
  O += NBits >> 3;
  Buf <<= NBits & ~7u;
  NBits &= 7;
}
}  // namespace

struct TLZWEncoder::TState {
  TChildTable Child = TakeTable();
  uint32_t Used[kClearAt];  // the entries of Child set since it was last cleared
  unsigned NUsed = 0;
  int Prefix = -1;  // code of the string matched so far; -1 before any byte
  unsigned Next = kFirstFree;
  unsigned Width = kMinWidth;
  uint64_t Buf = 0;  // pending bits at the top (see PutCode)
  unsigned NBits = 0;

  TState() = default;
  ~TState() {
    ClearTable();
    GiveTable(std::move(Child));
  }
  TState(const TState&) = delete;
  TState& operator=(const TState&) = delete;

  void ClearTable() {
    uint16_t* const child = Child.get();
    for (unsigned i = 0; i < NUsed; ++i) child[Used[i]] = 0;
    NUsed = 0;
    Next = kFirstFree;
    Width = kMinWidth;
  }

  // After a code went out the decoder adds an entry (Next counts it): clear
  // when the table is full, else widen when the next code no longer fits.
  void AfterCode(uint8_t*& O) {
    if (Next == kClearAt) {
      PutCode(Buf, NBits, Width, kClear, O);
      ClearTable();
    } else if (Next > (1u << Width) - 1) {
      ++Width;
    }
  }

  // The coder's state lives in locals while a run of bytes is coded: the
  // output is written through a byte pointer, which may alias anything, so
  // fields would be stored and loaded again around every output byte. Feed
  // hands the bytes, one call of Step each, to the loop it runs.
  template <class TFeed>
  uint8_t* Code(uint8_t* O, TFeed&& Feed) {
    unsigned prefix = unsigned(Prefix);
    unsigned next = Next, width = Width, nbits = NBits, nused = NUsed;
    uint64_t buf = Buf;
    uint16_t* const child = Child.get();
    uint32_t* const used = Used;
    auto step = [&](unsigned Byte) __attribute__((always_inline)) {
      const uint32_t at = (Byte << 12) | prefix;
      const unsigned code = child[at];
      if (code != 0) {
        prefix = code;
        return;
      }
      PutCode(buf, nbits, width, prefix, O);
      child[at] = uint16_t(next);
      used[nused++] = at;
      prefix = Byte;
      ++next;
      // As AfterCode, with the state in locals.
      if (next == kClearAt) {
        PutCode(buf, nbits, width, kClear, O);
        for (unsigned i = 0; i < nused; ++i) child[used[i]] = 0;
        nused = 0;
        next = kFirstFree;
        width = kMinWidth;
      } else if (next > (1u << width) - 1) {
        ++width;
      }
    };
    Feed(step);
    Prefix = int(prefix);
    Next = next;
    Width = width;
    NBits = nbits;
    NUsed = nused;
    Buf = buf;
    return O;
  }

  uint8_t* Run(const uint8_t* P, const uint8_t* End, uint8_t* O) {
    if (P == End) return O;
    if (Prefix < 0) Prefix = *P++;
    return Code(O, [&](auto& Step) __attribute__((always_inline)) {
      for (; P < End; ++P) Step(*P);
    });
  }

  // Pixels blue, green, red in, the bytes of their RGB row with horizontal
  // differencing coded: each sample less the same sample of the pixel to
  // its left (the row's first pixel as it is), taken as the coder reads
  // them. The subtractions do not wait on the table loads the coder waits
  // on, so they come almost free, and the row is not packed first.
  uint8_t* RunDifferencedBGR(const uint8_t* P, size_t Pixels, uint8_t* O) {
    if (Pixels == 0) return O;
    unsigned r = P[2], g = P[1], b = P[0];
    const bool first = Prefix < 0;  // the strip's first byte starts the string
    if (first) Prefix = int(r);
    return Code(O, [&](auto& Step) __attribute__((always_inline)) {
      if (!first) Step(r);
      Step(g);
      Step(b);
      for (size_t x = 1; x < Pixels; ++x) {
        const uint8_t* q = P + 3 * x;
        Step(uint8_t(q[2] - r));
        Step(uint8_t(q[1] - g));
        Step(uint8_t(q[0] - b));
        r = q[2], g = q[1], b = q[0];
      }
    });
  }

  uint8_t* End(uint8_t* O) {
    if (Prefix >= 0) {
      PutCode(Buf, NBits, Width, unsigned(Prefix), O);
      ++Next;
      AfterCode(O);
    }
    PutCode(Buf, NBits, Width, kEndOfData, O);
    // The last byte, padded with zero bits (the buffer's low bits are zero).
    if (NBits > 0) *O++ = uint8_t(Buf >> 56);
    NBits = 0;
    Buf = 0;
    return O;
  }
};

TLZWEncoder::TLZWEncoder() : f(std::make_unique<TState>()) { Reset(); }
TLZWEncoder::~TLZWEncoder() = default;

void TLZWEncoder::Reset() {
  f->ClearTable();
  f->Prefix = -1;
  // The stream starts with a Clear code, held in the buffer.
  f->Buf = uint64_t(kClear) << (64 - kMinWidth);
  f->NBits = kMinWidth;
  fPending.clear();
  fWriteFailed = false;
}

namespace {
// Appends what Run codes into room for N input bytes: each byte emits at
// most one code of at most 12 bits, plus a Clear code every few thousand
// codes, and PutCode stores 8 bytes ahead.
template <class TRun>
void AppendCoded(std::vector<uint8_t>& Out, size_t N, TRun&& Run) {
  const size_t base = Out.size();
  Out.resize(base + N + N / 2 + N / 256 + 16);
  uint8_t* end = Run(Out.data() + base);
  Out.resize(size_t(end - Out.data()));
}
}  // namespace

void TLZWEncoder::Encode(std::span<const uint8_t> Data, std::vector<uint8_t>& Out) {
  AppendCoded(Out, Data.size(), [&](uint8_t* O) { return f->Run(Data.data(), Data.data() + Data.size(), O); });
}

void TLZWEncoder::EncodeDifferencedBGR(std::span<const uint8_t> BGR, std::vector<uint8_t>& Out) {
  const size_t pixels = BGR.size() / 3;
  AppendCoded(Out, pixels * 3, [&](uint8_t* O) { return f->RunDifferencedBGR(BGR.data(), pixels, O); });
}

void TLZWEncoder::Finish(std::vector<uint8_t>& Out) {
  AppendEnd(Out);
  Reset();
}

void TLZWEncoder::AppendEnd(std::vector<uint8_t>& Out) {
  AppendCoded(Out, 0, [&](uint8_t* O) { return f->End(O); });
}

TCodecResult TLZWEncoder::Drain(TPgStream& Out, bool All) {
  TCodecResult r;
  if (fWriteFailed) {
    r.Status = TCodecStatus::WriteFailed;
    return r;
  }
  if (fPending.empty() || (!All && fPending.size() < kStreamChunk)) return r;
  const int64_t written = Out.Write(fPending.data(), int64_t(fPending.size()));
  r.Produced = written > 0 ? size_t(written) : 0;
  if (written != int64_t(fPending.size())) {
    fWriteFailed = true;
    r.Status = TCodecStatus::WriteFailed;
  }
  fPending.clear();
  return r;
}

template <class TAppend>
TCodecResult TLZWEncoder::Through(TPgStream& Out, size_t Consumed, TAppend&& Append) {
  if (fWriteFailed) return TCodecResult{0, 0, TCodecStatus::WriteFailed};
  Append();
  TCodecResult r = Drain(Out, false);
  r.Consumed = Consumed;
  return r;
}

TCodecResult TLZWEncoder::Encode(std::span<const uint8_t> Data, TPgStream& Out) {
  return Through(Out, Data.size(), [&] { Encode(Data, fPending); });
}

TCodecResult TLZWEncoder::EncodeDifferencedBGR(std::span<const uint8_t> BGR, TPgStream& Out) {
  return Through(Out, BGR.size(), [&] { EncodeDifferencedBGR(BGR, fPending); });
}

TCodecResult TLZWEncoder::Finish(TPgStream& Out) {
  TCodecResult r{0, 0, TCodecStatus::WriteFailed};
  if (!fWriteFailed) {
    AppendEnd(fPending);
    r = Drain(Out, true);
  }
  Reset();  // the next strip starts clean either way
  return r;
}

void EncodeLZW(std::span<const uint8_t> Data, std::vector<uint8_t>& Out) {
  TLZWEncoder enc;
  enc.Encode(Data, Out);
  enc.Finish(Out);
}

}  // namespace pg
