// Fax decoding: Modified Huffman, Group 3 (1D and 2D) and Group 4 strips into
// pg1g rows.
//
// The decoder reads the strip from a private copy followed by zero bytes (bit
// reversed for FillOrder 2), through a 64-bit bit buffer refilled with one
// unaligned load. Every code word is resolved by one lookup in a first-level
// table (a second one only for long codes). A row is decoded into the
// positions of its changing elements, which also serve as the next row's
// reference; the reference is walked with a cursor that only moves forward
// (b1 is never searched from the start of the row). The row is then painted
// 64 pixels at a time from the positions.
//
// Every valid code word has a one bit within its first 13 bits, so the zero
// bytes after the strip decode as "no code": the end of the data is noticed
// in the rare paths that handle such bits, never in the hot loops.
#include <algorithm>
#include <bit>
#include <cstring>

#include "tiff/codec/ccitt.h"
#include "tiff/codec/ccitt_tables.h"

namespace pg {
namespace {

using namespace fax;

// Zero bytes behind the copy of the strip; the bit buffer reads up to 16
// bytes past the position, and decoding stops within 13 bits of the end.
constexpr size_t kPadBytes = 64;
// Runs are summed up to this bound at most, so that a long chain of make-up
// codes cannot overflow a position.
constexpr int kRunCap = 1 << 26;

struct TBitReader {
  const uint8_t* Base = nullptr;
  const uint8_t* P = nullptr;
  uint64_t Acc = 0;  // next bits, first one in the most significant position
  int Bits = 0;      // how many of them are valid
  int64_t TotalBits = 0;

