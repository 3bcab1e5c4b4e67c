// Helpers of the TIFF reader tests: a small TIFF builder for hand-made
// fixtures (any tag, any value, both byte orders, classic and BigTIFF), a
// one-call page read and the RGBA view of a decoded page.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/stream.h"
#include "image/bitmap.h"
#include "image/ioparams.h"
#include "tiff/read/tiff_reader.h"

namespace pgtest {

/// One directory entry: values are written in the field type given.
struct TTag {
  uint16_t Id;
  uint16_t Type;
  std::vector<uint64_t> Values;  ///< RATIONAL: numerator, denominator pairs
};

/// A page: its tags and its strip or tile data. Offsets and byte counts
/// tags are added for the blocks unless the page's tags already name them.
struct TPageSpec {
  std::vector<TTag> Tags;
  std::vector<std::vector<uint8_t>> Blocks;
  bool Tiled = false;
  std::vector<TTag> SubIFD;  ///< an EXIF-style sub-directory linked from tag SubIFDTag
  uint16_t SubIFDTag = 0;
};

class TTiffBuilder {
 public:
  bool BigEndian = false;
  bool BigTIFF = false;
  std::vector<TPageSpec> Pages;

  std::vector<uint8_t> Build() const;

 private:
  void Put(std::vector<uint8_t>& out, uint64_t v, int size) const;
  void PutAt(std::vector<uint8_t>& out, size_t pos, uint64_t v, int size) const;
  size_t WriteIFD(std::vector<uint8_t>& out, const std::vector<TTag>& tags) const;
};

/// Shorthands for the common field types.
inline TTag Short(uint16_t id, std::vector<uint64_t> v) { return {id, 3, std::move(v)}; }
inline TTag Long(uint16_t id, std::vector<uint64_t> v) { return {id, 4, std::move(v)}; }
inline TTag Rational(uint16_t id, uint64_t num, uint64_t den) { return {id, 5, {num, den}}; }
inline TTag Ascii(uint16_t id, const std::string& s) {
  TTag t{id, 2, {}};
  for (char c : s) t.Values.push_back(uint8_t(c));
  t.Values.push_back(0);
  return t;
}
inline TTag Bytes(uint16_t id, const std::vector<uint8_t>& b, uint16_t type = 7) {
  TTag t{id, type, {}};
  for (uint8_t c : b) t.Values.push_back(c);
  return t;
}

/// A simple uncompressed strip page: width, height, bits, samples,
/// photometric and the rows (one strip unless RowsPerStrip is given).
TPageSpec SimplePage(int W, int H, int Bits, int Samples, int Photometric,
                     const std::vector<uint8_t>& Pixels, int RowsPerStrip = 0);

/// The outcome of reading one page, and what to read.
using TReadResult = pg::TTIFFPageRead;
using TReadOptions = pg::TTIFFPageRequest;

void ReadTiff(pg::TPgStream& Stream, const TReadOptions& O, TReadResult& R);
void ReadTiff(const std::vector<uint8_t>& File, const TReadOptions& O, TReadResult& R);

/// The page as R, G, B, A bytes (via pg24RGB and the mask; alpha 255 when
/// there is no mask), rows top to bottom.
std::vector<uint8_t> ToRGBA(const pg::TPgBitmap& Bitmap, const pg::TPgMask* Mask);

}  // namespace pgtest
