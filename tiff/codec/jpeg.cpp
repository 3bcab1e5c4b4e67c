#include "tiff/codec/jpeg.h"

// jpeglib.h needs size_t and FILE declared first.
#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "base/limits.h"
#include "base/parallel.h"
#include "base/settings.h"
#include "image/convert_rows.h"

namespace pg {

namespace {

// The error manager: libjpeg calls error_exit on a fatal error and expects it
// not to return; we jump back to the setjmp of the call in progress. Only the
// Guarded* functions below call libjpeg, and they hold no objects with
// destructors across the jump.
struct TErrorMgr {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<TErrorMgr*>(cinfo->err);
  longjmp(err->jump, 1);
}

void OutputMessage(j_common_ptr) {}  // warnings and traces are not printed

void InstallErrorMgr(TErrorMgr& e) {
  jpeg_std_error(&e.pub);
  e.pub.error_exit = ErrorExit;
  e.pub.output_message = OutputMessage;
}

// Each scan of a multi-scan stream walks every block of the frame, however
// few bytes it has: a small stream with thousands of empty scans would keep
// the decoder busy for minutes. Well-formed streams have a few dozen at most.
constexpr int kMaxScans = 100;

void ScanLimitMonitor(j_common_ptr cinfo) {
  if (cinfo->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans)
    (*cinfo->err->error_exit)(cinfo);
}

// What libjpeg may spend on its whole-frame buffer (multi-scan streams; the
// only allocation it makes that grows with the frame's area): its
// coefficients take about twice the decoded bytes at full chroma
// resolution, so four times the kept rows' bytes serves any frame that
// matches its strip, with a floor for small strips. Beyond the budget
// libjpeg fails instead of buffering a huge frame a small stream claims.
long BufferBudget(int64_t OutputBytes) {
  int64_t budget = std::max<int64_t>(int64_t(256) << 20, OutputBytes * 4);
  budget = std::min(budget, PgGlobalSettings().MaxImageBytes);
  return long(std::min<int64_t>(budget, LONG_MAX));
}

// libjpeg's Huffman decoder takes its fast path only while a full MCU's
// worth of worst-case bytes (512 per block) is left in the buffer; the last
// few kilobytes of every strip would go through the slow path. The stream is
// therefore decoded from a copy followed by end-of-image markers, FF D9
// again and again, which is exactly what libjpeg's memory source hands out
// once the data has run out: every read past the end sees the same bytes as
// without the copy, so the result is the same, only sooner.
constexpr size_t kStreamPadding = 512 * 10 + 64;  // 10 blocks: the most an MCU holds (even)
// Larger streams are decoded where they are: their last few kilobytes do not
// pay for a copy of the whole.
constexpr size_t kPadLimit = size_t(4) << 20;

void FillPadding(uint8_t* p, size_t n) {
  for (size_t i = 0; i + 1 < n; i += 2) {
    p[i] = 0xFF;
    p[i + 1] = JPEG_EOI;
  }
}

void PadStream(std::span<const uint8_t> Stream, std::vector<uint8_t>& Out) {
  Out.resize(Stream.size() + kStreamPadding);
  if (!Stream.empty()) std::memcpy(Out.data(), Stream.data(), Stream.size());
  FillPadding(Out.data() + Stream.size(), kStreamPadding);
}

}  // namespace

void AppendJPEGPadding(std::vector<uint8_t>& Stream) {
  size_t n = Stream.size();
  Stream.resize(n + kStreamPadding);
  FillPadding(Stream.data() + n, kStreamPadding);
}

size_t JPEGStreamPadding() { return kStreamPadding; }

class TPgJPEGDecompressor {
 public:
  TPgJPEGDecompressor() = default;
  ~TPgJPEGDecompressor() {
    if (fCreated) jpeg_destroy_decompress(&fInfo);
  }
  bool Create() {
    InstallErrorMgr(fErr);
    fInfo.err = &fErr.pub;
    if (setjmp(fErr.jump)) return false;
    jpeg_create_decompress(&fInfo);
    fCreated = true;
    fProgress.progress_monitor = ScanLimitMonitor;
    fInfo.progress = &fProgress;
    return true;
  }
  /// Reads an abbreviated tables-only stream. A stream that goes on
  /// to an image only lends its tables: the decompressor is set back to wait
  /// for the next stream's header, or it would decode that stream's bytes
  /// as the scan of this one's frame.
  bool LoadTables(std::span<const uint8_t> Tables) {
    if (setjmp(fErr.jump)) {
      jpeg_abort_decompress(&fInfo);
      return false;
    }
    jpeg_mem_src(&fInfo, Tables.data(), (unsigned long)Tables.size());
    if (jpeg_read_header(&fInfo, FALSE) != JPEG_HEADER_TABLES_ONLY) jpeg_abort_decompress(&fInfo);
    return true;
  }
  jpeg_decompress_struct fInfo{};
  TErrorMgr fErr{};
  jpeg_progress_mgr fProgress{};
  bool fCreated = false;
  std::vector<uint8_t> fPadded;  // the stream being decoded, padded (see PadStream)
};

void TPgJPEGDecompressorDeleter::operator()(TPgJPEGDecompressor* d) const { delete d; }

namespace {

struct TDecodeState {
  TPgBitmap* Bitmap;
  int OutWidth = 0, OutHeight = 0;  // the bitmap's size (frame cut to the bounds)
  int Components = 0;               // output components per pixel
  bool InvertCMYK = false;
  bool CMYKToRGB = false;           // 4-component stream delivered as pg24RGB
  bool RGBA = false;                // 4 components: R, G, B and an extra sample
  TPgMask* Alpha = nullptr;         // where the extra sample goes (RGBA), or none
  bool Associated = false;          // RGBA colour multiplied by the alpha
  bool Direct = false;              // libjpeg writes the bitmap's rows itself
  std::vector<uint8_t> Row;         // one output row of the full frame width (not Direct)
  TProgressRec* Progress;
  int X0 = 0, Y0 = 0;               // where line 0 goes in the bitmap
  int DstBpp = 3;                   // bytes per pixel in the bitmap