  // Tops the buffer up to at least 56 valid bits. Bytes already in the buffer
  // are loaded again at the same place, which leaves them as they are.
  void Refill() {
    Acc |= LoadBE64(P) >> Bits;
    P += (63 - Bits) >> 3;
    Bits |= 56;
  }
  uint32_t Peek(int n) const { return uint32_t(Acc >> (64 - n)); }
  void Skip(int n) {
    Acc <<= n;
    Bits -= n;
  }
  int64_t Position() const { return (P - Base) * 8 - Bits; }
  bool AtEnd() const { return Position() >= TotalBits; }
  // True when a code of up to 13 bits starting here would reach past the data.
  bool NearEnd() const { return Position() + 13 > TotalBits; }
};

// Negative results of DecodeRun.
constexpr int kRunEol = -1;           // an EOL, consumed
constexpr int kRunUncompressed = -2;  // the 1D extension code of uncompressed mode, consumed
constexpr int kRunEnd = -3;           // the data ended
constexpr int kRunBad = -4;           // no code

// Consumes zero bits and the one bit after them; false when the data ends
// before a one bit.
bool SkipZerosAndOne(TBitReader& br) {
  for (;;) {
    br.Refill();
    int lz = std::countl_zero(br.Acc);
    if (lz < 56) {
      if (br.Position() + lz >= br.TotalBits) return false;
      br.Skip(lz + 1);
      return true;
    }
    br.Skip(56);
    if (br.AtEnd()) return false;
  }
}

// The bits at the position form no run code (their first 9 or 7 bits are
// zero): an EOL, the extension code of uncompressed mode, the end of the
// data, or a damaged code.
int SlowRun(TBitReader& br) {
  br.Refill();
  if (br.AtEnd()) return kRunEnd;
  if (std::countl_zero(br.Acc) >= 11) return SkipZerosAndOne(br) ? kRunEol : kRunEnd;
  if (br.Peek(12) == 0x00F) {
    br.Skip(12);
    return kRunUncompressed;
  }
  return br.NearEnd() ? kRunEnd : kRunBad;
}

// One run of the given colour: make-up codes and the terminating code. The
// buffer must hold at least 13 valid bits. On a negative result `partial`
// holds the make-up codes' sum decoded before the stop.
template <bool kBlack>
inline int DecodeRun(TBitReader& br, int& partial) {
  constexpr int kB1 = kBlack ? kBlackBits : kWhiteBits;
  const uint32_t* l1 = kBlack ? kBlackL1.data() : kWhiteL1.data();
  const uint32_t* l2 = kBlack ? kBlackL2.data() : kWhiteL2.data();
  int run = 0;
  for (;;) {
    uint32_t e = l1[br.Peek(kB1)];
    if (e & kRunEscape) {
      int extra = RunEntryExtraBits(e);
      e = l2[RunEntryValue(e) + uint32_t((br.Acc << kB1) >> (64 - extra))];
    }
    int len = RunEntryLength(e);
    if (len == 0) [[unlikely]] {
      // Through a copy, so that the caller's reader never has its address
      // taken and stays in registers.
      partial = run;
      TBitReader t = br;
      const int code = SlowRun(t);
      br = t;
      return code;
    }
    br.Skip(len);
    int v = RunEntryValue(e);
    run += v;
    if (v < 64) return run;
    run = std::min(run, kRunCap);
    br.Refill();
  }
}

// How the decoding of a row ended.
enum class TRowEnd {
  Complete,  // the row reached its width
  EolInRow,  // an EOL (consumed) ended the row early
  BlockEnd,  // an EOL where the row should begin: RTC or EOFB
  NoData,    // the data ended where the row should begin
  DataEnd,   // the data ended inside the row
  Fault,     // a damaged code
  Overflow,  // more runs than libtiff holds for a row: the row is dropped
};

// One row being decoded: its changing elements (cur), the reference row's
// (ref, followed by four entries of the width) and the bit buffer.
struct TRowCtx {
  TBitReader Br;
  int Width = 0;
  int Cap = 0;  // most changing elements a row may have
  int32_t* Cur = nullptr;
  int32_t* Ref = nullptr;
  int N = 0;  // changing elements of the current row
};

// Ends the changing elements of a row the way libtiff does, so that both
// the pixels and the reference for the next row come out the same:
// - a run still open at a0 (after pass mode or make-up codes) is closed;
// - a row that ran past its width loses the runs that cross the edge, and
//   is white from where the first of them began;
// - a row that stopped short of its width (end of data, damage, an EOL in
//   one-dimensional coding) is white from a0 on;
// - with an EOL in two-dimensional coding (restWhite false) the current
//   colour runs on to the end instead (libtiff then puts the open run's
//   length before the edge, which a last change there reproduces).
// A change is added twice where libtiff closes a row with a black run of
// length 0; that does not change the pixels but does change b1 in the row
// below.
void FinishRow(TRowCtx& c, int a0, bool restWhite) {
  int32_t* cur = c.Cur;
  int& n = c.N;
  const int w = c.Width;
  const int last = n ? cur[n - 1] : 0;
  if (!restWhite) {
    if (a0 > last) cur[n++] = last + w - a0;
    return;
  }
  if (a0 > last) cur[n++] = a0;
  if (a0 > w) {
    while (n > 0 && cur[n - 1] > w) --n;
    a0 = n ? cur[n - 1] : 0;
  }
  if (a0 < w && (n & 1)) cur[n++] = a0;
}

// Appends k pixels of one colour (0 white, 1 black) in uncompressed mode;
// pixels past the width are dropped.
inline bool EmitPixels(TRowCtx& c, int& a0, int k, int colour) {
  if (k == 0) return true;
  if ((c.N & 1) != colour) {
    if (c.N >= c.Cap) return false;
    c.Cur[c.N++] = a0;
  }
  a0 = std::min(a0 + k, c.Width);
  return true;
}

// Uncompressed mode after its extension code: code words of k zeros and a one
// (k <= 4: k white pixels and a black one; k = 5: five white pixels) until an
// exit code word (6 + k zeros and a one: k white pixels, then a tag bit that
// gives the colour of the next run).
TRowEnd Uncompressed(TRowCtx& c, int& a0) {
  TBitReader& br = c.Br;
  for (;;) {
    br.Refill();
    if (br.AtEnd()) return TRowEnd::DataEnd;
    int z = std::countl_zero(br.Acc);
    if (z > 10) return br.Position() + z >= br.TotalBits ? TRowEnd::DataEnd : TRowEnd::Fault;
    br.Skip(z + 1);
    bool ok;
    if (z <= 4) {
      ok = EmitPixels(c, a0, z, 0) && EmitPixels(c, a0, 1, 1);
    } else if (z == 5) {
      ok = EmitPixels(c, a0, 5, 0);
    } else {
      if (!EmitPixels(c, a0, z - 6, 0)) return TRowEnd::Fault;
      if (br.AtEnd()) return TRowEnd::DataEnd;
      int tag = int(br.Peek(1));
      br.Skip(1);
      if ((c.N & 1) != tag) {
        if (c.N >= c.Cap) return TRowEnd::Fault;
        c.Cur[c.N++] = a0;
      }
      return TRowEnd::Complete;
    }
    if (!ok) return TRowEnd::Fault;
  }
}

// Where a run decoder stopped inside a row: the row ends at a0 plus the
// make-up codes decoded before the stop.
TRowEnd RunStopped(TRowCtx& c, int code, int a0, int partial, int64_t rowStart) {
  a0 = std::min(a0 + partial, kRunCap);
  if (code == kRunEol && c.N == 0 && a0 == 0) return TRowEnd::BlockEnd;
  if (code == kRunEnd && c.Br.Position() <= rowStart) return TRowEnd::NoData;
  FinishRow(c, a0, true);
  if (code == kRunEol) return TRowEnd::EolInRow;
  return code == kRunEnd ? TRowEnd::DataEnd : TRowEnd::Fault;
}

// One row of one-dimensional codes (state in locals, as in Decode2DRow).
TRowEnd Decode1DRow(TRowCtx& c) {
  TBitReader br = c.Br;
  const int64_t rowStart = br.Position();
  const int width = c.Width, cap = c.Cap;
  int32_t* cur = c.Cur;
  int a0 = 0, n = 0;
  for (;;) {
    br.Refill();
    int partial = 0;
    const int run = (n & 1) ? DecodeRun<true>(br, partial) : DecodeRun<false>(br, partial);
    if (run < 0) [[unlikely]] {
      c.Br = br;
      c.N = n;
      if (run != kRunUncompressed) return RunStopped(c, run, a0, partial, rowStart);
      int x = a0;  // a copy, for the same reason as in DecodeRun
      TRowEnd e = Uncompressed(c, x);
      a0 = x;
      if (e != TRowEnd::Complete) {
        FinishRow(c, a0, true);
        return e;
      }
      if (a0 >= width) return TRowEnd::Complete;
      br = c.Br;
      n = c.N;
      continue;
    }
    if (n >= cap) [[unlikely]] {
      c.Br = br;
      c.N = n;
      return TRowEnd::Overflow;
    }
    a0 += run;
    cur[n++] = a0;
    if (a0 >= width) break;
    // A white and a black run both of length 0 are dropped, as libtiff
    // drops them (they change no pixel, but count towards the limit).
    if (!(n & 1) && n >= 2 && cur[n - 1] == cur[n - 2] && (n == 2 || cur[n - 2] == cur[n - 3])) n -= 2;
  }
  c.Br = br;
  c.N = n;
  FinishRow(c, a0, true);
  return TRowEnd::Complete;
}

// Seven zero bits where a mode code should be: an EOL, the end of the data,
// or damage.
TRowEnd ZerosInRow(TRowCtx& c, int a0, int64_t rowStart) {
  TBitReader& br = c.Br;
  if (br.AtEnd()) {
    if (br.Position() <= rowStart) return TRowEnd::NoData;
    FinishRow(c, a0, true);
    return TRowEnd::DataEnd;
  }
  if (std::countl_zero(br.Acc) >= 11) {
    if (c.N == 0 && a0 == 0) {
      SkipZerosAndOne(br);  // consumed, as in one-dimensional rows
      return TRowEnd::BlockEnd;
    }
    bool eol = SkipZerosAndOne(br);
    FinishRow(c, a0, !eol);
    return eol ? TRowEnd::EolInRow : TRowEnd::DataEnd;
  }
  FinishRow(c, a0, true);
  return br.NearEnd() ? TRowEnd::DataEnd : TRowEnd::Fault;
}

// The extension code in a mode position: uncompressed mode when followed by
// 111, else damage.
TRowEnd Extension(TRowCtx& c, int& a0) {
  TBitReader& br = c.Br;
  if (br.Peek(10) != 0x00F) {
    FinishRow(c, a0, true);
    return br.NearEnd() ? TRowEnd::DataEnd : TRowEnd::Fault;
  }
  br.Skip(10);
  TRowEnd e = Uncompressed(c, a0);
  if (e != TRowEnd::Complete) FinishRow(c, a0, true);
  return e;
}

// One row of two-dimensional codes against c.Ref. The bit buffer, a0, the
// reference cursor and the count live in locals (the row's stores could
// otherwise alias them); they go back to `c` only for the rare paths.
TRowEnd Decode2DRow(TRowCtx& c) {
  TBitReader br = c.Br;
  const int64_t rowStart = br.Position();
  const int width = c.Width, cap = c.Cap;
  const int32_t* r = c.Ref;
  int32_t* cur = c.Cur;
  int a0 = 0, i = 0, n = 0;  // i: index of b1 in the reference; its parity is the colour
  for (;;) {
    // A mode code takes at most 7 bits, so the buffer is topped up only when
    // it runs low (horizontal mode tops it up again for its second run).
    if (br.Bits < 32) br.Refill();
    const uint16_t e = kModeTable[br.Peek(7)];
    const int kind = ModeKind(e);
    if (kind == kModeVertical) [[likely]] {
      const int d = ModeOffset(e);
      const int a1 = r[i] + d;
      br.Skip(ModeLength(e));
      if (a1 < a0) [[unlikely]] {
        c.Br = br;
        c.N = n;
        FinishRow(c, a0, true);
        return TRowEnd::Fault;
      }
      cur[n++] = a0 = a1;
      i = (d < 0 && i > 0) ? i - 1 : i + 1;
    } else if (kind == kModePass) {
      br.Skip(4);
      a0 = r[i + 1];
      i += 2;
    } else if (kind == kModeHorizontal) {
      br.Skip(3);
      int partial = 0, run;
      const bool black = n & 1;
      if ((run = black ? DecodeRun<true>(br, partial) : DecodeRun<false>(br, partial)) >= 0) {
        a0 += run;
        cur[n++] = a0;
        br.Refill();
        if ((run = black ? DecodeRun<false>(br, partial) : DecodeRun<true>(br, partial)) >= 0) {
          a0 = std::min(a0 + run, kRunCap);
          cur[n++] = a0;
        }
      }
      if (run < 0) [[unlikely]] {
        c.Br = br;
        c.N = n;
        // An EOL or the extension code inside horizontal mode is damage.
        return RunStopped(c, run == kRunEnd ? kRunEnd : kRunBad, a0, partial, rowStart);
      }
    } else {
      c.Br = br;
      c.N = n;
      if (kind != kModeExtension) return ZerosInRow(c, a0, rowStart);
      int x = a0;  // a copy, for the same reason as in DecodeRun
      TRowEnd stop = Extension(c, x);
      if (stop != TRowEnd::Complete) return stop;
      a0 = x;
      br = c.Br;
      n = c.N;
      if ((i & 1) != (n & 1)) i = i > 0 ? i - 1 : i + 1;
    }
    if (a0 >= width) break;
    if (n > cap) [[unlikely]] {
      c.Br = br;
      c.N = n;
      return TRowEnd::Overflow;
    }
    while (r[i] <= a0) i += 2;
  }
  c.Br = br;
  c.N = n;
  FinishRow(c, a0, true);
  return TRowEnd::Complete;
}

// Paints a row from its changing elements, 64 pixels at a time: each change
// flips every pixel from its position to the end of the word, and a finished
// word passes its last pixel's colour on to the next. Bits past the width are
// cleared.
void FillRow(uint8_t* dst, const int32_t* c, int n, int width, bool invert) {
  const int rowBytes = (width + 7) >> 3;
  const int lastWord = (width - 1) >> 6;
  uint64_t word = invert ? 0 : ~uint64_t(0);
  int wi = 0;
  for (int k = 0; k < n; ++k) {
    const int x = c[k];
    if (x >= width) break;
    const int w = x >> 6;
    while (wi < w) {
      StoreBE64(dst + 8 * wi, word);
      word = 0 - (word & 1);
      ++wi;
    }
    word ^= ~uint64_t(0) >> (x & 63);
  }
  while (wi < lastWord) {
    StoreBE64(dst + 8 * wi, word);
    word = 0 - (word & 1);
    ++wi;
  }
  const int rem = width - 64 * lastWord;
  if (rem < 64) word &= ~uint64_t(0) << (64 - rem);
  uint8_t tail[8];
  StoreBE64(tail, word);
  std::memcpy(dst + 8 * lastWord, tail, size_t(rowBytes - 8 * lastWord));
}

}  // namespace

struct TFaxDecoder::TScratch {
  std::unique_ptr<uint8_t[]> Data;
  size_t DataSize = 0;
  std::vector<int32_t> RowA, RowB;
};

namespace {

// The strip loop shared by the three schemes: decodes rows until rowCount,
// the end of the data or damage, paints each into its place and makes it the
// next row's reference.
class TStripDecoder {
 public:
  TStripDecoder(const TFaxParams& p, TRowCtx& c, uint8_t* rows, ptrdiff_t stride, int rowCount)
      : fParams(p), fC(c), fRows(rows), fStride(stride), fRowCount(rowCount) {}

