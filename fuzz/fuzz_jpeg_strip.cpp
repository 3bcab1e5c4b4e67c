// The strip decoders behind JPEG, old-style JPEG and Deflate pages on hostile
// input. The first byte picks the decoder:
//   0: a JPEG stream, optionally with a tables stream split off the front,
//      decoded with the options and bounds taken from a small header (and,
//      when asked, a second time through the kept decompressor);
//   1: a Deflate strip inflated into an output of a size from the input,
//      the predictor undone over its rows, and the strip compressed and
//      inflated again, which must give it back;
//   2: an old-style JPEG page whose directory values come from a header and
//      point into the input itself, read as the file.
// Every result is checked against the bounds it was given, and every decoded
// row is read so that a short allocation shows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "tiff/codec/deflate.h"
#include "tiff/codec/jpeg.h"
#include "tiff/codec/ojpeg.h"
#include "tiff/codec/predictor.h"

namespace {

// Reads little-endian fields from the front of the input; zeros past its end.
struct TFields {
  const uint8_t* Data;
  size_t Size, Pos = 0;
  uint32_t U8() { return Pos < Size ? Data[Pos++] : 0; }
  uint32_t U16() { return U8() | U8() << 8; }
  uint32_t U32() { return U16() | U16() << 16; }
  std::span<const uint8_t> Rest() const {
    return Pos < Size ? std::span<const uint8_t>(Data + Pos, Size - Pos) : std::span<const uint8_t>();
  }
};

volatile uint32_t gSink;

// Touches every byte of every row of the bitmap.
void ReadAllRows(const pg::TPgBitmap& b) {
  if (b.IsEmpty()) return;
  const size_t bytes = (size_t(b.Width()) * size_t(b.BitCount()) + 7) / 8;
  uint32_t sum = 0;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.Scanline(y);
    for (size_t i = 0; i < bytes; ++i) sum += row[i];
  }
  gSink = sum;
}

void CheckDecoded(const pg::TPgBitmap& out, int lines, const pg::TPgJPEGDecodeOptions& o) {
  if (lines < 0 || (lines > 0 && out.IsEmpty()) || (!out.IsEmpty() && lines > out.Height())) std::abort();
  if (out.IsEmpty()) return;
  if ((o.MaxWidth > 0 && out.Width() > o.MaxWidth) || (o.MaxHeight > 0 && out.Height() > o.MaxHeight) ||
      (o.Lines >= 0 && out.Height() > o.Lines))
    std::abort();
  ReadAllRows(out);
}

// Header: flags, max width (2), max height (2), lines (1), tables length (2);
// then the tables stream and the image stream. Flags: 1 data is RGB, 2
// inverted CMYK, 4 native format, 8 a second pass through the kept
// decompressor, 16 a line count, 32 progress reports, 64 of which the third
// cancels the first pass.
void FuzzJpeg(TFields& f) {
  const uint32_t flags = f.U8();
  pg::TPgJPEGDecodeOptions o;
  o.DataIsRGB = flags & 1;
  o.InvertedCMYK = flags & 2;
  o.NativePixelFormat = flags & 4;
  o.MaxWidth = int(f.U16());
  o.MaxHeight = int(f.U16());
  const int lines = int(f.U8());
  o.Lines = flags & 16 ? lines : -1;
  size_t tablesLen = f.U16();
  std::span<const uint8_t> rest = f.Rest();
  if (tablesLen > rest.size()) tablesLen = 0;
  std::span<const uint8_t> tables = rest.first(tablesLen), stream = rest.subspan(tablesLen);

  pg::TPgJPEGDecompressorPtr slot;
  const int passes = flags & 8 ? 2 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    bool abort = false;
    int reports = 0;
    pg::TPgProgressEvent onProgress;
    if (flags & 32)
      onProgress = [&](void*, int) {
        if (++reports == 3 && pass == 0 && (flags & 64)) abort = true;
      };
    pg::TProgressRec progress(onProgress, nullptr, &abort);
    pg::TPgBitmap out;
    const bool keep = pass + 1 < passes;
    const int n = pg::DecodeJPEGStream(stream, pass == 0 ? tables : std::span<const uint8_t>(), out, keep, slot, o,
                                       progress);
    // The decompressor stays only when asked, and is missing then only after a failure.
    if (slot ? !keep : keep && !abort) std::abort();
    CheckDecoded(out, n, o);
  }
  pg::TPgJPEGFrameInfo info;
  pg::ReadJPEGFrameInfo(stream, info);
  pg::TPgMemoryStream m(stream.data(), int64_t(stream.size()));
  if (pg::JPEGStreamLength(m) < 0 || m.Position() != 0) std::abort();
}