  uint8_t* Dest(int line) const { return Bitmap->Scanline(Y0 + line) + size_t(X0) * size_t(DstBpp); }
};

void FinishRow(TDecodeState& s, int y) {
  uint8_t* dst = s.Dest(y);
  const uint8_t* src = s.Row.data();
  int w = s.OutWidth;
  if (s.RGBA) {
    for (int x = 0; x < w; ++x, src += 4, dst += 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    }
    if (s.Alpha != nullptr) {
      uint8_t* a = s.Alpha->Scanline(s.Y0 + y) + s.X0;
      src = s.Row.data();
      dst = s.Dest(y);
      for (int x = 0; x < w; ++x, src += 4, dst += 3) {
        const unsigned al = a[x] = src[3];
        if (!s.Associated || al == 255) continue;
        for (int i = 0; i < 3; ++i)
          dst[i] = al == 0 ? (dst[i] ? 255 : 0) : uint8_t(std::min(255u, dst[i] * 255u / al));
      }
    }
  } else if (s.Components == 4) {
    if (s.CMYKToRGB) {
      for (int x = 0; x < w; ++x, src += 4, dst += 3) {
        unsigned c = src[0], m = src[1], ye = src[2], k = src[3];
        if (s.InvertCMYK) c = 255 - c, m = 255 - m, ye = 255 - ye, k = 255 - k;
        // pgCMYK to RGB: R = k * c / 255 on the stored (255 - ink) bytes.
        dst[2] = uint8_t(k * c / 255);
        dst[1] = uint8_t(k * m / 255);
        dst[0] = uint8_t(k * ye / 255);
      }
    } else if (s.InvertCMYK) {
      for (int i = 0; i < w * 4; ++i) dst[i] = uint8_t(255 - src[i]);
    } else {
      std::memcpy(dst, src, size_t(w) * 4);
    }
  } else {
    std::memcpy(dst, src, size_t(w) * size_t(s.Components));
  }
}

// Reads the header and sets up the output: colour spaces, the bitmap cut to
// the bounds, the row buffer when rows need work after libjpeg. Returns the
// lines to decode, 0 when the stream is refused. Runs under the caller's
// setjmp, with only trivially destructible locals.
int64_t PrepareOutput(jpeg_decompress_struct& ci, std::span<const uint8_t> Stream, const TPgJPEGDecodeOptions& o,
                      TDecodeState& s) {
  jpeg_mem_src(&ci, Stream.data(), (unsigned long)Stream.size());
  if (jpeg_read_header(&ci, TRUE) != JPEG_HEADER_OK) return 0;
  int comps = ci.num_components;
  bool gray = comps == 1;
  bool cmyk = comps == 4;
  if (comps != 1 && comps != 3 && comps != 4) return 0;
  const bool rgba = cmyk && o.FourthIsAlpha;
  if (rgba) {
    // libtiff's reading of such a page: the components as stored.
    ci.jpeg_color_space = JCS_UNKNOWN;
    ci.out_color_space = JCS_UNKNOWN;
  } else if (cmyk) {
    ci.out_color_space = JCS_CMYK;
  } else if (gray) {
    ci.out_color_space = o.NativePixelFormat ? JCS_GRAYSCALE : JCS_EXT_BGR;
  } else {
    if (o.DataIsRGB) ci.jpeg_color_space = JCS_RGB;
    ci.out_color_space = JCS_EXT_BGR;
  }
  ci.dct_method = JDCT_ISLOW;
  jpeg_calc_output_dimensions(&ci);

  // The frame's size comes from the file: bound it before allocating.
  int64_t fw = ci.output_width, fh = ci.output_height;
  int64_t w = o.MaxWidth > 0 ? std::min<int64_t>(fw, o.MaxWidth) : fw;
  int64_t h = o.MaxHeight > 0 ? std::min<int64_t>(fh, o.MaxHeight) : fh;
  if (o.Lines >= 0) h = std::min<int64_t>(h, o.Lines);
  // A multi-scan stream is buffered whole before the first row comes out,
  // so its full frame must pass the size check, not just the rows kept.
  bool wholeFrame = jpeg_has_multiple_scans(&ci);
  if (!CheckImageDimensions(fw, wholeFrame ? fh : 1, 32) || !CheckImageDimensions(w, h, 32)) return 0;
  ci.mem->max_memory_to_use = BufferBudget(w * h * ci.output_components);
  TPgPixelFormat pf = cmyk && !rgba ? (o.NativePixelFormat ? pgCMYK : pg24RGB)
                                    : (gray && o.NativePixelFormat ? pg8g : pg24RGB);
  s.DstBpp = pf == pgCMYK ? 4 : pf == pg8g ? 1 : 3;
  TPgBitmap* t = o.Target;
  if (t != nullptr && t->PixelFormat() == pf && o.TargetX >= 0 && o.TargetY >= 0 && o.TargetX < t->Width() &&
      o.TargetY < t->Height()) {
    s.Bitmap = t;
    s.X0 = o.TargetX;
    s.Y0 = o.TargetY;
    w = std::min<int64_t>(w, t->Width() - o.TargetX);
    h = std::min<int64_t>(h, t->Height() - o.TargetY);
    const TPgMask* a = o.AlphaTarget;
    if (rgba && a != nullptr && a->Width() == t->Width() && a->Height() == t->Height()) s.Alpha = o.AlphaTarget;
  } else if (!s.Bitmap->Allocate(int(w), int(h), pf)) {
    return 0;
  }
  s.OutWidth = int(w);
  s.OutHeight = int(h);
  s.Components = ci.output_components;
  s.RGBA = rgba;
  s.Associated = rgba && o.AlphaAssociated;
  s.CMYKToRGB = cmyk && !rgba && pf == pg24RGB;
  s.InvertCMYK = cmyk && !rgba && o.InvertedCMYK;
  // libjpeg's rows go straight into the bitmap when they are its rows as
  // they stand: the full frame width and no CMYK or alpha work.
  s.Direct = w == fw && !s.CMYKToRGB && !s.InvertCMYK && !rgba;
  if (!s.Direct) s.Row.assign(size_t(fw) * size_t(ci.output_components) + 16, 0);
  return h;
}

// Up to one iMCU row per call: libjpeg hands over as many rows as one call
// of its row pipeline yields.
constexpr int kRowsPerRead = 16;

// Decodes H lines into the bitmap, counting them in Lines (read back after
// a longjmp). Runs under the caller's setjmp.
void ReadRows(jpeg_decompress_struct& ci, TDecodeState& s, int64_t H, volatile int& Lines) {
  JSAMPROW rows[kRowsPerRead];
  while (Lines < H && ci.output_scanline < ci.output_height) {
    int want = 1;
    if (s.Direct) {
      want = int(std::min<int64_t>(H - Lines, kRowsPerRead));
      for (int i = 0; i < want; ++i) rows[i] = s.Dest(Lines + i);
    } else {
      rows[0] = s.Row.data();
    }
    int got = int(jpeg_read_scanlines(&ci, rows, JDIMENSION(want)));
    if (got <= 0) break;
    if (!s.Direct) FinishRow(s, Lines);
    Lines = Lines + got;
    if (s.Progress->OnProgress) s.Progress->Step(got);
    if (s.Progress->IsAborting()) break;
  }
}

// Decodes one stream; returns the number of lines done. Everything libjpeg
// may longjmp out of runs here, with only trivially destructible locals.
int GuardedDecode(TPgJPEGDecompressor& d, std::span<const uint8_t> Stream, const TPgJPEGDecodeOptions& o,
                  TDecodeState& s, bool& Failed) {
  jpeg_decompress_struct& ci = d.fInfo;
  volatile int lines = 0;
  if (setjmp(d.fErr.jump)) {
    jpeg_abort_decompress(&ci);
    Failed = true;
    return lines;
  }
  int64_t h = PrepareOutput(ci, Stream, o, s);
  if (h <= 0) {
    jpeg_abort_decompress(&ci);
    Failed = true;
    return 0;
  }
  jpeg_start_decompress(&ci);
  if (s.Progress->OnProgress) s.Progress->Begin(h);
  ReadRows(ci, s, h, lines);
  if (ci.output_scanline < ci.output_height) jpeg_abort_decompress(&ci);
  else jpeg_finish_decompress(&ci);
  return lines;
}

}  // namespace

int DecodeJPEGStream(std::span<const uint8_t> Stream, std::span<const uint8_t> Tables, TPgBitmap& Bitmap,
                     bool KeepDecompressor, TPgJPEGDecompressorPtr& Slot, const TPgJPEGDecodeOptions& Options,
                     TProgressRec& Progress) {
  if (!Slot) {
    TPgJPEGDecompressorPtr d(new TPgJPEGDecompressor);
    if (!d->Create() || (!Tables.empty() && !d->LoadTables(Tables))) {
      Progress.Abort();
      return 0;
    }
    Slot = std::move(d);
  }
  TDecodeState s;
  s.Bitmap = &Bitmap;
  s.Progress = &Progress;
  bool failed = false;
  std::span<const uint8_t> source = Stream;
  if (!Options.StreamPadded && Stream.size() <= kPadLimit) {
    PadStream(Stream, Slot->fPadded);
    source = Slot->fPadded;
  }
  int lines = GuardedDecode(*Slot, source, Options, s, failed);
  if (Options.DecodedWidth != nullptr) *Options.DecodedWidth = lines > 0 ? s.OutWidth : 0;
  if (failed) Progress.Abort();
  if (!KeepDecompressor) Slot.reset();
  return lines;
}

namespace {

// Where the first marker segment for which Wanted(marker) holds starts (the
// index of its FF), looking only ahead of the first scan; npos when none.
template <class TWanted>
size_t FindHeaderMarker(std::span<const uint8_t> Stream, TWanted&& Wanted) {
  size_t i = 0, n = Stream.size();
  while (i + 4 <= n) {
    if (Stream[i] != 0xFF) {
      ++i;
      continue;
    }
    uint8_t m = Stream[i + 1];
    if (m == 0xFF || m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD9)) {
      i += m == 0xFF ? 1 : 2;
      continue;
    }
    if (Wanted(m)) return i;
    if (m == 0xDA) break;
    i += 2 + (size_t(Stream[i + 2]) << 8 | Stream[i + 3]);
  }
  return std::span<const uint8_t>::size_type(-1);
}

}  // namespace

