/*
 * Builds TIFF files byte by byte from page descriptions, in either byte order and as classic or
 * BigTIFF, and turns decoded bitmaps into RGBA for comparison. Build lays down each page's blocks,
 * then its SubIFD, then its directory, and patches the directory's offset into the link field
 * before it. Offsets are positions in the growing output vector, so the order of writes decides
 * them.
 */
#include "tests/tiff/reader_test_util.h"

#include <algorithm>
#include <bit>

#include "base/progress.h"
#include "tiff/tiff_types.h"

namespace pgtest {

void TTiffBuilder::Put(std::vector<uint8_t>& out, uint64_t v, int size) const {
  size_t pos = out.size();
  out.resize(pos + size_t(size));
  PutAt(out, pos, v, size);
}

// Overwrites bytes that must already exist. 0x0102 in two bytes becomes 01 02 big-endian and 02 01
// little-endian; bits above size bytes are dropped.
void TTiffBuilder::PutAt(std::vector<uint8_t>& out, size_t pos, uint64_t v, int size) const {
  for (int i = 0; i < size; ++i) {
    int shift = BigEndian ? 8 * (size - 1 - i) : 8 * i;
    out[pos + size_t(i)] = uint8_t(v >> shift);
  }
}

namespace {
int ItemSize(uint16_t type) {
  switch (type) {
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 1;
  }
}
bool IsRational(uint16_t type) { return type == 5 || type == 10; }
}  // namespace

// Writes the directory at the end of out, its out-of-line values after it;
// returns the position of its next-directory field.
size_t TTiffBuilder::WriteIFD(std::vector<uint8_t>& out, const std::vector<TTag>& tagsIn) const {
  std::vector<TTag> tags = tagsIn;
  // TIFF wants entries in ascending tag order; the stable sort keeps duplicates of a tag in the
  // order given.
  std::stable_sort(tags.begin(), tags.end(), [](const TTag& a, const TTag& b) { return a.Id < b.Id; });
  int entry = BigTIFF ? 20 : 12, field = BigTIFF ? 8 : 4, countSize = BigTIFF ? 8 : 2;
  size_t start = out.size();
  // Out-of-line values start right after the next-directory field. A classic directory at 8 with 6
  // tags puts them at 8 + 2 + 72 + 4 = 86.
  size_t valuePos = start + size_t(countSize) + tags.size() * size_t(entry) + size_t(field);
  std::vector<uint8_t> values;
  Put(out, tags.size(), countSize);
  for (const TTag& t : tags) {
    int size = ItemSize(t.Type);
    // Rationals are listed as numerator and denominator in turn: {300, 1} is one item of two
    // 4-byte halves, out of line in classic files but inline in BigTIFF.
    uint64_t count = IsRational(t.Type) ? t.Values.size() / 2 : t.Values.size();
    std::vector<uint8_t> data;
    for (uint64_t v : t.Values) Put(data, v, IsRational(t.Type) ? 4 : size);
    Put(out, t.Id, 2);
    Put(out, t.Type, 2);
    Put(out, count, BigTIFF ? 8 : 4);
    if (data.size() <= size_t(field)) {
      // Short values sit at the front of the field in both byte orders, with zeros after them.
      data.resize(size_t(field), 0);
      out.insert(out.end(), data.begin(), data.end());
    } else {
      // Padding goes by the position in the file, so each out-of-line value begins at an even
      // offset.
      if ((valuePos + values.size()) % 2) values.push_back(0);
      Put(out, valuePos + values.size(), field);
      values.insert(values.end(), data.begin(), data.end());
    }
  }
  size_t next = out.size();
  Put(out, 0, field);
  out.insert(out.end(), values.begin(), values.end());
  if (out.size() % 2) out.push_back(0);
  return next;
}

std::vector<uint8_t> TTiffBuilder::Build() const {
  std::vector<uint8_t> out;
  Put(out, BigEndian ? 0x4D4D : 0x4949, 2);
  Put(out, BigTIFF ? 43 : 42, 2);
  // Position of the offset field still to be filled: first the header's, then the next-directory
  // field of the page just written. The last one stays zero and ends the chain.
  size_t link;
  if (BigTIFF) {
    Put(out, 8, 2);
    Put(out, 0, 2);
    link = out.size();
    Put(out, 0, 8);
  } else {
    link = out.size();
    Put(out, 0, 4);
  }
  int field = BigTIFF ? 8 : 4;
  for (const TPageSpec& p : Pages) {
    std::vector<uint64_t> offsets, counts;
    for (const auto& b : p.Blocks) {
      offsets.push_back(out.size());
      counts.push_back(b.size());
      out.insert(out.end(), b.begin(), b.end());
      if (out.size() % 2) out.push_back(0);
    }
    std::vector<TTag> tags = p.Tags;
    uint16_t offTag = p.Tiled ? 324 : 273, cntTag = p.Tiled ? 325 : 279;
    auto has = [&](uint16_t id) {
      return std::any_of(tags.begin(), tags.end(), [&](const TTag& t) { return t.Id == id; });
    };
    // Offsets or counts the page already lists win over the computed ones, so a test can set its
    // own.
    if (!p.Blocks.empty() && !has(offTag)) tags.push_back(Long(offTag, offsets));
    if (!p.Blocks.empty() && !has(cntTag)) tags.push_back(Long(cntTag, counts));
    if (!p.SubIFD.empty()) {
      size_t sub = out.size();
      // The returned link is dropped, so the SubIFD's chain ends with it.
      WriteIFD(out, p.SubIFD);
      tags.push_back({p.SubIFDTag, uint16_t(BigTIFF ? 16 : 4), {sub}});
    }
    size_t ifd = out.size();
    PutAt(out, link, ifd, field);
    link = WriteIFD(out, tags);
  }
  return out;
}

TPageSpec SimplePage(int W, int H, int Bits, int Samples, int Photometric,
                     const std::vector<uint8_t>& Pixels, int RowsPerStrip) {
  TPageSpec p;
  p.Tags = {Long(256, {uint64_t(W)}), Long(257, {uint64_t(H)}),
            Short(258, std::vector<uint64_t>(size_t(Samples), uint64_t(Bits))),
            Short(259, {1}), Short(262, {uint64_t(Photometric)}), Short(277, {uint64_t(Samples)})};
  if (RowsPerStrip <= 0 || RowsPerStrip >= H) {
    p.Blocks.push_back(Pixels);
    return p;
  }
  p.Tags.push_back(Long(278, {uint64_t(RowsPerStrip)}));
  // Rows are padded to whole bytes: 10 one-bit pixels take (10 + 7) / 8 = 2.
  size_t rowBytes = (size_t(W) * Bits * Samples + 7) / 8;
  for (int y = 0; y < H; y += RowsPerStrip) {
    size_t a = size_t(y) * rowBytes, b = std::min(Pixels.size(), size_t(y + RowsPerStrip) * rowBytes);
    p.Blocks.emplace_back(Pixels.begin() + long(a), Pixels.begin() + long(b));
  }
  return p;
}

void ReadTiff(pg::TPgStream& Stream, const TReadOptions& O, TReadResult& R) {
  pg::TIFFReadPage(Stream, O, R);
}

void ReadTiff(const std::vector<uint8_t>& File, const TReadOptions& O, TReadResult& R) {
  pg::TPgMemoryStream s(File.data(), int64_t(File.size()));
  ReadTiff(s, O, R);
}

std::vector<uint8_t> ToRGBA(const pg::TPgBitmap& Bitmap, const pg::TPgMask* Mask) {
  const pg::TPgBitmap* rgb = &Bitmap;
  pg::TPgBitmap converted;
  if (Bitmap.PixelFormat() != pg::pg24RGB) {
    converted.Allocate(Bitmap.Width(), Bitmap.Height(), pg::pg24RGB);
    converted.CopyAndConvertFormat(Bitmap);
    rgb = &converted;
  }
  int w = rgb->Width(), h = rgb->Height();
  // A mask of another size is ignored and the pixels come out opaque.
  bool mask = Mask != nullptr && Mask->Width() == w && Mask->Height() == h;
  std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = rgb->Scanline(y);
    const uint8_t* a = mask ? Mask->Scanline(y) : nullptr;
    uint8_t* d = out.data() + size_t(y) * size_t(w) * 4;
    for (int x = 0; x < w; ++x, s += 3, d += 4) {
      // The 24-bit scanline holds blue first, so the outer two bytes are swapped.
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      // A 16-bit mask (16-bit pages read as such): its high byte, as libtiff shows it.
      d[3] = a == nullptr ? 255 : Mask->BitsPerPixel() == 16 ? a[2 * x + (std::endian::native == std::endian::little)] : a[x];
    }
  }
  return out;
}

}  // namespace pgtest
