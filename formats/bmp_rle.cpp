// RLE4 and RLE8 rows of BMP files: the decoder writes into bitmap rows that
// it never leaves; the encoder turns one row of indices into units.
#include <algorithm>
#include <cstring>

#include "formats/bmp.h"
#include "formats/bmp_internal.h"

namespace pg {
namespace bmp {
namespace {

/// Where the decoder writes. The pixels of the image form one run from the
/// first stored row to the last, as the format's own encoders and
/// ImageMagick see them: a run that passes a row's end goes on at the start
/// of the next row, and only the end of the last row stops pixels. The
/// units' own position (x, y) is kept apart from it: an end of line moves to
/// the row after y whatever a long run crossed, a delta moves from (x, y).
/// Both stay bounded (x by the pixel count, y by the height), so a long
/// series of deltas cannot overflow them.
class TRLECursor {
 public:
  explicit TRLECursor(const TRLETarget& t) : fT(t), fTotal(int64_t(t.width) * t.height) { Locate(); }
  bool Done() const { return fY >= fT.height || fPos > fTotal; }
  /// Pixels still to be written before the end of the last row.
  int64_t Room() const { return std::max<int64_t>(0, fTotal - fPos); }
  void Put(uint8_t idx) {
    if (fPos >= fTotal) return;
    if (fCol >= fT.width) {
      fCol = 0;
      fRow = fT.row(++fK);
    }
    if (fT.native) fRow[fCol] = idx;
    else std::memcpy(fRow + 3 * size_t(fCol), &fT.lut[idx], 3);
    ++fCol;
    ++fPos;
    ++fX;
  }
  /// End of line; false when decoding must end (past the last row, abort).
  bool NextRow() {
    fX = 0;
    ++fY;
    return Moved();
  }
  bool Delta(int dx, int dy) {
    fX = std::min<int64_t>(fX + dx, fTotal);
    fY += dy;
    return Moved();
  }
  bool Aborted() const { return fAborted; }

 private:
  bool Moved() {
    if (Done()) return false;
    if (fT.progress != nullptr) {
      fT.progress->Report(double(fY) * fT.progress->per1);
      if (fT.progress->IsAborting()) {
        fAborted = true;
        return false;
      }
    }
    Locate();
    return !Done();
  }
  void Locate() {
    fPos = fY * int64_t(fT.width) + fX;
    if (fPos >= fTotal) return;
    fK = fPos / fT.width;
    fCol = int(fPos % fT.width);
    fRow = fT.row(fK);
  }
  const TRLETarget& fT;
  const int64_t fTotal;
  int64_t fX = 0, fY = 0;  // the units' position
  int64_t fPos = 0;        // the next pixel, counted from the first stored row
  int64_t fK = 0;          // its stored row
  int fCol = 0;            // and column
  uint8_t* fRow = nullptr;
  bool fAborted = false;
};

void PutRun(TRLECursor& c, int n, uint8_t v, int bitCount) {
  n = int(std::min<int64_t>(n, c.Room()));
  if (bitCount == 8) {
    for (int i = 0; i < n; ++i) c.Put(v);
    return;
  }
  const uint8_t hi = uint8_t(v >> 4), lo = uint8_t(v & 15);
  for (int i = 0; i < n; ++i) c.Put((i & 1) ? lo : hi);
}

/// An absolute run of n pixels at Data[pos..], cut to the pixels left in the
/// image; returns the bytes it takes, padding included (the run may end
/// early with the data).
int64_t PutAbsolute(TRLECursor& c, const uint8_t* Data, int64_t pos, int64_t Size, int n, int bitCount) {
  n = int(std::min<int64_t>(n, c.Room()));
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
