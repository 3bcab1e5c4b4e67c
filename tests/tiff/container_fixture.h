// A tiny TIFF byte builder for container tests: header and directories in
// either byte order and either layout (classic or BigTIFF), with entries
// whose value bytes and counts are chosen freely, so that damaged and hostile
// files can be made as easily as sound ones.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/stream.h"
#include "tiff/tiff_types.h"

namespace pgtest {

struct FixtureEntry {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint64_t Count = 0;
  std::vector<uint8_t> Value;  ///< value bytes in the file's byte order
  bool RawField = false;       ///< store FieldValue in the value field as it is
  uint64_t FieldValue = 0;
};

class TiffBuilder {
 public:
  TiffBuilder(bool LittleEndian, bool BigTIFF) : fLE(LittleEndian), fBig(BigTIFF) {
    Bytes.resize(fBig ? 16 : 8);
    Put(0, fLE ? 0x4949 : 0x4D4D, 2);
    Put(2, fBig ? 43 : 42, 2);
    if (fBig) {
      Put(4, 8, 2);
      Put(6, 0, 2);
    }
  }

  std::vector<uint8_t> Bytes;
  bool LittleEndian() const { return fLE; }
  bool Big() const { return fBig; }
  int FieldSize() const { return fBig ? 8 : 4; }

  /// Writes an unsigned value of n bytes at pos in the file's byte order.
  void Put(size_t pos, uint64_t v, int n) {
    if (Bytes.size() < pos + size_t(n)) Bytes.resize(pos + size_t(n));
    for (int i = 0; i < n; ++i) {
      uint8_t b = uint8_t(v >> (8 * i));
      Bytes[pos + size_t(fLE ? i : n - 1 - i)] = b;
    }
  }
  void SetFirst(uint64_t off) { Put(fBig ? 8 : 4, off, fBig ? 8 : 4); }

  // ---- value encoders ----
  std::vector<uint8_t> Enc(const std::vector<uint64_t>& items, int size) const {
    std::vector<uint8_t> out(items.size() * size_t(size));
    for (size_t k = 0; k < items.size(); ++k)
      for (int i = 0; i < size; ++i)
        out[k * size_t(size) + size_t(fLE ? i : size - 1 - i)] = uint8_t(items[k] >> (8 * i));
    return out;
  }
  FixtureEntry Ints(uint16_t tag, uint16_t type, const std::vector<int64_t>& v) const {
    std::vector<uint64_t> u(v.begin(), v.end());
    return {tag, type, v.size(), Enc(u, pg::TIFFTypeSize(type))};
  }
  FixtureEntry Rationals(uint16_t tag, uint16_t type, const std::vector<std::pair<int64_t, int64_t>>& v) const {
    std::vector<uint64_t> u;
    for (auto& [n, d] : v) {
      u.push_back(uint32_t(n));
      u.push_back(uint32_t(d));
    }
    return {tag, type, v.size(), Enc(u, 4)};
  }
  FixtureEntry Ascii(uint16_t tag, const std::string& s, uint16_t type = pg::tifftype::Ascii) const {
    return {tag, type, s.size(), std::vector<uint8_t>(s.begin(), s.end())};
  }
  FixtureEntry Floats(uint16_t tag, const std::vector<float>& v) const {
    std::vector<uint64_t> u;
    for (float f : v) {
      uint32_t b;
      std::memcpy(&b, &f, 4);
      u.push_back(b);
    }
    return {tag, pg::tifftype::Float, v.size(), Enc(u, 4)};
  }
  FixtureEntry Doubles(uint16_t tag, const std::vector<double>& v) const {
    std::vector<uint64_t> u;
    for (double f : v) {
      uint64_t b;
      std::memcpy(&b, &f, 8);
      u.push_back(b);
    }
    return {tag, pg::tifftype::Double, v.size(), Enc(u, 8)};
  }
  /// An entry whose count and value field are given as they are (hostile
  /// counts and offsets).
  static FixtureEntry Raw(uint16_t tag, uint16_t type, uint64_t count, uint64_t field) {
    FixtureEntry e{tag, type, count, {}};
    e.RawField = true;
    e.FieldValue = field;
    return e;
  }