// Header: output size (3, at most 1 MiB), predictor (1), row bytes (2);
// then the strip.
void FuzzDeflate(TFields& f) {
  const size_t outSize = f.U16() | size_t(f.U8()) << 16;
  const uint32_t pred = f.U8();
  const size_t rowBytes = f.U16();
  std::span<const uint8_t> in = f.Rest();
  std::vector<uint8_t> out(std::min<size_t>(outSize, size_t(1) << 20));
  const pg::TCodecResult r = pg::InflateStrip(in, out);
  if (r.Produced > out.size() || r.Consumed > in.size()) std::abort();
  if (r.Status == pg::TCodecStatus::Ok && r.Produced != out.size() && r.Consumed == 0) std::abort();

  if (pred != 0 && rowBytes != 0) {
    static const unsigned kBits[] = {8, 16, 32, 64};
    const unsigned bits = kBits[pred & 3], spp = 1 + (pred >> 2) % 4;
    for (size_t at = 0; at + rowBytes <= r.Produced; at += rowBytes)
      pg::UndoHorizontalDifferencing(std::span<uint8_t>(out.data() + at, rowBytes), bits, spp,
                                     pred & 64 ? std::endian::big : std::endian::little);
  }

  std::vector<uint8_t> packed, back(in.size());
  if (!pg::DeflateBuffer(in, pg::DeflateLevelFor(int(pred % 3)), packed)) std::abort();
  const pg::TCodecResult rt = pg::InflateStrip(packed, back);
  if (!rt.ok() || rt.Produced != in.size() || (!in.empty() && std::memcmp(back.data(), in.data(), in.size()) != 0))
    std::abort();
}

void ReadList(TFields& f, std::vector<uint64_t>& v, unsigned maxCount) {
  const unsigned n = f.U8() % (maxCount + 1);
  for (unsigned i = 0; i < n; ++i) v.push_back(f.U32());
}

// Header: base (1), width (2), height (2), rows per strip (2), strips
// (count, then offset and byte count of each), tiles (likewise), the
// interchange-format offset and length, and the three table lists. Offsets
// are into the whole input, which is the file.
void FuzzOJpeg(const uint8_t* data, size_t size, TFields& f) {
  pg::TOJPEGPageInfo info;
  info.Base = f.U8();
  info.Width = int(f.U16() % 1025);
  info.Height = int(f.U16() % 1025);
  info.RowsPerStrip = int(f.U16());
  std::vector<uint64_t> strips, tiles;
  ReadList(f, strips, 8);
  ReadList(f, tiles, 4);
  for (size_t i = 0; i + 1 < strips.size(); i += 2) {
    info.StripOffsets.push_back(strips[i]);
    info.StripByteCounts.push_back(strips[i + 1]);
  }
  for (size_t i = 0; i + 1 < tiles.size(); i += 2) {
    info.TileOffsets.push_back(tiles[i]);
    info.TileByteCounts.push_back(tiles[i + 1]);
  }
  info.JPEGInterchangeFormat = f.U32();
  info.JPEGInterchangeFormatLength = f.U32();
  ReadList(f, info.JPEGQTables, 4);
  ReadList(f, info.JPEGDCTables, 4);
  ReadList(f, info.JPEGACTables, 4);

  pg::TPgMemoryStream file(data, int64_t(size));
  bool abort = false;
  pg::TProgressRec progress(nullptr, nullptr, &abort);
  pg::TPgBitmap page;
  const bool ok = pg::DecodeOJPEGPage(file, info, page, progress);
  if (ok == abort) std::abort();
  if (ok && (page.Width() != info.Width || page.Height() != info.Height)) std::abort();
  ReadAllRows(page);
  std::vector<uint8_t> built;
  pg::BuildOJPEGStream(file, info, built);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  TFields f{data, size, 1};
  switch (data[0] % 3) {
    case 0: FuzzJpeg(f); break;
    case 1: FuzzDeflate(f); break;
    default: FuzzOJpeg(data, size, f); break;
  }
  return 0;
}