bool ReadJPEGFrameInfo(std::span<const uint8_t> Stream, TPgJPEGFrameInfo& Info) {
  const size_t i = FindHeaderMarker(
      Stream, [](uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; });
  if (i > Stream.size() || i + 10 > Stream.size()) return false;
  Info.Height = Stream[i + 5] << 8 | Stream[i + 6];
  Info.Width = Stream[i + 7] << 8 | Stream[i + 8];
  Info.Components = Stream[i + 9];
  return true;
}

bool JPEGStreamDefinesTables(std::span<const uint8_t> Stream) {
  return FindHeaderMarker(Stream, [](uint8_t m) { return m == 0xDB || m == 0xC4; }) < Stream.size();
}

int64_t JPEGStreamLength(TPgStream& Stream) {
  int64_t start = Stream.Position();
  std::vector<uint8_t> buf(65536);
  int64_t bufPos = start, bufLen = 0, pos = start;
  auto byteAt = [&](int64_t p, int& out) -> bool {
    if (p < bufPos || p >= bufPos + bufLen) {
      bufPos = p;
      Stream.Seek(p);
      bufLen = Stream.Read(buf.data(), int64_t(buf.size()));
      if (bufLen <= 0) return false;
    }
    out = buf[size_t(p - bufPos)];
    return true;
  };
  int b = 0;
  while (byteAt(pos, b)) {
    ++pos;
    if (b != 0xFF) continue;
    int m = 0;
    if (!byteAt(pos, m)) break;
    ++pos;
    if (m == 0xD9) break;
    if ((m >= 0xC0 && m <= 0xCF) || (m >= 0xDA && m <= 0xFE)) {
      int hi = 0, lo = 0;
      if (!byteAt(pos, hi) || !byteAt(pos + 1, lo)) {
        pos = Stream.Size() + 1;  // the segment runs past the end
        break;
      }
      pos += (hi << 8) | lo;
    }
  }
  Stream.Seek(start);
  return pos - start;
}

