#include "tiff/codec/packbits.h"

#include <algorithm>
#include <cstring>

#include "base/stream.h"

namespace pg {

TCodecResult DecodePackBits(std::span<const uint8_t> In, std::span<uint8_t> Out) {
  const uint8_t* const in = In.data();
  const size_t isize = In.size();
  const size_t osize = Out.size();
  size_t ip = 0;
  size_t op = 0;
  while (op < osize) {
    if (ip >= isize) return TCodecResult{ip, op, TCodecStatus::InputEnded};
    const int n = int8_t(in[ip++]);
    if (n >= 0) {
      // Literal: take what the input has, keep what the output has room for.
      const size_t take = std::min<size_t>(size_t(n) + 1, isize - ip);
      const size_t put = std::min(take, osize - op);
      std::memcpy(Out.data() + op, in + ip, put);
      ip += take;
      op += put;
    } else if (n != -128) {
      if (ip >= isize) return TCodecResult{ip, op, TCodecStatus::InputEnded};
      const size_t put = std::min<size_t>(size_t(1 - n), osize - op);
      std::memset(Out.data() + op, in[ip++], put);
      op += put;
    }
  }
  return TCodecResult{ip, op, TCodecStatus::Ok};
}

namespace {

// Writes the literal Row[From, To) in pieces of at most 128 bytes.
void PutLiteral(const uint8_t* Row, size_t From, size_t To, std::vector<uint8_t>& Out) {
  while (From < To) {
    const size_t k = std::min<size_t>(To - From, 128);
    Out.push_back(uint8_t(k - 1));
    Out.insert(Out.end(), Row + From, Row + From + k);
    From += k;
  }
}

}  // namespace

void EncodePackBitsRow(std::span<const uint8_t> Row, std::vector<uint8_t>& Out) {
  const uint8_t* const row = Row.data();
  const size_t len = Row.size();
  Out.reserve(Out.size() + len + len / 128 + 1);
  size_t p = 0;
  size_t lit = 0;  // start of the pending literal
  while (p < len) {
    const uint8_t b = row[p];
    size_t run = 1;
    while (p + run < len && run < 128 && row[p + run] == b) ++run;
    // A run of 3 costs 2 bytes as a repeat run and 3 inside a literal; a run
    // of 2 costs the same either way unless it splits a literal in two,
    // which costs one header more.
    if (run >= 3 || (run == 2 && lit == p)) {
      PutLiteral(row, lit, p, Out);
      Out.push_back(uint8_t(1 - int(run)));
      Out.push_back(b);
      p += run;
      lit = p;
    } else {
      p += run;
      if (p - lit >= 128) {
        PutLiteral(row, lit, lit + 128, Out);
        lit += 128;
      }
    }
  }
  PutLiteral(row, lit, len, Out);
}

TCodecResult EncodePackBitsRow(std::span<const uint8_t> Row, TPgStream& Out,
                               std::vector<uint8_t>& Scratch) {
  Scratch.clear();
  EncodePackBitsRow(Row, Scratch);
  const int64_t written = Out.Write(Scratch.data(), int64_t(Scratch.size()));
  TCodecResult r{Row.size(), written > 0 ? size_t(written) : 0, TCodecStatus::Ok};
  if (written != int64_t(Scratch.size())) r.Status = TCodecStatus::WriteFailed;
  return r;
}

}  // namespace pg
