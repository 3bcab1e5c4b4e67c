#include "tiff/codec/ojpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "base/limits.h"
#include "tiff/codec/jpeg.h"

namespace pg {

namespace {

// Base plus an offset from the file; an offset that would wrap past 2^64
// (BigTIFF offsets are 64-bit) lands beyond any stream instead of back at
// its start.
uint64_t At(uint64_t Base, uint64_t Offset) { return Offset > UINT64_MAX - Base ? UINT64_MAX : Base + Offset; }

// Reads Count bytes at Offset; false (nothing appended) when they are not all
// inside the stream.
bool ReadAt(TPgStream& s, uint64_t Offset, uint64_t Count, std::vector<uint8_t>& out) {
  int64_t size = s.Size();
  if (Offset > uint64_t(size) || Count > uint64_t(size) - Offset) return false;
  size_t old = out.size();
  out.resize(old + size_t(Count));
  s.Seek(int64_t(Offset));
  if (s.Read(out.data() + old, int64_t(Count)) != int64_t(Count)) {
    out.resize(old);
    return false;
  }
  return true;
}

void PutSegment(std::vector<uint8_t>& out, uint8_t marker, const std::vector<uint8_t>& data) {
  size_t len = data.size() + 2;
  out.insert(out.end(), {0xFF, marker, uint8_t(len >> 8), uint8_t(len)});
  out.insert(out.end(), data.begin(), data.end());
}

// A Huffman table tag: 16 count bytes and as many symbols as they add up to.
bool ReadHuffman(TPgStream& s, uint64_t Offset, uint8_t ClassAndId, std::vector<uint8_t>& seg) {
  seg.assign(1, ClassAndId);
  if (!ReadAt(s, Offset, 16, seg)) return false;
  unsigned total = 0;
  for (int i = 1; i <= 16; ++i) total += seg[size_t(i)];
  return total <= 256 && ReadAt(s, Offset + 16, total, seg);
}

// Copies a decoded strip or whole image into the page at row Y.
void Place(const TPgBitmap& part, TPgBitmap& page, int Y) {
  if (part.IsEmpty()) return;
  part.CopyRectTo(page, 0, 0, 0, Y, std::min(part.Width(), page.Width()),
                  std::min(part.Height(), page.Height() - Y), false);
}

// libjpeg's fatal errors jump back to the decode in progress.
struct TYccErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void YccErrorExit(j_common_ptr c) { std::longjmp(reinterpret_cast<TYccErrorMgr*>(c->err)->jump, 1); }
void YccQuiet(j_common_ptr, int) {}

struct TDecompress {
  jpeg_decompress_struct info{};
  TYccErrorMgr err{};
  TDecompress() {
    info.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = YccErrorExit;
    err.pub.emit_message = YccQuiet;
    jpeg_create_decompress(&info);
  }
  ~TDecompress() { jpeg_destroy_decompress(&info); }
  TDecompress(const TDecompress&) = delete;
  TDecompress& operator=(const TDecompress&) = delete;
};

// A three-component stream of a YCbCr page: decoded to YCbCr without
// libjpeg's smoothing upsampler (each chroma sample covers its block), then
// converted with the page's own conversion. Returns the lines decoded; a
// stream libjpeg gives up on sets failed and keeps the lines before.
int DecodeYCbCrInto(const std::vector<uint8_t>& stream, TPgBitmap& part, int maxW, int maxH,
                    const TYCbCrToRGB& Convert, bool& failed) {
  TDecompress d;
  jpeg_decompress_struct& c = d.info;
  std::vector<uint8_t> ycc, rgb;
  volatile int lines = 0;
  if (setjmp(d.err.jump)) {
    failed = true;
    return lines;
  }
  jpeg_mem_src(&c, stream.data(), (unsigned long)stream.size());
  if (jpeg_read_header(&c, TRUE) != JPEG_HEADER_OK || c.num_components != 3) {
    failed = true;
    return 0;
  }
  c.jpeg_color_space = JCS_YCbCr;
  c.out_color_space = JCS_YCbCr;
  c.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&c);
  const int w = std::min<int>(int(c.output_width), maxW > 0 ? maxW : int(c.output_width));
  const int h = std::min<int>(int(c.output_height), maxH > 0 ? maxH : int(c.output_height));
  if (w <= 0 || h <= 0 || !part.Allocate(w, h, pg24RGB, 0)) {
    failed = true;
    return 0;
  }
  ycc.resize(size_t(c.output_width) * 3);
  rgb.resize(size_t(w) * 3);
  while (lines < h && c.output_scanline < c.output_height) {
    JSAMPROW row = ycc.data();
    if (jpeg_read_scanlines(&c, &row, 1) != 1) break;
    Convert.Row(ycc.data(), 3, rgb.data(), w);
    uint8_t* dst = part.Scanline(lines);
    for (int x = 0; x < w; ++x) {
      dst[3 * x] = rgb[3 * size_t(x) + 2];
      dst[3 * x + 1] = rgb[3 * size_t(x) + 1];
      dst[3 * x + 2] = rgb[3 * size_t(x)];
    }
    lines = lines + 1;
  }
  // A stream cut short makes libjpeg pad the rest of the frame with grey:
  // only what the data held counts.
  if (d.err.pub.num_warnings > 0 && lines < h) failed = true;
  jpeg_abort_decompress(&c);
  return lines;
}

int DecodeInto(const std::vector<uint8_t>& stream, TPgBitmap& part, int maxW, int maxH, bool& failed,
               TProgressRec* shared, const TYCbCrToRGB* YCbCr = nullptr) {
  TPgJPEGFrameInfo frame;
  if (YCbCr != nullptr && !YCbCr->Empty() && ReadJPEGFrameInfo(stream, frame) && frame.Components == 3 &&
      CheckImageDimensions(frame.Width, frame.Height, 24)) {
    failed = false;
    return DecodeYCbCrInto(stream, part, maxW, maxH, *YCbCr, failed);
  }
  bool abort = false;
  TProgressRec local(shared ? shared->OnProgress : nullptr, shared ? shared->Sender : nullptr, &abort);
  TPgJPEGDecompressorPtr slot;
  TPgJPEGDecodeOptions o;
  o.MaxWidth = maxW;
  o.MaxHeight = maxH;
  int lines = DecodeJPEGStream(stream, {}, part, false, slot, o, local);
  failed = abort;
  return lines;
}

}  // namespace