namespace {

// Destination manager writing to a TPgStream; a short write is remembered
// and ends the compression through the error manager.
struct TStreamDest {
  jpeg_destination_mgr pub;
  TPgStream* Out;
  bool WriteFailed = false;
  uint8_t Buf[65536];
};

void DestInit(j_compress_ptr ci) {
  auto* d = reinterpret_cast<TStreamDest*>(ci->dest);
  d->pub.next_output_byte = d->Buf;
  d->pub.free_in_buffer = sizeof(d->Buf);
}

boolean DestEmpty(j_compress_ptr ci) {
  auto* d = reinterpret_cast<TStreamDest*>(ci->dest);
  if (d->Out->Write(d->Buf, sizeof(d->Buf)) != int64_t(sizeof(d->Buf))) {
    d->WriteFailed = true;
    (*ci->err->error_exit)(reinterpret_cast<j_common_ptr>(ci));
  }
  d->pub.next_output_byte = d->Buf;
  d->pub.free_in_buffer = sizeof(d->Buf);
  return TRUE;
}

void DestTerm(j_compress_ptr ci) {
  auto* d = reinterpret_cast<TStreamDest*>(ci->dest);
  int64_t n = int64_t(sizeof(d->Buf) - d->pub.free_in_buffer);
  if (n > 0 && d->Out->Write(d->Buf, n) != n) {
    d->WriteFailed = true;
    (*ci->err->error_exit)(reinterpret_cast<j_common_ptr>(ci));
  }
}

J_COLOR_SPACE StreamColorSpace(TIOJPEGColorspace cs) {
  switch (cs) {
    case ioJPEG_RGB: return JCS_RGB;
    case ioJPEG_GRAYLEV: return JCS_GRAYSCALE;
    case ioJPEG_CMYK: return JCS_CMYK;
    case ioJPEG_YCbCrK: return JCS_YCCK;
    default: return JCS_YCbCr;
  }
}

// Rows for the compressor, in the format its input colour space needs. An
// image already in that format is handed over row by row; any other is
// converted a band of rows at a time into a small buffer, so that the
// encoder never holds a widened copy of the page (a one-bit page would take
// 24 times its own size).
class TEncodeRows {
 public:
  static constexpr int kBandRows = 16;  // the tallest MCU

