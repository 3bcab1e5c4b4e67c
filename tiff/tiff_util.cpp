/*
 * Checks stream writes and pads output to even positions, turns doubles into 32-bit fractions, and
 * probes content by loading a first directory or scanning a maker note. The functions share no
 * state of their own. Write failures reach the caller through an Aborting flag that is set here
 * but never cleared, so one flag can cover a series of writes.
 */
#include "tiff/tiff_util.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/settings.h"
#include "tiff/buffered_stream.h"
#include "tiff/ifd_reader.h"
#include "tiff/tiff_types.h"

namespace pg {

bool WriteChecked(TPgStream& Stream, const void* Buffer, int64_t Count, bool& Aborting) {
  if (Count <= 0) return true;
  if (Stream.Write(Buffer, Count) == Count) return true;
  Aborting = true;
  return false;
}

int64_t AlignStreamToWord(TPgStream& Stream, bool& Aborting) {
  int64_t pos = Stream.Position();
  // TIFF wants values and directories at even offsets: position 7 gets one pad byte and becomes 8.
  if (pos & 1) {
    const uint8_t zero = 0;
    if (WriteChecked(Stream, &zero, 1, Aborting)) ++pos;
  }
  return pos;
}

void DoubleToFraction(double Value, double Tolerance, int32_t& Numerator, int32_t& Denominator) {
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  Numerator = 0;
  Denominator = 1;
  if (std::isnan(Value)) return;
  const int32_t sign = Value < 0 ? -1 : 1;
  const double f = std::fabs(Value);
  // Beyond 32 bits the closest representable value is the bound itself.
  if (f >= kMax) {
    Numerator = sign * int32_t(kMax);
    return;
  }
  // Whole numbers leave here with denominator 1, so the loop starts with a nonzero remainder to
  // divide by.
  if (f == std::floor(f)) {
    Numerator = sign * int32_t(f);
    return;
  }
  // Continued fraction: convergents num/den until close enough or a term
  // would no longer fit in 32 bits.
  double prevDen = 0, curDen = 1, curNum = std::floor(f);
  double x = f, remainder = f - std::floor(f);
  for (int step = 0; step < 64 && remainder != 0; ++step) {
    x = 1.0 / remainder;
    double a = std::floor(x);
    remainder = x - a;
    // Only denominators follow the recurrence; numerators come from rounding f * newDen. For 0.75
    // the terms 1 and 3 give denominators 1 and 3 * 1 + 1 = 4, hence 3/4.
    double newDen = a * curDen + prevDen;
    // Breaking before the assignments keeps the last pair that fits; 1e-12 therefore yields 0/1.
    if (newDen > kMax) break;
    double newNum = std::floor(f * newDen + 0.5);
    if (newNum > kMax) break;
    prevDen = curDen;
    curDen = newDen;
    curNum = newNum;
    if (std::fabs(f - newNum / newDen) < Tolerance) break;
  }
  Numerator = sign * int32_t(curNum);
  Denominator = int32_t(curDen);
}

bool TestTIFFSignature(TPgStream& Stream) {
  const int64_t start = Stream.Position();
  bool ok = false;
  if (Stream.Size() - start > 20) {
    TPgBufferedReadStream buf(Stream, PgGlobalSettings().UseRelativeStreams, 1024);
    TTIFFHeaderInfo hdr;
    TPgTIFFIFDReader ifd;
    ifd.Stream = &buf;
    ifd.StreamBase = buf.Position();
    if (ReadTIFFHeader(buf, hdr, ifd.StreamBase)) {
      ifd.ApplyHeader(hdr);
      ok = ifd.ReadFirstIFD(hdr.FirstIFD) && ifd.HasTag(tifftag::ImageWidth) &&
           ifd.HasTag(tifftag::ImageLength);
    }
  }
  // Runs on failure too, after the buffered wrapper has gone out of scope.
  Stream.Seek(start);
  return ok;
}

bool MakerNoteMovesSafely(std::span<const uint8_t> Note, int64_t NoteOffset, bool LittleEndian) {
  const int64_t length = int64_t(Note.size());
  const uint8_t* b = Note.data();
  for (int64_t i = 0; i + 4 <= std::min<int64_t>(length, 24); ++i)
    if ((b[i] == 'I' && b[i + 1] == 'I' && b[i + 2] == 42 && b[i + 3] == 0) ||
        (b[i] == 'M' && b[i + 1] == 'M' && b[i + 2] == 0 && b[i + 3] == 42))
      return true;  // offsets count from the note's own header
  const int64_t first = NoteOffset, last = NoteOffset + length;  // the note, in file offsets
  for (int64_t start : {0, 6, 8, 10, 12, 14, 18}) {
    for (bool le : {LittleEndian, !LittleEndian}) {
      if (start + 2 > length) continue;
      const int64_t n = LoadU16(b + start, le);
      // Rejects counts whose 12-byte entries would overrun the note, which keeps the loads below
      // in bounds.
      if (n == 0 || n > 512 || start + 2 + 12 * n > length) continue;
      const uint8_t* e = b + start + 2;
      bool plausible = true;
      for (int64_t k = 0; k < n && plausible; ++k) {
        const uint16_t type = LoadU16(e + 12 * k + 2, le);
        plausible = type >= 1 && type <= 13;
      }
      if (!plausible) continue;
      for (int64_t k = 0; k < n; ++k) {
        const uint16_t type = LoadU16(e + 12 * k + 2, le);
        const int64_t bytes = int64_t(LoadU32(e + 12 * k + 4, le)) * TIFFTypeSize(type);
        const int64_t off = LoadU32(e + 12 * k + 8, le);
        // Values of up to 4 bytes sit in the entry itself. For a note at 1000 of length 200, an
        // 8-byte value at 1100 blocks the move; one at 100 does not.
        if (bytes > 4 && off >= first && off < last) return false;
      }
      // The first plausible directory decides; later starts and byte orders go untried.
      return true;
    }
  }
  return true;
}

}  // namespace pg