bool BuildOJPEGStream(TPgStream& Stream, const TOJPEGPageInfo& Info, std::vector<uint8_t>& Out) {
  Out.clear();
  if (Info.TileOffsets.empty() || Info.TileByteCounts.empty()) return false;
  Out.insert(Out.end(), {0xFF, 0xD8});
  PutSegment(Out, 0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 72, 0, 72, 0, 0});
  size_t n = 0;
  std::vector<uint8_t> seg;
  for (size_t t = 0; t < 4 && t < Info.JPEGQTables.size() && Info.JPEGQTables[t] > 0; ++t) {
    seg.assign(1, uint8_t(t));
    if (!ReadAt(Stream, At(uint64_t(Info.Base), Info.JPEGQTables[t]), 64, seg)) return false;
    PutSegment(Out, 0xDB, seg);
    ++n;
  }
  if (n == 0 || Info.JPEGDCTables.size() < n || Info.JPEGACTables.size() < n) return false;
  seg = {8, uint8_t(Info.Height >> 8), uint8_t(Info.Height), uint8_t(Info.Width >> 8), uint8_t(Info.Width),
         uint8_t(n)};
  auto factor = [](int f) { return f == 2 || f == 4 ? f : 1; };
  uint8_t luma = n >= 3 ? uint8_t(factor(Info.YCbCrSubH) << 4 | factor(Info.YCbCrSubV)) : 0x11;
  for (size_t i = 0; i < n; ++i) seg.insert(seg.end(), {uint8_t(i + 1), i == 0 ? luma : uint8_t(0x11), uint8_t(i)});
  PutSegment(Out, 0xC0, seg);
  for (size_t i = 0; i < n; ++i) {
    if (!ReadHuffman(Stream, At(uint64_t(Info.Base), Info.JPEGDCTables[i]), uint8_t(i), seg)) return false;
    PutSegment(Out, 0xC4, seg);
  }
  for (size_t i = 0; i < n; ++i) {
    if (!ReadHuffman(Stream, At(uint64_t(Info.Base), Info.JPEGACTables[i]), uint8_t(0x10 + i), seg)) return false;
    PutSegment(Out, 0xC4, seg);
  }
  seg = {uint8_t(n)};
  for (size_t i = 0; i < n; ++i) seg.insert(seg.end(), {uint8_t(i + 1), uint8_t(16 * i + i)});
  seg.insert(seg.end(), {0, 63, 0});
  PutSegment(Out, 0xDA, seg);
  if (!ReadAt(Stream, At(uint64_t(Info.Base), Info.TileOffsets[0]), Info.TileByteCounts[0], Out)) return false;
  Out.insert(Out.end(), {0xFF, 0xD9});
  return true;
}