  TEncodeRows(const TPgBitmap& Image, TPgPixelFormat Want, bool Invert)
      : fImage(Image), fWant(Want), fInvert(Invert) {}

  /// False when the image's format has no row conversion to the one wanted.
  bool Init() {
    if (fImage.PixelFormat() == fWant && !fInvert) return true;
    std::array<TRGB, 256> palette{};
    if (fImage.PixelFormat() == pg8p) fImage.CopyPaletteTo(palette.data());
    // A grey image's own display window, as a whole-image conversion applies it.
    TPgGrayWindow window;
    if (fImage.BlackValue != fImage.WhiteValue) window = TPgGrayWindow{fImage.BlackValue, fImage.WhiteValue, false};
    fConv = std::make_unique<TPgRowConverter>(fImage.PixelFormat(), fWant, palette.data(), window);
    if (!fConv->Valid()) return false;
    fRowBytes = size_t(fImage.Width()) * size_t(PixelFormatBytes(fWant));
    fBand.resize(fRowBytes * kBandRows);
    return true;
  }

  /// Rows y .. y + Count - 1 (Count <= kBandRows) into Rows.
  void Get(int y, int Count, JSAMPROW* Rows) {
    for (int i = 0; i < Count; ++i) {
      const uint8_t* src = fImage.Scanline(y + i);
      if (!fConv) {
        Rows[i] = const_cast<JSAMPROW>(src);  // libjpeg only reads its input rows
        continue;
      }
      uint8_t* d = fBand.data() + size_t(i) * fRowBytes;
      if (fImage.PixelFormat() == fWant)
        std::memcpy(d, src, fRowBytes);
      else
        fConv->Convert(src, d, fImage.Width());
      if (fInvert)
        for (size_t k = 0; k < fRowBytes; ++k) d[k] = uint8_t(255 - d[k]);
      Rows[i] = d;
    }
  }

 private:
  static int PixelFormatBytes(TPgPixelFormat F) { return F == pgCMYK ? 4 : F == pg8g ? 1 : 3; }

