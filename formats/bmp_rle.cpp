// RLE4 and RLE8 rows of BMP files: the decoder writes into bitmap rows that
// it never leaves; the encoder turns one row of indices into units.
#include <algorithm>
#include <cstring>

#include "formats/bmp.h"
#include "formats/bmp_internal.h"

namespace pg {
namespace bmp {
namespace {

/// The current row and column of the decoder. x is kept at most width, so a
/// long run of deltas cannot overflow it.
class TRLECursor {
 public:
  explicit TRLECursor(const TRLETarget& t) : fT(t) { SelectRow(); }
  bool Done() const { return fK >= fT.height; }
  // Pixels past the row's end are dropped. (Letting them overwrite the last
  // pixel would spoil the files of encoders that pad odd rows with a pixel.)
  void Put(uint8_t idx) {
    if (fX >= fT.width) return;
    const int x = fX++;
    if (fT.native) fRow[x] = idx;
    else std::memcpy(fRow + 3 * size_t(x), &fT.lut[idx], 3);
  }
  /// End of line; false when decoding must end (past the last row, abort).
  bool NextRow() {
    ++fK;
    fX = 0;
    if (Done()) return false;
    if (fT.progress != nullptr) {
      fT.progress->Report(double(fK) * fT.progress->per1);
      if (fT.progress->IsAborting()) {
        fAborted = true;
        return false;
      }
    }
    SelectRow();
    return true;
  }
  bool Delta(int dx, int dy) {
    fX = std::min(fX + dx, fT.width);
    fK += dy;
    if (Done()) return false;
    SelectRow();
    return true;
  }
  bool Aborted() const { return fAborted; }

 private:
  void SelectRow() {
    if (!Done()) fRow = fT.row(fK);
  }
  const TRLETarget& fT;
  int64_t fK = 0;
  int fX = 0;
  uint8_t* fRow = nullptr;
  bool fAborted = false;
};

void PutRun(TRLECursor& c, int n, uint8_t v, int bitCount) {
  if (bitCount == 8) {
    for (int i = 0; i < n; ++i) c.Put(v);
    return;
  }
  const uint8_t hi = uint8_t(v >> 4), lo = uint8_t(v & 15);
  for (int i = 0; i < n; ++i) c.Put((i & 1) ? lo : hi);
}

/// An absolute run of n pixels at Data[pos..]; returns the bytes it takes,
/// padding included (the run may end early with the data).
int64_t PutAbsolute(TRLECursor& c, const uint8_t* Data, int64_t pos, int64_t Size, int n, int bitCount) {
  const int64_t bytes = bitCount == 8 ? n : (n + 1) / 2;
  const int64_t have = std::min(bytes, Size - pos);
  for (int i = 0; i < n; ++i) {
    const int64_t b = bitCount == 8 ? i : i / 2;
    if (b >= have) break;
    const uint8_t v = Data[pos + b];
    c.Put(bitCount == 8 ? v : ((i & 1) ? uint8_t(v & 15) : uint8_t(v >> 4)));
  }
  return bytes + (bytes & 1);
}

}  // namespace

bool DecodeRLE(const uint8_t* Data, int64_t Size, const TRLETarget& Target) {
  if (Target.width <= 0 || Target.height <= 0) return true;
  TRLECursor c(Target);
  int64_t pos = 0;
  while (pos + 1 < Size && !c.Done()) {
    const uint8_t a = Data[pos], b = Data[pos + 1];
    pos += 2;
    if (a > 0) {
      PutRun(c, a, b, Target.bitCount);
    } else if (b == 0) {
      if (!c.NextRow()) break;
    } else if (b == 1) {
      break;
    } else if (b == 2) {
      if (pos + 1 >= Size) break;
      const int dx = Data[pos], dy = Data[pos + 1];
      pos += 2;
      if (!c.Delta(dx, dy)) break;
    } else {
      pos += PutAbsolute(c, Data, pos, Size, b, Target.bitCount);
    }
  }
  return !c.Aborted();
}

}  // namespace bmp

namespace {

void EmitLiterals(const uint8_t* px, int count, int bitCount, std::vector<uint8_t>& out) {
  while (count > 0) {
    const int c = std::min(count, 255);
    if (bitCount == 8) {
      if (c <= 2) {
        for (int i = 0; i < c; ++i) out.insert(out.end(), {uint8_t(1), px[i]});
      } else {
        out.insert(out.end(), {uint8_t(0), uint8_t(c)});
        out.insert(out.end(), px, px + c);
        if (c & 1) out.push_back(0);
      }
    } else if (c == 1) {
      out.insert(out.end(), {uint8_t(1), uint8_t(px[0] << 4)});
    } else if (c == 2) {
      out.insert(out.end(), {uint8_t(2), uint8_t((px[0] << 4) | (px[1] & 15))});
    } else {
      out.insert(out.end(), {uint8_t(0), uint8_t(c)});
      const int bytes = (c + 1) / 2;
      for (int i = 0; i < bytes; ++i) {
        const uint8_t hi = uint8_t(px[2 * i] << 4);
        const uint8_t lo = 2 * i + 1 < c ? uint8_t(px[2 * i + 1] & 15) : 0;
        out.push_back(uint8_t(hi | lo));
      }
      if (bytes & 1) out.push_back(0);
    }
    px += c;
    count -= c;
  }
}

}  // namespace

void PgBMPEncodeRLERow(const uint8_t* Indexes, int Width, int BitCount, std::vector<uint8_t>& Out) {
  int pos = 0, pending = 0;
  while (pos < Width) {
    if (pos - pending > 255) {
      EmitLiterals(Indexes + pending, pos - pending, BitCount, Out);
      pending = pos;
    }
    if (pos + 1 < Width && Indexes[pos] == Indexes[pos + 1]) {
      EmitLiterals(Indexes + pending, pos - pending, BitCount, Out);
      int len = 1;
      while (len < 255 && pos + len < Width && Indexes[pos + len] == Indexes[pos]) ++len;
      const uint8_t v = BitCount == 8 ? Indexes[pos] : uint8_t((Indexes[pos] & 15) * 17);
      Out.insert(Out.end(), {uint8_t(len), v});
      pos = pending = pos + len;
    } else {
      ++pos;
    }
  }
  EmitLiterals(Indexes + pending, pos - pending, BitCount, Out);
  Out.insert(Out.end(), {uint8_t(0), uint8_t(0)});
}

}  // namespace pg