  TCodecStatus Run();
  int RowsDone() const { return fDone; }
  bool Damaged() const { return fDamaged; }

 private:
  bool SyncRow(bool& oneD);
  bool SyncGroup3(bool& oneD);
  bool SkipToEol();
  int TakeEol();
  void EmitRow();

  const TFaxParams& fParams;
  TRowCtx& fC;
  uint8_t* fRows;
  ptrdiff_t fStride;
  int fRowCount;
  int fDone = 0;
  bool fEolPending = false;  // an EOL ended the previous row
  bool fDamaged = false;     // a damaged row was repaired
};

constexpr int kEolFound = 0, kEolNone = 1, kEolDataEnd = 2;

// Consumes an EOL when one starts at the position.
int TStripDecoder::TakeEol() {
  TBitReader& br = fC.Br;
  br.Refill();
  if (br.AtEnd()) return kEolDataEnd;
  if (std::countl_zero(br.Acc) < 11) return kEolNone;
  return SkipZerosAndOne(br) ? kEolFound : kEolDataEnd;
}

// Skips bits up to and through the next EOL (what libtiff does before each
// row of a Group 3 strip, so that the junk after a damaged row is passed
// over); false at the end of the data.
bool TStripDecoder::SkipToEol() {
  TBitReader& br = fC.Br;
  for (;;) {
    br.Refill();
    if (br.AtEnd()) return false;
    int lz = std::countl_zero(br.Acc);
    if (lz >= 11) return SkipZerosAndOne(br);
    br.Skip(lz + 1);
  }
}

// The start of a Group 3 row: its EOL (rows of strips without EOL codes
// follow each other directly) and, with two-dimensional coding, its tag bit.
// Two EOLs in a row (RTC) or the end of the data end the strip.
bool TStripDecoder::SyncGroup3(bool& oneD) {
  const bool eol = fEolPending;
  fEolPending = false;
  // Every row starts after an EOL: bits before it (junk after a damaged
  // row, or a whole strip coded without EOLs) are passed over, as libtiff
  // does.
  if (!eol && !SkipToEol()) return false;
  oneD = true;
  if (fParams.T4Options & 1) {
    TBitReader& br = fC.Br;
    br.Refill();
    if (br.AtEnd()) return false;
    oneD = br.Peek(1);
    br.Skip(1);
  }
  return true;
}

// Whatever precedes a row; false when no row follows.
bool TStripDecoder::SyncRow(bool& oneD) {
  oneD = fParams.Compression != 4;
  if (fParams.Compression == 3) return SyncGroup3(oneD);
  if (fParams.Compression == 4) return true;
  // Modified Huffman: rows start on a byte boundary; stray EOLs are passed over.
  TBitReader& br = fC.Br;
  br.Skip(br.Bits & 7);
  int t;
  while ((t = TakeEol()) == kEolFound) {
  }
  return t == kEolNone;
}

void TStripDecoder::EmitRow() {
  TRowCtx& c = fC;
  FillRow(fRows + ptrdiff_t(fDone) * fStride, c.Cur, c.N, c.Width, fParams.Invert);
  for (int k = 0; k < 4; ++k) c.Cur[c.N + k] = c.Width;
  int32_t* ref = c.Ref;
  c.Ref = c.Cur;
  c.Cur = ref;
  ++fDone;
}

TCodecStatus TStripDecoder::Run() {
  while (fDone < fRowCount) {
    bool oneD;
    if (!SyncRow(oneD)) return TCodecStatus::InputEnded;
    TRowEnd e = oneD ? Decode1DRow(fC) : Decode2DRow(fC);
    if (e == TRowEnd::BlockEnd && fParams.Compression == 3) {
      // An EOL where a Group 3 row's codes should begin (RTC, or an EOL
      // that damage left behind) is a white row, and decoding goes on
      // after it: libtiff's reading, which a damaged strip's later rows
      // depend on.
      fC.N = 0;
      fDamaged = true;  // damage all the same (libtiff's "premature EOL")
      EmitRow();
      fEolPending = true;
      continue;
    }
    if (e == TRowEnd::BlockEnd || e == TRowEnd::NoData) return TCodecStatus::InputEnded;
    if (e == TRowEnd::Overflow) return TCodecStatus::Corrupt;  // the row is not painted
    EmitRow();
    if (e == TRowEnd::DataEnd) return TCodecStatus::InputEnded;
    if (e == TRowEnd::Fault) {
      // A damaged row keeps what decoded, white after it; Group 3 goes on
      // at the next EOL, Modified Huffman at the next byte (libtiff's
      // repair). Group 4 has no mark to resume at: the strip ends.
      fDamaged = true;
      if (fParams.Compression == 4) return TCodecStatus::Corrupt;
      continue;
    }
    if (e == TRowEnd::EolInRow) {
      // Group 4 has no EOL but the EOFB: the strip ends with this row.
      if (fParams.Compression == 4) return fDone == fRowCount ? TCodecStatus::Ok : TCodecStatus::InputEnded;
      fDamaged = true;  // a row cut short by an EOL (libtiff's "premature EOL")
      fEolPending = true;
    }
  }
  return TCodecStatus::Ok;
}

}  // namespace

TFaxDecoder::TFaxDecoder() : fScratch(std::make_unique<TScratch>()) {}
TFaxDecoder::~TFaxDecoder() = default;

TCodecResult TFaxDecoder::Decode(const TFaxParams& params, std::span<const uint8_t> in, uint8_t* rows,
                                 ptrdiff_t stride, int width, int rowCount, int* rowsDecoded) {
  TCodecResult res;
  fRepaired = false;
  if (rowsDecoded) *rowsDecoded = 0;
  if (params.Compression < 2 || params.Compression > 4 || width < 1 || width > kFaxMaxWidth ||
      rowCount < 0 || (rowCount > 0 && !rows)) {
    res.Status = TCodecStatus::Unsupported;
    return res;
  }
  if (rowCount == 0) return res;

  TScratch& s = *fScratch;
  const size_t need = in.size() + kPadBytes;
  if (s.DataSize < need) {
    s.Data.reset(new uint8_t[need]);
    s.DataSize = need;
  }
  uint8_t* data = s.Data.get();
  if (params.FillOrder == 2) {
    for (size_t k = 0; k < in.size(); ++k) data[k] = kBitReverse[in[k]];
  } else if (!in.empty()) {
    std::memcpy(data, in.data(), in.size());
  }
  std::memset(data + in.size(), 0, kPadBytes);

  // libtiff's limit on the runs of a row: the width plus one rounded up to
  // 32, twice that where rows may be coded two-dimensionally. A row with
  // more is dropped and ends the strip (as libtiff's decoder ends it).
  const bool twoD = params.Compression == 4 || (params.Compression == 3 && (params.T4Options & 1));
  const int cap = ((width + 1 + 31) / 32 * 32) * (twoD ? 2 : 1);
  s.RowA.assign(size_t(cap) + 16, width);
  s.RowB.assign(size_t(cap) + 16, width);

  TRowCtx c;
  c.Br.Base = c.Br.P = data;
  c.Br.TotalBits = int64_t(in.size()) * 8;
  c.Width = width;
  c.Cap = cap;
  c.Cur = s.RowA.data();
  c.Ref = s.RowB.data();  // all white: only the width entries

  TStripDecoder strip(params, c, rows, stride, rowCount);
  res.Status = strip.Run();
  const int done = strip.RowsDone();
  fRepaired = strip.Damaged();
  if (rowsDecoded) *rowsDecoded = done;
  res.Produced = size_t(done) * size_t((width + 7) >> 3);
  res.Consumed = size_t(std::min<int64_t>((c.Br.Position() + 7) / 8, int64_t(in.size())));
  return res;
}

TCodecResult FaxDecode(const TFaxParams& params, std::span<const uint8_t> in, uint8_t* rows, ptrdiff_t stride,
                       int width, int rowCount, int* rowsDecoded) {
  TFaxDecoder decoder;
  return decoder.Decode(params, in, rows, stride, width, rowCount, rowsDecoded);
}

}  // namespace pg