  const TPgBitmap& fImage;
  TPgPixelFormat fWant;
  bool fInvert;
  std::unique_ptr<TPgRowConverter> fConv;
  size_t fRowBytes = 0;
  std::vector<uint8_t> fBand;
};

// What the compressor is given: the image's size, the input colour space of
// the rows TEncodeRows hands over and the options.
struct TEncodeJob {
  int Width = 0, Height = 0;
  TPgPixelFormat Want = pg24RGB;  // the rows' format
  bool Invert = false;            // CMYK bytes complemented on the way
  J_COLOR_SPACE InSpace = JCS_EXT_BGR;
  int InComponents = 3;
  const TPgJPEGEncodeOptions* Options = nullptr;
};

TEncodeJob JobFor(const TPgBitmap& Bitmap, const TPgJPEGEncodeOptions& Options) {
  TEncodeJob job;
  const bool cmykStream = Options.ColorSpace == ioJPEG_CMYK || Options.ColorSpace == ioJPEG_YCbCrK;
  job.Want = cmykStream ? pgCMYK : pg24RGB;
  // A gray stream from a gray or one-bit image needs no colour expansion.
  if (Options.ColorSpace == ioJPEG_GRAYLEV && (Bitmap.PixelFormat() == pg8g || Bitmap.PixelFormat() == pg1g))
    job.Want = pg8g;
  job.Invert = cmykStream && Options.InvertedCMYK;
  job.Width = Bitmap.Width();
  job.Height = Bitmap.Height();
  // pg24RGB rows are blue, green, red: libjpeg-turbo's extended colour
  // space takes them as they are, with no swap pass of our own.
  job.InSpace = job.Want == pgCMYK ? JCS_CMYK : job.Want == pg8g ? JCS_GRAYSCALE : JCS_EXT_BGR;
  job.InComponents = job.Want == pgCMYK ? 4 : job.Want == pg8g ? 1 : 3;
  job.Options = &Options;
  return job;
}

// Colour spaces, tables, sampling, markers and density for a frame of Height
// rows. Runs under the caller's setjmp.
void SetParameters(jpeg_compress_struct& ci, const TEncodeJob& job, int Height) {
  const TPgJPEGEncodeOptions& o = *job.Options;
  ci.image_width = JDIMENSION(job.Width);
  ci.image_height = JDIMENSION(Height);
  ci.input_components = job.InComponents;
  ci.in_color_space = job.InSpace;
  jpeg_set_defaults(&ci);
  jpeg_set_colorspace(&ci, StreamColorSpace(o.ColorSpace));
  bool cmykStream = o.ColorSpace == ioJPEG_CMYK || o.ColorSpace == ioJPEG_YCbCrK;
  ci.write_JFIF_header = o.WriteJFIF && !cmykStream ? TRUE : FALSE;
  ci.density_unit = 1;
  ci.X_density = UINT16(o.DpiX > 0 ? o.DpiX : PgGlobalSettings().DefaultDpiX);
  ci.Y_density = UINT16(o.DpiY > 0 ? o.DpiY : PgGlobalSettings().DefaultDpiY);
  ci.dct_method = o.DCTMethod == 1 ? JDCT_IFAST : o.DCTMethod == 2 ? JDCT_FLOAT : JDCT_ISLOW;
  ci.optimize_coding = o.OptimalHuffman ? TRUE : FALSE;
  ci.smoothing_factor = std::clamp(o.Smooth, 0, 100);
  jpeg_set_quality(&ci, std::clamp(o.Quality, 1, 100), TRUE);
  if (o.ColorSpace == ioJPEG_YCbCr) {
    int h = o.ChromaSubsampling == 2 ? 1 : 2, v = o.ChromaSubsampling == 1 ? 2 : 1;
    ci.comp_info[0].h_samp_factor = h;
    ci.comp_info[0].v_samp_factor = v;
    for (int c = 1; c < 3; ++c) ci.comp_info[c].h_samp_factor = ci.comp_info[c].v_samp_factor = 1;
  }
  if (o.Progressive) jpeg_simple_progression(&ci);
}

// Compresses rows Y0 .. Y0 + Count - 1 after jpeg_start_compress, band by
// band. Step (when set) is called after each band with its rows; it returns
// false to stop. Runs under the caller's setjmp.
template <class TStep>
bool WriteRows(jpeg_compress_struct& ci, TEncodeRows& Rows, int Y0, int Count, TStep&& Step) {
  JSAMPROW rows[TEncodeRows::kBandRows];
  for (int y = Y0; y < Y0 + Count; y += TEncodeRows::kBandRows) {
    const int n = std::min(TEncodeRows::kBandRows, Y0 + Count - y);
    Rows.Get(y, n, rows);
    jpeg_write_scanlines(&ci, rows, JDIMENSION(n));
    if (!Step(n)) return false;
  }
  return true;
}

bool GuardedEncode(jpeg_compress_struct& ci, TErrorMgr& err, TStreamDest& dest, TEncodeRows& Rows,
                   const TEncodeJob& job, TProgressRec& Progress) {
  if (setjmp(err.jump)) {
    jpeg_abort_compress(&ci);
    return false;
  }
  ci.dest = &dest.pub;
  dest.pub.init_destination = DestInit;
  dest.pub.empty_output_buffer = DestEmpty;
  dest.pub.term_destination = DestTerm;
  SetParameters(ci, job, job.Height);
  jpeg_start_compress(&ci, job.Options->WriteTables ? TRUE : FALSE);
  if (Progress.OnProgress) Progress.Begin(job.Height);
  const bool done = WriteRows(ci, Rows, 0, job.Height, [&](int n) {
    if (Progress.OnProgress) Progress.Step(n);
    return !Progress.IsAborting();
  });
  if (!done) {
    jpeg_abort_compress(&ci);
    return false;
  }
  jpeg_finish_compress(&ci);
  return true;
}

// ---- Strips beside a tables stream ------------------------------------------------

// Destination manager appending to a vector that doubles when full. libjpeg
// is C: an allocation failure must not throw through it, so it ends the
// compression through the error manager instead.
struct TVectorDest {
  jpeg_destination_mgr pub;
  std::vector<uint8_t>* Out;
};

bool Grow(std::vector<uint8_t>& V, size_t Size) noexcept {
  try {
    V.resize(Size);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void VectorInit(j_compress_ptr ci) {
  auto* d = reinterpret_cast<TVectorDest*>(ci->dest);
  d->Out->clear();
  if (!Grow(*d->Out, std::max<size_t>(d->Out->capacity(), 16384))) (*ci->err->error_exit)(j_common_ptr(ci));
  d->pub.next_output_byte = d->Out->data();
  d->pub.free_in_buffer = d->Out->size();
}

boolean VectorEmpty(j_compress_ptr ci) {
  auto* d = reinterpret_cast<TVectorDest*>(ci->dest);
  const size_t used = d->Out->size();
  if (!Grow(*d->Out, used * 2)) (*ci->err->error_exit)(j_common_ptr(ci));
  d->pub.next_output_byte = d->Out->data() + used;
  d->pub.free_in_buffer = d->Out->size() - used;
  return TRUE;
}

void VectorTerm(j_compress_ptr ci) {
  auto* d = reinterpret_cast<TVectorDest*>(ci->dest);
  d->Out->resize(d->Out->size() - d->pub.free_in_buffer);
}

// One compressor with its row source, kept by a worker from strip to strip
// of a page.
class TStripCompressor {
 public:
  TStripCompressor(const TPgBitmap& Image, const TEncodeJob& Job) : fRows(Image, Job.Want, Job.Invert), fJob(Job) {}
  ~TStripCompressor() {
    if (fCreated) jpeg_destroy_compress(&fInfo);
  }
  TStripCompressor(const TStripCompressor&) = delete;
  TStripCompressor& operator=(const TStripCompressor&) = delete;

  bool Init() {
    if (!fRows.Init()) return false;
    InstallErrorMgr(fErr);
    fInfo.err = &fErr.pub;
    if (setjmp(fErr.jump)) return false;
    jpeg_create_compress(&fInfo);
    fCreated = true;
    fDest.pub.init_destination = VectorInit;
    fDest.pub.empty_output_buffer = VectorEmpty;
    fDest.pub.term_destination = VectorTerm;
    fInfo.dest = &fDest.pub;
    return true;
  }

  /// The tables-only stream of the page's parameters.
  bool Tables(std::vector<uint8_t>& Out) {
    fDest.Out = &Out;
    if (setjmp(fErr.jump)) return false;
    SetParameters(fInfo, fJob, fJob.Height);
    jpeg_write_tables(&fInfo);
    return true;
  }

  /// Rows Y0 .. Y0 + Count - 1 as an abbreviated stream. The parameters are
  /// set again for each strip (its own height), which gives each the same
  /// tables as the tables stream; they are marked as sent, so none is
  /// written, and no APP marker is either: the strip is SOI, frame, scan,
  /// EOI, as libtiff writes them.
  bool Strip(int Y0, int Count, std::vector<uint8_t>& Out) {
    fDest.Out = &Out;
    if (setjmp(fErr.jump)) {
      jpeg_abort_compress(&fInfo);
      return false;
    }
    SetParameters(fInfo, fJob, Count);
    fInfo.write_JFIF_header = FALSE;
    fInfo.write_Adobe_marker = FALSE;
    jpeg_suppress_tables(&fInfo, TRUE);
    jpeg_start_compress(&fInfo, FALSE);
    WriteRows(fInfo, fRows, Y0, Count, [](int) { return true; });
    jpeg_finish_compress(&fInfo);
    return true;
  }

 private:
  TEncodeRows fRows;
  TEncodeJob fJob;
  jpeg_compress_struct fInfo{};
  TErrorMgr fErr{};
  TVectorDest fDest{};
  bool fCreated = false;
};

}  // namespace

bool EncodeJPEGStream(TPgStream& Output, const TPgBitmap& Bitmap, const TPgJPEGEncodeOptions& Options,
                      TProgressRec& Progress) {
  if (Bitmap.IsEmpty()) {
    Progress.Abort();
    return false;
  }
  const TEncodeJob job = JobFor(Bitmap, Options);
  TEncodeRows rows(Bitmap, job.Want, job.Invert);
  if (!rows.Init()) {
    Progress.Abort();
    return false;
  }
  jpeg_compress_struct ci{};
  TErrorMgr err{};
  InstallErrorMgr(err);
  ci.err = &err.pub;
  jpeg_create_compress(&ci);
  auto dest = std::make_unique<TStreamDest>();
  dest->Out = &Output;
  bool ok = GuardedEncode(ci, err, *dest, rows, job, Progress);
  jpeg_destroy_compress(&ci);
  if (!ok) Progress.Abort();
  return ok;
}

int JPEGMCUHeight(const TPgJPEGEncodeOptions& Options) {
  // Only YCbCr streams are subsampled, vertically at 2x2 alone.
  return Options.ColorSpace == ioJPEG_YCbCr && Options.ChromaSubsampling == 1 ? 16 : 8;
}

bool EncodeJPEGStrips(const TPgBitmap& Bitmap, const TPgJPEGEncodeOptions& Options, int RowsPerStrip, int Workers,
                      TPgJPEGStrips& Out, TProgressRec& Progress) {
  Out = TPgJPEGStrips();
  const int h = Bitmap.Height();
  const bool shape = RowsPerStrip > 0 && (RowsPerStrip >= h || RowsPerStrip % JPEGMCUHeight(Options) == 0);
  if (Bitmap.IsEmpty() || !shape || Options.OptimalHuffman || Options.Progressive) {
    Progress.Abort();
    return false;
  }
  const TEncodeJob job = JobFor(Bitmap, Options);
  const int64_t n = (int64_t(h) + RowsPerStrip - 1) / RowsPerStrip;
  Out.Strips.resize(size_t(n));
  // Compressors are kept for the next strip by whichever worker is free.
  std::vector<std::unique_ptr<TStripCompressor>> idle;
  std::mutex idleLock;
  auto take = [&]() -> std::unique_ptr<TStripCompressor> {
    {
      std::lock_guard<std::mutex> hold(idleLock);
      if (!idle.empty()) {
        auto c = std::move(idle.back());
        idle.pop_back();
        return c;
      }
    }
    auto c = std::make_unique<TStripCompressor>(Bitmap, job);
    return c->Init() ? std::move(c) : nullptr;
  };
  {
    auto first = take();
    if (!first || !first->Tables(Out.Tables)) {
      Progress.Abort();
      return false;
    }
    idle.push_back(std::move(first));
  }
  if (Progress.OnProgress) Progress.Begin(h);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> rowsDone{0};
  int64_t rowsReported = 0;
  const std::thread::id caller = std::this_thread::get_id();
  PgParallelFor(n, Workers, [&](int64_t i) {
    if (stop.load()) return;
    auto c = take();
    const int y0 = int(i * RowsPerStrip);
    const int rows = std::min(RowsPerStrip, h - y0);
    if (!c || !c->Strip(y0, rows, Out.Strips[size_t(i)])) stop.store(true);
    rowsDone += rows;
    if (c) {
      std::lock_guard<std::mutex> hold(idleLock);
      idle.push_back(std::move(c));
    }
    // The progress record belongs to the calling thread: only it reports
    // and looks at the abort flag.
    if (std::this_thread::get_id() != caller) return;
    const int64_t done = rowsDone.load();
    if (Progress.OnProgress) Progress.Step(done - rowsReported);
    rowsReported = done;
    if (Progress.IsAborting()) stop.store(true);
  });
  if (stop.load() || Progress.IsAborting()) {
    Progress.Abort();
    return false;
  }
  if (Progress.OnProgress) Progress.Step(h - rowsReported);
  return true;
}

}  // namespace pg