  /// Appends a directory at the next even offset, followed by its out-of-line
  /// values; returns its offset. The count field can be overridden.
  uint64_t AddDirectory(const std::vector<FixtureEntry>& entries, uint64_t next = 0,
                        int64_t countOverride = -1) {
    if (Bytes.size() & 1) Bytes.push_back(0);
    const size_t dir = Bytes.size();
    const int cs = fBig ? 8 : 2, es = fBig ? 20 : 12, fs = FieldSize();
    Put(dir, countOverride >= 0 ? uint64_t(countOverride) : entries.size(), cs);
    size_t valuePos = dir + size_t(cs) + entries.size() * size_t(es) + size_t(fs);
    Bytes.resize(valuePos);
    for (size_t i = 0; i < entries.size(); ++i) {
      const FixtureEntry& e = entries[i];
      size_t p = dir + size_t(cs) + i * size_t(es);
      Put(p, e.Tag, 2);
      Put(p + 2, e.Type, 2);
      Put(p + 4, e.Count, fBig ? 8 : 4);
      size_t field = p + (fBig ? 12 : 8);
      if (e.RawField) {
        Put(field, e.FieldValue, fs);
      } else if (e.Value.size() <= size_t(fs)) {
        if (!e.Value.empty()) std::memcpy(Bytes.data() + field, e.Value.data(), e.Value.size());
      } else {
        if (Bytes.size() & 1) Bytes.push_back(0);
        Put(field, Bytes.size(), fs);
        Bytes.insert(Bytes.end(), e.Value.begin(), e.Value.end());
      }
    }
    Put(dir + size_t(cs) + entries.size() * size_t(es), next, fs);
    fDirs.push_back({dir, entries.size()});
    return dir;
  }
  /// Rewrites the next-directory field of the directory at dirOffset.
  void SetNext(uint64_t dirOffset, uint64_t next) {
    for (auto& [d, n] : fDirs)
      if (d == dirOffset) Put(d + (fBig ? 8 : 2) + n * (fBig ? 20 : 12), next, FieldSize());
  }

 private:
  bool fLE, fBig;
  std::vector<std::pair<size_t, size_t>> fDirs;
};

/// A read-only stream of a declared size that reads as zeros except for a
/// few byte regions: lets tests place directories beyond 4 GiB without
/// making such a file.
class SparseStream : public pg::TPgStream {
 public:
  explicit SparseStream(int64_t size) : fSize(size) {}
  void Place(int64_t pos, std::vector<uint8_t> bytes) { fRegions.emplace_back(pos, std::move(bytes)); }
  int64_t Read(void* Buffer, int64_t Count) override {
    if (Count <= 0 || fPos >= fSize) return 0;
    int64_t n = std::min(Count, fSize - fPos);
    auto* out = static_cast<uint8_t*>(Buffer);
    std::memset(out, 0, size_t(n));
    for (auto& [p, b] : fRegions) {
      int64_t lo = std::max(p, fPos), hi = std::min(p + int64_t(b.size()), fPos + n);
      if (lo < hi) std::memcpy(out + (lo - fPos), b.data() + (lo - p), size_t(hi - lo));
    }
    fPos += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, pg::TPgSeekOrigin Origin) override {
    int64_t base = Origin == pg::TPgSeekOrigin::Begin ? 0 : Origin == pg::TPgSeekOrigin::Current ? fPos : fSize;
    if (base + Offset < 0) return -1;
    return fPos = base + Offset;
  }
  int64_t Position() const override { return fPos; }
  int64_t Size() const override { return fSize; }

 private:
  int64_t fSize, fPos = 0;
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> fRegions;
};


// A 3 x 2 page of 8-bit grey with four extra samples of no stated meaning,
// uncompressed: more samples than an image holds.
inline void WriteFiveSamplePage(const std::string& Path) {
  using namespace pg;
  TiffBuilder b(true, false);
  const size_t data = b.Bytes.size();
  for (int i = 0; i < 30; ++i) b.Bytes.push_back(uint8_t(i * 9));
  const int64_t at = int64_t(data);
  const uint64_t dir = b.AddDirectory({b.Ints(tifftag::ImageWidth, tifftype::Short, {3}),
                                       b.Ints(tifftag::ImageLength, tifftype::Short, {2}),
                                       b.Ints(tifftag::BitsPerSample, tifftype::Short, {8, 8, 8, 8, 8}),
                                       b.Ints(tifftag::Compression, tifftype::Short, {1}),
                                       b.Ints(tifftag::PhotometricInterpretation, tifftype::Short, {1}),
                                       b.Ints(tifftag::StripOffsets, tifftype::Long, {at}),
                                       b.Ints(tifftag::SamplesPerPixel, tifftype::Short, {5}),
                                       b.Ints(tifftag::RowsPerStrip, tifftype::Short, {2}),
                                       b.Ints(tifftag::StripByteCounts, tifftype::Long, {30}),
                                       b.Ints(tifftag::ExtraSamples, tifftype::Short, {0, 0, 0, 0})});
  b.SetFirst(dir);
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(b.Bytes.data()),
                                              std::streamsize(b.Bytes.size()));
}

}  // namespace pgtest