bool DecodeOJPEGPage(TPgStream& Stream, const TOJPEGPageInfo& Info, TPgBitmap& Page, TProgressRec& Progress) {
  if (!Page.Allocate(Info.Width, Info.Height, pg24RGB, 0)) {
    Progress.Abort();
    return false;
  }
  const uint64_t base = uint64_t(Info.Base);
  const uint64_t size = uint64_t(Stream.Size());
  std::vector<uint8_t> stream;
  bool anyFailure = false;

  if (!Info.StripByteCounts.empty() && !Info.StripOffsets.empty()) {
    int rps = Info.RowsPerStrip > 0 && Info.RowsPerStrip <= Info.Height ? Info.RowsPerStrip : Info.Height;
    size_t strips = std::min(Info.StripOffsets.size(), Info.StripByteCounts.size());
    // The start-of-scan segment of strip 0, reused in front of later strips.
    std::vector<uint8_t> sos;
    if (strips > 1 && ReadAt(Stream, At(base, Info.StripOffsets[0]), 4, sos)) {
      uint64_t len = uint64_t(sos[2]) << 8 | sos[3];
      sos.clear();
      if (!ReadAt(Stream, At(base, Info.StripOffsets[0]), len + 2, sos)) sos.clear();
    }
    for (size_t i = 0; i < strips && !Progress.IsAborting(); ++i) {
      int y = int(std::min<uint64_t>(uint64_t(rps) * i, uint64_t(Info.Height)));
      if (y >= Info.Height) break;
      stream.clear();
      ReadAt(Stream, At(base, Info.JPEGInterchangeFormat), Info.JPEGInterchangeFormatLength, stream);
      if (i > 0) stream.insert(stream.end(), sos.begin(), sos.end());
      uint64_t off = At(base, Info.StripOffsets[i]);
      uint64_t count = off < size ? std::min(Info.StripByteCounts[i], size - off) : 0;
      ReadAt(Stream, off, count, stream);
      TPgBitmap part;
      bool failed = false;
      int lines = DecodeInto(stream, part, Info.Width, rps, failed, strips == 1 ? &Progress : nullptr, &Info.YCbCr);
      // A strip that is mostly readable counts as read.
      if (failed && lines <= rps / 2) anyFailure = true;
      Place(part, Page, y);
      if (strips > 1) Progress.Report(double(i + 1) * 100.0 / double(strips));
    }
  } else if (Info.JPEGInterchangeFormat == 0 && Info.StripOffsets.empty() && !Info.TileOffsets.empty() &&
             !Info.JPEGQTables.empty() && Info.JPEGQTables[0] && !Info.JPEGDCTables.empty() &&
             Info.JPEGDCTables[0] && !Info.JPEGACTables.empty() && Info.JPEGACTables[0]) {
    TPgBitmap part;
    bool failed = !BuildOJPEGStream(Stream, Info, stream);
    if (!failed) DecodeInto(stream, part, Info.Width, Info.Height, failed, &Progress, &Info.YCbCr);
    anyFailure = failed;
    Place(part, Page, 0);
  } else {
    uint64_t start = Info.JPEGInterchangeFormat != 0 || Info.StripOffsets.empty()
                         ? At(base, Info.JPEGInterchangeFormat)
                         : At(base, Info.StripOffsets[0]);
    anyFailure = true;
    if (start < size) {
      Stream.Seek(int64_t(start));
      int64_t len = JPEGStreamLength(Stream);
      // A stream that ends exactly at the end of the file is whole.
      if (len > 0 && start + uint64_t(len) <= size && ReadAt(Stream, start, uint64_t(len), stream)) {
        TPgBitmap part;
        bool failed = false;
        DecodeInto(stream, part, Info.Width, Info.Height, failed, &Progress, &Info.YCbCr);
        anyFailure = failed;
        Place(part, Page, 0);
      }
    }
  }
  if (anyFailure) Progress.Abort();
  return !anyFailure;
}

}  // namespace pg
